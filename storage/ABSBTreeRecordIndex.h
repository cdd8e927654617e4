// TABSBTreeRecordIndex: one index of a table, a B+-tree of pages of type 12
// whose leaf entries are (key of the record, record identifier).
//
// Key layout (TABSRecordKeyRef). One part per index column, in column order:
// a NULL marker byte (1 NULL, 0 value), then the field's bytes as they lie
// in the record buffer (stored size bytes). A text column (CHAR, STRING,
// WIDECHAR, WIDESTRING) whose IndexedLength is below its stored size is a
// prefix part of IndexedLength + 3 bytes: the marker, the first
// IndexedLength bytes of the value (even for wide text), then a byte that is
// 1 when the value is longer than the prefix and a zero byte. The full key
// has parts of stored size + 1 for every column. The reference is the 6-byte
// record identifier.
//
// Comparison. Parts compare with CompareKeys (NULL below every value; the
// column's type and case option); a descending column negates its part's
// result; the first non-zero part decides. When a prefix part ties and one
// of the values is longer than the prefix, an exact comparison settles by
// the full keys of both records (the stored one read through the record
// reader: "Cannot retrieve record for index" (20170, 20149) when it cannot be
// read); an inexact comparison calls the keys equal. Equal keys order by
// record identifier.
//
// The index does not own the page manager, the field definitions, the index
// definition or the reader; they must outlive it. Its definition's RootPageNo
// is kept up to date (it never changes while the index has pages). Records
// are passed as record buffers of the table's layout (TABSFieldDefs).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "storage/ABSBTreePage.h"
#include "storage/ABSKeyPath.h"
#include "storage/ABSRecordID.h"
#include "values/ABSContainers.h"
#include "values/ABSCursor.h"
#include "values/ABSFieldDefs.h"
#include "values/ABSIndexDefs.h"
#include "values/ABSTypes.h"

namespace tarvelon {

// What an index needs from its table: reading records. The index manager of
// the table implements it.
class TABSIndexRecordReader {
 public:
  virtual ~TABSIndexRecordReader() = default;
  // Fills buffer (a record buffer of the table's layout, the index's own)
  // with the record; false when the record does not exist. The index reads
  // only the indexed fields and frees nothing in the buffer, so BLOB handles
  // need not be set.
  virtual bool ReadRecord(int32_t session, const TABSRecordID& id, uint8_t* buffer) = 0;
  // Calls visit with every record of the table (any order); the buffer is
  // valid during the call only.
  virtual void ForEachRecord(int32_t session,
                             const std::function<void(const TABSRecordID& id, const uint8_t* buffer)>& visit) = 0;
};

// One column of a record key.
struct TABSRecordKeyColumn {
  int32_t KeyOffset = 0;      // of the part in the key
  int32_t FullOffset = 0;     // of the part in the full key
  int32_t BufferOffset = 0;   // of the field in the record buffer
  int32_t FieldNo = 0;        // for the record's NULL bit
  int32_t PartSize = 0;       // marker included
  int32_t FullSize = 0;       // marker included
  bool IsPrefix = false;
  TABSBaseFieldType DataType = bftUnknown;
  bool Descending = false;
  bool CaseInsensitive = false;
};

class TABSRecordKeyRef {
 public:
  // Builds the layout of def over fields: "Cannot find index field '%s'"
  // (20043) for a column naming no field, "Cannot index BLOB field '%s'. ..."
  // (20295) for a BLOB family field, "Index key is too large: KeySize=%d"
  // (20148) beyond 65535 bytes.
  TABSRecordKeyRef(const TABSFieldDefs& fields, const TABSIndexDef& def);

  uint16_t KeySize() const { return keySize_; }
  uint16_t FullKeySize() const { return fullKeySize_; }
  static constexpr uint16_t RefSize() { return kRecordIDSize; }
  const std::vector<TABSRecordKeyColumn>& Columns() const { return columns_; }
  bool HasPrefixParts() const { return hasPrefix_; }

  // Writes the key (KeySize bytes) / full key (FullKeySize bytes) of a record.
  void MakeKey(const uint8_t* record, uint8_t* key) const;
  void MakeFullKey(const uint8_t* record, uint8_t* fullKey) const;
  // The first `columns` parts (-1: all) of two keys: -1, 0, 1, or 2 for a tie
  // on a truncated prefix part.
  int CompareKeys(const uint8_t* a, const uint8_t* b, int32_t columns = -1) const {
    if (singleInt32_ && columns != 0 && a[0] == 0 && b[0] == 0) {
      // One ascending 32-bit column with two values: the common key.
      const int32_t x = GetInt32LE(a + 1), y = GetInt32LE(b + 1);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    return CompareParts(a, b, columns, false);
  }
  // The first `columns` parts of two full keys: -1, 0 or 1.
  int CompareFullKeys(const uint8_t* a, const uint8_t* b, int32_t columns = -1) const {
    return CompareParts(a, b, columns, true);
  }

 private:
  int CompareParts(const uint8_t* a, const uint8_t* b, int32_t columns, bool full) const;

  std::vector<TABSRecordKeyColumn> columns_;
  uint16_t keySize_ = 0;
  uint16_t fullKeySize_ = 0;
  bool hasPrefix_ = false;
  bool singleInt32_ = false;  // one ascending INTEGER, DATE or TIME column
};

// A reading request in index order (GetRecord, FindRecord). RecordID and
// RecordBuffer are the cursor's current record on entry and, when the result
// is grOK, the record read.
struct TABSIndexReadRequest {
  TABSGetRecordMode Mode = grmNext;
  bool AtBeginning = false;  // start before the first entry
  bool AtEnd = false;        // start after the last entry
  TABSRecordID RecordID;
  uint8_t* RecordBuffer = nullptr;
};

// One end of a range scan: the condition kind of TABSScanConditionKind
// (1 "=", 2 "<", 3 ">", 4 "<=", 5 ">=") and the key, given as a record buffer
// whose first `Columns` index columns hold the bound values.
struct TABSIndexBound {
  int Kind = 1;
  const uint8_t* RecordBuffer = nullptr;
  int32_t Columns = -1;  // -1: all index columns
};

// State of a bounded range scan (CreateScanState / ScanNext).
struct TABSIndexScanState {
  TABSKeyPath Path;
  TABSKeyPath Stop;             // the last entry, for a far bound not ordered with the scan
  std::vector<uint8_t> StopKey;  // the key of a far bound ordered with the scan
  std::vector<uint8_t> EntryKey;
  int StopKind = 0;              // 0: no far bound
  int32_t StopColumns = -1;
  bool StopByKey = false;
  bool Started = false;
  bool Finished = false;
};

class TABSBTreeRecordIndex : public TABSBTree {
 public:
  // def stays the caller's (the index manager's listed definition).
  TABSBTreeRecordIndex(TABSPageManager* pageManager, const TABSFieldDefs* fields, TABSIndexDef* def,
                       TABSIndexRecordReader* reader);
  ~TABSBTreeRecordIndex() override;

  TABSIndexDef* Definition() const { return def_; }
  const TABSRecordKeyRef& KeyLayout() const { return *layout_; }

  // Slot 0: builds the key layout, allocates the root (an empty leaf), stores
  // its number as RootPageNo in the definition and in storedDef (when
  // given); with fill, inserts every record the reader yields.
  void CreateIndex(int32_t session, bool fill, TABSIndexDef* storedDef = nullptr);
  // Slot 1: frees every page, the root included (RootPageNo -1).
  void DropIndex(int32_t session);
  // Slot 2: frees every page but the root, which becomes an empty leaf.
  void EmptyIndex(int32_t session);
  // Slot 3: builds the key layout for the existing tree of the definition
  // (the errors of TABSRecordKeyRef); a key with which a page cannot take two
  // entries raises "Index key is too large for the page: KeySize=%d,
  // PageDataSize=%d" (20116).
  void OpenIndex();
  // Slot 4: DropIndex, then CreateIndex filled from the reader.
  void RebuildIndex(int32_t session);

  // Slot 5: the first (AtBeginning, grmNext), last (AtEnd, grmPrior), next
  // or prior record in index order; grmCurrent raises "Invalid 'get record'
  // mode for index: grmCurrent" (20053). Without a start flag the position
  // continues from cache when it matches (index, record, change stamp), else
  // from the record's own entry (FindEntry); grError when that entry is
  // missing. grBOF / grEOF at the ends. On grOK the record is read through
  // the reader ("Cannot retrieve record for index" (20171) when it cannot
  // be) and cache (optional) stores the new position.
  TABSGetRecordResult GetRecord(int32_t session, TABSIndexReadRequest& request,
                                TABSIndexPositionCache* cache = nullptr);
  // Slot 6: from the key of request.RecordBuffer: grmNext goes to the first
  // entry with a greater key, grmPrior to the last with a smaller key; reads
  // the record as GetRecord does.
  TABSGetRecordResult FindRecord(int32_t session, TABSIndexReadRequest& request,
                                 TABSIndexPositionCache* cache = nullptr);
  // Slots 7, 8.
  std::unique_ptr<TABSKeyPath> CreatePosition() const { return std::make_unique<TABSKeyPath>(); }
  void FreePosition(std::unique_ptr<TABSKeyPath>& path) const { path.reset(); }
  // Slot 9: positions path on the record's own entry; false when absent.
  bool FindEntry(int32_t session, const TABSRecordID& id, TABSKeyPath& path, const uint8_t* record);
  // Slot 10: -1, 0 or 1 (see TABSKeyPath::Compare).
  int ComparePositions(const TABSKeyPath& a, const TABSKeyPath& b) const { return a.Compare(b); }
  // Slot 11: the 1-based ordinal of the record's entry, -1 when absent.
  int64_t GetRecNo(int32_t session, const TABSRecordID& id, const uint8_t* record);
  // Slot 12: the record at a 1-based ordinal: "Cannot retrieve record from
  // empty index" (20074), "Cannot set RecNo greater than RecordCount" (20075
  // beyond the end, 20113 below 1).
  void SetRecNo(int32_t session, TABSRecordID& id, int64_t recNo);
  // Slot 13: sorts ids into index order, then drops every record whose first
  // `columns` key parts equal those of the last record kept.
  void RemoveDuplicates(int32_t session, std::vector<TABSRecordID>& ids, int32_t columns);
  // Slots 14, 15.
  std::unique_ptr<TABSIndexScanState> CreateScanState() const { return std::make_unique<TABSIndexScanState>(); }
  void FreeScanState(std::unique_ptr<TABSIndexScanState>& state) const { state.reset(); }
  // Slot 16: the next record of a range scan between the bounds (nullptr:
  // open end), forwards or backwards; restart begins again. False when the
  // scan is over; on true id and record (optional) hold the record. The
  // state holds positions: it stays valid while the tree is unchanged (after
  // a change, restart).
  bool ScanNext(int32_t session, bool restart, TABSIndexScanState& state, TABSRecordID& id, uint8_t* record,
                const TABSIndexBound* lower, const TABSIndexBound* upper, bool forward);
  // Slot 17: the first `columns` (-1: all) full-key parts of two records.
  int CompareRecordKeys(const uint8_t* a, const uint8_t* b, int32_t columns = -1) const;
  // Slot 18: -1 for ">" and ">=", 1 for "<" and "<=", 0 otherwise.
  static int BoundDirection(int kind);
  // Whether an entry whose key compares c (-1, 0, 1) with a bound lies where
  // the condition kind wants it.
  static bool SatisfiesKind(int c, int kind);
  // Slot 19: the estimated number of entries between two bounds (nullptr:
  // open end) out of total, rounded, within [0, total].
  int64_t EstimateRange(int32_t session, const TABSIndexBound* lower, const TABSIndexBound* upper, int64_t total);
  // Slot 20: for a unique or primary index, true when no entry has the
  // record's key (exactly); true for other indexes.
  bool IsKeyFree(int32_t session, const uint8_t* record);
  // Slot 21: true when the full keys are equal, else IsKeyFree(newRecord).
  bool CanUpdateKey(int32_t session, const uint8_t* oldRecord, const uint8_t* newRecord);
  // Slot 22: adds the record's entry.
  void InsertRecord(int32_t session, const TABSRecordID& id, const uint8_t* record);
  // Slot 23: removes the record's entry: "Index error: cannot delete entry.
  // Entry not found" (20027) when absent.
  void DeleteRecord(int32_t session, const TABSRecordID& id, const uint8_t* record);
  // Slot 24: nothing when the full keys of the two buffers are equal; else
  // with before removes the entry of oldRecord, without it adds that of
  // newRecord.
  void UpdateRecord(int32_t session, const TABSRecordID& id, const uint8_t* oldRecord, const uint8_t* newRecord,
                    bool before);
  // Slot 25: page data size / (key size + 4): quotient and remainder.
  void EntriesPerNode(int32_t& perNode, int32_t& remainder) const;
  // Slot 26: the identifier of the path's leaf entry; false for an empty path
  // or an entry beyond its page.
  bool GetRecordAtPath(int32_t session, const TABSKeyPath& path, TABSRecordID& id);

  // Entries in the tree.
  int64_t EntryCount(int32_t session);

 protected:
  int CompareKeyParts(const TABSSearchKey& key, const uint8_t* stored) const override;
  int SettlePrefixTie(int32_t session, const TABSSearchKey& key, const uint8_t* stored,
                      const uint8_t* storedRef) override;
  int CompareRefs(const uint8_t* a, const uint8_t* b) const override;
  int CompareStoredKeys(int32_t session, const uint8_t* a, const uint8_t* aRef, const uint8_t* b,
                        const uint8_t* bRef) override;

 private:
  struct Search;
  void CheckRoot(int32_t code) const;
  TABSGetRecordResult ReadAt(int32_t session, const TABSKeyPath& path, TABSIndexReadRequest& request,
                             TABSIndexPositionCache* cache);

  const TABSFieldDefs* fields_;
  TABSIndexDef* def_;
  TABSIndexRecordReader* reader_;
  std::unique_ptr<TABSRecordKeyRef> layout_;
  int32_t recordSize_;
};

}  // namespace tarvelon
