#include "values/ABSCompare.h"

#include <cstring>

#include "values/ABSCollation.h"
#include "values/ABSConvert.h"
#include "values/ABSRawValue.h"

namespace tarvelon {
namespace {

using raw::AnsiLen;
using raw::Load;
using raw::WideLen;

template <class T>
int Order(T a, T b) {
  return a < b ? cmpLess : (b < a ? cmpGreater : cmpEqual);  // unordered reals: equal
}

int FromCollation(int c) { return c < 0 ? cmpLess : (c > 0 ? cmpGreater : cmpEqual); }

std::string_view AnsiView(const void* p, int32_t size, int32_t length) {
  const char* s = static_cast<const char*>(p);
  size_t n = AnsiLen(p, size);
  if (length >= 0 && n > static_cast<size_t>(length)) n = static_cast<size_t>(length);
  return {s, n};
}

std::u16string_view WideView(const void* p, int32_t size, int32_t length, std::u16string& aligned) {
  size_t n = WideLen(p, size);
  if (length >= 0 && n > static_cast<size_t>(length)) n = static_cast<size_t>(length);
  if (reinterpret_cast<uintptr_t>(p) % alignof(char16_t) == 0)
    return {static_cast<const char16_t*>(p), n};
  aligned.assign(n, u'\0');
  std::memcpy(aligned.data(), p, n * 2);
  return aligned;
}

int CompareSame(const void* l, const void* r, TABSBaseFieldType t, bool caseInsensitive, int32_t length,
                int32_t lsize, int32_t rsize) {
  switch (t) {
    case bftChar: case bftString: case bftBytes: {
      std::string_view a = AnsiView(l, lsize, length), b = AnsiView(r, rsize, length);
      return FromCollation(CollateAnsi(a, b, caseInsensitive));
    }
    case bftWideChar: case bftWideString: {
      std::u16string la, ra;
      std::u16string_view a = WideView(l, lsize, length, la), b = WideView(r, rsize, length, ra);
      if (a == b) return cmpEqual;
      return FromCollation(CollateWide(a, b, caseInsensitive));
    }
    case bftShortInt: return Order(Load<int8_t>(l), Load<int8_t>(r));
    case bftSmallInt: return Order(Load<int16_t>(l), Load<int16_t>(r));
    case bftInteger: case bftDate: case bftTime: return Order(Load<int32_t>(l), Load<int32_t>(r));
    case bftLargeInt: return Order(Load<int64_t>(l), Load<int64_t>(r));
    case bftByte: return Order(Load<uint8_t>(l), Load<uint8_t>(r));
    case bftWord: return Order(Load<uint16_t>(l), Load<uint16_t>(r));
    case bftCardinal: return Order(Load<uint32_t>(l), Load<uint32_t>(r));
    case bftSingle: return Order(Load<float>(l), Load<float>(r));
    case bftFloat: case bftCurrency: return Order(Load<double>(l), Load<double>(r));
    case bftExtended: {
      long double a = 0, b = 0;
      std::memcpy(&a, l, 10);
      std::memcpy(&b, r, 10);
      return Order(a, b);
    }
    case bftDateTime: {
      TABSDateTime a = Load<TABSDateTime>(l), b = Load<TABSDateTime>(r);
      int c = Order(a.Date, b.Date);
      return c != cmpEqual ? c : Order(a.Time, b.Time);
    }
    case bftLogical: return Order(Load<int16_t>(l) != 0, Load<int16_t>(r) != 0);
    default:
      throw EABSException::CreateFmt(30047, "Unknown DataType: '%s'", {BaseTypeName(t)});
  }
}

}  // namespace

int CompareValues(const void* left, const void* right, TABSBaseFieldType leftType,
                  TABSBaseFieldType rightType, bool leftIsNull, bool rightIsNull, bool caseInsensitive,
                  int32_t length, int32_t leftSize, int32_t rightSize) {
  if (leftIsNull || rightIsNull) {
    if (leftIsNull && rightIsNull) return cmpBothNull;
    return leftIsNull ? cmpLeftNull : cmpRightNull;
  }
  if (leftType == rightType && leftType != bftMemo && leftType != bftWideMemo) {
    if (!left || !right) throw EABSException(30140, "Value is Null");
    return CompareSame(left, right, leftType, caseInsensitive, length, leftSize, rightSize);
  }
  TABSBaseFieldType common = ResultType(leftType, rightType, 1);
  if (common == bftUnknown)
    throw EABSException::CreateFmt(30044, "Cannot compare Incompatible DataTypes: '%s' and '%s'",
                                   {BaseTypeName(leftType), BaseTypeName(rightType)});
  if (!left || !right) throw EABSException(30140, "Value is Null");
  TABSValueBuffer lc, rc;  // released on every path
  if (leftType != common) {
    ConvertValueInto(left, leftSize, leftType, common, lc);
    left = lc.data();
    leftSize = lc.size();
  }
  if (rightType != common) {
    ConvertValueInto(right, rightSize, rightType, common, rc);
    right = rc.data();
    rightSize = rc.size();
  }
  return CompareSame(left, right, common, caseInsensitive, length, leftSize, rightSize);
}

int CompareKeys(const void* left, const void* right, TABSBaseFieldType leftType, TABSBaseFieldType rightType,
                bool leftIsNull, bool rightIsNull, bool caseInsensitive, int32_t length, int32_t leftSize,
                int32_t rightSize) {
  switch (CompareValues(left, right, leftType, rightType, leftIsNull, rightIsNull, caseInsensitive, length,
                        leftSize, rightSize)) {
    case cmpLess: case cmpLeftNull: return -1;
    case cmpGreater: case cmpRightNull: return 1;
    default: return 0;
  }
}

}  // namespace tarvelon
