// The protocol entry frame driven as an operator drives it, with keys and
// focus, over tables in memory; and its control check.
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QWheelEvent>

#include "app/AppTexts.h"
#include "app/DataFile.h"
#include "app/MainWindow.h"
#include "tarvelon_settings.h"
#include "app/dataaware/DBCheckBox.h"
#include "app/dataaware/DBEdit.h"
#include "app/dataaware/DBGrid.h"
#include "app/frProtocol.h"
#include "tests/app/Fakes.h"
#include "tests/app/FrameFixture.h"

namespace tarvelon::testing {
namespace {

// These expected texts are written out in full and compared as whole strings, so a change of
// wording, punctuation or dash count in the program must be repeated here.
const QString kHeader = QString::fromUtf8("Параметри повинні відповідати наступним умовам:");
const QString kDashes = QString::fromUtf8("——————————————————————————————");
const QString kNoErrors = QString::fromUtf8("Помилок не виявлено.");
const QString kRunError = QString::fromUtf8("Виникла помилка при виконанні \"Контроль параметрів\".");

// Numbers start at 1, so Names(3) gives "Кандидат 1" to "Кандидат 3"; 0 gives an empty list, which
// the height test needs for a table without candidates.
std::vector<std::string> Names(int n) {
  std::vector<std::string> names;
  for (int i = 1; i <= n; ++i) names.push_back("Кандидат " + std::to_string(i));
  return names;
}

// Base of the tests below: it owns the tables in memory, the recording fakes and the window that
// holds the frame. A test first sets up candidates and rules, then calls Start, then types and
// compares the rows and the recorded messages.
class FrameTest : public ::testing::Test {
 protected:
  explicit FrameTest(int candidates = 3) : messenger(log) { tables.Candidates = Names(candidates); }
  // The frame is a child of the window and goes with it. This happens in the destructor's body,
  // while the tables, data and messenger the frame was given still exist; members are destroyed
  // only afterwards.
  ~FrameTest() override {
    delete window;
  }

  // Makes and shows the frame, as the main window does.
  void Start() {
    // The order matters: the frame is initialised before the window is shown, and the window is
    // activated last, because QApplication::focusWidget() gives a widget only while one of the
    // program's windows is active.
    window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    frame = new TfrProtocol(data, messenger, tables, [this] { ++checks; }, window);
    layout->addWidget(frame);
    frame->InitFrame();
    window->resize(900, 720);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    QApplication::processEvents();
  }
  // The mouse reason is used because a plain Qt line edit selects its text on focus by Tab but not
  // by mouse. What is selected is then up to the test, as in Type.
  void Focus(QWidget* w) {
    w->setFocus(Qt::MouseFocusReason);
    QApplication::processEvents();
  }
  // Types over the whole text of w.
  void Type(QLineEdit* w, const QString& keys) {
    Focus(w);
    w->selectAll();
    QTest::keyClicks(w, keys);
  }
  // Types each key into whatever has the focus then (a cell editor opens on
  // the first key).
  void TypeFocused(const QString& keys) {
    for (QChar c : keys) QTest::keyClicks(QApplication::focusWidget(), QString(c));
  }
  void Enter() { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return); }
  // Reads the votes from the stored row, not from the grid's display, so it shows whether a figure
  // was really written. Rows count from 0 here, whereas RecNo counts from 1; a row past the end
  // throws.
  int Votes(int row) { return tables.Kandidates->Rows.at(static_cast<size_t>(row))[2].GetInteger(); }
  // Needs at least one recorded message: back() on an empty vector is undefined, so where a
  // message might be missing the test asserts on the size first.
  const TShownMessage& Last() { return messenger.shown.back(); }

  // Declaration order is part of the setup: members are initialised in this order, and the
  // messenger is built on log and data on tables, so each of the two must come after what it
  // refers to.
  TLog log;
  TMemoryFrameTables tables;
  TMemoryFrameData data{tables};
  TRecordingMessenger messenger;
  QWidget* window = nullptr;
  TfrProtocol* frame = nullptr;
  // Counts the calls of the callback given to the frame in Start. Tests compare it with an earlier
  // value rather than an exact number.
  int checks = 0;
};

TEST_F(FrameTest, InitFrameOpensTablesWithTheirFiltersAndLabels) {
  Start();
  EXPECT_TRUE(frame->Initialized());
  // Both filters are set by InitFrame, but the rules' table is still closed at this point; it is
  // opened for a control check and closed again after it.
  EXPECT_EQ(tables.Filters, (std::vector<std::string>{"PRD_TYPE = 1", "CNT_ST = 'A'"}));
  EXPECT_TRUE(frame->taProtocol()->Active());
  EXPECT_TRUE(frame->taKandidates()->Active());
  EXPECT_FALSE(frame->taControlList()->Active());
  // The label is held in the ANSI code page, so it is converted before it is compared with the
  // UTF-8 literal.
  EXPECT_EQ(AnsiToUtf8(frame->taProtocol()->FieldByName("PRD_BAL_IN").DisplayLabel()),
            "1 Кількість виб бюлетенів одержаних ДВК");
  EXPECT_EQ(frame->edPRD_VOTE_TOTAL->text(), QStringLiteral("0"));
  EXPECT_GT(checks, 0);  // the state changes reached the window
  const QHeaderView* header = frame->dbGridKandidates->horizontalHeader();
  EXPECT_EQ(frame->dbGridKandidates->model()->headerData(2, Qt::Horizontal).toString(),
            QString::fromUtf8("Кількість голосів \"ЗА\""));
  // The designed widths, wider only to fit a title in the platform's font.
  const int designed[] = {40, 500, 130};
  for (int c = 0; c < 3; ++c) {
    const QString title = frame->dbGridKandidates->model()->headerData(c, Qt::Horizontal).toString();
    // The title needs its text width, a style margin on both sides and 4 pixels more. With a text
    // of 150 and a margin of 4, the vote column would be 150 + 8 + 4 = 162 instead of the designed
    // 130.
    EXPECT_EQ(header->sectionSize(c), std::max(designed[c], header->fontMetrics().horizontalAdvance(title) + 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin) + 4)) << c;
  }
  EXPECT_FALSE(frame->dbGridKandidates->verticalScrollBar()->isVisible());
  EXPECT_FALSE(frame->dbckPRD_ISRECALC->isVisible());
  // The groups stretch with the frame's width.
  window->resize(1300, 720);
  QApplication::processEvents();
  // The width is read after the resize has been processed. The groups leave 8 pixels of it free,
  // and the check for more than 1200 proves that the content followed the window from 900 to 1300
  // instead of keeping its old width.
  const int inner = frame->sbKandidates->widget()->width();
  for (QGroupBox* g : {frame->gbPreliminary, frame->gbItems, frame->gbKandidates}) EXPECT_EQ(g->width(), inner - 8);
  EXPECT_GT(inner, 1200);
}

TEST_F(FrameTest, EditsTakeOnlyTheirCharacters) {
  Start();
  struct Case {
    // A pointer to member lets the table name an edit without a frame object; it is applied to the
    // current frame in the loop. Several rows use the same edit, so a later row overwrites what an
    // earlier one left.
    TDBEdit* TfrProtocol::*edit;
    const char* keys;
    const char* shown;
  } cases[] = {
      {&TfrProtocol::dbedPRD_BAL_IN, "1a2", "12"},
      {&TfrProtocol::dbedPRD_BAL_IN, "-3", "3"},
      {&TfrProtocol::dbedPRD_TVO_BAL_TOTAL, "x,.9", "9"},
      {&TfrProtocol::dbedPRD_BAL_VOID, "1234567", "12345"},   // no sixth character
      {&TfrProtocol::dbedPRD_AKT_BAL, "-5", "-5"},           // one leading minus stays
      {&TfrProtocol::dbedPRD_AKT_BAL, "5-", "0"},            // a minus later becomes 0
      {&TfrProtocol::dbedPRD_AKT_VOTER, "--", "0"},
      {&TfrProtocol::dbedPRD_AKT_GETBAL, "-123456", "-1234"},
      {&TfrProtocol::dbedPRD_AKT_BALOVKVD, "7q", "7"},
  };
  for (const Case& c : cases) {
    TDBEdit* edit = frame->*c.edit;
    Focus(edit);
    edit->selectAll();
    // The edit is emptied first, so that the first key typed is also the first character.
    // Otherwise a minus could land behind an old figure and turn the text into 0. The limit of
    // five characters counts the minus, which is why -123456 ends as -1234.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, QString::fromUtf8(c.keys));
    EXPECT_EQ(edit->text(), QString::fromUtf8(c.shown)) << c.keys;
  }
  // --5 written by moving before the figure: 0 on the key's release.
  Focus(frame->dbedPRD_AKT_BAL);
  frame->dbedPRD_AKT_BAL->selectAll();
  QTest::keyClicks(frame->dbedPRD_AKT_BAL, QStringLiteral("-5"));
  // Home puts the cursor before the existing minus, so the second one makes the text "--5" for a
  // moment, a state that typing from left to right does not reach.
  QTest::keyClick(frame->dbedPRD_AKT_BAL, Qt::Key_Home);
  QTest::keyClick(frame->dbedPRD_AKT_BAL, '-');
  EXPECT_EQ(frame->dbedPRD_AKT_BAL->text(), QStringLiteral("0"));
  // The replaced text is what gets stored.
  Enter();
  // The stored figures are what the last case for each edit left: 12345 for the void ballots,
  // -1234 for PRD_AKT_GETBAL, and 0 where a misplaced minus was replaced.
  ASSERT_TRUE(frame->pSaveDataSets());
  EXPECT_EQ(data.Figure("PRD_AKT_BAL"), 0);
  EXPECT_EQ(data.Figure("PRD_AKT_VOTER"), 0);
  EXPECT_EQ(data.Figure("PRD_BAL_VOID"), 12345);
  EXPECT_EQ(data.Figure("PRD_AKT_GETBAL"), -1234);
  EXPECT_TRUE(messenger.shown.empty());
}

TEST_F(FrameTest, EnterWalksTheItemsIntoTheGridsVoteColumnOnTheFirstCandidate) {
  Start();
  // The dataset starts on the third candidate, so finding it on record 1 at the end shows that
  // entering the grid moved it there and that it was not there all along.
  frame->taKandidates()->Last();
  Type(frame->dbedPRD_TVO_BAL_TOTAL, QStringLiteral("500"));
  const std::vector<QWidget*> walk = {
      frame->dbedPRD_BAL_IN,    frame->dbedPRD_LIST_VOTER, frame->dbedPRD_ADDLIST_VOTER, frame->dbedPRD_BAL_UNUSED,
      frame->dbedPRD_IN_VOTER,  frame->dbedPRD_OUT_VOTER,  frame->dbedPRD_BAL_VOTER,     frame->dbedPRD_BAL_NOCALC,
      frame->dbedPRD_VOTER_ELECT, frame->dbedPRD_BAL_VOID, frame->dbGridKandidates};
  // Enter goes to whatever has the focus, so each step starts where the last one ended. The
  // assertion stops at the first wrong stop, since the steps after it would tell nothing.
  for (QWidget* expected : walk) {
    Enter();
    ASSERT_EQ(QApplication::focusWidget(), expected) << expected->objectName().toStdString();
  }
  EXPECT_EQ(frame->taKandidates()->RecNo(), 1);
  EXPECT_EQ(frame->dbGridKandidates->currentIndex().column(), 2);
  EXPECT_EQ(frame->dbGridKandidates->currentIndex().row(), 0);
  // The figure typed before the first Enter went into the field.
  EXPECT_EQ(frame->taProtocol()->FieldByName("PRD_TVO_BAL_TOTAL").AsInteger(), 500);
}

// The four edits are outside the Tab order but still lead back into the items on Enter. The first
// two share a target because they stand beside the same item.
TEST_F(FrameTest, EnterInADiscrepancyEditGoesToTheItemBelowItsRow) {
  Start();
  const std::pair<TDBEdit*, TDBEdit*> cases[] = {
      {frame->dbedPRD_AKT_BALOVKVD, frame->dbedPRD_LIST_VOTER},
      {frame->dbedPRD_AKT_BAL, frame->dbedPRD_LIST_VOTER},
      {frame->dbedPRD_AKT_GETBAL, frame->dbedPRD_BAL_NOCALC},
      {frame->dbedPRD_AKT_VOTER, frame->dbedPRD_BAL_VOID},
  };
  for (const auto& [from, to] : cases) {
    Focus(from);
    Enter();
    EXPECT_EQ(QApplication::focusWidget(), to) << from->objectName().toStdString();
  }
  // Tab skips the discrepancy edits and the vote total.
  Focus(frame->dbedPRD_BAL_VOID);
  QTest::keyClick(frame->dbedPRD_BAL_VOID, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), frame->dbckPRD_VOTING_INVALID);
  QTest::keyClick(frame->dbckPRD_VOTING_INVALID, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), frame->dbGridKandidates);
}

TEST_F(FrameTest, GridTakesDigitsInTheVoteColumnAndRefusesInsertAndDelete) {
  Start();
  TDBGrid* grid = frame->dbGridKandidates;
  Focus(frame->dbedPRD_BAL_VOID);
  Enter();  // into the grid, vote column, first candidate
  ASSERT_EQ(QApplication::focusWidget(), grid);
  // The letter is dropped and 12 remains; Enter stores it and moves down, where "3a0" becomes 30.
  // The third candidate keeps 0, which gives the total of 12 + 30 + 0 = 42 checked below.
  TypeFocused(QStringLiteral("x12"));
  Enter();  // the cell is written and the next candidate comes
  TypeFocused(QStringLiteral("3a0"));
  Enter();
  EXPECT_EQ(Votes(0), 12);
  EXPECT_EQ(Votes(1), 30);
  EXPECT_EQ(frame->taKandidates()->RecNo(), 3);
  // The total follows the rows as stored, after the move.
  EXPECT_EQ(frame->edPRD_VOTE_TOTAL->text(), QStringLiteral("42"));
  // Enter on the last row stays there.
  Enter();
  EXPECT_EQ(frame->taKandidates()->RecNo(), 3);

  grid->setFocus();
  // Three ways of changing the number of rows in a grid are tried: Insert, moving down past the
  // last row, and Ctrl+Delete. The row count, the browse state and the empty message list show
  // that they are refused silently and no new record is left open.
  QTest::keyClick(grid, Qt::Key_Insert);
  QTest::keyClick(grid, Qt::Key_Down);  // below the last row
  QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(tables.Kandidates->Rows.size(), 3u);
  EXPECT_EQ(frame->taKandidates()->State(), dsBrowse);
  EXPECT_TRUE(messenger.shown.empty());
  // The name column is not edited.
  grid->setCurrentIndex(grid->model()->index(0, 1));
  QTest::keyClicks(grid, QStringLiteral("Z"));
  EXPECT_EQ(grid->indexWidget(grid->currentIndex()), nullptr);  // no cell editor opened
}

// The parameter is a pair: the number of candidates, handed on to FrameTest, and the group height
// in pixels expected for it.
class FrameHeightTest : public FrameTest, public ::testing::WithParamInterface<std::pair<int, int>> {
 protected:
  FrameHeightTest() : FrameTest(GetParam().first) {}
};

TEST_P(FrameHeightTest, CandidateGroupGrowsByARowPerCandidate) {
  Start();
  EXPECT_EQ(frame->gbKandidates->height(), GetParam().second);
  // The scroll range grows with the group: 22 candidates give a height of 446, so the range is the
  // box's height plus 446 - 68 = 378.
  EXPECT_EQ(frame->ScrollRange(), frame->sbKandidates->height() + GetParam().second - 68);
  // Every candidate row shows without the grid's own scrolling.
  const TDBGrid* grid = frame->dbGridKandidates;
  const int rows = static_cast<int>(tables.Kandidates->Rows.size());
  // The lower edge of the last row, 18 pixels below its top, must lie inside the viewport. Without
  // candidates there is no last row to measure.
  if (rows > 0) EXPECT_LE(grid->rowViewportPosition(rows - 1) + 18, grid->viewport()->height());
}

// The height is 68 plus 18 for each candidate after the first, but no less than 86: 10 candidates
// give 68 + 9 * 18 = 230, while 1 would give 68 and is raised to 86.
INSTANTIATE_TEST_SUITE_P(Candidates, FrameHeightTest,
                         ::testing::Values(std::pair{0, 86}, std::pair{1, 86}, std::pair{10, 230},
                                           std::pair{22, 68 + 21 * 18}));

TEST_F(FrameTest, ClearAsksAndResetsOnlyOnYes) {
  Start();
  // The rows are changed behind the frame's back, so the refresh below is needed before the edits
  // show them.
  tables.Kandidates->Rows[0][2].SetInteger(9);
  tables.Protocol->Rows[0][2].SetInteger(100);
  frame->pRefreshDataSetList();
  // No and Cancel must have the same effect: the question is asked, nothing is reset and the
  // figure 100 stays.
  for (int answer : {mrNo, mrCancel}) {
    messenger.answers = {answer};
    frame->pClearDataSets();
    EXPECT_EQ(Last().text, QString::fromUtf8("Ви дійсно хочете очистити дані?"));
    EXPECT_EQ(Last().kind, mtConfirmation);
    EXPECT_EQ(Last().buttons, mbYesNo);
  }
  EXPECT_TRUE(data.Clears.empty());
  EXPECT_EQ(frame->dbedPRD_BAL_IN->text(), QStringLiteral("100"));
  messenger.answers = {mrYes};
  frame->pClearDataSets();
  EXPECT_EQ(data.Clears, (std::vector<int32_t>{1}));
  EXPECT_EQ(frame->dbedPRD_BAL_IN->text(), QStringLiteral("0"));
  EXPECT_EQ(frame->edPRD_VOTE_TOTAL->text(), QStringLiteral("0"));
  // A failing reset leaves the tables as they were (the data module reports).
  data.clearSucceeds = false;
  // The 5 is put into the table without a refresh. That the edit still shows 0 afterwards proves
  // that the frame does not reread its tables when the reset fails.
  tables.Protocol->Rows[0][2].SetInteger(5);
  messenger.answers = {mrYes};
  frame->pClearDataSets();
  EXPECT_EQ(frame->dbedPRD_BAL_IN->text(), QStringLiteral("0"));
}

TEST_F(FrameTest, WheelScrollsOnlyOverTheScrollBoxItself) {
  // Replaces the three candidates of the fixture before Start, so that the content is higher than
  // the box and there is something to scroll.
  tables.Candidates = Names(22);
  Start();
  QWidget* content = frame->sbKandidates->widget();
  QScrollBar* bar = frame->sbKandidates->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  // The delta is the wheel's angle in eighths of a degree, so 120 is one notch of a common mouse;
  // a negative value scrolls down.
  auto wheel = [&](QWidget* target, QPoint at, int delta, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
  };
  wheel(frame->gbItems, QPoint(200, 100), -120);  // over a child control: nothing
  EXPECT_EQ(bar->value(), 0);
  wheel(content, QPoint(400, 61), -120);  // the gap between two groups: one step down
  // One notch moves five times the system's wheel lines, in single steps: with 3 lines that is 15
  // steps. The minimum covers a content too short for the whole distance.
  EXPECT_EQ(bar->value(), std::min(bar->maximum(), QApplication::wheelScrollLines() * 5 * bar->singleStep()));
  wheel(content, QPoint(400, 61 - bar->value()), 120);
  EXPECT_EQ(bar->value(), 0);
}

TEST_F(FrameTest, StateChangesReachTheWindowAndEditingIsSeen) {
  Start();
  const int before = checks;
  EXPECT_FALSE(frame->IsEditing());
  // The result tells whether there was anything to save: false with no edit pending, true after
  // the 9 has been typed.
  EXPECT_FALSE(frame->pSaveDataSets());
  Type(frame->dbedPRD_LIST_VOTER, QStringLiteral("9"));
  EXPECT_TRUE(frame->IsEditing());
  EXPECT_GT(checks, before);
  EXPECT_TRUE(frame->pSaveDataSets());
  EXPECT_EQ(data.Figure("PRD_LIST_VOTER"), 9);
  // The check box writes "T" and "F".
  Focus(frame->dbckPRD_VOTING_INVALID);
  QTest::keyClick(frame->dbckPRD_VOTING_INVALID, Qt::Key_Space);
  ASSERT_TRUE(frame->pSaveDataSets());
  EXPECT_EQ(tables.Protocol->Cell(0, 14), "T");
}

// The program's window with the frame on tables in memory.
TEST_F(FrameTest, MainWindowWorksWithTheFrame) {
  // The local window hides the fixture's member of the same name, which stays null, so the
  // fixture's destructor has nothing to delete. The folder is declared before the window and
  // therefore outlives it.
  QTemporaryDir dir;
  std::vector<TCandidate> candidates = {{1, "A"}, {2, "B"}, {3, "C"}};
  TDataFileHeader header;
  header.version = 1;
  header.date = DataStrToDateTime("31.03.2024 08:00:05");
  header.district = 12;
  header.dataType = 1;
  QFile file(dir.filePath(QStringLiteral("kandidate.dat")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The candidate file is encoded with the program's own key and closed before the window is made,
  // because the window gets this folder and must find the complete file in it.
  const std::string content = EncodeDataFile(header, candidates, settings::DataFileKey());
  file.write(content.data(), static_cast<qint64>(content.size()));
  file.close();
  // A single warning whose query gives 1 is enough to make F7 show the scrolling report as a
  // warning instead of the message that no errors were found.
  tables.Rules.push_back({"W", "п.1 = 0", "SELECT 1", "A"});
  data.Results["SELECT 1"] = TMemoryFrameData::Value(int32_t{1});

  TfrProtocol* made = nullptr;
  // The window asks for its frame through this function and takes ownership of it. The raw pointer
  // is kept just for the test's access to the edits, and the frame's state changes are led to the
  // owner's pCheckActions.
  TMainWindow window(data, messenger, dir.path() + QLatin1Char('/'), [&](TfmMain& owner) {
    auto f = std::make_unique<TfrProtocol>(data, messenger, tables, [&owner] { owner.pCheckActions(); });
    made = f.get();
    return f;
  });
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_NE(made, nullptr);
  for (TMainAction a : {acClear, acControl, acInstrunction, acAbout, acExit})
    EXPECT_TRUE(window.Action(a)->isEnabled()) << a;
  EXPECT_EQ(QApplication::focusWidget(), made->dbedPRD_TVO_BAL_TOTAL);
  EXPECT_TRUE(made->dbedPRD_TVO_BAL_TOTAL->hasSelectedText());  // typing replaces the 0
  QTest::keyClicks(made->dbedPRD_TVO_BAL_TOTAL, QStringLiteral("12345"));
  EXPECT_EQ(made->dbedPRD_TVO_BAL_TOTAL->text(), QStringLiteral("12345"));

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_F7);
  ASSERT_FALSE(messenger.shown.empty());
  EXPECT_EQ(Last().how, "scroll");
  EXPECT_EQ(Last().kind, mtWarning);
  EXPECT_EQ(data.Figure("PRD_TVO_BAL_TOTAL"), 12345);  // saved before the rules ran

  messenger.answers = {mrNo};
  // The shortcut asks before it clears. With No as the answer the list of resets keeps its one
  // entry, -1, whereas a confirmed clearing from the frame passes 1.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_D, Qt::ControlModifier);
  EXPECT_EQ(Last().text, QString::fromUtf8("Ви дійсно хочете очистити дані?"));
  EXPECT_TRUE(data.Clears.size() == 1 && data.Clears[0] == -1);  // only the start's reset

  messenger.answers = {mrYes};
  window.close();
  EXPECT_FALSE(window.isVisible());
  // The logic has let go of the frame once the window is closed, so the pointer kept above must
  // not be used from here on.
  EXPECT_EQ(window.Logic().ProtocolFrame(), nullptr);
}

// ---- the control check ----------------------------------------------------

class ControlCheckTest : public FrameTest {
 protected:
  // Adds the rule and the result of its query together. Results are found by the text of the SQL,
  // so two rules with the same text would share one result. Rules have to be added before Start.
  void Rule(const std::string& type, const std::string& message, const std::string& sql, TVariant result,
            std::string status = "A") {
    tables.Rules.push_back({type, message, sql, status});
    data.Results[sql] = TMemoryFrameData::Value(std::move(result));
  }
  // Builds the expected report: header, dash line, then the messages with a dash line between them
  // and no line break at the end. For "a" and "b" the lines are header, dashes, a, dashes, b.
  QString Report(std::initializer_list<const char*> messages) {
    QString text = kHeader + QStringLiteral("\r\n") + kDashes + QStringLiteral("\r\n");
    bool first = true;
    for (const char* m : messages) {
      if (!first) text += QStringLiteral("\r\n") + kDashes + QStringLiteral("\r\n");
      text += QString::fromUtf8(m);
      first = false;
    }
    return text;
  }
};

TEST_F(ControlCheckTest, CorrectProtocolHasNoErrors) {
  // Neither 0 nor a negative result counts as an error. The third rule would fire with its 9, so
  // the clean message also proves that the status filter kept it out.
  Rule("E", "п.1 = №1", "SELECT 0", int32_t{0});
  Rule("W", "п.2 > 0", "SELECT -3", int32_t{-3});
  Rule("E", "inactive", "SELECT 9", int32_t{9}, "N");
  Start();
  frame->pFormControl();
  ASSERT_EQ(messenger.shown.size(), 1u);
  EXPECT_EQ(Last().how, "dlg");
  EXPECT_EQ(Last().text, kNoErrors);
  EXPECT_EQ(Last().kind, mtInformation);
  EXPECT_EQ(Last().buttons, mbOKOnly);
  EXPECT_EQ(data.Ran, (std::vector<std::string>{"SELECT 0", "SELECT -3"}));  // the inactive rule never runs
  EXPECT_FALSE(frame->taControlList()->Active());
  EXPECT_TRUE(frame->ControlMessages.isEmpty());
}

TEST_F(ControlCheckTest, ResultsAboveZeroFire) {
  // Results of different types are compared with zero as numbers. The text " 0,25 " counts as 0.25
  // in spite of its blanks and decimal comma, and true counts as above zero.
  struct Case {
    TVariant result;
    bool fires;
  } cases[] = {
      {int32_t{1}, true},  {int32_t{5}, true},        {0.5, true},          {int64_t{3}, true},
      {std::string("2"), true}, {std::string(" 0,25 "), true}, {true, true},
      {int32_t{0}, false}, {-1.5, false},             {std::string("0"), false}, {false, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    Rule("W", "rule " + std::to_string(n), "SELECT " + std::to_string(n), c.result);
    ++n;
  }
  tables.Rules.push_back({"W", "no row", "SELECT none", "A"});  // no row: the default 1 fires
  Start();
  // The check is called without the report around it, since pFormControl empties ControlMessages
  // once it has shown them.
  frame->pCheckControlBalance();
  QStringList expected;
  for (size_t i = 0; i < std::size(cases); ++i)
    if (cases[i].fires) expected << QStringLiteral("rule %1").arg(i);
  expected << QStringLiteral("no row");
  EXPECT_EQ(frame->ControlMessages, expected);
  EXPECT_EQ(frame->ControlDialogKind, mtWarning);
}

TEST_F(ControlCheckTest, WarningsOnlyMakeAWarningReportAndAnErrorAnErrorReport) {
  Rule("W", "Розбіжність №2 не 0: складіть акт", "SELECT 1", int32_t{1});
  Rule("E", "п.5 <= п.2", "SELECT 0", int32_t{0});
  Rule("W", "п.1 = 0", "SELECT 2", int32_t{2});
  Start();
  frame->pFormControl();
  ASSERT_EQ(messenger.shown.size(), 1u);
  EXPECT_EQ(Last().how, "scroll");
  EXPECT_EQ(Last().text, Report({"Розбіжність №2 не 0: складіть акт", "п.1 = 0"}));
  EXPECT_EQ(Last().kind, mtWarning);
  EXPECT_EQ(Last().buttons, mbOKClipboard);
  EXPECT_TRUE(frame->ControlMessages.isEmpty());

  // The query is run again by the next check, so changing its result is enough. The error now
  // appears between the two warnings, in the order of the rules and not by severity, and one error
  // makes the whole report an error.
  data.Results["SELECT 0"] = TMemoryFrameData::Value(int32_t{4});
  frame->pFormControl();
  EXPECT_EQ(Last().text, Report({"Розбіжність №2 не 0: складіть акт", "п.5 <= п.2", "п.1 = 0"}));
  EXPECT_EQ(Last().kind, mtError);
}

TEST_F(ControlCheckTest, AFailingRuleIsReportedThenThePartialReport) {
  Rule("E", "перше", "SELECT 1", int32_t{1});
  tables.Rules.push_back({"E", "зламане", "SELECT broken", "A"});
  data.Results["SELECT broken"] = TMemoryFrameData::Fails();
  // This rule would fire with 3, but it stands behind the failing one. Its absence from the first
  // report shows that the check stops at the failure and does not skip over it.
  Rule("W", "після", "SELECT 3", int32_t{3});
  tables.Rules.push_back({"W", "текст", "SELECT text", "A"});
  data.Results["SELECT text"] = TMemoryFrameData::Value(std::string("abc"));
  Start();
  frame->pFormControl();
  ASSERT_EQ(messenger.shown.size(), 2u);
  EXPECT_EQ(messenger.shown[0].text, kRunError);
  EXPECT_EQ(messenger.shown[0].kind, mtError);
  EXPECT_EQ(messenger.shown[0].buttons, mbOKOnly);
  EXPECT_EQ(Last().text, Report({"перше"}));
  EXPECT_EQ(Last().kind, mtError);
  EXPECT_FALSE(frame->taControlList()->Active());
  // A text that is no number fails the comparison the same way.
  tables.ControlList->AllRows.erase(tables.ControlList->AllRows.begin(), tables.ControlList->AllRows.begin() + 2);
  messenger.shown.clear();
  frame->pFormControl();
  ASSERT_EQ(messenger.shown.size(), 2u);
  EXPECT_EQ(messenger.shown[0].text, kRunError);
  EXPECT_EQ(Last().text, Report({"після"}));
  EXPECT_EQ(Last().kind, mtWarning);
}

TEST_F(ControlCheckTest, EmptyMessagesAddNothingFirstAndADashLineLater) {
  Rule("W", "", "SELECT 1", int32_t{1});
  Start();
  frame->pFormControl();
  // The rule fired, but its empty message leaves the report without text, and that is treated as
  // no errors.
  EXPECT_EQ(Last().text, kNoErrors);
  Rule("W", "B", "SELECT 2", int32_t{1});
  Rule("W", "", "SELECT 3", int32_t{1});
  // Rules added after Start reach only a newly made frame, so the old one is closed and deleted
  // first. Clearing the pointer keeps the destructor from deleting the window twice if the new
  // start fails early.
  frame->pCloseDataSets();
  delete window;
  window = nullptr;
  Start();
  frame->pFormControl();
  // Of the three rules, the first empty message leaves no trace, "B" opens the list, and the last
  // one adds a dash line with nothing below it.
  EXPECT_EQ(Last().text, Report({"B", ""}));
}

TEST_F(ControlCheckTest, AnUnpostedEditIsSavedBeforeTheRulesRun) {
  tables.Rules.push_back({"E", "п.1 більше 0", "SELECT BAL_IN", "A"});
  // The result is worked out when the rule runs, not when the test is set up. It is 1 only if the
  // figure has been stored by then, so the rule's message in the report proves that saving came
  // first.
  data.Results["SELECT BAL_IN"] = [this]() -> TVariant { return int32_t{data.Figure("PRD_BAL_IN") > 0 ? 1 : 0}; };
  Start();
  Type(frame->dbedPRD_BAL_IN, QStringLiteral("250"));
  Type(frame->dbedPRD_AKT_BAL, QStringLiteral("-2"));  // still typing: nothing written yet
  Focus(frame->dbGridKandidates);
  frame->dbGridKandidates->setCurrentIndex(frame->dbGridKandidates->model()->index(0, 2));
  TypeFocused(QStringLiteral("75"));  // an open cell editor
  // The focus has moved from the grid to the cell editor, so the 75 is still unconfirmed when the
  // check starts and the check itself has to write it.
  ASSERT_NE(QApplication::focusWidget(), frame->dbGridKandidates);
  frame->pFormControl();
  EXPECT_EQ(data.Figure("PRD_BAL_IN"), 250);
  EXPECT_EQ(data.Figure("PRD_AKT_BAL"), -2);
  EXPECT_EQ(Votes(0), 75);
  EXPECT_FALSE(frame->IsEditing());
  EXPECT_EQ(Last().text, Report({"п.1 більше 0"}));
}

TEST_F(ControlCheckTest, AFailingSaveEndsTheCheckBeforeAnyRule) {
  Rule("E", "x", "SELECT 1", int32_t{1});
  Start();
  // A lone minus is accepted while typing, as the start of a negative figure, but cannot be
  // converted when it is saved. The exception leaves pFormControl before a rule runs or a message
  // is shown.
  Type(frame->dbedPRD_AKT_BAL, QStringLiteral("-"));  // no number
  EXPECT_THROW(frame->pFormControl(), std::exception);
  EXPECT_TRUE(data.Ran.empty());
  EXPECT_TRUE(messenger.shown.empty());
}

TEST_F(ControlCheckTest, DisconnectedDatabaseRunsNothing) {
  Rule("E", "x", "SELECT 1", int32_t{1});
  Start();
  // The connection is dropped after Start, so the frame is already filled. The rule that would
  // fire is not run, the message list stays empty, and the text for an empty list is shown.
  data.connected = false;
  frame->pFormControl();
  EXPECT_TRUE(data.Ran.empty());
  EXPECT_EQ(Last().text, kNoErrors);
}

}  // namespace
}  // namespace tarvelon::testing
