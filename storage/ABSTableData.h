// One table of an open database: the object through which a cursor reads
// and changes the table's definition and its records.
//
// TABSTableData is abstract; TABSDiskTableData stores the table in the
// database file: its records on record pages (ABSRecordManager.h), its
// indexes as B-trees (ABSIndexManager.h), and three internal files, the
// locks file, the metadata file and the most-updated file holding the table
// header (ABSTableFiles.h), whose start pages its catalogue entry keeps.
//
// The database object owns its table objects. A table object's helpers
// (field, index, constraint and record managers) exist while at least one
// cursor has the table open. Every operation runs inside the database
// object's critical section. Record changes are committed with the cursor's
// session unless the cursor is inside a transaction; definition changes go
// through the system session and are committed at the end of the operation.
// Every failure is an EABSException; a failed operation leaves the file as
// it was (its session's pages rolled back where it committed on its own).
// Inside a transaction of a single-user database the table header is
// written once, when the session commits (BeforeCommit). In multi-user mode
// every record operation holds the short table lock (type 1) and reads the
// header again first.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "storage/ABSConstraintManager.h"
#include "storage/ABSFieldManager.h"
#include "storage/ABSInternalDBFile.h"
#include "storage/ABSRecordID.h"
#include "storage/ABSTableCursor.h"
#include "storage/ABSTableFiles.h"
#include "storage/ABSTableListFile.h"
#include "support/ABSStream.h"
#include "values/ABSConstraintDefs.h"
#include "values/ABSFieldDefs.h"
#include "values/ABSIndexDefs.h"

namespace tarvelon {

class TABSDatabaseData;
class TABSDiskDatabaseData;
class TABSDiskBlobManager;
struct TABSBlobData;
class TABSDiskRecordManager;
class TABSBaseIndexManager;
class TABSPageManager;
class TABSTemporaryPageManager;

class TABSTableData {
 public:
  TABSTableData(TABSDatabaseData& database, std::string name);
  virtual ~TABSTableData();
  TABSTableData(const TABSTableData&) = delete;
  TABSTableData& operator=(const TABSTableData&) = delete;

  const std::string& TableName() const { return name_; }
  TABSDatabaseData& Database() const { return db_; }
  bool IsOpened() const { return static_cast<bool>(fieldManager_); }
  const std::vector<TABSTableCursor*>& Cursors() const { return cursors_; }

  // The helpers; "Nil pointer occured" (30239) while the table is not open.
  TABSBaseFieldManager& FieldManager() const;
  TABSBaseConstraintManager& ConstraintManager() const;
  TABSBaseIndexManager& IndexManager() const;
  TABSDiskRecordManager& RecordManager() const;

  // ---- virtual operations, in slot order
  virtual void CreateRecordManager() = 0;                                                     // 0
  virtual void SetFieldDefs(const TABSFieldDefs& defs);                                      // 1
  virtual void SetIndexDefs(const TABSIndexDefs& defs);                                      // 2
  // Kinds other than 0, 2, 3, 4: "Not implemented yet"; unnamed ones get
  // generated names.
  virtual void SetConstraintDefs(const TABSConstraintDefs& defs);                            // 3
  // Buffer offset of the first field and the record buffer size.
  virtual void GetRecordLayout(int32_t& firstFieldOffset, int32_t& recordBufferSize) const;  // 4
  virtual void CommitSession(int32_t session, bool inTransaction) = 0;                       // 5
  virtual void RollbackSession(int32_t session, bool inTransaction) = 0;                     // 6
  virtual void CreateTable(TABSTableCursor& cursor, const TABSFieldDefs& fieldDefs, const TABSIndexDefs& indexDefs,
                           const TABSConstraintDefs& constraintDefs) = 0;                    // 7
  virtual void DeleteTable(TABSTableCursor& cursor) = 0;                                     // 8
  virtual void EmptyTable(TABSTableCursor& cursor) = 0;                                      // 9
  virtual void RenameTable(const std::string& newName) = 0;                                  // 10
  virtual void OpenTable(TABSTableCursor& cursor) = 0;                                       // 11
  virtual void CloseTable(TABSTableCursor& cursor) = 0;                                      // 12
  virtual void RenameField(const std::string& oldName, const std::string& newName) = 0;      // 13
  virtual void AddIndex(TABSIndexDef& def, TABSTableCursor& cursor) = 0;                     // 14
  virtual void DropIndex(int32_t indexID, TABSTableCursor& cursor) = 0;                      // 15
  virtual int64_t GetPhysicalRecordLimit(int32_t session) = 0;                               // 16
  virtual int64_t RecordIDToPhysicalNo(int32_t pageNo, uint16_t slot) const = 0;             // 17
  virtual void PhysicalNoToRecordID(int64_t physicalNo, int32_t& pageNo, uint16_t& slot) const = 0;  // 18
  virtual void FreeRecordBlobs(uint8_t* recordBuffer) {}                                     // 19
  // Re-reads the current record (grmCurrent: grError when it is gone) or
  // reads the next or prior one in the cursor's index order, else page
  // order, into the cursor's buffer; a cursor at an end starts there;
  // grBOF / grEOF (the cursor then before the first / after the last).
  virtual TABSGetRecordResult GetRecord(TABSTableCursor& cursor, TABSGetRecordMode mode);    // 20
  // The BLOB operations (ABSBlobManager.h). A table kind without BLOB
  // storage raises "Not implemented yet" (30850) from the slots without a
  // base implementation. SaveBlobStream takes a stream OpenBlobStream made.
  virtual void SaveBlobStream(uint8_t* recordBuffer, int32_t fieldNo, TABSStream& stream);   // 23
  virtual void FreeBlob(uint8_t* recordBuffer, int32_t fieldNo) {}                           // 24
  virtual void FreeAllBlobs(uint8_t* recordBuffer);                                          // 25
  // Mode 0 write (the old value not loaded), 1 read only, 2 read and write;
  // on the cursor's current record buffer.
  virtual std::unique_ptr<TABSStream> OpenBlobStream(TABSTableCursor& cursor, int32_t mode, int32_t fieldNo);  // 26
  virtual void GetBlobData(int32_t session, uint8_t* recordBuffer, int32_t fieldNo, TABSBlobData& out);  // 27
  virtual void SetBlobData(uint8_t* recordBuffer, int32_t fieldNo, const TABSBlobData& data);  // 28
  virtual void ReleaseBlob(uint8_t* recordBuffer, int32_t fieldNo);                          // 29
  // Inserts the cursor's record buffer (AUTOINC fields filled and
  // constraints checked before: PrepareInsert); false when the record
  // could not be stored.
  virtual bool InsertRecord(TABSTableCursor& cursor) = 0;                                    // 30
  virtual bool DeleteRecord(TABSTableCursor& cursor) = 0;                                    // 31
  // Replaces the cursor's current record by its record buffer; false when
  // the record no longer exists.
  virtual bool UpdateRecord(TABSTableCursor& cursor) = 0;                                    // 32
  // 1-based ordinals in the cursor's order ("Record not found", 30260,
  // outside the records; the index's own failures in index order); -1 for
  // a cursor without a current record.
  virtual void SetRecordNo(TABSTableCursor& cursor, int64_t recordNo);                       // 33
  virtual int64_t GetRecordNo(TABSTableCursor& cursor);                                      // 34
  // 0-based ordinals in page order; false / -1 when there is no such record.
  virtual bool GoToPhysicalRecordNo(TABSTableCursor& cursor, int64_t physicalNo) = 0;        // 35
  virtual int64_t GetPhysicalRecordNo(TABSTableCursor& cursor) = 0;                          // 36
  virtual int64_t GetRecordCount(TABSTableCursor& cursor) = 0;                               // 37
  // The session's last value of the field's sequence, else (unless strict:
  // "No SequenceLastValue in session for sequence '%s'. Call GetNextVal
  // first", 30240) the stored last value; "Field #%d not found" (31814).
  virtual int64_t GetLastAutoincValue(int32_t session, int32_t fieldNo, bool strict = false);  // 38
  virtual void RollbackTable(int32_t session) = 0;                                           // 39

  // Called by the database object before it commits the session: writes
  // what the table keeps back for the commit (disk: the table header of
  // record changes made inside a transaction).
  virtual void BeforeCommit(int32_t session) {}

  // ---- for the cursor
  // Fills the record buffer's default values (ABSFieldDefs.h).
  void ApplyDefaults(uint8_t* recordBuffer) const;
  // AUTOINC values for a record to be inserted (remembered in the session).
  virtual void PrepareInsert(TABSTableCursor& cursor);
  // The constraint check of a record about to be inserted (duplicates
  // always) or to replace the current record (duplicates when asked).
  bool CheckConstraints(TABSTableCursor& cursor, bool inserting, bool checkDuplicates, bool raise = true);

 protected:
  friend class TABSTableSearch;  // reads the stored records of every storage kind
  // The stored records of the table's storage kind, in its own order (disk:
  // page order), for the operations above. ReadStoredRecord: false when the
  // record is gone (buffer nullptr: only test). StepStoredRecord: the first
  // (forward) or last record when fromEnd, else the next or prior one from
  // id, read into buffer; false at the end. The disk table answers through
  // its record manager.
  virtual bool ReadStoredRecord(int32_t session, const TABSRecordID& id, uint8_t* buffer);
  virtual bool StepStoredRecord(int32_t session, TABSRecordID& id, bool fromEnd, bool forward, uint8_t* buffer);
  virtual bool StoredRecordAtOrdinal(int32_t session, int64_t n, TABSRecordID& id);
  // The 0-based ordinal of an existing record, -1 when absent.
  virtual int64_t StoredOrdinalOf(int32_t session, const TABSRecordID& id);
  // The unique or primary key constraint an index definition calls for,
  // unless the table has one naming the index.
  void AddIndexConstraint(const TABSIndexDef& index, int32_t tableID);
  // Before a rename: "Cannot rename table '%s'. Table is open by another
  // dataset" (30244) while a cursor has this table open, (30274) while one
  // has a table of the new name open; returns the object of the new name
  // left without a table, nullptr when none.
  TABSTableData* RenameTarget(const std::string& newName);
  // The definition steps every storage kind shares, run inside its
  // definition change in the system session. RenameFieldDef: "Field '%s'
  // not found" (30255), "Cannot rename field '%s'. Field '%s' already
  // exists" (30256); the index columns follow. AddIndexDef gives def its
  // object identifier, builds the index and adds the constraint it calls
  // for: "Cannot create index '%s'. Index already exists" (31871).
  // DropIndexDef drops the index and its constraints, "Index not found"
  // (30272); true when the index was temporary.
  void RenameFieldDef(const std::string& oldName, const std::string& newName);
  void AddIndexDef(TABSIndexDef& def, int32_t session, int32_t changeStamp, int32_t tableID);
  bool DropIndexDef(int32_t indexID);

  TABSDatabaseData& db_;
  std::string name_;
  std::vector<TABSTableCursor*> cursors_;
  std::unique_ptr<TABSBaseFieldManager> fieldManager_;
  std::unique_ptr<TABSBaseConstraintManager> constraintManager_;
  std::unique_ptr<TABSBaseIndexManager> indexManager_;
  std::unique_ptr<TABSDiskRecordManager> recordManager_;
};

class TABSDiskTableData : public TABSTableData {
 public:
  TABSDiskTableData(TABSDiskDatabaseData& database, std::string name);
  ~TABSDiskTableData() override;

  int32_t TableID() const { return tableID_; }
  bool OpenedExclusively() const { return exclusive_; }
  // Start page of the table's locks file (ABSDatabaseTableLockManager.h).
  int32_t LocksStartPageNo() const { return locksStartPageNo_; }
  // The table header as this object last read or wrote it.
  TABSTableHeader CurrentHeader() const;

  void CreateRecordManager() override;
  void CommitSession(int32_t session, bool inTransaction) override;
  void RollbackSession(int32_t session, bool inTransaction) override;
  // "Error creating table - no fields were specified" (30241); "Cannot
  // create table. Record is too large to fit in current database page.
  // Please increase page size of database file or decrease record size"
  // (30242).
  void CreateTable(TABSTableCursor& cursor, const TABSFieldDefs& fieldDefs, const TABSIndexDefs& indexDefs,
                   const TABSConstraintDefs& constraintDefs) override;
  // "Cannot delete table '%s'. Table is open by another dataset" (30243).
  // The object stays with the database, closed; opening it again fails
  // until a table of its name is created.
  void DeleteTable(TABSTableCursor& cursor) override;
  void EmptyTable(TABSTableCursor& cursor) override;
  // "Cannot rename table '%s'. Table is open by another dataset" (30244).
  void RenameTable(const std::string& newName) override;
  // "Table '%s' not exists." from the catalogue; "Cannot access table '%s'
  // in exclusive mode. Table is open by another cursors" (30245), "...
  // Table is open by another user" (30246), "Cannot open table '%s'. Table
  // is locked" (30247).
  void OpenTable(TABSTableCursor& cursor) override;
  // When the last cursor leaves BLOB cache entries behind, they are freed
  // with the table's helpers and "Blob cache not released" (30852) is
  // raised once the table is closed.
  void CloseTable(TABSTableCursor& cursor) override;
  void RenameField(const std::string& oldName, const std::string& newName) override;
  void AddIndex(TABSIndexDef& def, TABSTableCursor& cursor) override;
  void DropIndex(int32_t indexID, TABSTableCursor& cursor) override;
  int64_t GetPhysicalRecordLimit(int32_t session) override;
  int64_t RecordIDToPhysicalNo(int32_t pageNo, uint16_t slot) const override;
  void PhysicalNoToRecordID(int64_t physicalNo, int32_t& pageNo, uint16_t& slot) const override;
  // Multi-user: with the table header read again first.
  void PrepareInsert(TABSTableCursor& cursor) override;
  // Multi-user: under the short table lock with the header read again; 3
  // (grError) when the lock cannot be had.
  TABSGetRecordResult GetRecord(TABSTableCursor& cursor, TABSGetRecordMode mode) override;
  bool InsertRecord(TABSTableCursor& cursor) override;
  bool DeleteRecord(TABSTableCursor& cursor) override;
  bool UpdateRecord(TABSTableCursor& cursor) override;
  bool GoToPhysicalRecordNo(TABSTableCursor& cursor, int64_t physicalNo) override;
  int64_t GetPhysicalRecordNo(TABSTableCursor& cursor) override;
  int64_t GetRecordCount(TABSTableCursor& cursor) override;
  void RollbackTable(int32_t session) override;
  void FreeRecordBlobs(uint8_t* recordBuffer) override;
  void SaveBlobStream(uint8_t* recordBuffer, int32_t fieldNo, TABSStream& stream) override;
  void FreeBlob(uint8_t* recordBuffer, int32_t fieldNo) override;
  std::unique_ptr<TABSStream> OpenBlobStream(TABSTableCursor& cursor, int32_t mode, int32_t fieldNo) override;
  void GetBlobData(int32_t session, uint8_t* recordBuffer, int32_t fieldNo, TABSBlobData& out) override;
  void SetBlobData(uint8_t* recordBuffer, int32_t fieldNo, const TABSBlobData& data) override;
  void ReleaseBlob(uint8_t* recordBuffer, int32_t fieldNo) override;
  // The BLOB manager; "Pointer is nil" (30851) while the table is not open.
  TABSDiskBlobManager& BlobManager() const;
  void BeforeCommit(int32_t session) override;

  // An index for the sort order the lists ask (ABSIndexManager.h): one of
  // the table's, else a new temporary index of the cursor's session, kept
  // in memory while the table is open and maintained with the records;
  // created tells which. The cursor's index definitions are refreshed.
  int32_t FindOrCreateIndex(TABSTableCursor& cursor, const std::vector<std::string>& fieldNames,
                            const std::vector<std::string>& directions, const std::vector<std::string>& cases,
                            bool& created);

  // For engine tasks that read a table without a cursor (checking a file):
  // opens the helpers unless a cursor has; EndTask frees them again unless
  // a cursor has the table open.
  void BeginTask();
  void EndTask();

 private:
  TABSDiskDatabaseData& disk() const;
  // Reads the catalogue entry, creates the helpers and file objects, reads
  // the metadata and the table header. Nothing stays created on failure.
  void OpenHelpers();
  void FreeHelpers();
  // The file objects of the catalogue entry's files.
  void OpenFiles(const TABSTableListEntry& entry);
  // In repair mode: reads the header and checks the record page index;
  // when either fails, the index is built again from the record pages, the
  // metadata and most-updated files are rewritten and the system session is
  // committed ("Cannot repair page index for large table. Table name:
  // \"%s\"", 30298, for a record that fills a page).
  void OpenForRepair();
  void WriteMetadata(int32_t session);
  void WriteHeader(int32_t session);
  void ReadHeader(int32_t session);
  // Runs a record operation: the short table lock and a fresh header in
  // multi-user mode; afterwards the header is written and the session
  // committed unless in a transaction. A failure rolls the session back
  // unless in a transaction.
  template <class F>
  auto RecordOperation(TABSTableCursor& cursor, bool changes, F&& f);
  // Runs a definition change under the tables lock in the system session:
  // commits at the end, rolls back and reopens the helpers on failure.
  template <class F>
  void DefinitionChange(F&& f);
  // Opens the table for the operation alone with a private cursor, runs f,
  // closes it again.
  template <class F>
  void WithExclusiveOpen(F&& f);
  void CheckOpen(int32_t code) const;
  void AddIndexConstraint(const TABSIndexDef& index) { TABSTableData::AddIndexConstraint(index, tableID_); }
  int32_t Slot(int32_t session) const;

  int32_t tableID_ = -1;
  int32_t locksStartPageNo_ = -1;
  int32_t pageIndexRoot_ = -1;
  int32_t blobIndexRoot_ = -1;
  std::unique_ptr<TABSDiskBlobManager> blobManager_;
  std::unique_ptr<TABSInternalDBTransactedAccessFile> metadataFile_;
  std::unique_ptr<TABSInternalDBTransactedAccessFile> mostUpdatedFile_;
  // The pages of the temporary indexes (declared before the helpers that
  // use it are freed: FreeHelpers frees the index manager first).
  std::unique_ptr<TABSTemporaryPageManager> tempPm_;
  bool exclusive_ = false;
  bool changingDefinition_ = false;
  int32_t lastChangeCounter_ = 0;
  // Sessions whose record changes inside a transaction still owe the table
  // header (written at their commit).
  std::vector<int32_t> headerOwed_;
};

}  // namespace tarvelon
