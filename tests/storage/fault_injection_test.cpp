// What the file holds when writes fail, are cut short or are lost in a crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "FaultFileSystem.h"
#include "StorageTestSupport.h"
#include "storage/ABSDatabaseCheck.h"
#include "storage/ABSDiskPageManager.h"

namespace tarvelon {
namespace {

using ::testing::HasSubstr;
using testing::CatchEngineError;
using testing::FaultFileSystem;
using testing::ReadAll;
using testing::ScratchDir;
using testing::WriteFault;

// Two committed record pages (2: "a0", 3: "b0") of table 1.
void MakeDatabase(const std::string& path) {
  TABSDiskPageManager pm;
  pm.CreateDatabase(path, {}, 4096, 8);
  const int32_t table = pm.GetNextObjectID();
  for (const char* text : {"a0", "b0"}) {
    TABSPageHold page = pm.HoldNewPage(0, ptTableRecord);
    page->SetOwnerTableID(table);
    std::strcpy(reinterpret_cast<char*>(page->Data()), text);
    page.Release();
  }
  pm.Commit(0);
}

void Open(TABSDiskPageManager& pm, const std::string& path, bool* needRepair = nullptr) {
  bool multiUser = false, readOnly = false;
  bool repair = pm.OpenDatabase(path, {}, multiUser, false, readOnly);
  if (needRepair) *needRepair = repair;
}

void Set(TABSDiskPageManager& pm, int32_t pageNo, const char* text) {
  TABSPageHold page = pm.HoldPage(0, pageNo);
  std::strcpy(reinterpret_cast<char*>(page->Data()), text);
  page->IsDirty = true;
  page.Release();
}

std::string Get(TABSDiskPageManager& pm, int32_t pageNo) {
  TABSPageHold page = pm.HoldPage(0, pageNo, false, ptTableRecord);
  std::string text(reinterpret_cast<const char*>(page->Data()));
  page.Release();
  return text;
}

TEST(FaultInjectionTest, FailedPageWriteLeavesStateOneAndTheRestToRollBack) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"));
  for (WriteFault fault : {WriteFault::Fail, WriteFault::Short}) {
    FaultFileSystem fs;
    TABSDiskPageManager pm;
    Open(pm, dir.File("db"));
    Set(pm, 2, "a1");
    Set(pm, 3, "b1");
    fs.FailWritesAfter(2, fault);  // header (state 1) and page 2 get through
    EXPECT_THAT(CatchEngineError([&] { pm.Commit(0); }).what(), HasSubstr("Cannot Write to file"));
    EXPECT_EQ(ReadAll(dir.File("db"))[42], 1) << "the file tells that the commit did not finish";
    EXPECT_EQ(pm.DirtyPageCount(0), 1) << "page 3 is left to the rollback";
    fs.Heal();
    pm.Rollback(0);
    EXPECT_EQ(Get(pm, 2), "a1");
    // A write cut short leaves a torn page: only the one that failed whole
    // is sure to hold the old text.
    if (fault == WriteFault::Fail) {
      EXPECT_EQ(Get(pm, 3), "b0");
    }
    pm.CloseDatabase();
    bool needRepair = false;
    TABSDiskPageManager again;
    Open(again, dir.File("db"), &needRepair);
    EXPECT_TRUE(needRepair);
    // A later commit that succeeds makes the file consistent again.
    Set(again, 3, "b0");
    again.Commit(0);
    EXPECT_EQ(ReadAll(dir.File("db"))[42], 2);
  }
}

TEST(FaultInjectionTest, CrashAfterAnyWriteNeverLooksLikeAFinishedCommit) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"));
  const std::vector<uint8_t> original = ReadAll(dir.File("db"));
  // The commit below makes 4 writes; every cut from 0 to all of them.
  for (int survive = 0; survive <= 4; ++survive) {
    SCOPED_TRACE(survive);
    testing::WriteAll(dir.File("db"), original);
    {
      FaultFileSystem fs;
      TABSDiskPageManager pm;
      Open(pm, dir.File("db"));
      Set(pm, 2, "a1");
      Set(pm, 3, "b1");
      fs.FailWritesAfter(survive, WriteFault::Drop);
      pm.Commit(0);  // the lost writes are not noticed: that is a crash
      pm.CloseDatabase();
    }
    bool needRepair = false;
    TABSDiskPageManager pm;
    Open(pm, dir.File("db"), &needRepair);
    std::string a = Get(pm, 2), b = Get(pm, 3);
    if (!needRepair) {
      EXPECT_TRUE((a == "a0" && b == "b0") || (a == "a1" && b == "b1")) << a << " " << b;
    }
    EXPECT_EQ(needRepair, survive >= 1 && survive < 4);
  }
}

TEST(FaultInjectionTest, FailedGrowthKeepsHeaderAndMapsInStep) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"));
  FaultFileSystem fs;
  TABSDiskPageManager pm;
  Open(pm, dir.File("db"));
  for (int i = 0; i < 4; ++i) pm.HoldNewPage(0, ptTableRecord).Release();  // pages 4, 5 then growth
  pm.Rollback(0);
  fs.state().failSetSize = true;
  const std::vector<uint8_t> before = ReadAll(dir.File("db"));
  std::vector<TABSPageHold> pages;
  EXPECT_THAT(CatchEngineError([&] {
                for (int i = 0; i < 10; ++i) pages.push_back(pm.HoldNewPage(0, ptTableRecord));
              }).what(),
              HasSubstr("Cannot Truncate File"));
  pages.clear();
  pm.Rollback(0);
  fs.Heal();
  const std::vector<uint8_t> after = ReadAll(dir.File("db"));
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(std::equal(before.begin() + 30, before.begin() + 42, after.begin() + 30))
      << "TotalPageCount, LastUsedPageNo and ChangeCounter as before";
  EXPECT_TRUE(std::equal(before.begin() + 380 + 40, before.begin() + 380 + 4096, after.begin() + 380 + 40))
      << "every page taken was given back in the PFS page";
  TABSPageHold page = pm.HoldNewPage(0, ptTableRecord);
  EXPECT_EQ(page->PageNo, 4);
  page.Release();
  pm.Commit(0);
}

TEST(FaultInjectionTest, ShortReadsFailOpeningAndReading) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"));
  FaultFileSystem fs;
  {
    fs.state().shortReads = true;
    TABSDiskPageManager pm;
    EXPECT_THAT(CatchEngineError([&] { Open(pm, dir.File("db")); }).what(), HasSubstr("Cannot Read from file"));
    EXPECT_FALSE(pm.IsOpened());
  }
  fs.Heal();
  TABSDiskPageManager pm;
  Open(pm, dir.File("db"));
  fs.state().shortReads = true;
  EXPECT_THAT(CatchEngineError([&] { Get(pm, 2); }).what(),
              HasSubstr("Error reading database file page. Page No: 2, type 10"));
  fs.Heal();
  EXPECT_EQ(Get(pm, 2), "a0");
}

}  // namespace
}  // namespace tarvelon

namespace tarvelon {
namespace {

TEST(DatabaseCheckTest, ReadsEveryPageInUseAndReportsTheFirstFault) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"));
  {
    TABSDiskPageManager pm;
    Open(pm, dir.File("db"));
    TABSDatabaseCheckResult r = CheckDatabasePages(pm);
    EXPECT_EQ(r.TotalPages, 6);
    EXPECT_EQ(r.MapPages, 2);
    EXPECT_EQ(r.UsedPages, 2);
  }
  const std::vector<uint8_t> good = ReadAll(dir.File("db"));
  const struct {
    size_t offset;
    uint8_t value;
    const char* message;
  } cases[] = {
      {380 + 8, ptTableRecord, "Wrong page type. Found 'TableRecord Page', but expecting: 'PFS Page'"},
      {380 + 8, 99, "Unknown Page Type: (99)"},
      {380 + 3 * 4096 + 8, ptPFS, "Invalid page type. Possible data corruption. Page No: 3, type 3"},
      {380 + 3 * 4096 + 8, 99, "Page No: 3, type 99"},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.offset] = c.value;
    testing::WriteAll(dir.File("bad"), bad);
    TABSDiskPageManager pm;
    Open(pm, dir.File("bad"));
    EXPECT_THAT(CatchEngineError([&] { CheckDatabasePages(pm); }).what(), HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace tarvelon
