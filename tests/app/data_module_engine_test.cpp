// The data module on a copy of the demo database the build makes, with the
// engine's SQL processor: the parameters it reads, the figures ClearTableData
// resets (of its protocol type only), the candidates TruncateTable and the
// start-up path leave, and the instruction document it writes.
#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <string>
#include <vector>

#include "Fakes.h"
#include "app/AppTexts.h"
#include "app/dmData.h"
#include "app/fmMain.h"
#include "components/ABSSQLQueryProcessor.h"
#include "tests/storage/StorageTestSupport.h"
#include "values/ABSCollation.h"

namespace tarvelon {
namespace {

using testing::ScratchDir;
using testing::TLog;
using testing::TRecordingMessenger;
using testing::TRecordingView;

// Gives each test its own copy of the demo database and candidate file, with a module opened on
// them. Tests may therefore change or empty tables without affecting one another.
class DataModuleOnDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the module is made, because its constructor already runs queries to read
    // the parameters.
    InstallSQLQueryProcessor();
    std::filesystem::copy_file(TARVELON_DEMO_DATABASE, dir_.File("protocol.abs"));
    std::filesystem::copy_file(TARVELON_DEMO_KANDIDATE_FILE, dir_.File("kandidate.dat"));
    folder_ = QString::fromStdString(dir_.File(""));
    // File names are appended to the folder by plain concatenation, so it must end with a slash.
    if (!folder_.endsWith('/')) folder_ += '/';
    module_ = std::make_unique<TdmData>(messenger_, folder_);
  }
  void TearDown() override {
    // The module goes first, while its query processor is still installed and the scratch folder
    // still exists. The factory is global, so it is cleared for the tests that follow.
    module_.reset();
    SetQueryProcessorFactory(nullptr);
  }
  // The first value of a query as text ("NULL" for NULL or no row).
  std::string Value(const std::string& sql) {
    TVariant result;
    // ReturnExecSQL gives its default for a missing row and for a NULL alike, so the caller cannot
    // tell the two apart by this text.
    module_->ReturnExecSQL(TVariant(std::string("NULL")), sql, {}, result);
    return VariantToString(result);
  }
  std::string Figures(int32_t type) {
    // Joins the figures into one string. The two flags at the end have no comma between them: 10,
    // 11, -1, T and F give "10,11,-1,TF".
    return Value("SELECT CAST(PRD_BAL_IN AS VARCHAR(10)) || ',' || CAST(PRD_VOTER_ELECT AS VARCHAR(10)) || ',' || "
                 "CAST(PRD_AKT_BAL AS VARCHAR(10)) || ',' || PRD_ISRECALC || PRD_VOTING_INVALID "
                 "FROM t_protocol_dvk WHERE PRD_TYPE = " +
                 std::to_string(type));
  }

  ScratchDir dir_;
  QString folder_;
  TLog log_;
  TRecordingMessenger messenger_{log_};
  // Declared last, so it is destroyed before the messenger and the folder it was built with.
  std::unique_ptr<TdmData> module_;
};

TEST_F(DataModuleOnDemo, OpensTheDemoDatabaseAndReadsItsParameters) {
  ASSERT_TRUE(module_->Connected());
  EXPECT_TRUE(messenger_.shown.empty());
  EXPECT_EQ(module_->ElectionCode(), 190331);
  EXPECT_EQ(module_->InstructionFileName(), QString::fromUtf8("Інструкція користувача.odt"));
  std::string about;
  module_->GetParamValue("", "ABOUT", about);
  // Database text is in the ANSI code page and the literal is UTF-8, so the value is converted
  // before the search.
  EXPECT_NE(AnsiToUtf8(about).find("дільничної виборчої комісії"), std::string::npos) << AnsiToUtf8(about);
  std::string missing;
  module_->GetParamValue("d", "NOPE", missing);
  EXPECT_EQ(missing, "d");
  EXPECT_EQ(module_->GetVoteTotalCount(1), 0) << "the sum of an empty table";
}

TEST_F(DataModuleOnDemo, TheModuleHoldsItsComponentsLoadedAndOutOfDesignMode) {
  ASSERT_EQ(module_->ComponentCount(), 2);
  EXPECT_EQ(&module_->Components(0), &module_->dbMain);
  EXPECT_EQ(&module_->Components(1), &module_->qaResult);
  EXPECT_EQ(module_->dbMain.Name(), "dbMain");
  EXPECT_EQ(module_->dbMain.Owner(), module_.get());
  for (int i = 0; i < module_->ComponentCount(); ++i) {
    EXPECT_FALSE(module_->Components(i).Loading()) << i;
    EXPECT_FALSE(module_->Components(i).DesignMode()) << i;
  }
  EXPECT_FALSE(module_->Loading());
}

TEST_F(DataModuleOnDemo, ClearTableDataResetsItsProtocolTypeOnly) {
  // The demo holds a single protocol row, of type 1. A second type is needed to show what the
  // reset leaves alone.
  ASSERT_TRUE(module_->RunExecSQL(
      "INSERT INTO t_protocol_dvk (PRD_ID, PRD_TYPE, PRD_BAL_IN, PRD_VOTER_ELECT, PRD_AKT_BAL, PRD_ISRECALC, "
      "PRD_VOTING_INVALID) VALUES (2, 2, 20, 21, 22, 'T', 'T')",
      {}));
  // PRD_VOTING_INVALID is not set here, so the flags read "TF" before the reset and "FF" after it.
  ASSERT_TRUE(module_->RunExecSQL("UPDATE t_protocol_dvk SET PRD_BAL_IN = :A, PRD_VOTER_ELECT = :B, "
                                  "PRD_AKT_BAL = :C, PRD_ISRECALC = 'T' WHERE PRD_TYPE = 1",
                                  {int32_t{10}, int32_t{11}, int32_t{-1}}));
  ASSERT_TRUE(module_->InsertNewRecord(1, "a", 1, 12));
  // The table has just this one candidate, so its 9 votes are also the total.
  ASSERT_TRUE(module_->RunExecSQL("UPDATE t_kandidate SET KND_VOTE_COUNT = 9", {}));
  EXPECT_EQ(Figures(1), "10,11,-1,TF");
  EXPECT_EQ(module_->GetVoteTotalCount(1), 9);

  EXPECT_TRUE(module_->ClearTableData(1));
  EXPECT_EQ(Figures(1), "0,0,0,FF");
  EXPECT_EQ(Figures(2), "20,21,22,TT") << "another protocol type stays";
  EXPECT_EQ(module_->GetVoteTotalCount(1), 0);
  EXPECT_EQ(Value("SELECT COUNT(*) FROM t_kandidate"), "1") << "the candidates stay";

  // The row of type 1 is already zero, so the type 2 row, untouched by the first call, is the one
  // that shows the difference.
  EXPECT_TRUE(module_->ClearTableData(0));
  EXPECT_EQ(Figures(2), "0,0,0,FF") << "0 resets every type";
  EXPECT_TRUE(messenger_.shown.empty());
}

TEST_F(DataModuleOnDemo, TruncateTableEmptiesTheCandidatesAndRefusesAnEmptyName) {
  ASSERT_TRUE(module_->InsertNewRecord(3, "c", 1, 12));
  EXPECT_TRUE(module_->TruncateTable("t_kandidate"));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM t_kandidate"), "0");
  EXPECT_TRUE(messenger_.shown.empty());
  // The empty name makes the statement fail. The module turns that into false and one message
  // instead of an exception.
  EXPECT_FALSE(module_->TruncateTable(""));
  ASSERT_EQ(messenger_.shown.size(), 1u);
  EXPECT_EQ(messenger_.shown[0].text, QString::fromUtf8(texts::kUpdateError));
  EXPECT_EQ(Value("SELECT COUNT(*) FROM t_protocol_dvk"), "1") << "nothing else was emptied";
}

TEST_F(DataModuleOnDemo, TheStartLoadsTheDemoCandidatesAndResetsTheFigures) {
  ASSERT_TRUE(module_->RunExecSQL("UPDATE t_protocol_dvk SET PRD_BAL_IN = 5", {}));
  // This row stands for data left by an earlier run. Number 99 is looked for again below to prove
  // that the start replaces the candidates and does not add to them.
  ASSERT_TRUE(module_->InsertNewRecord(99, "old", 1, 1));
  TRecordingView view(log_);
  TfmMain window(*module_, messenger_, folder_, view);
  EXPECT_TRUE(window.GetDataFile());
  EXPECT_TRUE(messenger_.shown.empty());
  EXPECT_EQ(Value("SELECT COUNT(*) FROM t_kandidate"), "22");
  // The same 22 as the plain count, so each loaded row meets the condition. The election number
  // comes from the ELECT parameter, and the votes start at 0.
  EXPECT_EQ(Value("SELECT COUNT(*) FROM t_kandidate WHERE KND_ELECTION = 190331 AND KND_TVO = 12 AND "
                  "KND_VOTE_COUNT = 0"),
            "22");
  EXPECT_EQ(Value("SELECT COUNT(*) FROM t_kandidate WHERE KND_ID = 99"), "0");
  // The reset is part of the start itself: PRD_BAL_IN was set to 5 above.
  EXPECT_EQ(Figures(1), "0,0,0,FF");
}

TEST_F(DataModuleOnDemo, TheInstructionIsWrittenAsTheOpenDocumentText) {
  const QString path = module_->GetMsWordInstruction(1);
  ASSERT_EQ(path, folder_ + QString::fromUtf8("Інструкція користувача.odt"));
  QFile written(path);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QByteArray bytes = written.readAll();
  // An OpenDocument file is a ZIP archive, which begins with this signature. Its mimetype entry is
  // stored uncompressed, so the type can be found as plain bytes.
  EXPECT_TRUE(bytes.startsWith("PK\x03\x04"));
  EXPECT_TRUE(bytes.contains("application/vnd.oasis.opendocument.text"));
}

}  // namespace
}  // namespace tarvelon
