/*
 * Converts a stored value from one base type to another and finds the type two operands combine
 * to. ConvertValueInto checks the pair with Defined, then Convert reads the source by its category
 * and the Write helpers put the result into a TABSValueBuffer, so a pair seldom needs code of its
 * own. Text sources pass through ConvertText and the TextTo parsers. Syntax and range failures
 * travel as exceptions up to ConvertValueInto, which lets EABSException through and turns other
 * standard exceptions into a cast error. ResultType and ResultFieldType are separate lookups in
 * the two tables.
 */
#include "values/ABSConvert.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "values/ABSCollation.h"
#include "values/ABSDateTime.h"
#include "values/ABSRawValue.h"

namespace tarvelon {

// LoadExtended and StoreExtended copy the first 10 bytes of a long double as the stored value,
// which works only with this 64-bit mantissa, so other platforms stop at compile time.
static_assert(std::numeric_limits<long double>::digits == 64, "EXTENDED needs the x87 80-bit real");

namespace {

// The left operand's type number picks the row, the right one's the column, and the entry is the
// number of the result type. ResultType uses this table for every mode except 1. Renumbering
// TABSBaseFieldType would break both tables.
constexpr uint8_t kPromote0[25][25] = {
    { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0},
    { 0,  1,  2,  3,  4,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  0,  1,  2,  1,  1,  0,  0},
    { 0,  2,  2,  2,  4,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  0,  2,  2,  2,  2,  0,  0},
    { 0,  3,  2,  3,  4,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  0,  3,  4,  3,  3,  0,  0},
    { 0,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  0,  4,  4,  4,  4,  0,  0},
    { 0,  1,  2,  3,  4,  5,  6,  7,  8,  6, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0,  5, 22,  0,  0},
    { 0,  1,  2,  3,  4,  6,  6,  7,  8,  6, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0,  6, 22,  0,  0},
    { 0,  1,  2,  3,  4,  7,  7,  7,  8,  7,  7,  8, 12, 13, 14, 15, 16, 17,  0,  0,  0,  7, 22,  0,  0},
    { 0,  1,  2,  3,  4,  8,  8,  8,  8,  8,  8,  8, 12, 13, 14, 15, 16, 17,  0,  0,  0,  8, 22,  0,  0},
    { 0,  1,  2,  3,  4,  6,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0,  9, 22,  0,  0},
    { 0,  1,  2,  3,  4,  7,  7,  7,  8, 10, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0, 10, 22,  0,  0},
    { 0,  1,  2,  3,  4,  8,  8,  8,  8, 11, 11, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0, 11, 22,  0,  0},
    { 0,  1,  2,  3,  4, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17,  0,  0,  0, 12, 22,  0,  0},
    { 0,  1,  2,  3,  4, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17,  0,  0,  0, 13, 22,  0,  0},
    { 0,  1,  2,  3,  4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17,  0,  0,  0, 14, 22,  0,  0},
    { 0,  1,  2,  3,  4, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 17, 17,  0,  0,  0,  0,  0,  0,  0},
    { 0,  1,  2,  3,  4, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17,  0,  0,  0,  0,  0,  0,  0},
    { 0,  1,  2,  3,  4, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17,  0,  0,  0,  0,  0,  0,  0},
    { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0},
    { 0,  1,  2,  3,  4,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  2,  0,  0,  0,  0},
    { 0,  2,  2,  4,  4,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  0,  0,  0,  0},
    { 0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14,  0,  0,  0,  0,  0,  0, 21,  0,  0,  0},
    { 0,  1,  2,  3,  4, 22, 22, 22, 22, 22, 22, 22, 12, 13, 14,  0,  0,  0,  0,  0,  0,  0, 22,  0,  0},
    { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0},
    { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0},
};
// Indexed like kPromote0, but used for mode 1. A new base type needs a row and a column in both
// tables.
constexpr uint8_t kPromote1[25][25] = {
    { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0},
    { 0,  1,  2,  3,  4,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1, 15, 16, 17,  0,  1,  2,  1,  1,  0,  0},
    { 0,  2,  2,  2,  4,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2, 15, 16, 17,  0,  2,  2,  2,  2,  0,  0},
    { 0,  3,  2,  3,  4,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3, 15, 16, 17,  0,  3,  4,  3,  3,  0,  0},
    { 0,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4,  4, 15, 16, 17,  0,  4,  4,  4,  4,  0,  0},
    { 0,  1,  2,  3,  4,  5,  6,  7,  8,  6, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0,  5, 22,  0,  0},
    { 0,  1,  2,  3,  4,  6,  6,  7,  8,  6, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0,  6, 22,  0,  0},
    { 0,  1,  2,  3,  4,  7,  7,  7,  8,  7,  7,  8, 12, 13, 14, 15, 16, 17,  0,  0,  0,  7, 22,  0,  0},
    { 0,  1,  2,  3,  4,  8,  8,  8,  8,  8,  8,  8, 12, 13, 14, 15, 16, 17,  0,  0,  0,  8, 22,  0,  0},
    { 0,  1,  2,  3,  4,  6,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0,  9, 22,  0,  0},
    { 0,  1,  2,  3,  4,  7,  7,  7,  8, 10, 10, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0, 10, 22,  0,  0},
    { 0,  1,  2,  3,  4,  8,  8,  8,  8, 11, 11, 11, 12, 13, 14, 15, 16, 17,  0,  0,  0, 11, 22,  0,  0},
    { 0,  1,  2,  3,  4, 12, 12, 12, 12, 12, 12, 12, 12, 13, 14, 15, 16, 17,  0,  0,  0, 12, 22,  0,  0},
    { 0,  1,  2,  3,  4, 13, 13, 13, 13, 13, 13, 13, 13, 13, 14, 15, 16, 17,  0,  0,  0, 13, 22,  0,  0},
    { 0,  1,  2,  3,  4, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 15, 16, 17,  0,  0,  0, 14, 22,  0,  0},
    { 0, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 17, 17,  0,  0,  0,  0,  0,  0,  0},
    { 0, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 17, 16, 17,  0,  0,  0,  0,  0,  0,  0},
    { 0, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17, 17,  0,  0,  0,  0,  0,  0,  0},
    { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0},
    { 0,  1,  2,  3,  4,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  1,  2,  0,  0,  0,  0},
    { 0,  2,  2,  4,  4,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  0,  0,  0,  0},
    { 0,  1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14,  0,  0,  0,  0,  0,  0, 21,  0,  0,  0},
    { 0,  1,  2,  3,  4, 22, 22, 22, 22, 22, 22, 22, 12, 13, 14,  0,  0,  0,  0,  0,  0,  0, 22,  0,  0},
    { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0},
    { 0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0},
};

enum class Cat : uint8_t { None, Text, Int, Real, Currency, Date, Time, DateTime, Logical, Blob };

// A type that is not listed falls to None, which Defined refuses as source and as target, so a new
// base type must be added here before it can be converted.
constexpr Cat CategoryOf(TABSBaseFieldType t) {
  switch (t) {
    case bftChar: case bftWideChar: case bftString: case bftWideString: case bftMemo: case bftWideMemo:
      return Cat::Text;
    case bftShortInt: case bftSmallInt: case bftInteger: case bftLargeInt: case bftByte: case bftWord:
    case bftCardinal:
      return Cat::Int;
    case bftSingle: case bftFloat: case bftExtended:
      return Cat::Real;
    case bftCurrency: return Cat::Currency;
    case bftDate: return Cat::Date;
    case bftTime: return Cat::Time;
    case bftDateTime: return Cat::DateTime;
    case bftLogical: return Cat::Logical;
    case bftBlob: case bftBytes: case bftVarBytes: return Cat::Blob;
    default: return Cat::None;
  }
}

// The defined pairs of the conversion matrix.
bool Defined(TABSBaseFieldType from, TABSBaseFieldType to) {
  Cat f = CategoryOf(from), t = CategoryOf(to);
  // A value of the Blob category is never a source, though bftBlob can be a target.
  if (f == Cat::None || t == Cat::None || f == Cat::Blob) return false;
  // Memos can be read but not produced, not even from another memo. With these four refused,
  // bftBlob is the one Blob target left.
  if (to == bftMemo || to == bftWideMemo || to == bftBytes || to == bftVarBytes) return false;
  switch (f) {
    case Cat::Text:
      return true;  // every remaining target, BLOB included
    case Cat::Int: case Cat::Real: case Cat::Date: case Cat::Time: case Cat::DateTime:
      return t != Cat::Blob;
    case Cat::Currency:
      // The rule is one-way: dates and times convert to currency, but currency does not convert to
      // them.
      return t != Cat::Blob && t != Cat::Date && t != Cat::Time && t != Cat::DateTime;
    case Cat::Logical:
      // WriteNumber would accept a logical value for currency and date targets too, so this line
      // alone keeps those pairs out.
      return t == Cat::Text || t == Cat::Int || t == Cat::Real || t == Cat::Logical;
    default:
      return false;
  }
}

[[noreturn]] void CastError(int32_t code, TABSBaseFieldType from, TABSBaseFieldType to) {
  throw EABSException::CreateFmt(code, "Cannot cast from '%s' to '%s'", {BaseTypeName(from), BaseTypeName(to)});
}

using raw::AnsiLen;
using raw::Load;
using raw::WideLen;

long double LoadExtended(const void* p) {
  // Starts at zero because memcpy fills 10 bytes of an object that is larger than that.
  long double v = 0;
  std::memcpy(&v, p, 10);
  return v;
}

void StoreExtended(void* p, long double v) { std::memcpy(p, &v, 10); }

int64_t LoadInt(const void* p, TABSBaseFieldType t) {
  // Reads with the source's own width and sign before widening: the byte 0xFF is -1 as bftShortInt
  // and 255 as bftByte.
  switch (t) {
    case bftShortInt: return Load<int8_t>(p);
    case bftSmallInt: return Load<int16_t>(p);
    case bftInteger: return Load<int32_t>(p);
    case bftLargeInt: return Load<int64_t>(p);
    case bftByte: return Load<uint8_t>(p);
    case bftWord: return Load<uint16_t>(p);
    case bftCardinal: return Load<uint32_t>(p);
    default: return 0;
  }
}

long double LoadReal(const void* p, TABSBaseFieldType t) {
  switch (t) {
    case bftSingle: return Load<float>(p);
    // Currency is stored as a double, not as a scaled integer.
    case bftFloat: case bftCurrency: return Load<double>(p);
    case bftExtended: return LoadExtended(p);
    default: return 0;
  }
}

std::u16string LoadWide(const void* p, size_t n) {
  // n counts 16-bit units, not bytes. Copying by memcpy means the source needs no particular
  // alignment.
  std::u16string w(n, u'\0');
  if (n) std::memcpy(w.data(), p, n * 2);
  return w;
}

// Text of a text source as ANSI.
std::string AnsiOf(const void* src, int32_t size, TABSBaseFieldType t) {
  switch (t) {
    case bftChar: case bftString:
      return std::string(static_cast<const char*>(src), AnsiLen(src, size));
    case bftMemo:
      // A memo with a size of 0 or more is taken whole, zero bytes included; a negative size
      // leaves the length to AnsiLen.
      return std::string(static_cast<const char*>(src), size < 0 ? AnsiLen(src, -1) : static_cast<size_t>(size));
    case bftWideChar: case bftWideString:
      return WideToAnsi(LoadWide(src, WideLen(src, size)));
    case bftWideMemo:
      // The size is in bytes, so it is halved, and an odd last byte is dropped: 7 bytes give 3
      // units.
      return WideToAnsi(LoadWide(src, size < 0 ? WideLen(src, -1) : static_cast<size_t>(size) / 2));
    default:
      return {};
  }
}

std::u16string WideOf(const void* src, int32_t size, TABSBaseFieldType t) {
  switch (t) {
    case bftWideChar: case bftWideString:
      return LoadWide(src, WideLen(src, size));
    case bftWideMemo:
      return LoadWide(src, size < 0 ? WideLen(src, -1) : static_cast<size_t>(size) / 2);
    default:
      // Narrow sources are read by AnsiOf first, so their length rules live in one place.
      return AnsiToWide(AnsiOf(src, size, t));
  }
}

void WriteAnsi(TABSValueBuffer& out, std::string_view s) {
  // The terminator counts in the reserved size, so empty text still yields a value of one byte.
  auto* d = static_cast<char*>(out.Reserve(static_cast<int32_t>(s.size() + 1)));
  if (!s.empty()) std::memcpy(d, s.data(), s.size());
  d[s.size()] = 0;
}

void WriteWide(TABSValueBuffer& out, std::u16string_view s) {
  auto* d = static_cast<char*>(out.Reserve(static_cast<int32_t>((s.size() + 1) * 2)));
  if (!s.empty()) std::memcpy(d, s.data(), s.size() * 2);
  // d is a char pointer, so the offset is in bytes and the terminator takes two of them.
  std::memset(d + s.size() * 2, 0, 2);
}

// Text into a text target of either width.
void WriteText(TABSValueBuffer& out, TABSBaseFieldType to, std::string_view ansi) {
  if (IsWideBaseType(to)) WriteWide(out, AnsiToWide(ansi));
  else WriteAnsi(out, ansi);
}

template <class T>
void Store(TABSValueBuffer& out, T v) {
  std::memcpy(out.Reserve(sizeof(T)), &v, sizeof(T));
}

void WriteInt(TABSValueBuffer& out, TABSBaseFieldType to, int64_t v) {
  // Narrowing keeps the low bits without a range check: 300 into bftByte is stored as 44. The text
  // parsers and TruncReal limit a value to 32 or 64 bits, not to the width of the target.
  switch (to) {
    case bftShortInt: Store(out, static_cast<int8_t>(v)); break;
    case bftSmallInt: Store(out, static_cast<int16_t>(v)); break;
    case bftInteger: Store(out, static_cast<int32_t>(v)); break;
    case bftLargeInt: Store(out, v); break;
    case bftByte: Store(out, static_cast<uint8_t>(v)); break;
    case bftWord: Store(out, static_cast<uint16_t>(v)); break;
    case bftCardinal: Store(out, static_cast<uint32_t>(v)); break;
    default: break;
  }
}

void WriteReal(TABSValueBuffer& out, TABSBaseFieldType to, long double v) {
  switch (to) {
    case bftSingle: {
      float f = static_cast<float>(v);
      // A finite value that becomes infinite as a float, such as 1e40, raises, while an infinity
      // or NaN from the source passes through. The test comes before Store, so the buffer is
      // untouched on failure.
      if (std::isinf(f) && std::isfinite(v)) throw EConvertError("Floating point overflow");
      Store(out, f);
      break;
    }
    case bftFloat: case bftCurrency: {
      double d = static_cast<double>(v);
      if (std::isinf(d) && std::isfinite(v)) throw EConvertError("Floating point overflow");
      Store(out, d);
      break;
    }
    case bftExtended: StoreExtended(out.Reserve(10), v); break;
    default: break;
  }
}

// True is stored as -1, all 16 bits set; Convert reads any nonzero value as true.
void WriteLogical(TABSValueBuffer& out, bool v) { Store(out, static_cast<int16_t>(v ? -1 : 0)); }

int64_t TruncReal(long double v) {
  long double t = std::trunc(v);
  // The test is negated so that NaN, which fails every comparison, raises too. The upper bound is
  // exclusive because 2^63 is one past the largest int64_t.
  if (!(t >= -9223372036854775808.0L && t < 9223372036854775808.0L)) throw EConvertError("Invalid floating point operation");
  return static_cast<int64_t>(t);
}

int32_t ToInt32Checked(long double v) {
  long double t = std::trunc(v);
  // Negated for NaN as in TruncReal. The fraction is dropped before the test, so 2147483647.9
  // passes as 2147483647.
  if (!(t >= INT32_MIN && t <= INT32_MAX)) throw EConvertError("Value out of range");
  return static_cast<int32_t>(t);
}

// A number (integer or real) into any numeric, date or logical target.
void WriteNumber(TABSValueBuffer& out, TABSBaseFieldType to, bool isInt, int64_t i, long double r) {
  switch (CategoryOf(to)) {
    case Cat::Int: WriteInt(out, to, isInt ? i : TruncReal(r)); return;
    case Cat::Real: case Cat::Currency: WriteReal(out, to, isInt ? static_cast<long double>(i) : r); return;
    case Cat::Logical: WriteLogical(out, isInt ? i != 0 : r != 0); return;
    case Cat::Date: Store(out, isInt ? static_cast<int32_t>(i) : ToInt32Checked(r)); return;
    case Cat::Time:
      // A real is taken as milliseconds and reduced to one day, so kMSecsPerDay + 500.7 gives 500.
      // An integer is stored without that reduction.
      Store(out, isInt ? static_cast<int32_t>(i) : static_cast<int32_t>(TruncReal(r) % kMSecsPerDay));
      return;
    case Cat::DateTime: {
      TABSDateTime dt{};
      if (isInt) {
        dt.Date = static_cast<int32_t>(i);
      } else {
        dt.Date = ToInt32Checked(r);
        // The whole part is the day and the fraction the time of day: 2.25 gives Date 2 and a
        // quarter of kMSecsPerDay. Because of fabs, -1.25 gives Date -1 with the same positive
        // quarter.
        dt.Time = static_cast<int32_t>(std::fabs(r - std::trunc(r)) * kMSecsPerDay);
      }
      Store(out, dt);
      return;
    }
    default: return;
  }
}

std::string_view TrimBlanks(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

[[noreturn]] void NotInteger(std::string_view text) {
  throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
}

// Decimal or hexadecimal ("$FF", "0x1F") integer with optional sign and
// leading blanks; magnitude up to 2^64 - 1.
bool ParseInteger(std::string_view text, bool& negative, uint64_t& magnitude) {
  std::string_view t = text;
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  negative = false;
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  // The sign comes before the base prefix, so "-$10" is negative with magnitude 16. A bare "$" or
  // "0x" leaves nothing to parse and fails below.
  if (!t.empty() && t.front() == '$') {
    base = 16;
    t.remove_prefix(1);
  } else if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty()) return false;
  // With an unsigned target from_chars accepts no sign, so "--5" fails. The whole text must be
  // used, so "12 " fails as well, and a magnitude above 2^64 - 1 is reported in ec.
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), magnitude, base);
  return ec == std::errc() && p == t.data() + t.size();
}

}  // namespace

// --- TABSValueBuffer ------------------------------------------------------------

void* TABSValueBuffer::Reserve(int32_t size) {
  if (size <= kInlineSize) {
    heap_.Reset();
    size_ = size;
    return inline_;
  }
  // The heap buffer is reused only at exactly the same size, because ConvertValue hands it out
  // whole and its size must be that of the value. Callers must fill the reserved bytes, as older
  // contents are not carried over.
  if (heap_.size() != static_cast<uint64_t>(size)) {
    heap_.Reset();
    heap_ = TABSBuffer(static_cast<uint64_t>(size));
  }
  size_ = size;
  return heap_.data();
}

// --- text forms -------------------------------------------------------------------

std::string IntegerToText(int64_t v) {
  // The longest value, -9223372036854775808, takes 20 characters. to_chars writes no terminator,
  // so the length comes from r.ptr.
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

std::string UnsignedToText(uint64_t v) {
  char b[24];
  auto r = std::to_chars(b, b + sizeof b, v);
  return std::string(b, r.ptr);
}

std::string RealToText(long double v) {
  if (std::isnan(v)) return "NAN";
  if (std::isinf(v)) return v < 0 ? "-INF" : "INF";
  // Negative zero compares equal to 0 and ends here too, so "-0" is never returned.
  if (v == 0) return "0";
  // 15 significant digits: d.dddddddddddddde±x
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, v, std::chars_format::scientific, 14);
  std::string_view s(b, static_cast<size_t>(r.ptr - b));
  size_t e = s.find('e');
  int exp = 0;
  // from_chars takes a leading minus but no plus, so for "e+05" the reading starts after the plus.
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), exp);
  bool neg = s[0] == '-';
  // Collects the digits without point and trailing zeros, so exp alone says where the point
  // belongs: 123456.78 becomes "12345678" with exp 5.
  std::string digits;
  for (char c : s.substr(0, e))
    if (c >= '0' && c <= '9') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  char sep = DecimalSeparator();
  std::string out;
  if (neg) out += '-';
  // Exponents from -5 to 14 are written out in full. Beyond them, and with "." as separator, 1e15
  // becomes "1E15" and 0.0000015 becomes "1.5E-6".
  if (exp >= 15 || exp < -5) {
    out += digits[0];
    if (digits.size() > 1) {
      out += sep;
      out.append(digits, 1);
    }
    out += 'E';
    out += IntegerToText(exp);
  } else if (exp < 0) {
    out += '0';
    out += sep;
    // 0.00012 has exp -4, so three zeros go between the separator and "12".
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else {
    size_t intDigits = static_cast<size_t>(exp) + 1;
    if (digits.size() <= intDigits) {
      out += digits;
      // Puts back zeros trimmed from the whole part: 1200 has digits "12" and exp 3, so two are
      // added.
      out.append(intDigits - digits.size(), '0');
    } else {
      out.append(digits, 0, intDigits);
      out += sep;
      out.append(digits, intDigits);
    }
  }
  return out;
}

std::string CurrencyToText(double v) {
  if (!std::isfinite(v)) return RealToText(v);
  double rounded = std::round(v * 10000.0) / 10000.0;
  char b[64];
  auto r = std::to_chars(b, b + sizeof b, rounded, std::chars_format::fixed, 4);
  // With four places printed, 100 arrives as "100.0000". The zeros are trimmed back to the point
  // and then the point goes, which leaves the zeros of the whole part alone.
  std::string s(b, r.ptr);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  // A small negative amount such as -0.00001 rounds to negative zero and would otherwise show its
  // sign.
  if (s == "-0") s = "0";
  size_t dot = s.find('.');
  if (dot != std::string::npos) s[dot] = DecimalSeparator();
  return s;
}

int32_t TextToInt32(std::string_view text) {
  bool neg;
  uint64_t m;
  // The limit depends on the sign, since -2147483648 is valid and 2147483648 is not. m is looked
  // at only after a successful parse, because it may be unset otherwise.
  if (!ParseInteger(text, neg, m) || m > (neg ? 2147483648ull : 2147483647ull)) NotInteger(text);
  return static_cast<int32_t>(neg ? -static_cast<int64_t>(m) : static_cast<int64_t>(m));
}

uint32_t TextToUInt32(std::string_view text) {
  bool neg;
  uint64_t m;
  if (!ParseInteger(text, neg, m)) NotInteger(text);
  if (neg) {
    // Negative text is accepted down to -2147483648 and wraps around: "-1" gives 4294967295.
    if (m > 2147483648ull) NotInteger(text);
    return static_cast<uint32_t>(-static_cast<int64_t>(m));
  }
  if (m > UINT32_MAX) NotInteger(text);
  return static_cast<uint32_t>(m);
}

int64_t TextToInt64(std::string_view text) {
  bool neg;
  uint64_t m;
  if (!ParseInteger(text, neg, m) || m > (neg ? 9223372036854775808ull : 9223372036854775807ull))
    NotInteger(text);
  // The subtraction is done unsigned because the magnitude 2^63 has no positive int64_t form to
  // negate.
  return neg ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
}

long double TextToReal(std::string_view text) {
  std::string_view t = TrimBlanks(text);
  // from_chars refuses a leading plus, so one is removed here.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  // Plain decimal only: digits, one sign, ".", and an exponent.
  bool digit = false;
  // from_chars would also accept words such as "inf" and "nan"; this filter turns them away first.
  for (char c : t) {
    if (c >= '0' && c <= '9') digit = true;
    else if (c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E')
      throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  }
  long double v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // The parse must reach the end of the text: "1.2.3" passes the filter above but stops at the
  // second point and raises here.
  if (!digit || ec != std::errc() || p != t.data() + t.size())
    throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return v;
}

double TextToCurrency(std::string_view text) {
  std::string t(TrimBlanks(text));
  char sep = DecimalSeparator();
  // With "," as separator, "1,25" reads as 1.25 and "1.25" is refused. The separator is then
  // replaced because TextToReal takes only a point.
  if (sep != '.') {
    if (t.find('.') != std::string::npos)
      throw EConvertError("'" + std::string(text) + "' is not a valid currency value");
    for (char& c : t)
      if (c == sep) c = '.';
  }
  long double v;
  try {
    v = TextToReal(t);
  } catch (const EConvertError&) {
    // Raised anew so that the message speaks of currency and quotes the caller's text, not the
    // trimmed copy with its separators replaced.
    throw EConvertError("'" + std::string(text) + "' is not a valid currency value");
  }
  double d = static_cast<double>(v);
  if (!std::isfinite(d)) throw EConvertError("'" + std::string(text) + "' is not a valid currency value");
  // Keeps four decimals, as CurrencyToText does: 1.23456 becomes 1.2346.
  return std::round(d * 10000.0) / 10000.0;
}

bool TextToLogical(std::string_view text) {
  // Blanks are not trimmed and nothing raises, so " TRUE", "yes" and empty text all give false.
  if (text == "1") return true;
  if (text.size() != 4) return false;
  static constexpr char kTrue[] = "TRUE";
  for (size_t i = 0; i < 4; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kTrue[i]) return false;
  }
  return true;
}

// --- conversion -----------------------------------------------------------------------

namespace {

void ConvertText(const void* src, int32_t size, TABSBaseFieldType from, TABSBaseFieldType to, TABSValueBuffer& out) {
  const bool wideSource = from == bftWideChar || from == bftWideString || from == bftWideMemo;
  switch (CategoryOf(to)) {
    case Cat::Text:
      if (IsWideBaseType(to)) {
        WriteWide(out, WideOf(src, size, from));
      } else {
        WriteAnsi(out, AnsiOf(src, size, from));
      }
      return;
    case Cat::Blob:
      // A BLOB keeps the character width of the source, and the terminator added by the writer
      // counts in its size.
      if (wideSource) WriteWide(out, WideOf(src, size, from));
      else WriteAnsi(out, AnsiOf(src, size, from));
      return;
    default:
      break;
  }
  // The remaining targets are parsed from ANSI text, so a wide source is narrowed first.
  std::string text = AnsiOf(src, size, from);
  const bool memo = from == bftMemo || from == bftWideMemo;
  // True for bftChar and bftString alone; memos and wide strings reach the date and time parsers
  // with false.
  const bool iso = from == bftChar || from == bftString;
  switch (to) {
    case bftLargeInt:
      // A memo is held to the 32-bit range even for this 64-bit target: "4000000000" converts from
      // a string but raises from a memo.
      if (memo) WriteInt(out, to, TextToInt32(text));
      else WriteInt(out, to, TextToInt64(text));
      return;
    case bftCardinal:
      WriteInt(out, to, TextToUInt32(text));
      return;
    case bftShortInt: case bftSmallInt: case bftInteger: case bftByte: case bftWord:
      // The parser checks the 32-bit range only, so "70000" for bftWord passes it and WriteInt
      // stores 4464.
      WriteInt(out, to, TextToInt32(text));
      return;
    case bftSingle: case bftFloat: case bftExtended:
      WriteReal(out, to, TextToReal(text));
      return;
    case bftCurrency:
      WriteReal(out, to, TextToCurrency(text));
      return;
    case bftLogical:
      WriteLogical(out, TextToLogical(text));
      return;
    case bftDate:
      Store(out, TextToDate(text, iso));
      return;
    case bftTime:
      Store(out, TextToTime(text, iso));
      return;
    case bftDateTime:
      Store(out, TextToDateTime(text, iso));
      return;
    default:
      return;
  }
}

void Convert(const void* src, int32_t size, TABSBaseFieldType from, TABSBaseFieldType to, TABSValueBuffer& out) {
  Cat f = CategoryOf(from);
  Cat t = CategoryOf(to);
  switch (f) {
    case Cat::Text:
      ConvertText(src, size, from, to, out);
      return;
    case Cat::Int: {
      // int64_t holds every value of the integer source types, so one path serves them all,
      // bftCardinal included.
      int64_t v = LoadInt(src, from);
      if (t == Cat::Text) WriteText(out, to, IntegerToText(v));
      else WriteNumber(out, to, true, v, 0);
      return;
    }
    case Cat::Real:
    case Cat::Currency: {
      long double v = LoadReal(src, from);
      if (t == Cat::Text) WriteText(out, to, f == Cat::Currency ? CurrencyToText(static_cast<double>(v)) : RealToText(v));
      else WriteNumber(out, to, false, 0, v);
      return;
    }
    case Cat::Date: {
      int32_t d = Load<int32_t>(src);
      switch (t) {
        case Cat::Text: WriteText(out, to, DateToText(d)); return;
        case Cat::Time: Store(out, static_cast<int32_t>(d % kMSecsPerDay)); return;
        case Cat::DateTime: Store(out, TABSDateTime{d, 0}); return;
        // A date is tested against EmptyDate, not against zero as numbers are.
        case Cat::Logical: WriteLogical(out, d != EmptyDate); return;
        case Cat::Date: Store(out, d); return;
        default: WriteNumber(out, to, true, d, 0); return;
      }
    }
    case Cat::Time: {
      int32_t ms = Load<int32_t>(src);
      switch (t) {
        case Cat::Text: WriteText(out, to, TimeToText(ms)); return;
        case Cat::Date: Store(out, ms); return;
        // A time alone has no day, so the date part is EmptyDate, which the conversion of a date
        // and time to a real counts as 0.
        case Cat::DateTime: Store(out, TABSDateTime{EmptyDate, ms}); return;
        case Cat::Logical: WriteLogical(out, ms != 0); return;
        case Cat::Time: Store(out, ms); return;
        default: WriteNumber(out, to, true, ms, 0); return;
      }
    }
    case Cat::DateTime: {
      TABSDateTime dt = Load<TABSDateTime>(src);
      switch (t) {
        case Cat::Text: WriteText(out, to, DateTimeToText(dt)); return;
        case Cat::Int: WriteInt(out, to, dt.Date); return;
        case Cat::Real: case Cat::Currency: {
          // Mirrors WriteNumber: Date 2 with half a day gives 2.5. EmptyDate adds nothing, so a
          // time without a date yields just its fraction of a day.
          long double v = (dt.Date == EmptyDate ? 0.0L : static_cast<long double>(dt.Date)) +
                          static_cast<long double>(dt.Time) / kMSecsPerDay;
          WriteReal(out, to, v);
          return;
        }
        case Cat::Date: Store(out, dt.Date); return;
        case Cat::Time: Store(out, dt.Time); return;
        case Cat::Logical: WriteLogical(out, !(dt.Date == EmptyDate && dt.Time == 0)); return;
        case Cat::DateTime: Store(out, dt); return;
        default: return;
      }
    }
    case Cat::Logical: {
      bool b = Load<int16_t>(src) != 0;
      if (t == Cat::Text) WriteText(out, to, b ? "True" : "False");
      else WriteNumber(out, to, true, b ? 1 : 0, 0);
      return;
    }
    default:
      return;
  }
}

}  // namespace

void ConvertValueInto(const void* source, int32_t sourceSize, TABSBaseFieldType sourceType,
                      TABSBaseFieldType targetType, TABSValueBuffer& target) {
  // The pair is checked before the pointer, so an undefined pair gives 30052 even when source is
  // null. A null source and a failed conversion both give 30051.
  if (!Defined(sourceType, targetType)) CastError(30052, sourceType, targetType);
  if (!source) CastError(30051, sourceType, targetType);
  try {
    Convert(source, sourceSize, sourceType, targetType, target);
  } catch (const EABSException&) {
    // This handler must stay ahead of the general one, so that an engine error keeps its own code.
    throw;
  } catch (const std::exception&) {
    CastError(30051, sourceType, targetType);
  }
}

TABSBuffer ConvertValue(const void* source, int32_t sourceSize, TABSBaseFieldType sourceType,
                        TABSBaseFieldType targetType) {
  TABSValueBuffer out;
  ConvertValueInto(source, sourceSize, sourceType, targetType, out);
  // A heap result is moved out without a copy. The inline bytes end with the local buffer, so they
  // have to be copied.
  if (out.IsHeap()) return out.TakeHeap();
  TABSBuffer b(static_cast<uint64_t>(out.size()));
  std::memcpy(b.data(), out.data(), static_cast<size_t>(out.size()));
  return b;
}

TABSBuffer CopyValue(TABSBaseFieldType baseType, const void* value, int32_t size) {
  int64_t n;
  switch (baseType) {
    case bftChar: case bftString:
      // Room for the terminator is added to the length. A null value gets 0 without being read,
      // which leads to the raise below.
      n = value ? static_cast<int64_t>(AnsiLen(value, size)) + 1 : 0;
      break;
    case bftWideChar: case bftWideString:
      n = value ? (static_cast<int64_t>(WideLen(value, size)) + 1) * 2 : 0;
      break;
    case bftBlob: case bftMemo: case bftWideMemo: case bftBytes: case bftVarBytes:
      // The size is taken as given, so an empty BLOB or memo raises 30054 instead of giving an
      // empty buffer.
      n = size;
      break;
    default:
      // Fixed-size types take their length from ValueSize and ignore the size argument.
      n = IsKnownBaseType(baseType) ? ValueSize(baseType) : 0;
      break;
  }
  if (!value || n <= 0) throw EABSException(30054, "Cannot copy data into new memory");
  TABSBuffer b;
  try {
    b = TABSBuffer(static_cast<uint64_t>(n));
  } catch (const std::exception&) {
    throw EABSException(30054, "Cannot copy data into new memory");
  }
  if (IsTextBaseType(baseType)) {
    size_t unit = IsWideBaseType(baseType) ? 2 : 1;
    // For the Char and String types n is one unit longer than the text, and the source may hold no
    // terminator there, so the last unit is written as zero instead of being read.
    std::memcpy(b.data(), value, static_cast<size_t>(n) - unit);
    std::memset(b.data() + n - unit, 0, unit);
  } else {
    std::memcpy(b.data(), value, static_cast<size_t>(n));
  }
  return b;
}

TABSBaseFieldType ResultType(TABSBaseFieldType left, TABSBaseFieldType right, int mode) {
  // Guards the table lookup. Both tables have 25 rows and columns, so kBaseTypeCount must not
  // exceed 24.
  if (left > kBaseTypeCount || right > kBaseTypeCount) return bftUnknown;
  // The order of the operands matters: swapping left and right does not give the same entry for
  // every pair.
  return mode == 1 ? kPromote1[left][right] : kPromote0[left][right];
}

TABSAdvancedFieldType ResultFieldType(TABSAdvancedFieldType left, TABSAdvancedFieldType right, int mode) {
  TABSBaseFieldType lb = BaseTypeOf(left), rb = BaseTypeOf(right);
  TABSBaseFieldType r = ResultType(lb, rb, mode);
  if (r == bftUnknown) return aftUnknown;
  // An operand whose base type already is the result keeps its own advanced type, and left wins
  // when both match. FieldTypeOfBase serves only results that neither operand has.
  if (lb == r) return left;
  if (rb == r) return right;
  return FieldTypeOfBase(r);
}

}  // namespace tarvelon
