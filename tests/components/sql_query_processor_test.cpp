// The query component on the engine's SQL processor: SELECT, INSERT and
// UPDATE with parameters on a real database, the result's fields, live and
// read-only results, and a failing statement's message.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ComponentTestSupport.h"
#include "components/ABSSQLQueryProcessor.h"
#include "sql/ABSRelationalOperators.h"

namespace tarvelon {
namespace {

using testing::ComponentTest;
using testing::FailureOf;

// Runs SQL through the query component with the engine's processor installed behind it, and checks
// what reaches the database. A test sets the text, gives the parameters by name, then calls Open
// for rows or ExecSQL for changes. The tests share one query object, so it is closed before its
// text or settings change. Changes are mostly confirmed by a fresh SELECT, often through
// NamesOfKind, so that they are read from the table and not from the dataset that made them.
class SqlQueryProcessorTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    InstallSQLQueryProcessor();
    query_.SetDatabaseName("database");
  }
  void TearDown() override {
    // The query outlives TearDown as a member, so it drops its result and preparation while the
    // factory is still installed.
    query_.Close();
    query_.UnPrepare();
    SetQueryProcessorFactory(nullptr);
  }
  // The names of the kind-k items in name order, read through a query.
  std::string NamesOfKind(int kind) {
    // Replaces whatever the shared query held, its text and RequestLive included; a test that
    // wants a live result afterwards has to ask for it again.
    query_.Close();
    query_.RequestLive = false;
    query_.SetSQL("SELECT NAME FROM t_items WHERE KIND = :KIND ORDER BY NAME");
    query_.ParamByName("KIND").SetAsInteger(kind);
    query_.Open();
    std::string names = Column(query_, "NAME");
    query_.Close();
    return names;
  }
  TABSQuery query_;
};

TEST_F(SqlQueryProcessorTest, SelectInsertAndUpdateWithParametersRunOnTheDatabase) {
  // The fixture's rows are alpha, beta and gamma with the kinds 1, 2 and 1.
  EXPECT_EQ(NamesOfKind(1), "alpha,gamma");

  query_.RequestLive = true;
  query_.SetSQL("INSERT INTO t_items (NAME, KIND) VALUES (:NAME, :KIND)");
  query_.ParamByName("NAME").SetAsString("delta");
  query_.ParamByName("KIND").SetAsInteger(2);
  query_.ExecSQL();
  EXPECT_EQ(query_.RowsAffected(), 1);
  EXPECT_FALSE(query_.Prepared()) << "ExecSQL of an unprepared query drops its preparation";

  query_.SetSQL("UPDATE t_items SET KIND = :NEW WHERE KIND = :OLD");
  query_.ParamByName("NEW").SetAsInteger(1);
  query_.ParamByName("OLD").SetAsInteger(2);
  query_.ExecSQL();
  // Beta and the delta just inserted both have kind 2.
  EXPECT_EQ(query_.RowsAffected(), 2);
  EXPECT_EQ(NamesOfKind(1), "alpha,beta,delta,gamma");
  EXPECT_EQ(NamesOfKind(2), "");
}

TEST_F(SqlQueryProcessorTest, TheFirstFieldOfAResultIsTheFirstSelectedColumn) {
  // The data module reads single values as the result's first field.
  query_.SetSQL("SELECT KIND, NAME FROM t_items WHERE ID = :ID");
  query_.ParamByName("ID").SetAsInteger(2);
  query_.Open();
  ASSERT_FALSE(query_.IsEmpty());
  ASSERT_GE(query_.FieldCount(), 2);
  EXPECT_EQ(query_.Fields(0).AsInteger(), 2);
  EXPECT_EQ(query_.Fields(1).AsString(), "beta");
  query_.Close();

  query_.SetSQL("SELECT SUM(KIND) FROM t_items");
  query_.Open();
  ASSERT_FALSE(query_.IsEmpty());
  // The kinds 1 + 2 + 1 make 4.
  EXPECT_EQ(query_.Fields(0).AsInteger(), 4);
  query_.Close();

  // A sum over no rows is one NULL row.
  query_.SetSQL("SELECT SUM(KIND) FROM t_items WHERE KIND > 5");
  query_.Open();
  ASSERT_FALSE(query_.IsEmpty());
  EXPECT_TRUE(query_.Fields(0).IsNull());
}

TEST_F(SqlQueryProcessorTest, ALiveResultCanBeEditedAndAReadOnlyOneCannot) {
  query_.RequestLive = true;
  query_.SetSQL("SELECT * FROM t_items WHERE KIND = 2");
  query_.Open();
  EXPECT_TRUE(query_.CanModify());
  query_.Edit();
  query_.FieldByName("NAME").SetAsString("bet");
  query_.Post();
  query_.Close();
  // The rename left KIND at 2, so the row is still found, now under its new name.
  EXPECT_EQ(NamesOfKind(2), "bet");

  query_.RequestLive = false;
  query_.SetSQL("SELECT * FROM t_items");
  query_.Open();
  EXPECT_FALSE(query_.CanModify());
}

TEST_F(SqlQueryProcessorTest, AReadOnlyResultCarriesABlobValue) {
  query_.RequestLive = true;
  query_.SetSQL(
      "CREATE TABLE t_instruction (INS_ID INTEGER, INS_MSWORD BLOB);"
      "INSERT INTO t_instruction (INS_ID, INS_MSWORD) VALUES (1, 'the document'), (2, NULL)");
  // One ExecSQL runs both statements of the text; the second needs the table the first creates.
  query_.ExecSQL();
  query_.RequestLive = false;
  query_.SetSQL("SELECT INS_MSWORD FROM t_instruction WHERE INS_ID = :INS_ID");
  query_.ParamByName("INS_ID").SetAsInteger(1);
  query_.Open();
  ASSERT_FALSE(query_.IsEmpty());
  ASSERT_FALSE(query_.FieldByName("INS_MSWORD").IsNull());
  const std::string out = dir_.File("instruction.doc");
  query_.SaveBlobFieldToFile("INS_MSWORD", out);
  // Opened as binary so that the saved bytes are compared without line-end translation.
  std::ifstream in(out, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the document");
  query_.Close();
  // After Close a new value is enough to run the same text again.
  query_.ParamByName("INS_ID").SetAsInteger(2);
  query_.Open();
  EXPECT_TRUE(query_.FieldByName("INS_MSWORD").IsNull());
}

TEST_F(SqlQueryProcessorTest, AFailingStatementRaisesTheEnginesMessageAndChangesNothing) {
  query_.SetSQL("INSERT INTO t_items (NAME, KIND) VALUES (:NAME, 1)");
  query_.ParamByName("NAME").SetAsString("alpha");
  // FailureOf gives "no error" when the call goes through, so any other text is the message
  // raised.
  EXPECT_NE(FailureOf([&] { query_.ExecSQL(); }), "no error") << "the name is unique";
  // Alpha appears once; a stored duplicate would make this "alpha,alpha,gamma".
  EXPECT_EQ(NamesOfKind(1), "alpha,gamma");
  query_.SetSQL("SELECT * FROM nowhere");
  EXPECT_NE(FailureOf([&] { query_.Open(); }), "no error");
  EXPECT_FALSE(query_.Active());
}

// The database's DisableTempFiles reaches query processing: a join whose
// held side is over the join's memory limit then stays in memory instead of
// going to a temporary table, with the same rows either way.
TEST_F(SqlQueryProcessorTest, DisableTempFilesKeepsAJoinInMemory) {
  // One row is below the three that either side of the join holds, so the limit is exceeded. The
  // setting reaches beyond this test, so the old value is kept to be put back.
  const int64_t saved = SetJoinMemoryRowLimit(1);
  auto run = [&](bool disable) {
    query_.Close();
    // The query lets go of its preparation and the database is closed before the setting changes;
    // the query's Open then brings the database up again with the new value.
    query_.UnPrepare();
    db_.Close();
    db_.DisableTempFiles = disable;
    query_.RequestLive = false;
    query_.SetSQL("SELECT a.NAME FROM t_items a, t_items b WHERE a.KIND = b.KIND ORDER BY a.NAME");
    // The spill count is a running total, so only its growth during this run tells whether the
    // join spilled.
    const int64_t before = JoinSpillCount();
    query_.Open();
    const std::string names = Column(query_, "NAME");
    query_.Close();
    return std::make_pair(names, JoinSpillCount() > before);
  };
  const auto spilled = run(false);
  const auto kept = run(true);
  SetJoinMemoryRowLimit(saved);
  // Alpha and gamma share kind 1 and each match two rows; beta matches only itself.
  EXPECT_EQ(spilled.first, "alpha,alpha,beta,gamma,gamma");
  EXPECT_TRUE(spilled.second);
  EXPECT_EQ(kept.first, spilled.first);
  EXPECT_FALSE(kept.second);
}

// An in-memory table changed through a table component, a live query and a
// live INTO MEMORY IMMEDIATE result: each change is seen by the next query
// and by the other datasets, which stay open meanwhile.
TEST_F(SqlQueryProcessorTest, ChangesOfAnInMemoryTableThroughEveryDatasetAreSeenByTheOthers) {
  query_.SetSQL("CREATE TABLE MEMORY m_votes (ID INTEGER, N INTEGER); INSERT INTO MEMORY m_votes VALUES (1, 10), (2, 20)");
  query_.ExecSQL();
  // Uses a query of its own, so the datasets under test stay open and keep their positions. The
  // text is all IDs, a slash, then all values of N.
  auto rows = [&](const std::string& table) {
    TABSQuery q;
    q.SetDatabaseName("database");
    q.SetSQL("SELECT ID, N FROM MEMORY " + table + " ORDER BY ID");
    q.Open();
    std::string text = Column(q, "ID") + "/" + Column(q, "N");
    q.Close();
    return text;
  };
  TABSTable t;
  t.SetInMemory(true);
  t.SetTableName("m_votes");
  t.Open();
  t.First();
  // Moves to (2, 20), the row to be edited.
  t.Next();
  t.Edit();
  t.FieldByName("N").SetAsInteger(21);
  t.Post();
  t.Append();
  t.FieldByName("ID").SetAsInteger(3);
  t.FieldByName("N").SetAsInteger(30);
  t.Post();
  t.First();
  // Removes (1, 10), which leaves (2, 21) and (3, 30).
  t.Delete();
  EXPECT_EQ(rows("m_votes"), "2,3/21,30");

  query_.RequestLive = true;
  query_.SetSQL("SELECT * FROM MEMORY m_votes WHERE ID = 3");
  query_.Open();
  ASSERT_TRUE(query_.CanModify());
  query_.Edit();
  query_.FieldByName("N").SetAsInteger(31);
  query_.Post();
  EXPECT_EQ(rows("m_votes"), "2,3/21,31");
  // The open table component rereads its rows here before the query's change is checked in it.
  t.Refresh();
  EXPECT_EQ(Column(t, "N"), "21,31");
  query_.Close();

  // Only (3, 31) passes the WHERE, so the copy starts with one row and the Edit below is on it.
  query_.SetSQL("SELECT ID, N INTO MEMORY IMMEDIATE m_copy FROM MEMORY m_votes WHERE ID > 2");
  query_.Open();
  ASSERT_TRUE(query_.CanModify());
  query_.Edit();
  query_.FieldByName("N").SetAsInteger(32);
  query_.Post();
  query_.Append();
  query_.FieldByName("ID").SetAsInteger(4);
  query_.Post();
  // N was not set in the appended row, so it is NULL and leaves an empty text after the comma.
  EXPECT_EQ(rows("m_copy"), "3,4/32,");
  // The source still has 31, so the edit went to the copy alone.
  EXPECT_EQ(rows("m_votes"), "2,3/21,31");
  query_.Close();
  t.Close();
  // The in-memory tables are not part of the test's database file, so both are removed by hand
  // once the datasets on them are closed.
  t.DeleteTable();
  query_.RequestLive = false;
  query_.SetSQL("DROP TABLE MEMORY m_copy");
  query_.ExecSQL();
}

TEST_F(SqlQueryProcessorTest, ALiveResultShowsTheListedFieldsUnderTheirAliases) {
  query_.RequestLive = true;
  query_.SetSQL("SELECT NAME AS N, KIND FROM t_items WHERE KIND = 2");
  query_.Open();
  ASSERT_TRUE(query_.CanModify());
  ASSERT_EQ(query_.FieldCount(), 2);
  EXPECT_EQ(query_.Fields(0).AsString(), "beta");
  EXPECT_EQ(query_.Fields(1).AsInteger(), 2);
  query_.Edit();
  // The field is found by its alias, while Post writes to NAME in the table.
  query_.FieldByName("N").SetAsString("bet");
  query_.Post();
  query_.Close();
  EXPECT_EQ(NamesOfKind(2), "bet");
}

}  // namespace
}  // namespace tarvelon
