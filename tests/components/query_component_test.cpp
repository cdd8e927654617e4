// The query component: the parameter scan, preparation, ExecSQL, Open and
// their messages, run through a scripted statement processor over a real
// database.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ComponentTestSupport.h"
#include "components/ABSLocalCursor.h"
#include "support/ABSException.h"

namespace tarvelon {
namespace {

using testing::ComponentTest;
using testing::FailureOf;

// Understands two statements: "TRUNCATE TABLE :TABLE_NAME" (the table named
// by the parameter is emptied) and "SELECT * FROM t_items [WHERE filter]"
// (the table's rows that pass the filter; a filter with parameters is
// ignored).
class ScriptedProcessor : public IABSQueryProcessor {
 public:
  // Created counts the processors now alive, not those ever made, so TearDown can tell whether the
  // query has released its own.
  explicit ScriptedProcessor(TABSLocalSession& session) : session_(session) { ++Created; }
  ~ScriptedProcessor() override { --Created; }
  static inline int Created = 0;
  // Static because the query owns the processor and may destroy it on closing; the log must still
  // be readable afterwards. SetUp empties it for each test.
  static inline std::vector<std::string> Runs;  // "<text> | <param>=<value>,..."

  void SetSQL(const std::string& text) override { text_ = text; }
  TABSSQLParams& Params() override { return params_; }
  // The processor keeps ownership of the cursor, so the returned pointer is good only until the
  // next Open or the processor's end.
  TABSCursor* Open() override {
    Record();
    cursor_ = std::make_unique<TABSLocalCursor>(session_, "t_items");
    cursor_->OpenTable();
    // The 7 is the length of " WHERE ", so "SELECT * FROM t_items WHERE ID = 99" gives the filter
    // "ID = 99". A colon anywhere in the text leaves the rows unfiltered.
    const size_t where = text_.find(" WHERE ");
    if (where != std::string::npos && text_.find(':') == std::string::npos)
      cursor_->SetFilter(text_.substr(where + 7), false, false);
    cursor_->First();
    return cursor_.get();
  }
  void ExecSQL() override {
    Record();
    TABSSQLParam* table = params_.FindParam("TABLE_NAME");
    // rfind with position 0 matches only at the start of the text. The run is already recorded
    // when this throws, but no table has been touched.
    if (text_.rfind("TRUNCATE TABLE", 0) != 0 || !table) throw EABSException(99999, "unknown statement");
    TABSLocalCursor(session_, table->GetString()).EmptyTable();
    rows_ = 0;
  }
  int64_t RowsAffected() const override { return rows_; }
  bool ResultReadOnly() const override { return true; }

 private:
  // Parameters follow the bar in list order, each after a space, as in "SELECT ... | NAME=alpha
  // unknown=NULL"; without parameters the entry ends at the bar.
  void Record() {
    std::string run = text_ + " |";
    for (int i = 0; i < params_.Count(); ++i)
      run += " " + params_.Items(i)->Name + "=" + (params_.Items(i)->IsNull() ? "NULL" : params_.Items(i)->GetString());
    Runs.push_back(run);
  }
  TABSLocalSession& session_;
  std::string text_;
  TABSSQLParams params_;
  std::unique_ptr<TABSLocalCursor> cursor_;
  int64_t rows_ = 0;
};

// Runs a real query component on the base fixture's database, with the factory replaced so that
// each preparation gets a ScriptedProcessor. The factory is global, so TearDown must put it back
// to null for later tests.
class QueryComponentTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    ScriptedProcessor::Runs.clear();
    SetQueryProcessorFactory([](TABSQuery&, TABSLocalSession& s, bool, bool) {
      return std::make_unique<ScriptedProcessor>(s);
    });
    query_.SetDatabaseName("database");
  }
  void TearDown() override {
    // query_ is a member and outlives TearDown, so it has to be closed and unprepared here, or its
    // processor would still count in the check below.
    query_.Close();
    query_.UnPrepare();
    SetQueryProcessorFactory(nullptr);
    EXPECT_EQ(ScriptedProcessor::Created, 0);
  }
  static std::vector<std::string> Names(TParams& params) {
    std::vector<std::string> names;
    for (int i = 0; i < params.Count(); ++i) names.push_back(params.Items(i).Name());
    return names;
  }
  TABSQuery query_;
};

TEST_F(QueryComponentTest, ParametersAreTheWordsAfterAColonButNotAQuotedColon) {
  struct Case {
    const char* sql;
    std::vector<std::string> params;
  } cases[] = {
      {"TRUNCATE TABLE :TABLE_NAME", {"TABLE_NAME"}},
      {"SELECT \":\" || NAME FROM t WHERE A = :a AND B = :B2", {"a", "B2"}},
      {"SELECT ':x', \"a:b\" FROM t WHERE K = :k", {"k"}},
      {"UPDATE t SET A = :v;\r\nUPDATE u SET B = :v", {"v"}},
  };
  // One query takes all the texts in turn, so names left over from the previous text would show up
  // as a failure. In the last case :v stands in two statements but is listed once.
  for (const Case& c : cases) {
    query_.SetSQL(c.sql);
    EXPECT_EQ(Names(query_.Params()), c.params) << c.sql;
  }
  query_.ParamCheck = false;
  query_.SetSQL("SELECT :none");
  // The "v" comes from the last case of the loop above; the order of the cases matters here.
  EXPECT_EQ(Names(query_.Params()), std::vector<std::string>{"v"}) << "without ParamCheck the list stays";
}

TEST_F(QueryComponentTest, ANewTextKeepsTheValuesOfParametersOfTheSameName) {
  query_.SetSQL("SELECT * FROM t WHERE A = :a AND B = :b");
  query_.ParamByName("a").SetAsInteger(5);
  query_.ParamByName("b").SetAsString("x");
  // Names match without regard to case: the value set for :b is kept under :B. :a is no longer in
  // the text and is dropped with its value, while :c starts as NULL.
  query_.SetSQL("SELECT * FROM t WHERE B = :B AND C = :c");
  EXPECT_EQ(query_.ParamByName("b").AsString(), "x");
  EXPECT_TRUE(query_.ParamByName("c").IsNull());
  EXPECT_EQ(FailureOf([&] { query_.ParamByName("a"); }), "Parameter 'a' not found");
}

TEST_F(QueryComponentTest, PreparationAndItsMessages) {
  EXPECT_EQ(FailureOf([&] { query_.Prepare(); }), "No SQL statement available");
  // A lone semicolon counts as no statement, just like an empty text.
  query_.SetSQL(";");
  EXPECT_EQ(FailureOf([&] { query_.Prepare(); }), "No SQL statement available");
  EXPECT_EQ(FailureOf([&] { query_.ExecSQL(); }), "No SQL statement available");
  query_.SetSQL("SELECT * FROM t_items");
  query_.Prepare();
  EXPECT_TRUE(query_.Prepared());
  EXPECT_EQ(db_.DataSetCount(), 1) << "a prepared query is attached";
  query_.SetSQL("SELECT * FROM t_items WHERE KIND = 1");
  EXPECT_FALSE(query_.Prepared()) << "a new text drops the preparation";
  EXPECT_EQ(db_.DataSetCount(), 0);
  query_.Open();
  EXPECT_EQ(FailureOf([&] { query_.Prepare(); }), "Cannot perform this operation on an open dataset");
  EXPECT_EQ(FailureOf([&] { query_.ExecSQL(); }), "Cannot perform this operation on an open dataset");
  // Clearing the factory does not disturb the open query, which already has its processor. Close
  // drops that one, so the next Prepare has to ask the factory and fails, leaving the query
  // detached from the database.
  SetQueryProcessorFactory(nullptr);
  query_.Close();
  EXPECT_EQ(FailureOf([&] { query_.Prepare(); }), "SQL processor is not available");
  EXPECT_EQ(db_.DataSetCount(), 0);
}

TEST_F(QueryComponentTest, ExecSQLHandsTheParametersByNameAndRuns) {
  // Before the first run the count is -1, which keeps "not run" apart from a run that affected 0
  // rows.
  EXPECT_EQ(query_.RowsAffected(), -1);
  query_.SetSQL("TRUNCATE TABLE :TABLE_NAME");
  query_.ParamByName("TABLE_NAME").SetAsString("t_items");
  query_.ExecSQL();
  EXPECT_EQ(ScriptedProcessor::Runs, std::vector<std::string>{"TRUNCATE TABLE :TABLE_NAME | TABLE_NAME=t_items"});
  // This 0 is the scripted processor's fixed answer and says nothing of the rows removed; the
  // table opened below shows that they are gone.
  EXPECT_EQ(query_.RowsAffected(), 0);
  EXPECT_FALSE(query_.Prepared()) << "an unprepared query is prepared only for the run";
  TABSTable t;
  Items(t);
  t.Open();
  EXPECT_TRUE(t.IsEmpty());
  // A failing statement passes its error and leaves the query closed and unprepared.
  query_.SetSQL("DROP :TABLE_NAME");
  // Searches for the text rather than comparing the whole message, so whatever the exception puts
  // around it does not matter.
  EXPECT_NE(FailureOf([&] { query_.ExecSQL(); }).find("unknown statement"), std::string::npos);
  EXPECT_FALSE(query_.Prepared());
}

TEST_F(QueryComponentTest, OpenShowsTheResultAndAnEmptyResultIsAnEmptyDataset) {
  query_.SetSQL("SELECT * FROM t_items WHERE KIND = :k");
  query_.ParamByName("k").SetAsInteger(1);
  query_.Open();
  EXPECT_EQ(Column(query_, "NAME"), "alpha,beta,gamma") << "the scripted processor ignores the parameter";
  EXPECT_EQ(ScriptedProcessor::Runs.back(), "SELECT * FROM t_items WHERE KIND = :k | k=1");
  // Follows from ResultReadOnly, which is true for every scripted result.
  EXPECT_EQ(FailureOf([&] { query_.Edit(); }), "Cannot modify a read-only dataset");
  query_.Close();
  EXPECT_FALSE(query_.Prepared()) << "closing unprepares";
  // Without a colon in the text the filter is applied this time, and no row has ID 99. Open must
  // still succeed, with the query at its end from the start.
  query_.SetSQL("SELECT * FROM t_items WHERE ID = 99");
  query_.Open();
  EXPECT_TRUE(query_.IsEmpty());
  EXPECT_TRUE(query_.Eof());
}

TEST_F(QueryComponentTest, NullParametersTakeTheMastersFieldOrTheIntegerType) {
  TABSTable master;
  Items(master);
  master.Open();
  TDataSource source(&master);
  query_.DataSource = &source;
  // Neither parameter is given a value. NAME is also a field of the master, which stands on its
  // first row, "alpha"; unknown matches no field, so it stays NULL and gets the integer type.
  query_.SetSQL("SELECT * FROM t_items WHERE NAME = :NAME AND X = :unknown");
  query_.Open();
  EXPECT_EQ(ScriptedProcessor::Runs.back(),
            "SELECT * FROM t_items WHERE NAME = :NAME AND X = :unknown | NAME=alpha unknown=NULL");
  EXPECT_EQ(query_.ParamByName("unknown").DataType(), ftInteger);
  // Closed while master and source still exist; they are locals and are gone by the time TearDown
  // runs.
  query_.Close();
}

}  // namespace
}  // namespace tarvelon
