// Helpers of the internal-file, catalogue and lock tests: a new database with
// its system files, raw patching of the file, and a file system that counts
// lock calls and does not sleep.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "StorageTestSupport.h"
#include "storage/ABSDatabaseHeader.h"
#include "storage/ABSDiskPageManager.h"
#include "storage/ABSLittleEndian.h"
#include "storage/ABSSystemFiles.h"
#include "support/ABSFileSystem.h"

namespace tarvelon::testing {

// File position of a page of a database whose header base is 0.
inline int64_t PageFilePosition(int32_t pageNo, int pageSize = 4096) {
  return kABSFirstPagePosition + static_cast<int64_t>(pageNo) * pageSize;
}

inline void PatchBytes(const std::string& path, int64_t position, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> all = ReadAll(path);
  ASSERT_LE(position + static_cast<int64_t>(bytes.size()), static_cast<int64_t>(all.size()));
  std::copy(bytes.begin(), bytes.end(), all.begin() + position);
  WriteAll(path, all);
}

inline void PatchInt32(const std::string& path, int64_t position, int32_t value) {
  std::vector<uint8_t> bytes(4);
  PutInt32LE(bytes.data(), value);
  PatchBytes(path, position, bytes);
}

inline void PatchInt16(const std::string& path, int64_t position, int16_t value) {
  std::vector<uint8_t> bytes(2);
  PutInt16LE(bytes.data(), value);
  PatchBytes(path, position, bytes);
}

// POSIX underneath; counts lock and unlock calls and records reads (offset,
// count); sleeping returns at once. The tick counter is virtual: it moves by
// the milliseconds slept and by a set cost of every lock call.
class CountingFileSystem final : public TABSForwardingFileSystem {
 public:
  CountingFileSystem() { SetFileSystem(this); }
  ~CountingFileSystem() override { SetFileSystem(nullptr); }

  int64_t LockCalls() const { return locks_->load(); }
  using Reads = std::vector<std::pair<uint64_t, uint64_t>>;
  const Reads& ReadCalls() const { return *reads_; }
  void ClearReads() { reads_->clear(); }
  int64_t Sleeps() const { return sleeps_; }
  // Milliseconds every lock or unlock call takes on the virtual clock.
  void SetLockCost(uint64_t ms) { *lockCost_ = ms; }

  std::unique_ptr<TABSFileHandle> Open(const std::string& path, TABSOpenMode mode, std::string* error,
                                       int* errorCode = nullptr) override {
    auto inner = Inner().Open(path, mode, error, errorCode);
    return inner ? std::make_unique<Handle>(std::move(inner), locks_, reads_, clock_, lockCost_) : nullptr;
  }
  void SleepMilliseconds(uint32_t ms) override {
    ++sleeps_;
    *clock_ += ms;
  }
  uint64_t TickCount() override { return clock_->load(); }

 private:
  class Handle final : public TABSForwardingFileHandle {
   public:
    Handle(std::unique_ptr<TABSFileHandle> inner, std::shared_ptr<std::atomic<int64_t>> locks,
           std::shared_ptr<Reads> reads, std::shared_ptr<std::atomic<uint64_t>> clock,
           std::shared_ptr<std::atomic<uint64_t>> lockCost)
        : TABSForwardingFileHandle(std::move(inner)),
          locks_(std::move(locks)),
          reads_(std::move(reads)),
          clock_(std::move(clock)),
          lockCost_(std::move(lockCost)) {}
    bool ReadAt(uint64_t o, void* b, uint64_t c, uint64_t* d) override {
      reads_->emplace_back(o, c);
      return Inner().ReadAt(o, b, c, d);
    }
    TABSLockResult Lock(uint64_t o, uint64_t l, bool e) override {
      ++*locks_;
      *clock_ += lockCost_->load();
      return Inner().Lock(o, l, e);
    }
    bool Unlock(uint64_t o, uint64_t l) override {
      ++*locks_;
      *clock_ += lockCost_->load();
      return Inner().Unlock(o, l);
    }

   private:
    std::shared_ptr<std::atomic<int64_t>> locks_;
    std::shared_ptr<Reads> reads_;
    std::shared_ptr<std::atomic<uint64_t>> clock_;
    std::shared_ptr<std::atomic<uint64_t>> lockCost_;
  };

  std::shared_ptr<std::atomic<int64_t>> locks_ = std::make_shared<std::atomic<int64_t>>(0);
  std::shared_ptr<Reads> reads_ = std::make_shared<Reads>();
  std::shared_ptr<std::atomic<uint64_t>> clock_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::shared_ptr<std::atomic<uint64_t>> lockCost_ = std::make_shared<std::atomic<uint64_t>>(0);
  int64_t sleeps_ = 0;
};

// A database object: page manager and system files over one file.
struct TestDatabase {
  TABSDiskPageManager pm;
  TABSDatabaseSystemFiles files{pm};

  void Create(const std::string& path, int32_t maxConnections = 500, uint16_t pageSize = 4096) {
    files.CreateDatabase(path, {}, pageSize, 8, maxConnections);
  }
  // Returns the read-only outcome.
  bool Open(const std::string& path, bool multiUser, bool exclusive = false) {
    bool mu = multiUser, ro = false;
    files.OpenDatabase(path, {}, mu, exclusive, ro);
    return ro;
  }
  ~TestDatabase() {
    if (pm.IsOpened()) files.CloseDatabase();
  }
};

}  // namespace tarvelon::testing
