#include "storage/ABSInternalDBFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "internal_support.h"
#include "security/ABSCompression.h"
#include "storage/ABSDatabaseFreeSpaceManager.h"

namespace tarvelon {
namespace {

using ::testing::HasSubstr;
using testing::CatchEngineError;
using testing::OpenDatabase;
using testing::PageFilePosition;
using testing::PatchInt16;
using testing::PatchInt32;
using testing::ReadAll;
using testing::ScratchDir;

constexpr int32_t kSession = 0;

std::vector<uint8_t> Pattern(size_t size, uint32_t seed = 1) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + seed * 7 + i / 251) & 0xFF);
  return bytes;
}

std::vector<uint8_t> ReadWhole(TABSInternalDBTransactedAccessFile& file, int32_t session = kSession) {
  std::vector<uint8_t> out(static_cast<size_t>(file.GetLogicalSize(session)));
  file.ReadFile(session, out.data(), false, static_cast<int32_t>(out.size()));
  return out;
}

class InternalFileTest : public ::testing::Test {
 protected:
  void SetUp() override { pm_.CreateDatabase(path_, {}, 4096, 8); }
  void Reopen() {
    pm_.FreeAllPages();
    pm_.CloseDatabase();
    OpenDatabase(pm_, path_);
  }
  // A committed transacted file of the type holding bytes.
  int32_t MakeFile(const std::vector<uint8_t>& bytes, int16_t type = ptTableMetaData) {
    TABSInternalDBTransactedAccessFile file(pm_, type);
    file.CreateFile(kSession);
    file.WriteFile(kSession, bytes.data(), 0, 0, static_cast<int32_t>(bytes.size()));
    pm_.Commit(kSession);
    return file.StartPageNo();
  }

  ScratchDir dir_;
  std::string path_ = dir_.File("db");
  TABSDiskPageManager pm_;
};

TEST(InternalFileAddressingTest, PageCountAndPositionFollowTheTenByteHeader) {
  constexpr int32_t D = 4056;
  struct Case {
    int64_t size;
    int32_t pages;
  } counts[] = {{0, 1}, {1, 1}, {4046, 1}, {4047, 2}, {8102, 2}, {8103, 3}};
  for (const Case& c : counts) EXPECT_EQ(InternalFilePageCount(c.size, D), c.pages) << c.size;
  struct Where {
    int64_t position;
    int32_t page, offset;
  } places[] = {{0, 0, 10}, {4045, 0, 4055}, {4046, 1, 0}, {8101, 1, 4055}, {8102, 2, 0}};
  for (const Where& w : places) {
    int32_t page, offset;
    InternalFileLocate(w.position, D, page, offset);
    EXPECT_EQ(page, w.page) << w.position;
    EXPECT_EQ(offset, w.offset) << w.position;
  }
}

TEST_F(InternalFileTest, DataGrowAcrossPagesAndSurviveReopening) {
  // Sizes at the page edges of 4056 data bytes a page, and shrinking back.
  const int32_t sizes[] = {0, 100, 4046, 4047, 8102, 8103, 20000, 5000, 10};
  TABSInternalDBTransactedAccessFile file(pm_, ptTableMetaData);
  file.CreateFile(kSession);
  pm_.Commit(kSession);
  for (int32_t size : sizes) {
    std::vector<uint8_t> bytes = Pattern(static_cast<size_t>(size), static_cast<uint32_t>(size));
    file.WriteFile(kSession, bytes.data(), 0, 0, size);
    EXPECT_EQ(ReadWhole(file), bytes) << size;  // from the session's own pages
    pm_.Commit(kSession);
    int32_t start = file.StartPageNo();
    Reopen();
    file.OpenFile(start);
    EXPECT_EQ(ReadWhole(file), bytes) << size;  // from the file
    EXPECT_EQ(file.ChainPages(kSession).size(), static_cast<size_t>(InternalFilePageCount(size, 4056))) << size;
    TABSInternalFileSize s = file.GetSize(kSession);
    EXPECT_EQ(s.StoredSize, size);
    EXPECT_EQ(s.LogicalSize, size);
    EXPECT_EQ(s.Algorithm, 0);
  }
}

TEST_F(InternalFileTest, ShrinkingReleasesThePagesBehindTheNewEnd) {
  TABSInternalDBTransactedAccessFile file(pm_, ptTableMetaData);
  file.CreateFile(kSession);
  std::vector<uint8_t> big = Pattern(12000);
  file.WriteFile(kSession, big.data(), 0, 0, 12000);
  pm_.Commit(kSession);
  std::vector<int32_t> pages = file.ChainPages(kSession);
  ASSERT_EQ(pages.size(), 3u);
  file.WriteFile(kSession, big.data(), 0, 0, 100);
  pm_.Commit(kSession);
  EXPECT_TRUE(pm_.FreeSpaceManager().IsPageUsed(pages[0]));
  EXPECT_FALSE(pm_.FreeSpaceManager().IsPageUsed(pages[1]));
  EXPECT_FALSE(pm_.FreeSpaceManager().IsPageUsed(pages[2]));
  // Growing again links new pages after the first.
  file.WriteFile(kSession, big.data(), 0, 0, 12000);
  pm_.Commit(kSession);
  EXPECT_EQ(ReadWhole(file), big);
}

TEST_F(InternalFileTest, ReadersTrustTheStoredSizeNotTheChain) {
  // A file written elsewhere that shrank but kept its pages linked.
  std::vector<uint8_t> big = Pattern(12000);
  int32_t start = MakeFile(big);
  pm_.FreeAllPages();
  pm_.CloseDatabase();
  PatchInt32(path_, PageFilePosition(start) + 40 + 1, 100);
  PatchInt32(path_, PageFilePosition(start) + 40 + 5, 100);
  OpenDatabase(pm_, path_);
  TABSInternalDBTransactedAccessFile file(pm_, ptTableMetaData);
  file.OpenFile(start);
  EXPECT_EQ(ReadWhole(file), std::vector<uint8_t>(big.begin(), big.begin() + 100));
  EXPECT_EQ(file.ChainPages(kSession).size(), 1u);
  std::vector<uint8_t> other = Pattern(9000, 5);
  file.WriteFile(kSession, other.data(), 0, 0, 9000);
  pm_.Commit(kSession);
  EXPECT_EQ(ReadWhole(file), other);
}

TEST_F(InternalFileTest, CompressedFilesKeepTheirLogicalSize) {
  std::string text;
  for (int i = 0; i < 800; ++i) text += "CREATE TABLE t_protocol_dvk (PRD_ID INTEGER) row " + std::to_string(i % 17) + "\n";
  std::vector<uint8_t> plain(text.begin(), text.end());
  for (uint8_t algorithm : {acZlib, acBZip, acPPM}) {
    TABSInternalDBTransactedAccessFile file(pm_, ptTableMetaData);
    file.CreateFile(kSession);
    file.WriteFile(kSession, plain.data(), 6, algorithm, static_cast<int32_t>(plain.size()));
    pm_.Commit(kSession);
    int32_t start = file.StartPageNo();
    Reopen();
    file.OpenFile(start);
    TABSInternalFileSize s = file.GetSize(kSession);
    EXPECT_EQ(s.Algorithm, algorithm);
    EXPECT_EQ(s.LogicalSize, static_cast<int32_t>(plain.size()));
    EXPECT_LT(s.StoredSize, s.LogicalSize);
    EXPECT_EQ(ReadWhole(file), plain) << int(algorithm);
    std::vector<uint8_t> head(10);
    file.ReadFile(kSession, head.data(), false, 10);
    EXPECT_EQ(head, std::vector<uint8_t>(plain.begin(), plain.begin() + 10));
  }
}

TEST_F(InternalFileTest, FailuresNameTheirCause) {
  std::vector<uint8_t> fifty = Pattern(50);
  TABSInternalDBTransactedAccessFile file(pm_, ptTableMetaData);
  file.OpenFile(MakeFile(fifty));
  std::vector<uint8_t> buffer(100);
  EXPECT_THAT(CatchEngineError([&] { file.ReadFile(kSession, buffer.data(), false, 100); }).what(),
              HasSubstr("Cannot Read internal file. FileSize=50. ReadSize=100"));
  EXPECT_THAT(CatchEngineError([&] { file.CreateFile(kSession); }).what(),
              HasSubstr("Cannot create Internal file. File already exists. StartPageNo="));

  TABSInternalDBTransactedAccessFile closed(pm_, ptTableMetaData);
  struct Op {
    const char* name;
    std::function<void()> run;
  } ops[] = {
      {"SetSize", [&] { closed.SetSize(kSession, 1, 0, 1); }},
      {"GetSize", [&] { closed.GetSize(kSession); }},
      {"ReadFile", [&] { closed.ReadFile(kSession, buffer.data(), false, 1); }},
      {"WriteFile", [&] { closed.WriteFile(kSession, buffer.data(), 0, 0, 1); }},
  };
  for (const Op& op : ops)
    EXPECT_THAT(CatchEngineError(op.run).what(),
                HasSubstr(std::string("Cannot perform this operation (") + op.name + ") on closed internal file"));
  EXPECT_THAT(CatchEngineError([&] { closed.ReinitFile(kSession); }).what(), HasSubstr("Invalid page number"));
}

TEST_F(InternalFileTest, DamagedChainsFailWithAnEngineError) {
  std::vector<uint8_t> bytes = Pattern(12000);
  int32_t start = MakeFile(bytes);
  TABSInternalDBTransactedAccessFile probe(pm_, ptTableMetaData);
  probe.OpenFile(start);
  std::vector<int32_t> pages = probe.ChainPages(kSession);
  ASSERT_EQ(pages.size(), 3u);
  pm_.FreeAllPages();
  pm_.CloseDatabase();
  const std::vector<uint8_t> original = ReadAll(path_);
  // What reading and then writing 11000 bytes report (nullptr: the write
  // repairs the file).
  struct Damage {
    const char* what;
    std::function<void()> apply;
    const char* readMessage;
    const char* writeMessage;
  } damages[] = {
      {"loop", [&] { PatchInt32(path_, PageFilePosition(pages[1]) + kPageNextPageNoOffset, pages[0]); },
       "chain loops back to page", "chain loops back to page"},
      {"past the file", [&] { PatchInt32(path_, PageFilePosition(pages[1]) + kPageNextPageNoOffset, 99999); },
       "points to invalid page 99999", "points to invalid page 99999"},
      {"map page", [&] { PatchInt32(path_, PageFilePosition(pages[0]) + kPageNextPageNoOffset, 1); },
       "points to invalid page 1", "points to invalid page 1"},
      {"type change", [&] { PatchInt16(path_, PageFilePosition(pages[2]) + kPageTypeOffset, ptTableIndex); },
       "Invalid page type. Possible data corruption. Expecting type 8, but found 12", "Invalid page type"},
      {"short chain", [&] { PatchInt32(path_, PageFilePosition(pages[1]) + kPageNextPageNoOffset, -1); },
       "Cannot Read % bytes from internal file. FileSize=12000. ReadSize=8102, Count=12000",
       "Error getting 2-th table file page. Probably database is corrupted and needs repair."},
      {"huge size", [&] { PatchInt32(path_, PageFilePosition(pages[0]) + 40 + 1, 0x7FFFFF00); },
       "Invalid internal file header", nullptr},
  };
  for (const Damage& d : damages) {
    testing::WriteAll(path_, original);
    d.apply();
    OpenDatabase(pm_, path_);
    TABSInternalDBTransactedAccessFile file(pm_, ptTableMetaData);
    file.OpenFile(start);
    std::vector<uint8_t> out(bytes.size());
    EXPECT_THAT(CatchEngineError([&] {
                  file.ReadFile(kSession, out.data(), false, static_cast<int32_t>(out.size()));
                }).what(),
                HasSubstr(d.readMessage))
        << d.what;
    if (d.writeMessage)
      EXPECT_THAT(CatchEngineError([&] { file.WriteFile(kSession, out.data(), 0, 0, 11000); }).what(),
                  HasSubstr(d.writeMessage))
          << d.what;
    else
      EXPECT_NO_THROW(file.WriteFile(kSession, out.data(), 0, 0, 11000)) << d.what;
    pm_.Rollback(kSession);
    pm_.FreeAllPages();
    pm_.CloseDatabase();
  }
}

TEST_F(InternalFileTest, ReinitRepairsADamagedFirstPage) {
  int32_t start = MakeFile(Pattern(300));
  pm_.FreeAllPages();
  pm_.CloseDatabase();
  PatchInt16(path_, PageFilePosition(start) + kPageTypeOffset, 77);
  PatchInt32(path_, PageFilePosition(start) + kPageNextPageNoOffset, 12345);
  OpenDatabase(pm_, path_);
  TABSInternalDBTransactedAccessFile file(pm_, ptTableMetaData);
  file.OpenFile(start);
  EXPECT_THAT(CatchEngineError([&] { file.GetSize(kSession); }).what(), HasSubstr("Invalid page type"));
  file.ReinitFile(kSession);
  EXPECT_FALSE(pm_.ChecksOff());
  pm_.Commit(kSession);
  Reopen();
  file.OpenFile(start);
  TABSInternalFileSize s = file.GetSize(kSession);
  EXPECT_EQ(s.StoredSize, 0);
  EXPECT_EQ(s.LogicalSize, 0);
  EXPECT_EQ(file.ChainPages(kSession), std::vector<int32_t>{start});
}

TEST_F(InternalFileTest, DeleteReleasesTheWholeChainAtCommit) {
  int32_t start = MakeFile(Pattern(9000));
  TABSInternalDBTransactedAccessFile file(pm_, ptTableMetaData);
  file.OpenFile(start);
  std::vector<int32_t> pages = file.ChainPages(kSession);
  file.DeleteFile(kSession);
  EXPECT_EQ(file.StartPageNo(), -1);
  pm_.Commit(kSession);
  for (int32_t page : pages) EXPECT_FALSE(pm_.FreeSpaceManager().IsPageUsed(page)) << page;
}

TEST_F(InternalFileTest, DirectFileIsReadAndWrittenInTheFileAcrossPages) {
  TABSInternalDBDirectAccessFile small(pm_, ptTableLocks);
  int32_t smallStart = small.CreateFile(500);
  TABSInternalDBDirectAccessFile file(pm_, ptTableLocks);
  int32_t start = file.CreateFile(6000);
  pm_.Commit(kSystemSessionID);

  small.OpenFile(smallStart);
  EXPECT_EQ(small.GetSize(), 4046);  // one page: its capacity
  EXPECT_EQ(small.StoredSize(), 500);
  file.OpenFile(start);
  ASSERT_EQ(file.Pages().size(), 2u);
  EXPECT_EQ(file.GetSize(), 6000);

  std::vector<uint8_t> bytes = Pattern(40, 9);
  file.DirectWriteBuffer(bytes.data(), 40, 4030);  // 16 bytes on the first page, 24 on the second
  std::vector<uint8_t> back(40);
  file.DirectReadBuffer(back.data(), 40, 4030);
  EXPECT_EQ(back, bytes);
  std::vector<uint8_t> raw = ReadAll(path_);
  EXPECT_EQ(raw[PageFilePosition(file.Pages()[0]) + 40 + 10 + 4030], bytes[0]);
  EXPECT_EQ(raw[PageFilePosition(file.Pages()[1]) + 40], bytes[16]);  // position 4046

  EXPECT_THAT(CatchEngineError([&] { file.DirectReadBuffer(back.data(), 1, 6001); }).what(),
              HasSubstr("Seek position bigger then file size. FileSize=6000. Position=6001"));
  EXPECT_THAT(CatchEngineError([&] { file.DirectWriteBuffer(back.data(), 10, 5995); }).what(),
              HasSubstr("Cannot write after end of file. FileSize=6000. Position=5995, Count=10"));
  TABSInternalDBDirectAccessFile wrongType(pm_, ptActiveSessionList);
  EXPECT_THAT(CatchEngineError([&] { wrongType.OpenFile(start); }).what(),
              HasSubstr("Invalid PageType found: 7 but expecting: 5"));
  TABSInternalDBDirectAccessFile closed(pm_, ptTableLocks);
  EXPECT_THAT(CatchEngineError([&] { closed.LockByte(0); }).what(),
              HasSubstr("Cannot perform this operation (LockByte) on closed internal file"));
}

TEST_F(InternalFileTest, DirectFileByteLocksAreSeenByAnotherOpener) {
  TABSInternalDBDirectAccessFile file(pm_, ptTableLocks);
  int32_t start = file.CreateFile(6000);
  pm_.Commit(kSystemSessionID);
  pm_.FreeAllPages();
  pm_.CloseDatabase();
  OpenDatabase(pm_, path_, {}, true);
  TABSDiskPageManager other;
  OpenDatabase(other, path_, {}, true);
  TABSInternalDBDirectAccessFile mine(pm_, ptTableLocks), theirs(other, ptTableLocks);
  mine.OpenFile(start);
  theirs.OpenFile(start);

  ASSERT_TRUE(mine.LockRegion(4040, 12));  // split over both pages
  EXPECT_TRUE(theirs.IsByteLocked(4046));
  EXPECT_TRUE(theirs.IsRegionLocked(4000, 41));
  EXPECT_FALSE(theirs.IsRegionLocked(4000, 40));
  EXPECT_FALSE(theirs.LockByte(4051));
  EXPECT_TRUE(mine.UnlockRegion(4040, 12));
  EXPECT_TRUE(theirs.LockByte(4051));
  ASSERT_TRUE(mine.LockFile());
  EXPECT_FALSE(theirs.LockFile());
  EXPECT_TRUE(mine.UnlockFile());
  EXPECT_TRUE(theirs.LockFile());
  other.CloseDatabase();
}

}  // namespace
}  // namespace tarvelon
