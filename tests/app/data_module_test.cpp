// The data module on a real database in a scratch folder: the connection and
// its parameter checks, the statements with their exact texts and bindings,
// the variant reset rules, the instruction document, and the program's start
// loading the candidate file into t_kandidate.
//
// The statements run through a scripted processor installed in the query
// component's factory. It records every text with its parameters and
// understands the module's own statements against the real tables:
// TRUNCATE TABLE :TABLE_NAME, the candidate INSERT, the parameter SELECT, the
// vote SUM and the instruction SELECT. Any other SELECT answers Canned; any
// other statement only runs. A text holding FailOn raises.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Fakes.h"
#include "app/AppTexts.h"
#include "app/DataFile.h"
#include "app/dmData.h"
#include "app/fmMain.h"
#include "components/ABSLocalCursor.h"
#include "components/ABSLocalSession.h"
#include "tarvelon_settings.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/storage/TableTestSupport.h"
#include "values/ABSCollation.h"

namespace tarvelon {
namespace {

using testing::AddField;
using testing::ScratchDir;
using testing::TLog;
using testing::TRecordingMessenger;
using testing::TRecordingView;

// Gives the bytes the database holds for a UTF-8 literal. A character outside the code page fails
// the test but does not stop it.
std::string Ansi(const std::string& utf8) {
  std::string out;
  EXPECT_TRUE(TryUtf8ToAnsi(utf8, out)) << utf8;
  return out;
}

// One result of a SELECT the processor does not know itself.
struct TCanned {
  bool row = false;   // false: no row at all
  TABSVariant value;  // the first column of the row (NULL: a NULL value of its type)
};

// Takes the place of the SQL engine behind the query component. It recognises statements by
// comparing the whole text with the module's own constants, so a changed constant is followed
// automatically, while a statement built elsewhere goes to the Canned path.
class ScriptedProcessor : public IABSQueryProcessor {
 public:
  ScriptedProcessor(TABSLocalSession& session, bool requestLive) : session_(session), requestLive_(requestLive) {
    // Results are built in a session of their own, apart from the module's database, so no result
    // table turns up among the tables under test.
    results_.DatabaseName = "MEMORY";
    results_.SetConnected(true);
  }

  // "<live|read> <text> | NAME=kind:value ..." for every run.
  static inline std::vector<std::string> Runs;
  // Static, because the factory makes the processors and a test has no hold on them. The values
  // outlive a test, so SetUp has to reset them.
  static inline TCanned Canned;
  static inline std::string FailOn;

  void SetSQL(const std::string& text) override { text_ = text; }
  TABSSQLParams& Params() override { return params_; }
  int64_t RowsAffected() const override { return 0; }
  bool ResultReadOnly() const override { return true; }

  void ExecSQL() override {
    // Recording comes first: a statement that fails is still listed in Runs, and a scripted
    // failure is raised before a table is changed.
    Record();
    if (text_ == TdmData::kTruncateSql) {
      const TABSSQLParam* table = params_.FindParam("TABLE_NAME");
      // An empty string arrives here as NULL, so this is the branch that makes TruncateTable with
      // an empty name fail.
      if (!table || table->IsNull()) throw EABSException(99997, "Table name missing");
      TABSLocalCursor(session_, table->GetString()).EmptyTable();
    } else if (text_ == TdmData::kInsertCandidateSql) {
      TABSLocalCursor c(session_, "t_kandidate");
      c.OpenTable();
      c.InitRecord(c.CurrentRecordBuffer, true);
      // Parameters go to columns by position, not by name: REC_ID to column 0, REC_NAME to column
      // 1, up to TVO_NUM in column 4. The fixture's t_kandidate must therefore keep the order of
      // the INSERT.
      for (int i = 0; i < params_.Count(); ++i) c.SetFieldValue(*params_.Items(i), i);
      // Post reports a refusal through its return code. It is turned into an exception, since that
      // is how the module learns that a statement failed.
      if (c.Post(true) != 0) throw EABSException(99996, c.LastMessage);
    }
  }

  // The returned cursor stays owned by result_. The next Open or the end of the processor destroys
  // it, so a caller must be finished with it by then.
  TABSCursor* Open() override {
    Record();
    result_.reset();
    // This answer comes straight from the real table, filtered to one row, because the document is
    // a BLOB and a canned value has a single plain column. Number 3 has no row and leaves the
    // cursor empty.
    if (text_ == TdmData::kInstructionSql) {
      result_ = std::make_unique<TABSLocalCursor>(session_, "t_instruction");
      result_->OpenTable();
      result_->SetFilter("INS_ID = " + params_.FindParam("INS_ID")->GetString(), false, false);
      result_->First();
      return result_.get();
    }
    // Canned is the starting answer; the two statements known below replace it.
    TCanned answer = Canned;
    if (text_ == TdmData::kParamSql) answer = ParamValue(params_.FindParam("PRM_CODE")->GetString());
    if (text_ == TdmData::kVoteTotalSql) answer = VoteSum();
    TABSFieldDefs fields;
    // The result has one column, V, typed after the answer. Strings get room for 250 characters
    // and other types need no size.
    AddField(fields, "V", FieldTypeOfBase(answer.value.BaseType()), answer.value.BaseType() == bftString ? 250 : 0);
    TABSIndexDefs indexes;
    // The counter is static and goes up with each result, so two results do not get the same name
    // even when different processors make them.
    result_ = std::make_unique<TABSLocalCursor>(results_, "r_" + std::to_string(++resultNumber_));
    result_->CreateIfMissing = true;
    result_->OpenTable(&fields, &indexes);
    // Three outcomes are possible: no row leaves the table empty, a NULL value posts a row with V
    // unset, and a value fills it. The module's reset and default rules depend on the first two.
    if (answer.row) {
      result_->InitRecord(result_->CurrentRecordBuffer, false);
      if (!answer.value.IsNull()) result_->SetFieldValue(answer.value, 0);
      if (result_->Post(true) != 0) throw EABSException(99995, result_->LastMessage);
    }
    result_->First();
    return result_.get();
  }

 private:
  // Writes one run as a line such as "live UPDATE t SET A = :A | A=int:5". The prefix shows
  // whether a live result was asked for, and the kind tag keeps the integer 1 apart from the text
  // "1".
  void Record() {
    std::string run = std::string(requestLive_ ? "live " : "read ") + text_ + " |";
    for (int i = 0; i < params_.Count(); ++i) {
      const TABSSQLParam& p = *params_.Items(i);
      run += " " + p.Name + "=";
      if (p.IsNull()) {
        run += "NULL";
        continue;
      }
      switch (p.BaseType()) {
        case bftInteger: run += "int:"; break;
        case bftLogical: run += "bool:"; break;
        case bftFloat: run += "float:"; break;
        case bftString: run += "str:"; break;
        default: run += "type" + std::to_string(p.BaseType()) + ":"; break;
      }
      run += p.GetString();
    }
    Runs.push_back(run);
    // An empty FailOn must be ruled out first, because an empty text is found in any string.
    if (!FailOn.empty() && text_.find(FailOn) != std::string::npos) throw EABSException(99994, "scripted failure");
  }
  // The rows of a table, each as its values.
  std::vector<std::vector<TABSVariant>> Rows(const std::string& table, int columns) {
    TABSLocalCursor c(session_, table);
    c.OpenTable();
    c.First();
    std::vector<std::vector<TABSVariant>> rows;
    // First just places the cursor: the first grmNext already returns the first row, so none is
    // skipped.
    while (c.GetRecord(grmNext) == grOK) {
      std::vector<TABSVariant> row(static_cast<size_t>(columns));
      for (int i = 0; i < columns; ++i) {
        TABSVariant cell;
        c.GetFieldValue(cell, i);
        row[static_cast<size_t>(i)].Assign(cell, true);
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }
  TCanned ParamValue(const std::string& code) {
    // Starts as "no row". A match sets row, and a NULL in PRM_VALUE leaves the value NULL, so a
    // missing parameter and a NULL one stay different here even though the module gives its
    // default for both.
    TCanned answer{false, TABSVariant(bftString)};
    for (auto& row : Rows("t_parameter", 2)) {
      if (row[0].GetString() != code) continue;
      answer.row = true;
      if (!row[1].IsNull()) answer.value.SetString(row[1].GetString());
    }
    return answer;
  }
  TCanned VoteSum() {
    // Like SQL's SUM, this gives one row in any case, and NULL when there is nothing to add. The
    // fixture's votes 3 and 4 give 7; an emptied table gives NULL, which GetVoteTotalCount has to
    // turn into 0.
    TCanned answer{true, TABSVariant(bftInteger)};
    int32_t sum = 0;
    bool any = false;
    for (auto& row : Rows("t_kandidate", 3)) {
      if (row[2].IsNull()) continue;
      sum += row[2].GetInteger();
      any = true;
    }
    if (any) answer.value.SetInteger(sum);
    return answer;
  }

  // Only borrowed, so the session has to outlive the processor.
  TABSLocalSession& session_;
  bool requestLive_;
  TABSLocalSession results_;
  std::string text_;
  TABSSQLParams params_;
  std::unique_ptr<TABSLocalCursor> result_;
  static inline int resultNumber_ = 0;
};

// A database protocol.abs in a scratch folder with the build's password and
// the tables the module works on: t_parameter (VER 1, ELECT 190331, HELP),
// t_instruction (row 1 with a document, row 2 NULL), t_kandidate (two rows)
// and t_protocol_dvk (types 1 and 2).
class DataModuleOnDatabase : public ::testing::Test {
 protected:
  // The blank after \x04 matters: without it the letter a would be read as a further hex digit.
  // The text holds no zero byte, so it can be handled as a C string.
  static constexpr const char* kDocument = "PK\x03\x04 an OpenDocument text";

  // One test calls this again by hand for each of its cases, so it has to work on a folder that
  // already holds a database, and it resets the processor's static state.
  void SetUp() override {
    ScriptedProcessor::Runs.clear();
    ScriptedProcessor::Canned = TCanned{false, TABSVariant()};
    ScriptedProcessor::FailOn.clear();
    // The session passed in is the one of the querying component, so the script reads and changes
    // the same tables as the module.
    SetQueryProcessorFactory([](TABSQuery&, TABSLocalSession& s, bool requestLive, bool) {
      return std::make_unique<ScriptedProcessor>(s, requestLive);
    });
    folder_ = QString::fromStdString(dir_.File("")) ;
    // The module appends "protocol.abs" directly to this folder.
    if (!folder_.endsWith('/')) folder_ += '/';
    TABSDatabase db;
    Configure(db);
    db.CreateDatabase();
    db.Open();
    // There is no ABOUT row. The parameter test counts on that when it expects the default for
    // ABOUT.
    MakeTable("t_parameter", {{"PRM_CODE", ftString, 20, true}, {"PRM_VALUE", ftString, 1000, false}},
              {{"VER", "1"}, {"ELECT", "190331"}, {"HELP", Ansi("Інструкція користувача.odt")}});
    MakeTable("t_instruction", {{"INS_ID", ftInteger, 0, true}, {"INS_MSWORD", ftBlob, 0, false}},
              {{"1", kDocument}, {"2", std::nullopt}});
    MakeTable("t_kandidate",
              {{"KND_ID", ftInteger, 0, true},
               {"KND_FULL_NAME", ftString, 250, false},
               {"KND_VOTE_COUNT", ftInteger, 0, false},
               {"KND_ELECTION", ftInteger, 0, false},
               {"KND_TVO", ftInteger, 0, false}},
              {{"1", "old one", "3", "1", "1"}, {"2", "old two", "4", "1", "1"}});
    MakeTable("t_protocol_dvk", {{"PRD_ID", ftInteger, 0, true}, {"PRD_TYPE", ftInteger, 0, true},
                                 {"PRD_BAL_IN", ftInteger, 0, false}},
              {{"1", "1", "10"}, {"2", "2", "20"}});
    // The fixture opens the file exclusively, so it has to let go of it before a module can open
    // it.
    db.Close();
  }
  void TearDown() override {
    // Closes the exclusive database before the scratch folder is removed, and while the factory is
    // still set.
    module_.reset();
    SetQueryProcessorFactory(nullptr);
  }

  void Configure(TABSDatabase& db) {
    // Another name than the module's "database", so that a table component attaches to the
    // connection it is meant for.
    db.SetDatabaseName("fixture");
    db.SetDatabaseFileName(dir_.File("protocol.abs"));
    // The same password as the module uses. Any other leads to the connection error checked
    // further down.
    db.SetPassword(settings::DatabasePassword());
    db.Exclusive = true;
  }
  void MakeTable(const std::string& name, std::vector<TFieldDef> defs,
                 const std::vector<std::vector<std::optional<std::string>>>& rows) {
    TABSTable t;
    t.SetDatabaseName("fixture");
    t.SetTableName(name);
    t.StoredFieldDefs = std::move(defs);
    t.CreateTable();
    t.Open();
    for (const auto& row : rows) {
      t.Append();
      for (size_t i = 0; i < row.size(); ++i) {
        // An empty optional leaves the field unset, which stores NULL.
        if (!row[i]) continue;
        TField& field = t.Fields(static_cast<int>(i));
        // Text is converted by the field itself, "190331" as well as "10" for an integer column. A
        // BLOB is written through a stream instead.
        if (field.DataType() != ftBlob) {
          field.SetAsString(*row[i]);
          continue;
        }
        // The stream lives for this pass of the loop, so it is finished before Post stores the
        // row.
        TABSBLOBStream blob(field, TABSBLOBStream::bmWrite);
        blob.Write(row[i]->data(), static_cast<int64_t>(row[i]->size()));
      }
      t.Post();
    }
    t.Close();
  }
  // Replaces (or, with std::nullopt, removes) one row of t_parameter; a
  // value of "NULL" stores NULL. The module must be closed.
  void SetParam(const std::string& code, const std::optional<std::string>& value) {
    TABSDatabase db;
    Configure(db);
    TABSTable t;
    t.SetDatabaseName("fixture");
    t.SetTableName("t_parameter");
    t.Open();
    // The row is removed first and then appended anew, so a changed parameter moves to the end of
    // the table. Parameters are looked up by code, so the order has no effect.
    if (t.Locate("PRM_CODE", {Text(code)})) t.Delete();
    if (value) {
      t.Append();
      t.FieldByName("PRM_CODE").SetAsString(code);
      if (*value != "NULL") t.FieldByName("PRM_VALUE").SetAsString(*value);
      t.Post();
    }
    t.Close();
  }
  static TABSVariant Text(const std::string& s) {
    TABSVariant v;
    v.SetString(s);
    return v;
  }
  // "field,field;field,field" of a table's rows, NULL as "NULL".
  std::string Table(const std::string& name) {
    // A connected module holds the file exclusively, and a second connection would be refused. The
    // table is then read through the module's own database, otherwise through one opened here.
    const bool open = module_ && module_->Connected();
    TABSDatabase db;
    if (!open) Configure(db);
    TABSTable t;
    t.SetDatabaseName(open ? "database" : "fixture");
    t.SetTableName(name);
    t.Open();
    std::string s;
    for (t.First(); !t.Eof(); t.Next()) {
      if (!s.empty()) s += ';';
      for (int i = 0; i < t.FieldCount(); ++i) {
        if (i > 0) s += ',';
        s += t.Fields(i).IsNull() ? "NULL" : t.Fields(i).AsString();
      }
    }
    t.Close();
    return s;
  }
  TdmData& Open() {
    // The old module must release the exclusive file before the new one is constructed. Assigning
    // the new one directly would build it while the old one still held the file.
    module_.reset();
    // Cleared before the constructor, so Runs holds exactly the statements of the start.
    ScriptedProcessor::Runs.clear();
    module_ = std::make_unique<TdmData>(messenger_, folder_);
    return *module_;
  }
  // Messages are kept apart by the way they were shown: the connection and update errors come as
  // "standard", the missing file as "default".
  std::vector<QString> Messages(const std::string& how) const {
    std::vector<QString> texts;
    for (const auto& m : messenger_.shown)
      if (m.how == how) texts.push_back(m.text);
    return texts;
  }
  // The line Record writes for one parameter lookup, spelled out so that a test can compare whole
  // runs.
  static std::string ParamRun(const std::string& code) {
    return std::string("read ") + TdmData::kParamSql + " | PRM_CODE=str:" + code;
  }

  ScratchDir dir_;
  QString folder_;
  TLog log_;
  TRecordingMessenger messenger_{log_};
  std::unique_ptr<TdmData> module_;
};

const QString kConnectError = QString::fromUtf8(texts::kConnectError);
const QString kUpdateError = QString::fromUtf8(texts::kUpdateError);

TEST_F(DataModuleOnDatabase, OpensTheDatabaseBesideTheProgramAndReadsItsParameters) {
  TdmData& data = Open();
  EXPECT_TRUE(data.Connected());
  EXPECT_TRUE(messenger_.shown.empty());
  EXPECT_EQ(data.ElectionCode(), 190331);
  EXPECT_EQ(data.InstructionFileName(), QString::fromUtf8("Інструкція користувача.odt"));
  // The version is asked for first, as a database of another version is closed without reading the
  // rest.
  EXPECT_EQ(ScriptedProcessor::Runs, (std::vector<std::string>{ParamRun("VER"), ParamRun("ELECT"), ParamRun("HELP")}));
  EXPECT_EQ(data.DatabaseFileName(), folder_ + "protocol.abs");
  EXPECT_EQ(data.dbMain.DatabaseName(), "database");
  EXPECT_EQ(data.dbMain.SessionName(), "Default");
  EXPECT_TRUE(data.dbMain.Exclusive);
  EXPECT_FALSE(data.dbMain.MultiUser);
  EXPECT_EQ(data.qaResult.DatabaseName(), "database");
  EXPECT_FALSE(data.qaResult.InMemory());
  EXPECT_FALSE(data.qaResult.ReadOnly());
  EXPECT_FALSE(data.qaResult.Active()) << "every operation closes the query again";
  // The second open below needs the file to be free, which an exclusive connection would not
  // allow.
  module_.reset();
  TABSDatabase again;
  Configure(again);
  EXPECT_NO_THROW(again.Open()) << "destroying the module closed the exclusive database";
}

TEST_F(DataModuleOnDatabase, ConnectionRefusalsAndDefaultsOfTheParameters) {
  const QString latinDefault = QString::fromUtf8(texts::kDefaultInstructionFileName);
  // The built-in default begins with a Latin I, while the stored name begins with the Cyrillic
  // letter that looks the same. That makes it possible to see below which of the two was used.
  ASSERT_TRUE(latinDefault.startsWith(QLatin1Char('I')));
  struct Case {
    const char* code;
    std::optional<std::string> value;
    bool connected;
    bool message;
    int32_t election;
    QString help;
  } cases[] = {
      {"VER", std::nullopt, false, true, 0, QString()},  // missing: "-1", another version
      {"VER", "NULL", false, true, 0, QString()},
      {"VER", "2", false, true, 0, QString()},
      {"VER", "1 ", false, true, 0, QString()},  // no integer
      {"ELECT", "abc", true, true, 0, QString()},
      {"ELECT", std::nullopt, true, false, 0, QString::fromUtf8("Інструкція користувача.odt")},
      {"HELP", std::nullopt, true, false, 190331, latinDefault},
      {"HELP", "NULL", true, false, 190331, latinDefault},
  };
  // A version that is missing, NULL, different or no integer closes the module, and election and
  // help keep their empty values. A bad ELECT leaves it connected, with the message, and stops
  // before HELP. A missing ELECT is quiet and gives 0, and HELP is still read.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + "=" + c.value.value_or("(missing)"));
    // The module must be closed before SetUp builds the database file again for the next case.
    module_.reset();
    SetUp();
    SetParam(c.code, c.value);
    messenger_.shown.clear();
    TdmData& data = Open();
    EXPECT_EQ(data.Connected(), c.connected);
    EXPECT_EQ(Messages("standard"), c.message ? std::vector<QString>{kConnectError} : std::vector<QString>{});
    EXPECT_EQ(data.ElectionCode(), c.election);
    EXPECT_EQ(data.InstructionFileName(), c.help);
    if (!c.connected) {
      // From here on a closed module is asked to work: a statement gives false, the document an
      // empty path, and the caller's variable keeps its value.
      EXPECT_FALSE(data.RunExecSQL("DELETE FROM t_kandidate", {}));
      EXPECT_EQ(data.GetMsWordInstruction(1), QString());
      TVariant untouched = std::string("kept");
      data.ResultExecSQL("SELECT 1", {}, untouched);
      EXPECT_EQ(untouched, TVariant(std::string("kept")));
      // The one message is the connection error from the start, so none of the three calls added
      // another.
      EXPECT_EQ(Messages("standard").size(), 1u) << "a closed module runs nothing and says nothing";
    }
  }
}

TEST_F(DataModuleOnDatabase, AMissingDatabaseFileIsReportedByNameAndNothingRuns) {
  QFile::remove(folder_ + "protocol.abs");
  TdmData& data = Open();
  EXPECT_FALSE(data.Connected());
  // The file is looked for before a connection is tried, so its name is reported instead of the
  // general connection error.
  ASSERT_EQ(messenger_.shown.size(), 1u);
  EXPECT_EQ(messenger_.shown[0].how, "default");
  EXPECT_EQ(messenger_.shown[0].text, QString::fromUtf8("Файл бази даних \"protocol.abs\" відсутній."));
  EXPECT_TRUE(ScriptedProcessor::Runs.empty());
  EXPECT_FALSE(data.TruncateTable("t_kandidate"));
}

TEST_F(DataModuleOnDatabase, ADatabaseOfAnotherPasswordOrWithoutParametersIsNotUsed) {
  {
    TABSDatabase other;
    Configure(other);
    // The file beside the program is replaced by one that the module's password does not open.
    other.SetPassword("0therPass!");
    other.CreateDatabase();
  }
  TdmData& data = Open();
  EXPECT_FALSE(data.Connected());
  EXPECT_EQ(Messages("standard"), std::vector<QString>{kConnectError}) << "the reason is not shown";
  // The refusal comes from the connection itself, before the version is asked for.
  EXPECT_TRUE(ScriptedProcessor::Runs.empty());
  module_.reset();
  // A database without t_parameter: the version cannot be read.
  messenger_.shown.clear();
  {
    TABSDatabase empty;
    Configure(empty);
    // The password fits this time, so the connection opens. The version query then fails on the
    // missing t_parameter, and the module ends closed with the same message.
    empty.CreateDatabase();
  }
  TdmData& again = Open();
  EXPECT_FALSE(again.Connected());
  EXPECT_EQ(Messages("standard"), std::vector<QString>{kConnectError});
}

TEST_F(DataModuleOnDatabase, RunExecSQLBindsTheValuesByPositionAndKind) {
  TdmData& data = Open();
  ScriptedProcessor::Runs.clear();
  // Seven values cover the kinds a caller can pass. A single character and a C string both arrive
  // as text, and std::monostate as NULL. The names A to G play no part: the first value goes to
  // the first parameter.
  EXPECT_TRUE(data.RunExecSQL("UPDATE t SET A = :A, B = :B, C = :C, D = :D, E = :E, F = :F, G = :G",
                              {int32_t{5}, true, 'x', 1.5, std::string("text"), std::monostate{}, "last"}));
  EXPECT_EQ(ScriptedProcessor::Runs,
            std::vector<std::string>{"live UPDATE t SET A = :A, B = :B, C = :C, D = :D, E = :E, F = :F, G = :G | "
                                     "A=int:5 B=bool:True C=str:x D=float:1.5 E=str:text F=NULL G=str:last"});
  EXPECT_TRUE(data.RunExecSQL("UPDATE t SET A = :A", {}));
  EXPECT_EQ(ScriptedProcessor::Runs.back(), "live UPDATE t SET A = :A | A=NULL")
      << "clearing the text first drops the values of the run before";
  EXPECT_TRUE(messenger_.shown.empty());
  // More values than parameters: the binding error reaches the caller, nothing runs.
  ScriptedProcessor::Runs.clear();
  // The values are bound before the statement runs, so the extra one stops the call early. This is
  // a mistake in the calling code, so it is thrown, unlike a failing statement, which gives false
  // and a message.
  EXPECT_THROW(data.RunExecSQL("UPDATE t SET A = :A", {int32_t{1}, int32_t{2}}), EDatabaseError);
  EXPECT_TRUE(ScriptedProcessor::Runs.empty());
  // A failing statement: the update message and false.
  ScriptedProcessor::FailOn = "UPDATE";
  EXPECT_FALSE(data.RunExecSQL("UPDATE t SET A = 1", {}));
  EXPECT_EQ(Messages("standard"), std::vector<QString>{kUpdateError});
  // The query has to be closed on the failure path too, or the next statement would find it still
  // active.
  EXPECT_FALSE(data.qaResult.Active());
  ScriptedProcessor::FailOn.clear();
  EXPECT_TRUE(data.RunExecSQL("UPDATE t SET A = 1", {})) << "the module works on after a failure";
}

TEST_F(DataModuleOnDatabase, ClearTableDataRunsItsScriptExactly) {
  TdmData& data = Open();
  // Compared character for character, down to the missing blank in "=0" and the blank at the end,
  // because the condition is appended right behind it.
  const std::string second =
      " UPDATE t_protocol_dvk SET PRD_BAL_IN = 0, PRD_BAL_UNUSED = 0, PRD_LIST_VOTER = 0, PRD_ADDLIST_VOTER =0, "
      "PRD_IN_VOTER = 0, PRD_OUT_VOTER = 0, PRD_BAL_VOTER = 0, PRD_BAL_NOCALC = 0, PRD_VOTER_ELECT = 0, "
      "PRD_BAL_VOID = 0, PRD_TVO_BAL_TOTAL = 0, PRD_ISRECALC = 'F', PRD_VOTING_INVALID = 'F', "
      "PRD_AKT_BALOVKVD = 0, PRD_AKT_BAL = 0, PRD_AKT_GETBAL = 0, PRD_AKT_VOTER = 0 ";
  const std::string first = " UPDATE t_kandidate SET KND_VOTE_COUNT = 0 WHERE 1 = 1; ";
  struct Case {
    int32_t kind;
    std::string run;
  } cases[] = {
      {1, "live " + first + "\r\n" + second + "WHERE PRD_TYPE = :PRD_TYPE;  | PRD_TYPE=int:1"},
      {2, "live " + first + "\r\n\r\n" + second + "WHERE PRD_TYPE = :PRD_TYPE;  | PRD_TYPE=int:2"},
      {0, "live " + first + "\r\n\r\n" + second + "WHERE 1 = 1;  |"},
      {-1, "live " + first + "\r\n\r\n" + second + "WHERE 1 = 1;  |"},
  };
  // Votes are cleared for all candidates whatever the kind. A positive kind adds the bound
  // PRD_TYPE condition; 0 and -1 give "WHERE 1 = 1" and bind nothing. Kind 1 has one line break
  // between the two statements, the others two.
  for (const Case& c : cases) {
    ScriptedProcessor::Runs.clear();
    EXPECT_TRUE(data.ClearTableData(c.kind));
    EXPECT_EQ(ScriptedProcessor::Runs, std::vector<std::string>{c.run}) << c.kind;
  }
}

TEST_F(DataModuleOnDatabase, TruncateTableAndInsertNewRecordChangeTheCandidates) {
  TdmData& data = Open();
  ScriptedProcessor::Runs.clear();
  EXPECT_TRUE(data.TruncateTable("t_kandidate"));
  EXPECT_EQ(Table("t_kandidate"), "");
  EXPECT_TRUE(data.InsertNewRecord(7, Ansi("Коваль Марія"), 1, 12));
  // The caller gives number, name, kind and district. The module adds the 0 votes and takes 190331
  // from the ELECT parameter it read at the start.
  EXPECT_EQ(Table("t_kandidate"), Ansi("7,Коваль Марія,0,190331,12"));
  EXPECT_EQ(ScriptedProcessor::Runs,
            (std::vector<std::string>{"live TRUNCATE TABLE :TABLE_NAME | TABLE_NAME=str:t_kandidate",
                                      std::string("live ") + TdmData::kInsertCandidateSql +
                                          " | REC_ID=int:7 REC_NAME=str:" + Ansi("Коваль Марія") +
                                          " VOTE_COUNT=int:0 ELECTION_NUM=int:190331 TVO_NUM=int:12"}));
  EXPECT_TRUE(messenger_.shown.empty());
  // An empty name fails the statement: the update message, false.
  EXPECT_FALSE(data.TruncateTable(""));
  // The empty name was bound as NULL, and the statement did run: it failed in the processor and
  // not while binding.
  EXPECT_EQ(ScriptedProcessor::Runs.back(), "live TRUNCATE TABLE :TABLE_NAME | TABLE_NAME=NULL");
  EXPECT_EQ(Messages("standard"), std::vector<QString>{kUpdateError});
  // Another kind binds five values to an empty text: the error reaches the caller.
  EXPECT_THROW(data.InsertNewRecord(8, "x", 2, 12), EDatabaseError);
  EXPECT_EQ(Table("t_kandidate"), Ansi("7,Коваль Марія,0,190331,12"));
}

TEST_F(DataModuleOnDatabase, ResultExecSQLResetsByTypeAndReturnExecSQLTakesTheDefault) {
  TdmData& data = Open();
  TABSVariant nullText(bftString);
  TABSVariant seven(bftInteger);
  seven.SetInteger(7);
  const std::vector<TVariant> before = {std::monostate{}, int32_t{3}, int64_t{4}, true, std::string("x"), 2.5};
  // The type the variable had decides what it is reset to: bool gives false, a string the empty
  // string, int64 a 64-bit zero. An empty variable and a double both become the 32-bit integer 0.
  const std::vector<TVariant> reset = {int32_t{0}, int32_t{0}, int64_t{0}, false, std::string(), int32_t{0}};
  // A missing row and a NULL value have to lead to the same result in both functions.
  for (const TCanned& canned : {TCanned{false, TABSVariant(bftInteger)}, TCanned{true, nullText}}) {
    ScriptedProcessor::Canned = canned;
    for (size_t i = 0; i < before.size(); ++i) {
      TVariant result = before[i];
      data.ResultExecSQL("SELECT V FROM r", {}, result);
      EXPECT_EQ(result, reset[i]) << "case " << i << (canned.row ? " (NULL)" : " (no row)");
      // Set back to its old value, so that the second call does not start from what the first one
      // left.
      result = before[i];
      data.ReturnExecSQL(TVariant(std::string("def")), "SELECT V FROM r", {}, result);
      EXPECT_EQ(result, TVariant(std::string("def")));
    }
  }
  ScriptedProcessor::Canned = TCanned{true, seven};
  TVariant result = std::string("x");
  data.ResultExecSQL("SELECT V FROM r WHERE K = :K", {int32_t{9}}, result);
  // A real value replaces the variable together with its type: the string "x" becomes the integer
  // 7.
  EXPECT_EQ(result, TVariant(int32_t{7}));
  EXPECT_EQ(ScriptedProcessor::Runs.back(), "read SELECT V FROM r WHERE K = :K | K=int:9");
  EXPECT_FALSE(data.qaResult.Active());
  // A failing query reaches the caller, and leaves the query closed.
  ScriptedProcessor::FailOn = "SELECT";
  // Queries pass their error on to the caller, while RunExecSQL turns it into a message and false.
  // The messenger therefore stays empty here.
  EXPECT_THROW(data.ResultExecSQL("SELECT V FROM r", {}, result), EABSException);
  EXPECT_THROW(data.ReturnExecSQL(TVariant(), "SELECT V FROM r", {}, result), EABSException);
  EXPECT_FALSE(data.qaResult.Active());
  EXPECT_TRUE(messenger_.shown.empty());
}

TEST_F(DataModuleOnDatabase, GetParamValueAndGetVoteTotalCount) {
  TdmData& data = Open();
  std::string value;
  data.GetParamValue("d", "VER", value);
  EXPECT_EQ(value, "1");
  data.GetParamValue("d", "NOPE", value);
  // The variable still held "1" from the call before, so this shows that the default overwrites an
  // old value.
  EXPECT_EQ(value, "d");
  data.GetParamValue("", "ABOUT", value);
  EXPECT_EQ(value, "");
  // The fixture's two candidates have 3 and 4 votes.
  EXPECT_EQ(data.GetVoteTotalCount(1), 7);
  EXPECT_EQ(ScriptedProcessor::Runs.back(), std::string("read ") + TdmData::kVoteTotalSql + " |");
  ASSERT_TRUE(data.TruncateTable("t_kandidate"));
  EXPECT_EQ(data.GetVoteTotalCount(1), 0) << "the sum of an empty table is NULL";
  EXPECT_THROW(data.GetVoteTotalCount(2), EDatabaseError) << "no statement for another kind";
  // SetParam opens the same file exclusively, so the module has to be closed first.
  module_.reset();
  SetParam("ABOUT", "NULL");
  TdmData& again = Open();
  again.GetParamValue("d", "ABOUT", value);
  EXPECT_EQ(value, "d") << "a NULL value gives the default";
}

TEST_F(DataModuleOnDatabase, GetMsWordInstructionWritesTheDocumentBesideTheProgram) {
  TdmData& data = Open();
  const QString path = folder_ + QString::fromUtf8("Інструкція користувача.odt");
  {
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // Longer than the new document, so a file that was overwritten without being cut would keep a
    // tail and fail the comparison below.
    old.write("an old, longer document that is replaced");
  }
  EXPECT_EQ(data.GetMsWordInstruction(1), path);
  EXPECT_EQ(ScriptedProcessor::Runs.back(), std::string("read ") + TdmData::kInstructionSql + " | INS_ID=int:1");
  QFile written(path);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  EXPECT_EQ(written.readAll().toStdString(), kDocument);
  EXPECT_FALSE(data.qaResult.Active());
  // Row 2 exists without content and number 3 has no row. Both give an empty path, which tells the
  // caller that there is no document to open.
  EXPECT_EQ(data.GetMsWordInstruction(2), QString()) << "NULL content";
  EXPECT_EQ(data.GetMsWordInstruction(3), QString()) << "no row";
  // Names from the database that would lead out of the folder are refused.
  for (const char* name : {".", "..", "../up.odt", "sub/x.odt", "sub\\x.odt"}) {
    SCOPED_TRACE(name);
    module_.reset();
    SetParam("HELP", std::string(name));
    TdmData& other = Open();
    // The name is read and reported as it is stored. It is the building of the path that refuses
    // it, so the refusal shows up in GetMsWordInstruction.
    EXPECT_EQ(other.InstructionFileName(), QString::fromUtf8(name));
    EXPECT_EQ(other.GetMsWordInstruction(1), QString());
  }
  // The document from the first call is still there, and the refused names added no file to the
  // folder.
  EXPECT_EQ(QDir(folder_).entryList(QDir::Files).size(), 2) << "protocol.abs and the one document only";
  // Checked separately, because the listing above covers the folder itself and not its parent.
  EXPECT_FALSE(QFile::exists(folder_ + "../up.odt"));
}

TEST(InstructionFilePath, OnlyAPlainNameOfTheFolder) {
  // The name is joined to the folder as it stands, so the folder must bring its own slash. A name
  // that is empty, is a dot entry or holds a slash, a backslash or a zero character gives an empty
  // path; the backslash is refused on each platform, not just where it separates folders.
  EXPECT_EQ(InstructionFilePath("/p/", "doc.odt"), "/p/doc.odt");
  for (const QString& name : {QString(), QString("."), QString(".."), QString("a/b"), QString("a\\b"),
                              QString("a") + QChar(0) + "b"})
    EXPECT_EQ(InstructionFilePath("/p/", name), QString()) << name.toStdString();
}

// The program's start on the module: the candidate file's 22 candidates
// replace the table's rows and the figures are reset.
TEST_F(DataModuleOnDatabase, TheStartLoadsTheCandidatesOfTheDataFile) {
  std::ifstream list(std::string(TARVELON_SOURCE_DIR) + "/data/kandidates.txt");
  std::vector<TCandidate> candidates;
  std::string line;
  while (std::getline(list, line)) {
    const size_t tab = line.find('\t');
    // Each line holds a number, a tab and a UTF-8 name. The name is converted because the data
    // file and the database both hold ANSI text.
    candidates.push_back({std::stoi(line.substr(0, tab)), Ansi(line.substr(tab + 1))});
  }
  // Also catches a list that could not be opened: the loop would then not run and the count would
  // be 0.
  ASSERT_EQ(candidates.size(), 22u);
  TDataFileHeader header;
  header.version = 1;
  header.date = DataStrToDateTime("31.03.2019 07:00:00");
  header.district = 12;
  header.dataType = 1;
  {
    // Binary mode keeps the scrambled bytes as they are, and the block closes the stream so the
    // file is complete before it is read.
    std::ofstream out(dir_.File("kandidate.dat"), std::ios::binary);
    out << EncodeDataFile(header, candidates, settings::DataFileKey());
  }
  TdmData& data = Open();
  TRecordingView view(log_);
  TfmMain window(data, messenger_, folder_, view);
  // Drops the three parameter lookups of the start, so that what follows counts the loading alone.
  ScriptedProcessor::Runs.clear();
  EXPECT_TRUE(window.GetDataFile());
  // One truncation, 22 inserts and the reset at the end.
  ASSERT_EQ(ScriptedProcessor::Runs.size(), 24u);
  EXPECT_EQ(ScriptedProcessor::Runs.front(), "live TRUNCATE TABLE :TABLE_NAME | TABLE_NAME=str:t_kandidate");
  EXPECT_NE(ScriptedProcessor::Runs.back().find("WHERE 1 = 1;  |"), std::string::npos)
      << "every protocol row is reset: " << ScriptedProcessor::Runs.back();
  std::string expected;
  for (const TCandidate& c : candidates)
    expected += (expected.empty() ? "" : ";") + std::to_string(c.id) + "," + c.name + ",0,190331,12";
  // The rows are in the order of the file, with the votes at 0, the election number from the
  // database and the district from the file's header.
  EXPECT_EQ(Table("t_kandidate"), expected);
  EXPECT_TRUE(messenger_.shown.empty());
  // Without a connection the reading ends quietly after the file checks.
  data.CloseDatabase();
  // The file is still valid, but the truncation on a closed module returns false without a
  // message, and that ends the loading.
  EXPECT_FALSE(window.GetDataFile());
  EXPECT_TRUE(messenger_.shown.empty());
}

}  // namespace
}  // namespace tarvelon
