// The page cache and its page transactions, driven through the disk page
// manager on real files.
#include "storage/ABSPageManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "FaultFileSystem.h"
#include "StorageTestSupport.h"
#include "storage/ABSDatabaseFreeSpaceManager.h"
#include "storage/ABSDiskPageManager.h"

namespace tarvelon {
namespace {

using ::testing::HasSubstr;
using testing::AddPageText;
using testing::CatchEngineError;
using testing::OpenDatabase;
using testing::PageText;
using testing::ReadAll;
using testing::ScratchDir;
using testing::SetPageText;

class PageManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { pm_.CreateDatabase(dir_.File("db"), {}, 4096, 8); }

  int32_t AddCommitted(const char* text, int32_t session = 0) {
    int32_t pageNo = AddPageText(pm_, session, text);
    pm_.Commit(session);
    return pageNo;
  }
  int32_t WriteCounterInFile(int32_t pageNo) {
    uint8_t bytes[4];
    pm_.ReadPageBytes(bytes, pageNo, 4, 4);
    return GetInt32LE(bytes);
  }

  ScratchDir dir_;
  TABSDiskPageManager pm_;
};

TEST_F(PageManagerTest, RolledBackPageGivesItsNumberBack) {
  int32_t kept = AddCommitted("kept");
  TABSPageHold page = pm_.HoldNewPage(0, ptTableRecord);
  int32_t added = page->PageNo;
  EXPECT_EQ(added, kept + 1);
  page.Release();
  pm_.Rollback(0);
  EXPECT_FALSE(pm_.FreeSpaceManager().IsPageUsed(added));
  EXPECT_FALSE(pm_.HasSessionChanges(0));
  page = pm_.HoldNewPage(0, ptTableRecord);
  EXPECT_EQ(page->PageNo, added);
  page.Release();
  pm_.Rollback(0);
  EXPECT_EQ(PageText(pm_, 0, kept), "kept");
}

TEST_F(PageManagerTest, DeletedPageStaysReadableUntilCommit) {
  int32_t pageNo = AddCommitted("doomed");
  AddCommitted("after");
  pm_.DeletePage(0, pageNo);
  EXPECT_EQ(PageText(pm_, 0, pageNo), "doomed");
  pm_.Commit(0);
  EXPECT_EQ(WriteCounterInFile(pageNo), kABSFreedPageWriteCounter);
  EXPECT_FALSE(pm_.FreeSpaceManager().IsPageUsed(pageNo));
  EXPECT_EQ(pm_.SharedList().Find(pageNo), nullptr);
  TABSPageHold page = pm_.HoldNewPage(0, ptTableRecord);
  EXPECT_EQ(page->PageNo, pageNo);
  page.Release();
  pm_.Commit(0);
}

TEST_F(PageManagerTest, WriteCounterAdvancesAndWrapsBeforeTheReservedValues) {
  int32_t pageNo = AddCommitted("x");
  const struct {
    int32_t before, after;
  } cases[] = {{7, 8}, {2147483643, 2147483644}, {2147483644, 0}, {2147483647, 0}};
  for (const auto& c : cases) {
    TABSPageHold page = pm_.HoldPage(0, pageNo);
    page->SetWriteCounter(c.before);
    page->IsDirty = true;
    page.Release();
    pm_.Commit(0);
    EXPECT_EQ(WriteCounterInFile(pageNo), c.after) << c.before;
  }
}

TEST_F(PageManagerTest, CommitBracketsWritesWithFileStateAndCountsChanges) {
  int32_t pageNo = AddCommitted("one");
  EXPECT_EQ(pm_.MainHeader().ChangeCounter, 1);
  const std::vector<uint8_t> before = ReadAll(dir_.File("db"));
  pm_.Commit(0);                  // nothing changed
  pm_.Commit(kSystemSessionID);   // never seen
  EXPECT_EQ(ReadAll(dir_.File("db")), before) << "an empty commit does not touch the file";
  {
    testing::FaultFileSystem fs;  // counts the writes of files opened from now on
    pm_.CloseDatabase();
    OpenDatabase(pm_, dir_.File("db"));
    SetPageText(pm_, 0, pageNo, "two");
    pm_.Commit(0);
    EXPECT_EQ(fs.state().writes, 5) << "the journal, header (state 1), the page, header (state 2), the journal's end";
  }
  std::vector<uint8_t> after = ReadAll(dir_.File("db"));
  EXPECT_EQ(after[42], 2);
  EXPECT_EQ(GetInt32LE(&after[38]), 2);
}

TEST_F(PageManagerTest, DirtyPagesArePrivateToTheirSessionUntilCommit) {
  int32_t pageNo = AddCommitted("old");
  SetPageText(pm_, 0, pageNo, "new");
  EXPECT_EQ(pm_.DirtyPageCount(0), 1);
  EXPECT_EQ(PageText(pm_, 0, pageNo), "new");
  EXPECT_EQ(PageText(pm_, 1, pageNo), "old") << "another session reads the file's version";
  pm_.Commit(0);
  EXPECT_EQ(PageText(pm_, 1, pageNo), "new");
  SetPageText(pm_, 0, pageNo, "discarded");
  pm_.Rollback(0);
  EXPECT_EQ(PageText(pm_, 0, pageNo), "new");
}

TEST_F(PageManagerTest, MisuseIsReported) {
  int32_t pageNo = AddCommitted("x");
  int32_t other = AddCommitted("y");
  EXPECT_THAT(CatchEngineError([&] { pm_.GetPage(kInvalidSessionID, pageNo); }).what(),
              HasSubstr("Invalid Session ID"));
  SetPageText(pm_, 0, other, "changed");
  TABSPageHold held = pm_.HoldPage(0, pageNo);
  EXPECT_THAT(CatchEngineError([&] { pm_.GetPage(1, pageNo); }).what(), HasSubstr("Page is used by other session"));
  EXPECT_THAT(CatchEngineError([&] { pm_.Commit(0); }).what(), HasSubstr("Some session pages not released"));
  held->IsDirty = true;
  held.Release();
  TABSPageHold again = pm_.HoldPage(0, pageNo);
  EXPECT_THAT(CatchEngineError([&] { pm_.Commit(0); }).what(), HasSubstr("Cannot write used page"));
  EXPECT_THAT(CatchEngineError([&] { pm_.Rollback(0); }).what(), HasSubstr("Cannot remove used page"));
  again.Release();
  SetPageText(pm_, 0, pageNo, "pending");
  EXPECT_THAT(CatchEngineError([&] { pm_.FreeAllPages(); }).what(), HasSubstr("Cannot free non-commited pages"));
  EXPECT_EQ(pm_.SharedList().Count(), 0);
  EXPECT_EQ(PageText(pm_, 0, pageNo), "x");
}

TEST_F(PageManagerTest, HoldsGiveEachUseBackOnEveryPath) {
  const int32_t a = AddCommitted("a");
  const int32_t b = AddCommitted("b");
  auto uses = [&](int32_t pageNo) { return pm_.SharedList().Find(pageNo)->UseCount; };

  TABSPageHold none;
  EXPECT_FALSE(none);
  none.Release();

  TABSPageHold first = pm_.HoldPage(0, a);
  TABSPageHold moved = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_EQ(uses(a), 1);
  moved.Reset(pm_.GetPage(0, a));
  EXPECT_EQ(uses(a), 1) << "the use handed in replaces the one held";
  moved = pm_.HoldPage(0, b);
  EXPECT_EQ(uses(a), 0) << "assigning gives the old use back";

  try {
    std::vector<TABSPageHold> path;
    path.push_back(pm_.HoldPage(0, a));
    path.push_back(pm_.HoldPage(0, a));
    EXPECT_EQ(uses(a), 2);
    path.push_back(pm_.HoldPage(0, b, false, ptTableIndex));
    ADD_FAILURE() << "a cached page of the wrong type was accepted";
  } catch (const EABSException&) {
  }
  EXPECT_EQ(uses(a), 0);
  EXPECT_EQ(uses(b), 1);
  moved.Release();
  EXPECT_EQ(uses(b), 0);
  pm_.Commit(0);
}

TEST_F(PageManagerTest, SharedListStaysWithinTheCacheBound) {
  std::vector<int32_t> pages;
  for (int i = 0; i < 12; ++i) pages.push_back(AddCommitted("p"));
  pm_.SetMaxCachedPages(4);
  pm_.FreeAllPages();
  for (int32_t p : pages) PageText(pm_, 0, p);
  EXPECT_LE(pm_.SharedList().Count(), 5);
  // The most recently used pages are the ones kept.
  EXPECT_NE(pm_.SharedList().Find(pages.back()), nullptr);
  EXPECT_EQ(pm_.SharedList().Find(pages.front()), nullptr);
}

TEST(PageCacheBoundTest, ComesFromAvailableMemory) {
  testing::FaultFileSystem fs;
  const struct {
    int64_t memory;
    int32_t pages;
  } cases[] = {{4'000'000, 4000}, {int64_t{1} << 40, 65536}};
  for (const auto& c : cases) {
    fs.state().availableMemory = c.memory;
    TABSDiskPageManager pm;
    EXPECT_EQ(pm.MaxCachedPages(), c.pages);
  }
}

TEST_F(PageManagerTest, CheckCacheRefreshesOnlyInMultiUserMode) {
  int32_t pageNo = AddCommitted("v1");
  pm_.CloseDatabase();
  for (bool multiUser : {false, true}) {
    SCOPED_TRACE(multiUser ? "multi-user" : "single-user");
    TABSDiskPageManager reader, writer;
    OpenDatabase(reader, dir_.File("db"), {}, multiUser);
    OpenDatabase(writer, dir_.File("db"), {}, true);
    std::string before = PageText(reader, 0, pageNo);
    TABSPageHold page = writer.HoldPage(0, pageNo);
    std::strcpy(reinterpret_cast<char*>(page->Data()), multiUser ? "v3" : "v2");
    page->IsDirty = true;
    page.Release();
    writer.Commit(0);
    EXPECT_EQ(PageText(reader, 0, pageNo, false), before) << "without CheckCache the cached copy is used";
    EXPECT_EQ(PageText(reader, 0, pageNo, true), multiUser ? "v3" : before);
  }
}

}  // namespace
}  // namespace tarvelon

namespace tarvelon {
namespace {

TEST_F(PageManagerTest, PerOperationModeRefusesToOverwriteAnExternalChange) {
  int32_t pageNo = AddCommitted("x");
  // Another program has started a commit of its own meanwhile.
  uint8_t header[76];
  pm_.File().ReadBuffer(header, 0, 76, 1);
  PutInt32LE(header + 38, GetInt32LE(header + 38) + 5);
  header[42] = 1;
  pm_.File().WriteBuffer(header, 0, 76, 1);
  SetPageText(pm_, 0, pageNo, "y");
  TABSDiskPageManager::SetPerOperationFileMode(true);
  EABSException e = CatchEngineError([&] { pm_.Commit(0); });
  TABSDiskPageManager::SetPerOperationFileMode(false);
  EXPECT_THAT(e.what(), HasSubstr("Cannot write changes. Database file was modified by external application"));
  pm_.Rollback(0);
}

}  // namespace
}  // namespace tarvelon
