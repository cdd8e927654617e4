// The SQL processor as the query component drives it: parameters, texts
// of several statements, the data module's statements as it writes them,
// the result's columns and whether it can be edited.
#include <gtest/gtest.h>

#include <regex>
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

// Runs SQL text through one processor over a scratch database file and checks the returned cursor,
// RowsAffected, the column names and ResultReadOnly. SetUp creates two empty tables, and the tests
// fill them with further statements. Rows are read by stepping with GetRecord and then taking
// values by position with ResultValue. The parameter list, RequestLive and the current result
// belong to the shared processor and carry over between calls, so tests clear or reset them where
// the next statement depends on it. The later tests also write through a live cursor and query the
// same table again.
class SqlProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CreateScratchDatabase(session_, "sqlproc", dir_.File("p.abs"));
    processor_ = std::make_unique<TABSLocalSQLProcessor>(session_);
    Run("CREATE TABLE t_kandidate (KND_ID INTEGER NOT NULL, KND_FULL_NAME VARCHAR(250), KND_VOTE_COUNT INTEGER, "
        "KND_ELECTION INTEGER, KND_TVO INTEGER, PRIMARY KEY (KND_ID));"
        "CREATE TABLE t_protocol_dvk (PRD_TYPE INTEGER, PRD_BAL_IN INTEGER, PRD_ISRECALC VARCHAR(1))");
  }
  void TearDown() override { processor_.reset(); }

  TABSCursor* Run(const std::string& sql) { return processor_->ExecSQL(sql); }
  // Appends an entry on each call and does not look for one of the same name, so a caller that
  // runs a statement again with new values clears the list first.
  void Param(const std::string& name, const TABSVariant& value) {
    TABSSQLParam* p = processor_->Params().AddParam();
    p->Name = name;
    p->Assign(value, true);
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
  // Pastes the name straight into the text, so "MEMORY doubled" works as well as a plain table
  // name. It clears the caller's parameters and replaces the processor's current result.
  int64_t Count(const std::string& table) {
    processor_->Params().Clear();
    TABSCursor* c = Run("SELECT COUNT(*) FROM " + table);
    // First places the cursor before the first row; the GetRecord(grmNext) after it is what
    // fetches that row.
    c->First();
    EXPECT_EQ(c->GetRecord(grmNext), grOK);
    TABSVariant v;
    processor_->ResultValue(0, v);
    return v.GetLargeInt();
  }

  // Members are destroyed in reverse order of declaration: the processor needs the session it was
  // built on, and the session has a database open in this directory.
  ScratchDir dir_;
  TABSLocalSession session_;
  std::unique_ptr<TABSLocalSQLProcessor> processor_;
};

TEST_F(SqlProcessorTest, TheDataModulesStatementsRunAsWritten) {
  const std::string insert =
      "INSERT INTO t_kandidate (KND_ID, KND_FULL_NAME, KND_VOTE_COUNT, KND_ELECTION, KND_TVO)  VALUES (:REC_ID, "
      ":REC_NAME, :VOTE_COUNT, :ELECTION_NUM, :TVO_NUM); ";
  // KND_ID is the primary key, so the two passes need different ids; the rest of the statement is
  // reused unchanged.
  for (int id : {1, 2}) {
    processor_->Params().Clear();
    Param("REC_ID", Int(id));
    Param("REC_NAME", Text("name"));
    Param("VOTE_COUNT", Int(5));
    Param("ELECTION_NUM", Int(190331));
    Param("TVO_NUM", Int(12));
    // Asking for a live result makes no difference to an INSERT: it still returns no cursor and
    // counts its one row.
    processor_->RequestLive = true;
    EXPECT_EQ(Run(insert), nullptr);
    EXPECT_EQ(processor_->RowsAffected, 1);
  }
  // Without a column list the values go to the fields in table order, so PRD_BAL_IN starts as 9.
  Run("INSERT INTO t_protocol_dvk VALUES (1, 9, 'T')");
  // The two-statement script with its carriage returns and line feeds.
  const std::string script = std::string(" UPDATE t_kandidate SET KND_VOTE_COUNT = 0 WHERE 1 = 1; \r\n") + "\r\n" +
                             " UPDATE t_protocol_dvk SET PRD_BAL_IN = 0, PRD_ISRECALC = 'F' ";
  // The five parameters of the last insert are still in the list; the script names none of them
  // and runs all the same.
  Run(script);
  // The count is the sum over the whole text: two rows of t_kandidate plus one of t_protocol_dvk.
  EXPECT_EQ(processor_->RowsAffected, 3);
  processor_->Params().Clear();
  Param("TABLE_NAME", Text("t_kandidate"));
  // The string value of the parameter stands where the grammar has a table name, not a value.
  Run("TRUNCATE TABLE :TABLE_NAME");
  // TRUNCATE reports no affected rows although it removed two, so the emptied table is checked by
  // counting.
  EXPECT_EQ(processor_->RowsAffected, 0);
  EXPECT_EQ(Count("t_kandidate"), 0);
  EXPECT_EQ(Count("t_protocol_dvk"), 1);
}

TEST_F(SqlProcessorTest, AParameterUsedOnlyLaterMustHaveAValueBeforeAnythingRuns) {
  Run("INSERT INTO t_protocol_dvk VALUES (1, 9, 'T')");
  // The first UPDATE is valid by itself. If parameters were checked statement by statement, it
  // would have stored 1 before the second one failed.
  EXPECT_THROW(Run("UPDATE t_protocol_dvk SET PRD_BAL_IN = 1; UPDATE t_protocol_dvk SET PRD_BAL_IN = :MISSING"),
               EABSException);
  TABSCursor* c = Run("SELECT PRD_BAL_IN FROM t_protocol_dvk");
  c->First();
  ASSERT_EQ(c->GetRecord(grmNext), grOK);
  TABSVariant v;
  processor_->ResultValue(0, v);
  EXPECT_EQ(v.GetInteger(), 9);
}

TEST_F(SqlProcessorTest, ParametersGivenWithTheText) {
  Run("INSERT INTO t_protocol_dvk VALUES (1, 9, 'T'), (2, 8, 'F')");
  // The pairs name the parameter without its colon. With t = 2 the row (2, 8, 'F') is the one that
  // matches.
  TABSCursor* c = processor_->ExecSQL("SELECT PRD_BAL_IN FROM t_protocol_dvk WHERE PRD_TYPE = :t", {{"t", Int(2)}});
  ASSERT_NE(c, nullptr);
  c->First();
  ASSERT_EQ(c->GetRecord(grmNext), grOK);
  TABSVariant v;
  processor_->ResultValue(0, v);
  EXPECT_EQ(v.GetInteger(), 8);
}

TEST_F(SqlProcessorTest, AFailingStatementLeavesTheEarlierOnesDone) {
  // Unlike a missing parameter, an unknown table in a later statement does not stop the earlier
  // ones: the first row is stored and stays, since the text is not undone as a whole.
  EXPECT_THROW(Run("INSERT INTO t_protocol_dvk VALUES (1, 1, 'a'); INSERT INTO nowhere VALUES (1)"), EABSException);
  EXPECT_EQ(Count("t_protocol_dvk"), 1);
}

TEST_F(SqlProcessorTest, ResultColumnsAndWhetherTheResultCanBeEdited) {
  Run("INSERT INTO t_protocol_dvk VALUES (1, 4, 'T'), (2, 5, 'F')");
  processor_->RequestLive = true;
  ASSERT_NE(Run("SELECT * FROM t_protocol_dvk WHERE PRD_TYPE = 1"), nullptr);
  EXPECT_FALSE(processor_->ResultReadOnly);
  // The record count of a live result follows its WHERE: one of the two rows.
  EXPECT_EQ(processor_->ResultCursor()->GetRecordCount(), 1);
  // A live result shows the listed fields in select-list order, under their aliases.
  Run("SELECT PRD_BAL_IN AS bal, PRD_TYPE FROM t_protocol_dvk WHERE PRD_TYPE = 2");
  EXPECT_FALSE(processor_->ResultReadOnly);
  ASSERT_EQ(processor_->ResultColumns().size(), 2u);
  EXPECT_EQ(processor_->ResultColumns()[0].Name, "bal");
  EXPECT_EQ(processor_->ResultColumns()[1].Name, "PRD_TYPE");
  // RequestLive is still on, but PRD_BAL_IN + 1 is a computed value, which makes the whole result
  // read-only.
  Run("SELECT PRD_TYPE, PRD_BAL_IN + 1 FROM t_protocol_dvk");
  EXPECT_TRUE(processor_->ResultReadOnly);
  processor_->RequestLive = false;
  Run("SELECT * FROM t_protocol_dvk");
  // Even a bare table gives a read-only result unless a live one was requested.
  EXPECT_TRUE(processor_->ResultReadOnly);

  // A repeated name gets a numbered suffix, PRD_TYPE then PRD_TYPE_1, while an alias is used as
  // given.
  Run("SELECT PRD_TYPE, PRD_TYPE, SUM(PRD_BAL_IN) AS total FROM t_protocol_dvk GROUP BY PRD_TYPE");
  const auto& columns = processor_->ResultColumns();
  ASSERT_EQ(columns.size(), 3u);
  EXPECT_EQ(columns[0].Name, "PRD_TYPE");
  EXPECT_EQ(columns[1].Name, "PRD_TYPE_1");
  EXPECT_EQ(columns[2].Name, "total");
  Run("SELECT SUM(PRD_BAL_IN) FROM t_protocol_dvk");
  // Copied, because the next Run replaces the columns and the two names are compared afterwards.
  const std::string first = processor_->ResultColumns().at(0).Name;
  // An aggregate without an alias is named Expr followed by a GUID in braces.
  EXPECT_TRUE(std::regex_match(first, std::regex("Expr\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}")))
      << first;
  Run("SELECT SUM(PRD_BAL_IN) FROM t_protocol_dvk");
  // The same text gets another name on each of the two runs, so code that looks a column up by
  // name has to give it an alias.
  EXPECT_NE(processor_->ResultColumns().at(0).Name, first);
  // Columns of the same name from joined tables are told apart.
  Run("CREATE TABLE x1 (x INTEGER); CREATE TABLE x2 (x INTEGER); CREATE TABLE x3 (x INTEGER)");
  Run("SELECT * FROM x1, x2, x3");
  ASSERT_EQ(processor_->ResultColumns().size(), 3u);
  EXPECT_EQ(processor_->ResultColumns()[0].Name, "x");
  EXPECT_EQ(processor_->ResultColumns()[1].Name, "x_1");
  EXPECT_EQ(processor_->ResultColumns()[2].Name, "x_2");
  // A SELECT followed by an UPDATE returns no cursor.
  EXPECT_EQ(Run("SELECT * FROM t_protocol_dvk; UPDATE t_protocol_dvk SET PRD_BAL_IN = 0"), nullptr);
  // The two rows are those of the UPDATE; the rows the SELECT read add nothing.
  EXPECT_EQ(processor_->RowsAffected, 2);
}

TEST_F(SqlProcessorTest, EverySelectOfATextIsHandedOverInOrder) {
  Run("INSERT INTO t_kandidate (KND_ID, KND_VOTE_COUNT) VALUES (1, 5), (2, 7)");
  std::vector<std::string> seen;
  // Called for each SELECT while its result is the current one. The rows are copied to text here
  // because a later SELECT takes the result's place.
  processor_->OnResult = [&] {
    std::string text = processor_->ResultColumns().at(0).Name + ":";
    TABSCursor* c = processor_->ResultCursor();
    TABSVariant v;
    // No First is needed: the cursor is handed over standing before its first row.
    while (c->GetRecord(grmNext) == grOK) {
      processor_->ResultValue(0, v);
      text += " " + v.GetString();
    }
    seen.push_back(text);
  };
  TABSCursor* last = Run(
      "SELECT KND_ID FROM t_kandidate ORDER BY KND_ID; UPDATE t_kandidate SET KND_VOTE_COUNT = 0 WHERE KND_ID = 1;"
      "SELECT SUM(KND_VOTE_COUNT) AS s FROM t_kandidate");
  // The handler refers to the local vector, so it is removed before that goes out of scope.
  processor_->OnResult = nullptr;
  // The sum is 0 + 7 = 7 because the UPDATE ran between the two SELECTs; 12 would mean it had not
  // run yet.
  EXPECT_EQ(seen, (std::vector<std::string>{"KND_ID: 1 2", "s: 7"}));
  // The last SELECT is returned as well as being handed to the handler.
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(processor_->ResultColumns().at(0).Name, "s");
  EXPECT_EQ(processor_->RowsAffected, 1);
}

TEST_F(SqlProcessorTest, IntoMemoryImmediateMakesTheTargetTheResult) {
  Run("INSERT INTO t_kandidate (KND_ID, KND_VOTE_COUNT) VALUES (1, 5), (2, 7), (3, 9)");
  // With IMMEDIATE the returned cursor is open on the target table itself.
  TABSCursor* c = Run("SELECT KND_ID, KND_VOTE_COUNT * 2 AS d INTO MEMORY IMMEDIATE doubled FROM t_kandidate");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->TableName, "doubled");
  EXPECT_EQ(c->GetRecordCount(), 3);
  c = Run("SELECT KND_ID INTO MEMORY copied FROM t_kandidate");
  ASSERT_NE(c, nullptr);
  // Without IMMEDIATE the target is filled too, but the returned cursor belongs to another table.
  EXPECT_NE(c->TableName, "copied");
  EXPECT_EQ(Count("MEMORY doubled"), 3);
  EXPECT_EQ(Count("MEMORY copied"), 3);
}


// Through a live result over a table (ID, N) holding (2, 20) and (3, 30)
// among others: N of ID 2 becomes 21, (4, 40) is appended, ID 3 deleted.
void ChangeLiveRows(TABSLocalCursor& live) {
  // Takes the zero-based position of the field: 0 is ID and 1 is N.
  auto set = [&](int32_t field, int32_t value) {
    TABSVariant v;
    v.SetInteger(value);
    live.SetFieldValue(v, field);
  };
  // Searches from the start and leaves the cursor on the match, so it works whatever order the
  // rows are in. It returns false once the rows run out.
  auto go = [&](int32_t wanted) {
    live.First();
    TABSVariant id;
    while (live.GetRecord(grmNext) == grOK) {
      live.GetFieldValue(id, 0);
      if (id.GetInteger() == wanted) return true;
    }
    return false;
  };
  // A failed ASSERT returns from this function only; the calling test goes on to its own checks.
  ASSERT_TRUE(go(2));
  // Edits are made in CurrentRecordBuffer itself, so the old record has to be copied before they
  // start.
  std::vector<uint8_t> before(live.CurrentRecordBuffer, live.CurrentRecordBuffer + live.RecordBufferSize);
  ASSERT_EQ(live.Edit(), 0);
  set(1, 21);
  live.BeforeImageBuffer = before.data();
  ASSERT_EQ(live.Post(false), 0) << live.LastMessage;
  // The pointer leads into a local vector, so the cursor must not keep it after the Post that uses
  // it.
  live.BeforeImageBuffer = nullptr;
  // Starts the new record from an initialised buffer. Otherwise a field that is not set below,
  // such as the third one of t_protocol_dvk, would keep the value of ID 2.
  live.InitRecord(live.CurrentRecordBuffer, true);
  set(0, 4);
  set(1, 40);
  // Post(true) adds the buffer as a new record, while Post(false) above stored it over the current
  // one.
  ASSERT_EQ(live.Post(true), 0) << live.LastMessage;
  ASSERT_TRUE(go(3));
  ASSERT_EQ(live.Delete(), 0) << live.LastMessage;
}

// The rows of a two-column result as "a=b " each.
std::string Rows(TABSSQLProcessor& p, TABSCursor* result) {
  // A missing cursor becomes text, so the comparison fails with a readable message instead of a
  // null dereference.
  if (!result) return "no result";
  std::string out;
  result->First();
  TABSVariant a, b;
  while (result->GetRecord(grmNext) == grOK) {
    p.ResultValue(0, a);
    p.ResultValue(1, b);
    out += a.GetString() + "=" + b.GetString() + " ";
  }
  return out;
}

// A live result's edits, appends and deletes are the table's: the next
// statement, and another processor of the session while the result is
// open, see them, for in-memory tables and for tables of the file alike.
TEST_F(SqlProcessorTest, ChangesThroughALiveResultAreSeenByTheNextQuery) {
  for (const bool keepOpen : {false, true}) {
    processor_->SetKeepTablesOpen(keepOpen);
    for (const std::string table : {"MEMORY votes", "votes"}) {
      // The checks inside ChangeLiveRows run for four combinations; the trace tells which one
      // failed.
      SCOPED_TRACE(table + (keepOpen ? ", tables kept open" : ""));
      Run("CREATE TABLE " + table + " (ID INTEGER, N INTEGER); INSERT INTO " + table +
          " VALUES (1, 10), (2, 20), (3, 30)");
      const std::string rows = "SELECT ID, N FROM " + table + " ORDER BY ID";
      Run(rows);  // a kept table is open before the live result
      processor_->RequestLive = true;
      TABSCursor* c = Run("SELECT * FROM " + table + " WHERE ID >= 2");
      // Turned off for the statements that follow; the result already opened stays live.
      processor_->RequestLive = false;
      ASSERT_FALSE(processor_->ResultReadOnly);
      auto* live = dynamic_cast<TABSLocalCursor*>(c);
      ASSERT_NE(live, nullptr);
      ChangeLiveRows(*live);
      {
        // A second processor of the same session reads while the live cursor is still open. It is
        // gone again before the table is dropped.
        TABSLocalSQLProcessor other(session_);
        // ID 1 lies outside the live WHERE and keeps 10, 2 went from 20 to 21, 3 was deleted and 4
        // was appended.
        EXPECT_EQ(Rows(other, other.ExecSQL(rows)), "1=10 2=21 4=40 ");
      }
      EXPECT_EQ(Rows(*processor_, Run(rows)), "1=10 2=21 4=40 ");
      // Tables held open are given up before the drop, and the next pass creates the name afresh.
      processor_->ReleaseTables();
      Run("DROP TABLE " + table);
    }
  }
  processor_->SetKeepTablesOpen(false);
}

// A live SELECT ... INTO MEMORY IMMEDIATE shows the target it filled, also
// over a bare table; edits through it are the target's, and the table read
// stays as it was.
TEST_F(SqlProcessorTest, ALiveImmediateResultIsTheTargetItFilled) {
  Run("INSERT INTO t_kandidate (KND_ID, KND_VOTE_COUNT) VALUES (1, 10), (2, 20), (3, 30)");
  // Each pair is a target and the statement that fills it: renamed fields, a bare table, and a
  // computed column in descending order.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"imm_bare", "SELECT KND_ID AS ID, KND_VOTE_COUNT AS N INTO MEMORY IMMEDIATE imm_bare FROM t_kandidate "
                   "WHERE KND_ID > 1"},
      {"imm_all", "SELECT * INTO MEMORY IMMEDIATE imm_all FROM t_protocol_dvk"},
      {"imm_expr", "SELECT KND_ID AS ID, KND_VOTE_COUNT * 2 AS N INTO MEMORY IMMEDIATE imm_expr FROM t_kandidate "
                   "WHERE KND_ID > 1 ORDER BY KND_ID DESC"}};
  Run("INSERT INTO t_protocol_dvk VALUES (2, 20, 'T'), (3, 30, 'F')");
  for (const auto& [target, sql] : cases) {
    SCOPED_TRACE(sql);
    processor_->RequestLive = true;
    TABSCursor* c = Run(sql);
    processor_->RequestLive = false;
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->TableName, target);
    // This holds for the computed column too, since the result is the filled target, where N is an
    // ordinary field.
    ASSERT_FALSE(processor_->ResultReadOnly);
    ChangeLiveRows(*dynamic_cast<TABSLocalCursor*>(c));
    // Nine characters hold "2=21 4=40" and cut off the space that Rows puts after the last pair.
    EXPECT_EQ(Rows(*processor_, Run("SELECT * FROM MEMORY " + target + " ORDER BY 1")).substr(0, 9), "2=21 4=40");
    Run("DROP TABLE MEMORY " + target);
  }
  EXPECT_EQ(Rows(*processor_, Run("SELECT KND_ID, KND_VOTE_COUNT FROM t_kandidate ORDER BY KND_ID")),
            "1=10 2=20 3=30 ");
  EXPECT_EQ(Rows(*processor_, Run("SELECT PRD_TYPE, PRD_BAL_IN FROM t_protocol_dvk ORDER BY PRD_TYPE")),
            "2=20 3=30 ");
}

// A table kept open after a live result that showed its fields under other
// names reads by its own names again.
TEST_F(SqlProcessorTest, AKeptTableForgetsTheNamesALiveResultGaveItsFields) {
  processor_->SetKeepTablesOpen(true);
  Run("INSERT INTO t_kandidate (KND_ID, KND_VOTE_COUNT) VALUES (1, 5), (2, 5), (3, 7)");
  processor_->RequestLive = true;
  // The aliases cross over, so each field is shown under the other's name. Had they stuck to the
  // kept table, KND_ID would then read the vote counts 5, 5 and 7, which has only two distinct
  // values.
  ASSERT_NE(Run("SELECT KND_VOTE_COUNT AS KND_ID, KND_ID AS KND_VOTE_COUNT FROM t_kandidate WHERE KND_ID > 0"),
            nullptr);
  ASSERT_FALSE(processor_->ResultReadOnly);
  // Distinct by KND_ID through the kept cursor: three records, not two.
  TABSCursor* c = Run("SELECT DISTINCT KND_ID FROM t_kandidate");
  ASSERT_FALSE(processor_->ResultReadOnly);
  EXPECT_EQ(c->GetRecordCount(), 3);
  processor_->RequestLive = false;
  processor_->SetKeepTablesOpen(false);
}

}  // namespace
}  // namespace tarvelon
