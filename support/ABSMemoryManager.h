// The engine's process-wide memory manager. Every engine buffer comes from it:
// it counts the bytes in use, refuses requests beyond MemoryLimit, and guards
// each block so that a foreign pointer or an overrun is caught on free.
//
// Block layout for a request of S bytes (S + 13 bytes allocated):
//   0  4  S, the user size (unsigned 32-bit)
//   4  1  allocation method (0 heap, 1 virtual pages, 2 fixed global memory)
//   5  4  head guard 0xACCACCAC
//   9  S  user data (the caller's address)
//   9+S 4 tail guard 0xACCEACCE
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tarvelon {

class TABSMemoryManager {
 public:
  static constexpr uint32_t kHeadGuard = 0xACCACCACu;
  static constexpr uint32_t kTailGuard = 0xACCEACCEu;
  static constexpr uint64_t kOverhead = 13;

  TABSMemoryManager() = default;
  TABSMemoryManager(const TABSMemoryManager&) = delete;
  TABSMemoryManager& operator=(const TABSMemoryManager&) = delete;

  void* GetMem(uint64_t size);
  void* AllocMem(uint64_t size);  // GetMem, user data zeroed
  // Frees the block and sets address to nullptr (also when the overrun
  // message follows). A nullptr address is a no-op.
  void FreeAndNillMem(void*& address);
  void ReallocMem(void*& address, uint64_t newSize, bool zeroTail = false);
  void ReallocAndZeroMem(void*& address, uint64_t newSize) { ReallocMem(address, newSize, true); }
  int64_t GetMemSize(const void* address) const;
  int64_t GetAvailableMemory();
  static void MemoryMove(const void* source, void* destination, uint64_t count);

  int64_t MemoryLimit() const { return memoryLimit_.load(std::memory_order_relaxed); }
  void SetMemoryLimit(int64_t limit) { memoryLimit_.store(limit, std::memory_order_relaxed); }
  int64_t BytesInUse() const { return bytesInUse_.load(std::memory_order_relaxed); }
  int64_t AvailableMemory() const { return availableMemory_.load(std::memory_order_relaxed); }
  // Number of successful GetMem calls so far: lets benchmarks and tests see
  // whether a hot path allocates.
  uint64_t AllocationCount() const { return allocations_.load(std::memory_order_relaxed); }
  // Test hook: the n-th GetMem from now on (1: the next one; AllocMem and
  // ReallocMem allocate through GetMem) fails as if the heap were exhausted,
  // with "GetMem error: std::bad_alloc" (30015), and nothing is allocated;
  // the others go through. 0 turns a pending failure off. A campaign sets
  // n = 1, 2, ... to fail every allocation of a scripted session in turn.
  void FailNthAllocation(uint64_t n) { failCountdown_.store(n, std::memory_order_relaxed); }

 private:
  // Counts one allocation down to the failure FailNthAllocation asked for;
  // true when this one is it.
  bool InjectedFailureDue();

  std::atomic<int64_t> memoryLimit_{0};
  std::atomic<int64_t> bytesInUse_{0};  // updated atomically: the counter's lock
  std::atomic<int64_t> availableMemory_{0};
  std::atomic<uint64_t> allocations_{0};
  std::atomic<uint64_t> failCountdown_{0};  // GetMem calls up to the injected failure; 0: none
};

// The one instance of the process.
TABSMemoryManager& MemoryManager();

// A buffer owned through the memory manager, freed on destruction.
class TABSBuffer {
 public:
  TABSBuffer() = default;
  explicit TABSBuffer(uint64_t size, bool zeroed = false)
      : data_(size ? (zeroed ? MemoryManager().AllocMem(size) : MemoryManager().GetMem(size)) : nullptr),
        size_(size) {}
  ~TABSBuffer() { Reset(); }
  TABSBuffer(TABSBuffer&& o) noexcept : data_(o.data_), size_(o.size_) { o.data_ = nullptr; o.size_ = 0; }
  TABSBuffer& operator=(TABSBuffer&& o) noexcept {
    if (this != &o) { Reset(); data_ = o.data_; size_ = o.size_; o.data_ = nullptr; o.size_ = 0; }
    return *this;
  }
  TABSBuffer(const TABSBuffer&) = delete;
  TABSBuffer& operator=(const TABSBuffer&) = delete;

  void Resize(uint64_t size, bool zeroTail = false) {
    if (size == 0) { Reset(); return; }
    if (!data_) data_ = zeroTail ? MemoryManager().AllocMem(size) : MemoryManager().GetMem(size);
    else MemoryManager().ReallocMem(data_, size, zeroTail);
    size_ = size;
  }
  void Reset() noexcept;
  uint8_t* data() const { return static_cast<uint8_t*>(data_); }
  uint64_t size() const { return size_; }

 private:
  void* data_ = nullptr;
  uint64_t size_ = 0;
};

}  // namespace tarvelon
