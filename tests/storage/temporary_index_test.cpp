// Temporary indexes of disk tables: their pages stay out of the database
// file, they are never stored, and a rolled-back transaction leaves them
// matching the records.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StorageTestSupport.h"
#include "TableTestSupport.h"
#include "storage/ABSDatabaseData.h"
#include "storage/ABSIndexManager.h"
#include "storage/ABSTableData.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon {
namespace {

using testing::AddField;
using testing::ScratchDir;

// Each test gets its own database with one open table, and all helpers work through the same
// cursor. A helper may therefore leave another current index, record buffer or position behind,
// and none of them relies on what the previous one left.
class TemporaryIndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.FileName = dir_.File("t.abs");
    settings_.ExtentPageCount = 16;
    db_ = std::make_unique<TABSDiskDatabaseData>(settings_);
    db_->CreateDatabase();
    cursor_.SessionID = db_->ConnectSession();
    cursor_.TableName = "t";
    AddField(fields_, "ID", aftInteger);
    AddField(fields_, "NAME", aftString, 10);
    Table().CreateTable(cursor_, fields_, TABSIndexDefs(), TABSConstraintDefs());
    Table().OpenTable(cursor_);
  }
  TABSTableData& Table() { return *db_->GetTableData("t"); }
  // The name is copied with its terminator and without a length check, so it must fit the
  // ten-character NAME field. Both null bits are cleared because the values are written straight
  // into the buffer, past any setter that could do it.
  void Insert(int32_t id, const std::string& name) {
    uint8_t* r = cursor_.NewRecord();
    std::memcpy(r + cursor_.FieldDefs[0].BufferOffset, &id, 4);
    std::memcpy(r + cursor_.FieldDefs[1].BufferOffset, name.c_str(), name.size() + 1);
    SetNullBit(r, 0, false);
    SetNullBit(r, 1, false);
    ASSERT_TRUE(Table().InsertRecord(cursor_));
  }
  // Every ID in the order of the index (-1: page order).
  std::vector<int32_t> Ids(int32_t indexID) {
    // The index is chosen before the cursor goes to the front, so the first grmNext yields the
    // first entry of that order. Any result other than grOK ends the loop, so a failed read shows
    // up as a shorter list.
    cursor_.CurrentIndexID = indexID;
    cursor_.NewRecord();
    cursor_.SetBeforeFirst();
    std::vector<int32_t> ids;
    while (Table().GetRecord(cursor_, grmNext) == grOK) {
      int32_t v;
      std::memcpy(&v, cursor_.CurrentRecordBuffer + cursor_.FieldDefs[0].BufferOffset, 4);
      ids.push_back(v);
    }
    return ids;
  }
  // Call this after the first inserts, so that the index has to be built from existing records. A
  // failed ASSERT_NE leaves only this helper: tmp_ then stays -1 and Ids(tmp_) would walk in page
  // order.
  void AddTemporaryIndex() {
    TABSIndexDef def;
    def.Name = "TMPNAME";
    def.Temporary = 1;
    def.SetColumns({"NAME"}, {""}, {""});
    Table().AddIndex(def, cursor_);
    const TABSIndexDef* listed = Table().IndexManager().IndexDefs().FindDef("TMPNAME");
    ASSERT_NE(listed, nullptr);
    EXPECT_TRUE(listed->Temporary);
    EXPECT_EQ(listed->OwnerID, cursor_.SessionID);
    tmp_ = listed->ObjectID;
  }

  ScratchDir dir_;
  TABSDiskDatabaseSettings settings_;
  std::unique_ptr<TABSDiskDatabaseData> db_;
  TABSTableCursor cursor_;
  TABSFieldDefs fields_;
  int32_t tmp_ = -1;
};

TEST_F(TemporaryIndexTest, PagesStayOutOfTheFileAndTheIndexIsNotStored) {
  Insert(1, "c");
  Insert(2, "a");
  Insert(3, "b");
  // Counted after the inserts, so that creating the index is the only step between the two
  // readings.
  const int32_t filePages = db_->DiskPageManager().GetTotalPageCount();
  AddTemporaryIndex();
  EXPECT_EQ(db_->DiskPageManager().GetTotalPageCount(), filePages);
  EXPECT_EQ(Ids(tmp_), (std::vector<int32_t>{2, 3, 1}));
  // "0" sorts before the letters, so record 4 must come first in the index although it was added
  // last.
  Insert(4, "0");
  EXPECT_EQ(Ids(tmp_), (std::vector<int32_t>{4, 2, 3, 1}));
  // Closed and opened again, the table has no such index.
  Table().CloseTable(cursor_);
  Table().OpenTable(cursor_);
  EXPECT_EQ(Table().IndexManager().IndexDefs().FindDef("TMPNAME"), nullptr);
  EXPECT_EQ(Ids(-1), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(TemporaryIndexTest, RolledBackTransactionLeavesTheIndexMatchingTheRecords) {
  Insert(1, "c");
  Insert(2, "a");
  AddTemporaryIndex();
  // The flag is set and cleared by hand around the work, since Rollback is given only the session
  // ID and not this cursor.
  cursor_.InTransaction = true;
  Insert(3, "b");
  Insert(4, "0");
  EXPECT_EQ(Ids(tmp_), (std::vector<int32_t>{4, 2, 3, 1}));
  db_->Rollback(cursor_.SessionID);
  cursor_.InTransaction = false;
  EXPECT_EQ(Ids(tmp_), (std::vector<int32_t>{2, 1}));
  // This reuses the name of the rolled-back record 3. An entry left over from it would appear
  // beside 5 between "a" and "c".
  Insert(5, "b");
  EXPECT_EQ(Ids(tmp_), (std::vector<int32_t>{2, 5, 1}));
}

}  // namespace
}  // namespace tarvelon
