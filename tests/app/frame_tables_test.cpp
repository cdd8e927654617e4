// The entry frame on the engine's table components of a real database: the
// filters choose the protocol row of type 1 and the active rules, typed
// figures reach the file when the control check starts, and the datasets
// to save are those attached to the database.
#include <QApplication>
#include <QGroupBox>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/TableComponents.h"
#include "app/dataaware/DBEdit.h"
#include "app/frProtocol.h"
#include "components/ABSDataSet.h"
#include "components/ABSDatabase.h"
#include "tests/app/Fakes.h"
#include "tests/app/FrameFixture.h"

namespace tarvelon::testing {
namespace {

// Answers the frame's queries: rules from a table of results (no row when
// missing), the vote total read through a table component.
class TRuleData : public TRecordingData {
 public:
  using TRecordingData::TRecordingData;
  std::map<std::string, TVariant> Results;
  std::vector<std::string> Ran;
  void ReturnExecSQL(const TVariant& def, const std::string& sql, const std::vector<TSqlValue>&,
                     TVariant& result) override {
    Ran.push_back(sql);
    auto it = Results.find(sql);
    result = it == Results.end() ? def : it->second;
  }
  int32_t GetVoteTotalCount(int32_t) override {
    TABSTable reader;
    reader.SetDatabaseName("database");
    reader.SetTableName("t_kandidate");
    reader.Open();
    int32_t sum = 0;
    for (; !reader.Eof(); reader.Next()) sum += reader.FieldByName("KND_VOTE_COUNT").AsInteger();
    return sum;
  }
};

class FrameTablesTest : public ::testing::Test {
 protected:
  FrameTablesTest() : data(log), messenger(log) {
    db.SetDatabaseName("database");
    db.SetDatabaseFileName(dir.filePath(QStringLiteral("protocol.abs")).toStdString());
    db.SetPassword("secret");
    db.Exclusive = true;
    db.CreateDatabase();
    Fill("t_protocol_dvk", ProtocolTableDefs(), {{"1", "1", "10"}, {"2", "2", "20"}});
    Fill("t_kandidate", CandidateTableDefs(), {{"1", "A", "5"}, {"2", "B", "7"}});
    Fill("t_control_list", ControlTableDefs(),
         {{"1", "E", "1", "active", "n", "SELECT 1", "A"}, {"2", "E", "1", "inactive", "n", "SELECT 2", "N"}});
  }
  ~FrameTablesTest() override {
    delete window;
    db.Close();
  }
  // Creates a table and appends rows, each text into the field of its position.
  void Fill(const char* name, std::vector<TFieldDef> defs, const std::vector<std::vector<std::string>>& rows) {
    TABSTable t;
    t.SetDatabaseName("database");
    t.SetTableName(name);
    t.StoredFieldDefs = defs;
    t.CreateTable();
    t.Open();
    for (const auto& row : rows) {
      t.Append();
      for (size_t i = 0; i < row.size(); ++i) t.Fields(static_cast<int>(i)).SetAsString(row[i]);
      t.Post();
    }
    t.Close();
  }
  int32_t Stored(const char* table, const char* field, int row = 0) {
    TABSTable reader;
    reader.SetDatabaseName("database");
    reader.SetTableName(table);
    reader.Open();
    reader.MoveBy(row);
    return reader.FieldByName(field).AsInteger();
  }

  QTemporaryDir dir;
  TABSDatabase db;
  TLog log;
  TRuleData data;
  TRecordingMessenger messenger;
  TTableComponents tables;
  QWidget* window = nullptr;
};

TEST_F(FrameTablesTest, FrameWorksOnTheDatabasesTables) {
  window = new QWidget;
  auto* layout = new QVBoxLayout(window);
  auto* frame = new TfrProtocol(data, messenger, tables, nullptr, window);
  layout->addWidget(frame);
  frame->InitFrame();
  window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));

  EXPECT_EQ(frame->dbedPRD_BAL_IN->text(), QStringLiteral("10"));  // the row of type 1
  EXPECT_EQ(frame->taProtocol()->RecordCount(), 1);
  EXPECT_EQ(frame->edPRD_VOTE_TOTAL->text(), QStringLiteral("12"));
  EXPECT_EQ(frame->gbKandidates->height(), 86);
  EXPECT_EQ(tables.DataSets(), (std::vector<TDataSet*>{frame->taProtocol(), frame->taKandidates()}));

  frame->dbedPRD_BAL_IN->setFocus();
  frame->dbedPRD_BAL_IN->selectAll();
  QTest::keyClicks(frame->dbedPRD_BAL_IN, QStringLiteral("250"));
  frame->pFormControl();
  EXPECT_EQ(Stored("t_protocol_dvk", "PRD_BAL_IN"), 250);
  EXPECT_EQ(Stored("t_protocol_dvk", "PRD_BAL_IN", 1), 20);
  EXPECT_EQ(data.Ran, (std::vector<std::string>{"SELECT 1"}));  // only the active rule
  ASSERT_FALSE(messenger.shown.empty());
  EXPECT_EQ(messenger.shown.back().how, "scroll");
  EXPECT_EQ(messenger.shown.back().kind, mtError);
  // Inserting a candidate is refused.
  EXPECT_THROW(frame->taKandidates()->Append(), EAbort);
  // The rules' table is read-only.
  frame->taControlList()->Open();
  EXPECT_FALSE(frame->taControlList()->CanModify());
  frame->taControlList()->Close();
}

}  // namespace
}  // namespace tarvelon::testing
