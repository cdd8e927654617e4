// A process posting single-row changes through the SQL processor, each
// statement committed on its own as the application posts its figures, is
// killed with SIGKILL at random moments: the database opens again, checks
// clean, and holds every change the process reported done.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>

#include "../storage/StorageTestSupport.h"
#include "components/ABSLocalSQLProcessor.h"
#include "components/ABSLocalSession.h"
#include "storage/ABSDatabaseCheck.h"
#include "storage/ABSDiskPageManager.h"
#include "storage/ABSSystemFiles.h"
#include "support/ABSException.h"

namespace tarvelon {
namespace {

using tarvelon::testing::ScratchDir;

// Rows inserted by the child have IDs from kInserted on; row 1 carries the
// value of the last UPDATE.
constexpr int32_t kInserted = 1000000;

struct Ack {
  int32_t update;  // the value UPDATE set, or 0
  int32_t insert;  // the ID INSERT added, or 0
};

void Connect(TABSLocalSession& session, const std::string& file) {
  session.DatabaseName = "killed";
  session.DatabaseFileName = file;
  session.Exclusive = true;
  session.SetConnected(true);
}

int32_t SelectInt(TABSLocalSQLProcessor& processor, const std::string& sql) {
  processor.Params().Clear();
  TABSCursor* cursor = processor.ExecSQL(sql);
  cursor->First();
  if (cursor->GetRecord(grmNext) != grOK) return -1;
  TABSVariant v;
  processor.ResultValue(0, v);
  return v.IsNull() ? -1 : static_cast<int32_t>(v.GetLargeInt());
}

void Post(TABSLocalSQLProcessor& processor, const std::string& sql, int32_t value) {
  processor.Params().Clear();
  TABSSQLParam* p = processor.Params().AddParam();
  p->Name = "v";
  TABSVariant v;
  v.SetInteger(value);
  p->Assign(v, true);
  processor.ExecSQL(sql);
}

// The child: posts one change after another and reports each once ExecSQL
// has returned. Never returns.
[[noreturn]] void PostForever(const std::string& file, int ackFd) {
  try {
    TABSLocalSession session;
    Connect(session, file);
    TABSLocalSQLProcessor processor(session);
    int32_t value = SelectInt(processor, "SELECT V FROM t WHERE ID = 1");
    int32_t id = std::max(SelectInt(processor, "SELECT MAX(ID) FROM t"), kInserted);
    for (;;) {
      Post(processor, "UPDATE t SET V = :v WHERE ID = 1", ++value);
      Ack ack{value, 0};
      if (::write(ackFd, &ack, sizeof ack) != sizeof ack) ::_exit(3);
      Post(processor, "INSERT INTO t (ID, V) VALUES (:v, 0)", ++id);
      ack = Ack{0, id};
      if (::write(ackFd, &ack, sizeof ack) != sizeof ack) ::_exit(3);
    }
  } catch (...) {
    ::_exit(2);
  }
}

TEST(KilledSqlProcessTest, EveryAcknowledgedPostSurvivesAKill) {
  ScratchDir dir;
  const std::string file = dir.File("killed.abs");
  {
    TABSLocalSession session;
    session.DatabaseFileName = file;
    session.ExtentPageCount = 16;
    session.CreateDatabase();
    Connect(session, file);
    TABSLocalSQLProcessor processor(session);
    processor.ExecSQL("CREATE TABLE t (ID INTEGER NOT NULL, V INTEGER, PRIMARY KEY (ID)); "
                      "INSERT INTO t (ID, V) VALUES (1, 0)");
  }
  std::mt19937 random(20261222);
  int32_t lastUpdate = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(fds[0]);
      PostForever(file, fds[1]);
    }
    ::close(fds[1]);
    // Killed once it has posted, at a moment of its work drawn at random.
    Ack ack{};
    const bool posted = ::read(fds[0], &ack, sizeof ack) == sizeof ack;
    ::usleep(static_cast<useconds_t>(random() % 40000));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(posted) << "the child posted nothing: " << WEXITSTATUS(status);
    std::set<int32_t> inserted;  // this round's
    do {
      if (ack.update) lastUpdate = ack.update;
      if (ack.insert) inserted.insert(ack.insert);
    } while (::read(fds[0], &ack, sizeof ack) == sizeof ack);
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << WEXITSTATUS(status);

    {
      TABSLocalSession session;
      Connect(session, file);
      TABSLocalSQLProcessor processor(session);
      EXPECT_GE(SelectInt(processor, "SELECT V FROM t WHERE ID = 1"), lastUpdate);
      // Every acknowledged row is there, found through the key and by a scan.
      for (int32_t id : inserted)
        EXPECT_EQ(SelectInt(processor, "SELECT V FROM t WHERE ID = " + std::to_string(id)), 0) << id;
      const std::string inRange = "ID > " + std::to_string(kInserted);
      EXPECT_EQ(SelectInt(processor, "SELECT COUNT(*) FROM t WHERE " + inRange),
                SelectInt(processor, "SELECT COUNT(*) FROM t WHERE V + 0 = 0 AND " + inRange));
      // IDs follow each other: every row up to the last acknowledged one.
      if (!inserted.empty())
        EXPECT_GE(SelectInt(processor, "SELECT COUNT(*) FROM t WHERE " + inRange), *inserted.rbegin() - kInserted);
    }
    TABSDiskPageManager pm;
    EXPECT_FALSE(testing::OpenDatabase(pm, file)) << "no repair needed";
    CheckDatabasePages(pm);
    CheckSystemFiles(pm);
    pm.CloseDatabase();
  }
}

}  // namespace
}  // namespace tarvelon
