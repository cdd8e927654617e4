// Commits that survive a crash: the rollback journal beside the database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "FaultFileSystem.h"
#include "StorageTestSupport.h"
#include "storage/ABSDatabaseCheck.h"
#include "storage/ABSDatabaseFreeSpaceManager.h"
#include "storage/ABSDiskPageManager.h"
#include "storage/ABSLittleEndian.h"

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
using testing::WriteAll;

// Committed record pages 2: "a0", 3: "b0", 4: "c0"; the file has 6 pages.
const std::vector<std::string> kPages = {"a0", "b0", "c0"};

// The commit under test: two pages changed, one deleted and, with grow, so
// many pages added that the file grows.
void ChangeEverything(TABSDiskPageManager& pm, bool grow) {
  SetPageText(pm, 0, 2, "a1");
  SetPageText(pm, 0, 3, "b1");
  pm.DeletePage(0, 4);
  if (grow)
    for (int i = 0; i < 4; ++i) testing::AddPageText(pm, 0, "n" + std::to_string(i));
}

// "old", "new" or what the file holds when it is neither.
std::string StateOf(TABSDiskPageManager& pm, bool grow) {
  CheckDatabasePages(pm);  // raises for a page that does not check
  const std::string a = PageText(pm, 0, 2), b = PageText(pm, 0, 3);
  const bool used4 = pm.FreeSpaceManager().IsPageUsed(4);
  bool added = grow;
  for (int32_t p = 5; p < pm.MainHeader().TotalPageCount && p < 9; ++p) {
    if (pm.FreeSpaceManager().IsMapPage(p)) continue;
    added = added && pm.FreeSpaceManager().IsPageUsed(p);
  }
  if (a == "a0" && b == "b0" && used4 && PageText(pm, 0, 4) == "c0" && !added) return "old";
  if (a == "a1" && b == "b1" && !used4 && added == grow) return "new";
  return a + " " + b + (used4 ? " 4 used" : " 4 free") + (added ? " added" : "");
}

std::string JournalOf(const ScratchDir& dir) { return dir.File("db") + "-journal"; }

// Crash at every write, size change and flush of a commit (and of a commit
// that grows the file), with what the crash does to unsynced writes drawn
// several ways: the reopened file checks clean and holds all of the commit
// or none of it, and all of it once the commit returned.
TEST(JournalTest, ACrashAtAnyPointOfACommitLeavesTheOldOrTheNewState) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  const std::vector<uint8_t> original = ReadAll(dir.File("db"));
  const std::function<CrashFate(size_t, const PendingChange&)> fates[] = {
      [](size_t, const PendingChange&) { return CrashFate::Lost; },
      [](size_t, const PendingChange&) { return CrashFate::Kept; },
      [](size_t, const PendingChange&) { return CrashFate::Torn; },
      [](size_t i, const PendingChange&) { return i % 2 ? CrashFate::Kept : CrashFate::Lost; },  // reordered
      [](size_t i, const PendingChange&) { return i % 2 ? CrashFate::Lost : CrashFate::Torn; },
  };
  for (bool grow : {false, true}) {
    // How many operations the whole commit takes.
    int64_t total = 0;
    {
      WriteAll(dir.File("db"), original);
      FaultFileSystem fs;
      TABSDiskPageManager pm;
      OpenDatabase(pm, dir.File("db"));
      fs.CrashAfter(1 << 30, fates[0]);
      ChangeEverything(pm, grow);
      pm.Commit(0);
      total = fs.state().operations;
      EXPECT_EQ(StateOf(pm, grow), "new");
    }
    ASSERT_GT(total, 6);
    for (int64_t n = 0; n <= total; ++n) {
      for (size_t f = 0; f < std::size(fates); ++f) {
        SCOPED_TRACE(::testing::Message() << (grow ? "growing" : "in place") << " crash after " << n
                                          << " operations, fate " << f);
        WriteAll(dir.File("db"), original);
        std::filesystem::remove(JournalOf(dir));
        bool returned = false;
        {
          FaultFileSystem fs;
          TABSDiskPageManager pm;
          OpenDatabase(pm, dir.File("db"));
          fs.CrashAfter(n, fates[f]);
          try {
            ChangeEverything(pm, grow);
            pm.Commit(0);
            returned = fs.state().crashAfter >= 0;  // finished before the crash
          } catch (const EABSException&) {
            // What the dead process still saw may make it fail: no matter.
          }
          if (fs.state().crashAfter >= 0) fs.Crash(fates[f]);  // the crash after the commit returned
          try {
            pm.CloseDatabase();
          } catch (const EABSException&) {
          }
        }
        TABSDiskPageManager pm;
        EXPECT_FALSE(OpenDatabase(pm, dir.File("db"))) << "no repair needed";
        const std::string state = StateOf(pm, grow);
        if (returned) EXPECT_EQ(state, "new") << "an acknowledged commit survives";
        else EXPECT_TRUE(state == "old" || state == "new") << state;
        pm.CloseDatabase();
        EXPECT_FALSE(std::filesystem::exists(JournalOf(dir)));
      }
    }
  }
}

// Pages allocated between commits that no commit wrote: a crash at any
// write, size change or flush leaves none of them marked in use once the
// file is next opened, in multi-user mode (where the journal spans only each
// commit) and in single-user mode for a session whose allocations outlive
// another session's commit point.
TEST(JournalTest, PagesAllocatedButNeverCommittedAreGivenBackAfterACrash) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  const std::vector<uint8_t> original = ReadAll(dir.File("db"));
  const std::string mark = TABSDiskPageManager::AllocationMarkFileName(dir.File("db"), 0);
  const std::function<CrashFate(size_t, const PendingChange&)> fates[] = {
      [](size_t, const PendingChange&) { return CrashFate::Kept; },
      [](size_t, const PendingChange&) { return CrashFate::Lost; },
      [](size_t i, const PendingChange&) { return i % 2 ? CrashFate::Kept : CrashFate::Lost; },
      [](size_t i, const PendingChange&) { return i % 2 ? CrashFate::Torn : CrashFate::Kept; },
  };
  // Session 0 allocates pages it never commits, before and after session
  // 1 commits; the later ones grow the file. committed: the commit
  // returned before the crash. A crashed process does nothing more.
  auto allocateAround = [](TABSDiskPageManager& pm, FaultFileSystem& fs, bool& committed) {
    auto alive = [&] { return fs.state().crashAfter >= 0; };
    for (int i = 0; i < 3 && alive(); ++i) testing::AddPageText(pm, 0, "p" + std::to_string(i));
    if (!alive()) return;
    SetPageText(pm, 1, 2, "a1");
    pm.Commit(1);
    committed = alive();
    for (int i = 3; i < 12 && alive(); ++i) testing::AddPageText(pm, 0, "p" + std::to_string(i));
  };
  auto usedPages = [](TABSDiskPageManager& pm) {
    std::vector<int32_t> used;
    for (int32_t p = 0; p < pm.MainHeader().TotalPageCount; ++p)
      if (!pm.FreeSpaceManager().IsMapPage(p) && pm.FreeSpaceManager().IsPageUsed(p)) used.push_back(p);
    return used;
  };
  for (bool multiUser : {true, false}) {
    int64_t total = 0;
    {
      WriteAll(dir.File("db"), original);
      FaultFileSystem fs;
      TABSDiskPageManager pm;
      OpenDatabase(pm, dir.File("db"), {}, multiUser);
      fs.CrashAfter(1 << 30, fates[0]);
      bool committed = false;
      allocateAround(pm, fs, committed);
      total = fs.state().operations;
      EXPECT_TRUE(std::filesystem::exists(mark)) << "the pending allocations are marked";
      pm.Rollback(0);
      pm.CloseDatabase();
      // Multi-user, a clean close removes the mark; single-user, the undo at
      // close marks again what session 0 allocated before session 1's commit
      // point, and the mark stays for the next opener.
      EXPECT_EQ(std::filesystem::exists(mark), !multiUser);
      TABSDiskPageManager next;
      OpenDatabase(next, dir.File("db"));
      EXPECT_EQ(usedPages(next), (std::vector<int32_t>{2, 3, 4}));
      next.CloseDatabase();
      EXPECT_FALSE(std::filesystem::exists(mark));
    }
    ASSERT_GT(total, 6);
    for (int64_t n = 0; n <= total; ++n) {
      for (size_t f = 0; f < std::size(fates); ++f) {
        SCOPED_TRACE(::testing::Message() << (multiUser ? "multi-user" : "single-user") << " crash after " << n
                                          << " operations, fate " << f);
        WriteAll(dir.File("db"), original);
        std::filesystem::remove(JournalOf(dir));
        std::filesystem::remove(mark);
        bool committed = false;
        {
          FaultFileSystem fs;
          TABSDiskPageManager pm;
          OpenDatabase(pm, dir.File("db"), {}, multiUser);
          fs.CrashAfter(n, fates[f]);
          try {
            allocateAround(pm, fs, committed);
          } catch (const EABSException&) {
          }
          if (fs.state().crashAfter >= 0) fs.Crash(fates[f]);
          try {
            pm.CloseDatabase();
          } catch (const EABSException&) {
          }
        }
        TABSDiskPageManager pm;
        EXPECT_FALSE(OpenDatabase(pm, dir.File("db"))) << "no repair needed";
        CheckDatabasePages(pm);
        EXPECT_EQ(usedPages(pm), (std::vector<int32_t>{2, 3, 4})) << "no page marked in use that nothing wrote";
        const std::string a = PageText(pm, 0, 2);
        if (committed) EXPECT_EQ(a, "a1") << "an acknowledged commit survives";
        else EXPECT_TRUE(a == "a0" || a == "a1") << a;
        EXPECT_EQ(PageText(pm, 0, 3), "b0");
        pm.CloseDatabase();
        EXPECT_FALSE(std::filesystem::exists(mark)) << "the sweep removes the mark";
      }
    }
  }
}

// A page allocated before another session's commit point and given back
// after it is marked in use again by the undo at close; the next opener
// gives it back for good.
TEST(JournalTest, APageGivenBackAfterAnotherSessionsCommitStaysFree) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  int32_t pending = -1;
  {
    TABSDiskPageManager pm;
    OpenDatabase(pm, dir.File("db"));
    pending = testing::AddPageText(pm, 0, "pending");
    SetPageText(pm, 1, 2, "a1");
    pm.Commit(1);
    pm.Rollback(0);
    pm.CloseDatabase();
  }
  TABSDiskPageManager pm;
  OpenDatabase(pm, dir.File("db"));
  CheckDatabasePages(pm);
  EXPECT_FALSE(pm.FreeSpaceManager().IsPageUsed(pending));
  EXPECT_EQ(PageText(pm, 0, 2), "a1");
  pm.CloseDatabase();
  EXPECT_TRUE(TABSDiskPageManager::LeftAllocationMarks(dir.File("db")).empty());
}

// While a manager that may hold allocated pages lives, another opener
// leaves the maps alone: its pages look like those of a process that died.
TEST(JournalTest, AnOpenerDoesNotSweepWhileAnAllocatingManagerLives) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  TABSDiskPageManager living;
  OpenDatabase(living, dir.File("db"), {}, true);
  const int32_t pending = testing::AddPageText(living, 0, "pending");
  // A mark that a process which died left.
  WriteAll(TABSDiskPageManager::AllocationMarkFileName(dir.File("db"), 5), {});
  {
    TABSDiskPageManager other;
    OpenDatabase(other, dir.File("db"), {}, true);
    EXPECT_TRUE(other.FreeSpaceManager().IsPageUsed(pending));
    other.CloseDatabase();
  }
  EXPECT_TRUE(std::filesystem::exists(TABSDiskPageManager::AllocationMarkFileName(dir.File("db"), 5)));
  living.Commit(0);
  living.CloseDatabase();
  TABSDiskPageManager pm;
  OpenDatabase(pm, dir.File("db"));
  EXPECT_EQ(PageText(pm, 0, pending), "pending");
  EXPECT_FALSE(std::filesystem::exists(TABSDiskPageManager::AllocationMarkFileName(dir.File("db"), 5)));
  CheckDatabasePages(pm);
}

// A multi-user process killed while it holds pages it allocated and never
// committed: a process that had the file open before goes on, and the next
// opener gives the dead one's pages back.
TEST(JournalTest, AKilledAllocatorsPagesAreGivenBackByTheNextOpener) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  TABSDiskPageManager survivor;
  OpenDatabase(survivor, dir.File("db"), {}, true);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    try {
      TABSDiskPageManager pm;
      OpenDatabase(pm, dir.File("db"), {}, true);
      for (int32_t i = 0;; ++i) {
        const int32_t pageNo = testing::AddPageText(pm, 0, "never committed");
        if (i == 40 && ::write(fds[1], &pageNo, sizeof pageNo) != sizeof pageNo) ::_exit(3);
      }
    } catch (...) {
      ::_exit(2);
    }
  }
  ::close(fds[1]);
  int32_t pageNo = -1;
  const bool allocated = ::read(fds[0], &pageNo, sizeof pageNo) == sizeof pageNo;
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(fds[0]);
  ASSERT_TRUE(allocated) << "the child allocated nothing: " << WEXITSTATUS(status);
  EXPECT_TRUE(survivor.FreeSpaceManager().IsPageUsed(pageNo));
  EXPECT_EQ(TABSDiskPageManager::LeftAllocationMarks(dir.File("db")).size(), 1u);
  {
    TABSDiskPageManager next;
    OpenDatabase(next, dir.File("db"), {}, true);
    CheckDatabasePages(next);
    for (int32_t p = 5; p < next.MainHeader().TotalPageCount; ++p)
      EXPECT_TRUE(next.FreeSpaceManager().IsMapPage(p) || !next.FreeSpaceManager().IsPageUsed(p)) << p;
    EXPECT_TRUE(TABSDiskPageManager::LeftAllocationMarks(dir.File("db")).empty());
    next.CloseDatabase();
  }
  // The survivor goes on with the maps as they are now.
  testing::AddPageText(survivor, 0, "kept");
  survivor.Commit(0);
  survivor.CloseDatabase();
  TABSDiskPageManager pm;
  OpenDatabase(pm, dir.File("db"));
  CheckDatabasePages(pm);
  EXPECT_EQ(PageText(pm, 0, 2), "a0");
}

// The journal and its syncs come first: no byte of the database changes
// before the journal holds the originals on the medium.
TEST(JournalTest, TheJournalIsSyncedBeforeTheDatabaseIsTouched) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  FaultFileSystem fs;
  TABSDiskPageManager pm;
  OpenDatabase(pm, dir.File("db"));
  ChangeEverything(pm, false);
  ASSERT_TRUE(fs.Pending().empty());
  // Crash right after the journal's first sync: only the journal changed.
  const std::vector<uint8_t> before = ReadAll(dir.File("db"));
  fs.CrashAfter(2, [](size_t, const PendingChange&) { return CrashFate::Kept; });  // journal write, its sync
  pm.Commit(0);
  EXPECT_EQ(ReadAll(dir.File("db")), before);
  const TABSJournalReport report = TABSDiskPageManager::InspectJournal(dir.File("db"));
  EXPECT_EQ(report.Verdict, TABSJournalVerdict::Hot);
  EXPECT_EQ(report.Content.Pages.size(), 5u) << "pages 2, 3, 4 and the maps of page 4 (PFS 0, EAM 1)";
}

// Enciphered pages go into the journal as the file holds them and come back
// the same way.
TEST(JournalTest, AnEncryptedFileIsPutBackWhole) {
  ScratchDir dir;
  const TABSPassword password = testing::Pass("secret", ABS_CIPHER_BLOWFISH);
  MakeDatabase(dir.File("db"), kPages, password);
  const std::vector<uint8_t> original = ReadAll(dir.File("db"));
  {
    FaultFileSystem fs;
    TABSDiskPageManager pm;
    OpenDatabase(pm, dir.File("db"), password);
    ChangeEverything(pm, true);
    fs.CrashAfter(6, [](size_t, const PendingChange&) { return CrashFate::Kept; });
    pm.Commit(0);
  }
  ASSERT_NE(ReadAll(dir.File("db")), original);
  TABSDiskPageManager pm;
  EXPECT_FALSE(OpenDatabase(pm, dir.File("db"), password));
  EXPECT_EQ(StateOf(pm, true), "old");
  pm.CloseDatabase();
  EXPECT_EQ(ReadAll(dir.File("db")), original);
}

// A journal that cannot be used is removed; the file is opened as it is.
TEST(JournalTest, TornForeignAndStaleJournalsAreRemoved) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  MakeDatabase(dir.File("other"), {"x"});
  const std::vector<uint8_t> original = ReadAll(dir.File("db"));
  // A hot journal of db and one of other, made by crashing after their syncs.
  auto hotJournal = [&](const std::string& file) {
    FaultFileSystem fs;
    TABSDiskPageManager pm;
    OpenDatabase(pm, file);
    SetPageText(pm, 0, 2, "zz");
    fs.CrashAfter(2, [](size_t, const PendingChange&) { return CrashFate::Kept; });
    pm.Commit(0);
    return ReadAll(file + "-journal");
  };
  const std::vector<uint8_t> hot = hotJournal(dir.File("db"));
  const std::vector<uint8_t> foreign = hotJournal(dir.File("other"));
  WriteAll(dir.File("db"), original);
  std::vector<uint8_t> badHeader = hot;
  badHeader[60] ^= 1;  // inside the header area image
  std::vector<uint8_t> stale = hot;
  std::vector<uint8_t> staleDb = original;
  PutInt32LE(&staleDb[38], GetInt32LE(&staleDb[38]) + 1);  // a commit finished since
  const struct {
    const char* name;
    std::vector<uint8_t> journal;
    std::vector<uint8_t> db;
    const char* note;
  } cases[] = {
      {"torn", std::vector<uint8_t>(hot.begin(), hot.begin() + 40), original, "is torn (no journal header)"},
      {"bad header checksum", badHeader, original, "is torn (the header checksum does not match)"},
      {"not a journal", std::vector<uint8_t>(100, 'x'), original, "is torn (no journal header)"},
      {"another file's", foreign, original, "belongs to another database file"},
      {"stale", stale, staleDb, "is left from a commit that finished"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(dir.File("db"), c.db);
    WriteAll(JournalOf(dir), c.journal);
    EXPECT_THAT(TABSDiskPageManager::InspectJournal(dir.File("db")).Text, HasSubstr(c.note));
    TABSDiskPageManager pm;
    EXPECT_FALSE(OpenDatabase(pm, dir.File("db")));
    EXPECT_THAT(pm.JournalNote(), HasSubstr(c.note));
    EXPECT_THAT(pm.JournalNote(), HasSubstr("It was removed."));
    EXPECT_FALSE(std::filesystem::exists(JournalOf(dir)));
    EXPECT_EQ(PageText(pm, 0, 2), "a0");
    pm.CloseDatabase();
    EXPECT_EQ(ReadAll(dir.File("db")), c.db) << "the file is not touched";
  }
  // A hot journal: a read-only opener refuses and changes nothing, a
  // writable one puts the originals back.
  std::vector<uint8_t> halfWritten = original;
  halfWritten[42] = kABSFileStateWriting;
  halfWritten[380 + 2 * 4096 + 40] = 'z';
  WriteAll(dir.File("db"), halfWritten);
  WriteAll(JournalOf(dir), hot);
  EXPECT_THAT(TABSDiskPageManager::InspectJournal(dir.File("db")).Text,
              HasSubstr("an interrupted commit will be undone when the database is next opened"));
  {
    TABSDiskPageManager pm;
    bool multiUser = false, readOnly = true;
    EXPECT_EQ(CatchEngineError([&] { pm.OpenDatabase(dir.File("db"), {}, multiUser, false, readOnly); })
                  .NativeError(),
              20844);
    EXPECT_EQ(ReadAll(dir.File("db")), halfWritten);
    EXPECT_EQ(ReadAll(JournalOf(dir)), hot);
  }
  TABSDiskPageManager pm;
  EXPECT_FALSE(OpenDatabase(pm, dir.File("db"))) << "no repair question";
  EXPECT_THAT(pm.JournalNote(), HasSubstr("An interrupted commit was undone"));
  EXPECT_EQ(PageText(pm, 0, 2), "a0");
  pm.CloseDatabase();
  EXPECT_EQ(ReadAll(dir.File("db")), original);
  EXPECT_FALSE(std::filesystem::exists(JournalOf(dir)));
}

// In multi-user mode a process that died in its commit leaves a hot journal
// while others go on: the next one to commit undoes it first and asks for
// its own change again.
TEST(JournalTest, TheNextCommitterUndoesACommitWhoseProcessDied) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  const std::vector<uint8_t> original = ReadAll(dir.File("db"));
  std::vector<uint8_t> hot;
  {
    FaultFileSystem fs;
    TABSDiskPageManager dying;
    OpenDatabase(dying, dir.File("db"), {}, true);
    SetPageText(dying, 0, 2, "zz");
    fs.CrashAfter(4, [](size_t, const PendingChange&) { return CrashFate::Kept; });  // after page 2
    dying.Commit(0);
    hot = ReadAll(JournalOf(dir));
  }
  const std::vector<uint8_t> halfWritten = ReadAll(dir.File("db"));
  ASSERT_NE(halfWritten, original);
  // A survivor that had the file open before the crash.
  WriteAll(dir.File("db"), original);
  std::filesystem::remove(JournalOf(dir));
  TABSDiskPageManager survivor;
  OpenDatabase(survivor, dir.File("db"), {}, true);
  WriteAll(dir.File("db"), halfWritten);
  WriteAll(JournalOf(dir), hot);
  SetPageText(survivor, 0, 3, "b1");
  EXPECT_EQ(CatchEngineError([&] { survivor.Commit(0); }).NativeError(), 20845);
  EXPECT_EQ(ReadAll(dir.File("db")), original);
  // The same when the survivor's next change allocates a page.
  WriteAll(dir.File("db"), halfWritten);
  WriteAll(JournalOf(dir), hot);
  EXPECT_EQ(CatchEngineError([&] { testing::AddPageText(survivor, 0, "new"); }).NativeError(), 20851);
  EXPECT_EQ(ReadAll(dir.File("db")), original);
  survivor.Rollback(0);
  EXPECT_EQ(PageText(survivor, 0, 2, true), "a0");
  SetPageText(survivor, 0, 3, "b1");
  survivor.Commit(0);
  EXPECT_EQ(PageText(survivor, 0, 3), "b1");
  survivor.CloseDatabase();
  TABSDiskPageManager pm;
  EXPECT_FALSE(OpenDatabase(pm, dir.File("db")));
  EXPECT_EQ(PageText(pm, 0, 2), "a0");
  EXPECT_EQ(PageText(pm, 0, 3), "b1");
  CheckDatabasePages(pm);
}

// Without a place for the journal a commit is refused before the file
// changes; the session can still roll back.
TEST(JournalTest, AFolderWithoutRoomForTheJournalRefusesTheCommit) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  const std::vector<uint8_t> original = ReadAll(dir.File("db"));
  FaultFileSystem fs;
  TABSDiskPageManager pm;
  OpenDatabase(pm, dir.File("db"));
  fs.state().denyCreate = true;
  SetPageText(pm, 0, 2, "a1");
  const EABSException e = CatchEngineError([&] { pm.Commit(0); });
  EXPECT_EQ(e.NativeError(), 20840);
  EXPECT_THAT(e.what(), HasSubstr("Cannot create rollback journal"));
  EXPECT_THAT(e.what(), HasSubstr("Permission denied"));
  pm.Rollback(0);
  EXPECT_EQ(PageText(pm, 0, 2), "a0");
  pm.CloseDatabase();
  EXPECT_EQ(ReadAll(dir.File("db")), original);
}

// A commit whose page write fails is undone at once from the journal; when
// even that fails the journal stays hot, and the next change (or the next
// open) undoes it first.
TEST(JournalTest, AFailedCommitIsUndone) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  const std::vector<uint8_t> original = ReadAll(dir.File("db"));
  for (bool heals : {true, false}) {
    SCOPED_TRACE(heals ? "one write fails" : "the disk stays bad");
    WriteAll(dir.File("db"), original);
    {
      FaultFileSystem fs;
      TABSDiskPageManager pm;
      OpenDatabase(pm, dir.File("db"));
      SetPageText(pm, 0, 2, "a1");
      SetPageText(pm, 0, 3, "b1");
      fs.FailWritesAfter(3, testing::WriteFault::Fail);  // the journal, FileState 1 and page 2 go through
      if (heals) fs.state().faultsLeft = 1;
      EXPECT_THAT(CatchEngineError([&] { pm.Commit(0); }).what(), HasSubstr("Cannot Write to file"));
      EXPECT_EQ(ReadAll(dir.File("db"))[42], heals ? kABSFileStateConsistent : kABSFileStateWriting);
      if (heals) {
        EXPECT_EQ(ReadAll(dir.File("db")), original) << "undone at once";
        EXPECT_EQ(PageText(pm, 0, 2), "a0") << "the cached copy follows the file";
      } else {
        EXPECT_EQ(CatchEngineError([&] { testing::AddPageText(pm, 0, "x"); }).NativeError(), 20843);
      }
      fs.Heal();
      pm.Rollback(0);
      SetPageText(pm, 0, 3, "b2");
      pm.Commit(0);
      EXPECT_EQ(PageText(pm, 0, 2), "a0");
      pm.CloseDatabase();
    }
    TABSDiskPageManager pm;
    EXPECT_FALSE(OpenDatabase(pm, dir.File("db")));
    EXPECT_EQ(PageText(pm, 0, 2), "a0");
    EXPECT_EQ(PageText(pm, 0, 3), "b2");
    CheckDatabasePages(pm);
  }
}

// A process killed at random moments while it commits one change after
// another: every commit it reported done is in the file, which checks clean.
TEST(JournalTest, AKilledProcessLosesNoAcknowledgedCommit) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), {"0", "0"});
  std::mt19937 random(20261222);
  for (int round = 0; round < 12; ++round) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      try {
        TABSDiskPageManager pm;
        pm.SetSynchronous(false);  // a killed process loses nothing the system holds
        OpenDatabase(pm, dir.File("db"));
        for (int32_t value = std::stoi(PageText(pm, 0, 2)) + 1;; ++value) {
          // Both pages in one commit, and now and then a page added and
          // one deleted.
          SetPageText(pm, 0, 2, std::to_string(value));
          SetPageText(pm, 0, 3, std::to_string(value));
          if (value % 5 == 0) pm.DeletePage(0, testing::AddPageText(pm, -2, "tmp"));
          pm.Commit(-2);
          pm.Commit(0);
          if (::write(pipeFds[1], &value, sizeof value) != sizeof value) ::_exit(3);
        }
      } catch (...) {
        ::_exit(2);
      }
    }
    ::close(pipeFds[1]);
    ::usleep(static_cast<useconds_t>(2000 + random() % 20000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    int32_t acknowledged = -1, value = 0;
    while (::read(pipeFds[0], &value, sizeof value) == sizeof value) acknowledged = value;
    ::close(pipeFds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << WEXITSTATUS(status);
    TABSDiskPageManager pm;
    EXPECT_FALSE(OpenDatabase(pm, dir.File("db")));
    CheckDatabasePages(pm);
    const std::string a = PageText(pm, 0, 2), b = PageText(pm, 0, 3);
    EXPECT_EQ(a, b) << "never half a commit";
    EXPECT_GE(std::stoi(a), acknowledged);
    pm.CloseDatabase();
  }
}

}  // namespace
}  // namespace tarvelon
