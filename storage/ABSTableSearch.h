// Filtered reading and key search over one table object.
//
// A TABSSearchCursor is a table cursor (ABSTableCursor.h) that may show only
// some records: those that pass up to two filter expressions and a record
// filter callback, that lie within a range on its current index, and, with a
// distinct key of N columns, one record per distinct value of the first N
// columns of its current index. TABSTableSearch serves such a cursor with
// one search procedure: the cursor's state becomes search conditions, the
// cheapest way to visit candidates is chosen (a range of one index, or a
// walk in the cursor's order), and each candidate is tested.
//
// Key buffers (range bounds, FindKey keys) are record buffers of the
// table's layout whose first index columns hold the key values. Expressions
// stay the caller's; their fields must be bound to the table's record
// layout (the search points them at its own record buffer while it runs and
// leaves them pointing there). Every call runs inside the database's
// critical section; failures are EABSException and leave the cursor's
// position as it was.
#pragma once
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "storage/ABSRecordID.h"
#include "storage/ABSTableCursor.h"

namespace tarvelon {

class TABSExpression;
class TABSTableData;

// The records a filtered cursor shows, in the cursor's order, stamped with
// the table's change counter at the time they were collected (-1 before).
// A stamp that differs from the table's counter makes the list stale.
class TABSRecordBitmap {
 public:
  void Reset() {
    ids_.clear();
    ordinals_.clear();
    Stamp = -1;
  }
  bool IsBuilt(int64_t changeCounter) const { return Stamp != -1 && Stamp == changeCounter; }
  void Assign(std::vector<TABSRecordID> ids, int64_t stamp);
  int64_t Count() const { return static_cast<int64_t>(ids_.size()); }
  // 0-based position of the record, -1 when it does not pass.
  int64_t PositionOf(const TABSRecordID& id) const;
  const TABSRecordID& At(int64_t position) const { return ids_[static_cast<size_t>(position)]; }

  int64_t Stamp = -1;

 private:
  static uint64_t KeyOf(const TABSRecordID& id) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(id.PageNo)) << 16) | id.SlotNo;
  }
  std::vector<TABSRecordID> ids_;
  std::unordered_map<uint64_t, int64_t> ordinals_;
};

class TABSSearchCursor : public TABSTableCursor {
 public:
  TABSExpression* FilterExpression = nullptr;
  TABSExpression* SecondFilterExpression = nullptr;
  // Called with the candidate record; false rejects it.
  std::function<bool(const uint8_t* record)> RecordFilter;
  // Range on the current index (nullptr: open end); ignored without one.
  const uint8_t* RangeStartKey = nullptr;
  const uint8_t* RangeEndKey = nullptr;
  int32_t RangeStartKeyColumns = 0;
  int32_t RangeEndKeyColumns = 0;
  bool RangeStartExcluded = false;
  bool RangeEndExcluded = false;
  // Leading columns of the current index shown once per value (0: none).
  int32_t DistinctKeyColumnCount = 0;
  TABSRecordBitmap Bitmap;

  bool HasRange() const { return CurrentIndexID != -1 && (RangeStartKey || RangeEndKey); }
  bool IsFiltered() const {
    return FilterExpression || SecondFilterExpression || static_cast<bool>(RecordFilter) || HasRange() ||
           (CurrentIndexID != -1 && DistinctKeyColumnCount > 0);
  }
};

class TABSTableSearch {
 public:
  explicit TABSTableSearch(TABSTableData& table) : table_(table) {}

  // The current (grmCurrent), next or prior record the cursor shows, read
  // into its record buffer. An unfiltered cursor reads through the table.
  // grBOF / grEOF at the ends (the cursor then before the first or after the
  // last record); grError for grmCurrent when there is no current record or
  // it no longer passes the cursor's range, filters or callback.
  TABSGetRecordResult GetRecord(TABSSearchCursor& cursor, TABSGetRecordMode mode);
  // The first record, from the beginning, that satisfies expression and the
  // cursor's own conditions; the cursor moves there (true) or keeps its
  // position (false). Without an expression "Nil pointer occured" (31401).
  bool LocateRecord(TABSSearchCursor& cursor, TABSExpression* expression);
  // The first record whose first `columns` current-index key parts compare
  // with those of key (a record buffer) as kind says (1 equal, 5 at least:
  // the nearest). Without a current index "No active index is set for Key
  // search. Set Table.IndexName to the index on search fields." (31402).
  bool FindKey(TABSSearchCursor& cursor, int kind, const uint8_t* key, int32_t columns);
  // Records shown (collects them when the list is missing or stale).
  int64_t GetRecordCount(TABSSearchCursor& cursor);
  // 1-based ordinal of the current record, -1 at an end or when it is not
  // shown.
  int64_t GetRecordNo(TABSSearchCursor& cursor);
  // Moves to the record at a 1-based ordinal (beyond the count: the last);
  // "Record not found" (31403) when nothing is shown or recordNo < 1.
  void SetRecordNo(TABSSearchCursor& cursor, int64_t recordNo);
  // The stored record (any storage kind) into buffer; false when it is gone.
  bool ReadRecord(TABSTableCursor& cursor, const TABSRecordID& id, uint8_t* buffer);
  // The range test of a record (true without a range).
  bool InRange(TABSSearchCursor& cursor, const uint8_t* record);
  // Range, filters and callback of a record.
  bool Passes(TABSSearchCursor& cursor, const uint8_t* record);

  struct Plan;  // the conditions of one search

 private:
  // Runs the search from the cursor's position in the direction; extra
  // adds the expression or key condition. With collect every passing record
  // is appended to found (in the cursor's order) and the cursor is not
  // moved; otherwise the first hit is read into the cursor's buffer.
  bool Search(TABSSearchCursor& cursor, bool forward, bool fromStart, TABSExpression* expression,
              const uint8_t* key, int keyKind, int32_t keyColumns, bool collect, std::vector<TABSRecordID>* found);
  void Build(TABSSearchCursor& cursor);
  // The table's change counter (stamps the list of shown records) and its
  // number of stored records.
  int64_t ChangeCounter(TABSTableCursor& cursor) const;
  int64_t StoredCount(TABSTableCursor& cursor) const;

  TABSTableData& table_;
};

}  // namespace tarvelon
