// The program's start, the main window's logic and its widgets, and the
// data module without a database engine.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QToolBar>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTest>
#include <QToolButton>
#include <QPushButton>
#include <gtest/gtest.h>

#include "Fakes.h"
#include "app/AppTexts.h"
#include "app/Application.h"
#include "app/MainWindow.h"
#include "app/ProgramStart.h"
#include "app/dmData.h"
#include "app/fmAbout.h"
#include "tarvelon_settings.h"
#include "values/ABSCollation.h"

namespace tarvelon {
namespace {

using testing::TFakeFrame;
using testing::TLog;
using testing::TRecordingData;
using testing::TRecordingMessenger;
using testing::TRecordingView;

const QString kTitle = QString::fromUtf8(texts::kApplicationTitle);
const QString kIntegrity = QString::fromUtf8(
    "Порушена цілісність програми \"Вибори Президента України. Тарвелон\", зверніться в ОВК з актуальною версією.");

// The folder beside the executable, with the files a test asks for.
class TFolder {
 public:
  TFolder() { EXPECT_TRUE(dir_.isValid()); }
  QString Path() const { return dir_.path() + QLatin1Char('/'); }
  void Write(const QString& name, const std::string& content) {
    QFile f(Path() + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content.data(), static_cast<qint64>(content.size()));
  }
  bool Exists(const QString& name) const { return QFileInfo::exists(Path() + name); }

 private:
  QTemporaryDir dir_;
};

std::string CandidateFile(int version, const std::vector<TCandidate>& candidates, int type = 1) {
  TDataFileHeader header;
  header.version = version;
  header.date = DataStrToDateTime("31.03.2024 08:00:05");
  header.district = 12;
  header.dataType = type;
  return EncodeDataFile(header, candidates, settings::DataFileKey());
}

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override { SetApplicationTitle(kTitle); }
  TLog log;
  TRecordingData data{log};
  TRecordingMessenger messenger{log};
  TRecordingView view{log};
  TFolder folder;
  TFakeFrame* lastFrame = nullptr;

  TfmMain::TFrameFactory Frames(bool failInit = false) {
    return [this, failInit](TfmMain&) {
      auto frame = std::make_unique<TFakeFrame>(log);
      frame->failInit = failInit;
      lastFrame = frame.get();
      return frame;
    };
  }
};

TEST_F(MainWindowTest, StartChecksDatabaseFileThenDataFile) {
  struct Case {
    bool database, dataFile;
    const char* message;  // before the path
    bool started;
  } cases[] = {
      {false, false, "Файл бази даних \"", false},  // only the database message
      {false, true, "Файл бази даних \"", false},
      {true, false, "Файл з даними \"", false},
      {true, true, nullptr, true},
  };
  for (const Case& c : cases) {
    TFolder dir;
    if (c.database) dir.Write(QStringLiteral("protocol.abs"), "x");
    if (c.dataFile) dir.Write(QStringLiteral("kandidate.dat"), "x");
    TLog startLog;
    TRecordingMessenger shown(startLog);
    TProgramStart start;
    start.messenger = &shown;
    start.exeFolder = dir.Path();
    start.createDataModule = [&] {
      startLog.push_back("create-data-module");
      return std::make_unique<TRecordingData>(startLog);
    };
    start.runMainWindow = [&](IDataModule&) {
      startLog.push_back("run-window");
      return 0;
    };
    SetApplicationTitle(QStringLiteral("something else"));
    EXPECT_EQ(RunProgram(start), 0);
    EXPECT_EQ(ApplicationTitle(), kTitle);
    if (c.started) {
      EXPECT_EQ(startLog, (TLog{"create-data-module", "run-window"}));
    } else {
      const QString file = c.database ? QStringLiteral("kandidate.dat") : QStringLiteral("protocol.abs");
      ASSERT_EQ(shown.shown.size(), 1u);
      EXPECT_EQ(shown.shown[0].text, QString::fromUtf8(c.message) + dir.Path() + file + QString::fromUtf8("\" відсутній."));
      EXPECT_EQ(shown.shown[0].kind, mtError);
      EXPECT_EQ(shown.shown[0].buttons, mbOKOnly);
      EXPECT_EQ(startLog.size(), 1u);  // nothing created
    }
  }
}

TEST_F(MainWindowTest, GoodStartLoadsCandidatesResetsFiguresAndBuildsFrame) {
  folder.Write(QStringLiteral("kandidate.dat"), CandidateFile(1, {{1, "A"}, {2, "\xC1"}}));
  TfmMain form(data, messenger, folder.Path(), view, Frames());
  form.FormCreate();
  EXPECT_EQ(log, (TLog{"maximize", "truncate:t_kandidate", "insert:1:A:1:12", "insert:2:\xC1:1:12", "clear:-1",
                       "frame-init"}));
  EXPECT_TRUE(messenger.shown.empty());
  EXPECT_EQ(form.DataFileVersion, 1);
  EXPECT_EQ(QString::fromStdString(DataDateTimeToStr(form.DataFileDate)), QStringLiteral("31.03.2024 08:00:05"));
  const QString caption = kTitle + QStringLiteral(". ");
  EXPECT_EQ(view.caption, caption);
  EXPECT_EQ(ApplicationTitle(), caption);
  ASSERT_NE(form.ProtocolFrame(), nullptr);
  EXPECT_EQ(view.placed, form.ProtocolFrame()->Widget());

  form.FormShow();
  EXPECT_EQ(log.back(), "frame-focus");
  for (TMainAction a : {acClear, acControl, acInstrunction, acAbout, acExit}) EXPECT_TRUE(form.ActionEnabled(a));
  form.Execute(acControl);
  form.Execute(acClear);
  EXPECT_EQ(log[log.size() - 2], "frame-control");
  EXPECT_EQ(log.back(), "frame-clear");

  form.Execute(acAbout);
  EXPECT_EQ(view.aboutVersion, QStringLiteral("1.0.0.0"));
  EXPECT_EQ(view.aboutDate, QStringLiteral("31.03.2024 08:00:05"));
}

TEST_F(MainWindowTest, BadDataFilesEndInTheIntegrityMessage) {
  const std::string good = CandidateFile(1, {{1, "A"}});
  std::string changed = good;
  changed[3] ^= 1;
  struct Case {
    std::string content;
    int32_t version;
  } cases[] = {
      {"", -1}, {"\x01", -1}, {good.substr(0, good.size() / 2), -1}, {changed, -1},
      {CandidateFile(2, {{1, "A"}}), 2}, {CandidateFile(0, {{1, "A"}}), 0},
  };
  for (const Case& c : cases) {
    log.clear();
    messenger.shown.clear();
    data.connected = true;
    folder.Write(QStringLiteral("kandidate.dat"), c.content);
    TfmMain form(data, messenger, folder.Path(), view, Frames());
    form.FormCreate();
    ASSERT_EQ(messenger.shown.size(), 1u);
    EXPECT_EQ(messenger.shown[0].text, kIntegrity);
    EXPECT_EQ(messenger.shown[0].kind, mtError);
    EXPECT_EQ(messenger.shown[0].buttons, mbOKOnly);
    // Nothing was written, the database is closed, no frame.
    EXPECT_EQ(log, (TLog{"maximize", "dlg:" + kIntegrity.toStdString(), "close-database"}));
    EXPECT_EQ(form.DataFileVersion, c.version);
    EXPECT_EQ(form.ProtocolFrame(), nullptr);
    form.pCheckActions();
    EXPECT_FALSE(form.ActionEnabled(acClear));
    EXPECT_FALSE(form.ActionEnabled(acControl));
    EXPECT_FALSE(form.ActionEnabled(acInstrunction));
    EXPECT_TRUE(form.ActionEnabled(acAbout));
    EXPECT_TRUE(form.ActionEnabled(acExit));
  }
}

TEST_F(MainWindowTest, DisconnectedDatabaseEndsReadingQuietly) {
  folder.Write(QStringLiteral("kandidate.dat"), CandidateFile(1, {{1, "A"}}));
  data.connected = false;
  TfmMain form(data, messenger, folder.Path(), view, Frames());
  form.FormCreate();
  EXPECT_TRUE(messenger.shown.empty());
  EXPECT_EQ(log, (TLog{"maximize", "truncate:t_kandidate", "close-database"}));
  EXPECT_EQ(form.ProtocolFrame(), nullptr);
  EXPECT_EQ(view.caption, QString());  // the caption is set only after a good read
}

TEST_F(MainWindowTest, FailedInsertStopsWithoutResettingFigures) {
  folder.Write(QStringLiteral("kandidate.dat"), CandidateFile(1, {{1, "A"}, {2, "B"}, {3, "C"}}));
  data.failInsertAt = 1;
  TfmMain form(data, messenger, folder.Path(), view, Frames());
  form.FormCreate();
  EXPECT_EQ(log, (TLog{"maximize", "truncate:t_kandidate", "insert:1:A:1:12", "insert:2:B:1:12", "close-database"}));
  EXPECT_TRUE(messenger.shown.empty());
}

TEST_F(MainWindowTest, DataFileVanishedAfterStartIsReportedWithItsOwnText) {
  TfmMain form(data, messenger, folder.Path(), view, Frames());
  form.FormCreate();
  ASSERT_EQ(messenger.shown.size(), 1u);
  EXPECT_EQ(messenger.shown[0].how, "default");
  EXPECT_EQ(messenger.shown[0].text,
            QString::fromUtf8("Файл з даними \"") + folder.Path() + QString::fromUtf8("kandidate.dat\" відсутній."));
  EXPECT_EQ(form.ProtocolFrame(), nullptr);
}

TEST_F(MainWindowTest, FrameErrorsAreShownWithTheirText) {
  folder.Write(QStringLiteral("kandidate.dat"), CandidateFile(1, {{1, "A"}}));
  {
    TfmMain form(data, messenger, folder.Path(), view, Frames(/*failInit=*/true));
    form.FormCreate();
    ASSERT_EQ(messenger.shown.size(), 1u);
    EXPECT_EQ(messenger.shown[0].text,
              QString::fromUtf8("Виникла помилка при ініціалізації програми: table t_kandidate is missing"));
    EXPECT_NE(form.ProtocolFrame(), nullptr);  // what was built stays
    lastFrame->failRelease = true;
    log.clear();
    form.CloseFrame();
    EXPECT_EQ(log, (TLog{"frame-close-datasets", "frame-release",
                         "dlg:Виникла помилка при закритті програми: cannot free", "frame-destroyed"}));
    EXPECT_EQ(form.ProtocolFrame(), nullptr);
    form.CloseFrame();  // harmless without a frame
  }
  // Without a frame to build, the same message names the reason.
  messenger.shown.clear();
  TfmMain form(data, messenger, folder.Path(), view);
  form.FormCreate();
  ASSERT_EQ(messenger.shown.size(), 1u);
  EXPECT_TRUE(messenger.shown[0].text.startsWith(QString::fromUtf8(texts::kInitError)));
  EXPECT_EQ(messenger.shown[0].text,
            QString::fromUtf8(texts::kInitError) + QString::fromUtf8(texts::kFrameUnavailable));
}

TEST_F(MainWindowTest, CloseQuestionDecidesAndDeletesTheInstruction) {
  folder.Write(QStringLiteral("kandidate.dat"), CandidateFile(1, {{1, "A"}}));
  struct Case {
    int answer;
    bool instructionThere;
  } cases[] = {{mrNo, true}, {mrCancel, true}, {mrYes, true}, {mrYes, false}};
  for (const Case& c : cases) {
    if (c.instructionThere) folder.Write(QStringLiteral("instr.doc"), "doc");
    TfmMain form(data, messenger, folder.Path(), view, Frames());
    form.FormCreate();
    messenger.shown.clear();
    messenger.answers = {c.answer};
    const bool closes = form.FormCloseQuery();
    EXPECT_EQ(closes, c.answer == mrYes);
    ASSERT_EQ(messenger.shown.size(), 1u);
    EXPECT_EQ(messenger.shown[0].text, QString::fromUtf8("Ви дійсно бажаєте закрити програму?"));
    EXPECT_EQ(messenger.shown[0].kind, mtConfirmation);
    EXPECT_EQ(messenger.shown[0].buttons, mbYesNo);
    EXPECT_EQ(folder.Exists(QStringLiteral("instr.doc")), c.instructionThere && !closes);
    EXPECT_EQ(form.ProtocolFrame() == nullptr, closes);
  }
}

TEST_F(MainWindowTest, InstructionNameNeverLeadsOutOfTheFolder) {
  TfmMain form(data, messenger, folder.Path(), view);
  struct Case {
    const char* name;
    bool kept;
  } cases[] = {{"instr.doc", true}, {"", false}, {"..", false}, {"../x.doc", false},
               {"a/b.doc", false}, {"a\\b.doc", false}, {"/etc/x", false}};
  for (const Case& c : cases) {
    data.instructionName = QString::fromUtf8(c.name);
    EXPECT_EQ(form.InstructionPath(), c.kept ? folder.Path() + QString::fromUtf8(c.name) : QString()) << c.name;
  }
  // A folder of that name is not deleted.
  QDir(folder.Path()).mkdir(QStringLiteral("sub"));
  TfmMain::DeleteInstruction(folder.Path() + QStringLiteral("sub"));
  EXPECT_TRUE(folder.Exists(QStringLiteral("sub")));
  TfmMain::DeleteInstruction(folder.Path() + QStringLiteral("none.doc"));  // no file: nothing happens
}

TEST_F(MainWindowTest, HintsSwitchTheSimplePanel) {
  TfmMain form(data, messenger, folder.Path(), view);
  form.ShowHint(QStringLiteral("Вихід"));
  EXPECT_TRUE(view.hintShown);
  EXPECT_EQ(view.hint, QStringLiteral("Вихід"));
  form.ShowHint(QString());
  EXPECT_FALSE(view.hintShown);
}

TEST_F(MainWindowTest, WindowShowsToolbarActionsAndCaption) {
  folder.Write(QStringLiteral("kandidate.dat"), CandidateFile(2, {{1, "A"}}));
  TMainWindow window(data, messenger, folder.Path());
  EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Тарвелон ДВК"));
  EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(window.minimumSize(), QSize(880, 780));
  EXPECT_EQ(window.ToolBar()->height(), 57);
  struct Case {
    TMainAction action;
    const char* caption;
    const char* button;
    const char* shortcut;
    bool enabled;
  } cases[] = {
      {acClear, "Очистити", " Очистити ", "Ctrl+D", false},
      {acControl, "Контроль параметрів", "Контроль параметрів", "F7", false},
      {acInstrunction, "Інструкція користувача", "Інструкція користувача", "F2", false},
      {acAbout, "Про програму", "Про програму", "Ctrl+I", true},
      {acExit, "Вихід", "    Вихід     ", "Alt+X", true},
  };
  window.Logic().pCheckActions();
  for (const Case& c : cases) {
    QAction* action = window.Action(c.action);
    EXPECT_EQ(action->text(), QString::fromUtf8(c.caption));
    EXPECT_EQ(action->statusTip(), QString::fromUtf8(c.caption));
    EXPECT_EQ(action->shortcut(), QKeySequence(QString::fromLatin1(c.shortcut)));
    EXPECT_EQ(action->isEnabled(), c.enabled) << c.caption;
    EXPECT_FALSE(action->icon().isNull());
    auto* button = qobject_cast<QToolButton*>(window.ToolBar()->widgetForAction(action));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QString::fromUtf8(c.button));
    // One size for all buttons: 124 by 52, wider only to fit the widest caption.
    EXPECT_EQ(button->size(), window.ToolBar()->widgetForAction(window.Action(acClear))->size());
    EXPECT_EQ(button->height(), 52);
    EXPECT_GE(button->width(), std::max(124, button->sizeHint().width()));
  }
  EXPECT_TRUE(window.FramePanel()->findChildren<QWidget*>().isEmpty());

  // The About window is a fixed dialog with a close box only.
  TfmAbout about(&window, window.Logic().Desktop());
  EXPECT_EQ(about.windowTitle(), QString::fromUtf8("Про програму"));
  EXPECT_TRUE(about.windowFlags() & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(about.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

TEST_F(MainWindowTest, WithoutFrameOnlyAboutAndExitAnswerTheirKeys) {
  folder.Write(QStringLiteral("kandidate.dat"), CandidateFile(2, {{1, "A"}}));
  TMainWindow window(data, messenger, folder.Path());
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  messenger.shown.clear();
  for (auto key : {Qt::Key_F7, Qt::Key_F2}) QTest::keyClick(&window, key);
  QTest::keyClick(&window, Qt::Key_D, Qt::ControlModifier);
  EXPECT_TRUE(messenger.shown.empty());

  // Alt+X asks; No keeps the window open, Yes closes it.
  messenger.answers = {mrNo};
  QTest::keyClick(&window, Qt::Key_X, Qt::AltModifier);
  ASSERT_EQ(messenger.shown.size(), 1u);
  EXPECT_EQ(messenger.shown[0].kind, mtConfirmation);
  EXPECT_TRUE(window.isVisible());
  messenger.answers = {mrYes};
  QTest::keyClick(&window, Qt::Key_X, Qt::AltModifier);
  EXPECT_FALSE(window.isVisible());
}

TEST_F(MainWindowTest, AboutShowsVersionDatabaseTextAndDataFileDate) {
  data.params["ABOUT"] = Utf8ToAnsi("Програма перевірки протоколу ДВК");
  TfmMain logic(data, messenger, folder.Path(), view);
  struct Case {
    double date;
    const char* shown;
  } cases[] = {{0, ""}, {DataStrToDateTime("31.03.2024 08:00:05"), "31.03.2024 08:00:05"}};
  for (const Case& c : cases) {
    logic.DataFileDate = c.date;
    logic.Execute(acAbout);
    EXPECT_EQ(view.aboutVersion, QStringLiteral("1.0.0.0"));
    EXPECT_EQ(view.aboutDate, QString::fromUtf8(c.shown));
    EXPECT_EQ(view.aboutText, QString::fromUtf8("Програма перевірки протоколу ДВК"));
  }
  // Without the parameter the text is empty.
  data.params.clear();
  logic.Execute(acAbout);
  EXPECT_TRUE(view.aboutText.isEmpty());
}

TEST_F(MainWindowTest, AboutWindowLinksChangeColourAndOpenTheirPages) {
  testing::TRecordingDesktop desktop(log);
  TfmAbout about(nullptr, desktop);
  about.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
  EXPECT_EQ(about.width(), 289);
  EXPECT_GE(about.height(), 299);
  EXPECT_EQ(about.Label10->text(), QString::fromUtf8("ДД.ММ.РРРР ХХ:ХХ:XX"));
  EXPECT_TRUE(about.btClose->isDefault());
  EXPECT_EQ(about.btClose->text(), QString::fromUtf8("&Закрити"));
  for (TLinkLabel* link : {about.lbLink0, about.lbLink1}) {
    EXPECT_EQ(link->Colour(), QColor(Qt::blue));
    EXPECT_TRUE(link->font().underline());
    EXPECT_EQ(link->cursor().shape(), Qt::PointingHandCursor);
    QTest::mousePress(link, Qt::LeftButton);
    EXPECT_EQ(link->Colour(), QColor(Qt::red));
    QTest::mouseRelease(link, Qt::LeftButton);
    EXPECT_EQ(link->Colour(), QColor(0x80, 0x00, 0x80));
  }
  EXPECT_EQ(log, (TLog{"open-url:" + TfmAbout::PageOfTag(0).toStdString(),
                       "open-url:" + TfmAbout::PageOfTag(1).toStdString()}));
  // Esc closes the window as the close button does.
  QTest::keyClick(&about, Qt::Key_Escape);
  EXPECT_FALSE(about.isVisible());
}

TEST_F(MainWindowTest, InstructionOpensWithTheDesktopsApplication) {
  struct Case {
    bool hasApplication;
    const char* path;     // what the data module writes
    const char* failure;  // the desktop's reason
    TLog expected;
    const char* message;  // nullptr: none
  } cases[] = {
      {false, "/x/instr.doc", "", {"has-application:instr.doc"}, "На комп’ютері не встановлена програма Microsoft Office"},
      {true, "", "", {"has-application:instr.doc", "instruction:1"}, nullptr},
      {true, "/x/instr.doc", "", {"has-application:instr.doc", "instruction:1", "open-document:/x/instr.doc"}, nullptr},
      {true, "/x/instr.doc", "немає програми", {"has-application:instr.doc", "instruction:1", "open-document:/x/instr.doc"},
       "Виникла помилка під час запуску Microsoft Word: немає програми"},
  };
  for (const Case& c : cases) {
    TLog caseLog;
    TRecordingData caseData(caseLog);
    TRecordingMessenger shown(caseLog);
    testing::TRecordingDesktop desktop(caseLog);
    desktop.hasApplication = c.hasApplication;
    desktop.failure = QString::fromUtf8(c.failure);
    caseData.instructionPath = QString::fromUtf8(c.path);
    TfmMain logic(caseData, shown, folder.Path(), view);
    logic.SetDesktop(desktop);
    logic.acInstrunctionExecute();
    TLog expected = c.expected;
    if (c.message) expected.push_back("dlg:" + std::string(c.message));
    EXPECT_EQ(caseLog, expected);
    if (c.message) {
      EXPECT_EQ(shown.shown.back().kind, mtError);
      EXPECT_EQ(shown.shown.back().buttons, mbOKOnly);
    }
  }
}

TEST_F(MainWindowTest, StatusBarShowsHints) {
  folder.Write(QStringLiteral("kandidate.dat"), CandidateFile(2, {{1, "A"}}));
  TMainWindow window(data, messenger, folder.Path());
  QStatusTipEvent tip(QString::fromUtf8("Про програму"));
  QCoreApplication::sendEvent(&window, &tip);
  EXPECT_EQ(window.statusBar()->currentMessage(), QString::fromUtf8("Про програму"));
  QStatusTipEvent none{QString()};
  QCoreApplication::sendEvent(&window, &none);
  EXPECT_TRUE(window.statusBar()->currentMessage().isEmpty());
}

TEST(DataModuleTest, OpeningWithoutEngineReportsAndStaysDisconnected) {
  TLog log;
  TRecordingMessenger messenger(log);
  TFolder folder;
  {
    TdmData dm(messenger, folder.Path());
    ASSERT_EQ(messenger.shown.size(), 1u);
    EXPECT_EQ(messenger.shown[0].how, "default");
    EXPECT_EQ(messenger.shown[0].text, QString::fromUtf8("Файл бази даних \"protocol.abs\" відсутній."));
    EXPECT_FALSE(dm.Connected());
  }
  messenger.shown.clear();
  folder.Write(QStringLiteral("protocol.abs"), "not yet a database");
  TdmData dm(messenger, folder.Path());
  ASSERT_EQ(messenger.shown.size(), 1u);
  EXPECT_EQ(messenger.shown[0].how, "standard");
  EXPECT_EQ(messenger.shown[0].text, QString::fromUtf8("Виникла помилка при підключенні до бази даних."));
  EXPECT_EQ(dm.DatabaseFileName(), folder.Path() + QStringLiteral("protocol.abs"));
  EXPECT_FALSE(dm.Connected());
  EXPECT_FALSE(dm.TruncateTable("t_kandidate"));
  EXPECT_FALSE(dm.InsertNewRecord(1, "A", 1, 12));
  EXPECT_FALSE(dm.ClearTableData(-1));
  EXPECT_EQ(messenger.shown.size(), 1u);  // disconnected operations say nothing
}

TEST(DataModuleTest, ClearScriptResetsAllRowsOrOneType) {
  const std::string all = TdmData::ClearTableDataSql(-1);
  const std::string one = TdmData::ClearTableDataSql(1);
  EXPECT_EQ(all.rfind(" UPDATE t_kandidate SET KND_VOTE_COUNT = 0 WHERE 1 = 1; \r\n\r\n UPDATE t_protocol_dvk", 0), 0u);
  EXPECT_EQ(one.rfind(" UPDATE t_kandidate SET KND_VOTE_COUNT = 0 WHERE 1 = 1; \r\n UPDATE t_protocol_dvk", 0), 0u);
  EXPECT_NE(all.find("PRD_AKT_VOTER = 0 WHERE 1 = 1; "), std::string::npos);
  EXPECT_NE(one.find("PRD_AKT_VOTER = 0 WHERE PRD_TYPE = :PRD_TYPE; "), std::string::npos);
}

}  // namespace
}  // namespace tarvelon
