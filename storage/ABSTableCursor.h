// The cursor as table storage sees it: the state through which a table
// object reads and changes records for one open view of a table. The local
// cursor of the component layer keeps one for its table; engine tasks and
// tools use one directly.
//
// OpenTable fills the definitions and the record buffer size; the record
// buffer is the caller's (CurrentRecordBuffer, RecordBufferSize bytes at
// least) or one the cursor owns (NewRecord). A table object reads into and
// writes from it and moves Position: the current record is
// (Position.RecordPageNo, Position.RecordSlot); BeforeFirst and AfterLast
// mark the two ends. CurrentIndexID (-1: page order) selects the order of
// GetRecord and of ordinals.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "storage/ABSPageManager.h"
#include "values/ABSConstraintDefs.h"
#include "values/ABSContainers.h"
#include "values/ABSCursor.h"
#include "values/ABSFieldDefs.h"
#include "values/ABSIndexDefs.h"

namespace tarvelon {

class TABSTableCursor {
 public:
  TABSTableCursor() = default;
  TABSTableCursor(const TABSTableCursor&) = delete;
  TABSTableCursor& operator=(const TABSTableCursor&) = delete;

  std::string TableName;
  int32_t SessionID = kInvalidSessionID;
  bool InTransaction = false;
  bool Exclusive = false;
  TABSFieldDefs FieldDefs;
  TABSIndexDefs IndexDefs;
  TABSConstraintDefs ConstraintDefs;
  uint8_t* CurrentRecordBuffer = nullptr;
  int32_t RecordBufferSize = 0;
  TABSCursorPosition Position;
  int32_t CurrentIndexID = -1;
  TABSIndexPositionCache IndexPositionCache;

  // An owned record buffer of RecordBufferSize bytes with every field NULL
  // and every value zero; it becomes CurrentRecordBuffer.
  uint8_t* NewRecord() {
    own_.assign(static_cast<size_t>(RecordBufferSize), 0);
    for (int32_t i = 0; i < FieldDefs.Count(); ++i) own_[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(1u << (i % 8));
    CurrentRecordBuffer = own_.data();
    return CurrentRecordBuffer;
  }
  // Selects the index of that name (empty: page order); false when the
  // table has no such index.
  bool UseIndex(const std::string& name) {
    if (name.empty()) {
      CurrentIndexID = -1;
      return true;
    }
    const TABSIndexDef* def = IndexDefs.FindDef(name);
    CurrentIndexID = def ? def->ObjectID : -1;
    return def != nullptr;
  }

  bool HasCurrentRecord() const {
    return !Position.BeforeFirst && !Position.AfterLast && Position.RecordPageNo >= 0;
  }
  void SetCurrentRecord(int32_t pageNo, uint16_t slot) {
    Position.BeforeFirst = 0;
    Position.AfterLast = 0;
    Position.RecordPageNo = pageNo;
    Position.RecordSlot = slot;
  }
  void SetBeforeFirst() {
    Position.BeforeFirst = 1;
    Position.AfterLast = 0;
    Position.RecordPageNo = -1;
    Position.RecordSlot = 0;
  }
  void SetAfterLast() {
    Position.BeforeFirst = 0;
    Position.AfterLast = 1;
    Position.RecordPageNo = -1;
    Position.RecordSlot = 0;
  }

 private:
  std::vector<uint8_t> own_;
};

}  // namespace tarvelon
