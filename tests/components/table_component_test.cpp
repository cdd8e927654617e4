// The table component over a real database: opening by name, filters,
// indexes, ranges, Locate, editing through the dataset layer, BLOB fields,
// table maintenance and the refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ComponentTestSupport.h"
#include "support/ABSException.h"

namespace tarvelon {
namespace {

using testing::ComponentTest;
using testing::FailureOf;
using testing::ReadAll;

// Drives TABSTable over the fixture's t_items table, whose rows are alpha, beta and gamma with IDs
// 1 to 3 and kinds 1, 2 and 1. Items points a component at that table; a test then sets an index,
// a filter or the read-only flag, opens it, and reads whole columns as comma-separated text in the
// order shown. Edits go through Edit or Append, field setters and Post. Where the file itself
// matters, the database is closed first and then reopened or compared byte by byte. Refusals are
// checked by their message text.
class TableComponentTest : public ComponentTest {};

TABSVariant Text(const std::string& s) {
  TABSVariant v;
  v.SetString(s);
  return v;
}
TABSVariant Int(int32_t i) {
  TABSVariant v;
  v.SetInteger(i);
  return v;
}

TEST_F(TableComponentTest, OpensByNameAndReadsTheRowsThroughTheFields) {
  TABSTable t;
  Items(t);
  t.Open();
  EXPECT_EQ(t.RecordCount(), 3);
  EXPECT_EQ(Column(t, "NAME"), "alpha,beta,gamma");
  EXPECT_EQ(Column(t, "ID"), "1,2,3");
  EXPECT_EQ(t.FieldByName("NAME").Size(), 20);
  EXPECT_TRUE(t.FieldByName("DOC").IsNull());
  std::string backwards;
  // Bof becomes true only when Prior finds no earlier row, so alpha is still added before the loop
  // ends.
  for (t.Last(); !t.Bof(); t.Prior()) backwards += t.FieldByName("NAME").AsString() + ",";
  EXPECT_EQ(backwards, "gamma,beta,alpha,");
  t.SetRecNo(2);
  // Steps on to the third row, so the jump below starts from a place reached by a step and not by
  // another jump.
  t.Next();
  t.SetRecNo(1);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "alpha") << "jumps and steps agree";
  EXPECT_EQ(db_.DataSetCount(), 1) << "the table attached to its database";
  t.Close();
  EXPECT_EQ(db_.DataSetCount(), 0);
}

TEST_F(TableComponentTest, OpeningRefusals) {
  TABSTable t;
  // Both names are missing here; the database name is the one reported.
  EXPECT_EQ(FailureOf([&] { t.Open(); }), "DatabaseName property is blank");
  t.SetDatabaseName("database");
  // A name made only of spaces counts as missing.
  t.SetTableName("  ");
  EXPECT_EQ(FailureOf([&] { t.Open(); }), "Missing TableName property");
  t.SetTableName("t_none");
  EXPECT_NE(FailureOf([&] { t.Open(); }).find("Table not found, table name = t_none"), std::string::npos);
  t.SetTableName("t_items");
  // On a closed table any index name is accepted, and Open is what looks it up. On an open table
  // the setter itself refuses an unknown one.
  t.SetIndexName("NOPE");
  EXPECT_EQ(FailureOf([&] { t.Open(); }), "Cannot find index NOPE");
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(db_.DataSetCount(), 0) << "a failed open leaves nothing attached";
}

TEST_F(TableComponentTest, FilterShowsMatchingRowsAndFilteredOffShowsAll) {
  TABSTable t;
  Items(t);
  t.SetFilter("KIND = 1");
  t.SetFiltered(true);
  t.Open();
  EXPECT_EQ(Column(t, "NAME"), "alpha,gamma");
  // Takes effect on the open table at once. The comparison is case-sensitive until the option
  // below is set, so 'BETA' matches nothing.
  t.SetFilter("NAME = 'BETA'");
  EXPECT_EQ(Column(t, "NAME"), "");
  t.SetFilterOptions(foCaseInsensitive);
  EXPECT_EQ(Column(t, "NAME"), "beta");
  t.SetFiltered(false);
  EXPECT_EQ(Column(t, "NAME"), "alpha,beta,gamma");
  t.SetFiltered(true);
  EXPECT_THROW(t.SetFilter("NOPE = 1"), EABSException);
  EXPECT_EQ(t.Filter(), "NAME = 'BETA'") << "a filter naming no field leaves the old one";
  // The old filter is not just kept as text but still applied.
  EXPECT_EQ(Column(t, "NAME"), "beta");
}

TEST_F(TableComponentTest, IndexOrderRangeAndLocate) {
  TABSTable t;
  Items(t);
  t.SetIndexName("BYNAME");
  t.Open();
  // Alpha is current as the first name in BYNAME; renamed to zeta, it moves to the end.
  t.Edit();
  t.FieldByName("NAME").SetAsString("zeta");
  t.Post();
  EXPECT_EQ(Column(t, "NAME"), "beta,gamma,zeta");
  // Beta sorts before "c" and zeta after "y", so gamma alone lies in the range.
  t.SetRange({Text("c")}, {Text("y")});
  EXPECT_EQ(Column(t, "NAME"), "gamma");
  t.CancelRange();
  // "GAM" needs both options: one for the letter case, the other because it is only the beginning
  // of gamma.
  EXPECT_TRUE(t.Locate("NAME", {Text("GAM")}, loCaseInsensitive | loPartialKey));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 3);
  EXPECT_FALSE(t.Locate("NAME", {Text("omega")}));
  EXPECT_EQ(t.FieldByName("ID").AsInteger(), 3) << "no match keeps the position";
  EXPECT_EQ(FailureOf([&] { t.SetIndexName("NOPE"); }), "Cannot find index NOPE");
  t.Close();
  EXPECT_EQ(FailureOf([&] { t.Locate("NAME", {Text("beta")}); }), "Cannot perform LOCATE on a closed dataset");
}

TEST_F(TableComponentTest, BookmarksFindTheirRecordsAgain) {
  TABSTable t;
  Items(t);
  t.SetIndexName("BYNAME");
  t.Open();
  // Open stands on alpha, so one step reaches beta.
  t.Next();
  const TABSDataSet::TBookmark beta = t.GetBookmark();
  ASSERT_EQ(beta.size(), 7u);
  t.Last();
  const TABSDataSet::TBookmark gamma = t.GetBookmark();
  EXPECT_EQ(t.CompareBookmarks(beta, beta), 0);
  EXPECT_EQ(t.CompareBookmarks(beta, gamma), -1);
  t.First();
  t.Edit();
  t.FieldByName("NAME").SetAsString("zulu");  // alpha now sorts last
  t.Post();
  // The current record is the former alpha, now zulu. Its ID is lower than gamma's, so the
  // comparison goes by index position and not by ID.
  EXPECT_EQ(t.CompareBookmarks(gamma, t.GetBookmark()), -1) << "in index order";
  t.GotoBookmark(beta);
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "beta");
  // Beta is first now that alpha has moved behind gamma.
  EXPECT_EQ(t.RecNo(), 1);
  // Deleting moves the table on to the next record, gamma, which is where the refused jump below
  // leaves it.
  t.Delete();
  EXPECT_FALSE(t.BookmarkValid(beta));
  EXPECT_EQ(FailureOf([&] { t.GotoBookmark(beta); }), "Record not found");
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "gamma") << "the position is kept";
}

TEST_F(TableComponentTest, InsertEditDeleteReachTheFile) {
  {
    TABSTable t;
    Items(t);
    t.Open();
    t.Append();
    t.FieldByName("NAME").SetAsString("delta");
    t.FieldByName("KIND").SetAsInteger(4);
    t.Post();
    // The component did not set ID; the three existing rows used 1 to 3, so this one gets 4.
    EXPECT_EQ(t.FieldByName("ID").AsInteger(), 4) << "the posted row shows its AUTOINC value";
    ASSERT_TRUE(t.Locate("NAME", {Text("beta")}));
    t.Edit();
    t.FieldByName("KIND").SetAsInteger(7);
    t.Post();
    ASSERT_TRUE(t.Locate("ID", {Int(1)}));
    t.Delete();
    EXPECT_EQ(t.RecordCount(), 3);
  }
  // Closing the database makes the second component open the file anew, so it shows what was
  // really stored.
  db_.Close();
  TABSTable t;
  Items(t);
  t.Open();
  // No index is set, so the rows come in stored order with delta last.
  EXPECT_EQ(Column(t, "NAME"), "beta,gamma,delta");
  EXPECT_EQ(Column(t, "KIND"), "7,1,4");
}

TEST_F(TableComponentTest, ClosingWhileEditingLosesTheEdit) {
  TABSTable t;
  Items(t);
  t.Open();
  t.Edit();
  t.FieldByName("NAME").SetAsString("changed");
  t.Close();
  t.Open();
  EXPECT_EQ(Column(t, "NAME"), "alpha,beta,gamma");
}

TEST_F(TableComponentTest, RefusedValuesAndFailedPostsChangeNothing) {
  TABSTable t;
  Items(t);
  t.Open();
  // The whole file is kept for comparison, so a write by any refused step would show up at the
  // end.
  const std::vector<uint8_t> before = ReadAll(path_);
  t.Edit();
  // The value is refused when it is assigned, before any Post.
  EXPECT_EQ(FailureOf([&] { t.FieldByName("KIND").SetAsString("many"); }),
            "'many' is not a valid integer value for field 'KIND'");
  // One character more than the field's 20.
  EXPECT_EQ(FailureOf([&] { t.FieldByName("NAME").SetAsString(std::string(21, 'x')); }),
            "Value 'xxxxxxxxxxxxxxxxxxxxx' is too long for field 'NAME' (at most 20 characters)");
  t.Cancel();
  t.Append();
  t.FieldByName("NAME").SetAsString("beta");  // BYNAME is unique
  const std::string error = FailureOf([&] { t.Post(); });
  EXPECT_NE(error.find("Engine Error # -8"), std::string::npos) << error;
  // The row can be corrected and posted again, or given up with Cancel as below.
  EXPECT_EQ(t.State(), dsInsert) << "a failed post keeps the typed values";
  EXPECT_EQ(t.FieldByName("NAME").AsString(), "beta");
  t.Cancel();
  EXPECT_EQ(t.RecordCount(), 3);
  t.Close();
  db_.Close();
  EXPECT_EQ(ReadAll(path_), before) << "nothing was written";
}

TEST_F(TableComponentTest, BlobFieldsThroughStreamsAndIntoAFile) {
  const std::string doc(20000, 'd');
  {
    TABSTable t;
    Items(t);
    t.Open();
    // The stream's constructor refuses, so the failure comes before any byte is written.
    EXPECT_EQ(FailureOf([&] { TABSBLOBStream s(t.FieldByName("DOC"), TABSBLOBStream::bmWrite); }),
              "Dataset not in edit or insert mode");
    t.Edit();
    {
      // The stream has a block of its own so that it is finished before Post stores the record.
      TABSBLOBStream s(t.FieldByName("DOC"), TABSBLOBStream::bmWrite);
      s.Write(doc.data(), static_cast<int64_t>(doc.size()));
    }
    t.Post();
  }
  db_.Close();
  TABSTable t;
  Items(t);
  t.Open();
  // Reading needs no edit mode, but a stream opened this way refuses to write.
  TABSBLOBStream s(t.FieldByName("DOC"), TABSBLOBStream::bmRead);
  ASSERT_EQ(s.GetSize(), static_cast<int64_t>(doc.size()));
  EXPECT_THROW(s.Write("x", 1), EABSException);
  const std::string file = dir_.File("doc.bin");
  t.SaveBlobFieldToFile("DOC", file);
  const std::vector<uint8_t> saved = ReadAll(file);
  EXPECT_EQ(std::string(saved.begin(), saved.end()), doc);
  // No partial file is left beside the saved one.
  EXPECT_FALSE(std::filesystem::exists(file + ".part"));
}

TEST_F(TableComponentTest, ReadOnlyTableRefusesChanges) {
  TABSTable t;
  Items(t);
  t.SetReadOnly(true);
  t.Open();
  EXPECT_EQ(FailureOf([&] { t.Edit(); }), "Cannot modify a read-only dataset");
  // The table is not in edit mode either; being read-only is the reason that is reported.
  EXPECT_EQ(FailureOf([&] { TABSBLOBStream s(t.FieldByName("DOC"), TABSBLOBStream::bmWrite); }),
            "Dataset is in read only mode");
}

TEST_F(TableComponentTest, RefreshShowsWhatAnotherComponentPosted) {
  TABSTable reader, writer;
  Items(reader);
  Items(writer);
  reader.Open();
  writer.Open();
  writer.Append();
  writer.FieldByName("NAME").SetAsString("delta");
  writer.Post();
  reader.Next();
  reader.Refresh();
  EXPECT_EQ(reader.RecordCount(), 4);
  // The reader had stepped to its second row, and Refresh brings in the new row without moving it.
  EXPECT_EQ(reader.RecNo(), 2) << "the same record number";
}

TEST(MemoryTableComponent, InMemoryTablesLiveInTheProcessDatabase) {
  TABSTable t;
  t.SetInMemory(true);
  // The flag and the database name go together in both directions: setting the flag gives the name
  // "MEMORY", and the name in any letter case, "memory" below, sets the flag.
  EXPECT_EQ(t.DatabaseName(), "MEMORY");
  t.SetTableName("m_scratch");
  t.StoredFieldDefs = {{"K", ftInteger, 0, false}, {"S", ftString, 8, false}};
  t.CreateTable();
  t.Open();
  t.Append();
  t.FieldByName("K").SetAsInteger(7);
  t.FieldByName("S").SetAsString("seven");
  t.Post();
  t.Close();
  TABSTable again;
  // A separate component finds the table by name after the first one has closed, so it lives on
  // without a dataset open on it.
  again.SetDatabaseName("memory");
  EXPECT_TRUE(again.InMemory());
  again.SetTableName("m_scratch");
  again.Open();
  EXPECT_EQ(again.FieldByName("S").AsString(), "seven");
  again.Close();
  // It would otherwise stay in memory for later tests of the process.
  again.DeleteTable();
}

TEST_F(TableComponentTest, MaintenanceOperations) {
  TABSTable t;
  Items(t);
  // The last argument lists the fields to sort in descending order, which is why the kinds below
  // read 2,1,1.
  t.AddIndex("BYKIND", "KIND", false, "KIND");
  EXPECT_EQ(FailureOf([&] { t.AddIndex("", "KIND"); }), "Invalid index name ''");
  EXPECT_EQ(FailureOf([&] { t.AddIndex("X", ""); }), "Cannot find index field ''");
  EXPECT_EQ(FailureOf([&] { t.AddIndex("X", "NOPE"); }), "Cannot find index field 'NOPE'");
  t.SetIndexName("BYKIND");
  t.Open();
  EXPECT_EQ(Column(t, "KIND"), "2,1,1");
  t.Close();
  // The name is cleared before its index is deleted; a later Open would fail on an index that no
  // longer exists.
  t.SetIndexName("");
  t.DeleteIndex("BYKIND");
  EXPECT_NE(FailureOf([&] { t.DeleteIndex("BYKIND"); }).find("Cannot delete index 'BYKIND'. Index not found"),
            std::string::npos);

  t.RenameField("KIND", "SORT");
  // The component takes over the new name, so the calls after this reach the renamed table without
  // SetTableName.
  t.RenameTable("t_renamed");
  EXPECT_EQ(t.TableName(), "t_renamed");
  t.Open();
  // The field's values and the row order survive both renames.
  EXPECT_EQ(Column(t, "SORT"), "1,2,1");
  t.EmptyTable();
  EXPECT_TRUE(t.IsEmpty());
  t.Close();

  // The table is closed, so the database is opened directly to have something to start the
  // transaction on.
  db_.Open();
  db_.StartTransaction();
  EXPECT_EQ(FailureOf([&] { t.DeleteTable(); }), "Cannot perform 'DeleteTable' operation on a database in transaction");
  t.EmptyTable();  // runs inside a transaction too
  db_.Rollback();
  EXPECT_TRUE(t.Exists());
  // The same call is accepted once the transaction has ended.
  t.DeleteTable();
  EXPECT_FALSE(t.Exists());
}

}  // namespace
}  // namespace tarvelon
