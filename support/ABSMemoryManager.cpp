#include "support/ABSMemoryManager.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "support/ABSException.h"
#include "support/ABSFileSystem.h"

namespace tarvelon {
namespace {

// (size threshold, method): the first row whose threshold is at least the
// block size gives the allocation method.
struct MethodRow {
  uint64_t threshold;
  int method;
};
constexpr MethodRow kMethodTable[] = {{2147483647u, 0}};

int ChooseMethod(uint64_t blockSize) {
  for (const auto& row : kMethodTable)
    if (row.threshold >= blockSize) return row.method;
  return -1;
}

inline uint8_t* BlockOf(const void* address) {
  return static_cast<uint8_t*>(const_cast<void*>(address)) - 9;
}
inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

bool HeadGuardIntact(const void* address) {
  return Load32(BlockOf(address) + 5) == TABSMemoryManager::kHeadGuard;
}

// Methods 1 and 2 name platform allocators that this build serves from the
// heap as well; a block that names them is released the same way.
void ReleaseBlock(uint8_t* block, int method) {
  switch (method) {
    case 0:
    case 1:
    case 2:
      std::free(block);
      return;
    default:
      throw Exception("Unknown FreeMem method type: " + std::to_string(method));
  }
}

}  // namespace

bool TABSMemoryManager::InjectedFailureDue() {
  uint64_t left = failCountdown_.load(std::memory_order_relaxed);
  while (left != 0 && !failCountdown_.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
  }
  return left == 1;
}

TABSMemoryManager& MemoryManager() {
  static TABSMemoryManager* instance = new TABSMemoryManager();  // lives as long as the process
  return *instance;
}

void* TABSMemoryManager::GetMem(uint64_t size) {
  if (size == 0) throw EABSException(30286, "Cannot allocate 0 bytes");
  int64_t limit = MemoryLimit();
  if (limit != 0 && BytesInUse() + static_cast<int64_t>(size) > limit)
    throw EABSException::CreateFmt(30004, "Memory limit exceeded (Limit = %d bytes)", {limit});
  try {
    uint64_t blockSize = size + kOverhead;
    int method = ChooseMethod(blockSize);
    if (method < 0 || method > 2 || size > UINT32_MAX)
      throw EABSException::CreateFmt(30340, "Unknown GetMem method type: %d", {method});
    if (InjectedFailureDue()) throw std::bad_alloc();
    auto* block = static_cast<uint8_t*>(std::malloc(blockSize));
    if (!block) throw std::bad_alloc();
    Store32(block, static_cast<uint32_t>(size));
    block[4] = static_cast<uint8_t>(method);
    Store32(block + 5, kHeadGuard);
    Store32(block + 9 + size, kTailGuard);
    bytesInUse_.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
    allocations_.fetch_add(1, std::memory_order_relaxed);
    return block + 9;
  } catch (const std::exception& e) {
    throw EABSException::CreateFmt(30015, "GetMem error: %s", {e.what()});
  }
}

void* TABSMemoryManager::AllocMem(uint64_t size) {
  void* p = GetMem(size);
  std::memset(p, 0, size);
  return p;
}

void TABSMemoryManager::FreeAndNillMem(void*& address) {
  if (!address) return;
  if (!HeadGuardIntact(address)) throw EABSException(30001, "Invalid pointer");
  uint8_t* block = BlockOf(address);
  uint32_t size = Load32(block);
  bool tailIntact = Load32(block + 9 + size) == kTailGuard;
  bytesInUse_.fetch_sub(size, std::memory_order_relaxed);
  try {
    ReleaseBlock(block, block[4]);
  } catch (const EABSException&) {
    address = nullptr;
    throw;
  } catch (const std::exception& e) {
    address = nullptr;
    throw EABSException::CreateFmt(30138, "FreeAndNillMem error: %s", {e.what()});
  }
  address = nullptr;
  if (!tailIntact) throw EABSException(30137, "Memory overrun detected");
}

void TABSMemoryManager::ReallocMem(void*& address, uint64_t newSize, bool zeroTail) {
  try {
    if (!address) {
      address = zeroTail ? AllocMem(newSize) : GetMem(newSize);
      return;
    }
    if (!HeadGuardIntact(address)) throw EABSException(30002, "Invalid pointer");
    uint64_t oldSize = Load32(BlockOf(address));
    void* fresh = GetMem(newSize);
    std::memcpy(fresh, address, oldSize < newSize ? oldSize : newSize);
    if (zeroTail && newSize > oldSize)
      std::memset(static_cast<uint8_t*>(fresh) + oldSize, 0, newSize - oldSize);
    try {
      FreeAndNillMem(address);
    } catch (...) {
      address = fresh;  // the old block is gone either way; keep the new one
      throw;
    }
    address = fresh;
  } catch (const std::exception& e) {
    throw EABSException::CreateFmt(30014, "ReallocMem error: %s", {e.what()});
  }
}

int64_t TABSMemoryManager::GetMemSize(const void* address) const {
  if (!address) return 0;
  if (!HeadGuardIntact(address)) throw EABSException(30005, "Invalid pointer");
  return Load32(BlockOf(address));
}

int64_t TABSMemoryManager::GetAvailableMemory() {
  int64_t available = FileSystem().AvailablePhysicalMemory();
  availableMemory_.store(available, std::memory_order_relaxed);
  int64_t limit = MemoryLimit();
  if (limit != 0 && limit < available) return limit;
  return available;
}

void TABSMemoryManager::MemoryMove(const void* source, void* destination, uint64_t count) {
  if (count) std::memmove(destination, source, count);
}

void TABSBuffer::Reset() noexcept {
  if (data_) {
    try {
      MemoryManager().FreeAndNillMem(data_);
    } catch (...) {
      // The block is freed and the pointer cleared even when the tail guard
      // was found damaged; a destructor cannot report it further.
    }
    data_ = nullptr;
  }
  size_ = 0;
}

}  // namespace tarvelon
