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

// Puts two sessions on one database file, in two processes, and checks what a cursor in one sees
// of the other's locks and writes. The record tests first build the file through an exclusive
// session whose scope ends before the fork, then open it again with MultiUser set on both sides. A
// forked child reports through its exit code, and where the order of steps matters, the two sides
// pass single letters over pipes. The last test needs no child: it checks which mix of read-only
// and multi-user can connect.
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

// Blocks until a byte arrives. End of file or an error gives 0, which matches none of the letters
// the test sends, so it cannot pass for a signal.
char Read(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : 0;
}

// ASSERT_EQ needs a void function and leaves only this one, so a failed write is recorded but the
// caller runs on.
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
  // The fork comes while no session is open, so the child inherits the pipes but no connection,
  // and each side connects for itself.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The first editor: edits, waits for the other one to try, posts.
    int code = 0;
    // No exception may leave the child's block, or the child would go on as a second copy of the
    // test runner. The exit code tells the step: 10 for the edit, 11 for the post, 12 for an
    // exception.
    try {
      auto s = Session(file, true);
      s->SetConnected(true);
      TABSLocalCursor c(*s, "shared");
      c.OpenTable();
      c.First();
      if (c.GetRecord(grmNext) != grOK || c.Edit() != 0) code = 10;
      // Sent only once Edit has returned, so on 'e' the record is already held when the parent
      // tries it.
      Write(toParent[1], code == 0 ? 'e' : 'x');
      if (code == 0 && Read(toChild[0]) == 'p') {
        // Copied before SetValue, so it holds the record as it was read. BeforeImageBuffer points
        // into this vector, which therefore has to outlive the Post.
        std::vector<uint8_t> before(c.CurrentRecordBuffer, c.CurrentRecordBuffer + c.RecordBufferSize);
        c.BeforeImageBuffer = before.data();
        SetValue(c, 2);
        if (c.Post(false) != 0) code = 11;
      }
    } catch (...) {
      code = 12;
    }
    // Sent whatever the outcome, because the parent blocks on this letter. The child's session has
    // gone out of scope by now.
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
    // Only after the refused Edit is the child told to post; sent earlier, its lock might already
    // be gone when the parent tries.
    Write(toChild[1], 'p');
    EXPECT_EQ(Read(toParent[0]), 'd');
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The first editor's post stands, and the second editor's stale view is told.
    std::vector<uint8_t> before(c.CurrentRecordBuffer, c.CurrentRecordBuffer + c.RecordBufferSize);
    // The buffer still holds the 1 read before the child posted its 2, so this before image is out
    // of date and the post of 3 is refused with -4.
    c.BeforeImageBuffer = before.data();
    SetValue(c, 3);
    EXPECT_EQ(c.Post(false), -4);
    ASSERT_EQ(c.GetRecord(grmCurrent), grOK);
    EXPECT_EQ(Value(c), 2);
    ASSERT_EQ(c.Edit(), 0);
    // After the reread the image must be taken again. The size is unchanged, so assign reuses the
    // vector's storage and BeforeImageBuffer still points at it.
    before.assign(c.CurrentRecordBuffer, c.CurrentRecordBuffer + c.RecordBufferSize);
    SetValue(c, 3);
    EXPECT_EQ(c.Post(false), 0) << c.LastMessage;
  }
  for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) ::close(fd);
}

std::string Doc(TABSLocalCursor& c) {
  TABSStream* s = c.OpenBlob(2, bsmRead);
  std::string text(static_cast<size_t>(s->GetSize()), '\0');
  s->Read(text.data(), static_cast<int64_t>(text.size()));
  c.CloseBlob(2);
  return text;
}

TEST(MultiUserCursor, AFilteredCursorAndABlobReaderSeeWhatAnotherProcessWrote) {
  ScratchDir dir;
  const std::string file = dir.File("seen.abs");
  {
    auto s = Session(file, false);
    s->CreateDatabase();
    s->SetConnected(true);
    TABSFieldDefs fields;
    AddField(fields, "NAME", aftString, 10);
    AddField(fields, "VAL", aftInteger);
    AddField(fields, "DOC", aftBlob);
    TABSIndexDefs indexes;
    TABSConstraintDefs constraints;
    TABSLocalCursor c(*s, "shared");
    c.CreateTable(fields, indexes, constraints);
    c.OpenTable();
    for (int32_t v : {1, 5}) {
      c.InitRecord(c.CurrentRecordBuffer, false);
      SetValue(c, v);
      c.OpenBlob(2, bsmWrite)->Write("old", 3);
      ASSERT_EQ(c.Post(true), 0) << c.LastMessage;
    }
  }
  // Opened before the fork, unlike in the first test: the cursor must already stand on the record
  // with 5 when the other process writes.
  auto s = Session(file, true);
  s->SetConnected(true);
  TABSLocalCursor c(*s, "shared");
  c.OpenTable();
  c.SetFilter("VAL > 2", false, false);
  ASSERT_EQ(c.GetRecordCount(), 1);
  c.First();
  ASSERT_EQ(c.GetRecord(grmNext), grOK);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another process adds a record that passes and rewrites the shown one's DOC.
    int code = 0;
    try {
      auto other = Session(file, true);
      other->SetConnected(true);
      TABSLocalCursor w(*other, "shared");
      w.OpenTable();
      w.InitRecord(w.CurrentRecordBuffer, false);
      SetValue(w, 7);
      if (w.Post(true) != 0) code = 20;
      // The writer finds its record by value: of 1, 5 and the new 7, only 5 passes this filter.
      w.SetFilter("VAL = 5", false, false);
      w.First();
      if (code == 0 && (w.GetRecord(grmNext) != grOK || w.Edit() != 0)) code = 21;
      if (code == 0) {
        std::vector<uint8_t> before(w.CurrentRecordBuffer, w.CurrentRecordBuffer + w.RecordBufferSize);
        w.BeforeImageBuffer = before.data();
        TABSStream* doc = w.OpenBlob(2, bsmReadWrite);
        doc->SetSize(0);
        const std::string big(100000, 'n');  // on pages of its own: a new reference
        doc->Write(big.data(), static_cast<int64_t>(big.size()));
        if (w.Post(false) != 0) code = 22;
      }
    } catch (...) {
      code = 23;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // Counted without reopening or setting the filter again: 5 and the child's 7 now pass "VAL > 2".
  EXPECT_EQ(c.GetRecordCount(), 2);
  EXPECT_EQ(Value(c), 5);
  EXPECT_TRUE(Doc(c) == std::string(100000, 'n'));
  ASSERT_EQ(c.GetRecord(grmNext), grOK);
  EXPECT_EQ(Value(c), 7);
}

TEST(MultiUserCursor, AReadOnlyOpenerCannotShareASessionSlot) {
  ScratchDir dir;
  const std::string file = dir.File("ro.abs");
  // The temporary session is destroyed at the end of this statement, before the reader tries to
  // connect.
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
