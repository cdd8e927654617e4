#include "sql/ABSRelationalOperators.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "support/ABSException.h"
#include "support/ABSStream.h"
#include "values/ABSCollation.h"
#include "values/ABSContainers.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon {

namespace {
std::atomic<int64_t> joinMemoryRowLimit{1000000};
std::atomic<int64_t> joinSpillCount{0};
}  // namespace

int64_t JoinMemoryRowLimit() { return joinMemoryRowLimit.load(std::memory_order_relaxed); }
int64_t SetJoinMemoryRowLimit(int64_t rows) { return joinMemoryRowLimit.exchange(rows, std::memory_order_relaxed); }
int64_t JoinSpillCount() { return joinSpillCount.load(std::memory_order_relaxed); }
void NoteJoinSpilled() { joinSpillCount.fetch_add(1, std::memory_order_relaxed); }

TABSAdvancedFieldType StoredColumnType(TABSAdvancedFieldType type) {
  switch (type) {
    case aftAutoInc:
    case aftAutoIncInteger: return aftInteger;
    case aftAutoIncShortInt: return aftShortInt;
    case aftAutoIncSmallInt: return aftSmallInt;
    case aftAutoIncLargeInt: return aftLargeInt;
    case aftAutoIncByte: return aftByte;
    case aftAutoIncWord: return aftWord;
    case aftAutoIncCardinal: return aftCardinal;
    case aftUnknown: return aftString;
    default: return type;
  }
}

void ReadFieldValue(TABSCursor& cursor, int32_t fieldNo, TABSVariant& cell) {
  const TABSFieldDef& def = cursor.FieldDefs[fieldNo];
  if (!IsBlobBaseType(def.BaseFieldType)) {
    cursor.GetFieldValue(cell, fieldNo);
    return;
  }
  cursor.GetFieldValue(cell, fieldNo);
  if (cell.IsNull()) return;
  TABSStream* stream = cursor.OpenBlob(fieldNo, 0);
  std::string bytes;
  try {
    stream->SetPosition(0);
    char buffer[8192];
    int64_t n = 0;
    while ((n = stream->Read(buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  } catch (...) {
    cursor.CloseBlob(fieldNo);
    throw;
  }
  cursor.CloseBlob(fieldNo);
  cell.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), true, def.BaseFieldType);
}

void WriteFieldValue(TABSCursor& cursor, int32_t fieldNo, TABSVariant& cell) {
  const TABSFieldDef& def = cursor.FieldDefs[fieldNo];
  if (!IsBlobBaseType(def.BaseFieldType)) {
    if (cell.IsNull()) {
      TABSVariant null;
      cursor.SetFieldValue(null, fieldNo);
    } else {
      cursor.SetFieldValue(cell, fieldNo);
    }
    return;
  }
  // NULL goes in as an empty value, which the table stores as NULL: a BLOB
  // field keeps its stored value unless its stream changed it, whatever its
  // null bit says. Another value goes in as its text.
  std::string text;
  const void* data = cell.IsNull() ? nullptr : cell.Data();
  int64_t size = cell.IsNull() ? 0 : cell.DataSize();
  if (!cell.IsNull() && !IsBlobBaseType(cell.BaseType())) {
    text = cell.GetString();
    data = text.data();
    size = static_cast<int64_t>(text.size());
  }
  TABSStream* stream = cursor.OpenBlob(fieldNo, 1);
  try {
    stream->SetSize(0);
    if (size > 0) stream->Write(data, size);
  } catch (...) {
    cursor.CloseBlob(fieldNo);
    throw;
  }
  cursor.CloseBlob(fieldNo);
}

TABSRecordReader::TABSRecordReader(TABSCursor& cursor) : cursor_(cursor) {
  for (int32_t i = 0; i < cursor.FieldDefs.Count(); ++i) {
    const TABSFieldDef& def = cursor.FieldDefs[i];
    places_.push_back(Place{def.BufferOffset, def.DataSize, def.BaseFieldType, IsBlobBaseType(def.BaseFieldType)});
  }
}

void TABSRecordReader::Read(int32_t fieldNo, TABSVariant& cell) const {
  if (fieldNo < 0 || static_cast<size_t>(fieldNo) >= places_.size() || places_[static_cast<size_t>(fieldNo)].Blob) {
    ReadFieldValue(cursor_, fieldNo, cell);
    return;
  }
  const Place& place = places_[static_cast<size_t>(fieldNo)];
  const uint8_t* record = cursor_.CurrentRecordBuffer;
  if (!record || GetNullBit(record, fieldNo)) {
    cell.Clear();
    cell.ConvertTo(place.Type);
    return;
  }
  cell.SetData(record + place.Offset, place.Size, false, place.Type);
}

bool TABSSQLTableSource::FindField(std::string_view tableName, std::string_view fieldName,
                                   TABSExprFieldLayout& layout) const {
  if (!tableName.empty() && (!tableName_.empty() || !alias_.empty()) && !AnsiSameText(tableName, tableName_) &&
      !AnsiSameText(tableName, alias_))
    return false;
  return table_.Source().FindField(tableName, fieldName, layout);
}

bool TABSSQLTableSource::ReadField(const TABSExprFieldLayout& layout, const uint8_t*, TABSVariant& cell) const {
  ReadFieldValue(table_.Cursor(), layout.FieldNo, cell);
  return true;
}

// ---------------------------------------------------------------------------

int64_t TABSAO::RecordCount() {
  int64_t n = 0;
  First();
  while (Next()) ++n;
  First();
  return n;
}

int32_t TABSAO::FindColumn(std::string_view tableName, std::string_view fieldName) const {
  for (size_t i = 0; i < Fields.size(); ++i) {
    const TABSFieldLink& f = Fields[i];
    if (!AnsiSameText(f.Name, fieldName) && !(f.DisplayName.size() && AnsiSameText(f.DisplayName, fieldName))) continue;
    if (!tableName.empty() && !AnsiSameText(f.TableName, tableName) && !AnsiSameText(f.Alias, tableName)) continue;
    return static_cast<int32_t>(i);
  }
  return -1;
}

bool TABSAO::FindField(std::string_view tableName, std::string_view fieldName, TABSExprFieldLayout& layout) const {
  const int32_t no = FindColumn(tableName, fieldName);
  if (no < 0) return false;
  const TABSFieldLink& f = Fields[static_cast<size_t>(no)];
  layout = TABSExprFieldLayout{};
  layout.TableName = f.TableName;
  layout.FieldName = f.Name;
  layout.FieldNo = no;
  layout.FieldType = f.DataType;
  layout.BaseType = BaseTypeOf(f.DataType);
  layout.FieldSize = f.Size;
  layout.SetNullBitOf(no);
  return true;
}

bool TABSAO::ReadField(const TABSExprFieldLayout& layout, const uint8_t*, TABSVariant& cell) const {
  const_cast<TABSAO*>(this)->Read(layout.FieldNo, cell);
  return true;
}

void TABSAO::AddCondition(std::unique_ptr<TABSExpression> condition) {
  if (!Condition) {
    Condition = std::move(condition);
  } else {
    Condition->AndWith(*condition);
  }
}

// ---------------------------------------------------------------------------

TABSAOTable::TABSAOTable(std::unique_ptr<TABSSQLTable> table, std::string tableName, std::string alias)
    : table_(std::move(table)), reader_(table_->Cursor()) {
  TABSCursor& c = table_->Cursor();
  for (int32_t i = 0; i < c.FieldDefs.Count(); ++i) {
    const TABSFieldDef& def = c.FieldDefs[i];
    TABSFieldLink link;
    link.TableName = tableName;
    link.Alias = alias;
    link.Name = def.Name;
    link.DataType = def.AdvancedFieldType;
    link.Size = def.Size;
    Fields.push_back(std::move(link));
  }
}

TABSAOTable::~TABSAOTable() {
  if (table_) table_->Cursor().RecordFilter = nullptr;
  try {
    ReleaseLock();
  } catch (const EABSException&) {
    // Nothing to report to while the operator goes.
  }
}

void TABSAOTable::LockForReading() {
  for (int attempt = 0; attempt < 900; ++attempt) {
    if (table_->Cursor().LockTable(1, 1, false, 0)) {
      locked_ = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw EABSException(30925, "Table is locked");
}

void TABSAOTable::ReleaseLock() {
  if (!locked_) return;
  locked_ = false;
  if (!table_->Cursor().UnlockTable(1, false)) throw EABSException(30926, "Cannot unlock table");
}

void TABSAOTable::Open(TABSExprFieldSource* outer) {
  if (!Condition) return;
  Condition->BindToCursor(BindingSource(), this, outer);
  Condition->Prepare();
  TABSCursor& c = table_->Cursor();
  if (ReadOnlyThroughOperator) {
    // Would an index answer part of the condition?
    std::vector<TABSExprIndexDef> usable;
    TABSIndexDefs& defs = c.GetIndexDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
      const TABSIndexDef& def = defs[i];
      if (def.Temporary) continue;
      TABSExprIndexDef d;
      d.IndexID = def.ObjectID;
      for (const TABSIndexColumn& column : def.Columns)
        d.Columns.push_back(TABSExprIndexColumn{column.FieldName, column.Descending != 0, column.CaseInsensitive != 0});
      if (!d.Columns.empty()) usable.push_back(std::move(d));
    }
    std::vector<TABSExprSearchCondition> found;
    Condition->FindIndexConditions(usable, found, table_->Source().SessionID());
    ownFilter_ = found.empty();
  }
  if (ownFilter_) return;
  c.FilterExpression = Condition.get();
  c.ResetBitmap();
}

TABSExprFieldSource* TABSAOTable::BindingSource() {
  if (!source_) source_ = std::make_unique<TABSSQLTableSource>(*table_, Fields.empty() ? "" : Fields[0].TableName,
                                                               Fields.empty() ? "" : Fields[0].Alias);
  return source_.get();
}

void TABSAOTable::First() {
  // A filtered scan first lists the matching records once (the count builds
  // the list), then reads them from the list.
  if ((Condition && !ownFilter_) || residual_) table_->Cursor().GetRecordCount();
  table_->Cursor().First();
}

void TABSAOTable::SetResidual(std::unique_ptr<TABSExpression> residual, TABSExprFieldSource** outerSlot) {
  residual_ = std::move(residual);
  TABSCursor& c = table_->Cursor();
  c.RecordFilter = [this, outerSlot](TABSCursor&) {
    TABSExprFieldSource* saved = *outerSlot;
    *outerSlot = this;
    try {
      const bool passes = residual_->GetBoolean();
      *outerSlot = saved;
      return passes;
    } catch (...) {
      *outerSlot = saved;
      throw;
    }
  };
  c.ResetBitmap();
}
bool TABSAOTable::Next() {
  TABSCursor& c = table_->Cursor();
  while (c.GetRecord(grmNext) == grOK)
    if (!ownFilter_ || Condition->GetBoolean()) return true;
  return false;
}
void TABSAOTable::Read(int32_t column, TABSVariant& cell) { reader_.Read(column, cell); }
int64_t TABSAOTable::RecordCount() { return ownFilter_ ? TABSAO::RecordCount() : table_->Cursor().GetRecordCount(); }

// ---------------------------------------------------------------------------

TABSAOTemporary::TABSAOTemporary(TABSSQLConnection& connection, std::vector<TABSFieldLink> fields,
                                 bool displayNames, const std::string* intoMemoryTable) {
  Fields = std::move(fields);
  TABSFieldDefs defs;
  std::set<std::string> used;
  for (size_t i = 0; i < Fields.size(); ++i) {
    const TABSFieldLink& f = Fields[i];
    std::string name;
    if (displayNames) {
      const std::string base = f.DisplayName.empty() ? f.Name : f.DisplayName;
      name = base;
      for (int n = 1; used.count(AnsiUpperCase(name)); ++n) name = base + "_" + std::to_string(n);
    } else {
      name = "F" + std::to_string(i);
    }
    used.insert(AnsiUpperCase(name));
    names_.push_back(name);
    if (displayNames) Fields[i].DisplayName = name;
    TABSFieldDef& def = *defs.AddDef();
    def.Name = name;
    TABSAdvancedFieldType type = StoredColumnType(f.DataType);
    int32_t size = f.Size;
    if ((IsTextFieldType(type) || IsBytesFieldType(type)) && size <= 0) size = 255;
    if (type == aftGuid) size = 38;
    def.SetDataType(type, IsSizedFieldType(type) ? size : 0);
    Fields[i].DataType = type;
    Fields[i].Size = IsSizedFieldType(type) ? size : 0;
  }
  TABSIndexDefs indexes;
  if (!intoMemoryTable) {
    table_ = connection.CreateTemporaryTable(defs, indexes);
  } else {
    if (connection.TableExists(*intoMemoryTable, true))
      throw EABSException::CreateFmt(30927, "Table %s already exists", {*intoMemoryTable});
    TABSConstraintDefs constraints;
    connection.TableFor(*intoMemoryTable, true)->Cursor().CreateTable(defs, indexes, constraints);
    table_ = connection.OpenTable(*intoMemoryTable, true);
    IntoTable = true;
  }
  reader_ = std::make_unique<TABSRecordReader>(table_->Cursor());
}

void TABSAOTemporary::First() { table_->Cursor().First(); }

bool TABSAOTemporary::Next() {
  TABSCursor& c = table_->Cursor();
  while (c.GetRecord(grmNext) == grOK) {
    if (!Condition || Condition->GetBoolean()) return true;
  }
  return false;
}

void TABSAOTemporary::Read(int32_t column, TABSVariant& cell) { reader_->Read(column, cell); }

int64_t TABSAOTemporary::RecordCount() {
  if (Condition) return TABSAO::RecordCount();
  return table_->Cursor().GetRecordCount();
}

void TABSAOTemporary::Append(std::vector<TABSVariant>& values) {
  TABSCursor& c = table_->Cursor();
  if (!laidOut_) {
    for (int32_t i = 0; i < c.FieldDefs.Count(); ++i) {
      const TABSFieldDef& def = c.FieldDefs[i];
      places_.push_back(Place{def.BufferOffset, def.DataSize, def.BaseFieldType});
      if (IsBlobBaseType(def.BaseFieldType)) plain_ = false;
    }
    // A new record: every field NULL, nothing else set (a temporary table
    // has no defaults).
    blank_.assign(static_cast<size_t>(std::max(c.RecordBufferSize, 0)), 0);
    for (int32_t i = 0; i < c.FieldDefs.Count(); ++i) SetNullBit(blank_.data(), i, true);
    laidOut_ = true;
  }
  // The rows of an INTO table are posted as any table's.
  const bool direct = plain_ && !IntoTable && c.CurrentRecordBuffer && values.size() <= places_.size();
  if (direct && !blank_.empty()) {
    std::memcpy(c.CurrentRecordBuffer, blank_.data(), blank_.size());
  } else {
    table_->Append();
  }
  if (!direct) {
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i].IsNull()) continue;
      WriteFieldValue(c, static_cast<int32_t>(i), values[i]);
    }
  } else {
    // Straight into the record buffer, as the cursor's SetFieldValue writes
    // a field: the value in the field's type, the rest of the field zeroed.
    uint8_t* record = c.CurrentRecordBuffer;
    for (size_t i = 0; i < values.size(); ++i) {
      TABSVariant& cell = values[i];
      if (cell.IsNull()) continue;
      const Place& place = places_[i];
      if (cell.BaseType() != place.Type) cell.ConvertTo(place.Type);
      uint8_t* at = record + place.Offset;
      const bool hasValue = cell.GetData(at, place.Size);
      const int32_t written = hasValue ? std::min(cell.DataSize(), place.Size) : 0;
      std::memset(at + written, 0, static_cast<size_t>(place.Size - written));
      SetNullBit(record, static_cast<int32_t>(i), !hasValue);
    }
  }
  if (IntoTable) {
    table_->Post(true);
  } else {
    table_->PostTemporary();
  }
}

void TABSAOTemporary::SortBy(const std::vector<int32_t>& columns, const std::vector<bool>& descending) {
  std::vector<std::string> fields, desc;
  for (size_t i = 0; i < columns.size(); ++i) {
    fields.push_back(names_.at(static_cast<size_t>(columns[i])));
    if (i < descending.size() && descending[i]) desc.push_back(fields.back());
  }
  table_->Cursor().SetIndexByFields(fields, desc);
  table_->Cursor().First();
}

}  // namespace tarvelon
