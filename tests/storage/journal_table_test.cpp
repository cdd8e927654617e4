// Real commits of a table (records, a B-tree that splits, a file that
// grows) cut by a crash at every write, size change and flush.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include <cstring>
#include <filesystem>
#include <functional>

#include "FaultFileSystem.h"
#include "StorageTestSupport.h"
#include "TableTestSupport.h"
#include "storage/ABSDatabaseCheck.h"
#include "storage/ABSDatabaseData.h"
#include "storage/ABSDiskPageManager.h"
#include "storage/ABSSystemFiles.h"
#include "storage/ABSTableCheck.h"
#include "storage/ABSTableCursor.h"
#include "storage/ABSTableData.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon {
namespace {

using testing::AddField;
using testing::CrashFate;
using testing::FaultFileSystem;
using testing::PendingChange;
using testing::ReadAll;
using testing::ScratchDir;
using testing::WriteAll;

constexpr int32_t kOldRows = 20;
constexpr int32_t kNewRows = 800;

// A database with the table "t": ID INTEGER (primary key), V INTEGER.
class JournalTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.FileName = dir_.File("t.abs");
    settings_.ExtentPageCount = 8;
    settings_.MaxConnections = 4;
    AddField(fields_, "ID", aftInteger);
    AddField(fields_, "V", aftInteger);
    TABSIndexDef& pk = *indexes_.AddDef();
    pk.Name = "PK";
    pk.Primary = pk.Unique = 1;
    pk.SetColumns({"ID"}, {""}, {""});
    Connect();
    db_->CreateDatabase();
    Connect();
    cursor_->SessionID = db_->ConnectSession();
    Table().CreateTable(*cursor_, fields_, indexes_, TABSConstraintDefs());
    Table().OpenTable(*cursor_);
    cursor_->InTransaction = true;
    for (int32_t id = 1; id <= kOldRows; ++id) Insert(id, 0);
    db_->Commit(cursor_->SessionID, false);
    cursor_->InTransaction = false;
    Disconnect();
  }
  void TearDown() override { Disconnect(); }

  void Connect() {
    db_ = std::make_unique<TABSDiskDatabaseData>(settings_);
    cursor_ = std::make_unique<TABSTableCursor>();
    cursor_->TableName = "t";
  }
  void Open() {
    cursor_->SessionID = db_->ConnectSession();
    Table().OpenTable(*cursor_);
    cursor_->NewRecord();
  }
  void Disconnect() {
    cursor_.reset();
    db_.reset();
  }
  TABSTableData& Table() { return *db_->GetTableData("t"); }
  void Insert(int32_t id, int32_t v) {
    uint8_t* r = cursor_->NewRecord();
    std::memcpy(r + cursor_->FieldDefs[0].BufferOffset, &id, 4);
    SetNullBit(r, 0, false);
    std::memcpy(r + cursor_->FieldDefs[1].BufferOffset, &v, 4);
    SetNullBit(r, 1, false);
    ASSERT_TRUE(Table().InsertRecord(*cursor_));
  }
  int32_t Field(int32_t i) const {
    int32_t v;
    std::memcpy(&v, cursor_->CurrentRecordBuffer + cursor_->FieldDefs[i].BufferOffset, 4);
    return v;
  }
  // The commit under test: every row's V becomes 1 and new rows come in.
  void ChangeEverything() {
    cursor_->InTransaction = true;
    cursor_->SetBeforeFirst();
    while (Table().GetRecord(*cursor_, grmNext) == grOK) {
      const int32_t one = 1;
      std::memcpy(cursor_->CurrentRecordBuffer + cursor_->FieldDefs[1].BufferOffset, &one, 4);
      ASSERT_TRUE(Table().UpdateRecord(*cursor_));
    }
    for (int32_t id = kOldRows + 1; id <= kNewRows; ++id) Insert(id, 1);
    db_->Commit(cursor_->SessionID, false);
    cursor_->InTransaction = false;
  }
  // "old", "new" or what the table holds; raises when the file does not check.
  std::string State() {
    CheckDatabasePages(db_->DiskPageManager());
    CheckSystemFiles(db_->DiskPageManager());
    EXPECT_EQ(CheckTables(*db_, cursor_->SessionID).size(), 1u);
    int32_t rows = 0, ones = 0;
    EXPECT_TRUE(cursor_->UseIndex("PK"));
    cursor_->SetBeforeFirst();
    while (Table().GetRecord(*cursor_, grmNext) == grOK) {
      ++rows;
      if (Field(0) != rows) return "ID " + std::to_string(Field(0)) + " at " + std::to_string(rows);
      ones += Field(1);
    }
    if (rows == kOldRows && ones == 0) return "old";
    if (rows == kNewRows && ones == kNewRows) return "new";
    return std::to_string(rows) + " rows, " + std::to_string(ones) + " changed";
  }

  ScratchDir dir_;
  TABSDiskDatabaseSettings settings_;
  TABSFieldDefs fields_;
  TABSIndexDefs indexes_;
  std::unique_ptr<TABSDiskDatabaseData> db_;
  std::unique_ptr<TABSTableCursor> cursor_;
};

TEST_F(JournalTableTest, ACrashAtAnyPointOfATableCommitLeavesTheOldOrTheNewTable) {
  const std::vector<uint8_t> original = ReadAll(settings_.FileName);
  const std::function<CrashFate(size_t, const PendingChange&)> fates[] = {
      [](size_t, const PendingChange&) { return CrashFate::Lost; },
      [](size_t i, const PendingChange&) { return i % 2 ? CrashFate::Kept : CrashFate::Torn; },
      [](size_t i, const PendingChange&) { return i % 3 ? CrashFate::Lost : CrashFate::Kept; },
  };
  int64_t total = 0;
  {
    FaultFileSystem fs;
    Connect();
    Open();
    fs.CrashAfter(1 << 30, fates[0]);
    ChangeEverything();
    total = fs.state().operations;
    EXPECT_EQ(State(), "new");
    Disconnect();
  }
  ASSERT_GT(total, 10);
  for (int64_t n = 0; n <= total; ++n) {
    for (size_t f = 0; f < std::size(fates); ++f) {
      SCOPED_TRACE(::testing::Message() << "crash after " << n << " of " << total << " operations, fate " << f);
      WriteAll(settings_.FileName, original);
      std::filesystem::remove(settings_.FileName + "-journal");
      bool returned = false;
      {
        FaultFileSystem fs;
        Connect();
        try {
          Open();
          fs.CrashAfter(n, fates[f]);
          ChangeEverything();
          returned = fs.state().crashAfter >= 0;
          if (returned) fs.Crash(fates[f]);
        } catch (const EABSException&) {
        }
        try {
          Disconnect();
        } catch (const EABSException&) {
        }
      }
      Connect();
      Open();
      EXPECT_FALSE(db_->NeedRepair());
      const std::string state = State();
      if (returned) EXPECT_EQ(state, "new");
      else EXPECT_TRUE(state == "old" || state == "new") << state;
      Disconnect();
      EXPECT_FALSE(std::filesystem::exists(settings_.FileName + "-journal")) << "closing removes the journal";
    }
  }
}

// Multi-user: a reader that survives a process which died in its commit
// never reads the half-written table; its next record operation puts the
// journal back first.
TEST_F(JournalTableTest, ASurvivingReaderNeverSeesAHalfWrittenCommit) {
  settings_.Exclusive = false;
  settings_.MultiUser = true;
  const std::vector<uint8_t> original = ReadAll(settings_.FileName);
  std::vector<uint8_t> halfWritten, hot;
  int64_t total = 0;
  {
    FaultFileSystem fs;
    Connect();
    Open();
    fs.CrashAfter(1 << 30, [](size_t, const PendingChange&) { return CrashFate::Kept; });
    ChangeEverything();
    total = fs.state().operations;
    Disconnect();
  }
  WriteAll(settings_.FileName, original);
  std::filesystem::remove(settings_.FileName + "-journal");
  {
    FaultFileSystem fs;
    Connect();
    Open();
    // In the commit, after some of its pages: before its last flush, the
    // header and the journal's end.
    fs.CrashAfter(total - 6, [](size_t, const PendingChange&) { return CrashFate::Kept; });
    try {
      ChangeEverything();
    } catch (const EABSException&) {
    }
    halfWritten = ReadAll(settings_.FileName);
    hot = ReadAll(settings_.FileName + "-journal");
    Disconnect();
  }
  ASSERT_NE(halfWritten, original);
  ASSERT_EQ(TABSDiskPageManager::InspectJournal(settings_.FileName).Verdict, TABSJournalVerdict::Hot);
  WriteAll(settings_.FileName, original);
  std::filesystem::remove(settings_.FileName + "-journal");
  Connect();
  Open();
  EXPECT_EQ(State(), "old");
  // The other process dies in its commit now.
  WriteAll(settings_.FileName, halfWritten);
  WriteAll(settings_.FileName + "-journal", hot);
  EXPECT_EQ(State(), "old");
  EXPECT_NE(TABSDiskPageManager::InspectJournal(settings_.FileName).Verdict, TABSJournalVerdict::Hot);
  Disconnect();
}

// A process posting single-row updates, each its own synced commit, killed
// at random moments: the table checks clean and holds every update the
// process was told had been committed.
TEST_F(JournalTableTest, AKilledPosterLosesNoAcknowledgedUpdate) {
  std::mt19937 random(1222);
  int32_t next = 1;
  for (int round = 0; round < 8; ++round) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      try {
        Connect();
        Open();
        EXPECT_TRUE(cursor_->UseIndex("PK"));
        for (int32_t n = next;; ++n) {
          cursor_->SetBeforeFirst();
          for (int32_t i = 0; i <= (n - 1) % kOldRows; ++i)
            if (Table().GetRecord(*cursor_, grmNext) != grOK) ::_exit(3);
          std::memcpy(cursor_->CurrentRecordBuffer + cursor_->FieldDefs[1].BufferOffset, &n, 4);
          if (!Table().UpdateRecord(*cursor_)) ::_exit(4);  // commits
          if (::write(pipeFds[1], &n, sizeof n) != sizeof n) ::_exit(5);
        }
      } catch (...) {
        ::_exit(2);
      }
    }
    ::close(pipeFds[1]);
    ::usleep(static_cast<useconds_t>(5000 + random() % 30000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    int32_t acknowledged = next - 1, n = 0;  // what earlier rounds left
    while (::read(pipeFds[0], &n, sizeof n) == sizeof n) acknowledged = n;
    ::close(pipeFds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the poster ended by itself: " << WEXITSTATUS(status);
    Connect();
    Open();
    EXPECT_FALSE(db_->NeedRepair());
    CheckDatabasePages(db_->DiskPageManager());
    EXPECT_EQ(CheckTables(*db_, cursor_->SessionID).size(), 1u);
    EXPECT_TRUE(cursor_->UseIndex("PK"));
    cursor_->SetBeforeFirst();
    int32_t highest = 0;
    while (Table().GetRecord(*cursor_, grmNext) == grOK) {
      if (acknowledged > 0 && Field(0) == 1 + (acknowledged - 1) % kOldRows)
        EXPECT_GE(Field(1), acknowledged) << "round " << round;
      highest = std::max(highest, Field(1));
    }
    EXPECT_GE(highest, acknowledged);
    EXPECT_LE(highest, acknowledged + 1) << "at most the post in flight besides";
    next = highest + 1;
    Disconnect();
  }
}

}  // namespace
}  // namespace tarvelon
