// The SQL processor: runs a text of one or more statements against one
// engine session (TABSSQLConnection), statement after statement, each parsed
// and executed before the next is parsed.
//
// Use (the query component's side):
//   TABSLocalSQLProcessor processor(session);   // components/ABSLocalSQLProcessor.h
//   processor.RequestLive = false;
//   processor.SetSQL("UPDATE t SET a = :v; SELECT * FROM t");
//   processor.Params().AddParam()->...;          // before every run
//   TABSCursor* result = processor.Open();       // or ExecSQL()
//   processor.ExecSQL("SELECT ... WHERE id = :id", {{"id", value}});
//   processor.RowsAffected                       // summed over the text
//
// Open returns the result cursor of the last statement when that statement
// is a SELECT (positioned before its first record), else nullptr. The
// cursor and the expressions reading it (ResultSource) belong to the
// processor and live until the next run or the processor's destruction.
// There is no implicit transaction: when statement k fails, statements 1 to
// k-1 stay done and the EABSException passes to the caller. Lexical errors
// and unknown parameters stop the run before anything executes; a text
// without statements raises "Blank SQL command" (30145).
//
// Prepared runs: a text of one statement that can run again (a query, or
// INSERT ... VALUES without subqueries) keeps its parse for the next run of
// the same text when its parameters reached it only as values. The next run
// gives it the parameters' new values and executes it at once. The parse is
// made anew when the text changed, when a parameter is missing or changed
// type or NULL-ness, when a definition of a table or index may have
// changed (the connection's DefinitionsStamp, which also moves when a
// database is connected or disconnected), when the in-memory setting
// changed, and after a run that failed; the result is always that of
// parsing the text anew.
//
// Execution errors (codes of this layer; parse errors are those of
// ABSSQLCommand.h and ABSSQLDDL.h): "Error on opening table \"%s\"
// (InMemory = %d) in SQL query: %s" (30928) for a table a query cannot
// open; "Cannot find field %s" (30900); "Invalid table name in reference.
// ..." (30930: a select-list qualifier that is neither the name nor the
// alias of the query's one table); "Search condition is not applicable"
// (30931) and "'Having' condition is not applicable" (30932): a WHERE or
// HAVING part naming a column that no table of a statement's top query has
// (in a subquery such a column is looked for in the enclosing queries), or
// holding an aggregate in a query without groups (aggregates in WHERE of a
// grouped query test the groups, as HAVING does);
// "Column '%s' from ORDER BY clause not found" (30903); "Invalid field
// number in ORDER BY clause: %d" (30904); "Field '%s' not found" (30905);
// "Error - different list lengths. L1 = %d, L2 = %d" (30906, set
// operations); "Field is not included in GROUP BY list. ..." (30907);
// "Expression (Name=..., DisplayName=...) cannot be used with GROUP BY. ..."
// (30908); "Invalid field for 'GROUP BY.' ..." (30909); "Parameter Value
// undefined (FieldName='%s', Type='%s')" (30356); "Value is Null" (30359);
// "Table is locked" (20223, 20224); "Error truncating table: '%s'" (30491);
// "Cannot create table. Table '%s' already exists" (30910); "Error creating
// table: '%s'" (30901); "Error dropping table: '%s'" (30902); "Error
// altering table: '%s'" (30265); "Restructure table error: '%s'" (30347);
// "Field by name '%s' already exists" (30351); "Tables in other database
// files are not supported: '%s'" (30911: INTO a table of another file; queries,
// data changes and definitions reach such tables); "Error importing table. ..."
// (30912); "Subquery returned more than one field" is the expression
// layer's. Errors of the table layer (constraints, unique keys, types) pass
// through unchanged.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sql/ABSLexer.h"
#include "sql/ABSSQLCommand.h"
#include "sql/ABSSQLConnection.h"
#include "sql/ABSSQLParams.h"

namespace tarvelon {

class TABSAO;
class TABSSQLExecutor;

// One column of a result: the name the query shows it under.
struct TABSResultColumn {
  std::string Name;
  TABSAdvancedFieldType DataType = aftUnknown;
  int32_t Size = 0;
};

class TABSSQLProcessor {
 public:
  // The connection is the engine session's and must outlive the processor.
  explicit TABSSQLProcessor(TABSSQLConnection& connection);
  virtual ~TABSSQLProcessor();
  TABSSQLProcessor(const TABSSQLProcessor&) = delete;
  TABSSQLProcessor& operator=(const TABSSQLProcessor&) = delete;

  bool RequestLive = false;  // in: an editable result is wanted
  bool InMemory = false;     // in: the query runs in the in-memory database
  bool ResultReadOnly = true;  // out: whether the last result may not be edited
  int64_t RowsAffected = 0;    // out: over all statements of the last run

  void SetSQL(std::string text) {
    if (text != sql_) Unprepare();
    sql_ = std::move(text);
  }
  // Drops the kept parse (the next run parses the text anew).
  void Unprepare() { kept_ = false; }
  // Whether the last run's parse is kept for the next run.
  bool Prepared() const { return kept_; }
  const std::string& SQL() const { return sql_; }
  TABSSQLParams& Params() { return params_; }

  // Runs the text; the last SELECT's cursor or nullptr.
  TABSCursor* Open();
  // The same run; the cursor is built and kept but not returned.
  void ExecSQL();
  // Shorthand: sets the text and runs it.
  TABSCursor* ExecSQL(std::string text) {
    SetSQL(std::move(text));
    return Open();
  }
  // Shorthand: replaces the parameters by these named values (copied), sets
  // the text and runs it.
  TABSCursor* ExecSQL(std::string text, const std::vector<std::pair<std::string, TABSVariant>>& params) {
    params_.Clear();
    for (const auto& [name, value] : params) {
      TABSSQLParam* p = params_.AddParam();
      p->Name = name;
      p->Assign(value, true);
    }
    return ExecSQL(std::move(text));
  }

  // The last run's result: its cursor (nullptr when the last statement was
  // no SELECT), its columns in select-list order under their aliases, and a
  // value reader that maps column i to the cursor's field. Read values
  // through ResultValue: a live result's cursor is the base table's (with
  // all its fields), and a copied result's BLOB-family values are BLOB
  // fields of its temporary table, read through the cursor's BLOB stream.
  TABSCursor* ResultCursor() const;
  const std::vector<TABSResultColumn>& ResultColumns() const { return columns_; }
  // The value of result column i in the cursor's current record.
  void ResultValue(int32_t column, TABSVariant& cell) const;
  // When set, called after every SELECT statement of a run, in order, while
  // its result is the current one (ResultCursor, ResultColumns and
  // ResultValue read it; RowsAffected is the total so far); a result that
  // is not the last is freed when the next statement starts. An exception
  // it throws stops the run like a failing statement.
  std::function<void()> OnResult;

 protected:
  TABSSQLConnection& Connection() { return connection_; }

 private:
  TABSCursor* Run();
  // Runs the kept parse with the current parameter values; false (nothing
  // run) when it cannot serve.
  bool RunKept();
  // Executes command_; a SELECT's result goes to result_ (and to OnResult).
  void RunCommand();
  // Columns of result_ for ResultColumns and ResultValue; result_ before its first row.
  void TakeResultColumns();
  TABSSQLConnection& connection_;
  bool kept_ = false;
  bool keptInMemory_ = false;
  uint64_t keptStamp_ = 0;
  std::string sql_;
  TABSSQLParams params_;
  std::unique_ptr<TABSLexer> lexer_;
  std::unique_ptr<TABSSQLExecutor> executor_;
  std::unique_ptr<TABSSQLCommand> command_;
  std::unique_ptr<TABSAO> result_;
  std::vector<TABSResultColumn> columns_;
  std::vector<int32_t> columnFields_;
};

}  // namespace tarvelon
