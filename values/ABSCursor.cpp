#include "values/ABSCursor.h"

#include <algorithm>
#include <cstring>

#include "support/ABSException.h"
#include "values/ABSCollation.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon {

TABSCursor::~TABSCursor() = default;

// ---------------------------------------------------------------------------
// Implemented virtual operations

void TABSCursor::RenameField(const std::string& oldName, const std::string& newName) {
  const int32_t index = FieldDefs.IndexOf(oldName);
  if (index < 0) throw EABSException::CreateFmt(30345, "Field '%s' not found", {oldName});
  const int32_t other = FieldDefs.IndexOf(newName);
  if (other >= 0 && other != index)
    throw EABSException::CreateFmt(30346, "Cannot rename field '%s'. Field '%s' already exists", {oldName, newName});
  const std::string upperOld = AnsiUpperCase(FieldDefs[index].Name);
  FieldDefs[index].Name = newName;
  for (int32_t i = 0; i < IndexDefs.Count(); ++i)
    for (TABSIndexColumn& c : IndexDefs[i].Columns)
      if (AnsiUpperCase(c.FieldName) == upperOld) c.FieldName = newName;
  for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) {
    TABSFieldDef& v = VisibleFieldDefs[i];
    if (v.UnderlyingFieldNo == index && AnsiUpperCase(v.Name) == upperOld) v.Name = newName;
  }
}

TABSIndexDefs& TABSCursor::GetIndexDefs() { return IndexDefs; }

void TABSCursor::FreeRecordBuffer(uint8_t*& buffer) {
  void* p = buffer;
  MemoryManager().FreeAndNillMem(p);
  buffer = nullptr;
}

// ---------------------------------------------------------------------------
// Index, filter, range

void TABSCursor::SetIndexName(const std::string& name) {
  CurrentIndexName = name;
  const TABSIndexDef* def = name.empty() ? nullptr : IndexDefs.FindDef(name);
  CurrentIndexID = def ? def->ObjectID : -1;
}

void TABSCursor::ResetBitmap() { RecordBitmap.SetSize(0); }

void TABSCursor::SetRange(const uint8_t* startKey, const uint8_t* endKey, bool startExcluded, bool endExcluded,
                          int32_t startKeyColumns, int32_t endKeyColumns) {
  auto copyKey = [this](const uint8_t* key, TABSBuffer& target) {
    if (!key || KeyBufferSize <= 0) {
      target.Reset();
      return;
    }
    TABSBuffer copy(static_cast<uint64_t>(KeyBufferSize));
    std::memcpy(copy.data(), key, static_cast<size_t>(KeyBufferSize));
    target = std::move(copy);
  };
  copyKey(startKey, rangeStart_);
  copyKey(endKey, rangeEnd_);
  RangeStartExcluded = startExcluded;
  RangeEndExcluded = endExcluded;
  RangeStartKeyColumns = startKey ? startKeyColumns : 0;
  RangeEndKeyColumns = endKey ? endKeyColumns : 0;
  ResetBitmap();
}

void TABSCursor::CancelRange() { SetRange(nullptr, nullptr, false, false, 0, 0); }

// ---------------------------------------------------------------------------
// Field access

const TABSFieldDef& TABSCursor::FieldFor(int32_t fieldNo, bool visible, int32_t tableCode, int32_t visibleCode,
                                         int32_t& nullBit) const {
  const TABSFieldDefs& defs = visible ? VisibleFieldDefs : FieldDefs;
  if (fieldNo < 0 || fieldNo >= defs.Count())
    throw EABSException::CreateFmt(visible ? visibleCode : tableCode,
                                   "Invalid field number - FieldNo = %d, FieldCount = %d", {fieldNo, defs.Count()});
  const TABSFieldDef& def = defs[fieldNo];
  nullBit = visible ? def.UnderlyingFieldNo : fieldNo;
  return def;
}

void TABSCursor::GetFieldValue(TABSVariant& cell, int32_t fieldNo, bool visible) const {
  int32_t bit = 0;
  const TABSFieldDef& def = FieldFor(fieldNo, visible, 20191, 10317, bit);
  if (!CurrentRecordBuffer || GetNullBit(CurrentRecordBuffer, bit)) {
    cell.Clear();
    cell.ConvertTo(def.BaseFieldType);
    return;
  }
  cell.SetData(CurrentRecordBuffer + def.BufferOffset, def.DataSize, false, def.BaseFieldType);
}

void TABSCursor::SetFieldValue(TABSVariant& cell, int32_t fieldNo, uint8_t* buffer, bool visible) {
  int32_t bit = 0;
  const TABSFieldDef& def = FieldFor(fieldNo, visible, 20192, 20193, bit);
  uint8_t* record = buffer ? buffer : CurrentRecordBuffer;
  if (!record) return;
  if (cell.IsNull()) {
    SetNullBit(record, bit, true);
    return;
  }
  cell.ConvertTo(def.BaseFieldType);
  uint8_t* place = record + def.BufferOffset;
  // GetData raises before it writes, so a value that does not fit leaves the
  // field as it was.
  const bool hasValue = cell.GetData(place, def.DataSize);
  const int32_t written = hasValue ? std::min(cell.DataSize(), def.DataSize) : 0;
  std::memset(place + written, 0, static_cast<size_t>(def.DataSize - written));
  SetNullBit(record, bit, !hasValue);
}

void TABSCursor::NormalizeRecord(uint8_t* buffer) const {
  for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
    const TABSFieldDef& def = FieldDefs[i];
    if (!IsTextBaseType(def.BaseFieldType)) continue;
    uint8_t* place = buffer + def.BufferOffset;
    const size_t size = static_cast<size_t>(def.DataSize);
    if (GetNullBit(buffer, i)) {
      std::memset(place, 0, size);
      continue;
    }
    size_t end = size;
    if (IsWideBaseType(def.BaseFieldType)) {
      for (size_t p = 0; p + 1 < size; p += 2)
        if (place[p] == 0 && place[p + 1] == 0) {
          end = p;
          break;
        }
    } else {
      const void* nul = std::memchr(place, 0, size);
      if (nul) end = static_cast<size_t>(static_cast<uint8_t*>(const_cast<void*>(nul)) - place);
    }
    if (end < size) std::memset(place + end, 0, size - end);
  }
}

// ---------------------------------------------------------------------------
// Buffers and positions

uint8_t* TABSCursor::AllocateRecordBuffer() const {
  return static_cast<uint8_t*>(MemoryManager().AllocMem(static_cast<uint64_t>(std::max(RecordBufferSize, 1))));
}

uint8_t* TABSCursor::AllocateKeyBuffer() const {
  return static_cast<uint8_t*>(MemoryManager().AllocMem(static_cast<uint64_t>(std::max(KeyBufferSize, 1))));
}

void TABSCursor::FreeKeyBuffer(uint8_t*& buffer) const {
  void* p = buffer;
  MemoryManager().FreeAndNillMem(p);
  buffer = nullptr;
}

void TABSCursor::ClearRecordBuffer(uint8_t* buffer, bool applyDefaults) {
  std::memset(buffer, 0, static_cast<size_t>(RecordBufferSize));
  InitRecord(buffer, applyDefaults);
}

TABSCursorPosition* TABSCursor::SavePosition() const {
  auto* p = static_cast<TABSCursorPosition*>(MemoryManager().GetMem(sizeof(TABSCursorPosition)));
  std::memcpy(static_cast<void*>(p), &Position, sizeof Position);
  return p;
}

void TABSCursor::RestorePosition(const TABSCursorPosition* position) {
  if (position) std::memcpy(&Position, position, sizeof Position);
}

void TABSCursor::FreePosition(TABSCursorPosition*& position) const {
  void* p = position;
  MemoryManager().FreeAndNillMem(p);
  position = nullptr;
}

// ---------------------------------------------------------------------------
// Projection

void TABSCursor::SetProjection(const std::vector<std::string>& fieldNames, const std::vector<std::string>& aliases) {
  if (fieldNames.size() != aliases.size())
    throw EABSException::CreateFmt(10321, "Error - different list lengths. L1 = %d, L2 = %d",
                                   {static_cast<int64_t>(fieldNames.size()), static_cast<int64_t>(aliases.size())});
  if (fieldNames.empty()) throw EABSException(10322, "No fields were specified while setting projection");
  TABSFieldDefs visible;
  for (size_t i = 0; i < fieldNames.size(); ++i) {
    const int32_t fieldNo = FieldDefs.IndexOf(fieldNames[i]);
    if (fieldNo < 0) throw EABSException::CreateFmt(10323, "Cannot find field %s", {fieldNames[i]});
    TABSFieldDef* def = visible.AddDef();
    def->Assign(FieldDefs[fieldNo]);
    def->UnderlyingFieldNo = fieldNo;
    const std::string base = aliases[i].empty() ? def->Name : aliases[i];
    def->Name.clear();  // not found while looking for a free name
    std::string name = base;
    for (int counter = 1; visible.IndexOf(name) >= 0; ++counter) name = base + "_" + std::to_string(counter);
    def->Name = name;
  }
  VisibleFieldDefs.Clear();
  for (int32_t i = 0; i < visible.Count(); ++i) VisibleFieldDefs.AddDef()->Assign(visible[i]);
}

}  // namespace tarvelon
