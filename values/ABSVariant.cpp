#include "values/ABSVariant.h"

#include <cfenv>
#include <cmath>
#include <limits>

#include "support/ABSStream.h"
#include "values/ABSCollation.h"
#include "values/ABSCompare.h"
#include "values/ABSRawValue.h"

namespace tarvelon {
namespace {

// Bytes of a value of a fixed-size type; 0 for text, BLOB family, byte strings.
constexpr int32_t FixedSizeOf(TABSBaseFieldType t) {
  switch (t) {
    case bftShortInt: case bftByte: return 1;
    case bftSmallInt: case bftWord: case bftLogical: return 2;
    case bftInteger: case bftCardinal: case bftSingle: case bftDate: case bftTime: return 4;
    case bftLargeInt: case bftFloat: case bftDateTime: case bftCurrency: return 8;
    case bftExtended: return 10;
    default: return 0;
  }
}

using raw::AnsiLen;
using raw::Load;
using raw::WideLen;

template <class T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

[[noreturn]] void ValueIsNull() { throw EABSException(30016, "Value is Null"); }

[[noreturn]] void DivisionError(const char* what) {
  throw EABSException::CreateFmt(30128, "Division error: %s", {what});
}

template <class T>
T SignedDivide(T a, T b) {
  if (b == 0) DivisionError("Division by zero");
  if (b == -1) {
    if constexpr (sizeof(T) >= 4) {
      if (a == std::numeric_limits<T>::min()) DivisionError("Integer overflow");
    }
    return static_cast<T>(0 - static_cast<std::make_unsigned_t<T>>(a));
  }
  return static_cast<T>(a / b);
}

template <class T>
T UnsignedDivide(T a, T b) {
  if (b == 0) DivisionError("Division by zero");
  return static_cast<T>(a / b);
}

template <class T>
T RealDivide(T a, T b) {
  if (b == 0) {
    if (a == 0 || std::isnan(a)) DivisionError("Invalid floating point operation");
    DivisionError("Floating point division by zero");
  }
  if (std::isinf(a) && std::isinf(b)) DivisionError("Invalid floating point operation");
  T r = a / b;
  if (std::isinf(r) && std::isfinite(a) && std::isfinite(b)) DivisionError("Floating point overflow");
  return r;
}

template <class T>
T Wrap(int64_t v) {
  return static_cast<T>(v);
}

// Carries whole days out of a millisecond count.
void Carry(int64_t& days, int64_t& ms) {
  if (ms > kMSecsPerDay - 1) {
    days += ms / kMSecsPerDay;
    ms %= kMSecsPerDay;
  }
}

}  // namespace

// --- lifetime -------------------------------------------------------------------

TABSVariant::TABSVariant(const TABSVariant& other) { Assign(other, true); }

TABSVariant& TABSVariant::operator=(const TABSVariant& other) {
  if (this != &other) Assign(other, true);
  return *this;
}

TABSVariant::TABSVariant(TABSVariant&& other) noexcept { *this = std::move(other); }

TABSVariant& TABSVariant::operator=(TABSVariant&& other) noexcept {
  if (this == &other) return *this;
  ReleaseBuffer();
  type_ = other.type_;
  size_ = other.size_;
  borrowed_ = other.borrowed_;
  null_ = other.null_;
  if (other.data_ == other.inline_) {
    std::memcpy(inline_, other.inline_, kInlineSize);
    data_ = inline_;
  } else if (other.data_ && !other.borrowed_) {
    heap_ = std::move(other.heap_);
    data_ = heap_.data();
  } else {
    data_ = other.data_;
  }
  other.data_ = nullptr;
  other.size_ = 0;
  other.borrowed_ = 0;
  other.null_ = 255;
  return *this;
}

void TABSVariant::Clear() {
  ReleaseBuffer();
  type_ = bftUnknown;
  null_ = 255;
}

void TABSVariant::ReleaseBuffer() noexcept {
  if (data_ && !borrowed_ && data_ != inline_) heap_.Reset();
  data_ = nullptr;
  size_ = 0;
  borrowed_ = 0;
}

void* TABSVariant::AllocateBuffer(int32_t size) {
  ReleaseBuffer();
  if (size <= kInlineSize) {
    data_ = inline_;
  } else {
    heap_ = TABSBuffer(static_cast<uint64_t>(size));
    data_ = heap_.data();
  }
  size_ = size;
  return data_;
}

void* TABSVariant::OwnedBuffer(int32_t size) {
  if (data_ && !borrowed_ && size_ == size) return data_;
  return AllocateBuffer(size);
}

void TABSVariant::Adopt(TABSValueBuffer& converted) {
  int32_t n = converted.size();
  if (converted.IsHeap()) {
    ReleaseBuffer();
    heap_ = converted.TakeHeap();
    data_ = heap_.data();
    size_ = n;
  } else {
    std::memcpy(AllocateBuffer(n), converted.data(), static_cast<size_t>(n));
  }
  null_ = 0;
}

void TABSVariant::TakeConverted(const void* value, int32_t size, TABSBaseFieldType from) {
  TABSValueBuffer out;
  ConvertValueInto(value, size, from, type_, out);
  Adopt(out);
}

int32_t TABSVariant::TextLength() const {
  if (IsNull()) return -1;
  if (IsAnsiTextBaseType(type_)) return static_cast<int32_t>(AnsiLen(data_, size_));
  if (IsWideBaseType(type_)) return static_cast<int32_t>(WideLen(data_, size_));
  return -1;
}

// --- setters ------------------------------------------------------------------------

void TABSVariant::SetValueSlow(TABSBaseFieldType t, const void* value, int32_t size) {
  ReleaseBuffer();
  null_ = 255;
  if (type_ == bftUnknown) type_ = t;
  if (type_ == t) {
    std::memcpy(AllocateBuffer(size), value, static_cast<size_t>(size));
    null_ = 0;
  } else {
    TakeConverted(value, size, t);
  }
}

void TABSVariant::SetExtended(long double v) {
  uint8_t b[10];
  std::memcpy(b, &v, 10);
  SetFixed(bftExtended, b, 10);
}

namespace {
template <class F>
auto SerialChecked(TDateTime serial, F&& f) {
  try {
    return f(serial);
  } catch (const EConvertError&) {
    throw EABSException::CreateFmt(10007, "Invalid date and time value: %s", {std::to_string(serial)});
  }
}
}  // namespace

void TABSVariant::SetDateSerial(TDateTime serial) { SetDate(SerialChecked(serial, SerialToDayNumber)); }
void TABSVariant::SetTimeSerial(TDateTime serial) {
  // A fraction that rounds up to a whole day is the next midnight.
  SetTime(SerialChecked(serial, FractionToMilliseconds) % kMSecsPerDay);
}
void TABSVariant::SetDateTimeSerial(TDateTime serial) { SetDateTime(SerialChecked(serial, SerialToABSDateTime)); }

void TABSVariant::SetString(std::string_view text) {
  std::string own;
  if (data_ && text.data() >= static_cast<const char*>(data_) &&
      text.data() < static_cast<const char*>(data_) + size_) {
    own.assign(text);  // the text lives in this cell's buffer
    text = own;
  }
  ReleaseBuffer();
  null_ = 255;
  if (type_ == bftUnknown) type_ = bftString;
  size_t n = AnsiLen(text.data(), static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX - 1)));
  if (n == 0) return;  // empty text is NULL
  if (type_ == bftString || type_ == bftChar) {
    auto* d = static_cast<char*>(AllocateBuffer(static_cast<int32_t>(n + 1)));
    std::memcpy(d, text.data(), n);
    d[n] = 0;
    null_ = 0;
    return;
  }
  TakeConverted(text.data(), static_cast<int32_t>(n), bftString);
}

void TABSVariant::SetWideString(std::u16string_view text) {
  std::u16string own;
  if (data_ && reinterpret_cast<const char*>(text.data()) >= static_cast<const char*>(data_) &&
      reinterpret_cast<const char*>(text.data()) < static_cast<const char*>(data_) + size_) {
    own.assign(text);
    text = own;
  }
  ReleaseBuffer();
  null_ = 255;
  if (type_ == bftUnknown) type_ = bftWideString;
  size_t n = text.find(u'\0');
  if (n == std::u16string_view::npos) n = text.size();
  if (n == 0) return;
  if (n > (INT32_MAX / 2) - 1) throw EABSException(10005, "Text is too long for a value");
  if (type_ == bftWideString || type_ == bftWideChar) {
    auto* d = static_cast<char*>(AllocateBuffer(static_cast<int32_t>((n + 1) * 2)));
    std::memcpy(d, text.data(), n * 2);
    std::memset(d + n * 2, 0, 2);
    null_ = 0;
    return;
  }
  TakeConverted(text.data(), static_cast<int32_t>(n * 2), bftWideString);
}

// --- getters ---------------------------------------------------------------------------

const void* TABSVariant::ValueAs(TABSBaseFieldType t, TABSValueBuffer& scratch) const {
  if (IsNull()) ValueIsNull();
  if (t == type_) return data_;
  ConvertValueInto(data_, size_, type_, t, scratch);
  return scratch.data();
}

template <class T>
T TABSVariant::GetAs(TABSBaseFieldType t) const {
  if (type_ == t && !IsNull()) return Load<T>(data_);
  TABSValueBuffer scratch;
  return Load<T>(ValueAs(t, scratch));
}

int8_t TABSVariant::GetShortInt() const { return GetAs<int8_t>(bftShortInt); }
int16_t TABSVariant::GetSmallInt() const { return GetAs<int16_t>(bftSmallInt); }
int32_t TABSVariant::GetInteger() const { return GetAs<int32_t>(bftInteger); }
int64_t TABSVariant::GetLargeInt() const { return GetAs<int64_t>(bftLargeInt); }
uint8_t TABSVariant::GetByte() const { return GetAs<uint8_t>(bftByte); }
uint16_t TABSVariant::GetWord() const { return GetAs<uint16_t>(bftWord); }
uint32_t TABSVariant::GetCardinal() const { return GetAs<uint32_t>(bftCardinal); }
float TABSVariant::GetSingle() const { return GetAs<float>(bftSingle); }
double TABSVariant::GetFloat() const { return GetAs<double>(bftFloat); }
long double TABSVariant::GetExtended() const {
  TABSValueBuffer scratch;
  long double v = 0;
  std::memcpy(&v, ValueAs(bftExtended, scratch), 10);
  return v;
}
int32_t TABSVariant::GetDate() const { return GetAs<int32_t>(bftDate); }
TDateTime TABSVariant::GetDateSerial() const { return DayNumberToSerial(GetDate()); }
int32_t TABSVariant::GetTime() const { return GetAs<int32_t>(bftTime); }
TDateTime TABSVariant::GetTimeSerial() const { return MillisecondsToFraction(GetTime()); }
TABSDateTime TABSVariant::GetDateTime() const { return GetAs<TABSDateTime>(bftDateTime); }
TDateTime TABSVariant::GetDateTimeSerial() const { return ABSDateTimeToSerial(GetDateTime()); }
bool TABSVariant::GetLogical() const { return GetAs<int16_t>(bftLogical) != 0; }
double TABSVariant::GetCurrency() const { return GetAs<double>(bftCurrency); }

std::string_view TABSVariant::StringView() const {
  if (IsNull() || !IsAnsiTextBaseType(type_)) return {};
  return {static_cast<const char*>(data_), AnsiLen(data_, size_)};
}

std::string TABSVariant::GetString() const {
  if (IsNull()) return {};
  if (IsAnsiTextBaseType(type_)) return std::string(StringView());
  if (type_ == bftMemo) return std::string(static_cast<const char*>(data_), static_cast<size_t>(size_));
  TABSValueBuffer scratch;
  ConvertValueInto(data_, size_, type_, bftString, scratch);
  return std::string(static_cast<const char*>(scratch.data()), AnsiLen(scratch.data(), scratch.size()));
}

std::u16string TABSVariant::GetWideString() const {
  if (IsNull()) return {};
  TABSValueBuffer scratch;
  const void* p = data_;
  int32_t n = size_;
  if (!IsWideBaseType(type_)) {
    ConvertValueInto(data_, size_, type_, bftWideString, scratch);
    p = scratch.data();
    n = scratch.size();
  }
  std::u16string r(WideLen(p, n), u'\0');
  std::memcpy(r.data(), p, r.size() * 2);
  return r;
}

// --- raw data -----------------------------------------------------------------------------

namespace {
// Kept out of line, so that the setters that every field read passes
// through stay small.
[[noreturn, gnu::noinline, gnu::cold]] void TooShortForType(TABSBaseFieldType baseType, int32_t fixed, int32_t size) {
  throw EABSException::CreateFmt(10004, "Value of type '%s' needs %d bytes, got %d",
                                 {BaseTypeName(baseType), fixed, size});
}
// Sets cell to a copy of bytes that live in its own buffer: copied out first.
[[gnu::noinline]] void SetFromOwnBytes(TABSVariant& cell, const void* buffer, int32_t size,
                                       TABSBaseFieldType baseType) {
  TABSVariant own;
  own.SetData(buffer, size, true, baseType);
  cell = std::move(own);
}
}  // namespace

void TABSVariant::SetData(const void* buffer, int32_t size, bool copy, TABSBaseFieldType baseType) {
  int32_t fixed = FixedSizeOf(baseType);
  if (buffer && size < fixed) TooShortForType(baseType, fixed, size);
  if (!buffer || size <= 0) {
    ReleaseBuffer();
    type_ = baseType;
    null_ = 255;
    return;
  }
  if (copy) {
    const char* from = static_cast<const char*>(buffer);
    if (data_ && from >= static_cast<const char*>(data_) && from < static_cast<const char*>(data_) + size_ &&
        !(data_ == buffer && size_ == size && !borrowed_)) {
      SetFromOwnBytes(*this, buffer, size, baseType);
      return;
    }
    void* d = OwnedBuffer(size);
    if (d != buffer) std::memcpy(d, buffer, static_cast<size_t>(size));
  } else {
    if (data_ != buffer || !borrowed_) ReleaseBuffer();
    data_ = const_cast<void*>(buffer);
    size_ = size;
    borrowed_ = 1;
  }
  type_ = baseType;
  null_ = 0;
}

bool TABSVariant::GetData(void* buffer, int32_t capacity) const {
  if (IsNull()) return false;
  if (IsTextBaseType(type_) && TextLength() == 0) return false;
  if ((capacity != -1 && capacity < size_) || (!buffer && size_ > 0))
    throw EABSException(buffer ? 20056 : 10006, "Buffer size exceeded");
  std::memcpy(buffer, data_, static_cast<size_t>(size_));
  return true;
}

void TABSVariant::Assign(const TABSVariant& other, bool copy) {
  if (this == &other) return;
  if (!other.data_) {
    ReleaseBuffer();
  } else if (copy) {
    if (other.data_ == data_ && borrowed_ == 0 && size_ == other.size_) {
      // other borrows this cell's own buffer: the bytes are already here
    } else if (other.data_ == data_) {
      TABSVariant own(other);
      *this = std::move(own);
      return;
    } else {
      std::memcpy(OwnedBuffer(other.size_), other.data_, static_cast<size_t>(other.size_));
    }
  } else {
    ReleaseBuffer();
    data_ = other.data_;
    size_ = other.size_;
    borrowed_ = 1;
  }
  type_ = other.type_;
  null_ = other.null_;
}

void TABSVariant::ChangeType(TABSBaseFieldType baseType) {
  if (IsNull()) {
    if (baseType != type_) ReleaseBuffer();
    type_ = baseType;
    null_ = 255;
    return;
  }
  try {
    ConvertTo(baseType);
  } catch (const std::exception&) {
    ReleaseBuffer();
    type_ = baseType;
    null_ = 255;
  }
}

void TABSVariant::ConvertTo(TABSBaseFieldType baseType) {
  if (baseType == type_) return;
  if (IsNull()) {
    ReleaseBuffer();
    type_ = baseType;
    null_ = 255;
    return;
  }
  TABSValueBuffer out;
  ConvertValueInto(data_, size_, type_, baseType, out);
  Adopt(out);
  type_ = baseType;
}

// --- comparison ------------------------------------------------------------------------------

namespace {
template <class T>
int OrderOf(const void* a, const void* b) {
  T x = Load<T>(a), y = Load<T>(b);
  return x < y ? cmpLess : (y < x ? cmpGreater : cmpEqual);
}
}  // namespace

int TABSVariant::Compare(const TABSVariant& other, bool nullCodes, bool caseInsensitive, bool partial) const {
  if (type_ == other.type_ && null_ == 0 && other.null_ == 0 && data_ && other.data_) {
    switch (type_) {  // the common cases of scans and key searches
      case bftInteger: case bftDate: case bftTime: return OrderOf<int32_t>(data_, other.data_);
      case bftSmallInt: return OrderOf<int16_t>(data_, other.data_);
      case bftLargeInt: return OrderOf<int64_t>(data_, other.data_);
      case bftFloat: case bftCurrency: return OrderOf<double>(data_, other.data_);
      case bftChar: case bftString:
        if (!partial) {
          const int c = CollateAnsi({static_cast<const char*>(data_), AnsiLen(data_, size_)},
                                    {static_cast<const char*>(other.data_), AnsiLen(other.data_, other.size_)},
                                    caseInsensitive);
          return c < 0 ? cmpLess : (c > 0 ? cmpGreater : cmpEqual);
        }
        break;
      default: break;
    }
  }
  int32_t length = -1;
  if (partial && IsTextBaseType(other.type_) && !other.IsNull()) length = other.TextLength();
  int r = CompareValues(data_, other.data_, type_, other.type_, IsNull(), other.IsNull(), caseInsensitive, length,
                        size_, other.size_);
  if (!nullCodes) {
    if (r == cmpLeftNull) return cmpLess;
    if (r == cmpRightNull) return cmpGreater;
    if (r == cmpBothNull) return cmpEqual;
  }
  return r;
}

// --- arithmetic ---------------------------------------------------------------------------------

namespace {
enum class Op { Add, Multiply, Divide };

const char* OpName(Op op) { return op == Op::Add ? "+" : (op == Op::Multiply ? "*" : "/"); }
int32_t OpCode(Op op) { return op == Op::Add ? 30124 : (op == Op::Multiply ? 30126 : 30127); }

[[noreturn]] void NotNumeric(Op op) {
  throw EABSException::CreateFmt(OpCode(op), "Not numeric argument in numeric operator '%s'", {OpName(op)});
}

template <class T>
T IntOp(Op op, T a, T b) {
  using U = std::make_unsigned_t<T>;
  switch (op) {
    case Op::Add: return static_cast<T>(static_cast<U>(a) + static_cast<U>(b));
    case Op::Multiply: return static_cast<T>(static_cast<U>(a) * static_cast<U>(b));
    default:
      if constexpr (std::is_signed_v<T>) return SignedDivide(a, b);
      else return UnsignedDivide(a, b);
  }
}

template <class T>
T RealOp(Op op, T a, T b) {
  switch (op) {
    case Op::Add: return a + b;
    case Op::Multiply: return a * b;
    default: return RealDivide(a, b);
  }
}
}  // namespace

template <class T>
static void ApplyInt(void* d, const void* s, Op op) {
  Store<T>(d, IntOp<T>(op, Load<T>(d), Load<T>(s)));
}

static void Arithmetic(TABSVariant& left, const TABSVariant& right, Op op) {
  TABSBaseFieldType common = ResultType(left.BaseType(), right.BaseType(), 0);
  left.ConvertTo(common);
  TABSValueBuffer scratch;
  const void* r;
  if (right.BaseType() == common) {
    r = right.Data();
  } else {
    ConvertValueInto(right.Data(), right.DataSize(), right.BaseType(), common, scratch);
    r = scratch.data();
  }
  void* d = left.Data();
  switch (common) {
    case bftChar: case bftString:
      if (op != Op::Add) NotNumeric(op);
      {
        std::string s(left.StringView());
        s.append(static_cast<const char*>(r), AnsiLen(r, right.BaseType() == common ? right.DataSize() : scratch.size()));
        left.SetString(s);
      }
      return;
    case bftWideChar: case bftWideString:
      if (op != Op::Add) NotNumeric(op);
      {
        std::u16string s = left.GetWideString();
        int32_t rs = right.BaseType() == common ? right.DataSize() : scratch.size();
        std::u16string rw(WideLen(r, rs), u'\0');
        std::memcpy(rw.data(), r, rw.size() * 2);
        s += rw;
        left.SetWideString(s);
      }
      return;
    case bftShortInt: ApplyInt<int8_t>(d, r, op); return;
    case bftSmallInt: ApplyInt<int16_t>(d, r, op); return;
    case bftInteger: case bftDate: case bftTime: ApplyInt<int32_t>(d, r, op); return;
    case bftLargeInt: ApplyInt<int64_t>(d, r, op); return;
    case bftByte: ApplyInt<uint8_t>(d, r, op); return;
    case bftWord: ApplyInt<uint16_t>(d, r, op); return;
    case bftCardinal: ApplyInt<uint32_t>(d, r, op); return;
    case bftSingle: Store<float>(d, RealOp(op, Load<float>(d), Load<float>(r))); return;
    case bftFloat: case bftCurrency: Store<double>(d, RealOp(op, Load<double>(d), Load<double>(r))); return;
    case bftExtended: {
      long double a = 0, b = 0;
      std::memcpy(&a, d, 10);
      std::memcpy(&b, r, 10);
      a = RealOp(op, a, b);
      std::memcpy(d, &a, 10);
      return;
    }
    case bftDateTime: {
      TABSDateTime a = Load<TABSDateTime>(d), b = Load<TABSDateTime>(r);
      int64_t days, ms;
      switch (op) {
        case Op::Add:
          ms = int64_t(a.Time) + b.Time;
          if (a.Date == EmptyDate || b.Date == EmptyDate) {
            // A day that is not set adds no days: a TIME met as a DATETIME
            // (day EmptyDate) adds its time of day to the other side's date.
            // With no day on either side there is no day to carry into.
            if (a.Date == b.Date) {
              Store(d, TABSDateTime{EmptyDate, Wrap<int32_t>(ms)});
              return;
            }
            days = a.Date == EmptyDate ? b.Date : a.Date;
          } else {
            days = int64_t(a.Date) + b.Date;
          }
          break;
        case Op::Multiply: days = int64_t(a.Date) * b.Date; ms = int64_t(a.Time) * b.Time; break;
        default:
          days = SignedDivide(a.Date, b.Date);
          ms = SignedDivide(a.Time, b.Time);
          break;
      }
      Carry(days, ms);
      Store(d, TABSDateTime{Wrap<int32_t>(days), Wrap<int32_t>(ms)});
      return;
    }
    case bftLogical: {
      int16_t v = (Load<int16_t>(d) != 0 || Load<int16_t>(r) != 0) ? -1 : 0;
      Store(d, v);
      return;
    }
    default:
      NotNumeric(op);
  }
}

void TABSVariant::Add(const TABSVariant& other) {
  if (other.IsNull()) {
    if (!IsTextBaseType(type_)) SetNull();
    return;
  }
  if (IsNull()) {
    if (IsTextBaseType(type_)) Assign(other, true);
    return;
  }
  if (borrowed_) Assign(TABSVariant(*this), true);  // never write into a borrowed buffer
  Arithmetic(*this, other, Op::Add);
}

void TABSVariant::Multiply(const TABSVariant& other) {
  if (other.IsNull()) {
    SetNull();
    return;
  }
  if (IsNull()) return;
  if (borrowed_) Assign(TABSVariant(*this), true);
  Arithmetic(*this, other, Op::Multiply);
}

void TABSVariant::Divide(const TABSVariant& other) {
  if (other.IsNull()) {
    SetNull();
    return;
  }
  if (IsNull()) return;
  if (borrowed_) Assign(TABSVariant(*this), true);
  Arithmetic(*this, other, Op::Divide);
}

void TABSVariant::Negate() {
  if (IsNull()) return;
  if (borrowed_) Assign(TABSVariant(*this), true);
  void* d = data_;
  switch (type_) {
    case bftShortInt: Store<int8_t>(d, IntOp<int8_t>(Op::Multiply, Load<int8_t>(d), -1)); return;
    case bftSmallInt: Store<int16_t>(d, IntOp<int16_t>(Op::Multiply, Load<int16_t>(d), -1)); return;
    case bftInteger: case bftDate: Store<int32_t>(d, IntOp<int32_t>(Op::Multiply, Load<int32_t>(d), -1)); return;
    case bftLargeInt: Store<int64_t>(d, IntOp<int64_t>(Op::Multiply, Load<int64_t>(d), -1)); return;
    case bftByte: Store<int8_t>(d, static_cast<int8_t>(-static_cast<int>(Load<uint8_t>(d)))); type_ = bftShortInt; return;
    case bftWord: Store<int16_t>(d, static_cast<int16_t>(-static_cast<int>(Load<uint16_t>(d)))); type_ = bftSmallInt; return;
    case bftCardinal:
      Store<int32_t>(d, static_cast<int32_t>(0u - Load<uint32_t>(d)));
      type_ = bftInteger;
      return;
    case bftSingle: Store<float>(d, -Load<float>(d)); return;
    case bftFloat: case bftCurrency: Store<double>(d, -Load<double>(d)); return;
    case bftExtended: {
      long double v = 0;
      std::memcpy(&v, d, 10);
      v = -v;
      std::memcpy(d, &v, 10);
      return;
    }
    case bftLogical: Store<int16_t>(d, Load<int16_t>(d) != 0 ? 0 : -1); return;
    default:
      throw EABSException::CreateFmt(30123, "Cannot invert value with not numeric type '%s'", {BaseTypeName(type_)});
  }
}

// --- generic values -----------------------------------------------------------------------------

void TABSVariant::SetGeneric(const TABSGenericValue& g) {
  switch (g.Kind()) {
    case gvEmpty: case gvNull: SetNull(); return;
    case gvSmallint: SetSmallInt(static_cast<int16_t>(g.AsInt64())); return;
    case gvInteger: SetInteger(static_cast<int32_t>(g.AsInt64())); return;
    case gvSingle: SetSingle(static_cast<float>(g.AsDouble())); return;
    case gvDouble: SetFloat(g.AsDouble()); return;
    case gvCurrency: SetCurrency(g.AsDouble()); return;
    case gvDate: SetDateTimeSerial(g.AsDouble()); return;
    case gvOleStr: SetWideString(g.AsWideString()); return;
    case gvBoolean: SetLogical(g.AsBoolean()); return;
    case gvShortInt: SetShortInt(static_cast<int8_t>(g.AsInt64())); return;
    case gvByte: SetByte(static_cast<uint8_t>(g.AsInt64())); return;
    case gvWord: SetWord(static_cast<uint16_t>(g.AsInt64())); return;
    case gvLongWord: SetCardinal(static_cast<uint32_t>(g.AsInt64())); return;
    case gvInt64: SetLargeInt(g.AsInt64()); return;
    case gvString: SetString(g.AsString()); return;
    default:
      throw EABSException::CreateFmt(30113, "Unsupported Variant Type %s", {std::to_string(static_cast<int>(g.Kind()))});
  }
}

TABSGenericValue TABSVariant::GetGeneric() const {
  if (IsNull()) return TABSGenericValue::Null();
  switch (type_) {
    case bftChar: case bftString: return TABSGenericValue::String(StringView());
    case bftWideChar: case bftWideString: return TABSGenericValue::WideString(GetWideString());
    case bftShortInt: return TABSGenericValue::ShortInt(Load<int8_t>(data_));
    case bftSmallInt: return TABSGenericValue::Smallint(Load<int16_t>(data_));
    case bftInteger: return TABSGenericValue::Integer(Load<int32_t>(data_));
    case bftLargeInt: return TABSGenericValue::Int64(Load<int64_t>(data_));
    case bftByte: return TABSGenericValue::Byte(Load<uint8_t>(data_));
    case bftWord: return TABSGenericValue::Word(Load<uint16_t>(data_));
    case bftCardinal: return TABSGenericValue::LongWord(Load<uint32_t>(data_));
    case bftSingle: case bftFloat: case bftExtended: case bftCurrency:
      return TABSGenericValue::Double(static_cast<double>(GetExtended()));
    case bftDate: return TABSGenericValue::Date(GetDateSerial());
    case bftTime: return TABSGenericValue::Date(GetTimeSerial());
    case bftDateTime: return TABSGenericValue::Date(GetDateTimeSerial());
    case bftBlob:
      return TABSGenericValue::String(std::string_view(static_cast<const char*>(data_), static_cast<size_t>(size_)));
    case bftLogical: return TABSGenericValue::Boolean(Load<int16_t>(data_) != 0);
    default:
      throw EABSException::CreateFmt(30114, "Unsupported Variant Type %s", {BaseTypeName(type_)});
  }
}

// --- streaming ------------------------------------------------------------------------------------

void TABSVariant::SaveToStream(TABSStream& stream) const {
  uint8_t type = type_;
  uint8_t nullFlag = IsNull() ? 255 : 0;
  WriteStreamChecked(stream, &type, 1, 10179);
  WriteStreamChecked(stream, &nullFlag, 1, 10180);
  if (nullFlag) return;
  int32_t size = size_;
  WriteStreamChecked(stream, &size, 4, 10181);
  WriteStreamChecked(stream, data_, size, 10182);
}

void TABSVariant::LoadFromStream(TABSStream& stream) {
  Clear();
  uint8_t type = 0, nullFlag = 0;
  ReadStreamChecked(stream, &type, 1, 10183);
  ReadStreamChecked(stream, &nullFlag, 1, 10184);
  if (type > kBaseTypeCount)
    throw EABSException::CreateFmt(10002, "Unknown DataType: '%s'", {std::to_string(static_cast<int>(type))});
  type_ = type;
  if (nullFlag) return;
  int32_t size = 0;
  ReadStreamChecked(stream, &size, 4, 10185);
  int32_t fixed = FixedSizeOf(type);
  int64_t left = stream.GetSize() - stream.GetPosition();
  if (size < 0 || size < fixed || size > left)
    throw EABSException::CreateFmt(10003, "Invalid size %d of a streamed value of type '%s'",
                                   {size, BaseTypeName(type)});
  if (size == 0) return;
  void* d = AllocateBuffer(size);
  try {
    ReadStreamChecked(stream, d, size, 10186);
  } catch (...) {
    ReleaseBuffer();
    throw;
  }
  null_ = 0;
}

}  // namespace tarvelon
