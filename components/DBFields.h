// Fields of the dataset layer: the definition of one column of a dataset's
// records, and the field object through which controls and code read and
// write that column of the current record.
//
// Field values live in the record buffer of their dataset (one TABSVariant a
// definition, in definition order). A field reads the buffer of the current
// record, or the edit buffer while the dataset edits or inserts. Text is
// single-byte cp1251 throughout.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/ABSException.h"
#include "support/ABSFormat.h"
#include "values/ABSTypes.h"
#include "values/ABSVariant.h"

namespace tarvelon {

class TDataSet;

// Raises EDatabaseError with text, or with format applied to args.
[[noreturn]] void DatabaseError(std::string_view text);
[[noreturn]] void DatabaseErrorFmt(std::string_view format, std::initializer_list<FormatArg> args);

// True when the two names are equal without regard to letter case.
bool SameName(std::string_view a, std::string_view b);

// The first item of a list of owning pointers whose name (nameOf(item))
// equals name without regard to letter case; nullptr when none.
template <class List, class NameOf>
auto FindNamed(const List& items, std::string_view name, NameOf nameOf) -> decltype(items.front().get()) {
  for (const auto& item : items)
    if (SameName(nameOf(*item), name)) return item.get();
  return nullptr;
}

// One column of a dataset's records as the dataset's source defines it.
struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int32_t Size = 0;  // characters of a text field; 0 for other types
  bool Required = false;
};

// The values of one record, one cell a field definition.
using TRecordBuffer = std::vector<TABSVariant>;

// The cell type that holds values of a field type. Raises "Unknown DataType:
// '%s'" (30289) for a type the dataset layer cannot hold.
TABSBaseFieldType CellTypeOf(TFieldType dataType);

// A field object. Created by its dataset (stored fields by TDataSet::AddField,
// the others when the dataset opens) and owned by it; a reference stays valid
// while the field exists: a stored field for the dataset's lifetime, another
// until the dataset closes.
//
// Reading: a field of a closed or empty dataset is NULL. The As getters give
// 0, false or empty text for NULL and otherwise convert the value; a value
// that does not convert raises EDatabaseError naming the field's label.
// Writing (SetAs..., SetText, Clear): the dataset must be in edit or insert
// state ("Dataset not in edit or insert mode") and the field writable
// ("Field '%s' cannot be modified"). A value the field cannot take raises
// EDatabaseError naming DisplayLabel() and leaves the field unchanged:
//   "'%s' is not a valid integer value for field '%s'"
//   "'%s' is not a valid floating point value for field '%s'"
//   "'%s' is not a valid boolean value for field '%s'"
//   "'%s' is not a valid value for field '%s'"
//   "%d is not a valid value for field '%s'. The allowed range is %d to %d"
//   "Value '%s' is too long for field '%s' (at most %d characters)"
// A successful write marks the dataset modified and tells its data links.
class TField {
 public:
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  const std::string& FieldName() const { return fieldName_; }
  TFieldType DataType() const { return dataType_; }
  int32_t Size() const { return size_; }
  // The name under which the field is reported (the field name unless set).
  const std::string& DisplayLabel() const { return displayLabel_.empty() ? fieldName_ : displayLabel_; }
  void SetDisplayLabel(std::string label) { displayLabel_ = std::move(label); }
  // A required field must hold a value when its record is posted.
  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly) { readOnly_ = readOnly; }
  // Characters the field shows and takes as text: its size for text fields,
  // 0 (no limit) for others.
  int32_t MaxTextLength() const { return IsTextField() ? size_ : 0; }
  bool IsTextField() const { return dataType_ == ftString || dataType_ == ftFixedChar || dataType_ == ftWideString; }

  TDataSet& DataSet() const { return dataSet_; }
  // Position of the field's value in the record, from 1; 0 while the field is
  // bound to no definition (its dataset is closed).
  int32_t FieldNo() const { return fieldNo_; }
  // True when a value may be written now (state, dataset and field allow it).
  bool CanModify() const;

  bool IsNull() const { return Cell() == nullptr || Cell()->IsNull(); }
  int32_t AsInteger() const;
  int64_t AsLargeInt() const;
  double AsFloat() const;
  bool AsBoolean() const;
  std::string AsString() const;
  // The text a control shows: AsString().
  std::string Text() const { return AsString(); }
  // The value itself (a NULL cell for a closed or empty dataset).
  TABSVariant Value() const;

  void SetAsInteger(int32_t value) { SetAsLargeInt(value); }
  void SetAsLargeInt(int64_t value);
  void SetAsFloat(double value);
  void SetAsBoolean(bool value);
  // Text is parsed for the field's type; empty text makes the field NULL.
  void SetAsString(std::string_view text);
  void SetText(std::string_view text) { SetAsString(text); }
  // Takes value converted into the field's type (NULL clears).
  void SetValue(const TABSVariant& value);
  void Clear();

 private:
  friend class TDataSet;
  TField(TDataSet& dataSet, std::string fieldName, TFieldType dataType, int32_t size);

  const TABSVariant* Cell() const;
  // The cell to write, after the state and read-only checks.
  TABSVariant& WritableCell();
  // Stores value (already of the field's cell type) and tells the dataset.
  void Store(TABSVariant value);
  void CheckRange(int64_t value) const;
  // Text fields with a size: refuses longer text.
  void CheckLength(std::string_view text) const;
  [[noreturn]] void InvalidValue(std::string_view kind, std::string_view text) const;
  // get(value) for a value, T{} for NULL; a failing conversion is refused as
  // not a valid kind value.
  template <class T, class Get>
  T Converted(std::string_view kind, Get get) const;

  TDataSet& dataSet_;
  std::string fieldName_;
  TFieldType dataType_;
  int32_t size_;
  TABSBaseFieldType cellType_;
  std::string displayLabel_;
  bool required_ = false;
  bool readOnly_ = false;
  int32_t fieldNo_ = 0;
};

}  // namespace tarvelon
