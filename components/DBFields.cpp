/*
 * Converts between the values callers use and the typed cells of the dataset's record buffer.
 * Reads go through Cell, and the converting getters turn a failed conversion into an error that
 * names the field. Writes check the dataset's state, build and check the new value apart from the
 * cell, and end in Store, which alone assigns it and notifies the dataset. A value refused on the
 * way therefore leaves the old one in place.
 */
#include "components/DBFields.h"

#include <limits>

#include "components/DataSet.h"
#include "values/ABSCollation.h"
#include "values/ABSConvert.h"

namespace tarvelon {

void DatabaseError(std::string_view text) { throw EDatabaseError(std::string(text)); }

void DatabaseErrorFmt(std::string_view format, std::initializer_list<FormatArg> args) {
  throw EDatabaseError(Format(format, args));
}

bool SameName(std::string_view a, std::string_view b) { return AnsiSameText(a, b); }

TABSBaseFieldType CellTypeOf(TFieldType dataType) { return BaseTypeOf(FieldTypeFromDatasetType(dataType)); }

namespace {

struct TRange {
  int64_t Min, Max;
};

// The values an integer cell holds; false for other cells.
bool IntegerRange(TABSBaseFieldType cellType, TRange& range) {
  switch (cellType) {
    case bftShortInt: range = {INT8_MIN, INT8_MAX}; return true;
    case bftSmallInt: range = {INT16_MIN, INT16_MAX}; return true;
    case bftInteger: range = {INT32_MIN, INT32_MAX}; return true;
    case bftLargeInt: range = {INT64_MIN, INT64_MAX}; return true;
    case bftByte: range = {0, UINT8_MAX}; return true;
    case bftWord: range = {0, UINT16_MAX}; return true;
    case bftCardinal: range = {0, UINT32_MAX}; return true;
    default: return false;
  }
}

TABSVariant CellOf(TABSBaseFieldType cellType) { return TABSVariant(cellType); }

}  // namespace

TField::TField(TDataSet& dataSet, std::string fieldName, TFieldType dataType, int32_t size)
    : dataSet_(dataSet),
      fieldName_(std::move(fieldName)),
      dataType_(dataType),
      size_(size),
      cellType_(CellTypeOf(dataType)) {}

// Field numbers count from 1, so field 1 reads element 0. An unbound field (0), a missing record
// or a number past the buffer's end gives nullptr, which readers treat as NULL.
const TABSVariant* TField::Cell() const {
  const TRecordBuffer* buffer = dataSet_.ActiveBuffer();
  if (!buffer || fieldNo_ <= 0 || static_cast<size_t>(fieldNo_) > buffer->size()) return nullptr;
  return &(*buffer)[static_cast<size_t>(fieldNo_ - 1)];
}

bool TField::CanModify() const { return !readOnly_ && fieldNo_ > 0 && dataSet_.CanModify(); }

void TField::InvalidValue(std::string_view kind, std::string_view text) const {
  // An empty kind selects the message without a type word.
  if (kind.empty()) DatabaseErrorFmt("'%s' is not a valid value for field '%s'", {text, DisplayLabel()});
  DatabaseErrorFmt("'%s' is not a valid %s value for field '%s'", {text, kind, DisplayLabel()});
}

template <class T, class Get>
T TField::Converted(std::string_view kind, Get get) const {
  // IsNull also covers a missing cell, so the dereferences of Cell() below are reached only when
  // there is one.
  if (IsNull()) return T{};
  try {
    return get(*Cell());
  } catch (const Exception&) {
    InvalidValue(kind, Cell()->GetString());
  }
}

int64_t TField::AsLargeInt() const {
  return Converted<int64_t>("integer", [](const TABSVariant& v) { return v.GetLargeInt(); });
}

int32_t TField::AsInteger() const {
  // Read at 64 bits and then narrowed, so 3000000000 raises instead of wrapping to a negative
  // number.
  int64_t v = AsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX) InvalidValue("integer", std::to_string(v));
  return static_cast<int32_t>(v);
}

double TField::AsFloat() const {
  return Converted<double>("floating point", [](const TABSVariant& v) { return v.GetFloat(); });
}

bool TField::AsBoolean() const {
  return Converted<bool>("boolean", [](const TABSVariant& v) { return v.GetLogical(); });
}

std::string TField::AsString() const { return IsNull() ? std::string() : Cell()->GetString(); }

TABSVariant TField::Value() const {
  const TABSVariant* cell = Cell();
  return cell ? *cell : CellOf(cellType_);
}

TABSVariant& TField::WritableCell() {
  TRecordBuffer* buffer = dataSet_.EditBuffer();
  if (!buffer) DatabaseError("Dataset not in edit or insert mode");
  if (readOnly_ || fieldNo_ <= 0 || static_cast<size_t>(fieldNo_) > buffer->size())
    DatabaseErrorFmt("Field '%s' cannot be modified", {DisplayLabel()});
  return (*buffer)[static_cast<size_t>(fieldNo_ - 1)];
}

void TField::Store(TABSVariant value) {
  WritableCell() = std::move(value);
  dataSet_.FieldChanged(*this);
}

void TField::CheckRange(int64_t value) const {
  TRange range;
  // Cell types without an integer range pass unchecked. For example, 200 is refused for
  // bftShortInt, whose maximum is 127, but fits bftByte.
  if (IntegerRange(cellType_, range) && (value < range.Min || value > range.Max))
    DatabaseErrorFmt("%d is not a valid value for field '%s'. The allowed range is %d to %d",
                     {static_cast<long long>(value), DisplayLabel(), static_cast<long long>(range.Min),
                      static_cast<long long>(range.Max)});
}

void TField::CheckLength(std::string_view text) const {
  if (size_ > 0 && text.size() > static_cast<size_t>(size_))
    DatabaseErrorFmt("Value '%s' is too long for field '%s' (at most %d characters)", {text, DisplayLabel(), size_});
}

void TField::SetAsLargeInt(int64_t value) {
  // Called only for its checks, so a wrong state or a read-only field is reported before a range
  // error.
  WritableCell();
  CheckRange(value);
  TABSVariant v;
  v.SetLargeInt(value);
  SetValue(v);
}

void TField::SetAsFloat(double value) {
  TABSVariant v;
  v.SetFloat(value);
  SetValue(v);
}

void TField::SetAsBoolean(bool value) {
  TABSVariant v;
  v.SetLogical(value);
  SetValue(v);
}

void TField::SetAsString(std::string_view text) {
  WritableCell();
  // This precedes the choice by type, so empty text gives NULL in text fields too.
  if (text.empty()) {
    Clear();
    return;
  }
  TRange range;
  TABSVariant v = CellOf(cellType_);
  if (IsAnsiTextBaseType(cellType_) || cellType_ == bftMemo) {
    CheckLength(text);
    v.SetString(text);
  } else if (IntegerRange(cellType_, range)) {
    int64_t n = 0;
    try {
      // Only spaces are trimmed: " 42 " has from 1 and to 2, which leaves "42". Text of spaces
      // alone has no such bounds and goes to the parser whole.
      const size_t from = text.find_first_not_of(' '), to = text.find_last_not_of(' ');
      n = TextToInt64(from == std::string_view::npos ? text : text.substr(from, to - from + 1));
    } catch (const EConvertError&) {
      InvalidValue("integer", text);
    }
    CheckRange(n);
    v.SetLargeInt(n);
  } else if (cellType_ == bftLogical) {
    if (SameName(text, "True")) v.SetLogical(true);
    else if (SameName(text, "False")) v.SetLogical(false);
    else InvalidValue("boolean", text);
  } else {
    // Read before the conversion so that the handler can choose the wording of the error.
    const bool real = IsRealBaseType(cellType_);
    try {
      TABSVariant source;
      source.SetString(text);
      source.ConvertTo(cellType_);
      v = std::move(source);
    } catch (const Exception&) {
      InvalidValue(real ? "floating point" : "", text);
    }
  }
  Store(std::move(v));
}

void TField::SetValue(const TABSVariant& value) {
  WritableCell();
  if (value.IsNull()) {
    Clear();
    return;
  }
  // A value already of the cell's type needs no conversion and is stored as it is.
  if (value.BaseType() == cellType_) {
    Store(value);
    return;
  }
  // Text takes the parsing route, so the trimming and the True/False words work the same through
  // either setter.
  if (IsAnsiTextBaseType(value.BaseType())) {
    SetAsString(value.StringView());
    return;
  }
  TRange range;
  // Checked before the conversion, so an integer out of range gets the message stating the allowed
  // limits rather than the general one below.
  if (IntegerRange(cellType_, range) && IsIntegerBaseType(value.BaseType())) CheckRange(value.GetLargeInt());
  TABSVariant v(value);
  try {
    v.ConvertTo(cellType_);
  } catch (const Exception&) {
    InvalidValue("", value.GetString());
  }
  // Measures the converted text, not the source: 12345 becomes five characters, too long for a
  // text field of size 4.
  CheckLength(v.StringView());
  Store(std::move(v));
}

void TField::Clear() {
  WritableCell();
  // The replacement is a NULL cell that keeps the field's cell type, and going through Store means
  // the dataset hears of clearing as of any other change.
  Store(CellOf(cellType_));
}

}  // namespace tarvelon
