// The protocol entry frame on a copy of the demo database with the engine's
// SQL processor, driven from the keyboard as an operator drives it: the
// figures typed reach t_protocol_dvk and t_kandidate, and F7's check runs the
// demo's control rules on them.
#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/AppTexts.h"
#include "app/dataaware/DBEdit.h"
#include "app/dataaware/DBGrid.h"
#include "app/dmData.h"
#include "app/fmMain.h"
#include "app/frProtocol.h"
#include "components/ABSSQLQueryProcessor.h"
#include "tests/app/Fakes.h"
#include "tests/storage/StorageTestSupport.h"

namespace tarvelon::testing {
namespace {

class FrameOnDemo : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallSQLQueryProcessor();
    std::filesystem::copy_file(TARVELON_DEMO_DATABASE, dir_.File("protocol.abs"));
    std::filesystem::copy_file(TARVELON_DEMO_KANDIDATE_FILE, dir_.File("kandidate.dat"));
    QString folder = QString::fromStdString(dir_.File(""));
    if (!folder.endsWith('/')) folder += '/';
    module_ = std::make_unique<TdmData>(messenger_, folder);
    ASSERT_TRUE(module_->Connected());
    TRecordingView view(log_);
    TfmMain start(*module_, messenger_, folder, view);
    ASSERT_TRUE(start.GetDataFile());
    window_ = std::make_unique<QWidget>();
    auto* layout = new QVBoxLayout(window_.get());
    frame_ = new TfrProtocol(*module_, messenger_, *module_, [] {}, window_.get());
    layout->addWidget(frame_);
    frame_->InitFrame();
    window_->resize(900, 720);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    window_->activateWindow();
    QApplication::processEvents();
  }
  void TearDown() override {
    if (frame_) frame_->pCloseDataSets();
    window_.reset();
    module_.reset();
    SetQueryProcessorFactory(nullptr);
  }
  // Types over the whole text of the focused edit, then Enter.
  void TypeAndEnter(const QString& keys) {
    auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    if (edit) edit->selectAll();
    for (QChar c : keys) QTest::keyClicks(QApplication::focusWidget(), QString(c));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  }
  std::string Value(const std::string& sql) {
    TVariant result;
    module_->ReturnExecSQL(TVariant(std::string("NULL")), sql, {}, result);
    return VariantToString(result);
  }

  ScratchDir dir_;
  TLog log_;
  TRecordingMessenger messenger_{log_};
  std::unique_ptr<TdmData> module_;
  std::unique_ptr<QWidget> window_;
  TfrProtocol* frame_ = nullptr;
};

TEST_F(FrameOnDemo, AProtocolTypedFromTheKeyboardIsCheckedByTheDemoRules) {
  ASSERT_EQ(frame_->taKandidates()->RecordCount(), 22);
  frame_->dbedPRD_TVO_BAL_TOTAL->setFocus(Qt::MouseFocusReason);
  QApplication::processEvents();
  // The extract figure, items 1 to 10, then the first three candidates' votes.
  for (const char* figure : {"1000", "1000", "900", "20", "200", "780", "20", "800", "5", "795", "15"})
    TypeAndEnter(QString::fromLatin1(figure));
  ASSERT_EQ(QApplication::focusWidget(), frame_->dbGridKandidates);
  for (const char* votes : {"500", "200", "80"}) TypeAndEnter(QString::fromLatin1(votes));
  EXPECT_EQ(frame_->edPRD_VOTE_TOTAL->text(), QStringLiteral("780"));

  messenger_.shown.clear();
  frame_->pFormControl();
  ASSERT_EQ(messenger_.shown.size(), 1u);
  EXPECT_EQ(messenger_.shown[0].text, QString::fromUtf8(texts::kNoErrorsFound));
  EXPECT_EQ(Value("SELECT PRD_VOTER_ELECT FROM t_protocol_dvk WHERE PRD_TYPE = 1"), "795");
  EXPECT_EQ(Value("SELECT SUM(KND_VOTE_COUNT) FROM t_kandidate"), "780");

  // One unused ballot too many breaks п.1 - (п.4 + п.7) = №2: an error.
  frame_->dbedPRD_BAL_UNUSED->setFocus(Qt::MouseFocusReason);
  QApplication::processEvents();
  TypeAndEnter(QStringLiteral("201"));
  messenger_.shown.clear();
  frame_->pFormControl();
  ASSERT_EQ(messenger_.shown.size(), 1u);
  EXPECT_EQ(messenger_.shown[0].how, "scroll");
  EXPECT_EQ(messenger_.shown[0].kind, mtError);
  const QString report = messenger_.shown[0].text;
  EXPECT_TRUE(report.startsWith(QString::fromUtf8("Параметри повинні відповідати наступним умовам:"))) << report.toStdString();
  EXPECT_TRUE(report.contains(QString::fromUtf8("№2"))) << report.toStdString();
  EXPECT_FALSE(report.contains(QString::fromUtf8("№1"))) << report.toStdString();
}


// Enter moves to the next figure with its whole text selected, so that the
// digits typed there replace the 0 it shows rather than follow it, also in a
// window that is not the active one (as under a bare X server).
TEST_F(FrameOnDemo, TypingAfterEnterReplacesTheNextFigure) {
  frame_->dbedPRD_TVO_BAL_TOTAL->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  QWidget other;
  other.show();
  other.activateWindow();
  QApplication::processEvents();
  QTest::keyClicks(frame_->dbedPRD_TVO_BAL_TOTAL, QStringLiteral("1200"));
  QTest::keyClick(frame_->dbedPRD_TVO_BAL_TOTAL, Qt::Key_Return);
  QApplication::processEvents();
  auto* next = qobject_cast<QLineEdit*>(window_->focusWidget());
  ASSERT_NE(next, nullptr);
  ASSERT_NE(next, frame_->dbedPRD_TVO_BAL_TOTAL);
  EXPECT_EQ(next->selectedText(), next->text());
  QTest::keyClicks(next, QStringLiteral("1200"));
  EXPECT_EQ(next->text(), QStringLiteral("1200"));
}

}  // namespace
}  // namespace tarvelon::testing
