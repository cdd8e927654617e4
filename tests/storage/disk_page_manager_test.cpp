/*
 * Checks the page manager from two sides: it commits small databases and inspects the raw bytes,
 * and it patches raw bytes and watches how opening and reading respond. The tests share one file
 * layout: a 76-byte main header, a 280-byte crypto header, a 20-byte reserved header and a 4-byte
 * object ID counter, which put page 0 at offset 380. Each page begins with a 40-byte header
 * followed by its data. Opening judges the headers only, so damage inside a page comes to light
 * when that page is first used. Held pages are released before a commit, which then writes the
 * dirty ones.
 */
#include "storage/ABSDiskPageManager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "FaultFileSystem.h"
#include "StorageTestSupport.h"
#include "storage/ABSDatabaseFreeSpaceManager.h"
#include "storage/ABSLittleEndian.h"

namespace tarvelon {
namespace {

using ::testing::HasSubstr;
using testing::CatchEngineError;
using testing::MakeDatabase;
using testing::OpenDatabase;
using testing::Pass;
using testing::ReadAll;
using testing::ScratchDir;
using testing::WriteAll;

// One committed record page (page 2) holding "hello".
const std::vector<std::string> kPages = {"hello"};

// The size is 76 + 280 + 20 + 4 = 380 bytes, with no page yet. Each of the three headers has its
// own size as a 16-bit word: at 16, behind the signature, and at 76 and 356, where the other two
// begin.
TEST(DiskPageManagerTest, NewFileHeaderAreaIsLaidOutByteForByte) {
  ScratchDir dir;
  TABSDiskPageManager pm;
  pm.CreateDatabase(dir.File("db"), {}, 4096, 8);
  pm.CloseDatabase();
  std::vector<uint8_t> b = ReadAll(dir.File("db"));
  ASSERT_EQ(b.size(), 380u);
  EXPECT_EQ(std::string(b.begin(), b.begin() + 16), "TARVELONDATABASE");
  EXPECT_EQ(GetInt16LE(&b[16]), 76);
  // Compared as raw bytes, so that the stored form of this floating-point field is fixed along
  // with its value.
  const uint8_t version[8] = {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x1D, 0x40};
  EXPECT_EQ(std::memcmp(&b[18], version, 8), 0);
  EXPECT_EQ(GetUInt16LE(&b[26]), 4096);
  EXPECT_EQ(GetUInt16LE(&b[28]), 8);
  // With no pages the total is 0 and the last used page is -1, since 0 would already name a page.
  EXPECT_EQ(GetInt32LE(&b[30]), 0);
  EXPECT_EQ(GetInt32LE(&b[34]), -1);
  EXPECT_EQ(GetInt32LE(&b[38]), 0);
  // State 2 marks a file whose last commit finished; an unfinished one leaves 1 here. The next
  // byte is 0 for an unencrypted file and 0xFF for an encrypted one.
  EXPECT_EQ(b[42], 2);
  EXPECT_EQ(b[43], 0);
  EXPECT_EQ(GetInt16LE(&b[76]), 280);
  EXPECT_EQ(GetInt16LE(&b[356]), 20);
  EXPECT_EQ(GetInt32LE(&b[376]), 0);
  // Everything else is zero: reserved main header bytes, the whole crypto
  // header of an unencrypted file, the reserved header's tail.
  for (size_t i : {44u, 75u, 78u, 200u, 355u, 358u, 375u}) EXPECT_EQ(b[i], 0) << i;
}

// One record page needs two map pages in front of it, so it becomes page 2. The file grows beyond
// what is in use: six pages exist, while the last used page is 2.
TEST(DiskPageManagerTest, FirstCommitGrowsToSixPagesWithTheMapsInFront) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  std::vector<uint8_t> b = ReadAll(dir.File("db"));
  ASSERT_EQ(b.size(), 380u + 6 * 4096);
  EXPECT_EQ(GetInt32LE(&b[30]), 6);
  EXPECT_EQ(GetInt32LE(&b[34]), 2);
  EXPECT_EQ(GetInt32LE(&b[38]), 1) << "one commit";
  EXPECT_EQ(b[42], 2);
  // Page n starts at 380 + n * 4096, so page 2 starts at 8572.
  auto page = [&](int n) { return &b[380 + n * 4096]; };
  EXPECT_EQ(std::memcmp(page(0), "ABSP", 4), 0);
  EXPECT_EQ(GetInt16LE(page(0) + 8), ptPFS);
  // One bit per page, lowest bit first: pages 0, 1 and 2 give 1 + 2 + 4 = 7.
  EXPECT_EQ(page(0)[40], 0x07) << "PFS bits: itself, the EAM page, page 2";
  EXPECT_EQ(GetInt16LE(page(1) + 8), ptEAM);
  EXPECT_EQ(GetInt16LE(page(2) + 8), ptTableRecord);
  EXPECT_EQ(GetInt32LE(page(2) + 10), -1);
  EXPECT_EQ(GetInt32LE(page(2) + 22), -1);
  EXPECT_EQ(std::memcmp(page(2) + 40, "hello", 5), 0);
}

TEST(DiskPageManagerTest, HeaderIsFoundBehindLeadingBytes) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  std::vector<uint8_t> db = ReadAll(dir.File("db"));
  // 5000 and a position whose 18 tested bytes straddle two scan windows.
  for (size_t lead : {5000u, 9983u, 19970u}) {
    std::vector<uint8_t> file(lead, 'x');
    // A false start: the signature without the size word 76.
    std::memcpy(&file[100], "TARVELONDATABASE", 16);
    // The whole database moves back by the leading bytes, so every offset in it must be taken from
    // the header that was found. With 5000 bytes in front, page 0 starts at 5380.
    file.insert(file.end(), db.begin(), db.end());
    WriteAll(dir.File("big"), file);
    TABSDiskPageManager pm;
    EXPECT_FALSE(OpenDatabase(pm, dir.File("big")));
    EXPECT_EQ(pm.HeaderBase(), static_cast<int64_t>(lead));
    EXPECT_EQ(pm.GetPageOffset(0), static_cast<int64_t>(lead) + 380);
    TABSPageHold page = pm.HoldPage(0, 2, false, ptTableRecord);
    EXPECT_EQ(std::memcmp(page->Data(), "hello", 5), 0);
    page.Release();
    // The object ID counter is found relative to the header as well. It was 0 in the file, so the
    // first ID is 1.
    EXPECT_EQ(pm.GetNextObjectID(), 1);
  }
}

TEST(DiskPageManagerTest, BadFilesFailWithTheirMessageAndStayUntouched) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  const std::vector<uint8_t> good = ReadAll(dir.File("db"));
  // The fixed seed makes the noise the same on every run. It consists of lower-case letters, so it
  // cannot contain the upper-case signature by chance and can be quoted in the expected message.
  std::mt19937 random(7);
  std::vector<uint8_t> noise(30000);
  for (auto& byte : noise) byte = static_cast<uint8_t>(random() % 26 + 'a');
  // Works on a copy, so each case differs from the good file in one place only.
  auto patched = [&](size_t offset, std::vector<uint8_t> bytes) {
    std::vector<uint8_t> f = good;
    std::copy(bytes.begin(), bytes.end(), f.begin() + static_cast<long>(offset));
    return f;
  };
  // The limits are tested closely. 358 is the end of the reserved header's size word, 356 + 2, so
  // 357 bytes are one too few. Page size 40 would leave no room behind the page header. The page
  // count bytes read as -5, and last used page 6 is one beyond the valid numbers 0 to 5 of a
  // six-page file.
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    std::string message;
  } cases[] = {
      {"random bytes", noise,
       "Invalid file format. Found signature: '" + std::string(noise.begin(), noise.begin() + 16) +
           "', expected: 'TARVELONDATABASE'"},
      {"empty", {}, "File '" + dir.File("bad") + "' is too short to be a database: 0 bytes, a database has at least 358"},
      {"size word not 76", patched(16, {77, 0}), "Invalid database format"},
      {"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 50), "is too short to be a database: 50 bytes"},
      {"cut in the crypto header", std::vector<uint8_t>(good.begin(), good.begin() + 357), "357 bytes, a database has at least 358"},
      {"page size 40", patched(26, {40, 0}), "Invalid database format"},
      {"extent 0", patched(28, {0, 0}), "Invalid database format"},
      {"negative page count", patched(30, {0xFB, 0xFF, 0xFF, 0xFF}), "Invalid database format"},
      {"last used beyond the file", patched(34, {6, 0, 0, 0}), "Invalid database format"},
      {"crypto header size", patched(76, {100, 0}), "Invalid database format"},
      {"reserved header size", patched(356, {0xFF, 0xFF}), "Invalid database format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(dir.File("bad"), c.file);
    TABSDiskPageManager pm;
    EXPECT_THAT(CatchEngineError([&] { OpenDatabase(pm, dir.File("bad")); }).what(), HasSubstr(c.message));
    EXPECT_FALSE(pm.IsOpened());
    // A file that cannot be opened must come out byte for byte as it went in, so opening may not
    // write before its checks have passed.
    EXPECT_EQ(ReadAll(dir.File("bad")), c.file);
  }
}

TEST(DiskPageManagerTest, DamagedPagesFailWhenRead) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  std::vector<uint8_t> good = ReadAll(dir.File("db"));
  {
    SCOPED_TRACE("truncated pages");
    // The cut falls 100 bytes into page 2, at 8672. The header still promises six pages and
    // opening succeeds; only reading the page fails.
    std::vector<uint8_t> f(good.begin(), good.begin() + 380 + 2 * 4096 + 100);
    WriteAll(dir.File("bad"), f);
    TABSDiskPageManager pm;
    OpenDatabase(pm, dir.File("bad"));
    EXPECT_THAT(CatchEngineError([&] { pm.GetPage(0, 2, false, ptTableRecord); }).what(),
                HasSubstr("Error reading database file page. Page No: 2, type 10"));
    EXPECT_EQ(pm.SharedList().Count(), 0) << "a failed page stays out of the cache";
  }
  {
    SCOPED_TRACE("wrong type");
    TABSDiskPageManager pm;
    OpenDatabase(pm, dir.File("db"));
    EXPECT_THAT(CatchEngineError([&] { pm.GetPage(0, 2, false, ptTableIndex); }).what(),
                HasSubstr("Invalid page type. Possible data corruption. Expecting type 12, but found 10"));
    // Map pages cannot be had through GetPage, and the refusal uses the same text as DeletePage.
    EXPECT_THAT(CatchEngineError([&] { pm.GetPage(0, 1); }).what(),
                HasSubstr("Cannot delete PFS or EAM page. PageNo=1"));
    EXPECT_THAT(CatchEngineError([&] { pm.DeletePage(0, 0); }).what(),
                HasSubstr("Cannot delete PFS or EAM page. PageNo=0"));
  }
  {
    SCOPED_TRACE("map page of another type");
    std::vector<uint8_t> f = good;
    // The page type is the 16-bit word at offset 8 of the page header. Opening does not look at it
    // for the map page; AddPage does, because it needs the map to find a free page.
    PutInt16LE(&f[380 + 8], ptTableRecord);
    WriteAll(dir.File("bad"), f);
    TABSDiskPageManager pm;
    OpenDatabase(pm, dir.File("bad"));
    EXPECT_THAT(CatchEngineError([&] { pm.AddPage(0, ptTableRecord); }).what(),
                HasSubstr("Wrong page type. Found 'TableRecord Page', but expecting: 'PFS Page'"));
    EXPECT_TRUE(pm.IsOpened());
  }
}

TEST(DiskPageManagerTest, PasswordIsCheckedOnOpenAndPagesAreEnciphered) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages, Pass("secret", ABS_CIPHER_TWOFISH_128));
  std::vector<uint8_t> b = ReadAll(dir.File("db"));
  EXPECT_EQ(b[43], 0xFF);
  EXPECT_EQ(b[76 + 2], ABS_CIPHER_TWOFISH_128);
  // The page header stays readable, since the cipher at its offset 20 must be known before the
  // data behind it can be deciphered.
  const uint8_t* page2 = &b[380 + 2 * 4096];
  EXPECT_EQ(page2[20], ABS_CIPHER_TWOFISH_128);
  EXPECT_NE(std::memcmp(page2 + 40, "hello", 5), 0) << "data part enciphered";
  EXPECT_EQ(b[380 + 40], 0x07) << "map pages stay plain";

  for (const char* wrong : {"wrong", "", "secret "}) {
    TABSDiskPageManager pm;
    // The password must match exactly: an empty one and one with a trailing blank are refused like
    // a wrong one.
    EABSException e = CatchEngineError([&] { OpenDatabase(pm, dir.File("db"), Pass(wrong)); });
    EXPECT_EQ(e.NativeError(), 30445);
    EXPECT_THAT(e.what(), HasSubstr("Cannot open database - incorrect password"));
    EXPECT_FALSE(pm.IsOpened());
  }
  TABSDiskPageManager pm;
  // The caller names another cipher than the file was made with. The password alone decides
  // whether the file opens.
  OpenDatabase(pm, dir.File("db"), Pass("secret", ABS_CIPHER_SQUARE));
  EXPECT_EQ(pm.Password().CryptoAlgorithm, ABS_CIPHER_TWOFISH_128) << "the file's cipher wins";
  TABSPageHold page = pm.HoldPage(0, 2, false, ptTableRecord);
  EXPECT_EQ(std::memcmp(page->Data(), "hello", 5), 0);
  page.Release();
  pm.CloseDatabase();

  // A page whose enciphered data was damaged fails its checksum.
  b[380 + 2 * 4096 + 100] ^= 0x55;
  WriteAll(dir.File("db"), b);
  TABSDiskPageManager damaged;
  OpenDatabase(damaged, dir.File("db"), Pass("secret"));
  EXPECT_THAT(CatchEngineError([&] { damaged.GetPage(0, 2); }).what(),
              HasSubstr("Decrypt page error. Check CRC failed. PageNo: 2"));
  // With checks off the same page is delivered although its content is damaged. The failed read
  // above left nothing in the cache, so it is read again here.
  damaged.SetChecksOff(true);
  damaged.HoldPage(0, 2).Release();
}

TEST(DiskPageManagerTest, EachPageIsDecipheredWithItsOwnCipher) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages, Pass("pw", ABS_CIPHER_RIJNDAEL_128));
  {
    TABSDiskPageManager pm;
    OpenDatabase(pm, dir.File("db"), Pass("pw"));
    TABSPageHold page = pm.HoldPage(0, 2);
    // The image is copied while the page is held, because the buffer belongs to the page.
    std::vector<uint8_t> plain(page->Buffer(), page->Buffer() + 4096);
    page.Release();
    // Six bytes include the terminating zero, which the string comparison further down relies on.
    std::memcpy(&plain[40], "other", 6);
    std::vector<uint8_t> image(4096);
    ASSERT_TRUE(MakeEncipheredPageImage(plain.data(), image.data(), 4096, Pass("pw", ABS_CIPHER_BLOWFISH)));
    // The image goes straight to the file, past the page cache. A new manager is used afterwards,
    // so that the page is read from there.
    pm.WritePageBytes(image.data(), 2, 4096, 0);
  }
  TABSDiskPageManager pm;
  OpenDatabase(pm, dir.File("db"), Pass("pw"));
  TABSPageHold page = pm.HoldPage(0, 2, false, ptTableRecord);
  EXPECT_EQ(page->PageCryptoAlgorithm(), ABS_CIPHER_BLOWFISH);
  EXPECT_STREQ(reinterpret_cast<const char*>(page->Data()), "other");
  // The data is unchanged; the mark alone makes the commit write the page again.
  page->IsDirty = true;
  page.Release();
  pm.Commit(0);
  EXPECT_EQ(ReadAll(dir.File("db"))[380 + 2 * 4096 + 20], ABS_CIPHER_RIJNDAEL_128) << "rewritten with the file's cipher";
}

TEST(DiskPageManagerTest, UnencryptedFileOpensWithAnyPassword) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  TABSDiskPageManager pm;
  OpenDatabase(pm, dir.File("db"), Pass("whatever"));
  // Encryption is a property of the file, so the password given does not turn it on.
  EXPECT_FALSE(pm.IsEncrypted());
  TABSPageHold page = pm.HoldPage(0, 2);
  EXPECT_EQ(std::memcmp(page->Data(), "hello", 5), 0);
  page.Release();
}

TEST(DiskPageManagerTest, NeedRepairForUnfinishedCommitOrOldVersion) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  std::vector<uint8_t> good = ReadAll(dir.File("db"));
  std::vector<uint8_t> state1 = good;
  state1[42] = 1;
  std::vector<uint8_t> old = good;
  PutDoubleLE(&old[18], 2.5);
  // Needing repair is a result and not an error: in all three cases the file opens, and the return
  // value tells the caller.
  for (const auto& [file, repair] : {std::pair{good, false}, std::pair{state1, true}, std::pair{old, true}}) {
    WriteAll(dir.File("x"), file);
    TABSDiskPageManager pm;
    EXPECT_EQ(OpenDatabase(pm, dir.File("x")), repair);
  }
}

TEST(DiskPageManagerTest, AddressingAndDirectAccessChecks) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  TABSDiskPageManager pm;
  OpenDatabase(pm, dir.File("db"));
  EXPECT_EQ(pm.GetPageOffset(3), 380 + 3 * 4096);
  EXPECT_THAT(CatchEngineError([&] { (void)pm.GetPageOffset(-1); }).what(), HasSubstr("Invalid PageNo = -1"));
  uint8_t buffer[200];
  // 4000 + 100 = 4100 runs past the page end. Three bytes at 4093 end exactly at 4096 and are
  // allowed, as the next call shows.
  EXPECT_THAT(CatchEngineError([&] { pm.ReadPageBytes(buffer, 2, 100, 4000); }).what(),
              HasSubstr("Error - invalid page offset = 4100, page size = 4096"));
  pm.WritePageBytes("abc", 2, 3, 4093);
  pm.ReadPageBytes(buffer, 2, 3, 4093);
  EXPECT_EQ(std::memcmp(buffer, "abc", 3), 0);
  // An open manager refuses a second open, even of the same file, until CloseDatabase.
  EXPECT_THAT(CatchEngineError([&] { OpenDatabase(pm, dir.File("db")); }).what(),
              HasSubstr("Error - database file " + dir.File("db") + " is in use."));
  pm.CloseDatabase();
  EXPECT_THAT(CatchEngineError([&] { pm.ReadMainHeader(); }).what(),
              HasSubstr("Error - database file is not opened."));
}

TEST(DiskPageManagerTest, NextObjectIDAdvancesInTheFileUnlessReadOnly) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  {
    TABSDiskPageManager pm;
    OpenDatabase(pm, dir.File("db"));
    EXPECT_EQ(pm.GetNextObjectID(), 1);
    EXPECT_EQ(pm.GetNextObjectID(), 2);
  }
  // Two IDs were handed out and no commit was made, yet the counter in the file is 2: object IDs
  // do not wait for a commit.
  EXPECT_EQ(GetInt32LE(&ReadAll(dir.File("db"))[376]), 2);
  const std::vector<uint8_t> before = ReadAll(dir.File("db"));
  testing::FaultFileSystem fs;
  fs.state().denyWriteOpen = true;  // a read-only file
  TABSDiskPageManager pm;
  // Both flags are passed as variables because opening changes them. Without write access it falls
  // back to read-only and gives up multi-user mode.
  bool multiUser = true, readOnly = false;
  pm.OpenDatabase(dir.File("db"), {}, multiUser, false, readOnly);
  EXPECT_TRUE(readOnly);
  EXPECT_FALSE(multiUser);
  // The file's counter stands at 2 and cannot be advanced, but the IDs must still lie above those
  // already used.
  for (int i = 0; i < 3; ++i) EXPECT_GE(pm.GetNextObjectID(), 3);
  pm.CloseDatabase();
  EXPECT_EQ(ReadAll(dir.File("db")), before);
}

TEST(DiskPageManagerTest, HeaderLockHeldElsewhereMeansDatabaseIsLocked) {
  ScratchDir dir;
  MakeDatabase(dir.File("db"), kPages);
  testing::FaultFileSystem fs;  // pauses return at once
  TABSDiskPageManager a, b;
  bool multiUser = true, readOnly = false;
  a.OpenDatabase(dir.File("db"), {}, multiUser, false, readOnly);
  b.OpenDatabase(dir.File("db"), {}, multiUser, false, readOnly);
  a.LockHeader();
  // The lock counts its holders' calls: after two locks and one unlock it is still held, and b
  // cannot add a page.
  a.LockHeader();  // re-entrant
  a.UnlockHeader();
  EXPECT_THAT(CatchEngineError([&] { b.AddPage(0, ptTableRecord); }).what(), HasSubstr("Database is locked"));
  // There is a pause between two attempts but none after the last, hence one less than the number
  // of attempts.
  EXPECT_EQ(fs.state().sleeps, TABSDiskPageManager::kHeaderLockAttempts - 1);
  a.UnlockHeader();
  b.HoldNewPage(0, ptTableRecord).Release();
  b.Commit(0);
  // Pages 3 to 5 were still free, so b's page fits in without growing the file.
  EXPECT_EQ(a.GetTotalPageCount(), 6);
}

}  // namespace
}  // namespace tarvelon
