// Data modification, data definition and transaction statements.
#include <algorithm>
#include <chrono>
#include <thread>

#include "sql/ABSSQLExecutor.h"
#include "support/ABSException.h"
#include "values/ABSCollation.h"
#include "values/ABSContainers.h"

namespace tarvelon {

namespace {

// Counts every try of an UPDATE outside a transaction, the first included: 15 tries have 14 pauses
// of kRetryDelayMs between them, 1.4 seconds in all, apart from the work itself and any wait for
// the table lock.
constexpr int kUpdateAttempts = 15;
constexpr int kRetryDelayMs = 100;
// Together with kTableLockDelayMs this bounds the wait for a busy table: 1125 tries 80 ms apart
// come to about 90 seconds.
constexpr int kTableLockAttempts = 1125;
constexpr int kTableLockDelayMs = 80;
constexpr int32_t kLockModify = 4;
constexpr int32_t kLockCommit = 3;

// Writing may convert the cell it is given: a copy goes, made in scratch
// (whose buffer serves row after row).
void AssignValue(TABSCursor& cursor, int32_t fieldNo, const TABSVariant* value, TABSVariant& scratch) {
  // A null pointer means that no value was produced, which is an error here. A TABSVariant that
  // itself holds NULL passes this test and is written like any other value.
  if (!value) throw EABSException(30359, "Value is Null");
  scratch.Assign(*value, true);
  WriteFieldValue(cursor, fieldNo, scratch);
}

// For callers that keep no scratch of their own: the copy lasts for this one call, so the caller's
// cell is left as it was.
void AssignValue(TABSCursor& cursor, int32_t fieldNo, const TABSVariant* value) {
  TABSVariant copy;
  AssignValue(cursor, fieldNo, value, copy);
}

// Turns a column name into its field number, or throws 30905. Insert and Update resolve their
// whole column list with it before they touch a row, so a misspelt name fails with nothing
// written.
int32_t FieldNumber(TABSCursor& cursor, const std::string& name) {
  const int32_t no = cursor.FieldDefs.IndexOf(name);
  if (no < 0) throw EABSException::CreateFmt(30905, "Field '%s' not found", {name});
  return no;
}

// The table lock of a statement outside an explicit transaction: type 4
// tried up to 1125 times 80 ms apart, type 3 once; released at the end.
class TABSStatementLock {
 public:
  // An inactive lock leaves both flags false, so its destructor does nothing. When the modify lock
  // cannot be had the constructor throws; the destructor then doesn't run, and there is nothing to
  // release. The caller's code tells the statements apart: 20223 for INSERT ... SELECT and DELETE,
  // 20224 for UPDATE.
  TABSStatementLock(TABSCursor& cursor, bool active, int32_t code) : cursor_(cursor) {
    if (!active) return;
    if (!cursor_.LockTable(kLockModify, kTableLockAttempts, false, kTableLockDelayMs))
      throw EABSException(code, "Table is locked");
    modify_ = true;
    // This lock is optional: the result is only remembered, so that the destructor releases it if
    // it was granted, and the statement goes on either way.
    commit_ = cursor_.LockTable(kLockCommit, 1, false, 0);
  }
  // Releases in the reverse of the order taken, and only what was granted. The catch is needed
  // because an exception leaving a destructor ends the program.
  ~TABSStatementLock() {
    try {
      if (commit_) cursor_.UnlockTable(kLockCommit, false);
      if (modify_) cursor_.UnlockTable(kLockModify, false);
    } catch (const EABSException&) {
      // Releasing on the way out; the statement's own outcome stands.
    }
  }
  TABSStatementLock(const TABSStatementLock&) = delete;
  TABSStatementLock& operator=(const TABSStatementLock&) = delete;

 private:
  // Held by reference, so the table that owns the cursor must be declared before the lock and
  // outlive it.
  TABSCursor& cursor_;
  bool modify_ = false, commit_ = false;
};

// AUTOINC alone counts in an INTEGER.
TABSAdvancedFieldType AutoIncOf(TABSAdvancedFieldType type) {
  return type == aftAutoInc ? static_cast<TABSAdvancedFieldType>(aftAutoIncInteger) : type;
}

}  // namespace

// A database file name takes precedence over the in-memory flag. Without one, the table is in
// memory if either the name or the whole executor says so. OpenIn, TableIn and ExistsIn choose the
// place by the same rule and must stay in step with this one.
std::unique_ptr<TABSSQLTable> TABSSQLExecutor::OpenTarget(const TABSSQLTableName& table) {
  if (!table.DatabaseFileName.empty())
    return connection_.OpenExternalTable(table.DatabaseFileName, table.Password, table.TableName);
  return connection_.OpenTable(table.TableName, table.InMemory || inMemory_);
}

// Takes the name apart from the place, so that AlterTable can open both the table and its
// temporary replacement in the same database.
std::unique_ptr<TABSSQLTable> TABSSQLExecutor::OpenIn(const TABSSQLTableName& table, const std::string& name) {
  if (!table.DatabaseFileName.empty()) return connection_.OpenExternalTable(table.DatabaseFileName, table.Password, name);
  return connection_.OpenTable(name, table.InMemory || inMemory_);
}

// Gives a component for a name without opening the table, as creating, deleting and renaming need;
// for CreateTable the table does not exist yet.
std::unique_ptr<TABSSQLTable> TABSSQLExecutor::TableIn(const TABSSQLTableName& table, const std::string& name) {
  if (!table.DatabaseFileName.empty()) return connection_.ExternalTableFor(table.DatabaseFileName, table.Password, name);
  return connection_.TableFor(name, table.InMemory || inMemory_);
}

bool TABSSQLExecutor::ExistsIn(const TABSSQLTableName& table, const std::string& name) {
  if (!table.DatabaseFileName.empty())
    return connection_.ExternalTableExists(table.DatabaseFileName, table.Password, name);
  return connection_.TableExists(name, table.InMemory || inMemory_);
}

// Picks the handler by the command's dynamic type. INSERT, UPDATE and DELETE return the rows they
// changed, the other statements 0. A command that matches no branch, such as a SELECT, which
// RunQuery handles, ends in error 30918.
int64_t TABSSQLExecutor::Execute(TABSSQLCommand& command) {
  // The statement run most often, row after row, is told first.
  if (auto* c = dynamic_cast<TABSSQLInsert*>(&command)) return Insert(*c);
  // Must come before the handlers below, which delete, rename or restructure tables that the
  // connection may still be keeping open while idle.
  if (dynamic_cast<TABSDDLTableManipulation*>(&command) || dynamic_cast<TABSDDLCreateIndex*>(&command) ||
      dynamic_cast<TABSDDLDropIndex*>(&command))
    connection_.ReleaseIdleTables();
  if (auto* c = dynamic_cast<TABSSQLUpdate*>(&command)) return Update(*c);
  if (auto* c = dynamic_cast<TABSSQLDelete*>(&command)) return Delete(*c);
  if (auto* c = dynamic_cast<TABSDDLTruncateTable*>(&command)) {
    Truncate(*c);
    return 0;
  }
  if (auto* c = dynamic_cast<TABSDDLCreateTable*>(&command)) {
    CreateTable(*c);
    return 0;
  }
  if (auto* c = dynamic_cast<TABSDDLDropTable*>(&command)) {
    DropTable(*c);
    return 0;
  }
  if (auto* c = dynamic_cast<TABSDDLAlterTable*>(&command)) {
    AlterTable(*c);
    return 0;
  }
  if (auto* c = dynamic_cast<TABSDDLCreateIndex*>(&command)) {
    CreateIndex(*c);
    return 0;
  }
  if (auto* c = dynamic_cast<TABSDDLDropIndex*>(&command)) {
    DropIndex(*c);
    return 0;
  }
  if (dynamic_cast<TABSSQLStartTransaction*>(&command)) {
    connection_.StartTransaction();
    return 0;
  }
  if (auto* c = dynamic_cast<TABSSQLCommit*>(&command)) {
    connection_.Commit(c->Flush);
    return 0;
  }
  if (dynamic_cast<TABSSQLRollback*>(&command)) {
    connection_.Rollback();
    return 0;
  }
  throw EABSException(30918, "Statement cannot be executed");
}

// ---------------------------------------------------------------------------
// INSERT

int64_t TABSSQLExecutor::Insert(TABSSQLInsert& insert) {
  std::unique_ptr<TABSSQLTable> target = OpenTarget(insert.Table);
  TABSCursor& cursor = target->Cursor();
  // Field numbers of the column list in the order written; it stays empty when the statement has
  // no list, and values then go to fields by position.
  std::vector<int32_t> named;
  for (const auto& name : insert.Columns) named.push_back(FieldNumber(cursor, name));
  int64_t rows = 0;
  // The VALUES form posts each row on its own; the statement lock and the batch are used only by
  // the SELECT form further down.
  if (!insert.Select) {
    TABSVariant scratch;
    for (auto& values : insert.Rows) {
      target->Append();
      try {
        for (size_t k = 0; k < values.size(); ++k) {
          // With fields A, B and the list (B, A), named is {1, 0}, so the first value goes to
          // field 1. Without a list the first value goes to field 0.
          const int32_t fieldNo = named.size() == values.size() ? named[k] : static_cast<int32_t>(k);
          // Catches a row with more values than the table has fields: with 3 fields, the fourth
          // value has number 3 and is refused.
          if (fieldNo >= cursor.FieldDefs.Count())
            throw EABSException::CreateFmt(20191, "Invalid field number - FieldNo = %d, FieldCount = %d",
                                           {fieldNo, cursor.FieldDefs.Count()});
          TABSVariant* value = values[k]->GetValue(true);
          // No value at all, as opposed to a NULL one. It is tested here, ahead of AssignValue's
          // own check, so that the message can name the field and its type.
          if (!value) {
            const TABSFieldDef& def = cursor.FieldDefs[fieldNo];
            throw EABSException::CreateFmt(30356, "Parameter Value undefined (FieldName='%s', Type='%s')",
                                           {def.Name, std::string(FieldTypeName(def.AdvancedFieldType))});
          }
          AssignValue(cursor, fieldNo, value, scratch);
        }
        target->Post(true);
      } catch (...) {
        // The appended record must be dropped before the error goes on, or the target would stay
        // in its insert state.
        target->Cancel(true);
        throw;
      }
      ++rows;
    }
    return rows;
  }
  // INSERT ... SELECT: the rows are copied out before the first insert.
  bool readOnly = true;
  std::unique_ptr<TABSAO> copy;
  copy = RunSelectBlock(*insert.Select, readOnly);
  // Hidden fields of the result take no part in the matching of columns. If field 1 of three is
  // hidden, cols is {0, 2}, and the second target column is filled from result field 2.
  std::vector<int32_t> cols;
  for (size_t i = 0; i < copy->Fields.size(); ++i)
    if (!copy->Fields[i].Hidden) cols.push_back(static_cast<int32_t>(i));
  // Inside an explicit transaction neither the statement lock nor a batch is taken here, and a
  // failure is left for the transaction to settle.
  const bool outside = !connection_.InTransaction();
  // Declared after target and before the batch begins, so it is released only once the batch has
  // been ended or cancelled, and while the cursor still exists.
  TABSStatementLock lock(cursor, outside, 20223);
  if (outside) cursor.BeginBatch();
  try {
    TABSVariant cell;
    copy->First();
    while (copy->Next()) {
      target->Append();
      try {
        for (size_t i = 0; i < cols.size(); ++i) {
          const int32_t fieldNo = i < named.size() ? named[i] : static_cast<int32_t>(i);
          // Reached only when columns are matched by position, since numbers in named come from
          // the table itself. Result columns beyond the last field are left out without an error.
          if (fieldNo >= cursor.FieldDefs.Count()) break;
          copy->Read(cols[i], cell);
          AssignValue(cursor, fieldNo, &cell);
        }
        target->Post(true);
      } catch (...) {
        target->Cancel(true);
        throw;
      }
      ++rows;
    }
  } catch (...) {
    // By now the inner handler has cancelled the record being built; this takes back the rows
    // posted earlier in the batch.
    if (outside) cursor.CancelBatch();
    throw;
  }
  if (outside) cursor.EndBatch();
  return rows;
}

// ---------------------------------------------------------------------------
// UPDATE and DELETE

namespace {

// The positions of the rows a live result shows, taken before anything
// changes, so that a row is visited once whatever the change does to it.
std::vector<TABSCursorPosition> Positions(TABSCursor& cursor) {
  std::vector<TABSCursorPosition> positions;
  // First leaves the cursor before the first record, so the first grmNext below reads that record.
  // An empty result gives an empty list.
  cursor.First();
  while (cursor.GetRecord(grmNext) == grOK) positions.push_back(cursor.Position);
  return positions;
}

// Restoring a position alone doesn't show that the row still exists; reading the current record
// does. On false the callers skip the row and don't count it.
bool GoTo(TABSCursor& cursor, const TABSCursorPosition& position) {
  cursor.RestorePosition(&position);
  return cursor.GetRecord(grmCurrent) == grOK;
}

// Deletes, through table, the rows at positions that are still there, under
// the statement's lock and, outside a transaction, as one batch that a
// failure cancels. Returns the rows deleted.
int64_t DeleteAt(TABSSQLTable& table, const std::vector<TABSCursorPosition>& positions, bool outside) {
  TABSCursor& cursor = table.Cursor();
  TABSStatementLock lock(cursor, outside, 20223);
  // Begun only with the lock held. Whichever way the loop ends, the batch is closed before lock
  // goes out of scope.
  if (outside) cursor.BeginBatch();
  int64_t rows = 0;
  try {
    for (const auto& position : positions) {
      if (!GoTo(cursor, position)) continue;
      table.Delete();
      ++rows;
    }
  } catch (...) {
    if (outside) cursor.CancelBatch();
    throw;
  }
  if (outside) cursor.EndBatch();
  return rows;
}

}  // namespace

int64_t TABSSQLExecutor::Update(TABSSQLUpdate& update) {
  bool readOnly = true;
  // The live form is asked for because the rows must be changed where they are stored: only a base
  // table's cursor gives positions that can be visited again.
  std::unique_ptr<TABSAO> live = RunSelectBlock(*update.Select, readOnly, true);
  TABSSQLTable* found = live->ResultTable();
  if (!found || !live->IsBaseTable()) throw EABSException(30919, "Cannot update rows of a computed result");
  // Rows are edited through a second component, so that the cursor which found them, with its
  // conditions and order, isn't moved by the changes.
  std::unique_ptr<TABSSQLTable> second = OpenTarget(update.Table);
  TABSCursor& cursor = second->Cursor();
  std::vector<int32_t> fields;
  for (const auto& name : update.Columns) {
    // table.column: the table's own name only (checked by the parser).
    const size_t dot = name.rfind('.');
    fields.push_back(FieldNumber(cursor, dot == std::string::npos ? name : name.substr(dot + 1)));
  }
  // Declared before values because the expressions there are bound to it; they are destroyed
  // first.
  TABSSQLTableSource secondSource(*second);
  std::vector<std::unique_ptr<TABSExpression>> values;
  for (const auto& v : update.Values) {
    auto copy = std::make_unique<TABSExpression>();
    copy->Query = v->Query;
    // The statement's own expression isn't rebound. A clone is bound to the second component
    // instead, so that SET A = B + 1 reads B from the row GoTo has just reached.
    copy->SetRoot(v->Root()->Clone());
    copy->BindToCursor(&secondSource, nullptr, nullptr);
    copy->Prepare();
    values.push_back(std::move(copy));
  }
  // Collected once, before the first attempt, so that each retry goes over the same list of rows.
  const std::vector<TABSCursorPosition> positions = Positions(found->Cursor());
  const bool outside = !connection_.InTransaction();
  // May run several times for one statement, so the count is local and starts from 0 each time;
  // rows of a cancelled attempt are not counted.
  auto rowLoop = [&]() -> int64_t {
    int64_t rows = 0;
    TABSVariant cell;
    for (const auto& position : positions) {
      if (!GoTo(cursor, position)) continue;
      second->Edit();
      try {
        // One expression supplies several columns, as in SET (A, B) = (SELECT ...). FetchRow
        // evaluates it once for the record, and GetRowValue then hands out its columns by index:
        // value 0 to A, value 1 to B.
        if (update.RowForm && values.size() == 1 && fields.size() > 1) {
          TABSExpression& row = *values[0];
          row.FetchRow();
          for (size_t i = 0; i < fields.size(); ++i) {
            if (!row.GetRowValue(static_cast<int>(i), cell)) throw EABSException(30359, "Value is Null");
            AssignValue(cursor, fields[i], &cell);
          }
        } else {
          for (size_t i = 0; i < fields.size() && i < values.size(); ++i)
            AssignValue(cursor, fields[i], values[i]->GetValue(true));
        }
        second->Post(false);
      } catch (...) {
        second->Cancel(false);
        throw;
      }
      ++rows;
    }
    return rows;
  };
  // In an explicit transaction the loop runs once and its error goes straight to the caller, since
  // cancelling and repeating a batch is only possible for work this method began itself.
  if (!outside) return rowLoop();
  for (int attempt = 1;; ++attempt) {
    // Taken outside the try, so failure to get the lock ends the statement with 20224 at once and
    // isn't retried.
    TABSStatementLock lock(cursor, true, 20224);
    cursor.BeginBatch();
    try {
      const int64_t rows = rowLoop();
      cursor.EndBatch();
      return rows;
    } catch (const EABSException&) {
      cursor.CancelBatch();
      // The batch is cancelled before this test, so the last attempt also leaves no partial update
      // behind when its error is passed on. Any EABSException leads to a retry, whatever its
      // cause.
      if (attempt >= kUpdateAttempts) throw;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kRetryDelayMs));
  }
}

int64_t TABSSQLExecutor::Delete(TABSSQLDelete& del) {
  bool readOnly = true;
  std::unique_ptr<TABSAO> live = RunSelectBlock(*del.Select, readOnly, true);
  TABSSQLTable* found = live->ResultTable();
  if (!found || !live->IsBaseTable()) throw EABSException(30920, "Cannot delete rows of a computed result");
  // The command carries its table only as the first entry of the SELECT's FROM; the name, file,
  // password and memory flag are copied so that OpenTarget can reach the same table again.
  const TABSTableReference& ref = *del.Select->From.at(0);
  TABSSQLTableName name;
  name.TableName = ref.TableName;
  name.DatabaseFileName = ref.DatabaseFileName;
  name.Password = ref.Password;
  name.InMemory = ref.InMemory;
  const bool outside = !connection_.InTransaction();
  if (auto* table = dynamic_cast<TABSAOTable*>(live.get()); table && table->CursorHoldsMatches()) {
    // The result's cursor lists the matches in its record bitmap: the rows
    // are deleted through it. Whether a row matches depends on that row
    // alone, so deleting one leaves the others' answers as they were.
    return DeleteAt(*found, Positions(found->Cursor()), outside);
  }
  // Otherwise the matches are taken first and deleted through a second
  // component on the table.
  std::unique_ptr<TABSSQLTable> second = OpenTarget(name);
  return DeleteAt(*second, Positions(found->Cursor()), outside);
}

// ---------------------------------------------------------------------------
// Data definition

void TABSSQLExecutor::Truncate(TABSDDLTruncateTable& truncate) {
  try {
    std::unique_ptr<TABSSQLTable> table = OpenIn(truncate.Table, truncate.Table.TableName);
    // Any failure, in opening or in emptying, is reported as 30491 with the original message
    // inside.
    table->Cursor().EmptyTable();
  } catch (const EABSException& e) {
    throw EABSException::CreateFmt(30491, "Error truncating table: '%s'", {e.Message()});
  }
}

namespace {

// A column definition from its parsed form: only what was written is set.
void ApplyDefinition(TABSFieldDef& def, const TSQLFieldDef& sql, bool isNew) {
  // For a modified column the name is left alone, so it keeps the spelling already stored.
  if (isNew) def.Name = sql.Name;
  // Type and size are set together, and the one not written is taken from the definition. Writing
  // only size 40 for an existing column keeps its type; writing only a type keeps its size.
  if (sql.FieldType || sql.Size) {
    const TABSAdvancedFieldType type = sql.FieldType ? AutoIncOf(*sql.FieldType) : def.AdvancedFieldType;
    def.SetDataType(type, sql.Size ? *sql.Size : def.Size);
  }
  if (sql.AutoIncIncrement) def.AutoincIncrement = *sql.AutoIncIncrement;
  if (sql.AutoIncInitialValue) def.AutoincInitialValue = *sql.AutoIncInitialValue;
  if (sql.AutoIncMinValue) def.AutoincMinValue = *sql.AutoIncMinValue;
  if (sql.AutoIncMaxValue) def.AutoincMaxValue = *sql.AutoIncMaxValue;
  if (sql.AutoIncCycled) def.AutoincCycled = *sql.AutoIncCycled ? 1 : 0;
  if (sql.BlobBlockSize) def.BlobBlockSize = *sql.BlobBlockSize;
  if (sql.BlobCompressionMode) def.BlobCompressionMode = static_cast<uint8_t>(*sql.BlobCompressionMode);
  if (sql.BlobCompressionAlgorithm) {
    static const char* names[] = {"NONE", "ZLIB", "BZIP", "PPM"};
    // The stored code is the index in names: BZIP, in any letter case, gives 2. A name not in the
    // list leaves the present algorithm.
    for (uint8_t i = 0; i < 4; ++i)
      if (AnsiUpperCase(*sql.BlobCompressionAlgorithm) == names[i]) def.BlobCompressionAlgorithm = i;
  }
  if (sql.DefaultValue) {
    // The old default is cleared first, so a written DEFAULT NULL leaves the column without a
    // value, whereas no DEFAULT clause at all keeps the earlier one. The default's expression is
    // brought up to date afterwards because it depends on the new value.
    def.DefaultValue.SetNull();
    def.DefaultValue = TABSVariant();
    if (!sql.DefaultValue->IsNull()) def.DefaultValue.Assign(*sql.DefaultValue, true);
    def.UpdateDefaultExpression();
  }
}

void ApplyRequired(TABSConstraintDefs& constraints, const std::string& field, bool required) {
  // Existing NOT NULL constraints of the field are removed first, so setting it twice leaves just
  // one. The walk goes backwards because deleting an entry shifts those after it.
  for (int32_t i = constraints.Count() - 1; i >= 0; --i) {
    TABSConstraintDef& c = constraints[i];
    if (c.ConstraintType == ctNotNull && AnsiUpperCase(c.TargetObject.Name) == AnsiUpperCase(field))
      constraints.Delete(i);
  }
  if (!required) return;
  TABSConstraintDef* nn = constraints.AddConstraint(ctNotNull);
  nn->TargetObject.Name = field;
  nn->LinkedObject.Name = field;
}

void ApplyChecks(TABSConstraintDefs& constraints, const TSQLFieldDef& sql) {
  if (!sql.MinimumValue && !sql.MaximumValue) return;
  // One check constraint carries both limits; a limit that wasn't written is left as AddConstraint
  // made it. The cast relies on ctCheck producing a TABSConstraintDefCheck.
  auto* check = static_cast<TABSConstraintDefCheck*>(constraints.AddConstraint(ctCheck));
  check->TargetObject.Name = sql.Name;
  check->LinkedObject.Name = sql.Name;
  if (sql.MinimumValue) check->MinValue.Assign(*sql.MinimumValue, true);
  if (sql.MaximumValue) check->MaxValue.Assign(*sql.MaximumValue, true);
}

void AddIndexEntries(TABSIndexDefs& indexes, const std::vector<TSQLIndexEntry>& entries) {
  for (const auto& entry : entries) {
    // A name already present is passed over, so among equal names the first stands, and in ALTER
    // TABLE an existing index isn't replaced.
    if (indexes.FindDef(entry.Name)) continue;
    TABSIndexDef& def = *indexes.AddDef();
    def.Name = entry.Name;
    // A primary key is unique even if UNIQUE wasn't written.
    def.Unique = entry.Unique || entry.Primary;
    def.Primary = entry.Primary;
    // Three parallel lists, one element per column. For A descending and B ignoring case they are
    // {A, B}, {DESC, ASC} and {CASE, NO_CASE}.
    std::vector<std::string> names, directions, cases;
    for (const auto& c : entry.Columns) {
      names.push_back(c.Name);
      directions.push_back(c.Descending ? "DESC" : "ASC");
      cases.push_back(c.CaseInsensitive ? "NO_CASE" : "CASE");
    }
    def.SetColumns(names, directions, cases);
  }
}

}  // namespace

void TABSSQLExecutor::CreateTable(TABSDDLCreateTable& create) {
  // Checked outside the try so that 30910 reaches the caller as it is and isn't wrapped in 30901.
  if (ExistsIn(create.Table, create.Table.TableName)) {
    if (create.IfNotExists) return;
    throw EABSException::CreateFmt(30910, "Cannot create table. Table '%s' already exists", {create.Table.TableName});
  }
  try {
    TABSFieldDefs fields;
    TABSConstraintDefs constraints;
    for (int i = 0; i < create.FieldDefs.Count(); ++i) {
      const TSQLFieldDef& sql = create.FieldDefs.Items(i);
      TABSFieldDef& def = *fields.AddDef();
      ApplyDefinition(def, sql, true);
      if (sql.Required && *sql.Required) ApplyRequired(constraints, sql.Name, true);
      ApplyChecks(constraints, sql);
    }
    TABSIndexDefs indexes;
    AddIndexEntries(indexes, create.Constraints);
    TableIn(create.Table, create.Table.TableName)->Cursor().CreateTable(fields, indexes, constraints);
  } catch (const EABSException& e) {
    throw EABSException::CreateFmt(30901, "Error creating table: '%s'", {e.Message()});
  }
}

void TABSSQLExecutor::DropTable(TABSDDLDropTable& drop) {
  try {
    // Dropping a table that doesn't exist succeeds and does nothing.
    if (!ExistsIn(drop.Table, drop.Table.TableName)) return;
    TableIn(drop.Table, drop.Table.TableName)->Cursor().DeleteTable();
  } catch (const EABSException& e) {
    throw EABSException::CreateFmt(30902, "Error dropping table: '%s'", {e.Message()});
  }
}

void TABSSQLExecutor::AlterTable(TABSDDLAlterTable& alter) {
  const TABSSQLTableName& place = alter.Table;
  const std::string& name = alter.Table.TableName;
  try {
    // A rename needs none of the definitions, so it is settled before the table is opened.
    if (alter.Kind == akRenameTable) {
      TableIn(place, name)->Cursor().RenameTable(alter.NewTableName);
      return;
    }
    // The current definitions.
    TABSFieldDefs fields;
    TABSIndexDefs indexes;
    TABSConstraintDefs constraints;
    {
      // The inner block closes the table as soon as its definitions are copied; the rest works on
      // the copies.
      std::unique_ptr<TABSSQLTable> table = OpenIn(place, name);
      TABSCursor& c = table->Cursor();
      fields.Assign(c.FieldDefs);
      indexes.Assign(c.IndexDefs);
      constraints.Assign(c.ConstraintDefs);
    }
    if (alter.Kind == akRenameColumn) {
      std::unique_ptr<TABSSQLTable> table = OpenIn(place, name);
      table->Cursor().RenameField(alter.OldColumnName, alter.NewColumnName);
      return;
    }
    // The new definitions; the data of the columns kept is copied over.
    std::vector<std::string> kept;
    // Taken before columns are added, so it names only columns that have data to copy. A dropped
    // column is removed from it below.
    for (int32_t i = 0; i < fields.Count(); ++i) kept.push_back(fields[i].Name);
    if (alter.Kind == akAdd) {
      for (int i = 0; i < alter.FieldDefs.Count(); ++i) {
        const TSQLFieldDef& sql = alter.FieldDefs.Items(i);
        if (fields.IndexOf(sql.Name) >= 0) {
          if (sql.IfNotExists) continue;
          throw EABSException::CreateFmt(30351, "Field by name '%s' already exists", {sql.Name});
        }
        TABSFieldDef& def = *fields.AddDef();
        ApplyDefinition(def, sql, true);
        if (sql.Required && *sql.Required) ApplyRequired(constraints, sql.Name, true);
        ApplyChecks(constraints, sql);
      }
    } else if (alter.Kind == akModify) {
      for (int i = 0; i < alter.FieldDefs.Count(); ++i) {
        const TSQLFieldDef& sql = alter.FieldDefs.Items(i);
        const int32_t no = fields.IndexOf(sql.Name);
        if (no < 0) throw EABSException::CreateFmt(30921, "Field '%s' not found", {sql.Name});
        ApplyDefinition(fields[no], sql, false);
        // Three cases: nothing written keeps the present constraint, NOT NULL renews it, and a
        // written NULL removes it.
        if (sql.Required) ApplyRequired(constraints, sql.Name, *sql.Required);
        ApplyChecks(constraints, sql);
      }
    } else if (alter.Kind == akDrop) {
      for (const auto& drop : alter.DropColumns) {
        const int32_t no = fields.IndexOf(drop);
        if (no < 0) throw EABSException::CreateFmt(30922, "Field '%s' not found", {drop});
        fields.Delete(no);
        kept.erase(std::remove_if(kept.begin(), kept.end(),
                                  [&](const std::string& k) { return AnsiUpperCase(k) == AnsiUpperCase(drop); }),
                   kept.end());
        // An index goes as a whole if the dropped column is any of its columns: dropping B also
        // removes an index on (A, B). Constraints aimed at the column follow, as neither could
        // refer to it in the new table.
        for (int32_t j = indexes.Count() - 1; j >= 0; --j) {
          const auto& cols = indexes[j].Columns;
          if (std::any_of(cols.begin(), cols.end(),
                          [&](const TABSIndexColumn& c) { return AnsiUpperCase(c.FieldName) == AnsiUpperCase(drop); }))
            indexes.Delete(j);
        }
        for (int32_t j = constraints.Count() - 1; j >= 0; --j)
          if (AnsiUpperCase(constraints[j].TargetObject.Name) == AnsiUpperCase(drop)) constraints.Delete(j);
      }
    }
    AddIndexEntries(indexes, alter.Constraints);
    // Restructure: a new table under a temporary name, the records copied,
    // then the old table replaced by it.
    try {
      // The replacement is built beside the old table, which stays untouched until every record
      // has been copied.
      const std::string temp = UniqueName("RESTRUCTURE_");
      // The definitions were copied from the old table with their identifiers; resetting them
      // keeps the new table from taking those over.
      for (int32_t i = 0; i < fields.Count(); ++i) fields[i].ObjectID = -1;
      for (int32_t i = 0; i < indexes.Count(); ++i) indexes[i].ObjectID = -1;
      for (int32_t i = 0; i < constraints.Count(); ++i) constraints[i].ObjectID = -1;
      TableIn(place, temp)->Cursor().CreateTable(fields, indexes, constraints);
      try {
        std::unique_ptr<TABSSQLTable> from = OpenIn(place, name);
        std::unique_ptr<TABSSQLTable> to = OpenIn(place, temp);
        TABSCursor& src = from->Cursor();
        TABSCursor& dst = to->Cursor();
        // Pairs of old and new field numbers, since dropping a column shifts those after it. With
        // A, B, C and B dropped, the pairs are (0, 0) and (2, 1).
        std::vector<std::pair<int32_t, int32_t>> map;
        for (const auto& k : kept) {
          const int32_t a = src.FieldDefs.IndexOf(k), b = dst.FieldDefs.IndexOf(k);
          if (a >= 0 && b >= 0) map.emplace_back(a, b);
        }
        TABSVariant cell;
        src.First();
        while (src.GetRecord(grmNext) == grOK) {
          to->Append();
          for (const auto& [a, b] : map) {
            ReadFieldValue(src, a, cell);
            AssignValue(dst, b, &cell);
          }
          to->Post(true);
        }
      } catch (...) {
        // Both tables were opened inside the try, so unwinding has already closed them when the
        // unfinished copy is deleted.
        TableIn(place, temp)->Cursor().DeleteTable();
        throw;
      }
      // The order matters from here on: idle components are let go first, then the old table is
      // deleted to free its name, and only then can the copy take that name.
      connection_.ReleaseIdleTables();
      TableIn(place, name)->Cursor().DeleteTable();
      TableIn(place, temp)->Cursor().RenameTable(name);
    } catch (const EABSException& e) {
      // The outer handler wraps this error again, so a failed restructure arrives as 30265 with
      // the 30347 text and the original message nested inside.
      throw EABSException::CreateFmt(30347, "Restructure table error: '%s'", {e.Message()});
    }
  } catch (const EABSException& e) {
    throw EABSException::CreateFmt(30265, "Error altering table: '%s'", {e.Message()});
  }
}

void TABSSQLExecutor::CreateIndex(TABSDDLCreateIndex& create) {
  std::unique_ptr<TABSSQLTable> table = OpenTarget(create.Table);
  TABSIndexDefs defs;
  TSQLIndexEntry entry = create.Index;
  AddIndexEntries(defs, {entry});
  // defs started empty, so no name could clash and the entry is sure to be at index 0.
  table->Cursor().AddIndex(defs[0]);
}

void TABSSQLExecutor::DropIndex(TABSDDLDropIndex& drop) {
  std::unique_ptr<TABSSQLTable> table = OpenTarget(drop.Table);
  table->Cursor().DeleteIndex(drop.IndexName);
}

}  // namespace tarvelon
