#include "values/ABSExprNodeFunctions.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>

#include "support/ABSException.h"
#include "support/ABSFileSystem.h"
#include "values/ABSCollation.h"
#include "values/ABSConvert.h"
#include "values/ABSRound.h"

namespace tarvelon {

namespace {

[[noreturn]] void UnknownOperator(int32_t code, uint8_t op) {
  throw EABSException::CreateFmt(code, "Unknown operator: '%s'", {OperatorName(op)});
}

// Makes cell a NULL of type t, keeping its buffer when it already has that type.
void ResetCell(TABSVariant& cell, TABSBaseFieldType t) {
  if (cell.BaseType() != t) cell = TABSVariant(t);
  else cell.SetNull();
}

void SetText(TABSVariant& cell, std::string_view text) {
  ResetCell(cell, bftString);
  cell.SetString(text);
}

void SetWide(TABSVariant& cell, std::u16string_view text) {
  ResetCell(cell, bftWideString);
  cell.SetWideString(text);
}

bool IsWideValue(const TABSVariant& v) { return IsWideBaseType(v.BaseType()) || v.BaseType() == bftWideMemo; }

// The result field type of a text function over an argument of type t.
TABSAdvancedFieldType TextResultType(TABSAdvancedFieldType t) {
  if (t == aftMemo || t == aftFormattedMemo) return aftString;
  if (t == aftWideMemo) return aftWideString;
  if (IsTextFieldType(t)) return t;
  return aftString;
}

template <class S>
S TrimOf(const S& s, bool left, bool right) {
  size_t begin = 0, end = s.size();
  if (left)
    while (begin < end && static_cast<uint32_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[begin])) <= 32)
      ++begin;
  if (right)
    while (end > begin &&
           static_cast<uint32_t>(static_cast<std::make_unsigned_t<typename S::value_type>>(s[end - 1])) <= 32)
      --end;
  return s.substr(begin, end - begin);
}

template <class S>
S SubstringOf(const S& s, int64_t start, bool hasLength, int64_t length) {
  if (start < 1) start = 1;
  if (static_cast<uint64_t>(start) > s.size()) return S();
  if (hasLength && length < 0) return S();
  size_t from = static_cast<size_t>(start - 1);
  size_t count = s.size() - from;
  if (hasLength && static_cast<uint64_t>(length) < count) count = static_cast<size_t>(length);
  return s.substr(from, count);
}

}  // namespace

// ---------------------------------------------------------------------------
// Text functions

std::unique_ptr<TABSExprNode> TABSExprNodeTextFunction::CloneSelf() const {
  auto copy = std::make_unique<TABSExprNodeTextFunction>(Operator);
  CopyBaseTo(*copy);
  return copy;
}

TABSVariant& TABSExprNodeTextFunction::GetValue() {
  switch (Operator) {
    case opCONCAT:
      return TABSExprNodeStringFunction::GetValue();
    case opUPPER:
    case opLOWER:
    case opTRIM:
    case opLTRIM:
    case opRTRIM: {
      TABSVariant& arg = Child(0)->GetValue();
      bool wide = IsWideValue(arg);
      if (arg.IsNull()) {
        ResetCell(Value, wide ? bftWideString : bftString);
        return Value;
      }
      if (wide) {
        std::u16string s = arg.GetWideString();
        switch (Operator) {
          case opUPPER: s = WideUpperCase(s); break;
          case opLOWER: s = WideLowerCase(s); break;
          default: s = TrimOf(s, Operator != opRTRIM, Operator != opLTRIM); break;
        }
        SetWide(Value, s);
      } else {
        text_ = IsAnsiTextBaseType(arg.BaseType()) ? std::string(arg.StringView()) : arg.GetString();
        switch (Operator) {
          case opUPPER: text_ = AnsiUpperCase(text_); break;
          case opLOWER: text_ = AnsiLowerCase(text_); break;
          default: text_ = TrimOf(text_, Operator != opRTRIM, Operator != opLTRIM); break;
        }
        SetText(Value, text_);
      }
      return Value;
    }
    case opLENGTH: {
      TABSVariant& arg = Child(0)->GetValue();
      int32_t length = 0;
      if (!arg.IsNull()) {
        if (IsWideValue(arg)) length = static_cast<int32_t>(arg.GetWideString().size());
        else if (IsAnsiTextBaseType(arg.BaseType())) length = static_cast<int32_t>(arg.StringView().size());
        else length = static_cast<int32_t>(arg.GetString().size());
      }
      ResetCell(Value, bftInteger);
      Value.SetInteger(length);
      return Value;
    }
    case opPOS: {
      // Searches in the width of s (child 1), sub (child 0) converted to it.
      TABSVariant& sub = Child(0)->GetValue();
      std::string subText = sub.IsNull() ? std::string() : sub.GetString();
      std::u16string subWide = sub.IsNull() || !IsWideValue(sub) ? std::u16string() : sub.GetWideString();
      bool subWasWide = !sub.IsNull() && IsWideValue(sub);
      TABSVariant& s = Child(1)->GetValue();
      int32_t position = 0;
      if (!s.IsNull() && (subWasWide ? !subWide.empty() : !subText.empty())) {
        if (IsWideValue(s)) {
          std::u16string where = s.GetWideString();
          std::u16string what = subWasWide ? subWide : AnsiToWide(subText);
          size_t found = where.find(what);
          position = found == std::u16string::npos ? 0 : static_cast<int32_t>(found) + 1;
        } else {
          std::string where = s.GetString();
          std::string what = subWasWide ? WideToAnsi(subWide) : subText;
          size_t found = where.find(what);
          position = found == std::string::npos ? 0 : static_cast<int32_t>(found) + 1;
        }
      }
      ResetCell(Value, bftInteger);
      Value.SetInteger(position);
      return Value;
    }
    case opSUBSTRING: {
      TABSVariant& s = Child(0)->GetValue();
      bool wide = IsWideValue(s);
      bool isNull = s.IsNull();
      if (wide) wide_ = isNull ? std::u16string() : s.GetWideString();
      else text_ = isNull ? std::string() : s.GetString();
      int64_t start = Child(1)->GetValue().GetLargeInt();
      bool hasLength = Children.size() > 2;
      int64_t length = hasLength ? Child(2)->GetValue().GetLargeInt() : 0;
      if (isNull) {
        ResetCell(Value, wide ? bftWideString : bftString);
        return Value;
      }
      if (wide) SetWide(Value, SubstringOf(wide_, start, hasLength, length));
      else SetText(Value, SubstringOf(text_, start, hasLength, length));
      return Value;
    }
    default:
      UnknownOperator(30131, Operator);
  }
}

TABSAdvancedFieldType TABSExprNodeTextFunction::GetDataType() {
  switch (Operator) {
    case opCONCAT: return TABSExprNodeStringFunction::GetDataType();
    case opLENGTH:
    case opPOS: return aftInteger;
    case opUPPER: case opLOWER: case opTRIM: case opLTRIM: case opRTRIM: case opSUBSTRING:
      return TextResultType(Child(0)->GetDataType());
    default: UnknownOperator(30131, Operator);
  }
}

int32_t TABSExprNodeTextFunction::GetDataSize() {
  switch (Operator) {
    case opCONCAT: return TABSExprNodeStringFunction::GetDataSize();
    case opUPPER: case opLOWER: case opTRIM: case opLTRIM: case opRTRIM:
      return Child(0)->GetDataSize();
    case opSUBSTRING: {
      int32_t size = Child(0)->GetDataSize();
      if (size != 0) return size;
      TABSAdvancedFieldType t = Child(0)->GetDataType();
      if (!IsTextFieldType(t) && !IsBlobFieldType(t)) return 0;
      if (Children.size() > 2) {
        // A negative length gives empty text, so no width at all.
        TABSVariant& length = Child(2)->GetValue();
        return length.IsNull() ? 0 : std::max<int32_t>(length.GetInteger(), 0);
      }
      return 4096;
    }
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Numeric functions

namespace {

std::mt19937_64& RandomEngine() {
  static std::mt19937_64 engine{std::random_device{}()};
  return engine;
}
std::mutex& RandomMutex() {
  static std::mutex mutex;
  return mutex;
}

// The result of a real function of x: NaN from a number is an invalid
// operation, infinity from a finite number an overflow.
double Checked(double x, double result) {
  if (std::isnan(result) && !std::isnan(x)) throw EInvalidOp();
  if (std::isinf(result) && std::isfinite(x)) throw EOverflow();
  return result;
}

// Decimal rounding as ROUND does it: a result beyond the 64-bit range is the
// platform's invalid-operation error, whatever the number of digits.
long double RoundChecked(double x, int32_t digits, uint8_t method) {
  try {
    return DecimalRound(x, digits, method, DefaultMaxRelativeError());
  } catch (const EABSException&) {
    throw;
  } catch (const EMathError&) {
    throw;
  } catch (const Exception&) {
    throw EInvalidOp();
  }
}

int32_t ToInteger32(long double v, const char* function, int32_t code) {
  if (std::isnan(v)) throw EInvalidOp();
  if (!(v >= -2147483648.0L && v <= 2147483647.0L))
    throw EABSException::CreateFmt(code, "Result of function '%s' is out of the INTEGER range", {function});
  return static_cast<int32_t>(v);
}

}  // namespace

std::unique_ptr<TABSExprNode> TABSExprNodeNumericFunction::CloneSelf() const {
  auto copy = std::make_unique<TABSExprNodeNumericFunction>(Operator);
  CopyBaseTo(*copy);
  copy->RoundMethod = RoundMethod;
  return copy;
}

TABSVariant& TABSExprNodeNumericFunction::GetValue() {
  switch (Operator) {
    case opABS: {
      TABSVariant& x = Child(0)->GetValue();
      Value.Assign(x, true);
      if (Value.IsNull()) return Value;
      if (!IsNumericBaseType(Value.BaseType())) Value.ConvertTo(bftFloat);
      TABSVariant zero(bftInteger);
      zero.SetInteger(0);
      if (Value.Compare(zero) == cmpLess) Value.Negate();
      return Value;
    }
    case opSQR: {
      TABSVariant& x = Child(0)->GetValue();
      Value.Assign(x, true);
      Value.Multiply(x);
      return Value;
    }
    case opRAND: {
      int32_t n = Child(0)->GetValue().GetInteger();
      int32_t r = 0;
      if (n > 0) {
        std::lock_guard<std::mutex> lock(RandomMutex());
        r = static_cast<int32_t>(std::uniform_int_distribution<int64_t>(0, n - 1)(RandomEngine()));
      }
      ResetCell(Value, bftInteger);
      Value.SetInteger(r);
      return Value;
    }
    case opROUND: {
      double x = Child(0)->GetValue().GetFloat();
      if (Children.size() == 1) {
        long double r = RoundChecked(x, 0, rmHalfEven);
        ResetCell(Value, bftInteger);
        Value.SetInteger(ToInteger32(r, "ROUND", 10351));
        return Value;
      }
      int32_t digits = Child(1)->GetValue().GetInteger();
      uint8_t method = RoundMethod == rmNone ? uint8_t(rmHalfEven) : RoundMethod;
      long double r = RoundChecked(x, digits, method);
      ResetCell(Value, bftFloat);
      Value.SetFloat(static_cast<double>(r));
      return Value;
    }
    case opCEIL:
    case opFLOOR: {
      double x = Child(0)->GetValue().GetFloat();
      double r = Operator == opCEIL ? std::ceil(x) : std::floor(x);
      ResetCell(Value, bftInteger);
      Value.SetInteger(ToInteger32(r, Operator == opCEIL ? "CEIL" : "FLOOR", 10352));
      return Value;
    }
    case opSIGN: {
      double x = Child(0)->GetValue().GetFloat();
      ResetCell(Value, bftInteger);
      Value.SetInteger(x < 0 ? -1 : (x > 0 ? 1 : 0));
      return Value;
    }
    case opPOWER: {
      double base = Child(0)->GetValue().GetFloat();
      double exponent = Child(1)->GetValue().GetFloat();
      if (base == 0 && exponent < 0) throw EZeroDivide();
      double r = std::pow(base, exponent);
      if (std::isnan(r) && !std::isnan(base) && !std::isnan(exponent)) throw EInvalidOp();
      if (std::isinf(r) && std::isfinite(base) && std::isfinite(exponent)) throw EOverflow();
      ResetCell(Value, bftFloat);
      Value.SetFloat(r);
      return Value;
    }
    case opACOS: case opASIN: case opATAN: case opCOS: case opEXP: case opLOG: case opSIN: case opSQRT: {
      double x = Child(0)->GetValue().GetFloat();
      double r = 0;
      switch (Operator) {
        case opACOS: r = std::acos(x); break;
        case opASIN: r = std::asin(x); break;
        case opATAN: r = std::atan(x); break;
        case opCOS: r = std::cos(x); break;
        case opEXP: r = std::exp(x); break;
        case opLOG:
          if (x == 0) throw EZeroDivide();
          r = std::log(x);
          break;
        case opSIN: r = std::sin(x); break;
        default: r = std::sqrt(x); break;
      }
      ResetCell(Value, bftFloat);
      Value.SetFloat(Checked(x, r));
      return Value;
    }
    default:
      return TABSExprNodeArithmetic::GetValue();
  }
}

TABSAdvancedFieldType TABSExprNodeNumericFunction::GetDataType() {
  switch (Operator) {
    case opABS:
    case opSQR: return Child(0)->GetDataType();
    case opCEIL: case opFLOOR: case opRAND: case opSIGN: return aftInteger;
    case opROUND: return Children.size() == 1 ? aftInteger : aftFloat;
    case opACOS: case opASIN: case opATAN: case opCOS: case opEXP: case opLOG: case opPOWER:
    case opSIN: case opSQRT: return aftFloat;
    default: return TABSExprNodeArithmetic::GetDataType();
  }
}

// ---------------------------------------------------------------------------
// Date and time functions

TDateTime CurrentDateTime() {
  TABSLocalTime now = FileSystem().LocalTime();
  int32_t day = EncodeDate(now.year, now.month, now.day);
  int32_t time = EncodeTime(now.hour, now.minute, now.second > 59 ? 59 : now.second, now.millisecond);
  return DayNumberToSerial(day) + MillisecondsToFraction(time);
}

std::unique_ptr<TABSExprNode> TABSExprNodeDateFunction::CloneSelf() const {
  auto copy = std::make_unique<TABSExprNodeDateFunction>(Operator);
  CopyBaseTo(*copy);
  copy->Formater = Formater;
  copy->Part = Part;
  return copy;
}

TABSVariant& TABSExprNodeDateFunction::GetValue() {
  switch (Operator) {
    case opNOW:
      ResetCell(Value, bftDateTime);
      Value.SetDateTimeSerial(CurrentDateTime());
      return Value;
    case opCURRENTDATE:
      ResetCell(Value, bftDate);
      Value.SetDate(SerialToDayNumber(CurrentDateTime()));
      return Value;
    case opCURRENTTIME:
      ResetCell(Value, bftTime);
      Value.SetTime(FractionToMilliseconds(CurrentDateTime()));
      return Value;
    case opTODATE: {
      TABSVariant& arg = Child(0)->GetValue();
      if (arg.IsNull()) {
        ResetCell(Value, BaseTypeOf(Formater->ResultType()));
        return Value;
      }
      text_ = arg.GetString();
      TDateTime serial = Formater->Parse(text_);
      TABSDateTime parts = SerialToABSDateTime(serial);
      if (parts.Date == kDateDelta && serial >= 0 && serial < 1) {
        ResetCell(Value, bftTime);
        Value.SetTime(parts.Time);
      } else if (parts.Time == 0) {
        ResetCell(Value, bftDate);
        Value.SetDate(parts.Date);
      } else {
        ResetCell(Value, bftDateTime);
        Value.SetDateTime(parts);
      }
      return Value;
    }
    case opTOSTRING: {
      TABSVariant& arg = Child(0)->GetValue();
      if (arg.IsNull()) {
        ResetCell(Value, bftString);
        return Value;
      }
      TDateTime serial = arg.GetDateTimeSerial();
      text_.clear();
      Formater->FormatTo(text_, serial, DateNames());
      SetText(Value, text_);
      return Value;
    }
    case opEXTRACT: {
      TABSVariant& arg = Child(0)->GetValue();
      ResetCell(Value, bftWord);
      if (arg.IsNull()) return Value;
      int part = 0;
      if (Part <= epDay) {
        int year, month, day;
        DecodeDate(arg.GetDate(), year, month, day);
        part = Part == epYear ? year : Part == epMonth ? month : day;
      } else {
        int hour, minute, second, ms;
        DecodeTime(arg.GetTime(), hour, minute, second, ms);
        part = Part == epHour ? hour : Part == epMinute ? minute : second;
      }
      Value.SetWord(static_cast<uint16_t>(part));
      return Value;
    }
    default:
      UnknownOperator(30130, Operator);
  }
}

TABSAdvancedFieldType TABSExprNodeDateFunction::GetDataType() {
  switch (Operator) {
    case opNOW: return aftDateTime;
    case opCURRENTDATE: return aftDate;
    case opCURRENTTIME: return aftTime;
    case opTODATE: return Formater->ResultType();
    case opTOSTRING: return aftString;
    case opEXTRACT: return aftWord;
    default: UnknownOperator(30287, Operator);
  }
}

int32_t TABSExprNodeDateFunction::GetDataSize() {
  return Operator == opTOSTRING && Formater ? Formater->MaxLength() : 0;
}

// ---------------------------------------------------------------------------
// CAST

bool IsCastTextTarget(TABSAdvancedFieldType type) {
  return (type >= aftChar && type <= aftWideString) || type == aftGuid;
}

int32_t CastTextWidth(TABSAdvancedFieldType sourceType, int32_t sourceSize) {
  switch (sourceType) {
    case aftChar: case aftString: case aftWideChar: case aftWideString:
    case aftBytes: case aftVarBytes: case aftBlob: case aftGraphic:
      return sourceSize;
    case aftShortInt: case aftAutoIncShortInt: return 4;
    case aftSmallInt: case aftAutoIncSmallInt: return 6;
    case aftInteger: case aftAutoInc: case aftAutoIncInteger: return 11;
    case aftLargeInt: case aftAutoIncLargeInt: return 20;
    case aftByte: case aftAutoIncByte: return 3;
    case aftWord: case aftAutoIncWord: return 5;
    case aftCardinal: case aftAutoIncCardinal: return 10;
    case aftSingle: case aftFloat: case aftExtended: return 26;
    case aftLogical: return 5;
    case aftCurrency: return 21;
    case aftDate: case aftTime: case aftDateTime: case aftTimeStamp: return 26;
    case aftMemo: case aftFormattedMemo: case aftWideMemo: return 4096;
    case aftGuid: return 38;
    default:
      throw EABSException::CreateFmt(30466, "Unsupported data type '%s'", {FieldTypeName(sourceType)});
  }
}

std::unique_ptr<TABSExprNode> TABSExprNodeCast::CloneSelf() const {
  auto copy = std::make_unique<TABSExprNodeCast>(TargetType);
  CopyBaseTo(*copy);
  return copy;
}

TABSVariant& TABSExprNodeCast::GetValue() {
  TABSBaseFieldType base = BaseTypeOf(TargetType);
  TABSVariant& source = Child(0)->GetValue();
  if (source.IsNull()) {
    ResetCell(Value, base);
    // The size is still read, as for a value.
    if (Children.size() > 1) Child(1)->GetValue();
    return Value;
  }
  Value.Assign(source, true);
  Value.ConvertTo(base);
  if (IsCastTextTarget(TargetType)) {
    int64_t size = Children.size() > 1 ? Child(1)->GetValue().GetLargeInt() : 4096;
    if (size < 0) size = 0;
    if (IsWideBaseType(base)) {
      std::u16string s = Value.GetWideString();
      if (s.size() > static_cast<uint64_t>(size)) {
        s.resize(static_cast<size_t>(size));
        SetWide(Value, s);
        if (base != bftWideString) Value.ConvertTo(base);
      }
    } else if (Value.TextLength() > size) {
      std::string s(Value.StringView().substr(0, static_cast<size_t>(size)));
      TABSBaseFieldType t = Value.BaseType();
      SetText(Value, s);
      if (t != bftString) Value.ConvertTo(t);
    }
  }
  return Value;
}

int32_t TABSExprNodeCast::GetDataSize() {
  if (Children.size() > 1) {
    // A negative size cuts the text to nothing, as when evaluating.
    TABSVariant& size = Child(1)->GetValue();
    return size.IsNull() ? 0 : std::max<int32_t>(size.GetInteger(), 0);
  }
  if (!IsCastTextTarget(TargetType)) return 0;
  return CastTextWidth(Child(0)->GetDataType(), Child(0)->GetDataSize());
}

// ---------------------------------------------------------------------------
// CASE and COALESCE

std::unique_ptr<TABSExprNode> TABSExprNodeCase::CloneSelf() const {
  auto copy = std::make_unique<TABSExprNodeCase>(CaseKind);
  CopyBaseTo(*copy);
  copy->HasElse = HasElse;
  return copy;
}

template <class F>
void TABSExprNodeCase::ForEachResult(F&& f) {
  size_t n = Children.size();
  if (CaseKind == ckCoalesce) {
    for (size_t i = 0; i < n; ++i) f(i);
    return;
  }
  size_t first = CaseKind == ckSimple ? 1 : 0;
  size_t pairsEnd = HasElse ? n - 1 : n;
  for (size_t i = first + 1; i < pairsEnd; i += 2) f(i);
  if (HasElse) f(n - 1);
}

TABSVariant& TABSExprNodeCase::Share(TABSVariant& chosen) {
  Value.Assign(chosen, false);
  return Value;
}

TABSVariant& TABSExprNodeCase::GetValue() {
  size_t n = Children.size();
  switch (CaseKind) {
    case ckCoalesce:
      for (size_t i = 0; i < n; ++i) {
        TABSVariant& v = Child(i)->GetValue();
        if (!v.IsNull()) return Share(v);
      }
      break;
    case ckSimple: {
      TABSVariant& input = Child(0)->GetValue();
      size_t pairsEnd = HasElse ? n - 1 : n;
      for (size_t i = 1; i + 1 < pairsEnd; i += 2)
        if (input.Compare(Child(i)->GetValue(), false, true) == cmpEqual) return Share(Child(i + 1)->GetValue());
      if (HasElse) return Share(Child(n - 1)->GetValue());
      break;
    }
    case ckSearched: {
      size_t pairsEnd = HasElse ? n - 1 : n;
      for (size_t i = 0; i + 1 < pairsEnd; i += 2) {
        TABSVariant& condition = Child(i)->GetValue();
        if (condition.GetLogical()) return Share(Child(i + 1)->GetValue());
      }
      if (HasElse) return Share(Child(n - 1)->GetValue());
      break;
    }
  }
  Value = TABSVariant(BaseTypeOf(GetDataType()));
  return Value;
}

TABSAdvancedFieldType TABSExprNodeCase::GetDataType() {
  TABSAdvancedFieldType type = aftUnknown;
  bool first = true;
  ForEachResult([&](size_t i) {
    TABSAdvancedFieldType t = Child(i)->GetDataType();
    type = first ? t : ResultFieldType(type, t, 0);
    first = false;
  });
  if (type == aftUnknown) throw EABSException(30283, "Cannot determine expression type");
  return type;
}

int32_t TABSExprNodeCase::GetDataSize() {
  TABSAdvancedFieldType type = GetDataType();
  int32_t size = 0;
  ForEachResult([&](size_t i) {
    if (Child(i)->GetDataType() != type) {
      auto cast = std::make_unique<TABSExprNodeCast>(type);
      cast->AddChild(std::move(Children[i]));
      Children[i] = std::move(cast);
      if (Children[i]->Height + 1 > Height) Height = Children[i]->Height + 1;
    }
    int32_t s = Child(i)->GetDataSize();
    if (s > size) size = s;
  });
  return size;
}

// ---------------------------------------------------------------------------
// System functions

namespace {
std::atomic<TABSAutoIncTableOpener*> g_opener{nullptr};
}

void SetAutoIncTableOpener(TABSAutoIncTableOpener* opener) { g_opener.store(opener); }
TABSAutoIncTableOpener* AutoIncTableOpener() { return g_opener.load(); }

std::unique_ptr<TABSExprNode> TABSExprNodeSystem::CloneSelf() const {
  auto copy = std::make_unique<TABSExprNodeSystem>(Operator);
  CopyBaseTo(*copy);
  copy->Table = Table;
  copy->FieldName = FieldName;
  copy->FieldType = FieldType;
  copy->Counter = Counter;
  return copy;
}

TABSVariant& TABSExprNodeSystem::GetValue() {
  switch (Operator) {
    case opROWNUM:
      ++Counter;
      ResetCell(Value, bftInteger);
      Value.SetInteger(Counter);
      return Value;
    case opLASTAUTOINC: {
      if (!Table) throw EABSException(10363, "Table of LASTAUTOINC is not open");
      int64_t last = Table->LastAutoInc(FieldName);
      ResetCell(Value, BaseTypeOf(FieldType));
      Value.SetLargeInt(last);
      return Value;
    }
    default:
      UnknownOperator(30338, Operator);
  }
}

TABSAdvancedFieldType TABSExprNodeSystem::GetDataType() {
  switch (Operator) {
    case opROWNUM: return aftInteger;
    case opLASTAUTOINC: return FieldType;
    default: UnknownOperator(30338, Operator);
  }
}

// ---------------------------------------------------------------------------
// MIMETOBIN

std::unique_ptr<TABSExprNode> TABSExprNodeBlob::CloneSelf() const {
  auto copy = std::make_unique<TABSExprNodeBlob>();
  CopyBaseTo(*copy);
  return copy;
}

std::string DecodeMimeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  for (char ch : text) {
    int v;
    if (ch >= 'A' && ch <= 'Z') v = ch - 'A';
    else if (ch >= 'a' && ch <= 'z') v = ch - 'a' + 26;
    else if (ch >= '0' && ch <= '9') v = ch - '0' + 52;
    else if (ch == '+') v = 62;
    else if (ch == '/') v = 63;
    else if (ch == '=') break;
    else continue;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xFF);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) {
    out += static_cast<char>((bits >> 4) & 0xFF);
  } else if (count == 3) {
    out += static_cast<char>((bits >> 10) & 0xFF);
    out += static_cast<char>((bits >> 2) & 0xFF);
  }
  return out;
}

}  // namespace tarvelon
