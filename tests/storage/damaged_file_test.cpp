// Damaged database files: the full check reports every fault it is shown,
// whatever the cache holds; messages quote file bytes escaped; a header
// field no sound file has is named.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "StorageTestSupport.h"
#include "tests/EngineErrors.h"
#include "storage/ABSDatabaseCheck.h"
#include "storage/ABSDiskPageManager.h"
#include "storage/ABSLittleEndian.h"
#include "storage/ABSSystemFiles.h"
#include "support/ABSFormat.h"

namespace tarvelon {
namespace {

using ::testing::HasSubstr;
using testing::Pass;
using testing::ReadAll;
using testing::ScratchDir;
using testing::WriteAll;
using testing::MessageOf;

constexpr uint16_t kPageSize = 1024;
// The system files of a new database: directory 2, sessions 3, table list 4
// (with few connections the sessions file takes one page); a table then
// takes 5 (locks), 6 (metadata) and 7 (most-updated).
constexpr int32_t kDirectoryPage = 2;
constexpr int32_t kSessionsPage = 3;
constexpr int32_t kTableListPage = 4;
constexpr int32_t kMetadataPage = 6;

size_t PageAt(int32_t pageNo) { return 380 + static_cast<size_t>(pageNo) * kPageSize; }

// A small sound database with one table; returns its bytes.
std::vector<uint8_t> MakeDatabase(const std::string& path, const TABSPassword& password = {}) {
  TABSDiskPageManager pm;
  TABSDatabaseSystemFiles files(pm);
  files.CreateDatabase(path, password, kPageSize, 8, 4);
  files.CreateTable("t_one");
  files.CloseDatabase();
  return ReadAll(path);
}

// What `tarvelon-db check` runs: open read-only, every page, then the system
// files. Empty when the file is sound, else the first fault's message.
std::string CheckFile(const std::string& path, const TABSPassword& password = {}) {
  return MessageOf([&] {
    TABSDiskPageManager pm;
    bool multiUser = false, readOnly = true;
    pm.OpenDatabase(path, password, multiUser, false, readOnly);
    CheckDatabasePages(pm);
    CheckSystemFiles(pm);
    pm.CloseDatabase();
  });
}

void PutBytes(std::vector<uint8_t>& file, size_t offset, const std::vector<uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<long>(offset));
}

void PutInt32(std::vector<uint8_t>& file, size_t offset, int32_t value) { PutInt32LE(&file[offset], value); }

TEST(DamagedFileTest, CheckReportsEachDamagedPage) {
  ScratchDir dir;
  const std::vector<uint8_t> good = MakeDatabase(dir.File("db"));
  ASSERT_EQ(CheckFile(dir.File("db")), "");
  auto copyPage = [&](int32_t from, int32_t to) {
    std::vector<uint8_t> f = good;
    std::copy(good.begin() + static_cast<long>(PageAt(from)), good.begin() + static_cast<long>(PageAt(from + 1)),
              f.begin() + static_cast<long>(PageAt(to)));
    return f;
  };
  auto patched = [&](size_t offset, auto apply) {
    std::vector<uint8_t> f = good;
    apply(f, offset);
    return f;
  };
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    const char* message;
  } cases[] = {
      {"table list replaced by the directory page", copyPage(kDirectoryPage, kTableListPage),
       "Invalid page type. Possible data corruption. Expecting type 6, but found 4 - Native error: 10486"},
      {"table list replaced by the sessions page", copyPage(kSessionsPage, kTableListPage),
       "Expecting type 6, but found 5"},
      {"page count beyond the file",
       patched(30, [](auto& f, size_t at) { PutInt32(f, at, 2054); }),
       "TotalPageCount does not fit the file. TotalPageCount=2054"},
      {"page signature",
       patched(PageAt(kMetadataPage), [](auto& f, size_t at) { PutBytes(f, at, {'A', 0, 0x1B, 0xFF}); }),
       "Invalid page signature. Possible data corruption. Page No: 6, found 'A\\x00\\x1B\\xFF' - Native error: 20706"},
      {"write counter of a freed page",
       patched(PageAt(kTableListPage) + 4, [](auto& f, size_t at) { PutInt32(f, at, kABSFreedPageWriteCounter); }),
       "Invalid page write counter. Possible data corruption. Page No: 4, WriteCounter 2147483647"},
      {"negative write counter",
       patched(PageAt(kDirectoryPage) + 4, [](auto& f, size_t at) { PutInt32(f, at, -7); }),
       "Page No: 2, WriteCounter -7"},
      {"owner of a system page",
       patched(PageAt(kSessionsPage) + 22, [](auto& f, size_t at) { PutInt32(f, at, 1); }),
       "Invalid page owner. Possible data corruption. Page No: 3, type 5, OwnerTableID 1"},
      {"map page type",
       patched(PageAt(1) + 8, [](auto& f, size_t at) { f[at] = ptTableList; }),
       "Wrong page type. Found 'TableList Page', but expecting: 'EAM Page'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(dir.File("bad"), c.file);
    EXPECT_THAT(CheckFile(dir.File("bad")), HasSubstr(c.message));
    EXPECT_EQ(ReadAll(dir.File("bad")), c.file) << "check wrote to the file";
  }
}

TEST(DamagedFileTest, CheckReadsEncipheredPagesFromTheFile) {
  ScratchDir dir;
  const TABSPassword password = Pass("secret", ABS_CIPHER_BLOWFISH);
  std::vector<uint8_t> file = MakeDatabase(dir.File("db"), password);
  ASSERT_EQ(CheckFile(dir.File("db"), password), "");
  file[PageAt(kMetadataPage) + 100] ^= 0x20;
  WriteAll(dir.File("bad"), file);
  EXPECT_THAT(CheckFile(dir.File("bad"), password), HasSubstr("Decrypt page error. Check CRC failed. PageNo: 6"));
}

TEST(DamagedFileTest, CachedPageOfTheWrongTypeIsRefused) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"));
  TABSDiskPageManager pm;
  bool multiUser = false, readOnly = true;
  pm.OpenDatabase(dir.File("db"), {}, multiUser, false, readOnly);
  pm.HoldPage(kSystemSessionID, kTableListPage).Release();  // cached with any type
  EXPECT_THAT(MessageOf([&] { (void)pm.HoldPage(kSystemSessionID, kTableListPage, false, ptFileSystemDirectory); }),
              HasSubstr("Expecting type 4, but found 6"));
  EXPECT_EQ(pm.SharedList().Find(kTableListPage)->UseCount, 0) << "a refused page is not taken";
  pm.SetChecksOff(true);
  pm.HoldPage(kSystemSessionID, kTableListPage, false, ptFileSystemDirectory).Release();
}

// The header of a sound file with one field changed, opened as the engine
// and `tarvelon-db info` open it: the message names what is wrong.
TEST(DamagedFileTest, ImpossibleHeaderFieldsAreNamed) {
  ScratchDir dir;
  const std::vector<uint8_t> good = MakeDatabase(dir.File("db"));
  auto withDouble = [&](double v) {
    std::vector<uint8_t> f = good;
    PutDoubleLE(&f[18], v);
    return f;
  };
  auto withInt16 = [&](size_t at, int16_t v) {
    std::vector<uint8_t> f = good;
    PutInt16LE(&f[at], v);
    return f;
  };
  std::vector<uint8_t> signature = good;
  PutBytes(signature, 0, {'T', 'A', 'R', 0, 0x1B, '[', '2', 'J', 0xD0, 0xAF, '\\'});
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    std::string message;
  } cases[] = {
      {"signature with NUL, escape and UTF-8 bytes", signature,
       "Invalid file format. Found signature: 'TAR\\x00\\x1B[2J\\xD0\\xAF\\\\ABASE', expected: 'TARVELONDATABASE'"
       " - Native error: 10522"},
      {"version that no release wrote", withDouble(9.2139e-29),
       "Invalid database format. Impossible Version: 9.2139e-29 - Native error: 20701"},
      {"version not a number", withDouble(std::numeric_limits<double>::quiet_NaN()), "Impossible Version: nan"},
      {"version from the future", withDouble(1e300), "Impossible Version: 1e+300"},
      {"page size", withInt16(26, 40), "Impossible PageSize: 40"},
      {"negative crypto header size", withInt16(76, -541), "Impossible CryptoHeaderSize: -541"},
      {"negative reserved header size", withInt16(356, -541), "Impossible ReservedHeaderSize: -541"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(dir.File("bad"), c.file);
    TABSDiskPageManager pm;
    bool multiUser = false, readOnly = true;
    EXPECT_THAT(MessageOf([&] { pm.OpenDatabase(dir.File("bad"), {}, multiUser, false, readOnly); }),
                HasSubstr(c.message));
    EXPECT_FALSE(pm.IsOpened());
  }
}

TEST(DamagedFileTest, OldFormatVersionStillOpensForRepair) {
  ScratchDir dir;
  std::vector<uint8_t> file = MakeDatabase(dir.File("db"));
  PutDoubleLE(&file[18], 2.5);
  WriteAll(dir.File("old"), file);
  TABSDiskPageManager pm;
  bool multiUser = false, readOnly = true;
  EXPECT_TRUE(pm.OpenDatabase(dir.File("old"), {}, multiUser, false, readOnly));
}

TEST(DamagedFileTest, EscapedBytesArePlainAscii) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const std::string escaped = EscapeUnprintable(all);
  for (unsigned char c : escaped) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << static_cast<int>(c);
  EXPECT_EQ(EscapeUnprintable(std::string("a\0b\\c\x7f", 6)), "a\\x00b\\\\c\\x7F");
  EXPECT_EQ(EscapeUnprintable("TARVELONDATABASE"), "TARVELONDATABASE");
}

}  // namespace
}  // namespace tarvelon
