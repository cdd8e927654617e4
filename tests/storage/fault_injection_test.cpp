// What the file holds when writes fail, are cut short or are lost in a crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "FaultFileSystem.h"
#include "StorageTestSupport.h"
#include "storage/ABSDatabaseCheck.h"
#include "storage/ABSDiskPageManager.h"

namespace tarvelon {
namespace {

using ::testing::HasSubstr;
using testing::CatchEngineError;
using testing::CrashFate;
using testing::FaultFileSystem;
using testing::MakeDatabase;
using testing::OpenDatabase;
using testing::PageText;
using testing::PendingChange;
using testing::ReadAll;
using testing::ScratchDir;
using testing::SetPageText;
using testing::WriteFault;

// Two committed record pages (2: "a0", 3: "b0").
const std::vector<std::string> kPages = {"a0", "b0"};

// A commit writes in a fixed order: the original pages to the journal, state 1 to the header, then
// the changed pages. Whatever write fails after that, the journal already has what is needed to go
// back. Each round ends with the old content restored, so the second fault starts from the same
// file.
TEST(FaultInjectionTest, FailedPageWriteLeavesStateOneAndTheJournalToUndoIt) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  for (WriteFault fault : {WriteFault::Fail, WriteFault::Short}) {
    FaultFileSystem fs;
    TABSDiskPageManager pm;
    OpenDatabase(pm, dir.File("db"));
    SetPageText(pm, 0, 2, "a1");
    SetPageText(pm, 0, 3, "b1");
    fs.FailWritesAfter(3, fault);  // journal, header (state 1) and page 2 get through
    EXPECT_THAT(CatchEngineError([&] { pm.Commit(0); }).what(), HasSubstr("Cannot Write to file"));
    EXPECT_EQ(ReadAll(dir.File("db"))[42], 1) << "the file tells that the commit did not finish";
    // Page 2 was written and no longer counts as dirty, although the commit as a whole failed.
    EXPECT_EQ(pm.DirtyPageCount(0), 1) << "page 3 is left to the rollback";
    // Writing must work again before the manager is closed, because putting the originals back
    // means writing to the database.
    fs.Heal();
    pm.Rollback(0);
    pm.CloseDatabase();  // puts the originals back from the journal
    TABSDiskPageManager again;
    // False means that no repair is needed: the restored file is back in state 2.
    EXPECT_FALSE(OpenDatabase(again, dir.File("db")));
    EXPECT_EQ(PageText(again, 0, 2), "a0");
    EXPECT_EQ(PageText(again, 0, 3), "b0");
    EXPECT_EQ(ReadAll(dir.File("db"))[42], 2);
  }
}

TEST(FaultInjectionTest, FailedGrowthKeepsHeaderAndMapsInStep) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  FaultFileSystem fs;
  TABSDiskPageManager pm;
  OpenDatabase(pm, dir.File("db"));
  // Pages 0 to 3 are in use and 4 and 5 are free, so the third request makes the file grow. The
  // rollback then returns all four pages, which leaves a larger file with free pages for the part
  // that follows.
  for (int i = 0; i < 4; ++i) pm.HoldNewPage(0, ptTableRecord).Release();  // pages 4, 5 then growth
  pm.Rollback(0);
  fs.state().failSetSize = true;
  const std::vector<uint8_t> before = ReadAll(dir.File("db"));
  // The holds are kept so that the pages handed out before the failure stay taken while further
  // ones are requested. They must be dropped before the rollback.
  std::vector<TABSPageHold> pages;
  // Ten requests are more than the free pages can serve, so one of them has to grow the file and
  // runs into the failing size change.
  EXPECT_THAT(CatchEngineError([&] {
                for (int i = 0; i < 10; ++i) pages.push_back(pm.HoldNewPage(0, ptTableRecord));
              }).what(),
              HasSubstr("Cannot Truncate File"));
  pages.clear();
  pm.Rollback(0);
  fs.Heal();
  const std::vector<uint8_t> after = ReadAll(dir.File("db"));
  ASSERT_EQ(after.size(), before.size());
  // Bytes 30 to 41 are three 32-bit header fields in a row.
  EXPECT_TRUE(std::equal(before.begin() + 30, before.begin() + 42, after.begin() + 30))
      << "TotalPageCount, LastUsedPageNo and ChangeCounter as before";
  // The comparison starts behind the 40-byte page header and covers the map bits only.
  EXPECT_TRUE(std::equal(before.begin() + 380 + 40, before.begin() + 380 + 4096, after.begin() + 380 + 40))
      << "every page taken was given back in the PFS page";
  // The first free page is 4 again, as before the failure, and the commit below shows that the
  // manager is still usable.
  TABSPageHold page = pm.HoldNewPage(0, ptTableRecord);
  EXPECT_EQ(page->PageNo, 4);
  page.Release();
  pm.Commit(0);
}

TEST(FaultInjectionTest, ShortReadsFailOpeningAndReading) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  FaultFileSystem fs;
  {
    fs.state().shortReads = true;
    TABSDiskPageManager pm;
    EXPECT_THAT(CatchEngineError([&] { OpenDatabase(pm, dir.File("db")); }).what(), HasSubstr("Cannot Read from file"));
    // A failed open must not leave the manager half open.
    EXPECT_FALSE(pm.IsOpened());
  }
  fs.Heal();
  TABSDiskPageManager pm;
  OpenDatabase(pm, dir.File("db"));
  // Short reads begin only after the headers were read, so this time the failure hits a single
  // page and the message names it.
  fs.state().shortReads = true;
  EXPECT_THAT(CatchEngineError([&] { PageText(pm, 0, 2); }).what(),
              HasSubstr("Error reading database file page. Page No: 2, type 10"));
  fs.Heal();
  // The failed page was not kept, so the same manager reads it again and gets the real content.
  EXPECT_EQ(PageText(pm, 0, 2), "a0");
}

// One file: "AAAA" flushed, then "BBBB" over it and "CCCC" behind a gap,
// neither flushed; the crash decides about each of the two on its own.
TEST(FaultInjectionTest, ACrashLosesTearsOrReordersTheWritesSinceTheLastFlush) {
  ScratchDir dir;
  const std::string path = dir.File("f");
  // The gap at 4 to 7 reads as zeros once the write at 8 is kept. Strings with zeros inside need
  // their length given, or they would end at the first one. A torn write keeps its first two
  // bytes, so a torn CCCC ends the file at 10 instead of 12.
  const struct {
    CrashFate b, c;
    std::string bytes;
  } cases[] = {
      {CrashFate::Lost, CrashFate::Lost, "AAAA"},  // back to what the flush made durable
      {CrashFate::Kept, CrashFate::Kept, std::string("BBBB\0\0\0\0CCCC", 12)},
      {CrashFate::Lost, CrashFate::Kept, std::string("AAAA\0\0\0\0CCCC", 12)},  // the later write only
      {CrashFate::Torn, CrashFate::Lost, "BBAA"},  // half of the write reached the disk
      {CrashFate::Kept, CrashFate::Torn, std::string("BBBB\0\0\0\0CC", 10)},
  };
  auto bytes = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // While this object lives, FileSystem() leads to it, so it must exist before the file is
    // opened.
    FaultFileSystem fs;
    std::string error;
    auto file = FileSystem().Open(path, {.create = true, .truncate = true}, &error);
    ASSERT_TRUE(file) << error;
    uint64_t done = 0;
    ASSERT_TRUE(file->WriteAt(0, "AAAA", 4, &done));
    // The flush makes AAAA durable and empties the list of pending changes, so the crash can
    // decide only about the two writes that follow.
    ASSERT_TRUE(file->Flush());
    EXPECT_TRUE(fs.Pending().empty());
    ASSERT_TRUE(file->WriteAt(0, "BBBB", 4, &done));
    ASSERT_TRUE(file->WriteAt(8, "CCCC", 4, &done));
    ASSERT_EQ(fs.Pending().size(), 2u);
    // Pending changes are numbered in the order they were made: 0 is BBBB and 1 is CCCC.
    fs.Crash([&](size_t i, const PendingChange&) { return i == 0 ? c.b : c.c; });
    EXPECT_EQ(ReadAll(path), bytes(c.bytes));
    // The crashed process's handle is dead.
    EXPECT_TRUE(file->WriteAt(0, "DDDD", 4, &done));
    // Calls on the dead handle still report success, but the file keeps its content and its size.
    EXPECT_TRUE(file->SetSize(1));
    EXPECT_EQ(ReadAll(path), bytes(c.bytes));
  }
  // What a later process writes and flushes survives any crash; a size change
  // that was not flushed may be lost.
  FaultFileSystem fs;
  std::string error;
  // Opened without create or truncate, so the ten bytes left by the last case are still there.
  auto file = FileSystem().Open(path, {}, &error);
  ASSERT_TRUE(file) << error;
  uint64_t done = 0;
  ASSERT_TRUE(file->WriteAt(0, "EEEE", 4, &done));
  ASSERT_TRUE(file->Flush());
  ASSERT_TRUE(file->SetSize(2));
  // The flushed EEEE is beyond the crash's reach. Only the size change to 2 is pending and gets
  // lost, so the file keeps its ten bytes.
  fs.Crash([](size_t, const PendingChange&) { return CrashFate::Lost; });
  EXPECT_EQ(ReadAll(path), bytes(std::string("EEEE\0\0\0\0CC", 10)));
}

// A commit syncs: a crash after it returned keeps it. With syncing off a
// crash may take the whole commit away (but never half of it).
TEST(FaultInjectionTest, ACrashKeepsASyncedCommitAndMayLoseAnUnsyncedOne) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  // Both rounds start from these bytes, since the synced round leaves a changed database behind.
  const std::vector<uint8_t> original = ReadAll(dir.File("db"));
  for (bool sync : {true, false}) {
    SCOPED_TRACE(sync);
    testing::WriteAll(dir.File("db"), original);
    {
      FaultFileSystem fs;
      {
        TABSDiskPageManager pm;
        pm.SetSynchronous(sync);
        OpenDatabase(pm, dir.File("db"));
        SetPageText(pm, 0, 2, "a1");
        pm.Commit(0);
        // With syncing on, no change to the database file may be pending once Commit returns. With
        // it off there must be at least one, or the crash below would have nothing to take away.
        const bool databaseSynced = std::none_of(fs.Pending().begin(), fs.Pending().end(),
                                                 [&](const PendingChange& c) { return c.path == dir.File("db"); });
        EXPECT_EQ(databaseSynced, sync) << "only the journal's truncation may wait";
        fs.Crash([](size_t, const PendingChange&) { return CrashFate::Lost; });
      }  // what the dead process still writes while closing goes nowhere
      if (!sync) {
        // Losing every pending change gives back the old file exactly, header included.
        EXPECT_EQ(ReadAll(dir.File("db")), original);
      }
    }
    // The simulated file system is gone by now, so this open sees what a new process would find on
    // disk after the crash.
    TABSDiskPageManager pm;
    OpenDatabase(pm, dir.File("db"));
    EXPECT_EQ(PageText(pm, 0, 2), sync ? "a1" : "a0");
  }
}

}  // namespace
}  // namespace tarvelon

namespace tarvelon {
namespace {

TEST(DatabaseCheckTest, ReadsEveryPageInUseAndReportsTheFirstFault) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  {
    TABSDiskPageManager pm;
    OpenDatabase(pm, dir.File("db"));
    TABSDatabaseCheckResult r = CheckDatabasePages(pm);
    // Of the six pages, 0 and 1 are maps and 2 and 3 hold records. Pages 4 and 5 are free and
    // appear in the total only.
    EXPECT_EQ(r.TotalPages, 6);
    EXPECT_EQ(r.MapPages, 2);
    EXPECT_EQ(r.UsedPages, 2);
  }
  const std::vector<uint8_t> good = ReadAll(dir.File("db"));
  // Each case changes the low byte of a page type: offset 388 for page 0 and 12676 for page 3. A
  // valid type in the wrong place and an unknown type are both tried on a map page and on a record
  // page.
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
    // Opening still succeeds, because the damage lies in the pages; the check is what finds it.
    OpenDatabase(pm, dir.File("bad"));
    EXPECT_THAT(CatchEngineError([&] { CheckDatabasePages(pm); }).what(), HasSubstr(c.message));
  }
}

}  // namespace
}  // namespace tarvelon
