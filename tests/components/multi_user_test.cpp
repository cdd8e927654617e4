// Two processes editing the same record of a multi-user database through
// their cursors.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "../storage/StorageTestSupport.h"
#include "../storage/TableTestSupport.h"
#include "components/ABSLocalCursor.h"
#include "components/ABSLocalSession.h"

namespace tarvelon {
namespace {

using tarvelon::testing::AddField;
using tarvelon::testing::ScratchDir;

std::unique_ptr<TABSLocalSession> Session(const std::string& file, bool multiUser) {
  auto s = std::make_unique<TABSLocalSession>();
  s->DatabaseName = "db";
  s->DatabaseFileName = file;
  s->Password.Password = "secret";
  s->MaxConnections = 8;
  s->ExtentPageCount = 16;
  s->MultiUser = multiUser;
  s->Exclusive = !multiUser;
  return s;
}

int32_t Value(TABSLocalCursor& c) {
  TABSVariant v;
  c.GetFieldValue(v, 1);
  return v.GetInteger();
}

void SetValue(TABSLocalCursor& c, int32_t value) {
  TABSVariant v(bftInteger);
  v.SetInteger(value);
  c.SetFieldValue(v, 1);
}

char Read(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : 0;
}

void Write(int fd, char c) { ASSERT_EQ(::write(fd, &c, 1), 1); }

TEST(MultiUserCursor, TheSecondEditorOfARecordFindsItLockedAndNothingIsLost) {
  ScratchDir dir;
  const std::string file = dir.File("shared.abs");
  {
    auto s = Session(file, false);
    s->CreateDatabase();
    s->SetConnected(true);
    TABSFieldDefs fields;
    AddField(fields, "NAME", aftString, 10);
    AddField(fields, "VAL", aftInteger);
    TABSIndexDefs indexes;
    TABSConstraintDefs constraints;
    TABSLocalCursor c(*s, "shared");
    c.CreateTable(fields, indexes, constraints);
    c.OpenTable();
    c.InitRecord(c.CurrentRecordBuffer, false);
    SetValue(c, 1);
    ASSERT_EQ(c.Post(true), 0) << c.LastMessage;
  }
  int toChild[2], toParent[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(toParent), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The first editor: edits, waits for the other one to try, posts.
    int code = 0;
    try {
      auto s = Session(file, true);
      s->SetConnected(true);
      TABSLocalCursor c(*s, "shared");
      c.OpenTable();
      c.First();
      if (c.GetRecord(grmNext) != grOK || c.Edit() != 0) code = 10;
      Write(toParent[1], code == 0 ? 'e' : 'x');
      if (code == 0 && Read(toChild[0]) == 'p') {
        std::vector<uint8_t> before(c.CurrentRecordBuffer, c.CurrentRecordBuffer + c.RecordBufferSize);
        c.BeforeImageBuffer = before.data();
        SetValue(c, 2);
        if (c.Post(false) != 0) code = 11;
      }
    } catch (...) {
      code = 12;
    }
    Write(toParent[1], 'd');
    ::_exit(code);
  }
  ASSERT_EQ(Read(toParent[0]), 'e');
  {
    auto s = Session(file, true);
    s->SetConnected(true);
    TABSLocalCursor c(*s, "shared");
    c.OpenTable();
    c.First();
    ASSERT_EQ(c.GetRecord(grmNext), grOK);
    EXPECT_EQ(c.Edit(), -12);
    Write(toChild[1], 'p');
    EXPECT_EQ(Read(toParent[0]), 'd');
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The first editor's post stands, and the second editor's stale view is told.
    std::vector<uint8_t> before(c.CurrentRecordBuffer, c.CurrentRecordBuffer + c.RecordBufferSize);
    c.BeforeImageBuffer = before.data();
    SetValue(c, 3);
    EXPECT_EQ(c.Post(false), -4);
    ASSERT_EQ(c.GetRecord(grmCurrent), grOK);
    EXPECT_EQ(Value(c), 2);
    ASSERT_EQ(c.Edit(), 0);
    before.assign(c.CurrentRecordBuffer, c.CurrentRecordBuffer + c.RecordBufferSize);
    SetValue(c, 3);
    EXPECT_EQ(c.Post(false), 0) << c.LastMessage;
  }
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

TEST(MultiUserCursor, AReadOnlyOpenerCannotShareASessionSlot) {
  ScratchDir dir;
  const std::string file = dir.File("ro.abs");
  Session(file, false)->CreateDatabase();
  auto reader = Session(file, true);
  reader->ReadOnly = true;
  EXPECT_EQ(tarvelon::testing::EngineError([&] { reader->SetConnected(true); }),
            "31530: Cannot connect session. A read-only database cannot take a session slot in multi-user mode; "
            "open it exclusively");
  EXPECT_FALSE(reader->Connected());
  // Read-only and exclusive is fine.
  auto alone = Session(file, false);
  alone->ReadOnly = true;
  alone->SetConnected(true);
  EXPECT_TRUE(alone->Connected());
}

}  // namespace
}  // namespace tarvelon
