// Relational operators of query execution. A SELECT runs as a tree of
// them: a base-table leaf reads its table through the table's cursor with
// the pushed conditions as the cursor's filter; every operator above a leaf
// computes its rows when it is opened and writes them into a temporary
// table, which readers then scan.
//
// An operator is a field source for expressions: its columns are found by
// name and by the table name or alias they come from (the first match
// wins), and their values are read for the operator's current row.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sql/ABSSQLConnection.h"
#include "values/ABSExpression.h"

namespace tarvelon {

// One output column of an operator.
struct TABSFieldLink {
  std::string TableName;  // the base table it comes from (or a derived table's alias)
  std::string Alias;      // that table's alias
  std::string Name;
  std::string DisplayName;
  TABSAdvancedFieldType DataType = aftUnknown;
  int32_t Size = 0;
  bool Hidden = false;
};

class TABSAO : public TABSExprFieldSource, public TABSExprJoinTarget {
 public:
  ~TABSAO() override = default;
  std::vector<TABSFieldLink> Fields;
  // The visible columns in output order when it differs from column order
  // (a live result shows the listed fields of its table); empty otherwise.
  std::vector<int32_t> VisibleFields;
  // Conditions pushed onto this operator, tested on every row it produces.
  std::unique_ptr<TABSExpression> Condition;

  // Binds conditions and computes what the operator must compute before
  // rows can be read.
  virtual void Open(TABSExprFieldSource* outer) {}
  // Before the first row; Next moves to the next row (false at the end).
  virtual void First() = 0;
  virtual bool Next() = 0;
  virtual void Read(int32_t column, TABSVariant& cell) = 0;
  virtual int64_t RecordCount();
  // The table holding the rows (a base table or a temporary table); null
  // for operators that compute rows on the fly.
  virtual TABSSQLTable* ResultTable() { return nullptr; }
  virtual bool IsBaseTable() const { return false; }
  // What expressions over this operator's rows bind to: the operator, or for
  // a base table its cursor's record buffer.
  virtual TABSExprFieldSource* BindingSource() { return this; }

  // Column number of tableName.fieldName (tableName may be empty), -1 when none.
  int32_t FindColumn(std::string_view tableName, std::string_view fieldName) const;

  // TABSExprFieldSource
  bool FindField(std::string_view tableName, std::string_view fieldName, TABSExprFieldLayout& layout) const override;
  bool ReadField(const TABSExprFieldLayout& layout, const uint8_t* record, TABSVariant& cell) const override;
  // TABSExprJoinTarget
  TABSExprFieldSource* Source() override { return this; }
  void AddCondition(std::unique_ptr<TABSExpression> condition) override;
};

// A table's cursor as expressions bind to it: fields by name, values read
// from the current record buffer, BLOB-family values through the cursor's
// BLOB stream (of the record the cursor stands on).
class TABSSQLTableSource : public TABSExprFieldSource {
 public:
  // With names, a qualified field is found only when its qualifier is the
  // table's name or alias.
  explicit TABSSQLTableSource(TABSSQLTable& table, std::string tableName = {}, std::string alias = {})
      : table_(table), cursor_(table.Source()), tableName_(std::move(tableName)), alias_(std::move(alias)) {}
  bool FindField(std::string_view tableName, std::string_view fieldName, TABSExprFieldLayout& layout) const override;
  const uint8_t* CurrentRecord() const override { return cursor_.CurrentRecord(); }
  bool ReadField(const TABSExprFieldLayout& layout, const uint8_t* record, TABSVariant& cell) const override;
  int32_t SessionID() const override { return cursor_.SessionID(); }

 private:
  TABSSQLTable& table_;
  TABSExprFieldSource& cursor_;  // the table's cursor as a field source, for the table's life
  std::string tableName_, alias_;
};

// Reads the fields of a cursor's current record where they lie, as
// ReadFieldValue does: the places of the fields are taken once from the
// cursor's field definitions, which must stay as they are while it reads.
class TABSRecordReader {
 public:
  explicit TABSRecordReader(TABSCursor& cursor);
  void Read(int32_t fieldNo, TABSVariant& cell) const;

 private:
  struct Place {
    int32_t Offset = 0;
    int32_t Size = 0;
    TABSBaseFieldType Type = bftUnknown;
    bool Blob = false;
  };
  TABSCursor& cursor_;
  std::vector<Place> places_;
};

// A base table read through its cursor.
class TABSAOTable : public TABSAO {
 public:
  TABSAOTable(std::unique_ptr<TABSSQLTable> table, std::string tableName, std::string alias);
  // Releases the read lock when it is still held.
  ~TABSAOTable() override;
  // The table lock of type 1 for reading while the query materialises:
  // requested in single tries, the whole request repeated 100 ms apart up
  // to 900 times; "Table is locked" (30925) when all fail.
  void LockForReading();
  // "Cannot unlock table" (30926) when the release fails.
  void ReleaseLock();
  // A condition the cursor's filter cannot take (it holds a subquery that
  // reads this table's row), bound to this operator: tested on every record
  // the cursor reads, with this operator as the outer context found in
  // *outerSlot meanwhile. The operator owns it.
  void SetResidual(std::unique_ptr<TABSExpression> residual, TABSExprFieldSource** outerSlot);
  // Set before Open when the rows are only read through this operator (not
  // through the cursor by a live result): a condition that no index can
  // answer is then tested while reading, in one pass, instead of by the
  // cursor's filter, which lists the matches first.
  bool ReadOnlyThroughOperator = false;
  // Whether the cursor alone tells the matching rows: its filter holds the
  // whole condition (no residual condition reading the operator's row), so
  // that its matches are listed in the cursor's record bitmap.
  bool CursorHoldsMatches() const { return Condition && !ownFilter_ && !residual_; }
  void Open(TABSExprFieldSource* outer) override;
  void First() override;
  bool Next() override;
  void Read(int32_t column, TABSVariant& cell) override;
  int64_t RecordCount() override;
  TABSSQLTable* ResultTable() override { return table_.get(); }
  bool IsBaseTable() const override { return true; }
  TABSExprFieldSource* BindingSource() override;

 private:
  std::unique_ptr<TABSSQLTable> table_;
  TABSRecordReader reader_;
  std::unique_ptr<TABSSQLTableSource> source_;
  std::unique_ptr<TABSExpression> residual_;
  bool locked_ = false;
  bool ownFilter_ = false;
};

// Rows held in a temporary table. BLOB-family columns are BLOB fields of
// the table, written and read through its cursor's BLOB streams, so a
// component over the result's cursor reads their values too.
class TABSAOTemporary : public TABSAO {
 public:
  // A temporary table with one field per column; named by the columns'
  // display names (made unique) when displayNames, else F0, F1, ...
  // With intoMemoryTable the rows go instead into a new table of that name
  // in the in-memory database, which stays when the operator goes (an
  // existing one raises "Table %s already exists", 30927).
  TABSAOTemporary(TABSSQLConnection& connection, std::vector<TABSFieldLink> fields, bool displayNames,
                  const std::string* intoMemoryTable = nullptr);
  void First() override;
  bool Next() override;
  void Read(int32_t column, TABSVariant& cell) override;
  int64_t RecordCount() override;
  TABSSQLTable* ResultTable() override { return table_.get(); }

  // Appends a row; values[i] goes to column i (the cells may be converted).
  void Append(std::vector<TABSVariant>& values);
  // Reads rows in the order of these columns (an index on them).
  void SortBy(const std::vector<int32_t>& columns, const std::vector<bool>& descending);
  const std::string& FieldName(int32_t column) const { return names_.at(static_cast<size_t>(column)); }
  // The rows are those of an INTO table (intoMemoryTable given).
  bool IntoTable = false;

 private:
  std::unique_ptr<TABSSQLTable> table_;
  std::unique_ptr<TABSRecordReader> reader_;
  std::vector<std::string> names_;
  // Where each field lies in the table's record buffer (found at the first
  // Append; the table's fields do not change).
  struct Place {
    int32_t Offset = 0;
    int32_t Size = 0;
    TABSBaseFieldType Type = bftUnknown;
  };
  std::vector<Place> places_;
  std::vector<uint8_t> blank_;  // a new record
  bool laidOut_ = false;
  bool plain_ = true;  // no BLOB-family fields
};

// A field's value in the cursor's current record; a BLOB-family field gives
// its whole content (read through the cursor's BLOB stream) in an owned cell.
void ReadFieldValue(TABSCursor& cursor, int32_t fieldNo, TABSVariant& cell);
// Stores cell into the field of the cursor's current record buffer (NULL
// clears it); a BLOB-family field is written through the cursor's BLOB
// stream, which puts the value into the record posted next (NULL as an
// empty value, stored as NULL).
void WriteFieldValue(TABSCursor& cursor, int32_t fieldNo, TABSVariant& cell);

// How many rows a join holds in memory at most; a larger held side goes to
// a temporary table and is joined a chunk of this many rows at a time
// (unless the connection disables temporary files). Process-wide; tests
// lower it to make small joins spill. SetJoinMemoryRowLimit returns the
// limit it replaces.
int64_t JoinMemoryRowLimit();
int64_t SetJoinMemoryRowLimit(int64_t rows);
// How many joins have spilled their held side so far in this process.
int64_t JoinSpillCount();
void NoteJoinSpilled();

// The type a column gets in a temporary table: auto-increment types as the
// plain integer type of their width, a missing text size as 255.
TABSAdvancedFieldType StoredColumnType(TABSAdvancedFieldType type);

}  // namespace tarvelon
