/*
 * Folds the rows of one group into a count, a sum, an average or an extreme, and hands out the
 * result as a variant. Accumulate evaluates the argument and routes it by Operator into count_,
 * the integer sum, the AVG sum or sum_. GetValue reads that state without changing it, so it can
 * be called again. The state carries over until ResetAggregates clears it, which is why each group
 * must begin with that call.
 */
#include "values/ABSAggregates.h"

#include <cstring>

#include "support/ABSException.h"

namespace tarvelon {

namespace {

[[noreturn]] void NotNumeric(int32_t code, const char* name) {
  throw EABSException::CreateFmt(code, "Not numeric argument in numeric operator '%s'", {name});
}

// The value of an integer cell as a 64-bit integer.
int64_t IntegerOf(const TABSVariant& v) {
  // Each type is read at its own width and sign, so a byte FF gives -1 as bftShortInt but 255 as
  // bftByte.
  const void* d = v.Data();
  switch (v.BaseType()) {
    case bftShortInt: { int8_t x; std::memcpy(&x, d, 1); return x; }
    case bftSmallInt: { int16_t x; std::memcpy(&x, d, 2); return x; }
    case bftInteger: { int32_t x; std::memcpy(&x, d, 4); return x; }
    case bftLargeInt: { int64_t x; std::memcpy(&x, d, 8); return x; }
    case bftByte: { uint8_t x; std::memcpy(&x, d, 1); return x; }
    case bftWord: { uint16_t x; std::memcpy(&x, d, 2); return x; }
    // Anything else is read as four unsigned bytes, so callers must check IsIntegerBaseType first.
    default: { uint32_t x; std::memcpy(&x, d, 4); return x; }
  }
}

}  // namespace

bool TABSExprNodeAggregated::Less::operator()(const TABSVariant& a, const TABSVariant& b) const {
  return a.Compare(b) == cmpLess;
}

// The copy does not receive this class's running state; it starts as if just reset.
std::unique_ptr<TABSExprNode> TABSExprNodeAggregated::CloneSelf() const {
  auto copy = std::make_unique<TABSExprNodeAggregated>(Operator, Distinct);
  CopyBaseTo(*copy);
  return copy;
}

void TABSExprNodeAggregated::ResetAggregates() {
  count_ = 0;
  intSum_ = 0;
  hasIntSum_ = false;
  avgSum_ = 0;
  hasAvgSum_ = false;
  sum_.SetNull();
  if (seen_) seen_->clear();
}

bool TABSExprNodeAggregated::SeenBefore(const TABSVariant& value) {
  if (!seen_) seen_ = std::make_unique<std::set<TABSVariant, Less>>();
  // One insert both tests and remembers: its second is false when an equal value is already in the
  // set.
  return !seen_->insert(value).second;
}

void TABSExprNodeAggregated::AddToSum(const TABSVariant& value) {
  if (IsIntegerBaseType(value.BaseType())) {
    // Wrapping, as Add does on LARGEINT.
    intSum_ = static_cast<int64_t>(static_cast<uint64_t>(intSum_) + static_cast<uint64_t>(IntegerOf(value)));
    hasIntSum_ = true;
  } else if (sum_.IsNull()) {
    // After a reset sum_ is null, so the first real value starts the sum instead of being added.
    sum_.Assign(value, true);
  } else {
    sum_.Add(value);
  }
}

void TABSExprNodeAggregated::Accumulate() {
  // Decided before Child(0) is touched: COUNT(*) needs no argument and counts rows with nulls too.
  if (Operator == opCOUNTALL) {
    ++count_;
    return;
  }
  TABSVariant& value = Child(0)->GetValue();
  // Nulls leave the state as it is: 5, NULL, 7 give SUM 12, COUNT 2 and AVG 6. The type check
  // below comes later, so a null raises no error whatever its type.
  if (value.IsNull()) return;
  switch (Operator) {
    case opSUM:
    case opAVG: {
      if (!IsNumericBaseType(value.BaseType()))
        NotNumeric(Operator == opSUM ? 30132 : 30133, Operator == opSUM ? "SUM" : "AVG");
      if (Distinct && SeenBefore(value)) return;
      if (Operator == opAVG) {
        // The running sum of AVG is kept as FLOAT. An integer converts to
        // it as GetFloat would (exactly, or rounded once to nearest).
        const double x =
            IsIntegerBaseType(value.BaseType()) ? static_cast<double>(IntegerOf(value)) : value.GetFloat();
        avgSum_ = hasAvgSum_ ? avgSum_ + x : x;
        hasAvgSum_ = true;
        ++count_;
      } else {
        AddToSum(value);
      }
      return;
    }
    case opCOUNT:
      if (Distinct && SeenBefore(value)) return;
      ++count_;
      return;
    case opMIN:
    case opMAX: {
      int wanted = Operator == opMIN ? cmpLess : cmpGreater;
      // Only a strictly better value replaces the current one, so of equal values the first stays.
      if (sum_.IsNull() || value.Compare(sum_, true, true) == wanted) sum_.Assign(value, true);
      return;
    }
    default:
      throw EABSException::CreateFmt(30134, "Unknown operator: '%s'", {OperatorName(Operator)});
  }
}

TABSVariant& TABSExprNodeAggregated::GetValue() {
  switch (Operator) {
    case opCOUNT:
    case opCOUNTALL:
      if (Value.BaseType() != bftInteger) Value = TABSVariant(bftInteger);
      Value.SetInteger(count_);
      return Value;
    case opSUM:
      if (!hasIntSum_) {
        // With nothing accumulated the result still has the type that GetDataType announces.
        if (sum_.IsNull()) Value = TABSVariant(BaseTypeOf(GetDataType()));
        else Value.Assign(sum_, true);
        return Value;
      }
      Value = TABSVariant(bftLargeInt);
      Value.SetLargeInt(intSum_);
      if (!sum_.IsNull()) {
        // Both kinds of values occurred: integers 2 and 3 with a real 2.5 give 5 + 2.5 = 7.5. The
        // addition works on a copy because sum_ must stay intact for further rows.
        TABSVariant reals(sum_);
        reals.Add(Value);
        Value = std::move(reals);
      }
      return Value;
    case opAVG: {
      // Also keeps the division below from meeting a zero count.
      if (!hasAvgSum_ || count_ == 0) {
        Value = TABSVariant(bftFloat);
        return Value;
      }
      Value = TABSVariant(bftFloat);
      Value.SetFloat(avgSum_);
      TABSVariant count(bftInteger);
      count.SetInteger(count_);
      Value.Divide(count);
      return Value;
    }
    case opMIN:
    case opMAX:
      if (sum_.IsNull()) Value = TABSVariant(BaseTypeOf(GetDataType()));
      else Value.Assign(sum_, true);
      return Value;
    default:
      throw EABSException::CreateFmt(30134, "Unknown operator: '%s'", {OperatorName(Operator)});
  }
}

TABSAdvancedFieldType TABSExprNodeAggregated::GetDataType() {
  switch (Operator) {
    case opCOUNT:
    case opCOUNTALL: return aftInteger;
    case opAVG: return aftFloat;
    case opSUM: {
      TABSAdvancedFieldType t = Child(0)->GetDataType();
      // Real types keep their type; any other argument, such as a small integer, is declared
      // LARGEINT to match intSum_.
      return t == aftSingle || t == aftFloat || t == aftExtended || t == aftCurrency ? t : TABSAdvancedFieldType(aftLargeInt);
    }
    case opMIN:
    case opMAX: return Child(0)->GetDataType();
    default:
      throw EABSException::CreateFmt(30134, "Unknown operator: '%s'", {OperatorName(Operator)});
  }
}

int32_t TABSExprNodeAggregated::GetDataSize() {
  return (Operator == opMIN || Operator == opMAX) ? Child(0)->GetDataSize() : 0;
}

bool TABSExprNodeAggregated::CanEvaluateIn(TABSExprFieldSource* first, TABSExprFieldSource* second, bool flag,
                                           TABSExprFieldSource* cursor) {
  return first && first->IsGroupBy();
}

}  // namespace tarvelon
