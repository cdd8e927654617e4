// The data-aware controls driven with keys, clicks and focus changes over an
// in-memory dataset: the bound line edit, the bound check box and the grid.
#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "values/ABSCollation.h"
#include "app/dataaware/DBCheckBox.h"
#include "app/dataaware/DBEdit.h"
#include "app/dataaware/DBGrid.h"
#include "tests/app/Fakes.h"
#include "tests/components/MemoryDataSet.h"

namespace tarvelon::testing {
namespace {

// Drives a bound line edit, a check box and a grid with real Qt key, mouse and focus events, then
// checks the controls, the dataset state and the stored rows against each other. Typed input first
// puts the dataset into edit state, reaches the field when the control commits it, and reaches the
// stored row at a post. The fixture builds two in-memory datasets, connects the controls through
// data sources and collects reported errors in a recording messenger. Datasets hold text in the
// ANSI encoding this helper produces, while the widgets' text is compared as Unicode.
std::string Cp(const char* utf8) {
  std::string out;
  EXPECT_TRUE(TryUtf8ToAnsi(utf8, out));
  return out;
}

const char* const kBalInLabel = "1 Кількість виб бюлетенів одержаних ДВК";

// A window with a bound edit, a plain edit to move the focus to, a bound
// check box and a grid; the protocol row and three candidates behind them.
class DbControlsTest : public ::testing::Test {
 protected:
  DbControlsTest()
      : protocol({{"PRD_BAL_IN", ftInteger, 0, false}, {"PRD_VOTING_INVALID", ftString, 1, false},
                  {"PRD_NOTE", ftString, 8, false}}),
        candidates(CandidateDefs()),
        messenger(log) {
    protocol.AddRow({"120", "F", "note"});
    candidates.AddRow({"1", "Перший", "10"});
    candidates.AddRow({"2", "Другий", "20"});
    candidates.AddRow({"3", "Третій", "30"});
    // The rows were added as UTF-8 literals, so the name column is converted in place before the
    // dataset is opened and the controls read it.
    for (auto& row : candidates.Rows) row[1].SetString(Cp(row[1].GetString().c_str()));
    protocol.AddField("PRD_BAL_IN", ftInteger).SetDisplayLabel(Cp(kBalInLabel));
    protocol.AddField("PRD_VOTING_INVALID", ftString, 1);
    protocol.AddField("PRD_NOTE", ftString, 8);
    candidates.AddField("KND_ID", ftInteger).SetDisplayLabel(Cp("№"));
    candidates.AddField("KND_FULL_NAME", ftString, 250).SetDisplayLabel(Cp("ПІБ кандидата"));
    candidates.AddField("KND_VOTE_COUNT", ftInteger).SetDisplayLabel(Cp("Кількість голосів \"ЗА\""));
    dsProtocol.SetDataSet(&protocol);
    dsKandidates.SetDataSet(&candidates);

    auto* layout = new QVBoxLayout(&window);
    edit = new TDBEdit(messenger);
    edit->SetDataSource(&dsProtocol);
    edit->SetDataField("PRD_BAL_IN");
    edit->SetMaxLength(5);
    other = new QLineEdit;
    check = new TDBCheckBox(messenger);
    check->setText(QString::fromUtf8("Ознака визнання голосування недійсним"));
    check->SetDataSource(&dsProtocol);
    check->SetDataField("PRD_VOTING_INVALID");
    grid = new TDBGrid(messenger);
    grid->SetDataSource(&dsKandidates);
    // The flag after the width makes a column read-only: only KND_VOTE_COUNT has false, so it is
    // the one that accepts typing.
    grid->SetColumns({{"KND_ID", 40, true}, {"KND_FULL_NAME", 500, true}, {"KND_VOTE_COUNT", 130, false}});
    for (QWidget* w : std::initializer_list<QWidget*>{edit, other, check, grid}) layout->addWidget(w);
    protocol.Open();
    candidates.Open();
    window.resize(800, 400);
    window.show();
    // Keyboard focus exists only in an active window, so the tests can't begin before this. EXPECT
    // is used because the ASSERT macros return from the function, which a constructor doesn't
    // allow.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  ~DbControlsTest() override {
    // The controls go before the datasets and sources they are bound to.
    edit->SetDataSource(nullptr);
    check->SetDataSource(nullptr);
    grid->SetDataSource(nullptr);
  }
  // A failed ASSERT here leaves only this helper, not the calling test. Use it only where the
  // focus is expected to arrive; tests in which a control takes the focus back call setFocus
  // themselves.
  void Focus(QWidget* w) {
    w->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(w->hasFocus());
  }
  // Types into the grid's current cell: the first key opens the editor, the
  // rest go to it, Enter commits.
  void TypeIntoGrid(const QString& text) {
    // The text must not be empty and must start with a Latin-1 character. For "55" the first 5
    // goes to the grid and the second to the editor that now has the focus; without the check
    // below, the rest would be typed into the grid itself.
    QTest::keyClick(grid, text.at(0).toLatin1());
    QWidget* editor = QApplication::focusWidget();
    ASSERT_NE(editor, grid);
    QTest::keyClicks(editor, text.mid(1));
    QTest::keyClick(editor, Qt::Key_Return);
    QApplication::processEvents();
  }
  // Joins the stored vote counts with commas, such as "10,20,30". A value still pending in the
  // edited record doesn't show here until it is posted.
  std::string Votes() { return candidates.Column(2); }

  // Declaration order matters. The log must exist before the messenger built on it, and since
  // members are destroyed in reverse, the window and the controls it owns go before the messenger,
  // sources and datasets.
  TLog log;
  TMemoryDataSet protocol, candidates;
  TDataSource dsProtocol, dsKandidates;
  TRecordingMessenger messenger;
  QWidget window;
  TDBEdit* edit = nullptr;
  QLineEdit* other = nullptr;
  TDBCheckBox* check = nullptr;
  TDBGrid* grid = nullptr;
};

TEST_F(DbControlsTest, TypingEditsTheFieldWhichIsWrittenWhenTheFocusLeaves) {
  EXPECT_EQ(edit->text(), QStringLiteral("120"));
  Focus(edit);
  edit->selectAll();
  QTest::keyClicks(edit, "123456");
  EXPECT_EQ(protocol.State(), dsEdit);
  EXPECT_EQ(edit->text(), QStringLiteral("12345"));  // no sixth character
  EXPECT_EQ(protocol.FieldByName("PRD_BAL_IN").AsInteger(), 120);  // not yet written
  Focus(other);
  EXPECT_EQ(protocol.FieldByName("PRD_BAL_IN").AsInteger(), 12345);
  EXPECT_TRUE(protocol.Modified());
  protocol.Post();
  EXPECT_EQ(protocol.Cell(0, 0), "12345");

  // Enter writes too; a post takes pending text even without either.
  Focus(edit);
  // Each Backspace takes one digit: 12345 becomes 1234, which Enter writes to the field, then 123,
  // which is still only text in the edit when Post collects it.
  QTest::keyClick(edit, Qt::Key_Backspace);
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(protocol.FieldByName("PRD_BAL_IN").AsInteger(), 1234);
  QTest::keyClick(edit, Qt::Key_Backspace);
  protocol.Post();
  EXPECT_EQ(protocol.Cell(0, 0), "123");
  EXPECT_TRUE(messenger.shown.empty());
}

TEST_F(DbControlsTest, ARefusedValueIsReportedByItsLabelAndKeepsTheFocus) {
  Focus(edit);
  edit->selectAll();
  QTest::keyClicks(edit, "12a");
  // Another window taking over (a message box, a menu) is not leaving the edit.
  for (Qt::FocusReason reason : {Qt::ActiveWindowFocusReason, Qt::PopupFocusReason}) {
    // The events are sent straight to the edit, so its handler runs at once while the real focus
    // stays put. Only the reason tells it that the user hasn't moved to another control.
    QFocusEvent away(QEvent::FocusOut, reason);
    QApplication::sendEvent(edit, &away);
  }
  EXPECT_TRUE(messenger.shown.empty());
  // The edit refuses to be left and takes the focus back, so the Focus helper would fail here on
  // its own check.
  other->setFocus();
  QApplication::processEvents();
  ASSERT_EQ(messenger.shown.size(), 1u);
  EXPECT_EQ(messenger.shown[0].how, "default");
  EXPECT_EQ(messenger.shown[0].text,
            QString::fromUtf8("'12a' is not a valid integer value for field '") + QString::fromUtf8(kBalInLabel) + "'");
  EXPECT_TRUE(edit->hasFocus());
  EXPECT_EQ(edit->text(), QStringLiteral("12a"));
  EXPECT_EQ(protocol.State(), dsEdit);
  EXPECT_EQ(protocol.FieldByName("PRD_BAL_IN").AsInteger(), 120);
  // A post asks the edit first and is refused as well: nothing is written.
  EXPECT_THROW(protocol.Post(), EDatabaseError);
  EXPECT_EQ(protocol.Cell(0, 0), "120");
  // Esc drops the typed text.
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_EQ(edit->text(), QStringLiteral("120"));
  Focus(other);
  // Still one message: the refused Post reported through its exception, and after Esc there was no
  // pending text to refuse.
  EXPECT_EQ(messenger.shown.size(), 1u);
}

TEST_F(DbControlsTest, TextTheDatabaseCannotStoreIsRefusedByLabel) {
  // A local control parented to the window is destroyed at the end of the test, before the
  // fixture, and so is never deleted twice. It is detached first, like the fixture's own controls.
  TDBEdit note(messenger, &window);
  note.SetDataSource(&dsProtocol);
  note.SetDataField("PRD_NOTE");
  EXPECT_EQ(note.maxLength(), 8);  // the field's size
  note.show();
  Focus(&note);
  note.selectAll();
  QTest::keyClick(&note, 'a');
  // The character has no key of its own, so the event carries it as text. The edit accepts it on
  // typing; the refusal comes only when the value has to be converted for the field.
  QTest::sendKeyEvent(QTest::Click, &note, Qt::Key_unknown, QString::fromUtf8("\u4e2d"), Qt::NoModifier);
  EXPECT_EQ(note.text(), QString::fromUtf8("a\u4e2d"));
  other->setFocus();
  QApplication::processEvents();
  EXPECT_TRUE(note.hasFocus());
  ASSERT_EQ(messenger.shown.size(), 1u);
  // No display label was set for this field, so the message falls back to the field name.
  EXPECT_EQ(messenger.shown[0].text, QString::fromUtf8("Значення поля \"PRD_NOTE\" містить символи, які неможливо зберегти."));
  EXPECT_EQ(protocol.FieldByName("PRD_NOTE").AsString(), "note");
  note.SetDataSource(nullptr);
}

TEST_F(DbControlsTest, TheEditFollowsTheCurrentRecord) {
  TDBEdit name(messenger, &window);
  name.SetDataSource(&dsKandidates);
  name.SetDataField("KND_FULL_NAME");
  EXPECT_EQ(name.text(), QString::fromUtf8("Перший"));
  EXPECT_EQ(name.maxLength(), 250);
  candidates.Next();
  EXPECT_EQ(name.text(), QString::fromUtf8("Другий"));
  candidates.Edit();
  // A value set by code shows in the edit straight away, before any post, and Cancel brings back
  // the stored name of the second record.
  candidates.FieldByName("KND_FULL_NAME").SetAsString(Cp("Змінений"));
  EXPECT_EQ(name.text(), QString::fromUtf8("Змінений"));
  candidates.Cancel();
  EXPECT_EQ(name.text(), QString::fromUtf8("Другий"));
  name.SetDataSource(nullptr);
  EXPECT_EQ(name.text(), QString());
}

TEST_F(DbControlsTest, KeysAreSwallowedWhenTheEditCannotStart) {
  // Three separate obstacles are tried in turn: an aborting BeforeEdit, a source with auto-edit
  // off, and a read-only dataset. Each is lifted before the next, so that a swallowed key can be
  // put down to one cause. The focus stays in the edit throughout.
  protocol.BeforeEdit = [](TDataSet&) { Abort(); };
  Focus(edit);
  QTest::keyClicks(edit, "7");
  EXPECT_EQ(edit->text(), QStringLiteral("120"));
  EXPECT_EQ(protocol.State(), dsBrowse);
  EXPECT_TRUE(messenger.shown.empty());  // an abort is silent
  protocol.BeforeEdit = nullptr;
  dsProtocol.SetAutoEdit(false);
  QTest::keyClicks(edit, "7");
  EXPECT_EQ(edit->text(), QStringLiteral("120"));
  dsProtocol.SetAutoEdit(true);
  protocol.Close();
  EXPECT_EQ(edit->text(), QString());
  // Read-only is switched while the dataset is closed; reopening shows 120 again, but typing still
  // can't start an edit.
  protocol.SetReadOnly(true);
  protocol.Open();
  EXPECT_EQ(edit->text(), QStringLiteral("120"));
  QTest::keyClicks(edit, "7");
  EXPECT_EQ(edit->text(), QStringLiteral("120"));
  EXPECT_EQ(protocol.State(), dsBrowse);
}

TEST_F(DbControlsTest, TheCheckBoxWritesItsTwoValues) {
  EXPECT_FALSE(check->isChecked());
  // The click lands near the left edge at mid-height, over the box itself, because the layout can
  // make the control much wider than its text.
  QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
  EXPECT_TRUE(check->isChecked());
  EXPECT_EQ(protocol.State(), dsEdit);
  EXPECT_EQ(protocol.FieldByName("PRD_VOTING_INVALID").AsString(), "T");
  Focus(check);
  QTest::keyClick(check, Qt::Key_Space);
  EXPECT_FALSE(check->isChecked());
  EXPECT_EQ(protocol.FieldByName("PRD_VOTING_INVALID").AsString(), "F");
  QTest::keyClick(check, Qt::Key_Space);
  protocol.Post();
  EXPECT_EQ(protocol.Cell(0, 1), "T");
  // Shown from the field: a lower-case "t" is checked, NULL is not.
  protocol.Rows[0][1].SetString("t");
  protocol.Close();
  protocol.Open();
  EXPECT_TRUE(check->isChecked());
  protocol.BeforeEdit = [](TDataSet&) { Abort(); };
  QTest::mouseClick(check, Qt::LeftButton, {}, QPoint(6, check->height() / 2));
  EXPECT_TRUE(check->isChecked());
  EXPECT_EQ(protocol.State(), dsBrowse);
  EXPECT_TRUE(messenger.shown.empty());
}

TEST_F(DbControlsTest, TheGridShowsLabelsWidthsAndEditsOnlyItsEditableColumn) {
  TDBGridModel& model = grid->Model();
  ASSERT_EQ(model.rowCount(), 3);
  ASSERT_EQ(model.columnCount(), 3);
  EXPECT_EQ(model.headerData(2, Qt::Horizontal).toString(), QString::fromUtf8("Кількість голосів \"ЗА\""));
  EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
  EXPECT_EQ(grid->columnWidth(0), 40);
  EXPECT_EQ(grid->columnWidth(1), 500);
  EXPECT_EQ(grid->columnWidth(2), 130);
  EXPECT_EQ(model.data(model.index(1, 1)).toString(), QString::fromUtf8("Другий"));
  EXPECT_EQ(model.data(model.index(2, 2)).toString(), QStringLiteral("30"));
  EXPECT_FALSE(model.flags(model.index(0, 0)) & Qt::ItemIsEditable);
  EXPECT_FALSE(model.flags(model.index(0, 1)) & Qt::ItemIsEditable);
  EXPECT_TRUE(model.flags(model.index(0, 2)) & Qt::ItemIsEditable);
  // Writing through the model is held to the same rule as the flags: a read-only column returns
  // false and doesn't put the dataset into edit state.
  EXPECT_FALSE(model.setData(model.index(0, 1), QStringLiteral("x")));
  EXPECT_EQ(candidates.State(), dsBrowse);
}

TEST_F(DbControlsTest, TheGridAndTheDatasetMoveTogetherAndPostOnLeavingARow) {
  Focus(grid);
  grid->setCurrentIndex(grid->Model().index(0, 2));
  TypeIntoGrid(QStringLiteral("55"));
  // Committing the cell editor only fills the field: 55 is in the record while the stored rows
  // still read 10,20,30. Leaving the row with Down is what posts it.
  EXPECT_EQ(candidates.State(), dsEdit);
  EXPECT_EQ(candidates.FieldByName("KND_VOTE_COUNT").AsInteger(), 55);
  EXPECT_EQ(Votes(), "10,20,30");
  EXPECT_EQ(grid->Model().headerData(0, Qt::Vertical).toString(), QStringLiteral("I"));
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(candidates.State(), dsBrowse);
  EXPECT_EQ(Votes(), "55,20,30");
  EXPECT_EQ(candidates.RecNo(), 2);
  EXPECT_EQ(grid->currentIndex().row(), 1);
  // The dataset moving moves the view.
  candidates.Last();
  EXPECT_EQ(grid->currentIndex().row(), 2);
  // Following the dataset changes only the row; the column is kept, so the typing below still
  // lands in the vote count.
  EXPECT_EQ(grid->currentIndex().column(), 2);
  // A refused value is reported; the row stays in edit state.
  TypeIntoGrid(QStringLiteral("4x"));
  ASSERT_EQ(messenger.shown.size(), 1u);
  EXPECT_EQ(messenger.shown[0].text,
            QString::fromUtf8("'4x' is not a valid integer value for field 'Кількість голосів \"ЗА\"'"));
  EXPECT_EQ(candidates.FieldByName("KND_VOTE_COUNT").AsInteger(), 30);
  QTest::keyClick(grid, Qt::Key_Escape);
  EXPECT_EQ(candidates.State(), dsBrowse);

  // A click moves the dataset; a refused scroll keeps both where they were.
  const QModelIndex first = grid->Model().index(0, 1);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(first).center());
  // RecNo counts from 1 and model rows from 0, so record 1 is row 0.
  EXPECT_EQ(candidates.RecNo(), 1);
  candidates.BeforeScroll = [](TDataSet&) { Abort(); };
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(grid->Model().index(1, 1)).center());
  EXPECT_EQ(candidates.RecNo(), 1);
  EXPECT_EQ(grid->currentIndex().row(), 0);
  EXPECT_EQ(messenger.shown.size(), 1u);
}

TEST_F(DbControlsTest, InsertAndDeleteGoThroughTheDatasetsEvents) {
  std::vector<std::string> asked;
  // Recording the call and then aborting shows both that the grid asked and that it took no for an
  // answer: no row appears or vanishes, and no message is shown.
  candidates.BeforeInsert = [&](TDataSet&) {
    asked.push_back("insert");
    Abort();
  };
  candidates.BeforeDelete = [&](TDataSet&) {
    asked.push_back("delete");
    Abort();
  };
  Focus(grid);
  grid->setCurrentIndex(grid->Model().index(2, 2));
  QTest::keyClick(grid, Qt::Key_Insert);
  QTest::keyClick(grid, Qt::Key_Down);  // on the last row: append
  QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(asked, (std::vector<std::string>{"insert", "insert", "delete"}));
  EXPECT_EQ(grid->Model().rowCount(), 3);
  EXPECT_EQ(candidates.Rows.size(), 3u);
  EXPECT_EQ(candidates.State(), dsBrowse);
  EXPECT_TRUE(messenger.shown.empty());

  // Allowed: Insert shows a new row; leaving the grid cancels it unchanged.
  candidates.BeforeInsert = nullptr;
  candidates.BeforeDelete = nullptr;
  QTest::keyClick(grid, Qt::Key_Insert);
  EXPECT_EQ(candidates.State(), dsInsert);
  EXPECT_EQ(grid->Model().rowCount(), 4);
  // Insert places the new row before the current one, so it takes index 2 and pushes the third
  // candidate to index 3, making four rows.
  EXPECT_EQ(grid->currentIndex().row(), 2);
  EXPECT_EQ(grid->Model().headerData(2, Qt::Vertical).toString(), QStringLiteral("*"));
  Focus(other);
  EXPECT_EQ(candidates.State(), dsBrowse);
  EXPECT_EQ(grid->Model().rowCount(), 3);
  // Moving off an untouched insert cancels it: the rows close up again.
  Focus(grid);
  QTest::keyClick(grid, Qt::Key_Insert);
  QTest::keyClick(grid, Qt::Key_Up);
  EXPECT_EQ(candidates.State(), dsBrowse);
  EXPECT_EQ(grid->Model().rowCount(), 3);
  EXPECT_EQ(candidates.RecNo(), 2);
  EXPECT_EQ(grid->currentIndex().row(), 1);
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(candidates.RecNo(), 3);
  // Down has returned to record 3, so this deletes the candidate with 30 votes and leaves 10,20.
  QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_EQ(Votes(), "10,20");
  EXPECT_EQ(grid->Model().rowCount(), 2);

  // Down on the last row appends; a typed value is posted when the row is left.
  grid->setCurrentIndex(grid->Model().index(1, 2));
  QTest::keyClick(grid, Qt::Key_Down);
  EXPECT_EQ(candidates.State(), dsInsert);
  EXPECT_EQ(grid->currentIndex().row(), 2);
  TypeIntoGrid(QStringLiteral("7"));
  // The grid can't edit KND_ID, so the number is set through the field. The typed 7 makes this
  // insert a changed one, and Up posts it instead of cancelling it.
  candidates.FieldByName("KND_ID").SetAsInteger(3);
  QTest::keyClick(grid, Qt::Key_Up);
  EXPECT_EQ(candidates.State(), dsBrowse);
  EXPECT_EQ(Votes(), "10,20,7");
  EXPECT_EQ(candidates.RecNo(), 2);
  EXPECT_EQ(grid->currentIndex().row(), 1);
  EXPECT_TRUE(messenger.shown.empty());
}

}  // namespace
}  // namespace tarvelon::testing
