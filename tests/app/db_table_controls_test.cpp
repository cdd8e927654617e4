// The bound line edit over a table component of a real database: typed text
// reaches the file when the focus leaves and the row is posted; a refused
// value is reported by the field's label and nothing is posted.
#include <QApplication>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "app/dataaware/DBEdit.h"
#include "components/ABSDataSet.h"
#include "components/ABSDatabase.h"
#include "tests/app/Fakes.h"

namespace tarvelon::testing {
namespace {

// Runs the bound edit against a real table in a temporary database file, to show that typed text
// passes through the field and the post into storage. The fixture creates the database and a
// one-row table, then adds labelled fields and connects the edit through a data source. Tests
// type, move the focus, post, and read the value back through a second table component.
class DbTableControlsTest : public ::testing::Test {
 protected:
  DbTableControlsTest() : messenger(log) {
    db.SetDatabaseName("controls");
    db.SetDatabaseFileName(dir.filePath(QStringLiteral("protocol.abs")).toStdString());
    db.SetPassword("secret");
    db.Exclusive = true;
    db.CreateDatabase();
    Bind(table);
    table.StoredFieldDefs = {{"PRD_ID", ftInteger, 0, false}, {"PRD_BAL_IN", ftInteger, 0, false}};
    table.CreateTable();
    table.Open();
    table.Append();
    table.FieldByName("PRD_ID").SetAsInteger(1);
    table.FieldByName("PRD_BAL_IN").SetAsInteger(120);
    table.Post();
    // The row is stored first; the labelled fields are added while the table is closed, ready for
    // the Open that feeds the edit.
    table.Close();
    table.AddField("PRD_ID", ftInteger);
    table.AddField("PRD_BAL_IN", ftInteger).SetDisplayLabel("Ballots received");
    source.SetDataSet(&table);
    auto* layout = new QVBoxLayout(&window);
    edit = new TDBEdit(messenger);
    edit->SetDataSource(&source);
    edit->SetDataField("PRD_BAL_IN");
    other = new QLineEdit;
    layout->addWidget(edit);
    layout->addWidget(other);
    table.Open();
    window.show();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
  }
  ~DbTableControlsTest() override {
    edit->SetDataSource(nullptr);
    table.Close();
    db.Close();
  }
  void Bind(TABSTable& t) {
    // The table finds its database by this name, so it must match the one given to db.
    t.SetDatabaseName("controls");
    t.SetTableName("t_protocol_dvk");
  }
  void Focus(QWidget* w) {
    w->setFocus();
    QApplication::processEvents();
  }
  // The stored value, read by another table component.
  int32_t Stored() {
    // Reads the first row, the only one the fixture stores.
    TABSTable reader;
    Bind(reader);
    reader.Open();
    return reader.FieldByName("PRD_BAL_IN").AsInteger();
  }

  // Declared first so that it is destroyed last: it deletes the directory, and the database file
  // in it must be closed by then.
  QTemporaryDir dir;
  TABSDatabase db;
  TABSTable table;
  TDataSource source;
  TLog log;
  TRecordingMessenger messenger;
  QWidget window;
  TDBEdit* edit = nullptr;
  QLineEdit* other = nullptr;
};

TEST_F(DbTableControlsTest, TypedTextIsPostedToTheFile) {
  EXPECT_EQ(edit->text(), QStringLiteral("120"));
  Focus(edit);
  edit->selectAll();
  QTest::keyClicks(edit, "345");
  EXPECT_EQ(table.State(), dsEdit);
  Focus(other);
  // Leaving the edit has only put 345 into the field; this writes the row.
  table.Post();
  EXPECT_EQ(Stored(), 345);
  EXPECT_TRUE(messenger.shown.empty());
}

TEST_F(DbTableControlsTest, ARefusedValueIsReportedByItsLabelAndNothingIsPosted) {
  Focus(edit);
  edit->selectAll();
  QTest::keyClicks(edit, "3x");
  Focus(other);
  ASSERT_EQ(messenger.shown.size(), 1u);
  EXPECT_EQ(messenger.shown[0].text, QStringLiteral("'3x' is not a valid integer value for field 'Ballots received'"));
  EXPECT_THROW(table.Post(), EDatabaseError);
  // The refused post leaves the edit pending, so it is dropped before the stored 120 is read back.
  table.Cancel();
  EXPECT_EQ(Stored(), 120);
}

}  // namespace
}  // namespace tarvelon::testing
