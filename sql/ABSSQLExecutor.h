// Execution of parsed statements against one connection: SELECT statements
// as trees of relational operators (ABSRelationalOperators.h), the data
// modification statements through table cursors, the data definition and
// transaction statements. Used by the processor (ABSSQLProcessor.h), which
// documents the messages; it is the statements' context, so that
// subqueries found in their expressions run here with the row being
// evaluated as their outer context.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/ABSRelationalOperators.h"
#include "sql/ABSSQLCommand.h"
#include "sql/ABSSQLDDL.h"

namespace tarvelon {

// TOP over ORDER BY selects its rows (first row - 1 + row count of them) in
// memory when there are at most 100 000 and a tenth of the available memory
// holds them; a larger selection is sorted and cut in a temporary table,
// which goes to its file as it grows. Test hook: sets that count (0: back
// to 100 000), for the whole process.
void SetTopSelectionLimit(int64_t rows);

class TABSSQLExecutor : public TABSSQLContext {
 public:
  TABSSQLExecutor(TABSSQLConnection& connection, bool inMemory) : connection_(connection), inMemory_(inMemory) {}

  bool InMemory() const override { return inMemory_; }
  std::unique_ptr<TABSExprSubqueryResult> RunSubquery(TABSSQLUnion& subquery) override;
  // True when the subquery is one block over tables of the query's
  // database and every column it names is a column of those tables (then
  // it runs once per statement); false whenever that cannot be told.
  bool IsUncorrelated(const TABSSQLUnion& subquery) override;

  // Runs a SELECT statement; the root operator holding its rows. With live
  // and a bare base table the root is the base table itself (readOnly false);
  // with INTO MEMORY IMMEDIATE the root reads the in-memory target it filled
  // (readOnly false when live), never the base table.
  std::unique_ptr<TABSAO> RunQuery(TABSSQLUnion& query, bool live, bool& readOnly);
  // Runs any other statement; the rows it changed.
  int64_t Execute(TABSSQLCommand& command);
  // Rows of each side of an INTERSECT or EXCEPT held in memory; past them a
  // side is sorted in runs written to temporary tables. Process-wide; 0
  // restores the default. Tests set a small number to reach the spilled path.
  static constexpr size_t kDefaultSetOperationMemoryRows = 100000;
  static size_t SetOperationMemoryRows();
  static void SetSetOperationMemoryRows(size_t rows);
  // Rows of a subquery's result held in memory (also at most an eighth of
  // the available memory, and at least 16 MB of it); past them the rest goes
  // to a temporary table, unless the connection disables temporary files.
  // Process-wide; 0 restores the default. Tests set 1 to reach the spilled
  // path; SubquerySpillCount counts the results that spilled so far.
  static constexpr size_t kDefaultSubqueryMemoryRows = 100000;
  static size_t SubqueryMemoryRows();
  static void SetSubqueryMemoryRows(size_t rows);
  static int64_t SubquerySpillCount();

  // Runs one SELECT block with its own ORDER BY.
  std::unique_ptr<TABSAO> RunSelectBlock(TABSSQLSelect& select, bool& readOnly, bool live = false) {
    return RunSelect(select, live, readOnly, select.OrderBy);
  }

 private:
  std::unique_ptr<TABSAO> RunNode(TABSQueryExprNode& node, bool live, bool& readOnly,
                                  const std::vector<TABSSortItem>* orderBy);
  std::unique_ptr<TABSAO> RunSelect(TABSSQLSelect& select, bool live, bool& readOnly,
                                    const std::vector<TABSSortItem>& orderBy);
  std::unique_ptr<TABSAO> BuildReference(TABSTableReference& reference);
  std::unique_ptr<TABSAO> OpenBaseTable(const std::string& databaseFile, const std::string& password,
                                        const std::string& name, const std::string& alias, bool inMemory);
  std::unique_ptr<TABSSQLTable> OpenTarget(const TABSSQLTableName& table);
  // The table of a statement by name (name given) in the statement's
  // database: the query's, the in-memory one or another file.
  std::unique_ptr<TABSSQLTable> OpenIn(const TABSSQLTableName& table, const std::string& name);
  std::unique_ptr<TABSSQLTable> TableIn(const TABSSQLTableName& table, const std::string& name);
  bool ExistsIn(const TABSSQLTableName& table, const std::string& name);
  void CopyInto(TABSAO& result, TABSSQLCursorCommand& command);

  int64_t Insert(TABSSQLInsert& insert);
  int64_t Update(TABSSQLUpdate& update);
  int64_t Delete(TABSSQLDelete& del);
  void Truncate(TABSDDLTruncateTable& truncate);
  void CreateTable(TABSDDLCreateTable& create);
  void DropTable(TABSDDLDropTable& drop);
  void AlterTable(TABSDDLAlterTable& alter);
  void CreateIndex(TABSDDLCreateIndex& create);
  void DropIndex(TABSDDLDropIndex& drop);

  TABSSQLConnection& connection_;
  bool inMemory_;
  // The INTO MEMORY IMMEDIATE table of the statement being run, until the
  // block or set operation at its top takes it.
  const std::string* immediate_ = nullptr;
  // The row being evaluated: the outer context of a subquery run meanwhile.
  TABSExprFieldSource* outer_ = nullptr;
  // Names (upper case) of tables of the block being built that are known by
  // their alias alone, because the block's expressions use the name for a
  // table of the enclosing query (see OuterQualifiers).
  std::vector<std::string> aliasOnly_;
  // The aliasOnly_ names of a block run with an outer context.
  std::vector<std::string> OuterQualifiers(const TABSSQLSelect& select) const;
};

}  // namespace tarvelon
