// Tables of the process-wide "TEMP" and "MEMORY" databases through the
// table objects, as a cursor drives them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FaultFileSystem.h"
#include "TableTestSupport.h"
#include "storage/ABSIndexManager.h"
#include "storage/ABSMemoryDatabaseData.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon {
namespace {

using testing::AddField;
using testing::EngineError;
using testing::FaultFileSystem;
using testing::WriteFault;

// A table "t": ID INTEGER, NAME STRING(20) (unique index "BYNAME"), GRP
// INTEGER (index "BYGRP"), DOC BLOB.
class ProcessTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AddField(fields_, "ID", aftInteger);
    AddField(fields_, "NAME", aftString, 20);
    AddField(fields_, "GRP", aftInteger);
    AddField(fields_, "DOC", aftBlob);
    AddIndex("BYNAME", {"NAME"}, true);
    AddIndex("BYGRP", {"GRP"}, false);
  }
  void AddIndex(const std::string& name, const std::vector<std::string>& columns, bool unique) {
    TABSIndexDef& def = *indexes_.AddDef();
    def.Name = name;
    def.Unique = unique;
    std::vector<std::string> none(columns.size());
    def.SetColumns(columns, none, none);
  }
  void Make(TABSDatabaseData& db) {
    db_ = &db;
    cursor_ = std::make_unique<TABSTableCursor>();
    cursor_->SessionID = db.ConnectSession();
    cursor_->TableName = "t";
    Table().CreateTable(*cursor_, fields_, indexes_, TABSConstraintDefs());
    Table().OpenTable(*cursor_);
    cursor_->NewRecord();
  }
  TABSTableData& Table() { return *db_->GetTableData("t"); }
  void Fill(int32_t id, const std::string& name, int32_t grp) {
    uint8_t* r = cursor_->NewRecord();
    const TABSFieldDefs& f = cursor_->FieldDefs;
    std::memcpy(r + f[0].BufferOffset, &id, 4);
    std::memcpy(r + f[1].BufferOffset, name.c_str(), name.size() + 1);
    std::memcpy(r + f[2].BufferOffset, &grp, 4);
    for (int32_t i = 0; i < 3; ++i) SetNullBit(r, i, false);
    SetNullBit(r, 3, false);  // a BLOB value the table does not keep
  }
  bool Insert(int32_t id, const std::string& name, int32_t grp) {
    Fill(id, name, grp);
    Table().CheckConstraints(*cursor_, true, true);
    return Table().InsertRecord(*cursor_);
  }
  int32_t Id() const {
    int32_t v;
    std::memcpy(&v, cursor_->CurrentRecordBuffer + cursor_->FieldDefs[0].BufferOffset, 4);
    return v;
  }
  // Every ID in the cursor's order.
  std::vector<int32_t> Ids(const std::string& index = "", bool backwards = false) {
    EXPECT_TRUE(cursor_->UseIndex(index));
    std::vector<int32_t> ids;
    if (backwards) cursor_->SetAfterLast();
    else cursor_->SetBeforeFirst();
    while (Table().GetRecord(*cursor_, backwards ? grmPrior : grmNext) == grOK) ids.push_back(Id());
    return ids;
  }
  // Inserts a record whose DOC is doc (empty: NULL), written through a
  // stream as the cursor writes it.
  bool InsertDoc(int32_t id, const std::string& doc) {
    Fill(id, "d" + std::to_string(id), id);
    SetNullBit(cursor_->CurrentRecordBuffer, 3, true);
    if (!doc.empty()) SetDoc(doc);
    Table().CheckConstraints(*cursor_, true, true);
    return Table().InsertRecord(*cursor_);
  }
  void SetDoc(const std::string& doc) {
    auto s = Table().OpenBlobStream(*cursor_, 2, 3);
    s->SetSize(0);
    s->Write(doc.data(), static_cast<int64_t>(doc.size()));
    Table().SaveBlobStream(cursor_->CurrentRecordBuffer, 3, *s);
  }
  std::string Doc() {
    auto s = Table().OpenBlobStream(*cursor_, 1, 3);
    std::string doc(static_cast<size_t>(s->GetSize()), '\0');
    EXPECT_EQ(s->Read(doc.data(), static_cast<int64_t>(doc.size())), static_cast<int64_t>(doc.size()));
    return doc;
  }
  bool Seek(int32_t id) {
    EXPECT_TRUE(cursor_->UseIndex(""));
    cursor_->SetBeforeFirst();
    while (Table().GetRecord(*cursor_, grmNext) == grOK)
      if (Id() == id) return true;
    return false;
  }

  TABSFieldDefs fields_;
  TABSIndexDefs indexes_;
  TABSDatabaseData* db_ = nullptr;
  std::unique_ptr<TABSTableCursor> cursor_;
};

TEST_F(ProcessTableTest, MemoryTableInsertUpdateDeleteInSlotAndIndexOrder) {
  TABSMemoryDatabaseData db;
  Make(db);
  ASSERT_TRUE(Insert(1, "c", 20));
  ASSERT_TRUE(Insert(2, "a", 10));
  ASSERT_TRUE(Insert(3, "b", 30));
  ASSERT_TRUE(Seek(2));
  ASSERT_TRUE(Table().DeleteRecord(*cursor_));
  ASSERT_TRUE(Insert(4, "d", 5));
  // Live slots 0, 2, 3.
  auto& records = static_cast<TABSMemoryTableData&>(Table()).MemoryRecords();
  EXPECT_EQ(records.UsedSlots(), 4);
  EXPECT_FALSE(records.IsLive(1));
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 3, 4}));
  EXPECT_EQ(Ids("", true), (std::vector<int32_t>{4, 3, 1}));
  EXPECT_EQ(Ids("BYNAME"), (std::vector<int32_t>{3, 1, 4}));
  EXPECT_EQ(Ids("BYGRP", true), (std::vector<int32_t>{3, 1, 4}));
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 3);

  // Update moves the record in its index; BLOB fields come back NULL.
  ASSERT_TRUE(Seek(3));
  Fill(3, "z", 1);
  Table().CheckConstraints(*cursor_, false, true);
  ASSERT_TRUE(Table().UpdateRecord(*cursor_));
  EXPECT_EQ(Ids("BYNAME"), (std::vector<int32_t>{1, 4, 3}));
  EXPECT_EQ(Ids("BYGRP"), (std::vector<int32_t>{3, 4, 1}));
  ASSERT_TRUE(Seek(3));
  EXPECT_TRUE(GetNullBit(cursor_->CurrentRecordBuffer, 3));

  // The unique index refuses a duplicate name; nothing changes.
  Fill(9, "c", 0);
  EXPECT_THROW(Table().CheckConstraints(*cursor_, true, true), EABSException);
  EXPECT_EQ(Ids("BYNAME"), (std::vector<int32_t>{1, 4, 3}));

  ASSERT_TRUE(cursor_->UseIndex(""));
  Table().SetRecordNo(*cursor_, 2);
  EXPECT_EQ(Id(), 3);
  EXPECT_EQ(Table().GetRecordNo(*cursor_), 2);
}

TEST_F(ProcessTableTest, MemoryTableDefinitionsAndLifetime) {
  TABSMemoryDatabaseData db;
  Make(db);
  Insert(1, "x", 2);
  Insert(2, "y", 1);
  TABSIndexDef def;
  def.Name = "BYID";
  def.SetColumns({"ID"}, {"DESC"}, {""});
  Table().AddIndex(def, *cursor_);
  Table().CloseTable(*cursor_);
  Table().OpenTable(*cursor_);
  EXPECT_EQ(Ids("BYID"), (std::vector<int32_t>{2, 1}));
  EXPECT_EQ(EngineError([&] { Table().AddIndex(def, *cursor_); }),
            "31871: Cannot create index 'BYID'. Index already exists");
  Table().DropIndex(def.ObjectID, *cursor_);
  EXPECT_EQ(Table().IndexManager().IndexDefs().FindDef("BYID"), nullptr);

  std::vector<std::string> names;
  db.GetTableNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"t"}));
  EXPECT_EQ(EngineError([&] { Table().CreateTable(*cursor_, fields_, indexes_, TABSConstraintDefs()); }),
            "31922: Cannot create table. Table 't' already exists");
  Table().EmptyTable(*cursor_);
  EXPECT_EQ(Ids(), std::vector<int32_t>{});
  EXPECT_EQ(Ids("BYNAME"), std::vector<int32_t>{});
  Insert(5, "x", 1);
  EXPECT_EQ(Ids("BYNAME"), std::vector<int32_t>{5});

  Table().DeleteTable(*cursor_);
  EXPECT_FALSE(db.TableExists("t"));
  EXPECT_EQ(EngineError([&] { Table().OpenTable(*cursor_); }), "31927: Table 't' not exists.");
  EXPECT_EQ(EngineError([&] { Table().CreateTable(*cursor_, TABSFieldDefs(), indexes_, TABSConstraintDefs()); }),
            "31921: Error creating table - no fields were specified");
}

TEST_F(ProcessTableTest, TemporaryTableSpillsToItsFileAndIsAppendOnly) {
  FaultFileSystem fs;
  TABSTemporaryDatabaseData db;
  // A memory figure of 100 records of this table.
  fs.state().availableMemory = 10 * int64_t{100} * fields_.RecordBufferSize();
  Make(db);
  auto& records = static_cast<TABSTemporaryTableData&>(Table()).TemporaryRecords();
  EXPECT_EQ(records.MemoryRecordLimit(), 100);
  const int32_t n = 1234;
  for (int32_t i = 0; i < n; ++i) ASSERT_TRUE(Insert(i, "n" + std::to_string(n - i), i % 7));
  EXPECT_TRUE(records.HasFile());
  EXPECT_EQ(records.MemoryRecordCount(), 100);
  EXPECT_EQ(Table().GetRecordCount(*cursor_), n);
  std::vector<int32_t> all = Ids();
  ASSERT_EQ(all.size(), static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], i);
  // The names run backwards against the IDs.
  std::vector<int32_t> byName = Ids("BYNAME", true);
  ASSERT_EQ(byName.size(), static_cast<size_t>(n));
  EXPECT_EQ(byName.front(), n - 999);  // "n999" sorts last
  EXPECT_EQ(byName.back(), n - 1);      // "n1" first

  // Update and delete report failure and leave the record as it was.
  ASSERT_TRUE(Seek(500));
  Fill(500, "changed", 0);
  EXPECT_FALSE(Table().UpdateRecord(*cursor_));
  EXPECT_FALSE(Table().DeleteRecord(*cursor_));
  ASSERT_TRUE(Seek(500));
  EXPECT_STREQ(reinterpret_cast<const char*>(cursor_->CurrentRecordBuffer + cursor_->FieldDefs[1].BufferOffset),
               "n734");
  EXPECT_EQ(Table().GetRecordCount(*cursor_), n);
}

TEST_F(ProcessTableTest, TemporaryFileThatCannotBeWrittenIsAnEngineError) {
  FaultFileSystem fs;
  TABSTemporaryDatabaseData db;
  fs.state().availableMemory = 0;  // records and index pages go to files
  Make(db);
  for (int32_t i = 0; i < 25; ++i) ASSERT_TRUE(Insert(i, "k" + std::to_string(i), i));
  for (const WriteFault fault : {WriteFault::Fail, WriteFault::Short}) {
    fs.FailWritesAfter(0, fault);
    bool failed = false;
    // The next full batch or changed index page meets the full disk.
    for (int32_t i = 100; i < 140 && !failed; ++i) {
      try {
        Insert(i, "f" + std::to_string(i), i);
      } catch (const EABSException& e) {
        failed = true;
        EXPECT_NE(std::string(e.what()).find("Error writing to stream"), std::string::npos) << e.what();
      }
    }
    EXPECT_TRUE(failed);
    fs.Heal();
    // Every record that was accepted is there, in the indexes too.
    const std::vector<int32_t> all = Ids();
    EXPECT_EQ(static_cast<int64_t>(all.size()), Table().GetRecordCount(*cursor_));
    EXPECT_EQ(Ids("BYGRP").size(), all.size());
    EXPECT_EQ(Ids("BYNAME").size(), all.size());
    ASSERT_TRUE(Insert(1000 + static_cast<int32_t>(fault), "after" + std::to_string(static_cast<int>(fault)), 0));
  }
}

TEST_F(ProcessTableTest, MemoryOnlyTemporaryTableMakesNoFile) {
  FaultFileSystem fs;
  fs.state().availableMemory = 0;
  TABSTemporaryDatabaseData db;
  db.SetInMemoryOnly(true);
  Make(db);
  for (int32_t i = 0; i < 3000; ++i) ASSERT_TRUE(Insert(i, "m" + std::to_string(i), i));
  EXPECT_EQ(fs.state().writes, 0);
  EXPECT_EQ(Ids("BYGRP").size(), 3000u);
}

// A value larger than a temporary stream keeps in memory, that does not
// compress to nothing.
std::string BigDoc() {
  std::string doc(3 * 1024 * 1024, '\0');
  uint32_t x = 7;
  for (char& c : doc) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  return doc;
}

TEST_F(ProcessTableTest, BlobValuesAreKeptInTheTablesValueStream) {
  const std::string big = BigDoc();
  struct Kind {
    const char* name;
    bool memoryTable;
    bool memoryOnly;
  } kinds[] = {{"MEMORY", true, false}, {"TEMP", false, false}, {"TEMP memory-only", false, true}};
  for (const Kind& kind : kinds) {
    FaultFileSystem fs;
    fs.state().availableMemory = int64_t{1} << 32;  // records and index pages stay in memory
    std::unique_ptr<TABSDatabaseData> db;
    if (kind.memoryTable) {
      db = std::make_unique<TABSMemoryDatabaseData>();
    } else {
      auto temp = std::make_unique<TABSTemporaryDatabaseData>();
      temp->SetInMemoryOnly(kind.memoryOnly);
      db = std::move(temp);
    }
    Make(*db);
    ASSERT_TRUE(InsertDoc(1, "a short value")) << kind.name;
    ASSERT_TRUE(InsertDoc(2, "")) << kind.name;
    ASSERT_TRUE(InsertDoc(3, big)) << kind.name;
    // Only the temporary table's value stream goes to a file.
    EXPECT_EQ(fs.state().writes > 0, !kind.memoryTable && !kind.memoryOnly) << kind.name;
    ASSERT_TRUE(Seek(1));
    EXPECT_EQ(Doc(), "a short value") << kind.name;
    ASSERT_TRUE(Seek(2));
    EXPECT_TRUE(GetNullBit(cursor_->CurrentRecordBuffer, 3)) << kind.name;
    EXPECT_EQ(Doc(), "") << kind.name;
    ASSERT_TRUE(Seek(3));
    EXPECT_TRUE(Doc() == big) << kind.name;
    if (kind.memoryTable) {
      // An update replaces the value; the other records keep theirs.
      ASSERT_TRUE(Seek(1));
      SetDoc("replaced");
      ASSERT_TRUE(Table().UpdateRecord(*cursor_));
      ASSERT_TRUE(Seek(1));
      EXPECT_EQ(Doc(), "replaced");
      ASSERT_TRUE(Seek(3));
      EXPECT_TRUE(Doc() == big);
    }
    // Emptying the table forgets the values.
    Table().EmptyTable(*cursor_);
    EXPECT_EQ(static_cast<TABSProcessTableData&>(Table()).BlobStore().StreamSize(), 0) << kind.name;
    ASSERT_TRUE(InsertDoc(4, "after emptying")) << kind.name;
    ASSERT_TRUE(Seek(4));
    EXPECT_EQ(Doc(), "after emptying") << kind.name;
    cursor_.reset();
  }
}

TEST_F(ProcessTableTest, ABlobValueThatCannotBeWrittenLeavesTheTableAsItWas) {
  FaultFileSystem fs;
  fs.state().availableMemory = int64_t{1} << 32;
  TABSTemporaryDatabaseData db;
  Make(db);
  ASSERT_TRUE(InsertDoc(1, "first"));
  const std::string big = BigDoc();
  Fill(2, "d2", 2);
  SetDoc(big);
  fs.FailWritesAfter(0, WriteFault::Fail);
  EXPECT_THROW(Table().InsertRecord(*cursor_), EABSException);
  fs.Heal();
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 1);
  // The pending value is still the buffer's: posting again stores it.
  ASSERT_TRUE(Table().InsertRecord(*cursor_));
  ASSERT_TRUE(Seek(1));
  EXPECT_EQ(Doc(), "first");
  ASSERT_TRUE(Seek(2));
  EXPECT_TRUE(Doc() == big);
}

TEST(ProcessDatabases, ObjectIdentifiersAreTheirOwn) {
  TABSTemporaryDatabaseData temp;
  TABSMemoryDatabaseData memory;
  EXPECT_EQ(temp.GetNextObjectID(), 1);
  EXPECT_EQ(temp.GetNextObjectID(), 2);
  EXPECT_EQ(memory.GetNextObjectID(), 1);
  EXPECT_EQ(TemporaryDatabase().DatabaseName(), "TEMP");
  EXPECT_EQ(MemoryDatabase().DatabaseName(), "MEMORY");
  EXPECT_NE(static_cast<TABSDatabaseData*>(&TemporaryDatabase()), static_cast<TABSDatabaseData*>(&MemoryDatabase()));
}

}  // namespace
}  // namespace tarvelon
