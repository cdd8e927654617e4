/*
 * Covers the life of a single value cell: how it gets and keeps its type, when it owns or borrows
 * its buffer, and how values enter and leave it through typed setters, raw data, generic values
 * and streams. Ordinary setters convert into the type the cell already has, while Assign, SetData
 * and LoadFromStream replace the type together with the value. ConvertTo and ChangeType keep the
 * value where it can be converted and differ in what they do on failure. A small in-memory stream
 * with a write limit supplies the short transfers for the error checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tests/EngineErrors.h"
#include "support/ABSMemoryManager.h"
#include "support/ABSStream.h"
#include "values/ABSCollation.h"
#include "values/ABSVariant.h"

using namespace tarvelon;

namespace {

// The engine locale is shared state outside the cells, so every test sets it first and puts the
// empty locale back afterwards.
class VariantCell : public ::testing::Test {
 protected:
  void SetUp() override { SetEngineLocale("en_US"); }
  void TearDown() override { SetEngineLocale(""); }
};

using tarvelon::testing::CatchEngineError;
using tarvelon::testing::ErrorOf;

// A stream over a byte vector that can be cut short to provoke short transfers.
class VectorStream : public TABSStream {
 public:
  std::vector<uint8_t> bytes;
  int64_t pos = 0;
  // An absolute position in the stream, not a count per call: bytes at or beyond it are refused.
  int64_t writeLimit = INT64_MAX;
  int64_t Read(void* buffer, int64_t count) override {
    // The outer max covers a position beyond the end, which Seek permits. The result is then 0
    // instead of a negative count.
    int64_t n = std::max<int64_t>(0, std::min<int64_t>(count, static_cast<int64_t>(bytes.size()) - pos));
    // An empty vector may return a null data pointer, so memcpy is skipped when there is nothing
    // to copy.
    if (n) std::memcpy(buffer, bytes.data() + pos, static_cast<size_t>(n));
    pos += n;
    return n;
  }
  int64_t Write(const void* buffer, int64_t count) override {
    // A write that crosses the limit is done in part. With a limit of 2, four bytes written at
    // position 0 store two and return 2, and the next call returns 0.
    int64_t n = std::min(count, writeLimit - pos);
    if (n <= 0) return 0;
    // The vector grows but is never cut here, so overwriting in the middle keeps the bytes after
    // it. A gap left by Seek is filled with zeros by resize.
    if (pos + n > static_cast<int64_t>(bytes.size())) bytes.resize(static_cast<size_t>(pos + n));
    std::memcpy(bytes.data() + pos, buffer, static_cast<size_t>(n));
    pos += n;
    return n;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    pos = origin == TSeekOrigin::soBeginning ? offset
          : origin == TSeekOrigin::soCurrent ? pos + offset
                                             : static_cast<int64_t>(bytes.size()) + offset;
    return pos;
  }
  void SetSize(int64_t n) override { bytes.resize(static_cast<size_t>(n)); }
};

TEST_F(VariantCell, StickyTypeAndConversionOnAssignment) {
  TABSVariant v;
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.BaseType(), bftUnknown);
  // The first setter gives an untyped cell its type. From then on setters convert to that type
  // instead of replacing it.
  v.SetInteger(5);
  EXPECT_EQ(v.BaseType(), bftInteger);
  v.SetString("12");  // converted into the cell's type
  EXPECT_EQ(v.BaseType(), bftInteger);
  EXPECT_EQ(v.GetInteger(), 12);
  EXPECT_EQ(ErrorOf([&] { v.SetString("1.5"); }),
            "30051: Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051");
  EXPECT_TRUE(v.IsNull());  // failed conversion: NULL of its own type
  EXPECT_EQ(v.BaseType(), bftInteger);
  // The fraction is cut off toward zero. This also shows that a cell left NULL by a failed
  // conversion can be assigned again.
  v.SetFloat(-3.9);
  EXPECT_EQ(v.GetInteger(), -3);

  TABSVariant f(bftFloat);
  f.SetInteger(7);
  EXPECT_EQ(f.BaseType(), bftFloat);
  EXPECT_EQ(f.GetFloat(), 7.0);
  EXPECT_EQ(f.GetString(), "7");  // getters convert a copy
  EXPECT_EQ(f.BaseType(), bftFloat);

  TABSVariant d(bftDate);
  d.SetString("2019-03-31");
  EXPECT_EQ(d.GetDate(), EncodeDate(2019, 3, 31));
  EXPECT_DOUBLE_EQ(d.GetDateSerial(), 43555);
  // A DATE drops the time part and does not round: 43556.9 is still day 43556, one after 43555.
  d.SetDateSerial(43556.9);
  EXPECT_EQ(d.GetDate(), EncodeDate(2019, 4, 1));
  TABSVariant tm;
  // The whole days are dropped and 0.75 of 86400000 ms is 64800000.
  tm.SetTimeSerial(2.75);
  EXPECT_EQ(tm.GetTime(), 64800000);
  tm.SetTimeSerial(0.99999999999);  // rounds up to the next midnight
  EXPECT_EQ(tm.GetTime(), 0);
  // NaN and a serial far outside the calendar must be refused before they are turned into a day
  // number. Only the code at the start of the message is compared.
  EXPECT_EQ(ErrorOf([&] { d.SetDateTimeSerial(NAN); }).substr(0, 6), "10007:");
  EXPECT_EQ(ErrorOf([&] { d.SetDateSerial(1e300); }).substr(0, 6), "10007:");

  TABSVariant e;
  e.SetExtended(1.0L / 3);
  // The cell keeps the ten significant bytes of an extended number, whatever size the platform
  // gives long double. The exact comparison below shows that no precision is lost.
  EXPECT_EQ(e.DataSize(), 10);
  EXPECT_EQ(e.GetExtended(), 1.0L / 3);
  TABSVariant b;
  b.SetLogical(true);
  // A LOGICAL takes two bytes, and true has all bits set, so the raw value reads as -1 and not 1.
  int16_t raw;
  std::memcpy(&raw, b.Data(), 2);
  EXPECT_EQ(raw, -1);
  EXPECT_EQ(b.GetString(), "True");
}

TEST_F(VariantCell, EmptyTextIsNull) {
  TABSVariant s;
  s.SetString("");
  EXPECT_TRUE(s.IsNull());
  EXPECT_EQ(s.BaseType(), bftString);
  EXPECT_EQ(s.GetString(), "");
  // GetString returns "" for a NULL cell, so a length of -1 is what tells NULL apart. GetInteger
  // has no such neutral value and raises an error.
  EXPECT_EQ(s.TextLength(), -1);
  EXPECT_EQ(ErrorOf([&] { s.GetInteger(); }), "30016: Value is Null - Native error: 30016");
  TABSVariant w;
  w.SetWideString(u"");
  EXPECT_TRUE(w.IsNull());
  TABSVariant i(bftInteger);
  // Empty text becomes NULL before any number is parsed, so this is no conversion error.
  i.SetString("");
  EXPECT_TRUE(i.IsNull());

  s.SetString("abc");
  EXPECT_EQ(s.TextLength(), 3);
  // The data size of a STRING includes the terminating zero, while the text length does not.
  EXPECT_EQ(s.DataSize(), 4);
  // The view points into the buffer about to be overwritten, so the setter must cope with a source
  // that overlaps its target.
  s.SetString(s.StringView().substr(1));  // from its own buffer
  EXPECT_EQ(s.GetString(), "bc");
  // The cell stays STRING, so the wide text is stored as cp1251, one byte per letter, even under
  // the en_US locale.
  s.SetWideString(u"Київ");
  EXPECT_EQ(s.BaseType(), bftString);
  EXPECT_EQ(s.GetWideString(), u"Київ");
  EXPECT_EQ(s.GetString(), "\xCA\xE8\xBF\xE2");
}

TEST_F(VariantCell, InPlaceAssignmentDoesNotAllocate) {
  TABSVariant v(bftInteger);
  v.SetInteger(1);
  void* buffer = v.Data();
  TABSVariant big;
  big.SetString(std::string(100, 'x'));  // a heap value
  // The counter is read after both cells have been filled, so their own allocations do not count.
  uint64_t before = MemoryManager().AllocationCount();
  for (int i = 0; i < 1000; ++i) {
    v.SetInteger(i);
    // SetNull has to keep the buffer. If it released it, the next SetInteger would have to
    // allocate and the address check below would fail.
    v.SetNull();
    v.SetInteger(i + 1);
  }
  int32_t record[4] = {1, 2, 3, 4};
  TABSVariant field;
  // Pointing one borrowing cell at record after record is how rows can be read without copying.
  // Each call replaces the previous pointer, so the cell ends at record[3].
  for (int i = 0; i < 4; ++i) field.SetData(&record[i], 4, false, bftInteger);
  EXPECT_EQ(MemoryManager().AllocationCount(), before);
  EXPECT_EQ(v.Data(), buffer);
  EXPECT_EQ(v.GetInteger(), 1000);
  EXPECT_TRUE(field.IsBorrowed());
  EXPECT_EQ(field.Data(), &record[3]);
  EXPECT_EQ(field.GetInteger(), 4);
  EXPECT_EQ(big.TextLength(), 100);
}

TEST_F(VariantCell, SetDataGetDataAssign) {
  char text[] = "hello";
  TABSVariant v;
  // The size of 6 counts the terminating zero of "hello". The true flag copies the bytes, so the
  // later change to text does not show.
  v.SetData(text, 6, true, bftString);
  text[0] = 'j';
  EXPECT_EQ(v.GetString(), "hello");
  EXPECT_FALSE(v.IsBorrowed());
  v.SetData(text, 6, false, bftString);
  EXPECT_TRUE(v.IsBorrowed());
  EXPECT_EQ(v.GetString(), "jello");

  char out[8] = {};
  EXPECT_TRUE(v.GetData(out, 8));
  EXPECT_STREQ(out, "jello");
  // A size of -1 switches off the size check, and the caller answers for the room. Otherwise the
  // terminator must fit too, so 5 bytes are too few for "jello".
  EXPECT_TRUE(v.GetData(out, -1));
  EXPECT_EQ(ErrorOf([&] { v.GetData(out, 5); }), "20056: Buffer size exceeded - Native error: 20056");
  EXPECT_NE(ErrorOf([&] { v.GetData(nullptr, -1); }), "no error");
  TABSVariant empty;
  // A STRING made of nothing but its terminator counts as NULL, and GetData then returns false.
  empty.SetData("", 1, true, bftString);
  EXPECT_FALSE(empty.GetData(out, 8));
  v.SetNull();
  EXPECT_FALSE(v.GetData(out, 8));
  int16_t small = 1;
  EXPECT_NE(ErrorOf([&] { v.SetData(&small, 2, true, bftInteger); }), "no error");

  TABSVariant a;
  a.SetString("copy me");
  TABSVariant c, s;
  c.Assign(a, true);
  // Without the copy flag s shares a's buffer, so it is valid only as long as that buffer is.
  s.Assign(a, false);
  EXPECT_NE(c.Data(), a.Data());
  EXPECT_EQ(s.Data(), a.Data());
  EXPECT_TRUE(s.IsBorrowed());
  EXPECT_EQ(c.Compare(a), cmpEqual);
  TABSVariant n(bftInteger);
  // Unlike a setter, Assign takes over the type even from a NULL: c changes from STRING to
  // INTEGER.
  c.Assign(n);
  EXPECT_TRUE(c.IsNull());
  EXPECT_EQ(c.BaseType(), bftInteger);

  // Copies out of the cell's own buffer.
  TABSVariant self;
  self.SetString(std::string(40, 'q') + "tail");
  // Offset 40 is where "tail" begins, and 5 bytes include its zero. The old buffer must not be
  // freed or overwritten before these bytes are copied.
  self.SetData(static_cast<char*>(self.Data()) + 40, 5, true, bftString);
  EXPECT_EQ(self.GetString(), "tail");
  TABSVariant view;
  view.Assign(self, false);
  // The same hazard by another route: view borrows self's buffer, so self must copy before it lets
  // the old buffer go.
  self.Assign(view, true);
  EXPECT_EQ(self.GetString(), "tail");

  TABSVariant moved(std::move(a));
  EXPECT_EQ(moved.GetString(), "copy me");
  TABSVariant copied = moved;
  EXPECT_EQ(copied.GetString(), "copy me");
  EXPECT_NE(copied.Data(), moved.Data());
}

TEST_F(VariantCell, ChangeTypeAndConvertTo) {
  TABSVariant v;
  v.SetString("42");
  // ConvertTo changes the type of the cell itself, so the text "42" becomes a two-byte SMALLINT.
  v.ConvertTo(bftSmallInt);
  EXPECT_EQ(v.BaseType(), bftSmallInt);
  EXPECT_EQ(v.DataSize(), 2);
  EXPECT_EQ(v.GetSmallInt(), 42);
  v.ConvertTo(bftWideString);
  EXPECT_EQ(v.GetWideString(), u"42");

  TABSVariant bad;
  bad.SetString("x1");
  EXPECT_EQ(ErrorOf([&] { bad.ConvertTo(bftInteger); }),
            "30051: Cannot cast from 'STRING' to 'INTEGER' - Native error: 30051");
  EXPECT_EQ(bad.GetString(), "x1");  // unchanged on failure
  bad.ChangeType(bftInteger);        // no error: NULL of the new type
  EXPECT_TRUE(bad.IsNull());
  EXPECT_EQ(bad.BaseType(), bftInteger);

  TABSVariant n(bftInteger);
  n.ConvertTo(bftBlob);  // a NULL cell just takes the type
  EXPECT_EQ(n.BaseType(), bftBlob);

  TABSVariant memo;
  // A MEMO holds its three characters without a terminator. Becoming a STRING adds one, hence the
  // size of 4.
  memo.SetData("abc", 3, true, bftMemo);
  memo.ConvertTo(bftString);
  EXPECT_EQ(memo.DataSize(), 4);
  EXPECT_EQ(memo.GetString(), "abc");
}

TEST_F(VariantCell, GenericValueExchange) {
  const struct { TABSGenericValue g; TABSBaseFieldType type; } in[] = {
      {TABSGenericValue::Smallint(-5), bftSmallInt},   {TABSGenericValue::Integer(7), bftInteger},
      {TABSGenericValue::Single(0.5f), bftSingle},     {TABSGenericValue::Double(2.5), bftFloat},
      {TABSGenericValue::Currency(1.25), bftCurrency}, {TABSGenericValue::Date(43555.5), bftDateTime},
      {TABSGenericValue::WideString(u"ж"), bftWideString}, {TABSGenericValue::Boolean(true), bftLogical},
      {TABSGenericValue::ShortInt(-1), bftShortInt},   {TABSGenericValue::Byte(200), bftByte},
      {TABSGenericValue::Word(60000), bftWord},        {TABSGenericValue::LongWord(4000000000u), bftCardinal},
      {TABSGenericValue::Int64(-9000000000LL), bftLargeInt}, {TABSGenericValue::String("abc"), bftString},
  };
  // Each generic kind goes into an untyped cell, which takes the matching type. Single and
  // currency values come back as Double, so only the number is compared, and 0.5 and 1.25 are
  // exact in binary.
  for (const auto& c : in) {
    TABSVariant v;
    v.SetGeneric(c.g);
    EXPECT_EQ(v.BaseType(), c.type) << int(c.type);
    TABSGenericValue back = v.GetGeneric();
    if (c.g.Kind() == gvSingle || c.g.Kind() == gvCurrency) {
      EXPECT_EQ(back.Kind(), gvDouble);
      EXPECT_EQ(back.AsDouble(), c.g.AsDouble());
    } else {
      EXPECT_TRUE(back == c.g) << int(c.type);
    }
  }
  TABSVariant v(bftInteger);
  v.SetInteger(3);
  v.SetGeneric(TABSGenericValue::Null());
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.BaseType(), bftInteger);
  EXPECT_EQ(v.GetGeneric().Kind(), gvNull);
  EXPECT_EQ(ErrorOf([&] { v.SetGeneric(TABSGenericValue::OfKind(gvDispatch)); }),
            "30113: Unsupported Variant Type 9 - Native error: 30113");
  TABSVariant m;
  m.SetData("abc", 3, true, bftMemo);
  EXPECT_EQ(ErrorOf([&] { m.GetGeneric(); }), "30114: Unsupported Variant Type MEMO - Native error: 30114");
  TABSVariant blob;
  // The length is given explicitly, so the zero byte in the middle must survive the way out.
  blob.SetData("a\0b", 3, true, bftBlob);
  EXPECT_EQ(blob.GetGeneric().AsString(), std::string("a\0b", 3));
  TABSVariant t;
  t.SetTime(43200000);
  EXPECT_EQ(t.GetGeneric().AsDouble(), 0.5);
}

TEST_F(VariantCell, StreamRoundTrips) {
  std::vector<TABSVariant> cells(6);
  cells[0].SetInteger(-7);
  cells[1].SetString("текст");
  cells[2].SetWideString(u"ширше");
  cells[3].SetExtended(2.5L);
  cells[4] = TABSVariant(bftDate);  // NULL with a type
  cells[5].SetDateTime({737149, 1000});
  VectorStream s;
  for (const auto& c : cells) c.SaveToStream(s);
  // A value is stored as a two-byte type, a four-byte size and then the data, low byte first. Here
  // that is INTEGER (7), size 4, and -7 as F9 FF FF FF.
  EXPECT_EQ(std::vector<uint8_t>(s.bytes.begin(), s.bytes.begin() + 10),
            (std::vector<uint8_t>{7, 0, 4, 0, 0, 0, 0xF9, 0xFF, 0xFF, 0xFF}));
  s.pos = 0;
  for (const auto& c : cells) {
    // The target starts with another type and a value, so loading must replace both, also when the
    // stored cell is NULL.
    TABSVariant r(bftFloat);
    r.SetFloat(1);
    r.LoadFromStream(s);
    EXPECT_EQ(r.BaseType(), c.BaseType());
    EXPECT_EQ(r.IsNull(), c.IsNull());
    EXPECT_EQ(r.DataSize(), c.IsNull() ? 0 : c.DataSize());
    EXPECT_EQ(r.Compare(c, true), c.IsNull() ? cmpBothNull : cmpEqual);
  }
  // Ending exactly at the last byte proves that each load consumed just what its save had written.
  EXPECT_EQ(s.pos, static_cast<int64_t>(s.bytes.size()));
  // A fixed-type value streamed with spare bytes after it still loads.
  VectorStream wide;
  // The size field says 6, two more than an INTEGER needs. The value is taken from the first four
  // bytes, and the cell keeps the size of 6.
  wide.bytes = {7, 0, 6, 0, 0, 0, 0x2A, 0, 0, 0, 0, 0};
  TABSVariant loaded;
  loaded.LoadFromStream(wide);
  EXPECT_EQ(loaded.GetInteger(), 42);
  EXPECT_EQ(loaded.DataSize(), 6);

  // Short reads and writes, and sizes that do not fit the type.
  const struct { std::vector<uint8_t> bytes; int code; } bad[] = {
      {{}, 10183},
      {{7}, 10184},
      {{7, 0, 4, 0}, 10185},
      {{3, 0, 10, 0, 0, 0, 'a'}, 10003},
      {{7, 0, 2, 0, 0, 0, 1, 2}, 10003},
      {{3, 0, 0xFF, 0xFF, 0xFF, 0xFF}, 10003},
      {{99, 255}, 10002},
  };
  // The first three inputs end before the type, inside it and inside the size, and each has its
  // own code. Sizes larger than the remaining data or smaller than the type needs give 10003, and
  // an unknown type gives 10002 before any size is read.
  for (const auto& b : bad) {
    VectorStream in;
    in.bytes = b.bytes;
    TABSVariant r;
    EXPECT_EQ(CatchEngineError([&] { r.LoadFromStream(in); }).NativeError(), b.code);
  }
  for (int limit = 0; limit < 4; ++limit) {
    VectorStream out;
    // The limits stop the save before the type, halfway through it, before the size, and two bytes
    // into the data, as type and size together take 6 bytes.
    const int64_t limits[] = {0, 1, 2, 8};
    const int codes[] = {10179, 10180, 10181, 10182};
    out.writeLimit = limits[limit];
    EXPECT_EQ(CatchEngineError([&] { cells[1].SaveToStream(out); }).NativeError(), codes[limit]) << limit;
  }
}

}  // namespace
