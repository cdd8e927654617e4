// The two process-wide databases that never touch a database file: the
// temporary database "TEMP", holding the intermediate and result tables of
// queries, and the in-memory database "MEMORY", holding tables that live
// only in memory.
//
// Each exists once per process (TemporaryDatabase(), MemoryDatabase()),
// made on first use and destroyed at process exit with all its tables.
// Object identifiers come from a counter of each database, from 1, under
// its critical section: independent of each other and of any file.
//
// A table object is made per name on first use (GetTableData) and lives as
// long as the database; CreateTable sets its managers up in memory,
// DeleteTable frees them. There is no catalogue, no table header and no
// table lock. Each table has its own page manager for its indexes: an
// in-memory page manager for in-memory tables, a temporary page manager
// for temporary tables. Records are kept in record-buffer form; BLOB
// values go to the table's value stream (ABSProcessBlobStore.h).
//
// Record changes commit the table's index pages at once, inside a
// transaction too: the records themselves cannot be rolled back, so their
// index entries stay with them. A failed record operation leaves the table
// as it was.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/ABSDatabaseData.h"
#include "storage/ABSMemoryPageManager.h"
#include "storage/ABSMemoryRecordManager.h"
#include "storage/ABSProcessBlobStore.h"
#include "storage/ABSTableData.h"

namespace tarvelon {

class TABSProcessDatabaseData : public TABSDatabaseData {
 public:
  explicit TABSProcessDatabaseData(std::string name);
  ~TABSProcessDatabaseData() override;

  const std::string& DatabaseName() const { return name_; }
  // The names of the tables created and not deleted.
  void GetTableNames(std::vector<std::string>& names) override;
  void CreateDatabase() override {}
  int32_t GetNextObjectID() override;
  // Commits (rolls back) the session's pages of every table.
  void Commit(int32_t session, bool flush) override;
  void Rollback(int32_t session) override;
  void FlushFileBuffers() override {}
  // The database's own page manager: it holds no table's pages.
  TABSPageManager& PageManager() override { return pages_; }

 protected:
  friend class TABSProcessTableData;
  void ForgetTable(std::string_view name) { ForgetTableData(name); }

 private:
  std::string name_;
  int32_t nextObjectID_ = 1;
  TABSMemoryPageManager pages_;
};

// What the temporary and in-memory tables share: the managers in memory,
// the definition operations, the cursors' opening and closing.
class TABSProcessTableData : public TABSTableData {
 public:
  TABSProcessTableData(TABSProcessDatabaseData& database, std::string name);
  ~TABSProcessTableData() override;

  bool IsCreated() const { return IsOpened(); }
  TABSPageManager& TablePageManager() const { return *pm_; }

  void CommitSession(int32_t session, bool inTransaction) override;
  void RollbackSession(int32_t session, bool inTransaction) override;
  // "Error creating table - no fields were specified" (31921); "Cannot
  // create table. Table '%s' already exists" (31922); constraint kinds
  // other than 0, 2, 3, 4: "Not implemented yet".
  void CreateTable(TABSTableCursor& cursor, const TABSFieldDefs& fieldDefs, const TABSIndexDefs& indexDefs,
                   const TABSConstraintDefs& constraintDefs) override;
  // "Cannot delete table '%s'. Table is open by another dataset" (31923).
  void DeleteTable(TABSTableCursor& cursor) override;
  // "Cannot access table '%s' in exclusive mode. Table is open by another
  // cursors" (31924) while another cursor has it open.
  void EmptyTable(TABSTableCursor& cursor) override;
  // As TABSTableData::RenameTarget.
  void RenameTable(const std::string& newName) override;
  // "Table '%s' not exists." (31927); "Table '%s' is already open by this
  // cursor" (31928).
  void OpenTable(TABSTableCursor& cursor) override;
  void CloseTable(TABSTableCursor& cursor) override;
  // As TABSTableData::RenameFieldDef, AddIndexDef and DropIndexDef.
  void RenameField(const std::string& oldName, const std::string& newName) override;
  void AddIndex(TABSIndexDef& def, TABSTableCursor& cursor) override;
  void DropIndex(int32_t indexID, TABSTableCursor& cursor) override;
  int64_t RecordIDToPhysicalNo(int32_t pageNo, uint16_t slot) const override { return pageNo; }
  void PhysicalNoToRecordID(int64_t physicalNo, int32_t& pageNo, uint16_t& slot) const override;
  bool GoToPhysicalRecordNo(TABSTableCursor& cursor, int64_t physicalNo) override;
  int64_t GetPhysicalRecordNo(TABSTableCursor& cursor) override;
  // The records stay as they are: nothing to undo.
  void RollbackTable(int32_t) override {}
  // Stores the record (its pending BLOB values appended to the value
  // stream) and inserts it into the indexes; a failure takes the record and
  // the values back.
  bool InsertRecord(TABSTableCursor& cursor) override;

  // The BLOB operations of TABSTableData (slots 19, 23-29) over the table's value store;
  // "Nil pointer occured" (31568) while the table is not created.
  void FreeRecordBlobs(uint8_t* recordBuffer) override;
  void SaveBlobStream(uint8_t* recordBuffer, int32_t fieldNo, TABSStream& stream) override;
  void FreeBlob(uint8_t* recordBuffer, int32_t fieldNo) override;
  std::unique_ptr<TABSStream> OpenBlobStream(TABSTableCursor& cursor, int32_t mode, int32_t fieldNo) override;
  void GetBlobData(int32_t session, uint8_t* recordBuffer, int32_t fieldNo, TABSBlobData& out) override;
  void SetBlobData(uint8_t* recordBuffer, int32_t fieldNo, const TABSBlobData& data) override;
  void ReleaseBlob(uint8_t* recordBuffer, int32_t fieldNo) override;
  TABSProcessBlobStore& BlobStore() const;

 protected:
  // The storage kind's record store, made by CreateRecordManager.
  virtual TABSRecordSource& Records() const = 0;
  // Appends a record to the store and returns its identifier's number;
  // UnstoreRecord takes that record back.
  virtual int32_t StoreRecord(const uint8_t* record) = 0;
  virtual void UnstoreRecord(int32_t number) = 0;
  virtual void FreeRecords() = 0;
  virtual void ClearRecords() = 0;
  // Runs a record change in the cursor's session and commits the table's
  // pages; on failure the session's pages are rolled back, the index roots
  // restored and undo (when given) run, then the failure passes on.
  template <class F>
  bool RecordChange(TABSTableCursor& cursor, F&& change);
  // Runs a definition change in the system session and commits; on failure
  // the pages are rolled back and the indexes reopened.
  template <class F>
  void DefinitionChange(F&& change);
  // "Nil pointer occured" (code) while the table is not created.
  void CheckCreated(int32_t code) const;
  // Whether the BLOB values stay in memory (else a temporary stream).
  virtual bool BlobsInMemory() const = 0;
  // Stores the record buffer's pending BLOB values, then runs store with
  // the image to keep (every handle 0); on failure the buffer and the value
  // stream are put back.
  template <class F>
  void WithStoredBlobs(uint8_t* record, F&& store);
  bool ReadStoredRecord(int32_t session, const TABSRecordID& id, uint8_t* buffer) override;

  std::unique_ptr<TABSPageManager> pm_;
  std::unique_ptr<TABSProcessBlobStore> blobs_;

 private:
  void FreeHelpers();
  TABSProcessDatabaseData& process() const { return static_cast<TABSProcessDatabaseData&>(db_); }
};

// A table of "TEMP": append-only records (TABSTemporaryRecordManager),
// index pages in a temporary page manager. In memory-only mode (the
// database's setting when the table object was made) nothing goes to a
// file.
class TABSTemporaryTableData : public TABSProcessTableData {
 public:
  TABSTemporaryTableData(TABSProcessDatabaseData& database, std::string name, bool inMemoryOnly);
  ~TABSTemporaryTableData() override;

  TABSTemporaryRecordManager& TemporaryRecords() const;

  void CreateRecordManager() override;
  int64_t GetPhysicalRecordLimit(int32_t session) override;
  // Temporary records cannot change: false, the record unchanged.
  bool DeleteRecord(TABSTableCursor& cursor) override;
  bool UpdateRecord(TABSTableCursor& cursor) override;
  int64_t GetRecordCount(TABSTableCursor& cursor) override;

 protected:
  TABSRecordSource& Records() const override { return TemporaryRecords(); }
  bool BlobsInMemory() const override { return inMemoryOnly_; }
  int32_t StoreRecord(const uint8_t* record) override;
  void UnstoreRecord(int32_t number) override;
  void FreeRecords() override { records_.reset(); }
  void ClearRecords() override { TemporaryRecords().Clear(); }
  bool StepStoredRecord(int32_t session, TABSRecordID& id, bool fromEnd, bool forward, uint8_t* buffer) override;
  bool StoredRecordAtOrdinal(int32_t session, int64_t n, TABSRecordID& id) override;
  int64_t StoredOrdinalOf(int32_t session, const TABSRecordID& id) override;

 private:
  bool inMemoryOnly_;
  std::unique_ptr<TABSTemporaryRecordManager> records_;
};

// A table of "MEMORY": records in one slot array (TABSMemoryRecordManager),
// index pages in an in-memory page manager.
class TABSMemoryTableData : public TABSProcessTableData {
 public:
  TABSMemoryTableData(TABSProcessDatabaseData& database, std::string name);
  ~TABSMemoryTableData() override;

  TABSMemoryRecordManager& MemoryRecords() const;

  void CreateRecordManager() override;
  int64_t GetPhysicalRecordLimit(int32_t session) override;
  bool DeleteRecord(TABSTableCursor& cursor) override;
  bool UpdateRecord(TABSTableCursor& cursor) override;
  int64_t GetRecordCount(TABSTableCursor& cursor) override;

 protected:
  TABSRecordSource& Records() const override { return MemoryRecords(); }
  bool BlobsInMemory() const override { return true; }
  int32_t StoreRecord(const uint8_t* record) override;
  void UnstoreRecord(int32_t number) override;
  void FreeRecords() override { records_.reset(); }
  void ClearRecords() override { MemoryRecords().EmptyTable(); }
  bool StepStoredRecord(int32_t session, TABSRecordID& id, bool fromEnd, bool forward, uint8_t* buffer) override;
  bool StoredRecordAtOrdinal(int32_t session, int64_t n, TABSRecordID& id) override;
  int64_t StoredOrdinalOf(int32_t session, const TABSRecordID& id) override;

 private:
  std::unique_ptr<TABSMemoryRecordManager> records_;
};

class TABSTemporaryDatabaseData : public TABSProcessDatabaseData {
 public:
  TABSTemporaryDatabaseData() : TABSProcessDatabaseData("TEMP") {}
  TABSTableData* CreateTableData(std::string_view name) override;
  // Memory-only mode for the tables made from now on (the database
  // component's setting that disables temporary files).
  bool InMemoryOnly() const { return inMemoryOnly_; }
  void SetInMemoryOnly(bool on) { inMemoryOnly_ = on; }
  // A new table object kept in memory only when inMemoryOnly (or the
  // database's mode) says so, whatever the mode of the others.
  TABSTableData* CreateTableData(std::string_view name, bool inMemoryOnly);

 private:
  bool inMemoryOnly_ = false;
};

class TABSMemoryDatabaseData : public TABSProcessDatabaseData {
 public:
  TABSMemoryDatabaseData() : TABSProcessDatabaseData("MEMORY") {}
  TABSTableData* CreateTableData(std::string_view name) override;
};

// The process-wide instances.
TABSTemporaryDatabaseData& TemporaryDatabase();
TABSMemoryDatabaseData& MemoryDatabase();

}  // namespace tarvelon
