#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tests/EngineErrors.h"
#include "values/ABSCollation.h"
#include "values/ABSConvert.h"
#include "values/ABSDateTime.h"
#include "values/ABSRawValue.h"
#include "values/ABSTypes.h"

using namespace tarvelon;

namespace {

class TypesConvert : public ::testing::Test {
 protected:
  void SetUp() override { SetEngineLocale("en_US"); }
  void TearDown() override { SetEngineLocale(""); }
};

using tarvelon::testing::ErrorOf;

std::string AsText(const TABSBuffer& b) { return std::string(reinterpret_cast<const char*>(b.data())); }

TABSBuffer FromText(const char* text, TABSBaseFieldType to) {
  return ConvertValue(text, static_cast<int32_t>(std::strlen(text) + 1), bftString, to);
}

template <class T>
T Read(const TABSBuffer& b) {
  T v;
  std::memcpy(&v, b.data(), sizeof v);
  return v;
}

template <class T>
TABSBuffer From(T v, TABSBaseFieldType t) {
  return ConvertValue(&v, sizeof v, t, bftString);
}

TEST_F(TypesConvert, TextToNumbersAndLogical) {
  EXPECT_EQ(Read<int32_t>(FromText("12", bftInteger)), 12);
  EXPECT_EQ(Read<int32_t>(FromText("-2147483648", bftInteger)), INT32_MIN);
  EXPECT_EQ(Read<int8_t>(FromText("300", bftShortInt)), 44);  // cut to the width, no range check
  EXPECT_EQ(Read<int64_t>(FromText("9000000000", bftLargeInt)), 9000000000LL);
  EXPECT_EQ(Read<uint32_t>(FromText("4000000000", bftCardinal)), 4000000000u);
  EXPECT_EQ(Read<int32_t>(FromText("$1F", bftInteger)), 31);
  EXPECT_DOUBLE_EQ(Read<double>(FromText("1.5", bftFloat)), 1.5);
  EXPECT_DOUBLE_EQ(Read<double>(FromText(" -2.5e3 ", bftFloat)), -2500);
  EXPECT_FLOAT_EQ(Read<float>(FromText("0.25", bftSingle)), 0.25f);
  long double ext = 0;
  std::memcpy(&ext, FromText("0.1", bftExtended).data(), 10);
  EXPECT_EQ(ext, 0.1L);
  EXPECT_DOUBLE_EQ(Read<double>(FromText("12.34567", bftCurrency)), 12.3457);

  for (const char* t : {"true", "TRUE", "1", "True"}) EXPECT_EQ(Read<int16_t>(FromText(t, bftLogical)), -1) << t;
  for (const char* t : {"yes", "0", "false", "TRUEX"}) EXPECT_EQ(Read<int16_t>(FromText(t, bftLogical)), 0) << t;

  // MEMO is read by its size, without terminator; LARGEINT from MEMO parses 32 bits.
  const char memo[] = {'4', '2', '7'};
  EXPECT_EQ(Read<int32_t>(ConvertValue(memo, 2, bftMemo, bftInteger)), 42);
  EXPECT_EQ(ErrorOf([&] { ConvertValue("9000000000", 10, bftMemo, bftLargeInt); }),
            "30051: Cannot cast from 'MEMO' to 'LARGEINT' - Native error: 30051");
  EXPECT_EQ(AsText(ConvertValue(memo, 3, bftMemo, bftString)), "427");
}

TEST_F(TypesConvert, FailuresInsideDefinedConversions) {
  const struct { const char* text; TABSBaseFieldType to; const char* target; } cases[] = {
      {"1.5", bftInteger, "INTEGER"}, {"abc", bftFloat, "FLOAT"},     {"1,5", bftFloat, "FLOAT"},
      {"inf", bftFloat, "FLOAT"},     {"3000000000", bftInteger, "INTEGER"}, {"1e999", bftFloat, "FLOAT"},
      {"1e39", bftSingle, "SINGLE"},  {"2019-13-01", bftDate, "DATE"}, {"x", bftTime, "TIME"},
      {"", bftInteger, "INTEGER"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorOf([&] { FromText(c.text, c.to); }),
              std::string("30051: Cannot cast from 'STRING' to '") + c.target + "' - Native error: 30051")
        << c.text;
}

TEST_F(TypesConvert, UndefinedPairs) {
  const struct { TABSBaseFieldType from, to; } cases[] = {
      {bftBlob, bftString}, {bftBytes, bftBytes}, {bftVarBytes, bftInteger}, {bftString, bftMemo},
      {bftInteger, bftWideMemo}, {bftInteger, bftBlob}, {bftLogical, bftCurrency}, {bftLogical, bftDate},
      {bftCurrency, bftDate}, {bftCurrency, bftDateTime}, {bftDate, bftBlob}, {0, bftInteger}, {bftInteger, 0},
      {bftInteger, 77},
  };
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(ErrorOf([&] { ConvertValue(&v, 4, c.from, c.to); }),
              std::string("30052: Cannot cast from '") + BaseTypeName(c.from) + "' to '" + BaseTypeName(c.to) +
                  "' - Native error: 30052");
  }
  EXPECT_EQ(ErrorOf([] { ConvertValue(nullptr, 4, bftInteger, bftString); }),
            "30051: Cannot cast from 'INTEGER' to 'STRING' - Native error: 30051");
}

TEST_F(TypesConvert, NumbersToOtherTypes) {
  EXPECT_EQ(AsText(From<int32_t>(-42, bftInteger)), "-42");
  EXPECT_EQ(AsText(From<uint32_t>(4000000000u, bftCardinal)), "4000000000");
  EXPECT_EQ(AsText(From<uint8_t>(200, bftByte)), "200");
  EXPECT_EQ(AsText(From<double>(1.5, bftFloat)), "1.5");
  EXPECT_EQ(AsText(From<double>(0.1, bftFloat)), "0.1");
  EXPECT_EQ(AsText(From<double>(1e20, bftFloat)), "1E20");
  EXPECT_EQ(AsText(From<double>(1.5e-7, bftFloat)), "1.5E-7");
  EXPECT_EQ(AsText(From<double>(123456789012345.0, bftFloat)), "123456789012345");
  EXPECT_EQ(AsText(From<double>(1.0 / 3, bftFloat)), "0.333333333333333");
  EXPECT_EQ(AsText(From<float>(0.5f, bftSingle)), "0.5");
  EXPECT_EQ(AsText(From<double>(12.34567, bftCurrency)), "12.3457");
  EXPECT_EQ(AsText(From<double>(5, bftCurrency)), "5");
  EXPECT_EQ(AsText(From<int16_t>(-1, bftLogical)), "True");
  EXPECT_EQ(AsText(From<int16_t>(0, bftLogical)), "False");

  int32_t i = 300;
  EXPECT_EQ(Read<int8_t>(ConvertValue(&i, 4, bftInteger, bftShortInt)), 44);
  EXPECT_EQ(Read<int16_t>(ConvertValue(&i, 4, bftInteger, bftLogical)), -1);
  EXPECT_EQ(Read<TABSDateTime>(ConvertValue(&i, 4, bftInteger, bftDateTime)).Date, 300);
  double d = -2.75;
  EXPECT_EQ(Read<int32_t>(ConvertValue(&d, 8, bftFloat, bftInteger)), -2);  // toward zero
  d = 737149.5;
  TABSDateTime dt = Read<TABSDateTime>(ConvertValue(&d, 8, bftFloat, bftDateTime));
  EXPECT_EQ(dt.Date, 737149);
  EXPECT_EQ(dt.Time, 43200000);
  d = 90000000.0;
  EXPECT_EQ(Read<int32_t>(ConvertValue(&d, 8, bftFloat, bftTime)), 3600000);
  d = NAN;
  EXPECT_EQ(ErrorOf([&] { ConvertValue(&d, 8, bftFloat, bftInteger); }),
            "30051: Cannot cast from 'FLOAT' to 'INTEGER' - Native error: 30051");
  dt = {737149, 43200000};
  EXPECT_DOUBLE_EQ(Read<double>(ConvertValue(&dt, 8, bftDateTime, bftFloat)), 737149.5);
  EXPECT_EQ(Read<int16_t>(ConvertValue(&dt, 8, bftDateTime, bftSmallInt)), static_cast<int16_t>(737149));
  dt = {EmptyDate, 0};
  EXPECT_EQ(Read<int16_t>(ConvertValue(&dt, 8, bftDateTime, bftLogical)), 0);
}

TEST_F(TypesConvert, DatesAndTimes) {
  int32_t empty = EmptyDate, zero = 0;
  EXPECT_EQ(AsText(ConvertValue(&empty, 4, bftDate, bftString)), "");
  EXPECT_EQ(AsText(ConvertValue(&zero, 4, bftTime, bftString)), "");
  EXPECT_EQ(Read<int16_t>(ConvertValue(&empty, 4, bftDate, bftLogical)), 0);
  TABSDateTime none{EmptyDate, 0};
  EXPECT_EQ(AsText(ConvertValue(&none, 8, bftDateTime, bftString)), "");

  int32_t day = EncodeDate(2019, 3, 31);
  EXPECT_EQ(Read<int32_t>(FromText("2019-03-31", bftDate)), day);
  EXPECT_EQ(Read<int32_t>(FromText("2019/03/31", bftDate)), day);
  EXPECT_EQ(Read<int32_t>(FromText("2019-03-31 10:20:30", bftDate)), day);
  EXPECT_EQ(Read<int32_t>(FromText("10:20:30", bftTime)), 37230000);
  TABSDateTime dt = Read<TABSDateTime>(FromText("2019-03-31 10:20:30", bftDateTime));
  EXPECT_EQ(dt.Date, day);
  EXPECT_EQ(dt.Time, 37230000);

  // Locale forms round-trip (four-digit years).
  std::string text = AsText(ConvertValue(&day, 4, bftDate, bftString));
  EXPECT_EQ(text, "3/31/2019");
  EXPECT_EQ(Read<int32_t>(FromText(text.c_str(), bftDate)), day);
  dt = {day, 37230000};
  text = AsText(ConvertValue(&dt, 8, bftDateTime, bftString));
  EXPECT_EQ(Read<TABSDateTime>(FromText(text.c_str(), bftDateTime)).Time, 37230000);
  // '2019-3-31' is no ISO date and is left to the locale's reader.
  EXPECT_NE(ErrorOf([] { FromText("2019-3-31", bftDate); }), "no error");

  int32_t ms = 37230000;
  EXPECT_EQ(Read<int32_t>(ConvertValue(&day, 4, bftDate, bftTime)), day % kMSecsPerDay);
  EXPECT_EQ(Read<TABSDateTime>(ConvertValue(&ms, 4, bftTime, bftDateTime)).Date, EmptyDate);
  EXPECT_EQ(Read<int32_t>(ConvertValue(&ms, 4, bftTime, bftDate)), ms);
  EXPECT_DOUBLE_EQ(Read<double>(ConvertValue(&day, 4, bftDate, bftFloat)), day);
}

TEST_F(TypesConvert, WideAndBlobTargets) {
  const char cyr[] = "\xCF\xF0\xE8\xE2\xB3\xF2";  // "Привіт" in cp1251
  TABSBuffer w = ConvertValue(cyr, sizeof cyr, bftString, bftWideString);
  ASSERT_EQ(w.size(), 14u);
  std::u16string wide(reinterpret_cast<const char16_t*>(w.data()), 6);
  EXPECT_EQ(wide, u"Привіт");
  EXPECT_EQ(AsText(ConvertValue(w.data(), 14, bftWideString, bftChar)), cyr);
  TABSBuffer num = ConvertValue(u"42", 6, bftWideChar, bftInteger);
  EXPECT_EQ(Read<int32_t>(num), 42);
  EXPECT_EQ(ConvertValue("ab", 3, bftString, bftBlob).size(), 3u);
  EXPECT_EQ(ConvertValue(u"ab", 6, bftWideString, bftBlob).size(), 6u);
}

TEST_F(TypesConvert, DecimalSeparatorOfTheLocale) {
  SetEngineLocale("uk_UA");
  EXPECT_EQ(DecimalSeparator(), ',');
  EXPECT_EQ(AsText(From<double>(1.5, bftFloat)), "1,5");
  EXPECT_EQ(AsText(From<double>(2.25, bftCurrency)), "2,25");
  // Reals parse with "." whatever the locale; currency with the locale's separator.
  EXPECT_DOUBLE_EQ(Read<double>(FromText("1.5", bftFloat)), 1.5);
  EXPECT_NE(ErrorOf([] { FromText("1,5", bftFloat); }), "no error");
  EXPECT_DOUBLE_EQ(Read<double>(FromText("1,5", bftCurrency)), 1.5);
  int32_t day = EncodeDate(2019, 3, 31);
  EXPECT_EQ(AsText(ConvertValue(&day, 4, bftDate, bftString)), "31.03.2019");
}

TEST_F(TypesConvert, CopyValue) {
  TABSBuffer b = CopyValue(bftString, "abc");
  EXPECT_EQ(b.size(), 4u);
  EXPECT_EQ(AsText(b), "abc");
  int64_t v = 7;
  EXPECT_EQ(Read<int64_t>(CopyValue(bftLargeInt, &v)), 7);
  EXPECT_EQ(CopyValue(bftWideString, u"xy").size(), 6u);
  EXPECT_EQ(CopyValue(bftBlob, "\x01\x02", 2).size(), 2u);
  EXPECT_EQ(ErrorOf([] { CopyValue(bftInteger, nullptr); }),
            "30054: Cannot copy data into new memory - Native error: 30054");
  EXPECT_EQ(ErrorOf([] { CopyValue(99, "x"); }), "30054: Cannot copy data into new memory - Native error: 30054");
}

// Text lengths: a size bounds the text, a terminator ends it sooner, a
// negative size reads up to the terminator.
TEST(RawValue, TextLengthsFollowOneSizeRule) {
  const char ansi[] = "abc\0de";
  const char16_t wide[] = u"\u0416ab\0c";
  struct Case {
    int32_t size;
    size_t ansiLength, wideLength;
  };
  const Case cases[] = {{-1, 3, 3}, {0, 0, 0}, {1, 1, 0}, {2, 2, 1}, {3, 3, 1}, {7, 3, 3}, {10, 3, 3}};
  for (const Case& c : cases) {
    EXPECT_EQ(raw::AnsiLen(ansi, c.size), c.ansiLength) << c.size;
    EXPECT_EQ(raw::WideLen(wide, c.size), c.wideLength) << c.size;
  }
  EXPECT_EQ(raw::AnsiLen(nullptr, 0), 0u);
  EXPECT_EQ(raw::WideLen(nullptr, 0), 0u);
  EXPECT_EQ(raw::WideLen(reinterpret_cast<const char*>(wide) + 1, 2), 1u);  // unaligned
}

}  // namespace
