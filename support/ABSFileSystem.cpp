// The POSIX implementation of the engine's file layer.
#include "support/ABSFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace tarvelon {
namespace {

std::string ErrnoText(int error) { return std::strerror(error); }

class PosixFile final : public TABSFileHandle {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override { ::close(fd_); }

  bool ReadAt(uint64_t offset, void* buffer, uint64_t count, uint64_t* done) override {
    auto* p = static_cast<uint8_t*>(buffer);
    return Transfer(count, done, [&](uint64_t at, uint64_t n) {
      return ::pread(fd_, p + at, n, static_cast<off_t>(offset + at));
    });
  }

  bool WriteAt(uint64_t offset, const void* buffer, uint64_t count, uint64_t* done) override {
    auto* p = static_cast<const uint8_t*>(buffer);
    return Transfer(count, done, [&](uint64_t at, uint64_t n) {
      return ::pwrite(fd_, p + at, n, static_cast<off_t>(offset + at));
    });
  }

  bool GetSize(uint64_t* size) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return Fail();
    *size = static_cast<uint64_t>(st.st_size);
    return true;
  }

  bool SetSize(uint64_t size) override {
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return Fail();
    return true;
  }

  bool Flush() override {
    if (::fdatasync(fd_) != 0) return Fail();
    return true;
  }

  bool StartWriteback(uint64_t offset, uint64_t count) override {
    return ::sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(count), SYNC_FILE_RANGE_WRITE) == 0;
  }

  TABSLockResult Lock(uint64_t offset, uint64_t length, bool exclusive) override {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return TABSLockResult::Granted;
    int e = errno;
    error_ = ErrnoText(e);
    if (e == EACCES || e == EAGAIN) return TABSLockResult::Busy;
    if (e == EINVAL || e == ENOLCK || e == EOPNOTSUPP || e == ENOSYS) return TABSLockResult::Unsupported;
    return TABSLockResult::Failed;
  }

  bool Unlock(uint64_t offset, uint64_t length) override {
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) return true;
    return Fail();
  }

  std::string ErrorText() const override { return error_; }
  const std::string& Path() const override { return path_; }

 private:
  // Calls move(at, n) for the bytes from at on until count bytes have gone,
  // move returns 0 (the end of the file) or it fails (not counting EINTR).
  template <class Move>
  bool Transfer(uint64_t count, uint64_t* done, Move move) {
    uint64_t total = 0;
    while (total < count) {
      ssize_t n = move(total, count - total);
      if (n < 0) {
        if (errno == EINTR) continue;
        return Fail(done, total);
      }
      if (n == 0) break;
      total += static_cast<uint64_t>(n);
    }
    *done = total;
    return true;
  }

  bool Fail(uint64_t* done = nullptr, uint64_t total = 0) {
    error_ = ErrnoText(errno);
    if (done) *done = total;
    return false;
  }

  int fd_;
  std::string path_;
  std::string error_;
};

class PosixFileSystemImpl final : public TABSFileSystem {
 public:
  std::unique_ptr<TABSFileHandle> Open(const std::string& path, TABSOpenMode mode, std::string* error,
                                       int* errorCode = nullptr) override {
    int flags = (mode.write ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    if (mode.create) flags |= O_CREAT;
    if (mode.create && mode.failIfExists) flags |= O_EXCL;
    if (mode.truncate) flags |= O_TRUNC;
    // Not blocking, so that a named pipe nobody writes to is refused below
    // instead of waiting for a writer; regular files are not affected.
    int fd = ::open(path.c_str(), flags | O_NONBLOCK, 0644);
    auto fail = [&](int e) {
      if (error) *error = ErrnoText(e);
      if (errorCode) *errorCode = e;
    };
    auto failNotAFile = [&]() {
      if (error) *error = "Is a pipe or socket, not a file";
      if (errorCode) *errorCode = 0;
    };
    struct stat st;
    if (fd < 0) {
      const int e = errno;
      if (e == ENXIO && ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        failNotAFile();
      else
        fail(e);
      return nullptr;
    }
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      ::close(fd);
      fail(EISDIR);
      return nullptr;
    }
    if (known && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
      ::close(fd);
      failNotAFile();
      return nullptr;
    }
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (mode.sequentialScan) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint only
    return std::make_unique<PosixFile>(fd, path);
  }

  std::unique_ptr<TABSFileHandle> CreateTemporary(const std::string& prefix, std::string* error) override {
    std::string pattern = TemporaryDirectory() + "/" + prefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
      if (error) *error = ErrnoText(errno);
      return nullptr;
    }
    std::string path(name.data());
    // Unlinked at once: the space is freed even if the process dies.
    ::unlink(path.c_str());
    return std::make_unique<PosixFile>(fd, path);
  }

  bool Exists(const std::string& path) override {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }
  bool Remove(const std::string& path) override { return ::unlink(path.c_str()) == 0; }
  bool Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0;
  }

  bool CopyPermissions(const std::string& from, const std::string& to) override {
    struct stat info {};
    if (::stat(from.c_str(), &info) != 0) return false;
    // Owner first: changing it may clear the set-user and set-group bits.
    if (::chown(to.c_str(), info.st_uid, info.st_gid) != 0) {
      // An unprivileged process may still give a group it belongs to.
      (void)::chown(to.c_str(), static_cast<uid_t>(-1), info.st_gid);
    }
    return ::chmod(to.c_str(), info.st_mode & 07777) == 0;
  }

  bool SyncFolder(const std::string& path) override {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
  }

  std::string TemporaryDirectory() override {
    std::string dir = Environment("TMPDIR");
    return dir.empty() ? "/tmp" : dir;
  }

  int64_t FreeDiskSpace(const std::string& path) override {
    struct statvfs info {};
    std::string where = path.empty() ? std::string(".") : path;
    if (::statvfs(where.c_str(), &info) != 0) {
      const size_t slash = where.find_last_of('/');
      where = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : where.substr(0, slash);
      if (::statvfs(where.c_str(), &info) != 0) return -1;
    }
    return static_cast<int64_t>(info.f_bavail) * static_cast<int64_t>(info.f_frsize);
  }

  // The figure is read again at most every 500 ms: cache sizing asks for it
  // whenever a page manager or temporary table is made, and a query makes
  // several.
  int64_t AvailablePhysicalMemory() override {
    using namespace std::chrono;
    const int64_t now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    const int64_t readAt = memoryReadAt_.load(std::memory_order_relaxed);
    if (readAt != 0 && now - readAt < 500) return memoryFigure_.load(std::memory_order_relaxed);
    const int64_t figure = ReadAvailablePhysicalMemory();
    memoryFigure_.store(figure, std::memory_order_relaxed);
    memoryReadAt_.store(now, std::memory_order_relaxed);
    return figure;
  }

  static int64_t ReadAvailablePhysicalMemory() {
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f) return -1;
    char line[256];
    int64_t result = -1;
    while (std::fgets(line, sizeof line, f)) {
      long long kb = 0;
      if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) {
        result = static_cast<int64_t>(kb) * 1024;
        break;
      }
    }
    std::fclose(f);
    return result;
  }

  void SleepMilliseconds(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

  uint64_t TickCount() override {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
  }

  TABSLocalTime LocalTime() override {
    using namespace std::chrono;
    auto now = system_clock::now();
    std::time_t seconds = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    if (ms < 0) ms += 1000;
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms};
  }

  std::string Environment(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    return value ? value : "";
  }

 private:
  std::atomic<int64_t> memoryReadAt_{0};
  std::atomic<int64_t> memoryFigure_{-1};
};

std::atomic<TABSFileSystem*> g_current{nullptr};

}  // namespace

TABSFileSystem& PosixFileSystem() {
  static PosixFileSystemImpl* instance = new PosixFileSystemImpl();
  return *instance;
}

TABSFileSystem& FileSystem() {
  TABSFileSystem* fs = g_current.load(std::memory_order_acquire);
  return fs ? *fs : PosixFileSystem();
}

void SetFileSystem(TABSFileSystem* fs) { g_current.store(fs, std::memory_order_release); }

}  // namespace tarvelon
