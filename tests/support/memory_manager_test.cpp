/*
 * Exercises the block allocator: size accounting, guard checks, the memory limit and forced
 * failures. Each test builds its own manager, so byte counts start at zero and a limit or planned
 * failure cannot reach another test. Errors are compared by message, which also fixes the code of
 * the raising site.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/EngineErrors.h"
#include "support/ABSException.h"
#include "support/ABSMemoryManager.h"

using namespace tarvelon;

namespace {
using tarvelon::testing::MessageOf;
}  // namespace

TEST(MemoryManager, SizesAndZeroedTail) {
  TABSMemoryManager mm;
  void* p = mm.GetMem(10);
  std::memset(p, 0x5A, 10);
  EXPECT_EQ(mm.GetMemSize(p), 10);
  EXPECT_EQ(mm.BytesInUse(), 10);
  mm.ReallocAndZeroMem(p, 20);
  EXPECT_EQ(mm.GetMemSize(p), 20);
  // Taken only after the resize, because the block may have moved and an earlier pointer would
  // dangle.
  auto* b = static_cast<uint8_t*>(p);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b[i], 0x5A);
  for (int i = 10; i < 20; ++i) EXPECT_EQ(b[i], 0);
  EXPECT_EQ(mm.BytesInUse(), 20);
  mm.FreeAndNillMem(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.BytesInUse(), 0);
  EXPECT_EQ(mm.GetMemSize(nullptr), 0);
}

TEST(MemoryManager, OverrunIsDetectedAfterFreeing) {
  TABSMemoryManager mm;
  void* p = mm.GetMem(8);
  static_cast<uint8_t*>(p)[8] = 0;  // one byte past the end, into the tail guard
  EXPECT_EQ(MessageOf([&] { mm.FreeAndNillMem(p); }), "Memory overrun detected - Native error: 30137");
  // The error is raised once the block is already released, so the pointer is null and nothing
  // stays counted.
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(mm.BytesInUse(), 0);
}

TEST(MemoryManager, ForeignPointerIsRefused) {
  TABSMemoryManager mm;
  auto* foreign = static_cast<uint8_t*>(std::calloc(32, 1));
  // Pointing 16 bytes into a zeroed block keeps the bytes before the pointer readable when the
  // manager inspects them.
  void* p = foreign + 16;
  EXPECT_EQ(MessageOf([&] { mm.FreeAndNillMem(p); }), "Invalid pointer - Native error: 30001");
  // A refused pointer is left as it was, and the block still belongs to the caller, who frees it
  // below.
  EXPECT_EQ(p, foreign + 16);
  EXPECT_EQ(MessageOf([&] { mm.GetMemSize(p); }), "Invalid pointer - Native error: 30005");
  std::string realloc = MessageOf([&] { mm.ReallocMem(p, 4); });
  EXPECT_EQ(realloc, "ReallocMem error: Invalid pointer - Native error: 30002 - Native error: 30014");
  std::free(foreign);
}

TEST(MemoryManager, Limit) {
  TABSMemoryManager mm;
  mm.SetMemoryLimit(100);
  void* a = mm.GetMem(90);
  // The limit is inclusive: 90 + 11 = 101 is refused, 90 + 10 = 100 fits. The refused request adds
  // nothing to the count.
  EXPECT_EQ(MessageOf([&] { mm.GetMem(11); }), "Memory limit exceeded (Limit = 100 bytes) - Native error: 30004");
  void* b = mm.GetMem(10);
  EXPECT_EQ(mm.BytesInUse(), 100);
  mm.FreeAndNillMem(a);
  mm.FreeAndNillMem(b);
  EXPECT_GT(mm.GetAvailableMemory(), 0);
  EXPECT_LE(mm.GetAvailableMemory(), 100);
}

TEST(MemoryManager, ZeroBytesAndHugeRequests) {
  TABSMemoryManager mm;
  EXPECT_EQ(MessageOf([&] { mm.GetMem(0); }), "Cannot allocate 0 bytes - Native error: 30286");
  std::string huge = MessageOf([&] { mm.GetMem(uint64_t{1} << 40); });
  // rfind with position 0 tests for a prefix, leaving the rest of the message open.
  EXPECT_EQ(huge.rfind("GetMem error: Unknown GetMem method type: -1", 0), 0u) << huge;
  EXPECT_EQ(mm.BytesInUse(), 0);
}

TEST(MemoryManager, TheNthAllocationCanBeMadeToFail) {
  TABSMemoryManager mm;
  // Counting starts here: GetMem is the first allocation, AllocMem the second, and the new block
  // inside ReallocMem the third. The old block must be given up only after that one succeeds.
  mm.FailNthAllocation(3);
  void* a = mm.GetMem(8);
  void* b = mm.AllocMem(8);
  EXPECT_EQ(MessageOf([&] { mm.ReallocMem(a, 16); }),
            "ReallocMem error: GetMem error: std::bad_alloc - Native error: 30015 - Native error: 30014");
  EXPECT_EQ(mm.GetMemSize(a), 8) << "the block that was to be resized stays";
  EXPECT_EQ(mm.BytesInUse(), 16);
  // The failed attempt is not counted.
  EXPECT_EQ(mm.AllocationCount(), 2u);
  void* c = mm.GetMem(8);  // only the third failed
  mm.FailNthAllocation(1);
  mm.FailNthAllocation(0);  // and a pending failure can be called off
  void* d = mm.GetMem(8);
  // The loop variable is a copy, so a to d keep their old addresses and must not be used
  // afterwards.
  for (void* p : {a, b, c, d}) mm.FreeAndNillMem(p);
  EXPECT_EQ(mm.BytesInUse(), 0);
}

TEST(MemoryManager, AllocMemZeroes) {
  TABSMemoryManager mm;
  auto* p = static_cast<uint8_t*>(mm.AllocMem(64));
  for (int i = 0; i < 64; ++i) EXPECT_EQ(p[i], 0);
  // FreeAndNillMem sets the caller's pointer to null and needs a void* variable for that, which p
  // is not.
  void* v = p;
  mm.FreeAndNillMem(v);
}
