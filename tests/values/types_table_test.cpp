#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/EngineErrors.h"
#include "values/ABSConvert.h"
#include "values/ABSDateTime.h"
#include "values/ABSTypes.h"

using namespace tarvelon;

namespace {

using tarvelon::testing::ErrorOf;

TEST(TypesTable, RowsAndLookups) {
  const TSQLFieldType* rows = SQLFieldTypes();
  // Row order matters: spot checks of the fixed sequence.
  EXPECT_STREQ(rows[0].Name, "CHAR");
  EXPECT_STREQ(rows[9].Name, "SMALLINT");
  EXPECT_STREQ(rows[33].Name, "FLOAT");
  EXPECT_EQ(rows[33].DatasetType, ftBCD);
  EXPECT_STREQ(rows[61].Name, "GUID");
  for (int i = 0; i < kSQLFieldTypeCount; ++i) EXPECT_EQ(rows[i].BaseType, BaseTypeOf(rows[i].FieldType)) << i;

  struct Case { TABSAdvancedFieldType ft; const char* name; TABSBaseFieldType base; TFieldType ds; };
  const Case cases[] = {
      {aftChar, "CHAR", bftChar, ftFixedChar},         {aftString, "STRING", bftString, ftString},
      {aftWideChar, "WIDECHAR", bftWideChar, ftWideString}, {aftByte, "BYTE", bftByte, ftWord},
      {aftCardinal, "CARDINAL", bftCardinal, ftLargeint}, {aftAutoIncLargeInt, "AUTOINCLARGEINT", bftLargeInt, ftLargeint},
      {aftFloat, "FLOAT", bftFloat, ftFloat},           {aftTimeStamp, "TIMESTAMP", bftDateTime, ftTimeStamp},
      {aftWideMemo, "WIDEMEMO", bftWideMemo, ftBlob},   {aftGuid, "GUID", bftChar, ftGuid},
      {0, "Unknown", 0, ftUnknown},                     {37, "Unknown", 0, ftUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(FieldTypeName(c.ft), c.name);
    EXPECT_EQ(BaseTypeOf(c.ft), c.base) << c.name;
    EXPECT_EQ(DatasetTypeOf(c.ft), c.ds) << c.name;
  }
  const TABSAdvancedFieldType canonical[] = {0, 1, 3, 2, 4, 5, 6, 7, 8, 9, 10, 11, 20, 21, 22, 25, 26, 27, 31, 33, 35, 23, 24, 29, 30};
  for (int b = 0; b <= 24; ++b) EXPECT_EQ(FieldTypeOfBase(b), canonical[b]) << b;
  EXPECT_EQ(FieldTypeOfBase(25), 0);
  EXPECT_STREQ(BaseTypeName(bftWideMemo), "WIDEMEMO");
  EXPECT_STREQ(BaseTypeName(99), "Unknown");
}

TEST(TypesTable, NamesAndDatasetTypes) {
  const std::pair<const char*, TABSAdvancedFieldType> names[] = {
      {"double", aftFloat}, {"VarChar2", aftString}, {"int64", aftLargeInt}, {"bit", aftLogical},
      {"CLOB", aftMemo},    {"WIDECLOB", aftWideMemo}, {"money", aftCurrency}, {"INT", 0},
      {"", 0},              {"CHARX", 0},
  };
  for (const auto& [n, ft] : names) EXPECT_EQ(FieldTypeByName(n), ft) << n;

  const std::pair<TFieldType, TABSAdvancedFieldType> ds[] = {
      {ftWideString, aftWideChar}, {ftWord, aftWord},       {ftSmallint, aftSmallInt}, {ftLargeint, aftLargeInt},
      {ftAutoInc, aftAutoInc},     {ftBCD, aftFloat},       {ftParadoxOle, aftBlob},   {ftOraClob, aftBlob},
      {ftFloat, aftFloat},         {ftBlob, aftBlob},       {ftGuid, aftGuid},
  };
  for (const auto& [d, ft] : ds) EXPECT_EQ(FieldTypeFromDatasetType(d), ft) << int(d);
  EXPECT_EQ(ErrorOf([] { FieldTypeFromDatasetType(ftCursor); }),
            "30289: Unknown DataType: '22' - Native error: 30289");
}

TEST(TypesTable, ValueSizesAndPredicates) {
  const struct { TABSBaseFieldType t; int32_t len; int32_t size; } sizes[] = {
      {bftChar, 10, 11},  {bftWideString, 10, 22}, {bftBytes, 10, 11},  {bftVarBytes, 0, 1},
      {bftShortInt, 0, 1}, {bftLogical, 0, 2},     {bftCardinal, 0, 4}, {bftExtended, 0, 10},
      {bftDateTime, 0, 8}, {bftBlob, 0, 10},       {bftWideMemo, 0, 10}, {bftCurrency, 0, 8},
  };
  for (const auto& s : sizes) EXPECT_EQ(ValueSize(s.t, s.len), s.size) << int(s.t);
  EXPECT_EQ(ErrorOf([] { ValueSize(0); }), "30050: Unknown DataType: 'Unknown' - Native error: 30050");
  EXPECT_EQ(ErrorOf([] { ValueSize(25); }), "30050: Unknown DataType: 'Unknown' - Native error: 30050");

  std::string text, numeric, blob, castable, sized;
  for (int t = 0; t <= 40; ++t) {
    if (IsTextBaseType(t)) text += std::to_string(t) + " ";
    if (IsNumericBaseType(t)) numeric += std::to_string(t) + " ";
    if (IsBlobBaseType(t)) blob += std::to_string(t) + " ";
    if (IsCastableFieldType(t)) castable += std::to_string(t) + " ";
    if (IsSizedFieldType(t)) sized += std::to_string(t) + " ";
  }
  EXPECT_EQ(text, "1 2 3 4 ");
  EXPECT_EQ(numeric, "5 6 7 8 9 10 11 12 13 14 22 ");
  EXPECT_EQ(blob, "18 19 20 ");
  EXPECT_EQ(castable, "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 33 34 35 ");
  EXPECT_EQ(sized, "1 2 3 4 29 30 ");
  EXPECT_TRUE(IsTextFieldType(aftGuid));
  EXPECT_FALSE(IsTextFieldType(aftMemo));
}

TEST(TypesDates, Encodings) {
  EXPECT_EQ(EncodeDate(1, 1, 1), 1);
  EXPECT_EQ(EncodeDate(1899, 12, 30), kDateDelta);
  EXPECT_EQ(EncodeDate(2000, 3, 1) - EncodeDate(2000, 2, 28), 2);  // leap year
  EXPECT_EQ(EncodeDate(1900, 3, 1) - EncodeDate(1900, 2, 28), 1);  // not a leap year
  for (int32_t day : {1, 59, 60, 365, 366, 693594, 730119, 737149, 3652059}) {
    int y, m, d;
    DecodeDate(day, y, m, d);
    EXPECT_EQ(EncodeDate(y, m, d), day) << day;
  }
  EXPECT_THROW(EncodeDate(2019, 13, 1), EConvertError);
  EXPECT_THROW(EncodeDate(2019, 2, 29), EConvertError);
  EXPECT_THROW(EncodeTime(24, 0, 0, 0), EConvertError);

  EXPECT_EQ(DayNumberToSerial(kDateDelta + 1), 1.0);
  EXPECT_EQ(SerialToDayNumber(43555.75), 43555 + kDateDelta);
  TABSDateTime dt = SerialToABSDateTime(43555.75);
  EXPECT_EQ(dt.Date, 43555 + kDateDelta);
  EXPECT_EQ(dt.Time, 64800000);
  EXPECT_DOUBLE_EQ(ABSDateTimeToSerial(dt), 43555.75);
  // Times before 1899-12-30 count forward from the start of their day.
  dt = SerialToABSDateTime(-1.25);
  EXPECT_EQ(dt.Date, kDateDelta - 1);
  EXPECT_EQ(dt.Time, 21600000);
  EXPECT_DOUBLE_EQ(ABSDateTimeToSerial(dt), -1.25);
  // A fraction rounding up to a whole day carries into the next day.
  const struct { TDateTime serial; int32_t day; } carries[] = {
      {1.9999999999, kDateDelta + 2}, {-1.9999999999, kDateDelta}, {-0.9999999999, kDateDelta + 1}};
  for (const auto& c : carries) {
    dt = SerialToABSDateTime(c.serial);
    EXPECT_EQ(dt.Date, c.day) << c.serial;
    EXPECT_EQ(dt.Time, 0) << c.serial;
  }
}

TEST(TypesDates, IsoReaders) {
  const struct { const char* text; int kind; bool ok; double serial; } cases[] = {
      {"2019-03-31", 0, true, 43555},         {"2019/03/31", 0, true, 43555},
      {"2019-3-31", 0, false, 0},             {"19-03-31", 0, false, 0},
      {"2019-03-31 10:00:00", 0, false, 0},   {"12:30:15", 1, true, (12 * 3600 + 30 * 60 + 15) / 86400.0},
      {"12:30", 1, false, 0},                 {"2019-03-31 06:00:00", 2, true, 43555.25},
      {"2019-03-31T06:00:00", 2, true, 43555.25}, {"2019-03-31", 2, false, 0},
      {"", 0, false, 0},
  };
  for (const auto& c : cases) {
    TDateTime v = -1;
    bool ok = c.kind == 0 ? ParseIsoDate(c.text, v) : c.kind == 1 ? ParseIsoTime(c.text, v) : ParseIsoDateTime(c.text, v);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.serial) << c.text;
    }
  }
  TDateTime v;
  EXPECT_THROW(ParseIsoDate("2019-13-01", v), EConvertError);
}

TEST(TypesPromotion, TableSamplesAndAsymmetries) {
  const struct { TABSBaseFieldType l, r; int mode; TABSBaseFieldType result; } cases[] = {
      {bftSmallInt, bftWord, 0, bftWord},       {bftWord, bftSmallInt, 0, bftInteger},
      {bftShortInt, bftWord, 0, bftWord},       {bftWord, bftShortInt, 0, bftInteger},
      {bftSmallInt, bftCardinal, 0, bftCardinal}, {bftCardinal, bftSmallInt, 0, bftLargeInt},
      {bftFloat, bftCurrency, 0, bftCurrency},  {bftCurrency, bftFloat, 0, bftFloat},
      {bftChar, bftWideChar, 0, bftWideChar},   {bftString, bftWideMemo, 0, bftWideString},
      {bftChar, bftWideMemo, 0, bftWideChar},   {bftShortInt, bftByte, 0, bftSmallInt},
      {bftInteger, bftCardinal, 0, bftLargeInt}, {bftString, bftDate, 0, bftString},
      {bftString, bftDate, 1, bftDate},         {bftDate, bftWideString, 1, bftDate},
      {bftDate, bftTime, 0, bftDateTime},       {bftTime, bftDate, 0, bftDateTime},
      {bftMemo, bftMemo, 1, bftChar},           {bftLogical, bftInteger, 0, bftInteger},
      {bftLogical, bftCurrency, 0, 0},          {bftDate, bftCurrency, 0, 0},
      {bftBlob, bftBlob, 1, 0},                 {bftBytes, bftChar, 0, 0},
      {bftChar, bftVarBytes, 1, 0},             {0, bftInteger, 0, 0},
      {bftInteger, 30, 0, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ResultType(c.l, c.r, c.mode), c.result) << int(c.l) << " " << int(c.r) << " mode " << c.mode;

  // Field-type form: the side whose base type is the result keeps its field type.
  EXPECT_EQ(ResultFieldType(aftAutoInc, aftSmallInt, 0), aftAutoInc);
  EXPECT_EQ(ResultFieldType(aftSmallInt, aftAutoInc, 0), aftAutoInc);
  EXPECT_EQ(ResultFieldType(aftWord, aftSmallInt, 0), aftInteger);
  EXPECT_EQ(ResultFieldType(aftGuid, aftInteger, 0), aftGuid);
  EXPECT_EQ(ResultFieldType(aftTimeStamp, aftDate, 0), aftTimeStamp);
  EXPECT_EQ(ResultFieldType(aftDate, aftTime, 0), aftDateTime);
  EXPECT_EQ(ResultFieldType(aftBlob, aftInteger, 0), 0);
}

}  // namespace
