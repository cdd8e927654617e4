/*
 * Checks how values are ordered and matched: cell comparison, the key comparison built for
 * sorting, collation of cp1251 and wide text, LIKE patterns, and the case and encoding conversions
 * beneath them. Operands of different types are first brought to a common type, and text then
 * follows the engine locale rather than character codes. For that reason the fixture sets uk_UA
 * before each test and the empty locale after it. The collation test runs outside the fixture,
 * changes the locale itself, and uses ICU as the reference.
 */
#include <gtest/gtest.h>

#include <unicode/ucol.h>

#include <cmath>
#include <string>

#include "tests/EngineErrors.h"
#include "values/ABSCollation.h"
#include "values/ABSCompare.h"
#include "values/ABSLike.h"
#include "values/ABSVariant.h"

using namespace tarvelon;

namespace {

class VariantCompare : public ::testing::Test {
 protected:
  void SetUp() override { SetEngineLocale("uk_UA"); }
  void TearDown() override { SetEngineLocale(""); }
};

using tarvelon::testing::ErrorOf;

TABSVariant Str(const std::string& s) {
  TABSVariant c(bftString);
  c.SetString(s);
  return c;
}
TABSVariant Int(int32_t v) {
  TABSVariant c;
  c.SetInteger(v);
  return c;
}

TEST_F(VariantCompare, Text) {
  // The partial flag works one way: "abcdef" equals "abc" because the left side starts with the
  // right, but "ab" is still less than "abc". Trailing spaces count, so "A" sorts before "A ".
  const struct { const char* l; const char* r; bool ci; bool partial; int result; } cases[] = {
      {"abc", "ABC", false, false, cmpLess},  {"abc", "ABC", true, false, cmpEqual},
      {"A", "A ", false, false, cmpLess},     {"abcdef", "abc", false, true, cmpEqual},
      {"abcdef", "abc", false, false, cmpGreater}, {"ab", "abc", false, true, cmpLess},
      {"b", "a-c", false, false, cmpGreater}, {"a-c", "ab", false, false, cmpLess},  // hyphen is significant
      // cp1251 letters order linguistically: а < б < ї < я, whatever their codes.
      {"\xE0", "\xE1", false, false, cmpLess}, {"\xBF", "\xFF", false, false, cmpLess},
      {"\xB3", "\xBF", false, false, cmpLess}, {"\xC0\xC1\xC2", "\xE0\xE1\xE2", true, false, cmpEqual},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Str(c.l).Compare(Str(c.r), false, c.ci, c.partial), c.result) << c.l << " vs " << c.r;

  TABSVariant w1, w2;
  w1.SetWideString(u"їжак");
  w2.SetWideString(u"ЇЖАК");
  EXPECT_EQ(w1.Compare(w2, false, true), cmpEqual);
  EXPECT_EQ(w1.Compare(w2), cmpLess);
  EXPECT_EQ(w1.Compare(Str("\xBF\xE6\xE0\xEA")), cmpEqual);  // ANSI meets wide
  // Length argument: only so many leading characters.
  EXPECT_EQ(CompareValues("abcX", "abcY", bftString, bftString, false, false, false, 3), cmpEqual);
  // A length of -1 means no limit, so the fourth character decides.
  EXPECT_EQ(CompareValues("abcX", "abcY", bftString, bftString, false, false, false, -1), cmpLess);
}

TEST_F(VariantCompare, NullsNumbersAndMixedTypes) {
  TABSVariant n(bftInteger), five = Int(5);
  // With the second argument true, the result says which side is NULL. Without it, NULL sorts
  // below any value and two NULLs are equal, even when their types differ.
  EXPECT_EQ(n.Compare(five, true), cmpLeftNull);
  EXPECT_EQ(n.Compare(five), cmpLess);
  EXPECT_EQ(five.Compare(n, true), cmpRightNull);
  EXPECT_EQ(five.Compare(n), cmpGreater);
  EXPECT_EQ(n.Compare(TABSVariant(), true), cmpBothNull);
  EXPECT_EQ(n.Compare(TABSVariant()), cmpEqual);

  TABSVariant c;
  c.SetCardinal(4000000000u);
  TABSVariant c2;
  c2.SetCardinal(1);
  EXPECT_EQ(c.Compare(c2), cmpGreater);  // unsigned
  // In 32 unsigned bits -1 would be 4294967295 and come out greater than 4000000000, so both sides
  // need the wider signed type.
  EXPECT_EQ(c.Compare(Int(-1)), cmpGreater);  // meet as LARGEINT
  TABSVariant f;
  f.SetFloat(2.5);
  // The INTEGER is raised to FLOAT. Cutting 2.5 down to 2 instead would make the two equal.
  EXPECT_EQ(Int(2).Compare(f), cmpLess);
  TABSVariant nan;
  nan.SetFloat(NAN);
  EXPECT_EQ(nan.Compare(f), cmpEqual);  // unordered counts as equal
  TABSVariant dt1, dt2;
  dt1.SetDateTime({10, 500});
  dt2.SetDateTime({10, 400});
  EXPECT_EQ(dt1.Compare(dt2), cmpGreater);
  TABSVariant t, fa;
  t.SetLogical(true);
  fa.SetLogical(false);
  // True is stored as -1, yet it must sort above false, so the raw numbers cannot be compared
  // directly.
  EXPECT_EQ(fa.Compare(t), cmpLess);

  TABSVariant day;
  day.SetDate(EncodeDate(2019, 3, 31));
  EXPECT_EQ(Str("2019-03-31").Compare(day), cmpEqual);  // text read as a date
  EXPECT_EQ(day.Compare(Str("2019-04-01")), cmpLess);
  EXPECT_EQ(Str("12").Compare(Int(12)), cmpEqual);      // CHAR side: compared as text
  // As text "9" follows "12" because the first characters decide; as numbers the order would be
  // reversed.
  EXPECT_EQ(Str("9").Compare(Int(12)), cmpGreater);

  TABSVariant m1, m2;
  m1.SetData("abc", 3, true, bftMemo);
  m2.SetData("abd", 3, true, bftMemo);
  EXPECT_EQ(m1.Compare(m2), cmpLess);
  EXPECT_EQ(m1.Compare(Str("abc")), cmpEqual);

  TABSVariant blob, blob2;
  blob.SetData("xy", 2, true, bftBlob);
  blob2.SetData("xy", 2, true, bftBlob);
  // A BLOB next to an INTEGER fails for lack of a common type. Two BLOBs do share one, but it has
  // no ordering, hence the different code below.
  EXPECT_EQ(ErrorOf([&] { blob.Compare(Int(1)); }),
            "30044: Cannot compare Incompatible DataTypes: 'BLOB' and 'INTEGER' - Native error: 30044");
  EXPECT_EQ(ErrorOf([&] { blob.Compare(blob2); }), "30047: Unknown DataType: 'BLOB' - Native error: 30047");
  // The number is turned into text, so nothing has to be parsed. Against a DATE the text itself is
  // parsed, and "x" fails.
  EXPECT_EQ(ErrorOf([&] { Str("x").Compare(Int(1)); }), "no error");
  EXPECT_EQ(ErrorOf([&] { Str("x").Compare(day); }),
            "30051: Cannot cast from 'STRING' to 'DATE' - Native error: 30051");
  EXPECT_EQ(ErrorOf([] { CompareValues(nullptr, "a", bftString, bftString, false, false, false, -1); }),
            "30140: Value is Null - Native error: 30140");

  // Sort keys need a plain -1, 0 or 1, so the NULL outcomes are folded in: a NULL on the left
  // gives -1, on the right 1, on both sides 0. The arrays l and r below run parallel to these
  // rows.
  const struct { int code; int key; } keys[] = {{0, 0}, {1, -1}, {2, 1}, {3, -1}, {4, 1}, {5, 0}};
  int32_t a = 1, b = 2;
  const int32_t* l[] = {&a, &a, &b, nullptr, &a, nullptr};
  const int32_t* r[] = {&a, &b, &a, &a, nullptr, nullptr};
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(CompareKeys(l[i], r[i], bftInteger, bftInteger, !l[i], !r[i], false, -1), keys[i].key) << i;
}

// The shortcuts of the cp1251 comparison (identical prefix cut, single
// character ranks) must agree with the platform collator on every pair of
// characters, in locales with and without contractions.
TEST(VariantCollation, AgreesWithThePlatformCollator) {
  // Czech is included because it sorts "ch" as one letter, which a character-by-character shortcut
  // would get wrong.
  for (const char* locale : {"uk_UA", "en_US", "cs_CZ", ""}) {
    SetEngineLocale(locale);
    for (bool caseless : {false, true}) {
      UErrorCode st = U_ZERO_ERROR;
      UCollator* ref = ucol_open(locale, &st);
      ASSERT_TRUE(U_SUCCESS(st));
      // Makes punctuation and spaces count, in line with the significant hyphen in the text cases
      // above.
      ucol_setAttribute(ref, UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &st);
      // Secondary strength ignores case but still tells accented letters apart.
      ucol_setStrength(ref, caseless ? UCOL_SECONDARY : UCOL_TERTIARY);
      int mismatches = 0;
      for (int a = 1; a < 256; ++a) {
        // Every seventh character is checked against all others, the rest against every fifth one,
        // which keeps the number of collator calls down.
        for (int b = 1; b < 256; b += (a % 7 == 0 ? 1 : 5)) {
          // Both strings begin with "ac", and one ends in "h". When both varying characters are
          // 'c', the common prefix is "acc", and cutting it off would tear the Czech "ch" of
          // "acch" apart.
          std::string l = std::string("ac") + char(a) + "h", r = std::string("ac") + char(b) + "a";
          std::u16string lw = AnsiToWide(l), rw = AnsiToWide(r);
          int want = ucol_strcoll(ref, reinterpret_cast<const UChar*>(lw.data()), int32_t(lw.size()),
                                  reinterpret_cast<const UChar*>(rw.data()), int32_t(rw.size()));
          // Results must match ICU's -1, 0 and 1 exactly, not just in sign. All mismatches are
          // counted, but only the first four are printed.
          if (CollateAnsi(l, r, caseless) != want && ++mismatches < 5)
            ADD_FAILURE() << locale << " " << a << " " << b << " caseless " << caseless;
        }
      }
      EXPECT_EQ(mismatches, 0) << locale;
      ucol_close(ref);
    }
  }
  SetEngineLocale("");
}

TEST_F(VariantCompare, Like) {
  // A doubled percent sign is not the same as a single one: "abc" matches "abc%" but not "abc%%".
  // The last row has many wildcards and no final "b", so a matcher that retries every split would
  // take extremely long to say no.
  const struct { const char* text; const char* pattern; bool ci; bool match; } cases[] = {
      {"", "%", false, true},          {"", "%%", false, false},       {"", "", false, true},
      {"a", "", false, false},         {"abc", "a%", false, true},     {"abc", "%c", false, true},
      {"abc", "%b%", false, true},     {"abc", "a_c", false, true},    {"abc", "a_", false, false},
      {"abc", "ABC", false, false},    {"abc", "ABC", true, true},     {"abc", "abc%", false, true},
      {"abc", "abc%%", false, false},  {"\xCF\xF0\xE8\xE2\xB3\xF2", "\xEF\xF0\xE8%", true, true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "%a%a%a%a%a%a%a%a%a%a%b", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(LikeMatch(c.text, c.pattern, false, c.ci, 0), c.match) << c.text << " LIKE " << c.pattern;
  // The escape turns the underscore into an ordinary character, so it matches "a_c" here and
  // rejects "abc" on the next line.
  EXPECT_TRUE(LikeMatch("a_c", "a!_c", true, false, '!'));
  EXPECT_FALSE(LikeMatch("abc", "a!_c", true, false, '!'));
  EXPECT_TRUE(LikeMatch("10%", "10!%", true, false, '!'));
  EXPECT_FALSE(LikeMatch("10!", "10!", true, false, '!'));  // a trailing escape matches nothing
  EXPECT_TRUE(LikeMatchWide(u"Київ", u"к%В", false, true, 0));
  EXPECT_FALSE(LikeMatchWide(u"Київ", u"к%В", false, false, 0));
  EXPECT_TRUE(LikeMatchWide(u"a_c", u"a#_c", true, true, u'#'));
}

TEST_F(VariantCompare, CaseMapping) {
  // The pairs lie at different distances: E0 and C0 are 0x20 apart, BF and AF 0x10, B3 and B2 just
  // 1. A fixed offset therefore cannot map the case of Ukrainian letters.
  EXPECT_EQ(AnsiUpperCase("abc\xE0\xFF\xBF\xB3"), "ABC\xC0\xDF\xAF\xB2");
  EXPECT_EQ(AnsiLowerCase("ABC\xC0\xDF\xAF\xB2"), "abc\xE0\xFF\xBF\xB3");
  EXPECT_EQ(WideUpperCase(u"ґанок"), u"ҐАНОК");
  EXPECT_EQ(Utf8ToAnsi("Київ"), "\xCA\xE8\xBF\xE2");
  EXPECT_EQ(AnsiToUtf8("\xCA\xE8\xBF\xE2"), "Київ");
  // The euro sign has a cp1251 code, 0x88, while the Japanese character has none and becomes a
  // question mark.
  EXPECT_EQ(WideToAnsi(u"€日"), "\x88?");
}

// The refusing conversion: what the lenient one would turn into '?' is refused,
// invisible format characters without a cp1251 form are left out.
TEST_F(VariantCompare, ExactUtf8ToAnsi) {
  // The fields are string views so that a row can carry a zero byte inside its text.
  struct Case {
    std::string_view utf8;
    bool ok;
    std::string_view ansi;
  };
  const Case cases[] = {
      {"", true, ""},
      {"Київ №5", true, "\xCA\xE8\xBF\xE2 \xB9\x35"},
      {std::string_view("a\0b", 3), true, std::string_view("a\0b", 3)},
      {"\xEF\xBB\xBF\xD0\x90\xE2\x80\x8B", true, "\xC0"},  // byte-order mark, zero-width space
      {"\xF3\xA0\x80\x81x", true, "x"},                      // a tag character
      {"日本", false, ""},
      {"\xF0\x9F\x98\x80", false, ""},
      {"\xEF\xBF\xBD", false, ""},  // U+FFFD itself
      {"a\xC3", false, ""},           // cut sequence
      {"\xC0\x80", false, ""},       // overlong
      {"\xED\xA0\x80", false, ""},  // encoded surrogate
  };
  for (const Case& c : cases) {
    // The old content shows whether out is really written: it must be replaced on success and
    // emptied on failure. For "a\xC3" not even the valid "a" may remain.
    std::string out = "stale";
    EXPECT_EQ(TryUtf8ToAnsi(c.utf8, out), c.ok) << c.utf8;
    EXPECT_EQ(out, c.ansi) << c.utf8;
  }
}

}  // namespace
