/*
 * Exercises in-place arithmetic on value cells: each operation overwrites its left cell with the
 * result and may change that cell's type as well. The tests therefore build operands with the
 * setters, apply an operation, and often read the base type before the value, because a typed
 * getter converts and would hide a wrong type. NULL handling, the choice of a common type, integer
 * and floating division, and sign change are covered in turn. Refused operations are compared by
 * the full message text that ErrorOf returns.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "tests/EngineErrors.h"
#include "values/ABSCollation.h"
#include "values/ABSVariant.h"

using namespace tarvelon;

namespace {

using tarvelon::testing::ErrorOf;

TABSVariant Int(int32_t v) {
  TABSVariant c;
  c.SetInteger(v);
  return c;
}
TABSVariant Str(const char* s) {
  TABSVariant c(bftString);
  c.SetString(s);
  return c;
}

// NULL is not treated the same on both sides of text. A NULL on the right leaves text as it was, a
// NULL text on the left takes over the type and value of the right cell, and with numbers a NULL
// on either side gives NULL while the INTEGER type stays.
TEST(VariantArith, NullRules) {
  TABSVariant abc = Str("abc");
  abc.Add(TABSVariant(bftString));
  EXPECT_EQ(abc.GetString(), "abc");  // text + NULL: unchanged
  TABSVariant nullText(bftString);
  nullText.Add(Int(5));
  EXPECT_EQ(nullText.BaseType(), bftInteger);  // takes a copy of the right cell
  EXPECT_EQ(nullText.GetInteger(), 5);
  TABSVariant five = Int(5);
  five.Add(TABSVariant(bftInteger));
  EXPECT_TRUE(five.IsNull());
  EXPECT_EQ(five.BaseType(), bftInteger);
  TABSVariant nullInt(bftInteger);
  nullInt.Add(Int(1));
  EXPECT_TRUE(nullInt.IsNull());
  // Pass 0 multiplies and pass 1 divides. The right-hand NULL here has no type at all, and
  // dividing by it must give NULL, not a division error.
  for (int op = 0; op < 2; ++op) {
    TABSVariant l = Int(6), n(bftInteger);
    op ? l.Divide(TABSVariant()) : l.Multiply(TABSVariant());
    EXPECT_TRUE(l.IsNull());
    op ? n.Divide(Int(2)) : n.Multiply(Int(2));
    EXPECT_TRUE(n.IsNull());
  }
  TABSVariant neg(bftInteger);
  neg.Negate();
  EXPECT_TRUE(neg.IsNull());
}

TEST(VariantArith, ResultsByCommonType) {
  TABSVariant s = Str("ab");
  s.Add(Str("cd"));
  EXPECT_EQ(s.GetString(), "abcd");
  // Text meeting a number stays text: 12 is turned into "12" and appended, so the left cell's type
  // decides here.
  s.Add(Int(12));
  EXPECT_EQ(s.GetString(), "abcd12");
  TABSVariant w;
  w.SetWideString(u"ж");
  w.Add(Str("x"));
  EXPECT_EQ(w.GetWideString(), u"жx");

  TABSVariant i = Int(INT32_MAX);
  i.Add(Int(1));
  EXPECT_EQ(i.GetInteger(), INT32_MIN);  // wraps in the type's width
  TABSVariant sm;
  sm.SetSmallInt(-3);
  TABSVariant wd;
  wd.SetWord(10);
  // SMALLINT and WORD meet as WORD, so -3 becomes 65533. Adding 10 gives 65543, which wraps at
  // 65536 to 7.
  sm.Add(wd);
  EXPECT_EQ(sm.BaseType(), bftWord);
  EXPECT_EQ(sm.GetWord(), 7);
  // Adding zero leaves the value alone, so this line checks nothing but the promotion from WORD to
  // INTEGER.
  wd.Add(Int(0));
  EXPECT_EQ(wd.BaseType(), bftInteger);

  TABSVariant f;
  f.SetFloat(1.5);
  f.Multiply(Int(3));
  EXPECT_EQ(f.GetFloat(), 4.5);
  TABSVariant cur;
  cur.SetCurrency(2.5);
  TABSVariant fl;
  fl.SetFloat(0.5);
  // The common type of FLOAT and CURRENCY depends on the order: the right operand's type wins in
  // both directions. This addition must come before cur.Add(fl2), which turns cur itself into a
  // FLOAT.
  fl.Add(cur);
  EXPECT_EQ(fl.BaseType(), bftCurrency);
  TABSVariant fl2;
  fl2.SetFloat(0.5);
  cur.Add(fl2);
  EXPECT_EQ(cur.BaseType(), bftFloat);
  EXPECT_EQ(cur.GetFloat(), 3.0);

  TABSVariant dt;
  dt.SetDateTime({100, 80000000});
  TABSVariant more;
  more.SetDateTime({1, 10000000});
  // The times add up to 90000000 ms. A day has 86400000, so 3600000 remain and one day is carried:
  // 100 + 1 + 1 = 102.
  dt.Add(more);
  EXPECT_EQ(dt.GetDateTime().Date, 102);  // milliseconds carried into days
  EXPECT_EQ(dt.GetDateTime().Time, 3600000);
  TABSVariant t;
  t.SetTime(80000000);
  t.Add(Int(10000000));
  EXPECT_EQ(t.GetTime(), 90000000);  // TIME is not reduced modulo a day
  // A TIME meets a date as a DATETIME without a day: it adds its time of day only.
  const struct { TABSBaseFieldType leftType; int32_t leftDay, leftMs, rightMs, day, ms; } withTime[] = {
      {bftDate, 737149, 0, 36000000, 737149, 36000000},
      {bftDateTime, 737149, 80000000, 10000000, 737150, 3600000},
      {bftDateTime, EmptyDate, 80000000, 10000000, EmptyDate, 90000000},
  };
  // The first row shows a DATE widening to DATETIME. The second carries 90000000 ms into the next
  // day, leaving 3600000. The third has no day to carry into, so the day stays EmptyDate and the
  // time stays at 90000000.
  for (const auto& c : withTime) {
    TABSVariant l, r;
    if (c.leftType == bftDate) l.SetDate(c.leftDay);
    else l.SetDateTime({c.leftDay, c.leftMs});
    r.SetTime(c.rightMs);
    l.Add(r);
    EXPECT_EQ(l.BaseType(), bftDateTime);
    EXPECT_EQ(l.GetDateTime().Date, c.day) << c.leftDay;
    EXPECT_EQ(l.GetDateTime().Time, c.ms) << c.leftDay;
  }
  TABSVariant b;
  b.SetLogical(false);
  TABSVariant tr;
  tr.SetLogical(true);
  b.Multiply(tr);
  EXPECT_TRUE(b.GetLogical());

  TABSVariant txt = Str("a");
  // Both operands are text, so they already share a type, and it is the operator that refuses
  // them. Multiply and Divide report different codes.
  EXPECT_EQ(ErrorOf([&] { txt.Multiply(Str("b")); }),
            "30126: Not numeric argument in numeric operator '*' - Native error: 30126");
  EXPECT_EQ(ErrorOf([&] { txt.Divide(Str("b")); }),
            "30127: Not numeric argument in numeric operator '/' - Native error: 30127");
  TABSVariant blob;
  blob.SetData("xy", 2, true, bftBlob);
  EXPECT_EQ(ErrorOf([&] { blob.Add(Int(1)); }),
            "30052: Cannot cast from 'BLOB' to 'Unknown' - Native error: 30052");
}

TEST(VariantArith, Division) {
  // Quotients are cut toward zero, so -7 / 2 is -3 and not -4. INT32_MIN / 1 is a valid division
  // and must not trip the overflow check.
  const struct { int32_t a, b, q; } ints[] = {{7, 2, 3}, {-7, 2, -3}, {7, -2, -3}, {INT32_MIN, 1, INT32_MIN}};
  for (const auto& c : ints) {
    TABSVariant v = Int(c.a);
    v.Divide(Int(c.b));
    EXPECT_EQ(v.GetInteger(), c.q) << c.a << "/" << c.b;
  }
  TABSVariant c;
  // The value lies above INT32_MAX. Read as a signed 32-bit number it would be -294967296, and the
  // quotient would come out negative.
  c.SetCardinal(4000000000u);
  TABSVariant two;
  two.SetCardinal(2);
  c.Divide(two);
  EXPECT_EQ(c.GetCardinal(), 2000000000u);  // unsigned division

  // The left cell is taken by value, so Divide changes a copy and cells such as dt can serve in
  // several checks.
  auto divide = [](TABSVariant l, const TABSVariant& r) { return ErrorOf([&] { l.Divide(r); }); };
  TABSVariant f0, f1, z;
  f0.SetFloat(0);
  f1.SetFloat(1);
  z.SetFloat(0);
  TABSVariant big;
  big.SetLargeInt(INT64_MIN);
  TABSVariant minus1;
  minus1.SetLargeInt(-1);
  TABSVariant dt;
  dt.SetDateTime({10, 0});
  EXPECT_EQ(divide(Int(7), Int(0)), "30128: Division error: Division by zero - Native error: 30128");
  // The true quotient, 2147483648, is one more than INT32_MAX, so it is reported instead of
  // wrapping as Add does.
  EXPECT_EQ(divide(Int(INT32_MIN), Int(-1)), "30128: Division error: Integer overflow - Native error: 30128");
  EXPECT_EQ(divide(big, minus1), "30128: Division error: Integer overflow - Native error: 30128");
  EXPECT_EQ(divide(f1, z), "30128: Division error: Floating point division by zero - Native error: 30128");
  // 0 / 0 has a message of its own, separate from that of 1 / 0 above.
  EXPECT_EQ(divide(f0, z), "30128: Division error: Invalid floating point operation - Native error: 30128");
  EXPECT_EQ(divide(dt, dt), "30128: Division error: Division by zero - Native error: 30128");
  TABSVariant s;
  s.SetShortInt(-128);
  TABSVariant m1;
  m1.SetShortInt(-1);
  // -128 / -1 is 128, which does not fit 8 bits and comes back as -128. INTEGER and LARGEINT raise
  // an error in the same situation.
  s.Divide(m1);
  EXPECT_EQ(s.GetShortInt(), -128);  // narrow types wrap
}

TEST(VariantArith, Negate) {
  TABSVariant i = Int(5);
  i.Negate();
  EXPECT_EQ(i.GetInteger(), -5);
  TABSVariant b;
  b.SetByte(200);
  // An unsigned cell moves to the signed type of the same width. For BYTE 200 that leaves -200
  // modulo 256, which is 56, so large values do not keep their magnitude.
  b.Negate();
  EXPECT_EQ(b.BaseType(), bftShortInt);
  EXPECT_EQ(b.GetShortInt(), static_cast<int8_t>(-200));
  TABSVariant w;
  w.SetWord(7);
  w.Negate();
  EXPECT_EQ(w.BaseType(), bftSmallInt);
  EXPECT_EQ(w.GetSmallInt(), -7);
  TABSVariant c;
  c.SetCardinal(3);
  c.Negate();
  EXPECT_EQ(c.BaseType(), bftInteger);
  EXPECT_EQ(c.GetInteger(), -3);
  TABSVariant l;
  l.SetLogical(true);
  l.Negate();
  EXPECT_FALSE(l.GetLogical());
  TABSVariant e;
  e.SetExtended(2.5L);
  e.Negate();
  EXPECT_EQ(e.GetExtended(), -2.5L);
  TABSVariant d;
  d.SetDate(10);
  d.Negate();
  EXPECT_EQ(d.GetDate(), -10);
  TABSVariant t;
  t.SetTime(10);
  // DATE can change its sign but TIME cannot, although both hold a plain count.
  EXPECT_EQ(ErrorOf([&] { t.Negate(); }),
            "30123: Cannot invert value with not numeric type 'TIME' - Native error: 30123");
  TABSVariant s = Str("x");
  EXPECT_NE(ErrorOf([&] { s.Negate(); }), "no error");
  // A borrowed buffer is never written.
  int32_t record = 9;
  TABSVariant f;
  // The false argument makes the cell point at record instead of copying it. Negate must therefore
  // move the value into storage of the cell's own: 9 becomes -9, then -8, while record keeps 9.
  f.SetData(&record, 4, false, bftInteger);
  f.Negate();
  f.Add(Int(1));
  EXPECT_EQ(f.GetInteger(), -8);
  EXPECT_EQ(record, 9);
}

}  // namespace
