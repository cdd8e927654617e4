// The candidate data file's checks, conversions and payload grammar.
#include "app/DataFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/EngineErrors.h"

namespace tarvelon {
namespace {

// Sixty characters (26 + 26 + 8), one full turn of the offset rule checked below, so kKey[59] is
// the last one.
const std::string kKey = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567";

// Scrambles plain text and appends its checksum, as the producer does.
std::string MakeFile(const std::string& plain) {
  std::string body;
  // One call serves both directions: applied to plain text it scrambles, and the reader gets the
  // plain text back by applying it again with the same key.
  DecodeData(plain, kKey, body);
  // The checksum is taken from the scrambled body before it is appended, so it covers the bytes as
  // they stand in the file.
  body.push_back(static_cast<char>(DataHashOf(body)));
  return body;
}

std::string Header(const std::string& version, const std::string& type, std::size_t payloadLength) {
  char length[16];
  // Zero-padded to six digits, so 8 becomes "000008". The header is then 4 + 19 + 3 + 1 + 6 = 33
  // characters, provided version has four and type has one. Fields are found by position, so a
  // longer value would shift those after it.
  std::snprintf(length, sizeof length, "%06zu", payloadLength);
  return version + "31.03.2024 08:00:05" + "012" + type + length;
}

// Stands in for the database by writing each call to a log. The order of truncation and inserts
// can then be compared as plain strings such as "1=A/1/12": number, name, kind, district.
class TRows : public ICandidateTarget {
 public:
  bool TruncateTable(const std::string& table) override {
    log.push_back("truncate:" + table);
    // An empty name is refused because that is what the parser passes for a data type without a
    // table.
    return !table.empty();
  }
  bool InsertNewRecord(int32_t id, const std::string& name, int32_t kind, int32_t district) override {
    log.push_back(std::to_string(id) + "=" + name + "/" + std::to_string(kind) + "/" + std::to_string(district));
    return true;
  }
  std::vector<std::string> log;
};

TEST(DataFileTest, ChecksumCoversBytesOneToNMinusTwo) {
  struct Case {
    std::string data;
    bool passes;
  } cases[] = {
      {"", false},
      {"\x5A", true},                           // one byte is compared with itself
      {"\x5A\x5A", true},                       // N = 2: only byte 1 counts
      {"\x5A\x11\x5A", true},                   // N = 3: byte 2 (N-1) takes no part
      {"\x01\x02\x7F\x03", true},               // 1 ^ 2 = 3; byte 3 (N-1) ignored
      {std::string("\x01\x02\x00\x03", 4), true},             // changing byte N-1 still passes
      {"\x01\x06\x7F\x03", false},              // changing byte 2 fails
      {"\x01\x02\x7F\x04", false},              // changing the checksum fails
  };
  // In the sixth of the four-byte kind of case the sum is worked out from bytes 1 and 2 alone: 1 ^
  // 6 = 7 does not match a stored 3, while 1 ^ 2 = 3 does.
  for (const Case& c : cases) EXPECT_EQ(CheckDataHash(c.data), c.passes) << ::testing::PrintToString(c.data);
}

TEST(DataFileTest, KeyOffsetRunsAcrossSixty) {
  // Body byte i (from 1) meets key character (i mod 60) + 1.
  std::string zeros(125, '\0');
  // With a body of zeros the output is the key itself, so each position shows which key character
  // it met. The 125 bytes take in two wraps, at bytes 60 and 120.
  std::string text;
  DecodeData(zeros, kKey, text);
  ASSERT_EQ(text.size(), zeros.size());
  EXPECT_EQ(text[0], kKey[1]);     // byte 1 -> character 2
  EXPECT_EQ(text[58], kKey[59]);   // byte 59 -> character 60
  EXPECT_EQ(text[59], kKey[0]);    // byte 60 -> character 1
  EXPECT_EQ(text[60], kKey[1]);    // byte 61 -> character 2
  EXPECT_EQ(text[119], kKey[0]);   // byte 120 -> character 1
  // The output still holds 125 characters here, so an empty result shows that it is replaced and
  // not appended to.
  DecodeData("", kKey, text);
  EXPECT_TRUE(text.empty());
}

TEST(DataFileTest, IntegerFieldsFollowTheConversionRules) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  } cases[] = {
      {"0001", true, 1},     {"  12", true, 12},     {"-3", true, -3},       {"+7", true, 7},
      {"$1F", true, 31},     {"x10", true, 16},      {"0x10", true, 16},     {"0X1a", true, 26},
      {"-$10", true, -16},   {"$FFFFFFFF", true, -1}, {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"", false, 0},        {"   ", false, 0},      {"12 ", false, 0},      {"1 2", false, 0},
      {"-", false, 0},       {"$", false, 0},        {"0x", false, 0},       {"1A", false, 0},
      {"2147483648", false, 0}, {"$100000000", false, 0}, {"\t1", false, 0}, {"1.0", false, 0},
  };
  // Leading blanks are skipped, but a trailing blank or a tab is refused. Hex digits may fill all
  // 32 bits, so $FFFFFFFF reads as -1, while decimal 2147483648 is out of range. A sign is applied
  // after the hex value: -$10 is -16.
  for (const Case& c : cases) {
    if (c.ok) {
      EXPECT_EQ(DataStrToInt(c.text), c.value) << c.text;
    } else {
      EXPECT_THROW(DataStrToInt(c.text), TDataFileError) << c.text;
    }
  }
}

TEST(DataFileTest, DatesReadDayMonthYearAndTime) {
  EXPECT_DOUBLE_EQ(DataStrToDateTime("30.12.1899 00:00:00"), 0.0);
  // Day 0 is 30.12.1899, so 1 January 1900 is day 2 and noon adds a half.
  EXPECT_DOUBLE_EQ(DataStrToDateTime("01.01.1900 12:00:00"), 2.5);
  EXPECT_DOUBLE_EQ(DataStrToDateTime("31.03.2024 00:00:00"), 45382.0);
  // One-digit day and month are accepted, and a missing time means midnight: one day after 45382.
  EXPECT_DOUBLE_EQ(DataStrToDateTime("1.4.2024"), 45383.0);
  EXPECT_EQ(DataDateTimeToStr(DataStrToDateTime("29.02.2024 23:59:59")), "29.02.2024 23:59:59");
  // These break the form or the calendar: days a month lacks, a month, hour or minute beyond its
  // range, a two-digit year, a wrong separator, text after the time.
  for (const char* bad : {"", "31.02.2024 10:00:00", "29.02.2023 10:00:00", "01.13.2024 10:00:00",
                          "01.01.2024 24:00:00", "01.01.2024 10:60:00", "2024-01-01 10:00:00", "01.01.24 10:00:00",
                          "01.01.2024x10:00:00", "01.01.2024 10:00:00x"}) {
    EXPECT_THROW(DataStrToDateTime(bad), TDataFileError) << bad;
  }
}

TEST(DataFileTest, PayloadGrammar) {
  struct Case {
    const char* payload;
    std::vector<std::string> rows;
  } cases[] = {
      {"1|A|2|B|", {"1=A/1/12", "2=B/1/12"}},
      {"1|A|2|B", {"1=A/1/12"}},    // no final bar: the last field is ignored
      {"1||A|", {"1=A/1/12"}},      // an empty name is skipped
      {"0|A|2|B|", {}},             // number 0: every later field is dropped
      {"-3|4|A|", {"4=A/1/12"}},    // a negative number is replaced by the next field
      {"", {}},
      {"7|A|8|", {"7=A/1/12"}},  // a number without its name is left over
  };
  for (const Case& c : cases) {
    TRows rows;
    EXPECT_TRUE(ParseDataFile(c.payload, 12, kDataTypeCandidates, rows)) << c.payload;
    // The truncation is expected even for an empty payload: the table is emptied before the first
    // field is looked at.
    std::vector<std::string> expected = {"truncate:t_kandidate"};
    expected.insert(expected.end(), c.rows.begin(), c.rows.end());
    EXPECT_EQ(rows.log, expected) << c.payload;
  }
  TRows rows;
  // The number x is met after the first pair was already inserted, and the parser takes nothing
  // back when it throws.
  EXPECT_THROW(ParseDataFile("1|A|x|B|", 12, 1, rows), TDataFileError);
  EXPECT_EQ(rows.log.back(), "1=A/1/12");  // rows before the bad number stay
}

TEST(DataFileTest, UnknownDataTypeFailsAtTruncation) {
  TRows rows;
  // Type 2 has no table, so an empty name reaches TruncateTable. Its false ends the parse before
  // the valid pair is inserted.
  EXPECT_FALSE(ParseDataFile("1|A|", 12, 2, rows));
  EXPECT_EQ(rows.log, std::vector<std::string>{"truncate:"});
}

TEST(DataFileTest, ReadingRefusesWithItsReasons) {
  const std::string payload = "1|A|2|B|";
  struct Case {
    std::string file;
    const char* reason;  // nullptr: read
    int32_t version;     // the version the header holds after reading
  } cases[] = {
      {"", kMsgFileChanged, -1},
      {"\x33", kMsgNoData, -1},
      {MakeFile(Header("0001", "1", payload.size()) + payload), nullptr, 1},
      {MakeFile(Header("0002", "1", payload.size()) + payload), kMsgOtherVersion, 2},
      {MakeFile(Header("   1", "1", payload.size()) + payload), nullptr, 1},
      {MakeFile(Header("1   ", "1", payload.size()) + payload), "", -1},  // trailing blank
      {MakeFile("0001"), "", 1},                                          // header cut short
      {MakeFile(Header("0001", "1", 0).replace(4, 2, "32")), "", 1},      // day 32
  };
  for (const Case& c : cases) {
    TDataFileHeader header;
    TRows rows;
    if (c.reason == nullptr) {
      EXPECT_TRUE(ReadDataFile(c.file, kKey, header, rows));
      // One truncation and two inserts.
      EXPECT_EQ(rows.log.size(), 3u);
    } else {
      auto e = testing::CatchError<TDataFileError>([&] { ReadDataFile(c.file, kKey, header, rows); });
      // An empty reason means that an error must come but its text is left open.
      if (e && *c.reason) {
        EXPECT_STREQ(e->what(), c.reason);
      }
      // Refusals at this stage come before the target is touched, so a bad file does not cost the
      // user the rows already in the table.
      EXPECT_TRUE(rows.log.empty());
    }
    // The version is stored as soon as it is read: a refused version 2 is still in the header,
    // while a failure before that point leaves -1.
    EXPECT_EQ(header.version, c.version);
  }
}

TEST(DataFileTest, ChangedFilesAreRefusedExceptAtByteNMinusOne) {
  const std::string payload = "1|A|2|B|";
  const std::string good = MakeFile(Header("0001", "1", payload.size()) + payload);
  for (std::size_t i = 0; i < good.size(); ++i) {
    std::string changed = good;
    changed[i] ^= 0x20;
    // Flipping one bit of a summed byte changes the sum, and flipping it in the last byte changes
    // the stored checksum. The byte before the last is in neither.
    EXPECT_EQ(CheckDataHash(changed), i == good.size() - 2) << i;
  }
  // Byte N-1 is the last plain character: here the final bar, so B is lost.
  std::string changed = good;
  // Flipping the scrambled bit flips the same plain bit: the bar 0x7C becomes 0x5C, a backslash.
  // The field B then has no closing bar and is ignored.
  changed[good.size() - 2] ^= 0x20;
  TDataFileHeader header;
  TRows rows;
  EXPECT_TRUE(ReadDataFile(changed, kKey, header, rows));
  EXPECT_EQ(rows.log, (std::vector<std::string>{"truncate:t_kandidate", "1=A/1/12"}));
}

TEST(DataFileTest, PayloadLengthCutsOrRunsToTheEnd) {
  const std::string payload = "1|A|2|B|";
  struct Case {
    std::size_t length;
    std::size_t rows;
  } cases[] = {{0, 0}, {4, 1}, {7, 1}, {8, 2}, {999, 2}};
  for (const Case& c : cases) {
    TDataFileHeader header;
    TRows rows;
    EXPECT_TRUE(ReadDataFile(MakeFile(Header("0001", "1", c.length) + payload + "9|Z|"), kKey, header, rows));
    // The text after the header is 12 characters long. Length 7 cuts off the bar behind B, leaving
    // one row; 8 takes both rows and stops before "9|Z|"; 999 runs past the end and takes the
    // third as well, so 1 + 2 + 1 = 4 log entries.
    EXPECT_EQ(rows.log.size(), 1 + c.rows + (c.length == 999 ? 1 : 0)) << c.length;
  }
}

TEST(DataFileTest, DamagedFilesNeverCrashTheReader) {
  const std::string payload = "1|A|2|B|";
  const std::string good = MakeFile(Header("0001", "1", payload.size()) + payload);
  uint32_t seed = 12345;
  // The fixed seed gives the same 3000 files in each run, so a failure can be repeated. The
  // unsigned product wraps at 32 bits, which C++ defines.
  auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  for (int round = 0; round < 3000; ++round) {
    // The + 1 lets the cut keep anything from no byte to the whole file.
    std::string file = good.substr(0, next() % (good.size() + 1));
    // Up to three bytes are overwritten. The test for an empty file also keeps the modulo from
    // dividing by zero.
    for (int n = next() % 4; n > 0 && !file.empty(); --n) file[next() % file.size()] = static_cast<char>(next());
    // Half of the rounds carry a valid checksum so the header and payload are reached.
    if (round % 2 && file.size() > 1) file.back() = static_cast<char>(DataHashOf(file.substr(0, file.size() - 1)));
    TDataFileHeader header;
    TRows rows;
    try {
      // The result does not matter, as damage may miss what is checked. Any exception other than
      // TDataFileError leaves the loop and fails the test.
      ReadDataFile(file, kKey, header, rows);
    } catch (const TDataFileError&) {
    }
  }
}

TEST(DataFileTest, EncodedFilesReadBack) {
  TDataFileHeader header;
  header.version = 1;
  header.date = DataStrToDateTime("31.03.2024 08:00:05");
  header.district = 12;
  header.dataType = 1;
  const std::vector<TCandidate> candidates = {{1, "\xC1\xEE\xED\xE4"}, {22, "Z"}};
  const std::string file = EncodeDataFile(header, candidates, kKey);
  TDataFileHeader read;
  TRows rows;
  ASSERT_TRUE(ReadDataFile(file, kKey, read, rows));
  EXPECT_EQ(read.district, 12);
  EXPECT_EQ(DataDateTimeToStr(read.date), "31.03.2024 08:00:05");
  EXPECT_EQ(rows.log, (std::vector<std::string>{"truncate:t_kandidate", "1=\xC1\xEE\xED\xE4/1/12", "22=Z/1/12"}));
  // The encoder refuses what the reader could not give back: number 0 makes it drop all later
  // fields, and a bar inside a name would split the name in two.
  EXPECT_THROW(EncodeDataFile(header, {{0, "A"}}, kKey), std::invalid_argument);
  EXPECT_THROW(EncodeDataFile(header, {{1, "A|B"}}, kKey), std::invalid_argument);
  // The district has three digits in the header, so 999 is the largest that fits.
  header.district = 1000;
  EXPECT_THROW(EncodeDataFile(header, candidates, kKey), std::invalid_argument);
}

}  // namespace
}  // namespace tarvelon
