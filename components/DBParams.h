// Parameters of the dataset layer: named values that a query hands to the SQL
// processor, found by name without regard to letter case.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "values/ABSTypes.h"
#include "values/ABSVariant.h"

namespace tarvelon {

// One parameter: a name, the field type of its value (ftUnknown until a value
// or a type is given) and the value, NULL until set. The typed setters give
// the parameter their type.
class TParam {
 public:
  explicit TParam(std::string name) : name_(std::move(name)) {}

  const std::string& Name() const { return name_; }
  TFieldType DataType() const { return dataType_; }
  void SetDataType(TFieldType dataType) { dataType_ = dataType; }
  const TABSVariant& Value() const { return value_; }

  bool IsNull() const { return value_.IsNull(); }
  // NULL again; the type stays.
  void Clear() { value_.Clear(); }
  void SetAsInteger(int32_t v) { Set(ftInteger).SetInteger(v); }
  void SetAsLargeInt(int64_t v) { Set(ftLargeint).SetLargeInt(v); }
  void SetAsFloat(double v) { Set(ftFloat).SetFloat(v); }
  void SetAsBoolean(bool v) { Set(ftBoolean).SetLogical(v); }
  // Empty text is NULL (of type ftString).
  void SetAsString(std::string_view v) { Set(ftString).SetString(v); }
  // Takes the value and its type (untyped values leave the type as it is).
  void Assign(const TParam& other);

  // Getters convert (engine conversion errors pass); NULL gives 0 or "".
  int32_t AsInteger() const { return IsNull() ? 0 : value_.GetInteger(); }
  double AsFloat() const { return IsNull() ? 0 : value_.GetFloat(); }
  std::string AsString() const { return value_.GetString(); }

 private:
  TABSVariant& Set(TFieldType type) {
    dataType_ = type;
    value_.Clear();
    return value_;
  }
  std::string name_;
  TFieldType dataType_ = ftUnknown;
  TABSVariant value_;
};

// An ordered list of parameters, owned by the list. References stay valid
// until the parameter is removed (Clear, assignment of a new list).
class TParams {
 public:
  TParams() = default;
  TParams(const TParams&) = delete;
  TParams& operator=(const TParams&) = delete;

  int Count() const { return static_cast<int>(items_.size()); }
  // The item at index; raises "List index out of bounds (%d)" outside 0..Count()-1.
  TParam& Items(int index) const;
  // Appends a new NULL parameter; a parameter of that name must not exist yet
  // ("Duplicate parameter name '%s'").
  TParam& Add(std::string name);
  void Clear() { items_.clear(); }
  TParam* FindParam(std::string_view name) const;
  // Raises "Parameter '%s' not found".
  TParam& ParamByName(std::string_view name) const;
  // Each parameter of this list takes the value of the parameter of other with
  // the same name, if there is one.
  void AssignValues(const TParams& other);

  // The names of the parameters of SQL text, in order of first appearance
  // (each name once): the words that follow a colon outside quotes. A word is
  // a run of letters, digits, "_" and bytes from 0x80 (cp1251 letters); text
  // between single quotes or between double quotes is skipped; "::" is an
  // escaped colon, not a marker.
  static std::vector<std::string> ParseNames(std::string_view sql);
  // Replaces the list by the parameters of sql (ParseNames), each taking the
  // value of the old parameter of the same name.
  void ParseSQL(std::string_view sql);

 private:
  std::vector<std::unique_ptr<TParam>> items_;
};

}  // namespace tarvelon
