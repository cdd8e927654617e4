// The demo database the build makes from data/: the administrator's tool
// finds it sound, and its control rules, run as F7 runs them (in stored
// order, the first value of each above 0 meaning violated), fire exactly
// where the protocol breaks them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../storage/StorageTestSupport.h"
#include "components/ABSLocalCursor.h"
#include "components/ABSLocalSQLProcessor.h"
#include "components/ABSLocalSession.h"
#include "tarvelon_settings.h"

namespace tarvelon {
namespace {

using tarvelon::testing::ScratchDir;

struct TRule {
  int32_t id;
  std::string type, sql, state;
};

// A copy of the demo database in a scratch folder, open with the build's
// password.
class DemoDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(TARVELON_DEMO_DATABASE, dir_.File("protocol.abs"));
    session_.DatabaseName = "demo";
    session_.DatabaseFileName = dir_.File("protocol.abs");
    session_.Password.Password = settings::DatabasePassword();
    session_.SetConnected(true);
    processor_ = std::make_unique<TABSLocalSQLProcessor>(session_);
  }
  void TearDown() override {
    processor_.reset();
    session_.SetConnected(false);
  }

  TABSCursor* Run(const std::string& sql) {
    processor_->Params().Clear();
    return processor_->ExecSQL(sql);
  }
  // The first value of the first row as an integer; NULL or no row is 0.
  int32_t FirstValue(const std::string& sql) {
    TABSCursor* result = Run(sql);
    if (!result) return 0;
    result->First();
    if (result->GetRecord(grmNext) != grOK) return 0;
    TABSVariant v;
    processor_->ResultValue(0, v);
    return v.IsNull() ? 0 : v.GetInteger();
  }
  std::vector<TRule> Rules() {
    std::vector<TRule> rules;
    TABSCursor* result = Run("SELECT CNT_ID, CNT_TYPE, CNT_SQL, CNT_ST FROM t_control_list");
    result->First();
    while (result->GetRecord(grmNext) == grOK) {
      TABSVariant v[4];
      for (int i = 0; i < 4; ++i) processor_->ResultValue(i, v[i]);
      rules.push_back({v[0].GetInteger(), v[1].GetString(), v[2].GetString(), v[3].GetString()});
    }
    return rules;
  }
  // The ids of the active rules that the current protocol violates.
  std::set<int32_t> Fired() {
    std::set<int32_t> fired;
    for (const TRule& rule : Rules())
      if (rule.state == "A" && FirstValue(rule.sql) > 0) fired.insert(rule.id);
    return fired;
  }

  ScratchDir dir_;
  TABSLocalSession session_;
  std::unique_ptr<TABSLocalSQLProcessor> processor_;
};

TEST_F(DemoDatabase, TheToolFindsItSound) {
  // The password reaches the tool through a file only this user can read.
  const std::string password = dir_.File("password");
  {
    std::ofstream out(password);
    out << settings::DatabasePassword() << '\n';
  }
  ASSERT_EQ(::chmod(password.c_str(), 0600), 0);
  const std::string command = std::string("'") + TARVELON_DB_TOOL + "' check --password-file '" + password + "' '" +
                              dir_.File("protocol.abs") + "' >/dev/null";
  processor_.reset();
  session_.SetConnected(false);
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(DemoDatabase, HoldsItsParametersAndAnEmptyProtocol) {
  EXPECT_EQ(FirstValue("SELECT COUNT(*) FROM t_parameter WHERE PRM_CODE IN ('VER', 'ELECT', 'HELP', 'ABOUT')"), 4);
  EXPECT_EQ(FirstValue("SELECT PRM_VALUE FROM t_parameter WHERE PRM_CODE = 'VER'"), 1);
  EXPECT_EQ(FirstValue("SELECT COUNT(*) FROM t_protocol_dvk WHERE PRD_TYPE = 1"), 1);
  EXPECT_EQ(FirstValue("SELECT COUNT(*) FROM t_kandidate"), 0) << "the program loads them at start";
  // The instruction in row 1 is an OpenDocument text (a zip archive).
  TABSLocalCursor instruction(session_, "t_instruction");
  instruction.OpenTable();
  instruction.First();
  ASSERT_EQ(instruction.GetRecord(grmNext), grOK);
  TABSVariant id;
  instruction.GetFieldValue(id, 0);
  EXPECT_EQ(id.GetInteger(), 1);
  TABSStream* stream = instruction.OpenBlob(1, bsmRead);
  std::string bytes;
  char chunk[4096];
  for (int64_t n; (n = stream->Read(chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(n));
  instruction.CloseBlob(1);
  EXPECT_EQ(bytes.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_NE(bytes.find("application/vnd.oasis.opendocument.text"), std::string::npos);
}

TEST_F(DemoDatabase, TheRulesStandInTheirOrderAllActive) {
  std::string kinds;
  std::vector<int32_t> ids;
  for (const TRule& rule : Rules()) {
    kinds += rule.type;
    ids.push_back(rule.id);
    EXPECT_EQ(rule.state, "A") << rule.id;
  }
  EXPECT_EQ(kinds, "EEEEEEEEEWWWWWWW");
  std::vector<int32_t> expected;
  for (int32_t i = 1; i <= 16; ++i) expected.push_back(i);
  EXPECT_EQ(ids, expected);
}

TEST_F(DemoDatabase, EachRuleFiresExactlyWhereTheProtocolBreaksIt) {
  // The empty protocol of the demo warns that п.1 and п.2 are 0, nothing else.
  EXPECT_EQ(Fired(), (std::set<int32_t>{15, 16}));

  // A correct, complete protocol: extract 1000, п.1 1000, п.2 900, п.3 20,
  // п.4 200, п.5 780, п.6 20, п.7 800, п.8 5, п.9 795, п.10 15, and three
  // candidates with 500 + 200 + 80 = п.11 780.
  const std::string correct =
      "UPDATE t_protocol_dvk SET PRD_TVO_BAL_TOTAL = 1000, PRD_BAL_IN = 1000, PRD_LIST_VOTER = 900, "
      "PRD_ADDLIST_VOTER = 20, PRD_BAL_UNUSED = 200, PRD_IN_VOTER = 780, PRD_OUT_VOTER = 20, "
      "PRD_BAL_VOTER = 800, PRD_BAL_NOCALC = 5, PRD_VOTER_ELECT = 795, PRD_BAL_VOID = 15, "
      "PRD_AKT_BALOVKVD = 0, PRD_AKT_BAL = 0, PRD_AKT_GETBAL = 0, PRD_AKT_VOTER = 0, "
      "PRD_ISRECALC = 'F', PRD_VOTING_INVALID = 'F' WHERE PRD_TYPE = 1";
  Run("INSERT INTO t_kandidate (KND_ID, KND_FULL_NAME, KND_VOTE_COUNT, KND_ELECTION, KND_TVO) VALUES "
      "(1, 'A', 500, 190331, 12), (2, 'B', 200, 190331, 12), (3, 'C', 80, 190331, 12)");
  Run(correct);
  EXPECT_EQ(Fired(), std::set<int32_t>{}) << "a correct protocol fires no rule";

  struct Case {
    const char* what;
    std::string change;
    std::set<int32_t> fired;
    bool fewVoters = false;  // the candidates' votes 0, 19, 0 instead of 500, 200, 80
  } cases[] = {
      {"extract - п.1 <> №1", "PRD_TVO_BAL_TOTAL = 1001", {1}},
      {"№1 drawn up", "PRD_TVO_BAL_TOTAL = 1001, PRD_AKT_BALOVKVD = 1", {10}},
      {"п.1 - (п.4 + п.7) <> №2", "PRD_BAL_UNUSED = 201", {2}},
      {"№2 drawn up", "PRD_BAL_UNUSED = 201, PRD_AKT_BAL = -1", {11}},
      {"п.7 - (п.5 + п.6) <> №3", "PRD_IN_VOTER = 779", {3}},
      {"№3 drawn up", "PRD_IN_VOTER = 779, PRD_AKT_GETBAL = 1", {12}},
      {"п.9 - (п.10 + п.11) <> №4", "PRD_BAL_VOID = 16", {4}},
      {"№4 drawn up", "PRD_BAL_VOID = 16, PRD_AKT_VOTER = -1", {13}},
      {"п.5 > п.2", "PRD_LIST_VOTER = 700", {5}},
      {"п.6 > п.3", "PRD_ADDLIST_VOTER = 19", {6}},
      {"п.8 + п.9 > п.7", "PRD_BAL_NOCALC = 6", {7}},
      {"п.10 > п.9", "PRD_BAL_VOID = 796, PRD_AKT_VOTER = -781", {8, 13}},
      {"the vote declared invalid with figures", "PRD_VOTING_INVALID = 'T'", {14}},
      // п.2 = 0 with a protocol that is otherwise whole: only п.3's 20
      // voters, 20 ballots given out, 19 votes for the first candidate.
      {"п.2 = 0", "PRD_LIST_VOTER = 0, PRD_IN_VOTER = 0, PRD_BAL_VOTER = 20, PRD_BAL_UNUSED = 980, "
                  "PRD_BAL_NOCALC = 0, PRD_VOTER_ELECT = 20, PRD_BAL_VOID = 1", {15}, true},
      // An empty п.2 cannot hold п.5 either.
      {"п.2 empty", "PRD_LIST_VOTER = NULL, PRD_IN_VOTER = 0, PRD_BAL_VOTER = 20, PRD_BAL_UNUSED = 980, "
                    "PRD_BAL_NOCALC = 0, PRD_VOTER_ELECT = 20, PRD_BAL_VOID = 1", {5, 15}, true},
  };
  for (const Case& c : cases) {
    Run(correct);
    const bool few = c.fewVoters;
    Run(std::string("UPDATE t_kandidate SET KND_VOTE_COUNT = ") + (few ? "0" : "500") + " WHERE KND_ID = 1");
    Run(std::string("UPDATE t_kandidate SET KND_VOTE_COUNT = ") + (few ? "19" : "200") + " WHERE KND_ID = 2");
    Run(std::string("UPDATE t_kandidate SET KND_VOTE_COUNT = ") + (few ? "0" : "80") + " WHERE KND_ID = 3");
    Run("UPDATE t_protocol_dvk SET " + c.change + " WHERE PRD_TYPE = 1");
    EXPECT_EQ(Fired(), c.fired) << c.what;
  }

  // A candidate's votes above п.9 (the sum then breaks №4's rule as well).
  Run(correct);
  Run("UPDATE t_kandidate SET KND_VOTE_COUNT = 796 WHERE KND_ID = 1");
  EXPECT_EQ(Fired(), (std::set<int32_t>{4, 9}));
  // Without candidates п.11 is 0.
  Run("DELETE FROM t_kandidate");
  Run("UPDATE t_protocol_dvk SET PRD_AKT_VOTER = 780 WHERE PRD_TYPE = 1");
  EXPECT_EQ(Fired(), std::set<int32_t>{13});
}

}  // namespace
}  // namespace tarvelon
