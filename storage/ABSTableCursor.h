// The cursor as table storage sees it: the abstract cursor's state (table
// name, definitions, current record buffer, position, current index) and
// what storage needs besides: the session the cursor works in, whether it
// is inside a transaction and whether it wants the table exclusively.
//
// The cursor owns its record buffer; a table object reads into and writes
// from CurrentRecordBuffer (RecordBufferSize bytes at least) and moves
// Position. The record identifier of the current record is
// (Position.RecordPageNo, Position.RecordSlot); BeforeFirst and AfterLast
// mark the two ends.
#pragma once
#include <cstdint>

#include "storage/ABSPageManager.h"
#include "values/ABSCursor.h"

namespace tarvelon {

class TABSTableCursor : public TABSCursor {
 public:
  int32_t SessionID = kInvalidSessionID;
  bool InTransaction = false;
  bool Exclusive = false;
  // Asked of GetLastAutoincValue: fail when the session has handed out no
  // value of the sequence.
  bool StrictSequences = false;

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
};

}  // namespace tarvelon
