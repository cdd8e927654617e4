// The runner of the SQL case files: every tests/sql/logic/*.test file is one
// test, run through the engine's SQL processor on a new database of its own.
//
// A file holds records separated by blank lines; lines starting with "#"
// are comments.
//   statement ok            the SQL must run
//   statement error [TEXT]  the SQL must fail (with TEXT in the message)
//   query TYPES [rowsort] [live]
//                           the SQL must give these rows: after a line
//                           "----", one row a line, values separated by a
//                           tab; NULL as NULL, an empty text as (empty);
//                           TYPES has a letter a column: I integer, R real
//                           (three decimals), T text (a BLOB's bytes
//                           as text). With live the query asks for
//                           an editable result and must get one.
//   rows N                  the SQL must run and report N rows affected.
// The SQL may span several lines; the files are UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "components/ABSLocalSQLProcessor.h"
#include "components/ABSLocalSession.h"
#include "sql/ABSRelationalOperators.h"
#include "sql/ABSSQLExecutor.h"
#include "support/ABSException.h"
#include "values/ABSCollation.h"

namespace tarvelon {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> CaseFiles() {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(TARVELON_LOGIC_DIR))
    if (entry.path().extension() == ".test") files.push_back(entry.path().stem().string());
  std::sort(files.begin(), files.end());
  return files;
}

struct Record {
  int line = 0;
  std::string kind;    // statement, query, rows
  std::string arg;     // ok / error text / types / count
  bool rowsort = false;
  bool live = false;
  std::string sql;
  std::vector<std::string> expected;
};

std::vector<Record> ReadRecords(const std::string& path) {
  std::ifstream in(path);
  std::vector<Record> records;
  std::string line;
  int no = 0;
  Record* current = nullptr;
  bool inResult = false;
  while (std::getline(in, line)) {
    ++no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      current = nullptr;
      inResult = false;
      continue;
    }
    if (!current) {
      if (line[0] == '#') continue;
      records.emplace_back();
      current = &records.back();
      current->line = no;
      std::istringstream words(line);
      words >> current->kind;
      std::string rest;
      std::getline(words, rest);
      rest.erase(0, rest.find_first_not_of(' '));
      if (current->kind == "query") {
        std::istringstream parts(rest);
        parts >> current->arg;
        std::string option;
        while (parts >> option)
          if (option == "rowsort") current->rowsort = true;
          else if (option == "live") current->live = true;
      } else {
        current->arg = rest;
      }
      continue;
    }
    if (inResult) {
      current->expected.push_back(line);
    } else if (line == "----") {
      inResult = true;
    } else {
      current->sql += (current->sql.empty() ? "" : "\n") + line;
    }
  }
  return records;
}

std::string Show(const TABSVariant& v, char type) {
  if (v.IsNull()) return "NULL";
  if (type == 'I') return std::to_string(v.GetLargeInt());
  if (type == 'R') {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", v.GetFloat());
    return buffer;
  }
  std::string text = IsBlobBaseType(v.BaseType())
                         ? AnsiToUtf8(std::string(static_cast<const char*>(v.Data()), static_cast<size_t>(v.DataSize())))
                         : AnsiToUtf8(v.GetString());
  return text.empty() ? "(empty)" : text;
}

// Sets the join memory limit (JoinMemoryRowLimit) for the time of a scope.
class JoinMemoryLimit {
 public:
  explicit JoinMemoryLimit(int64_t rows) : saved_(SetJoinMemoryRowLimit(rows)) {}
  ~JoinMemoryLimit() { SetJoinMemoryRowLimit(saved_); }

 private:
  int64_t saved_;
};

class SqlLogic : public ::testing::TestWithParam<std::string> {};

// Runs one case file on a new database of its own.
void RunCaseFile(const std::string& name, const std::string& variant, bool disableTempFiles = false) {
  const fs::path dir =
      fs::temp_directory_path() / ("tarvelon-logic-" + name + variant + "-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  {
    TABSLocalSession session;
    session.DatabaseName = "logic_" + name + variant;
    session.DatabaseFileName = (dir / "logic.abs").string();
    session.Password.Password = "logic";
    session.ExtentPageCount = 16;
    session.CreateDatabase();
    session.SetConnected(true);
    TABSLocalSQLProcessor processor(session);
    // Tables stay open between statements, as in a long session.
    processor.SetKeepTablesOpen(true);
    processor.SetDisableTempFiles(disableTempFiles);
    for (const Record& r : ReadRecords(std::string(TARVELON_LOGIC_DIR) + "/" + name + ".test")) {
      SCOPED_TRACE(name + ".test:" + std::to_string(r.line) + ": " + r.sql);
      std::string sql;
      ASSERT_TRUE(TryUtf8ToAnsi(r.sql, sql));
      std::string error;
      try {
        processor.RequestLive = r.live;
        processor.ExecSQL(sql);
      } catch (const Exception& e) {
        error = AnsiToUtf8(e.Message());
      }
      if (r.kind == "statement" && r.arg == "ok") {
        EXPECT_EQ(error, "");
      } else if (r.kind == "statement") {
        ASSERT_TRUE(r.arg.rfind("error", 0) == 0) << "unknown record " << r.arg;
        const std::string text = r.arg.size() > 6 ? r.arg.substr(6) : "";
        EXPECT_NE(error, "") << "no error";
        EXPECT_NE(error.find(text), std::string::npos) << error;
      } else if (r.kind == "rows") {
        EXPECT_EQ(error, "");
        EXPECT_EQ(std::to_string(processor.RowsAffected), r.arg);
      } else if (r.kind == "query") {
        ASSERT_EQ(error, "");
        ASSERT_NE(processor.ResultCursor(), nullptr);
        if (r.live) EXPECT_FALSE(processor.ResultReadOnly) << "the result is not editable";
        const auto& columns = processor.ResultColumns();
        ASSERT_EQ(columns.size(), r.arg.size()) << "column count";
        std::vector<std::string> rows;
        TABSCursor& cursor = *processor.ResultCursor();
        cursor.First();
        TABSVariant cell;
        while (cursor.GetRecord(grmNext) == grOK) {
          std::string row;
          for (size_t i = 0; i < columns.size(); ++i) {
            processor.ResultValue(static_cast<int32_t>(i), cell);
            row += (i ? "\t" : "") + Show(cell, r.arg[i]);
          }
          rows.push_back(row);
        }
        std::vector<std::string> expected = r.expected;
        if (r.rowsort) {
          std::sort(rows.begin(), rows.end());
          std::sort(expected.begin(), expected.end());
        }
        EXPECT_EQ(rows, expected);
      } else {
        ADD_FAILURE() << "unknown record " << r.kind;
      }
    }
  }
  fs::remove_all(dir);
}

TEST_P(SqlLogic, Cases) { RunCaseFile(GetParam(), ""); }

// The same cases with set operations sorting all but two rows a side in
// runs of temporary tables: the spilled path gives the same rows.
TEST_P(SqlLogic, CasesWithSetOperationsSpilled) {
  struct Limit {
    Limit() { TABSSQLExecutor::SetSetOperationMemoryRows(2); }
    ~Limit() { TABSSQLExecutor::SetSetOperationMemoryRows(0); }
  } limit;
  RunCaseFile(GetParam(), "_spilled");
}

// The same cases with every join holding one row in memory: a held side of
// more rows is joined from a temporary table a row at a time, and gives the
// same rows, NULL keys and outer joins included.
TEST_P(SqlLogic, CasesWithJoinsSpilled) {
  JoinMemoryLimit limit(1);
  RunCaseFile(GetParam(), "_joins_spilled");
}

// Sets the rows a subquery's result holds in memory for the time of a scope.
class SubqueryMemoryRows {
 public:
  explicit SubqueryMemoryRows(size_t rows) { TABSSQLExecutor::SetSubqueryMemoryRows(rows); }
  ~SubqueryMemoryRows() { TABSSQLExecutor::SetSubqueryMemoryRows(0); }
};

// The same cases with every subquery's result holding one row in memory and
// the rest in a temporary table: IN, EXISTS, ANY/ALL and scalar subqueries,
// and their messages, are the same on that path.
TEST_P(SqlLogic, CasesWithSubqueriesSpilled) {
  SubqueryMemoryRows limit(1);
  RunCaseFile(GetParam(), "_subqueries_spilled");
}

INSTANTIATE_TEST_SUITE_P(Files, SqlLogic, ::testing::ValuesIn(CaseFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// The joins of joins.test do spill at that limit, and stay in memory when
// temporary files are disabled.
TEST(SqlLogicSpilledJoins, SpillUnlessTempFilesAreDisabled) {
  JoinMemoryLimit limit(1);
  const int64_t before = JoinSpillCount();
  RunCaseFile("joins", "_joins_counted");
  const int64_t spilled = JoinSpillCount();
  EXPECT_GT(spilled, before);
  RunCaseFile("joins", "_joins_in_memory", true);
  EXPECT_EQ(JoinSpillCount(), spilled);
}

// The subqueries of subqueries.test do spill at that limit, and stay in
// memory when temporary files are disabled.
TEST(SqlLogicSpilledSubqueries, SpillUnlessTempFilesAreDisabled) {
  SubqueryMemoryRows limit(1);
  const int64_t before = TABSSQLExecutor::SubquerySpillCount();
  RunCaseFile("subqueries", "_subqueries_counted");
  const int64_t spilled = TABSSQLExecutor::SubquerySpillCount();
  EXPECT_GT(spilled, before);
  RunCaseFile("subqueries", "_subqueries_in_memory", true);
  EXPECT_EQ(TABSSQLExecutor::SubquerySpillCount(), spilled);
}

}  // namespace
}  // namespace tarvelon
