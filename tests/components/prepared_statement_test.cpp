// A statement kept parsed between runs of the same text: new parameter
// values reach it, and whatever could make it stale (a changed text, a
// parameter of another type, a changed table or index, a failed run) makes
// the processor parse the text anew, so that every run gives what a fresh
// parse gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../storage/StorageTestSupport.h"
#include "ComponentTestSupport.h"
#include "components/ABSLocalSQLProcessor.h"
#include "components/ABSLocalSession.h"
#include "support/ABSException.h"

namespace tarvelon {
namespace {

using tarvelon::testing::CreateScratchDatabase;
using tarvelon::testing::ScratchDir;

class PreparedStatementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateScratchDatabase(session_, "prepared", dir_.File("p.abs"));
    processor_ = std::make_unique<TABSLocalSQLProcessor>(session_);
    other_ = std::make_unique<TABSLocalSQLProcessor>(session_);
    other_->ExecSQL("CREATE TABLE t (id INTEGER NOT NULL, name VARCHAR(20), PRIMARY KEY (id))");
  }
  void TearDown() override {
    processor_.reset();
    other_.reset();
  }

  // Sets the parameters (replacing the list's values in place when the
  // names are those of the last run, as a prepared query does).
  void Params(const std::vector<std::pair<std::string, TABSVariant>>& values) {
    auto& list = processor_->Params();
    bool same = list.Count() == static_cast<int>(values.size());
    for (int i = 0; same && i < list.Count(); ++i) same = list.Items(i)->Name == values[static_cast<size_t>(i)].first;
    if (!same) {
      list.Clear();
      for (const auto& [name, value] : values) list.AddParam()->Name = name;
    }
    for (int i = 0; i < list.Count(); ++i) list.Items(i)->Assign(values[static_cast<size_t>(i)].second, true);
  }
  static TABSVariant Int(int32_t v) {
    TABSVariant x;
    x.SetInteger(v);
    return x;
  }
  static TABSVariant Text(const std::string& v) {
    TABSVariant x;
    x.SetString(v);
    return x;
  }
  static TABSVariant Null() { return TABSVariant(bftInteger); }

  // Runs sql on the processor under test; every row of the result as text
  // ("NULL" for NULL), columns joined by "|".
  std::vector<std::string> Rows(const std::string& sql) {
    processor_->SetSQL(sql);
    TABSCursor* cursor = processor_->Open();
    std::vector<std::string> rows;
    if (!cursor) return rows;
    TABSVariant cell;
    while (cursor->GetRecord(grmNext) == grOK) {
      std::string row;
      for (size_t i = 0; i < processor_->ResultColumns().size(); ++i) {
        processor_->ResultValue(static_cast<int32_t>(i), cell);
        if (i) row += "|";
        row += cell.IsNull() ? "NULL" : cell.GetString();
      }
      rows.push_back(row);
    }
    return rows;
  }
  void Exec(const std::string& sql) {
    processor_->SetSQL(sql);
    processor_->ExecSQL();
  }
  using V = std::vector<std::string>;

  ScratchDir dir_;
  TABSLocalSession session_;
  std::unique_ptr<TABSLocalSQLProcessor> processor_, other_;
};

const char* const kInsert = "INSERT INTO t (id, name) VALUES (:id, :name)";
const char* const kSelect = "SELECT * FROM t WHERE id = :id";

TEST_F(PreparedStatementTest, EachRunOfAKeptStatementTakesTheNewValues) {
  for (int i = 1; i <= 3; ++i) {
    Params({{"id", Int(i)}, {"name", Text("n" + std::to_string(i))}});
    Exec(kInsert);
    EXPECT_EQ(processor_->RowsAffected, 1);
    EXPECT_TRUE(processor_->Prepared());
  }
  for (int i = 1; i <= 3; ++i) {
    Params({{"id", Int(i)}});
    EXPECT_EQ(Rows(kSelect), V{std::to_string(i) + "|n" + std::to_string(i)});
    EXPECT_TRUE(processor_->Prepared());
  }
  // The same parameter in two places, and a value in an expression.
  Params({{"id", Int(2)}});
  EXPECT_EQ(Rows("SELECT id + :id FROM t WHERE id = :id OR id = :id + 1"), (V{"4", "5"}));
  Params({{"id", Int(1)}});
  EXPECT_EQ(Rows("SELECT id + :id FROM t WHERE id = :id OR id = :id + 1"), (V{"2", "3"}));
  // Markers by position take the list's items in order.
  Params({{"first", Int(3)}, {"second", Text("n1")}});
  EXPECT_EQ(Rows("SELECT id FROM t WHERE id = ? OR name = ? ORDER BY id"), (V{"1", "3"}));
  EXPECT_TRUE(processor_->Prepared());
  Params({{"first", Int(2)}, {"second", Text("n3")}});
  EXPECT_EQ(Rows("SELECT id FROM t WHERE id = ? OR name = ? ORDER BY id"), (V{"2", "3"}));
}

TEST_F(PreparedStatementTest, AParameterOfAnotherTypeOrNullnessIsParsedAnew) {
  Params({{"id", Int(1)}, {"name", Text("one")}});
  Exec(kInsert);
  Params({{"id", Int(2)}, {"name", Null()}});
  Exec(kInsert);
  Params({{"id", Int(3)}, {"name", Text("three")}});
  Exec(kInsert);
  EXPECT_EQ(Rows("SELECT * FROM t"), (V{"1|one", "2|NULL", "3|three"}));
  Params({{"id", Text("2")}});
  EXPECT_EQ(Rows(kSelect), V{"2|NULL"});
  Params({{"id", Int(3)}});
  EXPECT_EQ(Rows(kSelect), V{"3|three"});
  // A missing parameter is the lexer's error, as in a fresh parse.
  processor_->Params().Clear();
  EXPECT_THROW(Rows(kSelect), EABSException);
  EXPECT_FALSE(processor_->Prepared());
}

TEST_F(PreparedStatementTest, ValuesThatShapeTheStatementAreNeverKept) {
  other_->ExecSQL("INSERT INTO t VALUES (1, 'ab'), (2, 'abc'), (3, 'b')");
  other_->ExecSQL("CREATE TABLE u (x INTEGER)");
  other_->ExecSQL("INSERT INTO u VALUES (7)");
  struct Case {
    const char* sql;
    const char* param;
    TABSVariant first, second;
    V firstRows, secondRows;
  } cases[] = {
      {"SELECT TOP :n id FROM t ORDER BY id", "n", Int(1), Int(2), V{"1"}, V{"1", "2"}},
      {"SELECT id FROM t WHERE name LIKE :p", "p", Text("ab%"), Text("b%"), V{"1", "2"}, V{"3"}},
      {"SELECT * FROM :tab", "tab", Text("u"), Text("t"), V{"7"}, V{"1|ab", "2|abc", "3|b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    Params({{c.param, c.first}});
    EXPECT_EQ(Rows(c.sql), c.firstRows);
    EXPECT_FALSE(processor_->Prepared());
    Params({{c.param, c.second}});
    EXPECT_EQ(Rows(c.sql), c.secondRows);
  }
}

TEST_F(PreparedStatementTest, AChangedTableIsSeenByTheNextRun) {
  Params({{"id", Int(1)}, {"name", Text("one")}});
  Exec(kInsert);
  Params({{"id", Int(1)}});
  EXPECT_EQ(Rows(kSelect), V{"1|one"});
  ASSERT_TRUE(processor_->Prepared());

  // Changes made by another processor of the same session.
  other_->ExecSQL("ALTER TABLE t ADD (extra INTEGER)");
  other_->ExecSQL("UPDATE t SET extra = 5");
  EXPECT_EQ(Rows(kSelect), V{"1|one|5"});
  other_->ExecSQL("CREATE INDEX byname ON t (name)");
  EXPECT_EQ(Rows(kSelect), V{"1|one|5"});

  other_->ExecSQL("DROP TABLE t");
  EXPECT_THROW(Rows(kSelect), EABSException);
  Params({{"id", Int(2)}, {"name", Text("two")}});
  EXPECT_THROW(Exec(kInsert), EABSException);

  other_->ExecSQL("CREATE TABLE t (name VARCHAR(20), id INTEGER)");
  Exec(kInsert);
  EXPECT_TRUE(processor_->Prepared());
  Params({{"id", Int(2)}});
  EXPECT_EQ(Rows(kSelect), V{"two|2"});
  // A kept INSERT by position follows the new column order.
  processor_->Params().Clear();
  Exec("INSERT INTO t VALUES ('three', 3)");
  other_->ExecSQL("ALTER TABLE t RENAME COLUMN name TO title");
  EXPECT_THROW(Exec(kInsert), EABSException);
  EXPECT_EQ(Rows("SELECT title FROM t ORDER BY id"), (V{"two", "three"}));
}

TEST_F(PreparedStatementTest, ARunAfterAFailedOneIsSound) {
  Params({{"id", Int(1)}, {"name", Text("one")}});
  Exec(kInsert);
  // A duplicate key: the row is refused, the parse is dropped.
  Params({{"id", Int(1)}, {"name", Text("again")}});
  EXPECT_THROW(Exec(kInsert), EABSException);
  EXPECT_FALSE(processor_->Prepared());
  Params({{"id", Int(2)}, {"name", Text("two")}});
  Exec(kInsert);
  EXPECT_EQ(processor_->RowsAffected, 1);
  EXPECT_TRUE(processor_->Prepared());
  // A value the field cannot take, then a good one.
  Params({{"id", Int(3)}, {"name", Text(std::string(30, 'x'))}});
  try {
    Exec(kInsert);
  } catch (const EABSException&) {
  }
  Params({{"id", Int(4)}, {"name", Text("four")}});
  Exec(kInsert);
  EXPECT_EQ(Rows("SELECT id FROM t WHERE id <> 3 ORDER BY id"), (V{"1", "2", "4"}));
}

TEST_F(PreparedStatementTest, AKeptQueryRunsItsSubqueryAgain) {
  other_->ExecSQL("CREATE TABLE k (v INTEGER)");
  other_->ExecSQL("INSERT INTO k VALUES (1), (2)");
  other_->ExecSQL("INSERT INTO t VALUES (1, 'a')");
  const char* rule = "SELECT id + COALESCE((SELECT SUM(v) FROM k), 0) FROM t WHERE id = 1";
  processor_->Params().Clear();
  EXPECT_EQ(Rows(rule), V{"4"});
  EXPECT_TRUE(processor_->Prepared());
  other_->ExecSQL("INSERT INTO k VALUES (10)");
  EXPECT_EQ(Rows(rule), V{"14"});
  other_->ExecSQL("DELETE FROM k");
  EXPECT_EQ(Rows(rule), V{"1"});
}

TEST_F(PreparedStatementTest, OnlyOneStatementTextsThatCanRunAgainAreKept) {
  Params({{"id", Int(1)}, {"name", Text("one")}});
  Exec(kInsert);
  EXPECT_TRUE(processor_->Prepared());
  const char* others[] = {
      "UPDATE t SET name = :name WHERE id = :id",
      "INSERT INTO t (id, name) SELECT id + 10, :name FROM t WHERE id = :id",
      "INSERT INTO t (id, name) VALUES (:id + 100, (SELECT MAX(name) FROM t)); SELECT * FROM t WHERE id = :id",
  };
  for (const char* sql : others) {
    SCOPED_TRACE(sql);
    Exec(sql);
    EXPECT_FALSE(processor_->Prepared());
  }
  EXPECT_EQ(Rows("SELECT * FROM t ORDER BY id"), (V{"1|one", "11|one", "101|one"}));
}

}  // namespace
}  // namespace tarvelon
