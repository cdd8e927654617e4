// A file system for tests: the real POSIX files underneath, with faults on
// demand. Writes are counted across all files; once `writesAllowed` writes
// have gone through, every later write fails, is cut short or is silently
// dropped. Reads may be cut short. Sleeping returns at once so that lock
// retries run fast.
//
// The crash model: a write or size change reaches the file at once (the
// process reads it back), but it is durable only once its file has been
// flushed. Crash() ends the "process" at that point: every change since its
// file's last flush is lost, torn (only the first half of its bytes reached
// the disk) or kept, each on its own, so that later changes may survive
// earlier ones (reordering). Handles opened before the crash are dead after
// it: their writes, size changes and flushes do nothing. Files opened later
// see what the disk kept. Temporary files are not part of the model.
// CrashAfter(n, fate) crashes by itself when the (n+1)-th write, size change
// or flush is attempted, which then does nothing: the process "stops" there
// and all it does later goes nowhere.
#pragma once
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/ABSFileSystem.h"

namespace tarvelon::testing {

enum class WriteFault { None, Fail, Short, Drop };

// What a crash does to one change made since the last flush of its file.
enum class CrashFate { Kept, Lost, Torn };

// A write or size change not yet flushed, with what it replaced.
struct PendingChange {
  std::string path;
  bool isWrite = true;
  uint64_t offset = 0;         // where the write went; the new size of a size change
  std::vector<uint8_t> data;   // the bytes written
  uint64_t oldSize = 0;        // the file's size before the change
  uint64_t beforeOffset = 0;   // where the bytes the change overwrote or cut off stood
  std::vector<uint8_t> before;
};

class FaultFileSystem final : public TABSForwardingFileSystem {
 public:
  struct State {
    WriteFault writeFault = WriteFault::None;
    int64_t writesAllowed = 0;  // writes that still go through before the fault
    int64_t faultsLeft = -1;    // faulty writes before the fault heals by itself; -1: never
    int64_t writes = 0;         // writes attempted so far
    bool shortReads = false;
    bool failSetSize = false;
    bool denyWriteOpen = false;  // files open only for reading (a read-only file)
    bool locksUnsupported = false;  // every lock call reports a volume without locks
    int64_t sleeps = 0;
    int64_t availableMemory = -2;  // -2: the real figure
    int64_t generation = 0;        // crashes so far; handles of an older one are dead
    std::vector<PendingChange> pending;  // oldest first
    bool denyCreate = false;       // creating a file fails (a read-only folder)
    int64_t operations = 0;        // writes, size changes and flushes of live handles
    int64_t crashAfter = -1;       // operations before a crash; -1: none planned
    std::function<CrashFate(size_t, const PendingChange&)> crashFate;
    TABSFileSystem* inner = nullptr;
  };

  // Installs itself as the engine's file system; the destructor restores POSIX.
  FaultFileSystem() {
    state_->inner = &Inner();
    SetFileSystem(this);
  }
  ~FaultFileSystem() override { SetFileSystem(nullptr); }

  State& state() { return *state_; }
  // Every write from now on after `allowed` more writes goes wrong as fault says.
  void FailWritesAfter(int64_t allowed, WriteFault fault) {
    state_->writesAllowed = allowed;
    state_->writeFault = fault;
  }
  void Heal() { state_->writeFault = WriteFault::None; state_->shortReads = false; state_->failSetSize = false; }

  // The changes a crash now would decide about, oldest first.
  const std::vector<PendingChange>& Pending() const { return state_->pending; }

  // Crashes: fate(i, change) decides about the i-th pending change.
  void Crash(const std::function<CrashFate(size_t, const PendingChange&)>& fate) { CrashState(*state_, fate); }
  // Crashes when the operation after the next n is attempted.
  void CrashAfter(int64_t n, std::function<CrashFate(size_t, const PendingChange&)> fate) {
    state_->operations = 0;
    state_->crashAfter = n;
    state_->crashFate = std::move(fate);
  }

  static void CrashState(State& state, const std::function<CrashFate(size_t, const PendingChange&)>& fate) {
    std::vector<PendingChange> pending = std::move(state.pending);
    state.pending.clear();
    ++state.generation;
    std::map<std::string, std::unique_ptr<TABSFileHandle>> files;
    auto file = [&](const std::string& path) {
      auto& handle = files[path];
      if (!handle) handle = state.inner->Open(path, TABSOpenMode{}, nullptr);
      return handle.get();  // nullptr when the file is gone: nothing to decide
    };
    uint64_t done = 0;
    // Back to what the last flushes left, newest change first...
    for (auto c = pending.rbegin(); c != pending.rend(); ++c) {
      if (TABSFileHandle* f = file(c->path)) {
        f->SetSize(c->oldSize);
        f->WriteAt(c->beforeOffset, c->before.data(), c->before.size(), &done);
      }
    }
    // ...then what reached the disk of the rest, oldest first.
    for (size_t i = 0; i < pending.size(); ++i) {
      const PendingChange& c = pending[i];
      CrashFate fated = fate(i, c);
      TABSFileHandle* f = file(c.path);
      if (fated == CrashFate::Lost || !f) continue;
      if (!c.isWrite) {
        if (fated == CrashFate::Kept) f->SetSize(c.offset);
        continue;
      }
      uint64_t count = fated == CrashFate::Torn ? c.data.size() / 2 : c.data.size();
      f->WriteAt(c.offset, c.data.data(), count, &done);
    }
  }
  // Crashes with every fate drawn from seed.
  void CrashAtRandom(uint32_t seed) {
    std::mt19937 random(seed);
    Crash([&](size_t, const PendingChange&) { return static_cast<CrashFate>(random() % 3); });
  }

  std::unique_ptr<TABSFileHandle> Open(const std::string& path, TABSOpenMode mode, std::string* error,
                                       int* errorCode = nullptr) override {
    if ((state_->denyWriteOpen && mode.write) || (state_->denyCreate && mode.create && !Inner().Exists(path))) {
      if (error) *error = "Permission denied";
      if (errorCode) *errorCode = EACCES;
      return nullptr;
    }
    auto inner = Inner().Open(path, mode, error, errorCode);
    if (!inner) return nullptr;
    return std::make_unique<Handle>(std::move(inner), state_, true);
  }
  std::unique_ptr<TABSFileHandle> CreateTemporary(const std::string& prefix, std::string* error) override {
    auto inner = Inner().CreateTemporary(prefix, error);
    if (!inner) return nullptr;
    return std::make_unique<Handle>(std::move(inner), state_, false);
  }
  int64_t AvailablePhysicalMemory() override {
    return state_->availableMemory == -2 ? Inner().AvailablePhysicalMemory() : state_->availableMemory;
  }
  void SleepMilliseconds(uint32_t) override { ++state_->sleeps; }

 private:
  class Handle final : public TABSForwardingFileHandle {
   public:
    Handle(std::unique_ptr<TABSFileHandle> inner, std::shared_ptr<State> state, bool durable)
        : TABSForwardingFileHandle(std::move(inner)),
          state_(std::move(state)),
          generation_(state_->generation),
          durable_(durable) {}
    bool ReadAt(uint64_t offset, void* buffer, uint64_t count, uint64_t* done) override {
      if (state_->shortReads && count > 1) count /= 2;
      return Inner().ReadAt(offset, buffer, count, done);
    }
    bool WriteAt(uint64_t offset, const void* buffer, uint64_t count, uint64_t* done) override {
      ++state_->writes;
      if (Dead() || CrashesNow()) {
        *done = count;
        return true;
      }
      if (state_->writeFault != WriteFault::None) {
        if (state_->writesAllowed > 0) {
          --state_->writesAllowed;
        } else {
          if (state_->faultsLeft > 0 && --state_->faultsLeft == 0) {
            const WriteFault fault = state_->writeFault;
            state_->writeFault = WriteFault::None;
            state_->writesAllowed = 0;
            return FaultyWrite(fault, offset, buffer, count, done);
          }
          return FaultyWrite(state_->writeFault, offset, buffer, count, done);
        }
      }
      return Write(offset, buffer, count, done);
    }
    bool FaultyWrite(WriteFault fault, uint64_t offset, const void* buffer, uint64_t count, uint64_t* done) {
      switch (fault) {
        case WriteFault::Fail:
          error_ = "injected write failure";
          *done = 0;
          return false;
        case WriteFault::Short:
          return Write(offset, buffer, count / 2, done);
        case WriteFault::Drop:
          *done = count;
          return true;
        case WriteFault::None:
          break;
      }
      return Write(offset, buffer, count, done);
    }
    bool SetSize(uint64_t size) override {
      if (Dead() || CrashesNow()) return true;
      if (state_->failSetSize) {
        error_ = "injected size failure";
        return false;
      }
      PendingChange change = Before(size, UINT64_MAX);  // what a shrink cuts off
      change.isWrite = false;
      change.offset = size;
      if (!Inner().SetSize(size)) return false;
      Record(std::move(change));
      return true;
    }
    bool Flush() override {
      if (Dead() || CrashesNow()) return true;
      if (!Inner().Flush()) return false;
      std::erase_if(state_->pending, [&](const PendingChange& c) { return c.path == Path(); });
      return true;
    }
    TABSLockResult Lock(uint64_t offset, uint64_t length, bool exclusive) override {
      if (state_->locksUnsupported) return TABSLockResult::Unsupported;
      return Inner().Lock(offset, length, exclusive);
    }
    std::string ErrorText() const override { return error_.empty() ? Inner().ErrorText() : error_; }

   private:
    bool Dead() const { return generation_ != state_->generation; }
    // Counts an operation of a live durable handle; true when the planned
    // crash happens now (this handle is dead then).
    bool CrashesNow() {
      if (!durable_) return false;
      const int64_t op = state_->operations++;
      if (state_->crashAfter < 0 || op < state_->crashAfter) return false;
      state_->crashAfter = -1;
      CrashState(*state_, state_->crashFate);
      return true;
    }

    // The file's size and the bytes of [from, to) as they are now.
    PendingChange Before(uint64_t from, uint64_t to) {
      PendingChange change;
      change.path = Path();
      if (!durable_ || !Inner().GetSize(&change.oldSize)) return change;
      to = std::min(to, change.oldSize);
      change.beforeOffset = from;
      if (from < to) {
        change.before.resize(to - from);
        uint64_t read = 0;
        Inner().ReadAt(from, change.before.data(), to - from, &read);
        change.before.resize(read);
      }
      return change;
    }
    void Record(PendingChange change) {
      if (durable_) state_->pending.push_back(std::move(change));
    }
    bool Write(uint64_t offset, const void* buffer, uint64_t count, uint64_t* done) {
      PendingChange change = Before(offset, offset + count);
      bool ok = Inner().WriteAt(offset, buffer, count, done);
      if (*done > 0) {
        change.offset = offset;
        change.data.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + *done);
        Record(std::move(change));
      }
      return ok;
    }

    std::shared_ptr<State> state_;
    int64_t generation_;
    bool durable_;  // part of the crash model (not a temporary file)
    std::string error_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace tarvelon::testing
