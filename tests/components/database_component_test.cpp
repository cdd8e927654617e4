// The session and database components over a real database file: opening
// and its refusals, the password retry, closing order, transactions, the
// table list, implicit databases, session names, exclusive mode across
// processes, the repair by copy, design mode, the engine manager and
// queries without temporary files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../storage/FaultFileSystem.h"
#include "ComponentTestSupport.h"
#include "components/ABSLocalCursor.h"
#include "components/ABSSQLQueryProcessor.h"
#include "storage/ABSDatabaseHeader.h"
#include "support/ABSException.h"
#include "support/ABSFileSystem.h"

namespace tarvelon {
namespace {

using testing::ComponentTest;
using testing::FailureOf;
using testing::ReadAll;
using testing::ScriptedDialogs;
using testing::WriteAll;

// A file system installed for its lifetime that changes one answer.
struct InstalledFileSystem : TABSForwardingFileSystem {
  // The constructor puts this object in place of whatever file system was set, and the destructor
  // passes null instead of bringing an earlier one back. Two of these therefore must not overlap;
  // the tests below end one block before they install the next.
  InstalledFileSystem() { SetFileSystem(this); }
  ~InstalledFileSystem() override { SetFileSystem(nullptr); }
};

// Adds byte-level damage to the file that SetUp built. Both helpers read the whole file, patch it
// and write it back outside the engine, so db_ has to be closed when they run, as SetUp leaves it.
class DatabaseComponentTest : public ComponentTest {
 protected:
  // Marks the file as left by an interrupted commit (FileState 1).
  void LeaveUnclosed() {
    std::vector<uint8_t> bytes = ReadAll(path_);
    // Checks that byte 42 holds the state before it is overwritten. A failed ASSERT returns from
    // this helper only, so the calling test would go on with the file unchanged.
    ASSERT_EQ(bytes[42], kABSFileStateConsistent);
    bytes[42] = kABSFileStateWriting;
    WriteAll(path_, bytes);
  }
  // Gives the file the format version 2.5, below the current format.
  void MakeOldFormat() {
    std::vector<uint8_t> bytes = ReadAll(path_);
    const double old = 2.5;
    // Replaces the eight bytes 18 to 25 with the double's own bytes. A copy is used because offset
    // 18 is not a multiple of eight, so writing through a double pointer there would be
    // misaligned.
    std::memcpy(bytes.data() + 18, &old, sizeof old);
    WriteAll(path_, bytes);
  }
  // Works with db_ open or closed: opening a table connects the database it names. Tests call it
  // after db_.Close() to read the rows from the file anew. The text is built before the local
  // table goes out of scope.
  std::string Names() {
    TABSTable t;
    Items(t);
    t.Open();
    return Column(t, "NAME");
  }
};

TEST_F(DatabaseComponentTest, OpenAndClose) {
  // The comparison is exact, and the trailing space is part of the version text.
  EXPECT_EQ(db_.CurrentVersion(), "7.30 ");
  db_.Open();
  EXPECT_TRUE(db_.Connected());
  EXPECT_FALSE(db_.ReadOnly);
  EXPECT_EQ(FailureOf([&] { db_.SetDatabaseName("other"); }), "Cannot perform this operation on an open database");
  EXPECT_EQ(FailureOf([&] { db_.CreateDatabase(); }), "Cannot perform this operation on an open database");
  // The two setters differ on an open database: a new database name is refused with an error,
  // while a new file name is accepted and closes the connection.
  db_.SetDatabaseFileName(dir_.File("else.abs"));
  EXPECT_FALSE(db_.Connected()) << "a new file name closes the database";
}

TEST_F(DatabaseComponentTest, OpeningRefusals) {
  TABSDatabase nameless;
  EXPECT_EQ(FailureOf([&] { nameless.Open(); }), "Database name missing");
  TABSDatabase missing;
  missing.SetDatabaseName("missing");
  missing.SetDatabaseFileName(dir_.File("none.abs"));
  EXPECT_EQ(FailureOf([&] { missing.Open(); }), "Database file '" + dir_.File("none.abs") + "' does not exist");
  TABSDatabase lost;
  // This database has no file name either, yet the error is about the session, so the session is
  // looked up before the file is considered. The nameless database above likewise lacks both names
  // and fails on its database name first.
  lost.SetSessionName("NoSuchSession");
  lost.SetDatabaseName("lost");
  EXPECT_EQ(FailureOf([&] { lost.Open(); }), "Invalid session name 'NoSuchSession'");
}

TEST_F(DatabaseComponentTest, AFileThatVanishesAfterTheCheckFailsTheOpen) {
  // The file system says the file is there; opening it finds nothing.
  struct Vanishing : InstalledFileSystem {
    // Answers true for each path, so Open passes its existence check and the failure has to come
    // from opening the file itself.
    bool Exists(const std::string&) override { return true; }
  } fs;
  Configure(db_);
  db_.SetDatabaseFileName(dir_.File("gone.abs"));
  EXPECT_THROW(db_.Open(), EABSException);
  EXPECT_FALSE(db_.Connected());
  // Asks the standard library directly, because the installed file system would answer true here
  // whatever is on the disk.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("gone.abs"))) << "nothing was created";
}

TEST_F(DatabaseComponentTest, DuplicateDatabaseNamesCannotBothBeOpen) {
  TABSDatabase second;
  // Differs from db_'s name only in case, which shows that database names are compared without
  // regard to case.
  Configure(second, "DATABASE");
  db_.Open();
  EXPECT_EQ(FailureOf([&] { second.Open(); }), "Duplicate database name 'DATABASE'");
  EXPECT_FALSE(second.Connected());
  // Sharing handles, both are open on one engine session.
  db_.Close();
  // Both components get the flag while closed. db_ opens first and so owns the engine session;
  // second only borrows it, which is why the order of closing matters below.
  db_.HandleShared = second.HandleShared = true;
  db_.Open();
  second.Open();
  EXPECT_EQ(second.Session(), db_.Session());
  second.Close();
  EXPECT_TRUE(db_.Connected()) << "the borrowed session is only forgotten";
  // Borrows the session again, so that this time the owner is closed first while the borrower is
  // still open.
  second.Open();
  db_.Close();
  EXPECT_FALSE(second.Connected()) << "a borrower closes with the owner of the session";
}

TEST_F(DatabaseComponentTest, WrongPasswordAsksAgainThroughTheDialogOrTheEvent) {
  {  // Silent: no question, the engine's refusal.
    // Each ScriptedDialogs lives in its own block because its destructor clears the installed
    // dialogs; one that outlived the creation of the next would remove its successor.
    ScriptedDialogs dialogs;
    db_.SetPassword("wrong");
    db_.SilentMode = true;
    EXPECT_NE(FailureOf([&] { db_.Open(); }).find("incorrect password"), std::string::npos);
    EXPECT_TRUE(dialogs.Shown.empty());
    db_.SilentMode = false;
  }
  {  // The dialog: a wrong answer, asked again, then Cancel.
    ScriptedDialogs dialogs;
    // One answer gives two questions: the stored password fails, "still wrong" is tried and fails,
    // and the second question finds the list empty, which counts as Cancel. Open then raises the
    // engine's refusal.
    dialogs.Passwords = {"still wrong"};
    const std::vector<uint8_t> before = ReadAll(path_);
    EXPECT_NE(FailureOf([&] { db_.Open(); }).find("incorrect password"), std::string::npos);
    EXPECT_EQ(dialogs.Shown, (std::vector<std::string>{"password", "password"}));
    EXPECT_FALSE(db_.Connected());
    EXPECT_EQ(ReadAll(path_), before);
  }
  {  // The dialog with the right password opens.
    ScriptedDialogs dialogs;
    db_.SetPassword("wrong");
    dialogs.Passwords = {"secret"};
    db_.Open();
    EXPECT_TRUE(db_.Connected());
    // The accepted answer replaces the stored password, so the next part has to set a wrong one
    // again before anything is asked.
    EXPECT_EQ(db_.Password(), "secret");
    db_.Close();
  }
  // OnPassword replaces the dialog.
  ScriptedDialogs dialogs;
  db_.SetPassword("wrong");
  int asked = 0;
  db_.OnPassword = [&](TABSDatabase&, std::string& password) {
    // The first call answers "nope" and the second "secret". Returning true asks for another
    // attempt with the new password, so two calls are expected.
    password = ++asked == 1 ? "nope" : "secret";
    return true;
  };
  db_.Open();
  EXPECT_EQ(asked, 2);
  EXPECT_TRUE(dialogs.Shown.empty());
}

TEST_F(DatabaseComponentTest, ClosingClosesQueriesFirstThenTheOthersFromTheLast) {
  struct Processor : IABSQueryProcessor {
    TABSSQLParams params;
    TABSLocalCursor cursor;
    explicit Processor(TABSLocalSession& s) : cursor(s, "t_items") {}
    void SetSQL(const std::string&) override {}
    TABSSQLParams& Params() override { return params; }
    TABSCursor* Open() override {
      cursor.OpenTable();
      return &cursor;
    }
    void ExecSQL() override {}
    int64_t RowsAffected() const override { return 0; }
    bool ResultReadOnly() const override { return true; }
  };
  SetQueryProcessorFactory([](TABSQuery&, TABSLocalSession& s, bool, bool) { return std::make_unique<Processor>(s); });
  std::vector<std::string> closed;
  TABSTable first, second;
  TABSQuery query;
  Items(first);
  Items(second);
  query.SetDatabaseName("database");
  query.SetSQL("SELECT * FROM t_items");
  first.AfterClose = [&](TDataSet&) { closed.push_back("first"); };
  second.AfterClose = [&](TDataSet&) { closed.push_back("second"); };
  query.AfterClose = [&](TDataSet&) { closed.push_back("query"); };
  // The query is opened between the two tables on purpose. Plain reverse order would close second,
  // query, first; the expected query, second, first appears only if queries are closed ahead of
  // the tables.
  first.Open();
  query.Open();
  second.Open();
  second.Edit();
  second.FieldByName("NAME").SetAsString("lost");
  EXPECT_EQ(db_.DataSetCount(), 3);
  db_.Close();
  // The factory is shared by all queries, so it is cleared here before later tests could get this
  // processor.
  SetQueryProcessorFactory(nullptr);
  EXPECT_EQ(closed, (std::vector<std::string>{"query", "second", "first"}));
  EXPECT_FALSE(query.Prepared());
  EXPECT_EQ(db_.DataSetCount(), 0);
  EXPECT_EQ(Names(), "alpha,beta,gamma") << "the pending edit was dropped";
}

TEST_F(DatabaseComponentTest, Transactions) {
  EXPECT_EQ(FailureOf([&] { db_.StartTransaction(); }), "Cannot perform this operation on a closed database");
  db_.Open();
  db_.StartTransaction();
  EXPECT_TRUE(db_.InTransaction());
  EXPECT_EQ(FailureOf([&] { db_.StartTransaction(); }), "Database is already within a transaction");
  {
    // The table lives in an inner block so that it is gone before the transaction ends. It opens
    // on its first record, so Delete removes alpha: Rollback brings it back, and the same deletion
    // followed by Commit leaves beta and gamma.
    TABSTable t;
    Items(t);
    t.Open();
    t.Delete();
  }
  db_.Rollback();
  EXPECT_EQ(Names(), "alpha,beta,gamma");
  db_.StartTransaction();
  {
    TABSTable t;
    Items(t);
    t.Open();
    t.Delete();
  }
  db_.Commit();
  EXPECT_FALSE(db_.InTransaction());
  db_.Close();
  EXPECT_EQ(Names(), "beta,gamma");
}

TEST_F(DatabaseComponentTest, TablesListCreateAndDelete) {
  std::vector<std::string> names;
  db_.GetTablesList(names);
  EXPECT_EQ(names, (std::vector<std::string>{"t_items"}));
  EXPECT_FALSE(db_.Connected()) << "opened for the list and closed again";
  TABSDatabase other;
  other.SetDatabaseName("other");
  other.SetDatabaseFileName(dir_.File("other.abs"));
  EXPECT_FALSE(other.Exists());
  // The list still holds t_items from the first call, so an empty result shows that a failed call
  // clears the caller's old names. The missing file raises no error here.
  other.GetTablesList(names);
  EXPECT_TRUE(names.empty()) << "failures leave the list empty";
  other.CreateDatabase();
  EXPECT_TRUE(other.Exists());
  other.DeleteDatabase();
  EXPECT_FALSE(other.Exists());
}

TEST_F(DatabaseComponentTest, ImplicitDatabasesLiveWhileTheirDatasetsUseThem) {
  TABSSession session("Implicit");
  // With connections not kept, an implicit database is freed as soon as its last dataset closes,
  // which the first half of the test relies on.
  session.KeepConnections = false;
  // The file has no password: a dataset naming a file path opens it silently.
  TABSDatabase plain;
  plain.SetDatabaseName("plain");
  plain.SetDatabaseFileName(dir_.File("plain.abs"));
  plain.CreateDatabase();
  TABSTable t;
  t.SetSessionName("Implicit");
  t.SetDatabaseName(dir_.File("plain.abs"));
  t.SetTableName("t_new");
  t.StoredFieldDefs = {{"K", ftInteger, 0, false}};
  t.CreateTable();
  t.Open();
  TABSDatabase* implicit = session.FindDatabase(dir_.File("plain.abs"));
  ASSERT_NE(implicit, nullptr);
  EXPECT_TRUE(implicit->IsImplicit());
  EXPECT_TRUE(implicit->SilentMode);
  // Only the open table counts; the use that CreateTable made of the database has already ended.
  EXPECT_EQ(implicit->UseCount(), 1);
  EXPECT_TRUE(session.Active());
  t.Close();
  EXPECT_EQ(session.FindDatabase(dir_.File("plain.abs")), nullptr) << "freed with its last dataset";
  // Closing an implicit database closes its datasets and leaves it to its session.
  t.Open();
  // The earlier pointer went with the freed component, so the database has to be looked up again
  // after the table reopens.
  implicit = session.FindDatabase(dir_.File("plain.abs"));
  ASSERT_NE(implicit, nullptr);
  implicit->Close();
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(session.FindDatabase(dir_.File("plain.abs")), implicit);
  session.SetActive(false);
  EXPECT_EQ(session.FindDatabase(dir_.File("plain.abs")), nullptr) << "deactivation frees it";
}

TEST_F(DatabaseComponentTest, SessionNames) {
  EXPECT_EQ(TABSSession::Find("")->SessionName(), "Default");
  EXPECT_EQ(TABSSession::Find("default"), &TABSSession::Default());
  EXPECT_EQ(FailureOf([] { TABSSession twin("DEFAULT"); }), "Duplicate session name 'DEFAULT'");
  TABSSession a, b;
  a.SetName("ABSSession");
  b.SetName("ABSSession");
  a.SetAutoSessionName(true);
  b.SetAutoSessionName(true);
  EXPECT_EQ(a.SessionName(), "ABSSession_1");
  EXPECT_EQ(b.SessionName(), "ABSSession_2");
  EXPECT_EQ(FailureOf([&] { a.SetSessionName("x"); }), "Cannot modify SessionName while AutoSessionName is enabled");
  a.SetAutoSessionName(false);
  // Taking another name gives up ABSSession_1 while b still holds ABSSession_2, so the next
  // automatic name gets number 1. The session c below has no component name, and its automatic
  // name still begins with ABSSession.
  a.SetSessionName("A");
  TABSSession c;
  c.SetAutoSessionName(true);
  EXPECT_EQ(c.SessionName(), "ABSSession_1") << "the lowest free number";
  TABSSession unnamed;
  EXPECT_EQ(FailureOf([&] { unnamed.SetActive(true); }), "Session name missing");
  b.SetAutoSessionName(false);
  b.SetSessionName("Mine");
  int started = 0;
  b.OnStartup = [&](TABSSession&) { ++started; };
  b.SetActive(true);
  EXPECT_EQ(started, 1);
  EXPECT_EQ(FailureOf([&] { b.SetSessionName("Other"); }), "Cannot perform this operation on an active session");
}

TEST_F(DatabaseComponentTest, ExclusiveModeRefusesASecondProcess) {
  // The child is forked before this process opens the file, so that it
  // shares none of this process's open databases.
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c = 0;
    // Blocks until the parent has the file open. The exit code carries the outcome, since a failed
    // expectation in the child would not reach the parent's test: 0 is the expected refusal, 1 an
    // open that succeeded, 2 another error, 3 a read that brought no byte.
    int code = ::read(go[0], &c, 1) == 1 ? 0 : 3;
    try {
      TABSDatabase other;
      Configure(other, "elsewhere");
      // Asks for shared access, so the refusal can come only from the exclusive mode of the
      // parent.
      other.Exclusive = false;
      other.SilentMode = true;
      other.Open();
      code = 1;  // opened: wrong
    } catch (const Exception& e) {
      if (std::string(e.Message()).find("in use by another process") == std::string::npos) {
        std::fprintf(stderr, "child: %s\n", e.what());
        code = 2;
      }
    }
    ::_exit(code);
  }
  // The file must be open before the byte is sent, otherwise the child could get to it first.
  db_.Open();
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the second process could open the file";
}

TEST_F(DatabaseComponentTest, AnUnclosedFileIsRepairedWhenTheUserAgrees) {
  LeaveUnclosed();
  {
    ScriptedDialogs dialogs;  // No: the file stays as it is
    db_.Open();
    EXPECT_EQ(dialogs.Shown.front(),
              "confirm: Database file was not correctly closed last time. Do you want to repair it?");
    db_.Close();
    // Declining leaves the state byte as it was, so each following open finds the file unclosed
    // again. The next two blocks and the final repair depend on that.
    EXPECT_EQ(ReadAll(path_)[42], kABSFileStateWriting);
  }
  {  // OnNeedRepair answers in place of the question.
    ScriptedDialogs dialogs;
    int asked = 0;
    db_.OnNeedRepair = [&](TABSDatabase&) { return ++asked, false; };
    db_.Open();
    db_.Close();
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(dialogs.Shown.empty());
    // Cleared so that the last part gets its question through the dialog again.
    db_.OnNeedRepair = nullptr;
  }
  {  // SilentMode asks nothing.
    ScriptedDialogs dialogs;
    db_.SilentMode = true;
    db_.Open();
    db_.Close();
    db_.SilentMode = false;
    EXPECT_TRUE(dialogs.Shown.empty());
  }
  ScriptedDialogs dialogs;
  dialogs.ConfirmAnswer = true;
  db_.Open();
  // Entry 0 is the question, now answered with yes, and entry 1 the start of the repair. With a
  // single table the progress goes straight from 0 to 100.
  EXPECT_EQ(dialogs.Shown[1], "progress Please Wait.../Repairing Database...");
  EXPECT_EQ(dialogs.Percents, (std::vector<int>{0, 100}));
  EXPECT_TRUE(db_.Connected());
  db_.Close();
  EXPECT_EQ(ReadAll(path_)[42], kABSFileStateConsistent);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
  EXPECT_EQ(Names(), "alpha,beta,gamma");
  TABSTable t;
  Items(t);
  t.Open();
  t.Append();
  t.FieldByName("NAME").SetAsString("delta");
  t.Post();
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 4) << "the copy keeps the AUTOINC counter";
}

TEST_F(DatabaseComponentTest, AnOldFormatFileIsConvertedAfterTheNotice) {
  MakeOldFormat();
  ScriptedDialogs dialogs;
  db_.Open();
  ASSERT_FALSE(dialogs.Shown.empty());
  EXPECT_EQ(dialogs.Shown.front(), "inform") << "no question: the notice, then the conversion";
  db_.Close();
  double version = 0;
  std::memcpy(&version, ReadAll(path_).data() + 18, sizeof version);
  EXPECT_EQ(version, 7.3);
  EXPECT_EQ(Names(), "alpha,beta,gamma");
}

TEST_F(DatabaseComponentTest, RepairReportsProgressAndCopies) {
  std::vector<int> percents;
  db_.OnRepairProgress = [&](TABSDatabase&, int percent, bool&) { percents.push_back(percent); };
  const TABSRepairResult result = db_.RepairDatabase();
  EXPECT_TRUE(result.Succeeded) << result.ErrorText;
  EXPECT_EQ(result.Tables, 1);
  EXPECT_EQ(result.Records, 3);
  EXPECT_EQ(percents, (std::vector<int>{0, 100}));
  db_.Open();
  EXPECT_EQ(FailureOf([&] { db_.RepairDatabase(); }), "Cannot perform this operation on an open database");
}

TEST_F(DatabaseComponentTest, AFailedRepairKeepsTheOriginalAndRemovesTheCopy) {
  const std::vector<uint8_t> before = ReadAll(path_);
  {  // Not enough room for the copy.
    struct Full : InstalledFileSystem {
      int64_t FreeDiskSpace(const std::string&) override { return 10; }
    } fs;
    const TABSRepairResult result = db_.RepairDatabase();
    EXPECT_FALSE(result.Succeeded);
    EXPECT_EQ(result.ErrorText,
              "There is not enough free space on drive to perform required operation with the database file.");
  }
  {  // The disk fills up while the copy is written.
    testing::FaultFileSystem fs;
    fs.FailWritesAfter(3, testing::WriteFault::Fail);
    const TABSRepairResult result = db_.RepairDatabase();
    EXPECT_FALSE(result.Succeeded);
    EXPECT_FALSE(result.ErrorText.empty());
  }
  {  // Cancelled.
    // Sets the cancel flag at the first progress call. The outcome comes back in the result and
    // not as an exception, as in the two blocks above.
    db_.OnRepairProgress = [](TABSDatabase&, int, bool& cancel) { cancel = true; };
    EXPECT_FALSE(db_.RepairDatabase().Succeeded);
  }
  // Compared once after all three failures: the bytes were read before the first, so a change made
  // by any of them would show here.
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
}

TEST_F(DatabaseComponentTest, AFailedConversionOfAnOldFileRaises20238AndLeavesTheFile) {
  MakeOldFormat();
  const std::vector<uint8_t> before = ReadAll(path_);
  ScriptedDialogs dialogs;
  struct Full : InstalledFileSystem {
    int64_t FreeDiskSpace(const std::string&) override { return 10; }
  } fs;
  // Stays 0 if Open raises nothing, so the check below fails in that case too. FailureOf is not
  // used because it returns only the message, without the error number.
  int32_t code = 0;
  std::string message;
  try {
    db_.Open();
  } catch (const EABSException& e) {
    code = e.NativeError();
    message = e.Message();
  }
  EXPECT_EQ(code, 20238);
  EXPECT_NE(message.find("There is not enough free space"), std::string::npos) << message;
  EXPECT_FALSE(db_.Connected());
  EXPECT_EQ(ReadAll(path_), before);
  EXPECT_FALSE(std::filesystem::exists(path_ + ".tmp"));
}

TEST_F(DatabaseComponentTest, ARepairedFileKeepsThePermissionsAndOwnerOfTheOriginal) {
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  // Only a privileged process may give a file to another owner.
  const bool privileged = ::geteuid() == 0;
  // User and group get different numbers, so that swapping them in the repaired copy would be
  // noticed.
  if (privileged) ASSERT_EQ(::chown(path_.c_str(), 4321, 4322), 0);
  const TABSRepairResult result = db_.RepairDatabase();
  ASSERT_TRUE(result.Succeeded) << result.ErrorText;
  struct stat info {};
  ASSERT_EQ(::stat(path_.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries and keeps the permission bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (privileged) {
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 4322u);
  }
  EXPECT_EQ(Names(), "alpha,beta,gamma");
}

TEST_F(DatabaseComponentTest, DesignModeAsksNoRepairQuestionAndKeepsReadOnlyAsSet) {
  LeaveUnclosed();
  {
    ScriptedDialogs dialogs;
    // A question would be answered with yes, so if one were asked the file would be repaired and
    // the state check below would fail as well.
    dialogs.ConfirmAnswer = true;
    db_.SetDesignMode(true);
    db_.Open();
    EXPECT_TRUE(dialogs.Shown.empty());
    db_.Close();
    EXPECT_EQ(ReadAll(path_)[42], kABSFileStateWriting) << "not repaired";
  }
  // A file that cannot be written is opened read-only: outside design mode
  // ReadOnly says so, in design mode it stays as set.
  testing::FaultFileSystem fs;
  fs.state().denyWriteOpen = true;
  for (bool design : {false, true}) {
    db_.SetDesignMode(design);
    // Reset in each round because the first one, outside design mode, leaves it true. SilentMode
    // is needed there too, as the file is still marked unclosed and opening it would raise the
    // repair question.
    db_.ReadOnly = false;
    db_.SilentMode = true;
    db_.Open();
    EXPECT_EQ(db_.ReadOnly, !design) << "design mode " << design;
    db_.Close();
  }
}

TEST_F(DatabaseComponentTest, AnActiveSessionOwnsTheEngineSessionsOfItsDatabases) {
  TABSSession& def = TABSSession::Default();
  db_.Open();
  ASSERT_TRUE(def.Active());
  EXPECT_EQ(def.Manager(), &TABSEngineManager::Process());
  // Taken as a baseline because other databases of the process may have engine sessions here as
  // well; the later checks compare with it and assume no fixed count.
  const int before = TABSEngineManager::Process().SessionCount();
  EXPECT_GE(before, 1);

  TABSSession own("Own");
  EXPECT_EQ(own.Manager(), nullptr);
  TABSDatabase other;
  other.SetSessionName("Own");
  other.SetDatabaseName("other");
  other.SetDatabaseFileName(dir_.File("other.abs"));
  other.CreateDatabase();
  other.Open();
  ASSERT_TRUE(own.Active());
  ASSERT_NE(own.Manager(), nullptr);
  EXPECT_NE(own.Manager(), &TABSEngineManager::Process()) << "a session of its own has a manager of its own";
  EXPECT_EQ(own.Manager()->SessionCount(), 1);
  EXPECT_EQ(TABSEngineManager::Process().SessionCount(), before);
  other.Close();
  EXPECT_EQ(own.Manager()->SessionCount(), 0);
  other.Open();
  own.SetActive(false);
  EXPECT_FALSE(other.Connected()) << "deactivation closes the session's databases";
  EXPECT_EQ(own.Manager(), nullptr) << "and releases the manager";

  db_.Close();
  EXPECT_EQ(TABSEngineManager::Process().SessionCount(), before - 1);
}

TEST_F(DatabaseComponentTest, ADatabaseLeftOpenByAGoingSessionGoesOnInTheDefaultSession) {
  // Declared outside the block so that the table, with its open cursor, outlives the session.
  TABSTable t;
  {
    TABSSession own("Own");
    db_.SetSessionName("Own");
    Items(t);
    t.SetSessionName("Own");
    t.Open();
    // Raising from BeforeClose vetoes the close, so when the session is destroyed db_ stays open
    // and moves to the default session, whose name reads as empty.
    t.BeforeClose = [](TDataSet&) { Abort(); };
    // The table refuses to close, so the database cannot close with the session.
  }
  EXPECT_TRUE(db_.Connected());
  EXPECT_EQ(db_.SessionName(), "");
  EXPECT_EQ(TABSSession::Default().FindDatabase("database"), &db_);
  t.Next();
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "beta") << "its cursor still reads";
  // The veto has to go first, or db_.Close() would be stopped by the table in the same way.
  t.BeforeClose = nullptr;
  db_.Close();
  EXPECT_FALSE(t.Active());
}

// A file system on which the memory figure is unknown, so that temporary
// tables keep no record in memory unless told to, and which counts the
// temporary files made.
struct NoMemoryFileSystem : InstalledFileSystem {
  int temporaries = 0;
  int64_t AvailablePhysicalMemory() override { return 0; }
  std::unique_ptr<TABSFileHandle> CreateTemporary(const std::string& prefix, std::string* error) override {
    ++temporaries;
    return InstalledFileSystem::CreateTemporary(prefix, error);
  }
};

TEST_F(DatabaseComponentTest, DisableTempFilesKeepsTheTablesOfQueriesInMemory) {
  InstallSQLQueryProcessor();
  for (bool disable : {false, true}) {
    db_.DisableTempFiles = disable;
    db_.Open();
    // Installed anew in each round, so the count starts at zero. The query is declared after it
    // and is destroyed before it.
    NoMemoryFileSystem fs;
    TABSQuery q;
    q.SetDatabaseName("database");
    q.SetSQL("SELECT KIND, NAME FROM t_items ORDER BY KIND DESC, NAME");
    q.Open();
    // KIND descending puts beta (2) first; alpha and gamma share KIND 1 and follow by name.
    EXPECT_EQ(Column(q, "NAME"), "beta,alpha,gamma") << "disabled " << disable;
    q.Close();
    q.UnPrepare();
    db_.Close();
    // The round with temporary files allowed is the control: zero files means something only if
    // the same query makes some when it may.
    if (disable) EXPECT_EQ(fs.temporaries, 0);
    else EXPECT_GT(fs.temporaries, 0) << "the test shows nothing when the query needs no temporary table";
  }
  SetQueryProcessorFactory(nullptr);
}

}  // namespace
}  // namespace tarvelon
