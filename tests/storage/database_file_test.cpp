/*
 * Drives the engine's file object against real files in a scratch directory and checks its results
 * as well as the text of its errors. Several tests put two or more objects on one path, because
 * sharing modes and byte locks show their effect only between separate opens. A newly created file
 * is held exclusively, so a test that needs several users creates it, closes it and then opens it
 * again with a sharing mode. One test replaces the file system with one that has no lock support
 * before it touches a file.
 */
#include "storage/ABSDatabaseFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "FaultFileSystem.h"
#include "StorageTestSupport.h"

namespace tarvelon {
namespace {

using ::testing::HasSubstr;
using testing::CatchEngineError;
using testing::ScratchDir;

TEST(DatabaseFileTest, OperationsOnClosedFileNameTheOperation) {
  TABSDatabaseFile file;
  uint8_t byte = 0;
  // Each entry pairs the name expected in the message with a call on an object that was not
  // opened. The lambdas capture by reference, so file and byte must outlive the table.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"CloseFile", [&] { file.CloseFile(); }},
      {"GetSize", [&] { file.GetSize(); }},
      {"SetSize", [&] { file.SetSize(10); }},
      {"ReadBuffer", [&] { file.ReadBuffer(&byte, 0, 1, 1); }},
      {"WriteBuffer", [&] { file.WriteBuffer(&byte, 0, 1, 1); }},
      {"FlushFileBuffers", [&] { file.FlushFileBuffers(); }},
      {"LockByte", [&] { file.LockByte(1, 0); }},
      {"IsRegionLocked", [&] { file.IsRegionLocked(1, 0); }},
  };
  for (const auto& [name, call] : cases) {
    EABSException e = CatchEngineError(call);
    EXPECT_THAT(e.what(), HasSubstr(std::string("Cannot perform this operation (") + name + ") on a closed file"));
  }
}

TEST(DatabaseFileTest, OpenChecksModesNameAndState) {
  ScratchDir dir;
  TABSDatabaseFile file;
  EXPECT_THAT(CatchEngineError([&] { file.CreateFile(""); }).what(),
              HasSubstr("Cannot create file with blank FileName"));
  // File x does not exist, yet the mode is what gets reported, so the modes are checked before the
  // file is looked up. The same holds for the sharing mode below.
  EXPECT_THAT(CatchEngineError([&] { file.OpenFile(dir.File("x"), 2, 0); }).what(),
              HasSubstr("Unknown Access mode: '2'"));
  EXPECT_THAT(CatchEngineError([&] { file.OpenFile(dir.File("x"), 1, 3); }).what(),
              HasSubstr("Unknown Share mode: '3'"));
  EXPECT_THAT(CatchEngineError([&] { file.OpenFile(dir.File("missing"), 1, 1); }).what(),
              HasSubstr("Cannot open file:'" + dir.File("missing") + "'"));
  // The code given is the errno whose text follows it.
  auto reason = [](int e) { return "Error code: " + std::to_string(e) + ". ErrorMessage: " + std::strerror(e); };
  EXPECT_THAT(CatchEngineError([&] { file.OpenFile(dir.File("missing"), 1, 1); }).what(), HasSubstr(reason(ENOENT)));
  // The expected reason is EISDIR, so this path has to name the scratch directory itself.
  EXPECT_THAT(CatchEngineError([&] { file.OpenFile(dir.File(""), 1, 1); }).what(), HasSubstr(reason(EISDIR)));
  EXPECT_THAT(CatchEngineError([&] { file.CreateFile(dir.File("none/a")); }).what(),
              HasSubstr("Cannot create file: '" + dir.File("none/a") + "' " + reason(ENOENT)));
  // The object has been through a row of failed calls by now. Each must leave it closed and
  // usable, or this create could not succeed.
  file.CreateFile(dir.File("a"));
  EXPECT_THAT(CatchEngineError([&] { file.OpenFile(dir.File("a"), 1, 1); }).what(),
              HasSubstr("Cannot perform this operation (OpenFile) on a opened file"));
  EXPECT_THAT(CatchEngineError([&] { file.SetPosition(-1); }).what(), HasSubstr("Cannot Set File Position to -1"));
}

TEST(DatabaseFileTest, ShortReadIsAFailureWithTheReadMessage) {
  ScratchDir dir;
  TABSDatabaseFile file;
  file.CreateFile(dir.File("a"));
  const char text[] = "0123456789";
  // Ten of the array's eleven bytes are written, without the terminating zero, so the file size is
  // 10.
  file.WriteBuffer(text, 0, 10, 7);
  char buffer[20];
  // Position 2 plus 8 bytes ends exactly at the end of the file, which is still a full read.
  EXPECT_TRUE(file.ReadBuffer(buffer, 2, 8));
  // Only five of the ten bytes exist from position 5. Without an error code the shortfall is told
  // by the return value; with one, as below, it throws.
  EXPECT_FALSE(file.ReadBuffer(buffer, 5, 10));
  EABSException e = CatchEngineError([&] { file.ReadBuffer(buffer, 5, 10, 4242); });
  EXPECT_EQ(e.NativeError(), 4242);
  // FilePosition is 10 because the partial read moved from 5 to the end of the file.
  EXPECT_THAT(e.what(), HasSubstr("Cannot Read from file: '" + dir.File("a") +
                                  "' Position = 5, Count = 10, FilePosition = 10, FileSize = 10"));
}

TEST(DatabaseFileTest, ExclusiveOpenKeepsOthersOut) {
  ScratchDir dir;
  TABSDatabaseFile creator;
  creator.CreateFile(dir.File("a"));
  TABSDatabaseFile other;
  // Even the widest sharing mode is refused while the creator has the file open. The code is the
  // system's, but the text after it is the engine's own.
  EXPECT_THAT(CatchEngineError([&] { other.OpenFile(dir.File("a"), amReadWrite, smShareReadWrite); }).what(),
              HasSubstr("Cannot open file:'" + dir.File("a") + "' Error code: " + std::to_string(EWOULDBLOCK) +
                        ". ErrorMessage: The file is in use by another process"));
  creator.CloseFile();
  TABSDatabaseFile shared1, shared2, exclusive;
  shared1.OpenFile(dir.File("a"), amReadWrite, smShareReadWrite);
  shared2.OpenFile(dir.File("a"), amReadOnly, smShareReadWrite);
  // An exclusive open fails while others have the file open. Sharing for reading only, tried
  // below, fails too, with shared1 open for writing.
  EXPECT_ANY_THROW(exclusive.OpenFile(dir.File("a"), amReadWrite, smExclusive));
  TABSDatabaseFile readersOnly;
  EXPECT_ANY_THROW(readersOnly.OpenFile(dir.File("a"), amReadWrite, smShareRead));
}

// The locks must belong to the open file and not to the process. Classic POSIX record locks would
// not do: they do not conflict within one process, and closing any descriptor of the file drops
// them.
TEST(DatabaseFileTest, ByteLocksConflictBetweenOpenFilesAndSurviveOtherCloses) {
  ScratchDir dir;
  {
    TABSDatabaseFile f;
    f.CreateFile(dir.File("a"));
  }
  TABSDatabaseFile a, b;
  a.OpenFile(dir.File("a"), amReadWrite, smShareReadWrite);
  b.OpenFile(dir.File("a"), amReadWrite, smShareReadWrite);
  ASSERT_TRUE(a.LockByte(1, 360));
  EXPECT_FALSE(a.LockByte(1, 360)) << "a region held is not granted twice";
  EXPECT_TRUE(a.IsByteLocked(360)) << "the holder sees its own lock and keeps it";
  EXPECT_FALSE(b.LockByte(1, 360));
  EXPECT_TRUE(b.IsByteLocked(360));
  // The arguments are a length and a start. 10 bytes from 355 cover 355 to 364 and include 360,
  // while 5 bytes from 361 cover 361 to 365 and miss it.
  EXPECT_TRUE(b.IsRegionLocked(10, 355));
  EXPECT_FALSE(b.IsRegionLocked(5, 361));
  {
    // Another descriptor of the same file closing must not drop a's lock.
    TABSDatabaseFile c;
    c.OpenFile(dir.File("a"), amReadOnly, smShareReadWrite);
    c.CloseFile();
  }
  EXPECT_FALSE(b.LockByte(1, 360));
  EXPECT_TRUE(a.UnlockByte(1, 360));
  // Releasing a byte that is no longer held reports failure.
  EXPECT_FALSE(a.UnlockByte(1, 360));
  EXPECT_TRUE(b.LockByte(1, 360));
}

TEST(DatabaseFileTest, LockCallsCountAsSuccessWithoutLockSupport) {
  ScratchDir dir;
  testing::FaultFileSystem fs;
  // Set before the first file is created, because the missing support must be known right after
  // CreateFile.
  fs.state().locksUnsupported = true;
  TABSDatabaseFile a, b;
  a.CreateFile(dir.File("a"));
  EXPECT_TRUE(a.LocksUnsupported());
  a.CloseFile();
  a.OpenFile(dir.File("a"), amReadWrite, smShareReadWrite);
  b.OpenFile(dir.File("a"), amReadWrite, smShareReadWrite);
  EXPECT_TRUE(a.LockByte(1, 360));
  // Both objects are granted the same byte, so a true result does not mean exclusion here.
  EXPECT_TRUE(b.LockByte(1, 360));
  EXPECT_FALSE(b.IsByteLocked(370));
  EXPECT_TRUE(b.UnlockByte(1, 360));
}

}  // namespace
}  // namespace tarvelon

namespace tarvelon {
namespace {

TEST(DatabaseFileTest, CreateReplacesAFileButNotOneInUse) {
  testing::ScratchDir dir;
  testing::WriteAll(dir.File("a"), {1, 2, 3});
  {
    TABSDatabaseFile holder;
    holder.OpenFile(dir.File("a"), amReadWrite, smShareReadWrite);
    TABSDatabaseFile creator;
    EXPECT_THAT(testing::CatchEngineError([&] { creator.CreateFile(dir.File("a")); }).what(),
                ::testing::HasSubstr("Cannot create file: '" + dir.File("a") + "'"));
    // A refused create must not empty the file first, so the three bytes are still there.
    EXPECT_EQ(testing::ReadAll(dir.File("a")).size(), 3u);
  }
  // The holder let go of the file when its block ended, without an explicit CloseFile, so this
  // create succeeds and empties it.
  TABSDatabaseFile creator;
  creator.CreateFile(dir.File("a"));
  EXPECT_EQ(creator.GetSize(), 0);
}

}  // namespace
}  // namespace tarvelon
