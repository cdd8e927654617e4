// Table and query components: the datasets (DataSet.h) through which the
// program reads and writes a database. TABSDataSet drives an engine cursor
// (values/ABSCursor.h) for the dataset layer; TABSTable opens one table by
// name through a local cursor (ABSLocalCursor.h); TABSQuery runs SQL text
// through a statement processor (ABSQueryProcessor.h) and shows the result
// of a SELECT.
//
// A dataset finds its database component by DatabaseName in the session
// named by SessionName (ABSDatabase.h); a name that names no component
// makes the session open one implicitly. The dataset is attached to the
// database while its cursor is open (a query also while it is prepared);
// closing the database closes the dataset.
//
// Field values are converted between the engine's record layout and the
// dataset's cells through the cursor's conversions; BLOB field values are
// read whole into their cells and written back when posted. Non-zero
// results of the cursor's edit, post and delete raise EABSEngineError with
// the engine's code and text (Post leaves the dataset editing with the
// typed values).
//
// Datasets are components (Component.h): setting Active while loading is
// only remembered and applied when loading ends. In design mode a table in
// memory (InMemory) that does not exist is built from StoredFieldDefs and
// StoredIndexDefs when it opens, and dropped again when it closes.
//
// Failures raise EDatabaseError with these texts (besides those of the
// dataset layer):
//   "DatabaseName property is blank", "Error creating table handle",
//   "Cannot retrieve record", "Cannot find index %s",
//   "Missing TableName property", "Dataset is in read only mode",
//   "Cannot perform LOCATE on a closed dataset",
//   "Cannot perform '%s' operation on a database in transaction",
//   "Invalid index name '%s'", "Cannot find index field '%s'",
//   "Cannot perform this operation on an open dataset",
//   "No SQL statement available", "SQL processor is not available";
// engine failures pass as EABSException.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "components/ABSQueryProcessor.h"
#include "components/DBParams.h"
#include "components/DataSet.h"
#include "support/ABSStream.h"
#include "values/ABSFieldDefs.h"
#include "values/ABSIndexDefs.h"

namespace tarvelon {

class TABSCursor;
class TABSDatabase;
class TABSLocalCursor;
class TABSLocalSession;

// Filter options (bit set).
enum : uint8_t { foCaseInsensitive = 1, foNoPartialCompare = 2 };
// Locate options (bit set).
enum : uint8_t { loCaseInsensitive = 1, loPartialKey = 2 };

class TABSDataSet : public TDataSet {
 public:
  TABSDataSet() = default;
  // Leaves its owner and its database.
  ~TABSDataSet() override;

  static constexpr const char* kCurrentVersion = "7.30 ";
  std::string CurrentVersion() const { return kCurrentVersion; }
  const std::string& DatabaseName() const { return databaseName_; }
  // Closed only. "MEMORY" in any letter case sets InMemory.
  void SetDatabaseName(const std::string& name);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  bool InMemory() const { return inMemory_; }
  // True sets DatabaseName to "MEMORY".
  void SetInMemory(bool inMemory);

  // ---- filters: an expression over the fields, applied while Filtered
  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& text);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool filtered);
  uint8_t FilterOptions() const { return filterOptions_; }
  void SetFilterOptions(uint8_t options);

  // Moves to the first record whose fields (names separated by ";") hold the
  // values; false (position kept) when none does.
  bool Locate(const std::string& keyFields, const std::vector<TABSVariant>& keyValues, uint8_t options = 0);

  // ---- bookmarks: the 7 bytes behind a record's data (record identifier:
  // page number, slot; then a flag byte)
  using TBookmark = std::vector<uint8_t>;
  static constexpr int kBookmarkSize = 7;
  // The current record's bookmark; empty when there is none.
  TBookmark GetBookmark();
  // True when the bookmark names a record the dataset shows.
  bool BookmarkValid(const TBookmark& bookmark);
  // Moves to the bookmark's record ("Record not found" when it shows none).
  void GotoBookmark(const TBookmark& bookmark);
  // -1, 0 or 1 in the current index's order (then by record identifier).
  int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b);

  // Reads the records again (a pending edit ends first) and stays on the
  // same record number; a read-only query runs again.
  virtual void Refresh();
  TEvent BeforeRefresh, AfterRefresh;

  // The database attached while open (nullptr otherwise).
  TABSDatabase* Database() const { return database_; }
  // The engine cursor while open (nullptr otherwise).
  TABSCursor* Cursor() const { return cursor_; }

  // Reads the whole value of a BLOB field of the current record; writes it
  // into a file at path (written whole or not at all).
  void SaveBlobFieldToFile(const std::string& fieldName, const std::string& path);

 protected:
  friend class TABSDatabase;
  friend class TABSBLOBStream;
  virtual bool IsQuery() const { return false; }
  // The database is closing: close (and unprepare).
  virtual void DatabaseClosing() { Close(); }
  // The database is going away: forget it.
  void ForgetDatabase();

  // The cursor of an opening dataset (owned by the derived class), nullptr
  // when none results.
  virtual TABSCursor* OpenCursor() = 0;
  // Frees what OpenCursor made; must not raise.
  virtual void CloseCursor() = 0;
  // After the cursor opened and the definitions were read.
  virtual void CursorOpened() {}
  virtual bool CursorReadOnly() const { return false; }

  // Attaches to the database (by name, implicitly when needed).
  TABSDatabase& AttachDatabase();
  void DetachDatabase();
  void UseDatabase(uint8_t flag);
  void ReleaseDatabase(uint8_t flag);
  static constexpr uint8_t kUseCursor = 1, kUsePrepared = 2;
  // The engine session of the attached database.
  TABSLocalSession& Session() const;
  // Sends the filter to the cursor (or clears it).
  void ApplyFilter();

  // TDataSet
  void InternalOpen(std::vector<TFieldDef>& defs) override;
  void InternalClose() override;
  int64_t InternalRecordCount() override;
  void InternalReadRecord(int64_t recNo, TRecordBuffer& values) override;
  void InternalInitRecord(TRecordBuffer& values) override;
  void InternalEdit(int64_t recNo, TRecordBuffer& values) override;
  int64_t InternalWriteRecord(int64_t recNo, const TRecordBuffer& before, const TRecordBuffer& values) override;
  int64_t InternalInsertRecord(int64_t position, bool append, const TRecordBuffer& values) override;
  void InternalCancel(bool inserting) override;
  void InternalDeleteRecord(int64_t recNo) override;
  bool SourceCanModify() const override { return !CursorReadOnly(); }

 private:
  // Positions the cursor on record recNo of the browse order with its data
  // in buffer: a step from the record it stands on when recNo is a
  // neighbour, else by number.
  void Position(int64_t recNo, uint8_t* buffer);
  // The engine record in buffer into dataset cells.
  void ToCells(uint8_t* buffer, TRecordBuffer& values);
  // Dataset cells into the engine record in buffer (fields that differ from
  // before, or all when before is nullptr); BLOB values through streams.
  void FromCells(const TRecordBuffer& values, const TRecordBuffer* before, uint8_t* buffer);
  int64_t CurrentRecNo();
  // The browse-order number of the bookmark's record, 0 when it shows none.
  int64_t FindBookmark(const TBookmark& bookmark);
  void FreeBuffers();
 protected:
  void FireEvent(const TEvent& event) {
    if (event) event(*this);
  }
 private:

  std::string databaseName_;
  std::string sessionName_;
  bool inMemory_ = false;
  std::string filter_;
  bool filtered_ = false;
  uint8_t filterOptions_ = 0;
  TABSDatabase* database_ = nullptr;
  bool implicitUse_ = false;
  uint8_t useFlags_ = 0;
  TABSCursor* cursor_ = nullptr;
  uint8_t* readBuffer_ = nullptr;
  uint8_t* editBuffer_ = nullptr;
  uint8_t* beforeBuffer_ = nullptr;
  std::vector<TABSBaseFieldType> cellTypes_;
  // The record number the cursor stands on; 0 once anything else moved it.
  int64_t positioned_ = 0;

 protected:
  // Every cursor call that may move the cursor other than Position.
  void CursorMoved() { positioned_ = 0; }
};

class TABSTable : public TABSDataSet {
 public:
  TABSTable();
  ~TABSTable() override;

  const std::string& TableName() const { return tableName_; }
  void SetTableName(const std::string& name);  // closed only
  // The current index (empty: none). On an open table: "Cannot find index %s".
  const std::string& IndexName() const { return indexName_; }
  void SetIndexName(const std::string& name);
  bool Exclusive = false;
  // Definitions used by CreateTable (and to create in-memory tables).
  std::vector<TFieldDef> StoredFieldDefs;
  TABSIndexDefs StoredIndexDefs;
  // True when the database holds a table of that name.
  bool Exists();

  // A range on the current index: records whose first key fields lie
  // between the two value lists (inclusive). An empty list leaves that end open.
  void SetRange(const std::vector<TABSVariant>& startValues, const std::vector<TABSVariant>& endValues);
  void CancelRange();

  // ---- maintenance (refused inside a transaction, but EmptyTable)
  void CreateTable();
  void DeleteTable();
  void EmptyTable();
  void RenameTable(const std::string& newName);
  void RenameField(const std::string& oldName, const std::string& newName);
  // Fields and the descending and case-insensitive subsets: names separated by ";".
  void AddIndex(const std::string& name, const std::string& fields, bool unique = false,
                const std::string& descFields = {}, const std::string& caseInsFields = {});
  void DeleteIndex(const std::string& name);

 protected:
  TABSCursor* OpenCursor() override;
  void CloseCursor() override;
  void CursorOpened() override;
  bool CursorReadOnly() const override { return grantedReadOnly_; }

 private:
  // Runs f on the open cursor or on a cursor of its own for TableName.
  template <class F>
  void WithCursor(const char* operation, bool refuseInTransaction, F&& f);
  void BuildDefinitions(TABSFieldDefs& fields, TABSIndexDefs& indexes);

  std::string tableName_;
  std::string indexName_;
  std::unique_ptr<TABSLocalCursor> cursor_;
  bool grantedReadOnly_ = false;
};

class TABSQuery : public TABSDataSet {
 public:
  TABSQuery() = default;
  ~TABSQuery() override;

  // The SQL text, lines joined by line breaks. Setting it closes and
  // unprepares the query and, with ParamCheck, scans it for parameters
  // (keeping the values of parameters of the same name).
  std::string SQL() const;
  const std::vector<std::string>& SQLLines() const { return lines_; }
  void SetSQL(const std::string& text);
  void SetSQLLines(std::vector<std::string> lines);
  bool ParamCheck = true;
  bool RequestLive = false;
  TParams& Params() { return params_; }
  TParam& ParamByName(const std::string& name) { return params_.ParamByName(name); }
  // Master for parameters without a value: a field of the same name.
  TDataSource* DataSource = nullptr;

  bool Prepared() const { return processor_ != nullptr; }
  void Prepare();
  void UnPrepare();
  void SetPrepared(bool prepared) { prepared ? Prepare() : UnPrepare(); }
  // Runs every statement; the query must be closed.
  void ExecSQL();
  void Refresh() override;
  // Rows affected by the last run; -1 before any.
  int64_t RowsAffected() const { return rowsAffected_; }

 protected:
  bool IsQuery() const override { return true; }
  void DatabaseClosing() override;
  TABSCursor* OpenCursor() override;
  void CloseCursor() override;
  bool CursorReadOnly() const override { return resultReadOnly_; }

 private:
  void CheckText() const;
  // Hands every parameter to the processor by name with its type and value.
  void PassParams();

  std::vector<std::string> lines_;
  TParams params_;
  std::unique_ptr<IABSQueryProcessor> processor_;
  int64_t rowsAffected_ = -1;
  bool resultReadOnly_ = true;
};

// One BLOB field of a dataset's current record as a stream over the field's
// value (which the dataset read whole through the cursor's BLOB stream when
// it read the record). Writing streams start from the value (bmReadWrite) or
// empty (bmWrite) and store their bytes into the field when destroyed, so
// the value is posted with the record (through the cursor's BLOB stream).
// Creating one for writing on a read-only dataset raises "Dataset is in read
// only mode", outside edit or insert state "Dataset not in edit or insert
// mode". Writing or resizing a reading stream raises "Cannot write to read
// only stream" (31603, 31604). The field must outlive the stream.
class TABSBLOBStream : public TABSStream {
 public:
  enum TMode { bmRead, bmWrite, bmReadWrite };
  TABSBLOBStream(TField& field, TMode mode);
  ~TABSBLOBStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t newSize) override;

 private:
  TField& field_;
  TMode mode_;
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
  bool changed_ = false;
};

}  // namespace tarvelon
