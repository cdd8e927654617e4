// The aggregate functions SUM, AVG, MIN, MAX, COUNT(value) and COUNT(*).
//
// Protocol: per group the grouping operator calls ResetAggregates, then
// Accumulate once for each row of the group (the node evaluates its argument
// on the current row), then GetValue. COUNT(*) may instead be given its count
// with SetCount. With DISTINCT a value equal (by Compare) to one accumulated
// since the last ResetAggregates is skipped.
#pragma once
#include <cstdint>
#include <memory>
#include <set>

#include "values/ABSExprNodes.h"

namespace tarvelon {

class TABSExprNodeAggregated : public TABSExprNodeFunction {
 public:
  explicit TABSExprNodeAggregated(uint8_t op = opCOUNTALL, bool distinct = false)
      : TABSExprNodeFunction(op), Distinct(distinct) {}
  bool Distinct;

  TABSVariant& GetValue() override;
  TABSAdvancedFieldType GetDataType() override;
  int32_t GetDataSize() override;
  bool HasAggregate() const override { return true; }
  bool IsCountAll() const override { return Operator == opCOUNTALL; }
  void ResetAggregates() override;
  void Accumulate() override;
  void SetCount(int32_t count) override { count_ = count; }
  bool CanEvaluateIn(TABSExprFieldSource* first, TABSExprFieldSource* second, bool flag,
                     TABSExprFieldSource* cursor) override;
  bool RefersOnlyTo(const std::vector<std::string>&) const override { return true; }

 protected:
  std::unique_ptr<TABSExprNode> CloneSelf() const override;

 private:
  struct Less {
    bool operator()(const TABSVariant& a, const TABSVariant& b) const;
  };
  // True when value was seen before in this group (remembers it otherwise).
  bool SeenBefore(const TABSVariant& value);
  void AddToSum(const TABSVariant& value);

  int32_t count_ = 0;
  // Integer values are summed here (wrapping like Add on LARGEINT), others in sum_.
  int64_t intSum_ = 0;
  bool hasIntSum_ = false;
  TABSVariant sum_;       // running sum of real values; MIN / MAX: the current value
  // AVG: the running sum as FLOAT, present once a value was added.
  double avgSum_ = 0;
  bool hasAvgSum_ = false;
  std::unique_ptr<std::set<TABSVariant, Less>> seen_;
};

}  // namespace tarvelon
