// The field manager of a table: its field definitions with their record
// layout, and the AUTOINC counters.
//
// Every field has one int64 last value: the field's initial value for an
// AUTOINC field, 0 for any other. The counters are saved with the table
// header (ABSTableHeader.h), so they outlive the sessions that moved them.
//
// Single-field access for the dataset layer (ReadFieldData, WriteFieldData)
// lives here too, because it needs nothing but the definitions.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "values/ABSFieldDefs.h"

namespace tarvelon {

// An AUTOINC value handed out on insert, to be remembered by the session as
// the last value of the sequence keyed by the field's object identifier.
struct TABSSequenceValue {
  int32_t FieldObjectID = -1;
  int64_t Value = 0;
};

class TABSBaseFieldManager {
 public:
  TABSBaseFieldManager() = default;
  TABSBaseFieldManager(const TABSBaseFieldManager&) = delete;
  TABSBaseFieldManager& operator=(const TABSBaseFieldManager&) = delete;

  TABSFieldDefs& FieldDefs() { return defs_; }
  const TABSFieldDefs& FieldDefs() const { return defs_; }
  int32_t FieldCount() const { return defs_.Count(); }

  // Copies source, gives each definition an object identifier from
  // nextObjectID, computes the offsets and resets the counters.
  void SetFieldDefs(const TABSFieldDefs& source, const std::function<int32_t()>& nextObjectID);
  // Takes definitions read from the metadata file as they are (identifiers
  // kept), computes the offsets and resets the counters.
  void LoadFieldDefs(const TABSFieldDefs& source);

  // Every counter back to its starting value.
  void ResetAutoincCounters();
  const std::vector<int64_t>& LastValues() const { return last_; }
  // Replaces the counters (from the table header); the count must equal
  // the field count ("Invalid table header data" otherwise, 31813).
  void SetLastValues(const std::vector<int64_t>& values);
  // The stored last value of field fieldNo ("Field #%d not found", 31814).
  int64_t LastValue(int32_t fieldNo) const;

  // The AUTOINC steps of an insert on the record buffer: a NULL AUTOINC
  // field receives the next value (last + increment, increment 0 counting
  // by 1; above a non-zero maximum, or outside the range of the field's
  // type, the field's minimum when it cycles, else "Autoinc max value
  // exceeded for field '%s'" (30215)); an explicit value above the last one
  // becomes the last one. Every AUTOINC field's value is appended to
  // handedOut. On failure neither the buffer's fields nor the counters have
  // changed.
  void ApplyAutoinc(uint8_t* recordBuffer, std::vector<TABSSequenceValue>& handedOut);
  // Every AUTOINC counter below the value the record holds in its field
  // takes that value.
  void RaiseAutoincCounters(const uint8_t* recordBuffer);
  // The largest AUTOINC value the record holds for field fieldNo, or false
  // when the field is not AUTOINC or NULL in the record.
  bool StoredAutoincValue(const uint8_t* recordBuffer, int32_t fieldNo, int64_t& value) const;

 private:
  TABSFieldDefs defs_;
  std::vector<int64_t> last_;
};

// Integer value of an integer base type at p; false for other types.
bool ReadIntegerField(TABSBaseFieldType type, const uint8_t* p, int64_t& value);
// Writes value at p in the integer base type; false when it does not fit.
bool WriteIntegerField(TABSBaseFieldType type, uint8_t* p, int64_t value);

// The field value for the dataset layer (see ABSTableData.h):
// ReadFieldData returns false when the field is NULL; otherwise, when target
// is given and the field is not of the BLOB family, writes the value in the
// dataset's form (SHORTINT as int16, CARDINAL as int64, SINGLE and EXTENDED
// as double, every other type its data size bytes). A field number not
// below the count: "Invalid field number - FieldNo = %d, FieldCount = %d"
// (30216 read, 31817 write).
bool ReadFieldData(int32_t fieldNo, const TABSFieldDefs& defs, void* target, const uint8_t* recordBuffer);
// Source nullptr, or text whose first byte (CHAR, STRING, GUID) or first
// 16-bit unit (WIDECHAR, WIDESTRING) is 0, makes the field NULL; otherwise
// the conversions above reversed.
void WriteFieldData(int32_t fieldNo, const TABSFieldDefs& defs, const void* source, uint8_t* recordBuffer);

}  // namespace tarvelon
