// The database file as the engine sees it: one open operating-system file,
// read and written at explicit positions, with single-byte range locks that
// mark states shared between processes. Every byte of a database passes
// through here; the file layer (support/ABSFileSystem.h) does the work.
//
// Locks are open-file-description locks: they belong to this object's open
// file and survive the closing of any other descriptor of the same file.
// On a volume without byte locks the first lock call that reports so is
// remembered and every later lock call counts as success.
//
// Share modes have no POSIX counterpart; they are kept between processes
// with shared/exclusive locks on two bytes far beyond any real data (see
// kShareGatePosition), so that an exclusive opener and any other opener
// exclude each other, and a "others may only read" opener excludes writers.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/ABSFileSystem.h"

namespace tarvelon {

enum : uint8_t { amReadOnly = 0, amReadWrite = 1 };
enum : uint8_t { smExclusive = 0, smShareReadWrite = 1, smShareRead = 2 };

class TABSDatabaseFile {
 public:
  // Position of the two bytes that carry the share mode between processes.
  static constexpr uint64_t kShareGatePosition = uint64_t{1} << 62;

  TABSDatabaseFile() = default;
  ~TABSDatabaseFile();
  TABSDatabaseFile(const TABSDatabaseFile&) = delete;
  TABSDatabaseFile& operator=(const TABSDatabaseFile&) = delete;

  // Creates FileName anew (an existing file is removed first), open for
  // reading and writing, not shared.
  void CreateFile(const std::string& fileName);
  // Opens an existing file with access mode 0 (read) or 1 (read and write)
  // and share mode 0 (exclusive), 1 (others read and write), 2 (others read).
  void OpenFile(const std::string& fileName, uint8_t accessMode, uint8_t shareMode);
  void CloseFile();

  // The file position used by GetPosition; Seek never fails on an open file.
  void Seek(int64_t position);
  void SetPosition(int64_t position);
  int64_t GetPosition();
  int64_t GetSize();
  // Raises 10474 when the size cannot be set, at once for a file opened
  // for reading only.
  void SetSize(int64_t size);

  // True when all Count bytes were read at Position.
  bool ReadBuffer(void* buffer, int64_t position, int64_t count);
  // Reads all Count bytes or raises under errorCode.
  void ReadBuffer(void* buffer, int64_t position, int64_t count, int32_t errorCode);
  // Writes all Count bytes or raises under errorCode; a file opened for
  // reading only is not written and raises at once.
  void WriteBuffer(const void* buffer, int64_t position, int64_t count, int32_t errorCode);
  void FlushFileBuffers();
  // Starts writing Count bytes at Position to the medium without waiting (a
  // hint for a FlushFileBuffers to come); raises nothing.
  void StartWriteback(int64_t position, int64_t count);

  // Exclusive lock of Count bytes at Position (shared on a read-only file).
  // A region this object already holds is not granted again.
  bool LockByte(int64_t count, int64_t position);
  bool UnlockByte(int64_t count, int64_t position);
  // True when someone (this object included) holds a lock on the byte/region.
  bool IsByteLocked(int64_t position);
  bool IsRegionLocked(int64_t count, int64_t position);

  bool IsOpened() const { return handle_ != nullptr; }
  const std::string& FileName() const { return fileName_; }
  uint8_t AccessMode() const { return accessMode_; }
  uint8_t ShareMode() const { return shareMode_; }
  bool LocksUnsupported() const { return locksUnsupported_; }

 private:
  void CheckOpened(const char* operation, int32_t code) const;
  void CheckClosed(const char* operation, int32_t code) const;
  // After a failure: true when the handle still answers, else tries to
  // reopen the file (3 attempts, 1 s apart) and reports whether it did.
  bool Reconnect();
  // nullptr on failure with the reason and its errno (see TABSFileSystem::Open).
  std::unique_ptr<TABSFileHandle> OpenHandle(std::string* error, int* errorCode);
  bool TakeShareGate(TABSFileHandle& handle);
  bool TryRead(void* buffer, int64_t position, int64_t count, std::string* error);
  bool TryWrite(const void* buffer, int64_t position, int64_t count, std::string* error);
  // Lock through the layer; Unsupported is remembered and counts as success.
  bool LayerLock(uint64_t position, uint64_t count);
  bool HoldsOverlap(int64_t position, int64_t count) const;
  int64_t SizeOrMinus1();

  std::string fileName_;
  uint8_t accessMode_ = amReadWrite;
  uint8_t shareMode_ = smExclusive;
  std::unique_ptr<TABSFileHandle> handle_;
  int64_t position_ = 0;
  bool locksUnsupported_ = false;
  struct HeldLock {
    int64_t position;
    int64_t count;
  };
  std::vector<HeldLock> heldLocks_;
};

}  // namespace tarvelon
