// Page and record managers of the tables outside the database file.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FaultFileSystem.h"
#include "StorageTestSupport.h"
#include "security/ABSMemoryStream.h"
#include "storage/ABSMemoryPageManager.h"
#include "storage/ABSMemoryRecordManager.h"

namespace tarvelon {
namespace {

using testing::CatchEngineError;
using testing::FaultFileSystem;
using testing::WriteFault;

constexpr int32_t kSession = 0;

// Adds a committed page whose first bytes hold value.
int32_t AddPage(TABSPageManager& pm, int32_t value) {
  TABSPage* page = pm.AddPage(kSession, 0);
  std::memcpy(page->Buffer(), &value, sizeof value);
  const int32_t no = page->PageNo;
  pm.ReleasePage(page);
  pm.Commit(kSession);
  return no;
}

int32_t PageValue(TABSPageManager& pm, int32_t pageNo) {
  TABSPage* page = pm.GetPage(kSession, pageNo);
  int32_t value;
  std::memcpy(&value, page->Buffer(), sizeof value);
  pm.ReleasePage(page);
  return value;
}

TEST(MemoryPageManager, NumbersReusedPagesKeptAndUnallocatedRefused) {
  TABSMemoryPageManager pm;
  EXPECT_EQ(pm.PageSize(), 4096);
  EXPECT_EQ(pm.PageDataSize(), 4096);
  for (int32_t i = 0; i < 60; ++i) EXPECT_EQ(AddPage(pm, 1000 + i), i);
  EXPECT_EQ(pm.GetTotalPageCount(), 60);
  pm.DeletePage(kSession, 7);
  pm.Commit(kSession);
  EXPECT_FALSE(pm.IsAllocated(7));
  EXPECT_EQ(pm.AllocatedPageCount(), 59);
  EXPECT_EQ(AddPage(pm, 77), 7);  // the first free number
  EXPECT_EQ(AddPage(pm, 60), 60);
  pm.SetMaxCachedPages(0);        // every read comes from the store
  pm.FreeAllPages();
  EXPECT_EQ(PageValue(pm, 7), 77);
  EXPECT_EQ(PageValue(pm, 59), 1059);
  const EABSException e = CatchEngineError([&] { pm.GetPage(kSession, 61); });
  EXPECT_NE(e.Message().find("Page allocation not released"), std::string::npos);
}

TEST(MemoryPageManager, StreamImageRoundTripsAndDamagedImageIsRefused) {
  TABSMemoryPageManager pm;
  for (int32_t i = 0; i < 5; ++i) AddPage(pm, i * 11);
  pm.DeletePage(kSession, 2);
  pm.Commit(kSession);
  TABSMemoryStream image;
  pm.SaveToStream(image);
  // 20 header bytes, 50 bits, 4 pages.
  EXPECT_EQ(image.GetSize(), 20 + 7 + 4 * 4096);

  TABSMemoryPageManager loaded;
  image.SetPosition(0);
  loaded.LoadFromStream(image);
  EXPECT_EQ(loaded.AllocatedPageCount(), 4);
  EXPECT_FALSE(loaded.IsAllocated(2));
  EXPECT_EQ(PageValue(loaded, 4), 44);
  EXPECT_EQ(AddPage(loaded, 5), 2);

  for (const int64_t cut : {int64_t{10}, int64_t{30}, image.GetSize() - 1}) {
    TABSMemoryStream shortImage;
    shortImage.Write(image.Memory(), cut);
    shortImage.SetPosition(0);
    TABSMemoryPageManager refused;
    EXPECT_THROW(refused.LoadFromStream(shortImage), EABSException) << cut;
    EXPECT_EQ(refused.AllocatedPageCount(), 0);
  }
  TABSMemoryStream badSize;
  badSize.Write(image.Memory(), image.GetSize());
  badSize.Memory()[13] = 0x20;  // page size 8192
  badSize.SetPosition(0);
  const EABSException e = CatchEngineError([&] { TABSMemoryPageManager().LoadFromStream(badSize); });
  EXPECT_NE(e.Message().find("Invalid page manager stream"), std::string::npos);
  // A page count far beyond what the stream holds.
  TABSMemoryStream huge;
  huge.Write(image.Memory(), 20);
  PutInt32LE(huge.Memory(), 2000000000);
  huge.SetPosition(0);
  EXPECT_NE(CatchEngineError([&] { TABSMemoryPageManager().LoadFromStream(huge); })
                .Message()
                .find("Invalid page manager stream"),
            std::string::npos);
}

TEST(TemporaryPageManager, PagesBeyondTheMemoryFigureGoToTheFile) {
  FaultFileSystem fs;
  fs.state().availableMemory = 10 * 4096 * 3;  // three pages in memory
  TABSTemporaryPageManager pm;
  EXPECT_EQ(pm.MemoryPageLimit(), 3);
  for (int32_t i = 0; i < 3; ++i) AddPage(pm, i);
  EXPECT_FALSE(pm.HasFile());
  for (int32_t i = 3; i < 8; ++i) AddPage(pm, i);
  EXPECT_TRUE(pm.HasFile());
  pm.FreeAllPages();
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(PageValue(pm, i), i);
}

TEST(TemporaryPageManager, MemoryOnlyModeNeverMakesAFile) {
  FaultFileSystem fs;
  fs.state().availableMemory = 0;
  TABSTemporaryPageManager pm(true);
  for (int32_t i = 0; i < 200; ++i) AddPage(pm, i);
  EXPECT_FALSE(pm.HasFile());
  EXPECT_EQ(fs.state().writes, 0);
  pm.FreeAllPages();
  EXPECT_EQ(PageValue(pm, 199), 199);
}

TEST(TemporaryPageManager, UnwritableFileIsAnEngineErrorAndNothingIsLost) {
  FaultFileSystem fs;
  fs.state().availableMemory = 0;  // every page in the file
  TABSTemporaryPageManager pm;
  const int32_t kept = AddPage(pm, 5);
  for (const WriteFault fault : {WriteFault::Fail, WriteFault::Short}) {
    fs.FailWritesAfter(0, fault);
    // A changed committed page and a new one meet the full disk.
    TABSPage* page = pm.GetPage(kSession, kept);
    std::memset(page->Buffer(), 0x7F, 4096);
    page->IsDirty = true;
    pm.ReleasePage(page);
    pm.ReleasePage(pm.AddPage(kSession, 0));
    const EABSException e = CatchEngineError([&] { pm.Commit(kSession); });
    EXPECT_NE(e.Message().find("Error writing to stream"), std::string::npos);
    pm.Rollback(kSession);
    EXPECT_FALSE(pm.HasSessionChanges(kSession));
    fs.Heal();
    pm.FreeAllPages();
    EXPECT_EQ(PageValue(pm, kept), 5);
  }
  const int32_t next = AddPage(pm, 6);
  EXPECT_EQ(PageValue(pm, next), 6);
}

TEST(TemporaryPageManager, FilePageReadBeforeTheFileExists) {
  FaultFileSystem fs;
  fs.state().availableMemory = 0;
  TABSTemporaryPageManager pm;
  TABSPage* page = pm.AddPage(kSession, 0);
  const int32_t no = page->PageNo;
  pm.ReleasePage(page);
  pm.Rollback(kSession);
  TABSPage probe(&pm);
  probe.PageNo = no;
  // Allocated again but never written.
  pm.AllocatePage(&probe);
  const EABSException e = CatchEngineError([&] { pm.ReadPage(&probe); });
  EXPECT_NE(e.Message().find("Invalid pointer"), std::string::npos);
}

std::vector<uint8_t> Record(int32_t size, int32_t value) {
  std::vector<uint8_t> r(static_cast<size_t>(size), 0);
  std::memcpy(r.data(), &value, sizeof value);
  return r;
}

int32_t ValueOf(const std::vector<uint8_t>& r) {
  int32_t v;
  std::memcpy(&v, r.data(), sizeof v);
  return v;
}

TEST(TemporaryRecordManager, SpillsPastTheMemoryLimitInBatchesAndReadsBack) {
  FaultFileSystem fs;
  fs.state().availableMemory = 10 * 40 * 2500;  // 2500 records of 40 bytes
  TABSTemporaryRecordManager records(40, false);
  EXPECT_EQ(records.MemoryRecordLimit(), 2500);
  for (int32_t i = 0; i < 2525; ++i) EXPECT_EQ(records.InsertRecord(Record(40, i).data()), i);
  EXPECT_EQ(records.MemoryRecordCount(), 2500);
  EXPECT_TRUE(records.HasFile());
  EXPECT_EQ(fs.state().writes, 2);  // two full batches; five records wait
  std::vector<uint8_t> r(40);
  for (const int32_t i : {0, 2499, 2500, 2519, 2520, 2524}) {
    ASSERT_TRUE(records.ReadRecord(i, r.data()));
    EXPECT_EQ(ValueOf(r), i);
  }
  EXPECT_FALSE(records.ReadRecord(2525, r.data()));
  EXPECT_FALSE(records.UpdateRecord(0, r.data()));
  EXPECT_FALSE(records.DeleteRecord(0));
  ASSERT_TRUE(records.ReadRecord(0, r.data()));
  EXPECT_EQ(ValueOf(r), 0);
}

TEST(TemporaryRecordManager, FailedBatchWriteKeepsTheRecordsBefore) {
  FaultFileSystem fs;
  fs.state().availableMemory = 0;
  TABSTemporaryRecordManager records(16, false, 0);  // batches of one record
  records.InsertRecord(Record(16, 1).data());
  fs.FailWritesAfter(0, WriteFault::Short);
  const EABSException e = CatchEngineError([&] { records.InsertRecord(Record(16, 2).data()); });
  EXPECT_NE(e.Message().find("Error writing to stream"), std::string::npos);
  EXPECT_EQ(records.RecordCount(), 1);
  fs.Heal();
  EXPECT_EQ(records.InsertRecord(Record(16, 3).data()), 1);
  std::vector<uint8_t> r(16);
  ASSERT_TRUE(records.ReadRecord(1, r.data()));
  EXPECT_EQ(ValueOf(r), 3);
  records.RemoveLastRecord();
  EXPECT_EQ(records.RecordCount(), 1);
}

TEST(TemporaryRecordManager, RecordSizeZeroAndMemoryOnlyMode) {
  const EABSException e = CatchEngineError([] { TABSTemporaryRecordManager(0, false); });
  EXPECT_NE(e.Message().find("Invalid record size = 0"), std::string::npos);
  FaultFileSystem fs;
  fs.state().availableMemory = 0;
  TABSTemporaryRecordManager records(8, true);
  for (int32_t i = 0; i < 3000; ++i) records.InsertRecord(Record(8, i).data());
  EXPECT_FALSE(records.HasFile());
  EXPECT_EQ(records.MemoryRecordCount(), 3000);
}

TEST(TemporaryRecordBatch, RefusesARecordBeyondItsCapacity) {
  TABSTemporaryRecordBatch batch(4, 2);
  const uint8_t r[4] = {};
  batch.Add(r);
  batch.Add(r);
  const EABSException e = CatchEngineError([&] { batch.Add(r); });
  EXPECT_NE(e.Message().find("Invalid record count = 3. Limit is 2"), std::string::npos);
}

TEST(MemoryRecordManager, DeletedSlotsAreSkippedAndNotReused) {
  TABSMemoryRecordManager records(8, 2);
  for (int32_t i = 0; i < 3; ++i) records.InsertRecord(Record(8, i).data());
  EXPECT_TRUE(records.DeleteRecord(1));
  EXPECT_FALSE(records.DeleteRecord(1));
  EXPECT_EQ(records.InsertRecord(Record(8, 3).data()), 3);
  std::vector<int32_t> live;
  int32_t slot;
  for (bool ok = records.FirstRecord(slot); ok; ok = records.NextRecord(slot)) live.push_back(slot);
  EXPECT_EQ(live, (std::vector<int32_t>{0, 2, 3}));
  live.clear();
  for (bool ok = records.LastRecord(slot); ok; ok = records.PriorRecord(slot)) live.push_back(slot);
  EXPECT_EQ(live, (std::vector<int32_t>{3, 2, 0}));
  EXPECT_EQ(records.OrdinalOf(2), 1);
  ASSERT_TRUE(records.SlotAtOrdinal(2, slot));
  EXPECT_EQ(slot, 3);
  EXPECT_FALSE(records.UpdateRecord(1, Record(8, 9).data()));
  EXPECT_TRUE(records.UpdateRecord(2, Record(8, 9).data()));
  std::vector<uint8_t> r(8);
  ASSERT_TRUE(records.ReadRecord(2, r.data()));
  EXPECT_EQ(ValueOf(r), 9);
  EXPECT_EQ(records.ChangeCounter(), 6);

  // The bounds move inward, and back to 0 with the last record.
  records.DeleteRecord(0);
  EXPECT_EQ(records.LowestSlot(), 2);
  records.DeleteRecord(3);
  EXPECT_EQ(records.HighestSlot(), 2);
  records.DeleteRecord(2);
  EXPECT_EQ(records.LowestSlot(), 0);
  EXPECT_EQ(records.HighestSlot(), 0);
  EXPECT_FALSE(records.FirstRecord(slot));
  EXPECT_EQ(records.InsertRecord(Record(8, 4).data()), 4);
  records.EmptyTable();
  EXPECT_EQ(records.InsertRecord(Record(8, 5).data()), 0);
}

}  // namespace
}  // namespace tarvelon
