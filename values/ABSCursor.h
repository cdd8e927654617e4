// TABSCursor: the abstract cursor over one table. It holds the table's
// definitions, the current record buffer, the key buffer, the range on the
// current index and the filter, and implements what needs only those: field
// access through the record layout, record normalisation, ranges, the
// projection of visible fields and field renaming. The local cursor
// implements the storage operations.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/ABSMemoryManager.h"
#include "values/ABSConstraintDefs.h"
#include "values/ABSContainers.h"
#include "values/ABSFieldDefs.h"
#include "values/ABSIndexDefs.h"
#include "values/ABSVariant.h"

namespace tarvelon {

class TABSExpression;
class TABSStream;

// The cursor's position state, as SavePosition hands it out (8 bytes).
#pragma pack(push, 1)
struct TABSCursorPosition {
  uint8_t BeforeFirst = 0;
  uint8_t AfterLast = 0;
  uint16_t RecordSlot = 0;
  int32_t RecordPageNo = -1;
};
#pragma pack(pop)
static_assert(sizeof(TABSCursorPosition) == 8);

// GetRecord modes and results.
enum TABSGetRecordMode : uint8_t { grmCurrent = 0, grmNext = 1, grmPrior = 2 };
enum TABSGetRecordResult : uint8_t { grOK = 0, grBOF = 1, grEOF = 2, grError = 3 };

class TABSCursor {
 public:
  TABSCursor() = default;
  virtual ~TABSCursor();
  TABSCursor(const TABSCursor&) = delete;
  TABSCursor& operator=(const TABSCursor&) = delete;

  // ---- virtual operations, in slot order
  virtual void CreateTable(TABSFieldDefs& fieldDefs, TABSIndexDefs& indexDefs,
                           TABSConstraintDefs& constraintDefs) = 0;                        // 0
  virtual void DeleteTable() = 0;                                                          // 1
  virtual void EmptyTable() = 0;                                                           // 2
  virtual void RenameTable(const std::string& newName) = 0;                                // 3
  virtual void InitFieldDefs() = 0;                                                        // 4
  virtual void OpenTable(TABSFieldDefs* fieldDefs, TABSIndexDefs* indexDefs,
                         TABSConstraintDefs* constraintDefs) = 0;                          // 5
  virtual void CloseTable() = 0;                                                           // 6
  virtual void BeginAccess() = 0;                                                          // 7
  virtual void EndAccess() = 0;                                                            // 8
  virtual bool LockTable(int32_t lockType, int32_t retries, bool flag, int32_t delayMs) = 0;  // 9
  virtual bool UnlockTable(int32_t lockType, bool flag) = 0;                               // 10
  // Renames in the cursor's definitions: the field, the index columns on it
  // and the visible fields showing it. "Field '%s' not found" (30345) for an
  // unknown old name; "Cannot rename field '%s'. Field '%s' already exists"
  // (30346) when another field has the new name (case-insensitive).
  virtual void RenameField(const std::string& oldName, const std::string& newName);       // 11
  // The index definitions (refreshed by the local cursor).
  virtual TABSIndexDefs& GetIndexDefs();                                                   // 12
  virtual void AddIndex(TABSIndexDef& def) = 0;                                            // 13
  virtual void DeleteIndex(const std::string& name) = 0;                                   // 14
  virtual void DeleteAllIndexes() = 0;                                                     // 15
  virtual void CreateIndexByFields(const std::vector<std::string>& fields,
                                   const std::vector<std::string>& descending, std::string& indexName,
                                   bool caseInsensitive, bool unique) = 0;                 // 16
  virtual bool FindIndexByFields(const std::vector<std::string>& fields,
                                 const std::vector<std::string>& descending) = 0;          // 17
  virtual void CopyFieldValue(int32_t fieldNo, bool visible, TABSCursor& target, int32_t targetFieldNo) = 0;  // 18
  virtual void InitRecord(uint8_t* buffer, bool applyDefaults) = 0;                        // 19
  // Returns a record buffer to the memory manager and sets it to nullptr.
  virtual void FreeRecordBuffer(uint8_t*& buffer);                                         // 20
  virtual int64_t GetRecordCount() = 0;                                                    // 21
  virtual TABSGetRecordResult GetRecord(TABSGetRecordMode mode) = 0;                       // 22
  virtual void SetRecNo(int64_t recNo) = 0;                                                // 23
  virtual int64_t GetRecNo() = 0;                                                          // 24
  virtual int32_t CompareBookmarks(const void* bookmarkA, const void* bookmarkB) = 0;      // 25
  virtual void First() = 0;                                                                // 26
  virtual void Last() = 0;                                                                 // 27
  virtual void Insert() = 0;                                                               // 28
  virtual int32_t Edit() = 0;                                                              // 29
  virtual void Cancel(bool inserting) = 0;                                                 // 30
  virtual int32_t Post(bool inserting) = 0;                                                // 31
  virtual int32_t Delete() = 0;                                                            // 32
  virtual bool IsRecordLocked() = 0;                                                       // 33
  virtual void SetIndexByFields(const std::vector<std::string>& fields,
                                const std::vector<std::string>& descending) = 0;           // 34
  virtual void SetFilter(const std::string& text, bool caseInsensitive, bool partialCompare) = 0;  // 35
  virtual void ClearFilter() = 0;                                                          // 36
  virtual bool Locate(const std::string& fieldNames, const std::vector<TABSVariant>& values,
                      bool caseInsensitive, bool partialKey) = 0;                          // 37
  virtual bool GotoKey(bool nearest) = 0;                                                  // 38
  virtual bool FindByExpression(const std::string& text, bool flag, const TABSVariant& value) = 0;  // 39
  virtual TABSStream* OpenBlob(int32_t fieldNo, int32_t mode) = 0;                         // 40
  virtual void CloseBlob(int32_t fieldNo) = 0;                                             // 41
  virtual void FreeBlobs(bool writableOnly) = 0;                                           // 42
  virtual int64_t StorageQuery(int32_t argument) = 0;                                      // 43
  virtual void BeginBatch() = 0;                                                           // 44
  virtual void EndBatch() = 0;                                                             // 45
  virtual void CancelBatch() = 0;                                                          // 46
  virtual void CheckRecord() = 0;                                                          // 47

  // ---- index, filter, range
  // Records the name and looks up its index id (-1 when there is no such index).
  void SetIndexName(const std::string& name);
  bool IsIndexed() const { return CurrentIndexID != -1; }
  bool HasFilter() const { return FilterExpression || SecondFilterExpression || static_cast<bool>(RecordFilter); }
  // Clears the record bitmap (after a filter or range change).
  void ResetBitmap();
  // Stores copies of the bounds (KeyBufferSize bytes each; nullptr for an
  // open end) and resets the bitmap.
  void SetRange(const uint8_t* startKey, const uint8_t* endKey, bool startExcluded, bool endExcluded,
                int32_t startKeyColumns, int32_t endKeyColumns);
  void CancelRange();
  bool HasRange() const { return RangeStartKey() || RangeEndKey(); }
  uint8_t* RangeStartKey() const { return rangeStart_.data(); }
  uint8_t* RangeEndKey() const { return rangeEnd_.data(); }

  // ---- field access through the record layout
  // The field's value in the current record: NULL when its null bit is set,
  // otherwise the cell points at the bytes (no copy). A field number out of
  // range raises "Invalid field number - FieldNo = %d, FieldCount = %d"
  // (20191 table fields, 10317 visible fields).
  void GetFieldValue(TABSVariant& cell, int32_t fieldNo, bool visible = false) const;
  // Writes cell into the field's place of buffer (nullptr: the current
  // record): NULL sets the null bit; otherwise the cell is converted to the
  // field's type (in place) and its bytes copied. Out of range: 20192 table
  // fields, 20193 visible fields.
  void SetFieldValue(TABSVariant& cell, int32_t fieldNo, uint8_t* buffer = nullptr, bool visible = false);
  // Zeroes every NULL text field's place and the bytes after each text
  // value's terminator, so that equal records have equal bytes.
  void NormalizeRecord(uint8_t* buffer) const;

  // ---- buffers (from the memory manager)
  uint8_t* AllocateRecordBuffer() const;
  uint8_t* AllocateKeyBuffer() const;
  void FreeKeyBuffer(uint8_t*& buffer) const;
  // All zero, then the cursor's own initialisation (InitRecord).
  void ClearRecordBuffer(uint8_t* buffer, bool applyDefaults = true);

  // ---- positions
  TABSCursorPosition* SavePosition() const;
  void RestorePosition(const TABSCursorPosition* position);
  void FreePosition(TABSCursorPosition*& position) const;

  // ---- projection
  // The visible fields: a copy of each named table field, its underlying
  // field number recorded, renamed to its alias when one is given; a name
  // already used gets "_1", "_2", ... appended until it is free. Lists of
  // different lengths raise "Error - different list lengths. L1 = %d, L2 =
  // %d" (10321), no names "No fields were specified while setting
  // projection" (10322), an unknown name "Cannot find field %s" (10323).
  void SetProjection(const std::vector<std::string>& fieldNames, const std::vector<std::string>& aliases);

  // ---- state
  std::string TableName;
  std::string CurrentIndexName;
  int32_t CurrentIndexID = -1;
  TABSFieldDefs FieldDefs;
  TABSFieldDefs VisibleFieldDefs;
  TABSIndexDefs IndexDefs;
  TABSConstraintDefs ConstraintDefs;
  uint8_t* CurrentRecordBuffer = nullptr;  // owned by the implementing cursor
  int32_t RecordBufferSize = 0;
  int32_t KeyBufferSize = 0;
  uint8_t* KeyBuffer = nullptr;  // owned by the implementing cursor
  int32_t KeyColumnCount = 0;
  int32_t RangeStartKeyColumns = 0;
  int32_t RangeEndKeyColumns = 0;
  bool RangeStartExcluded = false;
  bool RangeEndExcluded = false;
  int32_t DistinctKeyColumnCount = 0;
  TABSBitsArray RecordBitmap;
  TABSIndexPositionCache IndexPositionCache;
  TABSExpression* FilterExpression = nullptr;        // owned by the implementing cursor
  TABSExpression* SecondFilterExpression = nullptr;  // owned by the implementing cursor
  std::function<bool(TABSCursor&)> RecordFilter;
  TABSCursorPosition Position;

 private:
  const TABSFieldDef& FieldFor(int32_t fieldNo, bool visible, int32_t tableCode, int32_t visibleCode,
                               int32_t& nullBit) const;
  TABSBuffer rangeStart_;
  TABSBuffer rangeEnd_;
};

}  // namespace tarvelon
