// The engine's one door to the operating system: files, byte-range locks,
// temporary files, memory figures, sleeping, the tick counter, the wall clock
// and the environment. No other engine code calls the operating system, but
// for one thing: the pseudo-random sources are seeded from std::random_device.
// Tests install a file system of their own (see SetFileSystem), usually one
// derived from TABSForwardingFileSystem, to inject failed or short writes,
// crashes, a fixed clock or another environment.
//
// Failures are reported by return values; the caller raises the engine error
// of its own site and may add ErrorText() to it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace tarvelon {

enum class TABSLockResult {
  Granted,      // the lock is held now
  Busy,         // another holder has a conflicting lock
  Unsupported,  // the file system has no byte locks (callers count it as success)
  Failed,       // any other failure
};

// An open file. Every transfer names its offset; there is no shared position.
class TABSFileHandle {
 public:
  virtual ~TABSFileHandle() = default;
  TABSFileHandle() = default;
  TABSFileHandle(const TABSFileHandle&) = delete;
  TABSFileHandle& operator=(const TABSFileHandle&) = delete;

  // Reads up to count bytes at offset; *done receives the bytes read (short at
  // the end of the file). False on failure.
  virtual bool ReadAt(uint64_t offset, void* buffer, uint64_t count, uint64_t* done) = 0;
  // Writes count bytes at offset; *done receives the bytes written. False on
  // failure; a short write returns true with *done < count.
  virtual bool WriteAt(uint64_t offset, const void* buffer, uint64_t count, uint64_t* done) = 0;
  virtual bool GetSize(uint64_t* size) = 0;
  virtual bool SetSize(uint64_t size) = 0;
  virtual bool Flush() = 0;
  // A hint: starts writing count bytes at offset to the medium without
  // waiting, so that a later Flush has less to wait for. Changes nothing a
  // reader sees; false only when the hint itself failed.
  virtual bool StartWriteback(uint64_t offset, uint64_t count) { return true; }
  // Byte-range locks held by this open file (open-file-description locks:
  // closing another descriptor of the same file does not drop them). They
  // vanish when the file is closed or the process dies.
  virtual TABSLockResult Lock(uint64_t offset, uint64_t length, bool exclusive) = 0;
  virtual bool Unlock(uint64_t offset, uint64_t length) = 0;
  // The text of the last failure of this handle.
  virtual std::string ErrorText() const = 0;
  virtual const std::string& Path() const = 0;
};

// A date and time of the local calendar, as the wall clock gives it.
struct TABSLocalTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;    // 1 to 31
  int hour = 0;
  int minute = 0;
  int second = 0;  // 0 to 60 (60: a leap second)
  int millisecond = 0;
};

struct TABSOpenMode {
  bool write = true;            // open for reading and writing, else read only
  bool create = false;          // create the file when it does not exist
  bool failIfExists = false;    // with create: fail when it exists
  bool truncate = false;        // empty an existing file
  bool sequentialScan = false;  // advise the system that the file is read front to back
};

class TABSFileSystem {
 public:
  virtual ~TABSFileSystem() = default;

  // Opens path; nullptr on failure with the reason in *error and the errno
  // that the reason describes in *errorCode (0 when no system call failed).
  // A folder, a named pipe or a socket is refused (a pipe at once, never
  // waiting for a writer).
  // Overrides keep the default of errorCode.
  virtual std::unique_ptr<TABSFileHandle> Open(const std::string& path, TABSOpenMode mode, std::string* error,
                                               int* errorCode = nullptr) = 0;
  // Creates a new empty file in the temporary folder whose name starts with
  // prefix; the file is removed from the folder at once, so nothing is left
  // behind (Path() names where it stood). nullptr on failure with the reason
  // in *error.
  virtual std::unique_ptr<TABSFileHandle> CreateTemporary(const std::string& prefix, std::string* error) = 0;
  virtual bool Exists(const std::string& path) = 0;
  virtual bool Remove(const std::string& path) = 0;
  // Replaces to with from in one step.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // Gives the file at to the permission bits of the file at from, and its
  // owner and group as far as the process may set them (an owner or group
  // it may not give is kept as it is, and is no failure). False when the
  // bits could not be read or set.
  virtual bool CopyPermissions(const std::string& from, const std::string& to) = 0;
  // Makes the folder that holds path durable: a file created in it or
  // removed from it stays so after a power cut. False on failure.
  virtual bool SyncFolder(const std::string& path) = 0;
  virtual std::string TemporaryDirectory() = 0;
  // Available physical memory in bytes (MemAvailable), or -1 when unknown.
  virtual int64_t AvailablePhysicalMemory() = 0;
  // Bytes free for an unprivileged writer on the file system that holds
  // path (a file or folder; for a path that does not exist yet, its folder),
  // or -1 when unknown.
  virtual int64_t FreeDiskSpace(const std::string& path) = 0;
  virtual void SleepMilliseconds(uint32_t ms) = 0;
  // Milliseconds from an arbitrary start, monotonic.
  virtual uint64_t TickCount() = 0;
  // The wall clock: the current date and time in the local time zone.
  virtual TABSLocalTime LocalTime() = 0;
  // The value of the environment variable name; empty when it is not set.
  virtual std::string Environment(const std::string& name) = 0;
};

// The POSIX file system.
TABSFileSystem& PosixFileSystem();
// The file system the engine uses now (PosixFileSystem() unless replaced).
TABSFileSystem& FileSystem();
// Installs fs (nullptr restores the POSIX one). For tests; fs stays the
// caller's and must outlive its installation.
void SetFileSystem(TABSFileSystem* fs);

// A handle that passes every call to the handle it owns: a test handle
// derives from it and overrides only what it changes.
class TABSForwardingFileHandle : public TABSFileHandle {
 public:
  explicit TABSForwardingFileHandle(std::unique_ptr<TABSFileHandle> inner) : inner_(std::move(inner)) {}

  bool ReadAt(uint64_t offset, void* buffer, uint64_t count, uint64_t* done) override {
    return inner_->ReadAt(offset, buffer, count, done);
  }
  bool WriteAt(uint64_t offset, const void* buffer, uint64_t count, uint64_t* done) override {
    return inner_->WriteAt(offset, buffer, count, done);
  }
  bool GetSize(uint64_t* size) override { return inner_->GetSize(size); }
  bool SetSize(uint64_t size) override { return inner_->SetSize(size); }
  bool Flush() override { return inner_->Flush(); }
  bool StartWriteback(uint64_t offset, uint64_t count) override { return inner_->StartWriteback(offset, count); }
  TABSLockResult Lock(uint64_t offset, uint64_t length, bool exclusive) override {
    return inner_->Lock(offset, length, exclusive);
  }
  bool Unlock(uint64_t offset, uint64_t length) override { return inner_->Unlock(offset, length); }
  std::string ErrorText() const override { return inner_->ErrorText(); }
  const std::string& Path() const override { return inner_->Path(); }

 protected:
  TABSFileHandle& Inner() const { return *inner_; }

 private:
  std::unique_ptr<TABSFileHandle> inner_;
};

// A file system that passes every call to another one (the POSIX one unless
// named), which must outlive it. A test file system derives from it and
// overrides only what it changes; to wrap the handles it overrides Open and
// CreateTemporary, calling Inner() for the real ones.
class TABSForwardingFileSystem : public TABSFileSystem {
 public:
  explicit TABSForwardingFileSystem(TABSFileSystem& inner = PosixFileSystem()) : inner_(inner) {}

  std::unique_ptr<TABSFileHandle> Open(const std::string& path, TABSOpenMode mode, std::string* error,
                                       int* errorCode = nullptr) override {
    return inner_.Open(path, mode, error, errorCode);
  }
  std::unique_ptr<TABSFileHandle> CreateTemporary(const std::string& prefix, std::string* error) override {
    return inner_.CreateTemporary(prefix, error);
  }
  bool Exists(const std::string& path) override { return inner_.Exists(path); }
  bool Remove(const std::string& path) override { return inner_.Remove(path); }
  bool Rename(const std::string& from, const std::string& to) override { return inner_.Rename(from, to); }
  bool CopyPermissions(const std::string& from, const std::string& to) override {
    return inner_.CopyPermissions(from, to);
  }
  bool SyncFolder(const std::string& path) override { return inner_.SyncFolder(path); }
  std::string TemporaryDirectory() override { return inner_.TemporaryDirectory(); }
  int64_t AvailablePhysicalMemory() override { return inner_.AvailablePhysicalMemory(); }
  int64_t FreeDiskSpace(const std::string& path) override { return inner_.FreeDiskSpace(path); }
  void SleepMilliseconds(uint32_t ms) override { inner_.SleepMilliseconds(ms); }
  uint64_t TickCount() override { return inner_.TickCount(); }
  TABSLocalTime LocalTime() override { return inner_.LocalTime(); }
  std::string Environment(const std::string& name) override { return inner_.Environment(name); }

 protected:
  TABSFileSystem& Inner() const { return inner_; }

 private:
  TABSFileSystem& inner_;
};

}  // namespace tarvelon
