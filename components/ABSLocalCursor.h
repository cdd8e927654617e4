// TABSLocalCursor: one open view of one table of a disk database, or of the
// process databases "TEMP" and "MEMORY", through a local session
// (ABSLocalSession.h). It turns the dataset's requests into
// calls on the table object and its search (storage/ABSTableSearch.h).
//
// The cursor owns its record buffer (RecordBufferSize bytes: the record
// data, then the bookmark: the record's page number (4 bytes), its slot (2)
// and a flag byte, 3 for a record that was just inserted), its filter
// expressions and its table view; the session and the table object stay
// the engine's and must outlive the cursor. A dataset may point
// CurrentRecordBuffer (and BeforeImageBuffer for an update) at its own
// buffers of RecordBufferSize bytes before each call.
//
// Record operations answer with the engine's result codes (ABSException.h):
// Post 0, -1 (insert refused), -2 (update refused), -4 (changed by another
// process), -6 (deleted by another process), -8 (a failure, its message in
// LastMessage), -13 (table locked); Edit 0, -4, -6, -9 (a TEMP table),
// -12 (record locked), -13; Delete 0, -3, -5, -7, -10 (a TEMP table), -12,
// -13. The other operations raise
// EABSException: "Table '%s' not found" (31511, 31512), "Table %s already
// exists" (31513), "Cannot rename table '%s' into itself" (31514), "Table
// not found, table name = %s" (31515), "Pointer is nil" (31516) without an
// open table, "Cannot create index '%s'. Index already exists" (31517),
// "Cannot delete index '%s'. Index not found" (31518), "Field '%s' not
// found" (31519), for OpenBlob "Invalid field number - FieldNo = %d,
// FieldCount = %d" (31523), "Invalid BLOB stream mode = %d" (31524), "BLOB
// field already opened. FieldNo = %d, FieldName = %s" (31525), for
// CopyFieldValue between BLOB fields (copied through streams) the stream
// failures and "Error writing to stream" (31527), parse
// failures of filters and the messages of the search; a failing SetFilter
// or Locate leaves the cursor as it was.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/ABSLocalBLOBStream.h"
#include "storage/ABSTableSearch.h"
#include "values/ABSCursor.h"
#include "values/ABSExprNodes.h"

namespace tarvelon {

class TABSExpression;
class TABSLocalSession;
class TABSTableData;
class TABSDatabaseData;
class TABSDiskDatabaseData;

class TABSLocalCursor : public TABSCursor, public TABSExprFieldSource {
 public:
  TABSLocalCursor(TABSLocalSession& session, std::string tableName);
  ~TABSLocalCursor() override;

  bool OpenExclusive = false;
  // Open flags of the components. InMemory or Temporary: the table lives in
  // the process database "MEMORY" or "TEMP" (Temporary wins), whatever the
  // session's database; the cursor then holds a session of its own there
  // until it is destroyed. ReadOnly: asked by the component; OpenTable sets
  // it when the database is read-only (what the engine grants). Set them
  // before OpenTable.
  bool InMemory = false;
  bool Temporary = false;
  bool ReadOnly = false;
  // In "MEMORY" or "TEMP": OpenTable builds a missing table from the
  // definitions it is given, and CloseTable drops it again.
  bool CreateIfMissing = false;
  uint8_t* BeforeImageBuffer = nullptr;  // the dataset's, for updates
  int32_t LastResult = 0;
  std::string LastMessage;

  bool IsOpen() const { return table_ != nullptr; }
  // OpenBlob (mode a TABSBlobStreamMode) hands out a stream the cursor owns
  // until CloseBlob (which writes a changed value back into the current
  // record buffer, posted with the record), FreeBlobs, Cancel or CloseTable.
  // A read stream on the current record, with no change pending, shows the
  // value as stored at the time. Disk, temporary and in-memory tables alike.
  TABSLocalSession& Session() const { return session_; }

  void CreateTable(TABSFieldDefs& fieldDefs, TABSIndexDefs& indexDefs, TABSConstraintDefs& constraintDefs) override;
  void DeleteTable() override;
  void EmptyTable() override;
  void RenameTable(const std::string& newName) override;
  void InitFieldDefs() override;
  void OpenTable(TABSFieldDefs* fieldDefs = nullptr, TABSIndexDefs* indexDefs = nullptr,
                 TABSConstraintDefs* constraintDefs = nullptr) override;
  void CloseTable() override;
  void BeginAccess() override;
  void EndAccess() override;
  bool LockTable(int32_t lockType, int32_t retries, bool flag, int32_t delayMs) override;
  bool UnlockTable(int32_t lockType, bool flag) override;
  void RenameField(const std::string& oldName, const std::string& newName) override;
  TABSIndexDefs& GetIndexDefs() override;
  void AddIndex(TABSIndexDef& def) override;
  void DeleteIndex(const std::string& name) override;
  void DeleteAllIndexes() override;
  void CreateIndexByFields(const std::vector<std::string>& fields, const std::vector<std::string>& descending,
                           std::string& indexName, bool caseInsensitive, bool unique) override;
  bool FindIndexByFields(const std::vector<std::string>& fields, const std::vector<std::string>& descending) override;
  void CopyFieldValue(int32_t fieldNo, bool visible, TABSCursor& target, int32_t targetFieldNo) override;
  void InitRecord(uint8_t* buffer, bool applyDefaults) override;
  int64_t GetRecordCount() override;
  TABSGetRecordResult GetRecord(TABSGetRecordMode mode) override;
  void SetRecNo(int64_t recNo) override;
  int64_t GetRecNo() override;
  int32_t CompareBookmarks(const void* bookmarkA, const void* bookmarkB) override;
  void First() override;
  void Last() override;
  void Insert() override {}
  int32_t Edit() override;
  void Cancel(bool inserting) override;
  int32_t Post(bool inserting) override;
  int32_t Delete() override;
  bool IsRecordLocked() override;
  void SetIndexByFields(const std::vector<std::string>& fields, const std::vector<std::string>& descending) override;
  void SetFilter(const std::string& text, bool caseInsensitive, bool partialCompare) override;
  void ClearFilter() override;
  bool Locate(const std::string& fieldNames, const std::vector<TABSVariant>& values, bool caseInsensitive,
              bool partialKey) override;
  bool GotoKey(bool nearest) override;
  bool FindByExpression(const std::string& text, bool flag, const TABSVariant& value) override;
  TABSStream* OpenBlob(int32_t fieldNo, int32_t mode) override;
  void CloseBlob(int32_t fieldNo) override;
  void FreeBlobs(bool writableOnly) override;
  int64_t StorageQuery(int32_t argument) override { return 0; }
  void BeginBatch() override;
  void EndBatch() override;
  void CancelBatch() override;
  void CheckRecord() override;

  // An index for a sort order over the fields (visible names mapped to the
  // table's; directions "ASC", "DESC" or "" for any; cases "CASE",
  // "NO_CASE" or "" for any): one of the table's whose leading columns
  // match, else a new one, created true: on a disk table a temporary index
  // of the session (never stored in the file), in "TEMP" and "MEMORY" an
  // index of the table named "TEMPORARY_INDEX_" and a GUID. Returns its
  // object identifier; the cursor's index definitions are refreshed.
  // SetIndexByFields makes such an index current.
  int32_t FindOrCreateIndex(const std::vector<std::string>& fields, const std::vector<std::string>& directions,
                            const std::vector<std::string>& cases, bool& created);
  // Moves to the record of a bookmark (the 6 bytes behind a record buffer)
  // and reads it (grmCurrent); false, the position kept, when the record is
  // gone or the cursor does not show it.
  bool GotoBookmark(const void* bookmark);
  // Selects the current index by name (empty: page order); false when there
  // is no such index.
  bool SetCurrentIndex(const std::string& name);
  // The size of the record data; the bookmark lies behind it.
  int32_t DataSize() const { return view_.RecordBufferSize; }

  // TABSExprFieldSource
  bool FindField(std::string_view tableName, std::string_view fieldName, TABSExprFieldLayout& layout) const override;
  const uint8_t* CurrentRecord() const override { return CurrentRecordBuffer; }
  // A BLOB-family field's value in record (nullptr: the current record
  // buffer), read whole through the table's stream into a copy the cell
  // owns, without moving the cursor: filters call it in the middle of a
  // search. False for other fields or without an open table; a short read
  // raises "Error reading BLOB field '%s'" (10392).
  bool ReadField(const TABSExprFieldLayout& layout, const uint8_t* record, TABSVariant& cell) const override;
  int32_t SessionID() const override;

 private:
  TABSTableData& Table() const;
  // The database the flags name: "TEMP" or "MEMORY" (connected on first
  // use), else the session's.
  TABSDatabaseData& Database() const;
  TABSDatabaseData* ProcessTarget() const;
  void DisconnectProcess() const;
  // The engine session number in that database.
  int32_t EngineSession() const;
  bool IsTemporaryTable() const;
  // The session's transaction (never for the process databases).
  bool InTransaction() const;
  // The disk database ("Pointer is nil", 31522, for the process databases).
  TABSDiskDatabaseData& Disk() const;
  // Hands the cursor's state to the table view before a call and takes the
  // position back after it.
  void Sync();
  void TakePosition();
  void WriteBookmark(uint8_t flag);
  bool SameData(const uint8_t* a, const uint8_t* b);
  void CopyDefinitions();
  // The index whose leading columns are the fields (visible names mapped to
  // the table's), ascending unless listed in descending; -1 when none.
  int32_t IndexForFields(const std::vector<std::string>& fields, const std::vector<std::string>& descending);
  // What CloseTable gives back of the cursor's own: filters, range, buffers.
  void ReleaseState();
  // Multi-user locks of the table and of its current record (granted at
  // once when the database is not multi-user). The waits happen outside
  // the database's critical section.
  bool MultiUser() const;
  bool TakeTableLock(int32_t lockType, int attempts, uint32_t interval);
  bool TakeRecordLock();
  // Gives back the record lock and, outside a transaction, the table locks.
  void ReleaseLocks(bool record);
  void ReleaseTableLock(int32_t lockType);
  // The table lock of an edit or delete (type 3 inside a transaction, else
  // lockType) and the current record's lock: 0, -13 or -12 (nothing held).
  int32_t LockForChange(int32_t lockType);
  // The stored record into scratch_, read from the file when another
  // process may have changed it; false when it is gone.
  bool ReReadRecord(const TABSRecordID& id);
  // CopyFieldValue between BLOB fields: the value read through a stream of
  // this table and written through the target's stream (NULL: empty).
  void CopyBlobValue(int32_t fieldNo, bool isNull, TABSCursor& target, int32_t targetFieldNo);
  // Before a read stream: the field's reference and null bit as the stored
  // record has them now, unless a value is pending in the buffer.
  void RefreshBlobReference(int32_t fieldNo);
  // The writing part of Post and Delete, inside the critical section.
  int32_t Write(bool inserting);
  int32_t Remove();

  TABSLocalSession& session_;
  TABSTableData* table_ = nullptr;
  TABSSearchCursor view_;
  std::unique_ptr<TABSTableSearch> search_;
  std::unique_ptr<TABSExpression> filter_;
  uint8_t* ownBuffer_ = nullptr;
  std::vector<uint8_t> scratch_;
  // What the search's list was built for: the conditions, and the range
  // keys when there are.
  struct SyncState {
    const void* Filters[2] = {nullptr, nullptr};
    int32_t Numbers[5] = {0, 0, 0, 0, 0};
    bool operator==(const SyncState& o) const {
      return Filters[0] == o.Filters[0] && Filters[1] == o.Filters[1] && Numbers[0] == o.Numbers[0] &&
             Numbers[1] == o.Numbers[1] && Numbers[2] == o.Numbers[2] && Numbers[3] == o.Numbers[3] &&
             Numbers[4] == o.Numbers[4];
    }
  };
  SyncState lastState_;
  bool stateKept_ = false;
  std::vector<uint8_t> lastStartKey_, lastEndKey_;
  bool inBatch_ = false;
  bool createdHere_ = false;
  std::vector<std::unique_ptr<TABSLocalBLOBStream>> blobs_;  // the open BLOB streams
  std::vector<int32_t> tableLocks_;  // types taken by Edit, Post, Delete
  bool recordLocked_ = false;
  TABSRecordID lockedRecord_;
  mutable TABSDatabaseData* processDb_ = nullptr;  // "TEMP" or "MEMORY" through the flags
  mutable int32_t processSession_ = -1;
};

}  // namespace tarvelon
