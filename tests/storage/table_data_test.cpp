// Disk tables through their table objects: create, open, records with
// commit and rollback, definition changes, damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FaultFileSystem.h"
#include "StorageTestSupport.h"
#include "TableTestSupport.h"
#include "storage/ABSAutoIncTable.h"
#include "storage/ABSDatabaseData.h"
#include "storage/ABSIndexManager.h"
#include "storage/ABSLittleEndian.h"
#include "storage/ABSRecordManager.h"
#include "storage/ABSTableCheck.h"
#include "storage/ABSTableCursor.h"
#include "storage/ABSTableData.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon {
namespace {

using tarvelon::testing::AddField;
using tarvelon::testing::EngineError;
using tarvelon::testing::ReadAll;
using tarvelon::testing::ScratchDir;
using tarvelon::testing::WriteAll;

// A database with the table "people": ID AUTOINC INTEGER (primary key
// index "PK"), NAME STRING(20) (unique index "BYNAME"), GRP INTEGER
// (non-unique index "BYGRP"), and a not-null constraint on GRP.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings_.FileName = dir_.File("t.abs");
    settings_.PageSize = 4096;
    settings_.ExtentPageCount = 16;
    settings_.MaxConnections = 8;
    Reconnect();
    db_->CreateDatabase();
    Connect();
    AddField(fields_, "ID", aftAutoIncInteger);
    AddField(fields_, "NAME", aftString, 20);
    AddField(fields_, "GRP", aftInteger);
    AddIndex("PK", {"ID"}, true, false);
    AddIndex("BYNAME", {"NAME"}, false, true);
    AddIndex("BYGRP", {"GRP"}, false, false);
    constraints_.AddConstraint(ctNotNull)->TargetObject.Name = "GRP";
  }
  void TearDown() override {
    cursor_.reset();
    db_.reset();
  }

  void Reconnect() {
    cursor_.reset();
    db_.reset();
    db_ = std::make_unique<TABSDiskDatabaseData>(settings_);
  }
  void Connect() {
    session_ = db_->ConnectSession();
    cursor_ = std::make_unique<TABSTableCursor>();
    cursor_->SessionID = session_;
    cursor_->TableName = "people";
  }
  void AddIndex(const std::string& name, const std::vector<std::string>& columns, bool primary, bool unique) {
    TABSIndexDef& def = *indexes_.AddDef();
    def.Name = name;
    def.Primary = primary;
    def.Unique = unique || primary;
    std::vector<std::string> none(columns.size());
    def.SetColumns(columns, none, none);
  }
  TABSDiskTableData& Table() { return static_cast<TABSDiskTableData&>(*db_->GetTableData("people")); }
  void Create() { Table().CreateTable(*cursor_, fields_, indexes_, constraints_); }
  void Open() {
    Table().OpenTable(*cursor_);
    cursor_->NewRecord();
  }
  void Close() { Table().CloseTable(*cursor_); }

  // Fills the record buffer: ID NULL (AUTOINC) unless id is given.
  void Fill(const std::string& name, int32_t grp, const int32_t* id = nullptr) {
    uint8_t* r = cursor_->NewRecord();
    const TABSFieldDefs& f = cursor_->FieldDefs;
    if (id) {
      std::memcpy(r + f[0].BufferOffset, id, 4);
      SetNullBit(r, 0, false);
    }
    std::memcpy(r + f[1].BufferOffset, name.c_str(), name.size() + 1);
    SetNullBit(r, 1, false);
    std::memcpy(r + f[2].BufferOffset, &grp, 4);
    SetNullBit(r, 2, false);
  }
  // The full insert path of a cursor: AUTOINC, constraints, then the insert.
  void Insert(const std::string& name, int32_t grp, const int32_t* id = nullptr) {
    Fill(name, grp, id);
    Table().PrepareInsert(*cursor_);
    Table().CheckConstraints(*cursor_, true, true);
    ASSERT_TRUE(Table().InsertRecord(*cursor_));
  }
  int32_t IntField(int32_t field) const {
    int32_t v;
    std::memcpy(&v, cursor_->CurrentRecordBuffer + cursor_->FieldDefs[field].BufferOffset, 4);
    return v;
  }
  std::string NameField() const {
    return reinterpret_cast<const char*>(cursor_->CurrentRecordBuffer + cursor_->FieldDefs[1].BufferOffset);
  }
  // Every record's NAME in the cursor's order (index or page order).
  std::vector<std::string> Names(bool backwards = false) {
    std::vector<std::string> names;
    if (backwards) cursor_->SetAfterLast();
    else cursor_->SetBeforeFirst();
    while (Table().GetRecord(*cursor_, backwards ? grmPrior : grmNext) == grOK) names.push_back(NameField());
    return names;
  }
  void UseIndex(const std::string& name) { ASSERT_TRUE(cursor_->UseIndex(name)) << name; }
  // The table with the records named, closed with its database; returns
  // its catalogue entry, for damaging the file.
  TABSTableListEntry MakeClosedTable(const std::vector<std::string>& names) {
    Create();
    Open();
    for (const std::string& name : names) Insert(name, 1);
    Close();
    const TABSTableListEntry entry = db_->SystemFiles().Tables().GetTable("people");
    db_.reset();
    cursor_.reset();
    return entry;
  }
  // Writes value as int32 at offset of the page's image in the file.
  void PatchFile(int32_t pageNo, int32_t offset, int32_t value) {
    std::vector<uint8_t> file = ReadAll(settings_.FileName);
    PutInt32LE(file.data() + PageOffset(pageNo) + offset, value);
    WriteAll(settings_.FileName, file);
  }
  // Where the page lies in the database file.
  int64_t PageOffset(int32_t pageNo) {
    TABSDiskPageManager pm;
    bool multiUser = false, readOnly = true;
    pm.OpenDatabase(settings_.FileName, TABSPassword(), multiUser, false, readOnly);
    const int64_t offset = pm.GetPageOffset(pageNo);
    pm.CloseDatabase();
    return offset;
  }
  bool Seek(const std::string& name) {
    UseIndex("");
    cursor_->SetBeforeFirst();
    while (Table().GetRecord(*cursor_, grmNext) == grOK)
      if (NameField() == name) return true;
    return false;
  }

  ScratchDir dir_;
  TABSDiskDatabaseSettings settings_;
  std::unique_ptr<TABSDiskDatabaseData> db_;
  std::unique_ptr<TABSTableCursor> cursor_;
  int32_t session_ = -1;
  TABSFieldDefs fields_;
  TABSIndexDefs indexes_;
  TABSConstraintDefs constraints_;
};

TEST_F(TableTest, CreateOpenInsertAndReadInPageAndIndexOrder) {
  Create();
  EXPECT_TRUE(db_->TableExists("PEOPLE"));
  Open();
  EXPECT_EQ(cursor_->FieldDefs.Count(), 3);
  EXPECT_EQ(cursor_->IndexDefs.Count(), 3);
  // The two index constraints and the not-null one.
  EXPECT_EQ(cursor_->ConstraintDefs.Count(), 3);
  for (auto [name, grp] : {std::pair{"Carol", 2}, {"Alice", 1}, {"Bob", 2}}) Insert(name, grp);
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 3);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Carol", "Alice", "Bob"}));
  EXPECT_EQ(Names(true), (std::vector<std::string>{"Bob", "Alice", "Carol"}));
  UseIndex("BYNAME");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alice", "Bob", "Carol"}));
  EXPECT_EQ(Names(true), (std::vector<std::string>{"Carol", "Bob", "Alice"}));
  UseIndex("BYGRP");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alice", "Carol", "Bob"}));
  // Ordinals in index order and in page order.
  UseIndex("BYNAME");
  Table().SetRecordNo(*cursor_, 2);
  EXPECT_EQ(NameField(), "Bob");
  EXPECT_EQ(Table().GetRecordNo(*cursor_), 2);
  UseIndex("");
  EXPECT_EQ(Table().GetRecordNo(*cursor_), 3);
  EXPECT_EQ(Table().GetPhysicalRecordNo(*cursor_), 2);
  ASSERT_TRUE(Table().GoToPhysicalRecordNo(*cursor_, 0));
  EXPECT_EQ(NameField(), "Carol");
  EXPECT_FALSE(Table().GoToPhysicalRecordNo(*cursor_, 3));
  const int64_t physical = Table().RecordIDToPhysicalNo(cursor_->Position.RecordPageNo, cursor_->Position.RecordSlot);
  int32_t page = 0;
  uint16_t slot = 0;
  Table().PhysicalNoToRecordID(physical, page, slot);
  EXPECT_EQ(page, cursor_->Position.RecordPageNo);
  EXPECT_EQ(slot, cursor_->Position.RecordSlot);
  EXPECT_EQ(Table().GetPhysicalRecordLimit(session_), (page + 1) * Table().RecordManager().RecordsPerPage());
  Close();

  // Everything survives closing the database.
  Reconnect();
  Connect();
  Open();
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 3);
  UseIndex("BYNAME");
  EXPECT_EQ(Names(), (std::vector<std::string>{"Alice", "Bob", "Carol"}));
  Close();
}

TEST_F(TableTest, CreationRefusals) {
  TABSFieldDefs none;
  EXPECT_EQ(EngineError([&] { Table().CreateTable(*cursor_, none, indexes_, constraints_); }),
            "30241: Error creating table - no fields were specified");
  TABSFieldDefs huge;
  AddField(huge, "TEXT", aftString, 4100);
  EXPECT_EQ(EngineError([&] { Table().CreateTable(*cursor_, huge, TABSIndexDefs(), TABSConstraintDefs()); }),
            "30242: Cannot create table. Record is too large to fit in current database page. Please increase page "
            "size of database file or decrease record size");
  EXPECT_FALSE(db_->TableExists("people"));
  Create();
  EXPECT_EQ(EngineError([&] { Create(); }), "20206: Cannot create table. Table 'people' already exists");
  TABSTableCursor other;
  other.SessionID = session_;
  EXPECT_EQ(EngineError([&] { db_->GetTableData("nobody")->OpenTable(other); }),
            EngineError([&] { db_->SystemFiles().Tables().GetTable("nobody"); }));
}

TEST_F(TableTest, AutoincValuesThroughTheTableAndTheSession) {
  fields_[0].AutoincIncrement = 0;
  Create();
  Open();
  EXPECT_EQ(Table().GetLastAutoincValue(session_, 0), 0);
  EXPECT_EQ(EngineError([&] { Table().GetLastAutoincValue(session_, 0, true); }),
            "30240: No SequenceLastValue in session for sequence 'ID'. Call GetNextVal first");
  Insert("a", 1);
  EXPECT_EQ(IntField(0), 1);
  const int32_t hundred = 100;
  Insert("b", 1, &hundred);
  Insert("c", 1);
  EXPECT_EQ(IntField(0), 101);
  EXPECT_EQ(Table().GetLastAutoincValue(session_, 0, true), 101);
  EXPECT_EQ(EngineError([&] { Table().GetLastAutoincValue(session_, 3); }), "31814: Field #3 not found");
  Close();
  // The counter is in the table header; the remembered value in the session.
  Reconnect();
  Connect();
  Open();
  EXPECT_EQ(Table().GetLastAutoincValue(session_, 0), 101);
  EXPECT_EQ(EngineError([&] { Table().GetLastAutoincValue(session_, 0, true); }),
            "30240: No SequenceLastValue in session for sequence 'ID'. Call GetNextVal first");
  Insert("d", 1);
  EXPECT_EQ(IntField(0), 102);
  Close();
}

TEST_F(TableTest, LastAutoincForExpressions) {
  Create();
  Open();
  Insert("a", 1);
  Insert("b", 1);
  TABSTableAutoIncOpener opener([&](const std::string& database, const std::string& session, bool,
                                    TABSDatabaseData*& data, int32_t& id) {
    if (database != "db" || session != "Default") return false;
    data = db_.get();
    id = session_;
    return true;
  });
  std::unique_ptr<TABSAutoIncTable> table = opener.Open("db", "Default", "PEOPLE", false);
  TABSAdvancedFieldType type = aftUnknown;
  ASSERT_TRUE(table->FindField("id", type));
  EXPECT_EQ(type, aftAutoIncInteger);
  EXPECT_FALSE(table->FindField("missing", type));
  EXPECT_EQ(table->LastAutoInc("ID"), 2);
  Insert("c", 1);
  EXPECT_EQ(table->LastAutoInc("ID"), 3);
  EXPECT_EQ(EngineError([&] { table->LastAutoInc("missing"); }), "30294: Field 'missing' not found");
  EXPECT_EQ(EngineError([&] { opener.Open("other", "Default", "people", false); }),
            "31895: Table 'people' cannot be opened");
  table.reset();
  Close();
}

TEST_F(TableTest, ConstraintsOnInsertAndUpdate) {
  Create();
  Open();
  Insert("Ann", 1);
  Insert("Ben", 1);
  Fill("Ann", 2);
  Table().PrepareInsert(*cursor_);
  EXPECT_EQ(EngineError([&] { Table().CheckConstraints(*cursor_, true, true); }),
            "31822: Constraint unique 'C_Unique$NAME' violated. Duplicate found.");
  const int32_t one = 1;
  Fill("Cid", 2, &one);
  EXPECT_EQ(EngineError([&] { Table().CheckConstraints(*cursor_, true, true); }),
            "31821: Primary Key constraint 'C_PK$ID' violated. Duplicate found.");
  Fill("Cid", 2);
  SetNullBit(cursor_->CurrentRecordBuffer, 2, true);
  EXPECT_EQ(EngineError([&] { Table().CheckConstraints(*cursor_, true, true); }),
            "31823: Constraint '$C_NotNull$people$GRP' violated. Value in field 'GRP' cannot be null");

  // Updating a record keeps its own key; taking another's is refused.
  ASSERT_TRUE(Seek("Ben"));
  int32_t grp = 7;
  std::memcpy(cursor_->CurrentRecordBuffer + cursor_->FieldDefs[2].BufferOffset, &grp, 4);
  EXPECT_TRUE(Table().CheckConstraints(*cursor_, false, true));
  ASSERT_TRUE(Table().UpdateRecord(*cursor_));
  std::memcpy(cursor_->CurrentRecordBuffer + cursor_->FieldDefs[1].BufferOffset, "Ann", 4);
  EXPECT_EQ(EngineError([&] { Table().CheckConstraints(*cursor_, false, true); }),
            "31822: Constraint unique 'C_Unique$NAME' violated. Duplicate found.");
  EXPECT_FALSE(Table().CheckConstraints(*cursor_, false, true, false));
  Close();
}

TEST_F(TableTest, UpdateAndDeleteKeepIndexesInStep) {
  Create();
  Open();
  for (const char* name : {"a", "b", "c", "d"}) Insert(name, 1);
  ASSERT_TRUE(Seek("b"));
  std::memcpy(cursor_->CurrentRecordBuffer + cursor_->FieldDefs[1].BufferOffset, "z", 2);
  ASSERT_TRUE(Table().UpdateRecord(*cursor_));
  ASSERT_TRUE(Seek("c"));
  EXPECT_EQ(Table().GetRecord(*cursor_, grmCurrent), grOK);
  ASSERT_TRUE(Table().DeleteRecord(*cursor_));
  EXPECT_FALSE(Table().DeleteRecord(*cursor_));  // already gone
  EXPECT_FALSE(Table().UpdateRecord(*cursor_));
  EXPECT_EQ(Table().GetRecord(*cursor_, grmCurrent), grError);
  // In index order the cursor goes on from the gone record's key.
  UseIndex("BYNAME");
  ASSERT_EQ(Table().GetRecord(*cursor_, grmNext), grOK);
  EXPECT_EQ(NameField(), "d");
  ASSERT_TRUE(Seek("d"));
  ASSERT_TRUE(Table().DeleteRecord(*cursor_));
  UseIndex("BYNAME");
  ASSERT_EQ(Table().GetRecord(*cursor_, grmPrior), grOK);
  EXPECT_EQ(NameField(), "a");
  Insert("d", 1);
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 3);
  UseIndex("BYNAME");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "d", "z"}));
  UseIndex("PK");
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "z", "d"}));
  Close();
  TABSTableCheckResult check = CheckTables(*db_, session_).front();
  EXPECT_EQ(check.Records, 3);
}

// Random inserts, updates and deletes in transactions that are committed
// or rolled back, against a model of the committed rows: every index reads
// the model's order, a duplicate name is refused with nothing changed, and
// the check finds pages, indexes and counters in step.
TEST_F(TableTest, RandomChangesCommittedOrRolledBackMatchAModel) {
  Create();
  Open();
  std::mt19937 rng(5);
  std::map<std::string, int32_t> committed, current;  // NAME -> GRP
  auto randomName = [&] { return "n" + std::to_string(rng() % 3000); };
  auto anyName = [&] {
    auto it = current.begin();
    std::advance(it, static_cast<long>(rng() % current.size()));
    return it->first;
  };
  auto setRow = [&](const std::string& name, int32_t grp) {
    uint8_t* r = cursor_->CurrentRecordBuffer;
    std::memcpy(r + cursor_->FieldDefs[1].BufferOffset, name.c_str(), name.size() + 1);
    std::memcpy(r + cursor_->FieldDefs[2].BufferOffset, &grp, 4);
  };
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    cursor_->InTransaction = true;
    const int ops = 1 + static_cast<int>(rng() % 40);
    for (int op = 0; op < ops; ++op) {
      const std::string name = randomName();
      const int32_t grp = static_cast<int32_t>(rng() % 7);
      const unsigned kind = current.empty() ? 0 : rng() % 4;
      if (kind <= 1) {
        Fill(name, grp);
        Table().PrepareInsert(*cursor_);
        if (current.count(name)) {
          EXPECT_EQ(EngineError([&] { Table().CheckConstraints(*cursor_, true, true); }),
                    "31822: Constraint unique 'C_Unique$NAME' violated. Duplicate found.");
          continue;
        }
        Table().CheckConstraints(*cursor_, true, true);
        ASSERT_TRUE(Table().InsertRecord(*cursor_));
        current[name] = grp;
      } else if (kind == 2) {
        const std::string old = anyName();
        ASSERT_TRUE(Seek(old));
        setRow(name, grp);
        if (name != old && current.count(name)) {
          EXPECT_NE(EngineError([&] { Table().CheckConstraints(*cursor_, false, true); }), "no error");
          continue;
        }
        Table().CheckConstraints(*cursor_, false, true);
        ASSERT_TRUE(Table().UpdateRecord(*cursor_));
        current.erase(old);
        current[name] = grp;
      } else {
        const std::string old = anyName();
        ASSERT_TRUE(Seek(old));
        ASSERT_TRUE(Table().DeleteRecord(*cursor_));
        current.erase(old);
      }
    }
    if (rng() % 3 == 0) {
      db_->Rollback(session_);
      current = committed;
    } else {
      db_->Commit(session_, false);
      committed = current;
    }
    cursor_->InTransaction = false;
    ASSERT_EQ(Table().GetRecordCount(*cursor_), static_cast<int64_t>(committed.size()));
    std::vector<std::string> byName;
    std::vector<std::pair<int32_t, std::string>> byGroup;
    for (const auto& [name, grp] : committed) {
      byName.push_back(name);
      byGroup.emplace_back(grp, name);
    }
    UseIndex("BYNAME");
    ASSERT_EQ(Names(), byName);
    UseIndex("BYGRP");
    std::vector<std::pair<int32_t, std::string>> read;
    cursor_->SetBeforeFirst();
    while (Table().GetRecord(*cursor_, grmNext) == grOK) read.emplace_back(IntField(2), NameField());
    std::sort(byGroup.begin(), byGroup.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    ASSERT_EQ(read.size(), byGroup.size());
    for (size_t i = 0; i < read.size(); ++i) ASSERT_EQ(read[i].first, byGroup[i].first) << i;
    const TABSTableCheckResult check = CheckTables(*db_, session_).front();
    EXPECT_EQ(check.Records, static_cast<int64_t>(committed.size()));
    EXPECT_EQ(check.IndexEntries, 3 * static_cast<int64_t>(committed.size()));
  }
  Close();
}

TEST_F(TableTest, RecordPagesFollowTheLayout) {
  // The worked example's layout: 4, 10 and 8 stored bytes, 175 a page with
  // 4056 data bytes.
  settings_.FileName = dir_.File("layout.abs");
  settings_.PageSize = 4096;
  Reconnect();
  db_->CreateDatabase();
  Connect();
  TABSFieldDefs defs;
  AddField(defs, "A", aftInteger);
  AddField(defs, "B", aftString, 9);
  AddField(defs, "C", aftFloat);
  Table().CreateTable(*cursor_, defs, TABSIndexDefs(), TABSConstraintDefs());
  Open();
  ASSERT_EQ(Table().RecordManager().RecordsPerPage(), 175);
  int32_t first = 0, size = 0;
  Table().GetRecordLayout(first, size);
  EXPECT_EQ(first, 1);
  EXPECT_EQ(size, 23);
  for (int32_t i = 0; i < 176; ++i) {
    uint8_t* r = cursor_->NewRecord();
    std::memcpy(r + cursor_->FieldDefs[0].BufferOffset, &i, 4);
    r[0] = 0x06;  // B and C NULL
    ASSERT_TRUE(Table().InsertRecord(*cursor_));
  }
  const int32_t secondPage = cursor_->Position.RecordPageNo;
  EXPECT_EQ(cursor_->Position.RecordSlot, 0);
  ASSERT_TRUE(Table().GoToPhysicalRecordNo(*cursor_, 0));
  const int32_t firstPage = cursor_->Position.RecordPageNo;
  EXPECT_NE(firstPage, secondPage);
  const int32_t tableID = Table().TableID();
  Close();
  db_.reset();
  cursor_.reset();

  // The page as the file holds it (no password: plain text).
  const std::vector<uint8_t> file = ReadAll(settings_.FileName);
  const uint8_t* page = file.data() + PageOffset(firstPage);
  EXPECT_EQ(GetInt16LE(page + kPageTypeOffset), 10);
  EXPECT_EQ(GetInt32LE(page + kPageOwnerTableIDOffset), tableID);
  const uint8_t* data = page + 40;
  for (int32_t i = 0; i < 21; ++i) EXPECT_EQ(data[i], 0xFF) << i;
  EXPECT_EQ(data[21], 0x7F);  // slots 168 to 174
  for (int32_t slot : {0, 174}) {
    const uint8_t* rec = data + 22 + slot * 23;
    EXPECT_EQ(rec[0], 0x06);
    EXPECT_EQ(GetInt32LE(rec + 1), slot);
  }
  for (int32_t i = 4047; i < 4056; ++i) EXPECT_EQ(data[i], 0) << i;
}

TEST_F(TableTest, TransactionRollbackAndCommit) {
  Create();
  Open();
  Insert("kept", 1);
  cursor_->InTransaction = true;
  Insert("gone1", 1);
  Insert("gone2", 2);
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 3);
  db_->Rollback(session_);
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 1);
  // The counter is the table header's again; the session keeps what it
  // handed out.
  EXPECT_EQ(Table().FieldManager().LastValue(0), 1);
  EXPECT_EQ(Table().GetLastAutoincValue(session_, 0), 3);
  UseIndex("BYNAME");
  EXPECT_EQ(Names(), (std::vector<std::string>{"kept"}));
  Insert("later", 3);
  db_->Commit(session_, true);
  cursor_->InTransaction = false;
  Close();
  Reconnect();
  Connect();
  Open();
  UseIndex("BYNAME");
  EXPECT_EQ(Names(), (std::vector<std::string>{"kept", "later"}));
  Close();
}

TEST_F(TableTest, BlobFieldsHoldOnlyReferencesThatRead) {
  AddField(fields_, "DOC", aftBlob);
  Create();
  Open();
  // A NULL BLOB field is stored as a NULL reference.
  Fill("a", 1);
  std::memset(cursor_->CurrentRecordBuffer + cursor_->FieldDefs[3].BufferOffset, 0x77, 10);
  Table().PrepareInsert(*cursor_);
  ASSERT_TRUE(Table().InsertRecord(*cursor_));
  cursor_->NewRecord();
  ASSERT_TRUE(Seek("a"));
  EXPECT_TRUE(GetNullBit(cursor_->CurrentRecordBuffer, 3));
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(cursor_->CurrentRecordBuffer[cursor_->FieldDefs[3].BufferOffset + i], 0xFF);
  // A reference to no BLOB value refuses the record.
  Fill("b", 2);
  std::memset(cursor_->CurrentRecordBuffer + cursor_->FieldDefs[3].BufferOffset, 0x77, 10);
  SetNullBit(cursor_->CurrentRecordBuffer, 3, false);
  Table().PrepareInsert(*cursor_);
  EXPECT_EQ(EngineError([&] { Table().InsertRecord(*cursor_); }).substr(0, 6), "31710:");
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 1);
  Close();
}

TEST_F(TableTest, ManyPagesInsideATransaction) {
  Create();
  Open();
  const int32_t perPage = Table().RecordManager().RecordsPerPage();
  const int32_t rows = perPage * 3 + 7;
  for (int pass = 0; pass < 2; ++pass) {
    cursor_->InTransaction = true;
    for (int32_t i = 0; i < rows; ++i) Insert("n" + std::to_string(i), i % 5);
    // Seen in page order and through the index before the commit.
    EXPECT_EQ(Names().size(), static_cast<size_t>(rows));
    UseIndex("BYGRP");
    EXPECT_EQ(Names(true).size(), static_cast<size_t>(rows));
    UseIndex("");
    ASSERT_TRUE(Table().GoToPhysicalRecordNo(*cursor_, rows - 1));
    EXPECT_EQ(NameField(), "n" + std::to_string(rows - 1));
    ASSERT_TRUE(Seek("n3"));
    ASSERT_TRUE(Table().DeleteRecord(*cursor_));
    EXPECT_EQ(Table().GetRecordCount(*cursor_), rows - 1);
    // Inside a transaction the table leaves commit and rollback to it.
    Table().CommitSession(session_, true);
    if (pass == 0) {
      Table().RollbackSession(session_, false);
      EXPECT_EQ(Table().GetRecordCount(*cursor_), 0);
      EXPECT_TRUE(Names().empty());
    } else {
      Table().CommitSession(session_, false);
    }
    cursor_->InTransaction = false;
  }
  Close();
  const TABSTableCheckResult check = CheckTables(*db_, session_).front();
  EXPECT_EQ(check.Records, rows - 1);
  EXPECT_EQ(check.RecordPages, 4);
  EXPECT_EQ(check.IndexEntries, 3 * (rows - 1));
}

TEST_F(TableTest, MultiUserSessionsSeeEachOthersCommits) {
  settings_.FileName = dir_.File("shared.abs");
  settings_.MultiUser = true;
  settings_.Exclusive = false;
  Reconnect();
  db_->CreateDatabase();
  Connect();
  ASSERT_TRUE(db_->MultiUser());
  Create();
  Open();
  Insert("a", 1);
  cursor_->InTransaction = true;
  Insert("b", 1);
  Insert("c", 1);
  db_->Commit(session_, false);
  cursor_->InTransaction = false;

  // A second database object on the file, as another process would be.
  TABSDiskDatabaseData other(settings_);
  TABSTableCursor theirs;
  theirs.SessionID = other.ConnectSession();
  TABSTableData& table = *other.GetTableData("people");
  table.OpenTable(theirs);
  EXPECT_EQ(table.GetRecordCount(theirs), 3);
  uint8_t* r = theirs.NewRecord();
  const int32_t grp = 9;
  std::memcpy(r + theirs.FieldDefs[1].BufferOffset, "d", 2);
  std::memcpy(r + theirs.FieldDefs[2].BufferOffset, &grp, 4);
  SetNullBit(r, 1, false);
  SetNullBit(r, 2, false);
  table.PrepareInsert(theirs);
  ASSERT_TRUE(table.InsertRecord(theirs));
  table.CloseTable(theirs);
  other.DisconnectSession(theirs.SessionID);

  // The table header is read again before every record operation, and the
  // record pages another process changed are read again.
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 4);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c", "d"}));
  Close();
}

// Two database objects on one multi-user file, as two processes, both with
// the table open, change it in turn, now and then inside a transaction:
// after every change the other sees the model's rows in every index, and
// the check finds the file sound.
TEST_F(TableTest, TwoProcessesChangingInTurnSeeTheSameRows) {
  settings_.FileName = dir_.File("turns.abs");
  settings_.MultiUser = true;
  settings_.Exclusive = false;
  Reconnect();
  db_->CreateDatabase();
  Connect();
  Create();
  Open();
  struct Side {
    TABSDiskDatabaseData* db;
    TABSTableCursor* cursor;
    TABSTableData* table;
  };
  TABSDiskDatabaseData other(settings_);
  TABSTableCursor theirs;
  theirs.SessionID = other.ConnectSession();
  theirs.TableName = "people";
  TABSTableData& otherTable = *other.GetTableData("people");
  otherTable.OpenTable(theirs);
  Side sides[] = {{db_.get(), cursor_.get(), &Table()}, {&other, &theirs, &otherTable}};
  auto nameOf = [](const Side& s) {
    const uint8_t* at = s.cursor->CurrentRecordBuffer + s.cursor->FieldDefs[1].BufferOffset;
    return std::string(reinterpret_cast<const char*>(at));
  };
  auto seek = [&](Side& s, const std::string& name) {
    s.cursor->UseIndex("BYNAME");
    s.cursor->SetBeforeFirst();
    while (s.table->GetRecord(*s.cursor, grmNext) == grOK)
      if (nameOf(s) == name) return true;
    return false;
  };
  auto names = [&](Side& s, const char* index, bool backwards) {
    std::vector<std::string> out;
    s.cursor->UseIndex(index);
    if (backwards) s.cursor->SetAfterLast();
    else s.cursor->SetBeforeFirst();
    while (s.table->GetRecord(*s.cursor, backwards ? grmPrior : grmNext) == grOK) out.push_back(nameOf(s));
    if (backwards) std::reverse(out.begin(), out.end());
    return out;
  };
  std::mt19937 rng(11);
  std::map<std::string, int32_t> model;
  for (int step = 0; step < 300; ++step) {
    SCOPED_TRACE(step);
    Side& s = sides[rng() % 2];
    Side& o = &s == &sides[0] ? sides[1] : sides[0];
    // Now and then a run of changes in a transaction, committed or rolled back.
    const bool transaction = rng() % 5 == 0;
    const int burst = transaction ? 2 + static_cast<int>(rng() % 5) : 1;
    const std::map<std::string, int32_t> before = model;
    s.cursor->InTransaction = transaction;
    for (int change = 0; change < burst; ++change) {
      const std::string name = "n" + std::to_string(rng() % 500);
      const int32_t grp = static_cast<int32_t>(rng() % 5);
      const unsigned kind = model.empty() ? 0 : rng() % 3;
      if (kind == 0 && !model.count(name)) {
        uint8_t* r = s.cursor->NewRecord();
        std::memcpy(r + s.cursor->FieldDefs[1].BufferOffset, name.c_str(), name.size() + 1);
        std::memcpy(r + s.cursor->FieldDefs[2].BufferOffset, &grp, 4);
        SetNullBit(r, 1, false);
        SetNullBit(r, 2, false);
        s.table->PrepareInsert(*s.cursor);
        s.table->CheckConstraints(*s.cursor, true, true);
        ASSERT_TRUE(s.table->InsertRecord(*s.cursor));
        model[name] = grp;
      } else if (kind != 0) {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        const std::string old = it->first;
        ASSERT_TRUE(seek(s, old)) << old;
        if (kind == 1 && !model.count(name)) {
          uint8_t* at = s.cursor->CurrentRecordBuffer + s.cursor->FieldDefs[1].BufferOffset;
          std::memcpy(at, name.c_str(), name.size() + 1);
          s.table->CheckConstraints(*s.cursor, false, true);
          ASSERT_TRUE(s.table->UpdateRecord(*s.cursor));
          model[name] = it->second;
          model.erase(old);
        } else if (kind == 2) {
          ASSERT_TRUE(s.table->DeleteRecord(*s.cursor));
          model.erase(old);
        }
      }
    }
    if (transaction) {
      if (rng() % 3 == 0) {
        s.db->Rollback(s.cursor->SessionID);
        model = before;
      } else {
        s.db->Commit(s.cursor->SessionID, false);
      }
      s.cursor->InTransaction = false;
    }
    std::vector<std::string> expected;
    for (const auto& row : model) expected.push_back(row.first);
    ASSERT_EQ(o.table->GetRecordCount(*o.cursor), static_cast<int64_t>(model.size()));
    std::vector<std::string> paged = names(o, "", false);
    std::sort(paged.begin(), paged.end());
    ASSERT_EQ(paged, expected) << "page order";
    ASSERT_EQ(names(o, "BYNAME", step % 2 == 0), expected) << "name order";
    if (step % 25 == 0) {
      std::vector<std::string> byGrp = names(o, "BYGRP", false);
      std::sort(byGrp.begin(), byGrp.end());
      ASSERT_EQ(byGrp, expected);
      EXPECT_EQ(CheckTables(*o.db, o.cursor->SessionID).front().Records, static_cast<int64_t>(model.size()));
    }
  }
  otherTable.CloseTable(theirs);
  other.DisconnectSession(theirs.SessionID);
  Close();
}

// A definition change by another process reaches a table opened again
// after it: the table list, the metadata and the header are read anew.
TEST_F(TableTest, DefinitionChangedByAnotherProcessIsSeenAtTheNextOpen) {
  settings_.FileName = dir_.File("defs.abs");
  settings_.MultiUser = true;
  settings_.Exclusive = false;
  Reconnect();
  db_->CreateDatabase();
  Connect();
  Create();
  Open();
  Insert("a", 1);
  Close();  // its pages stay cached here

  TABSDiskDatabaseData other(settings_);
  TABSTableCursor theirs;
  theirs.SessionID = other.ConnectSession();
  theirs.TableName = "people";
  TABSTableData& table = *other.GetTableData("people");
  table.OpenTable(theirs);
  TABSIndexDef def;
  def.Name = "BYGRPDESC";
  def.SetColumns({"GRP"}, {"DESC"}, {""});
  table.AddIndex(def, theirs);
  table.CloseTable(theirs);

  Open();
  ASSERT_NE(cursor_->IndexDefs.FindDef("BYGRPDESC"), nullptr);
  Insert("b", 2);
  Close();
  const TABSTableCheckResult check = CheckTables(other, theirs.SessionID).front();
  EXPECT_EQ(check.Records, 2);
  EXPECT_EQ(check.Indexes, 4);
  EXPECT_EQ(check.IndexEntries, 8);
  other.DisconnectSession(theirs.SessionID);
}

TEST_F(TableTest, DeletingTheLastRecordOfAPageFreesThePage) {
  Create();
  Open();
  Insert("only", 1);
  const int32_t page = cursor_->Position.RecordPageNo;
  ASSERT_TRUE(Table().DeleteRecord(*cursor_));
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 0);
  EXPECT_EQ(Table().GetPhysicalRecordLimit(session_), 1);
  cursor_->SetBeforeFirst();
  EXPECT_EQ(Table().GetRecord(*cursor_, grmNext), grEOF);
  // The page number went back to the maps: the next new page takes it.
  Insert("again", 1);
  EXPECT_EQ(cursor_->Position.RecordPageNo, page);
  Close();
}

TEST_F(TableTest, EmptyRenameAndDelete) {
  Create();
  Open();
  Insert("a", 1);
  Insert("b", 1);
  Close();
  Table().EmptyTable(*cursor_);
  Open();
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 0);
  EXPECT_EQ(Table().FieldManager().LastValue(0), 0);
  Insert("c", 1);
  EXPECT_EQ(IntField(0), 1);
  TABSTableCursor other;
  other.SessionID = session_;
  EXPECT_EQ(EngineError([&] { Table().RenameTable("folk"); }),
            "30244: Cannot rename table 'people'. Table is open by another dataset");
  EXPECT_EQ(EngineError([&] { Table().DeleteTable(other); }),
            "30243: Cannot delete table 'people'. Table is open by another dataset");
  Close();

  Table().RenameTable("folk");
  EXPECT_FALSE(db_->TableExists("people"));
  EXPECT_TRUE(db_->TableExists("FOLK"));
  TABSTableData& folk = *db_->GetTableData("folk");
  folk.OpenTable(*cursor_);
  EXPECT_EQ(folk.GetRecordCount(*cursor_), 1);
  folk.CloseTable(*cursor_);

  folk.DeleteTable(*cursor_);
  EXPECT_FALSE(db_->TableExists("folk"));
  std::vector<std::string> names;
  db_->GetTableNames(names);
  EXPECT_TRUE(names.empty());
  // A table of the same name can be made again.
  Create();
  Open();
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 0);
  Close();
}

TEST_F(TableTest, AddAndDropIndexAndRenameField) {
  Create();
  Open();
  Insert("x", 2);
  Insert("y", 1);
  TABSIndexDef def;
  def.Name = "BYGRPDESC";
  def.SetColumns({"GRP"}, {"DESC"}, {""});
  Table().AddIndex(def, *cursor_);
  EXPECT_NE(def.ObjectID, -1);
  Table().RenameField("GRP", "GROUPNO");
  EXPECT_EQ(EngineError([&] { Table().RenameField("NOPE", "X"); }), "30255: Field 'NOPE' not found");
  EXPECT_EQ(EngineError([&] { Table().RenameField("NAME", "ID"); }),
            "30256: Cannot rename field 'NAME'. Field 'ID' already exists");
  Close();
  Open();
  EXPECT_EQ(cursor_->FieldDefs[2].Name, "GROUPNO");
  ASSERT_NE(cursor_->IndexDefs.FindDef("BYGRPDESC"), nullptr);
  EXPECT_EQ(cursor_->IndexDefs.FindDef("BYGRPDESC")->Columns[0].FieldName, "GROUPNO");
  UseIndex("BYGRPDESC");
  EXPECT_EQ(Names(), (std::vector<std::string>{"x", "y"}));
  Table().DropIndex(cursor_->IndexDefs.FindDef("BYNAME")->ObjectID, *cursor_);
  Close();
  Open();
  EXPECT_EQ(cursor_->IndexDefs.FindDef("BYNAME"), nullptr);
  // Its constraint went with it: a repeated name is accepted now.
  Insert("x", 3);
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 3);
  Close();
}

TEST_F(TableTest, TemporaryIndexForASortOrder) {
  Create();
  Open();
  for (auto [name, grp] : {std::pair{"b", 2}, {"a", 3}, {"c", 1}}) Insert(name, grp);
  bool created = false;
  // An index of the table serves when it can.
  EXPECT_EQ(Table().FindOrCreateIndex(*cursor_, {"NAME"}, {"ASC"}, {""}, created),
            cursor_->IndexDefs.FindDef("BYNAME")->ObjectID);
  EXPECT_FALSE(created);
  const int32_t id = Table().FindOrCreateIndex(*cursor_, {"NAME"}, {"DESC"}, {""}, created);
  ASSERT_TRUE(created);
  const TABSIndexDef* def = cursor_->IndexDefs.FindDefByObjectId(id);
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->Name.rfind("TEMPORARY_INDEX_{", 0), 0u) << def->Name;
  EXPECT_TRUE(def->Temporary);
  EXPECT_EQ(Table().FindOrCreateIndex(*cursor_, {"NAME"}, {"DESC"}, {""}, created), id);
  EXPECT_FALSE(created);
  cursor_->CurrentIndexID = id;
  EXPECT_EQ(Names(), (std::vector<std::string>{"c", "b", "a"}));
  // Kept with the records, and built again after a rollback.
  Insert("d", 4);
  cursor_->InTransaction = true;
  Insert("e", 5);
  db_->Rollback(session_);
  cursor_->InTransaction = false;
  cursor_->CurrentIndexID = id;
  EXPECT_EQ(Names(), (std::vector<std::string>{"d", "c", "b", "a"}));
  Close();
  EXPECT_EQ(CheckTables(*db_, session_).front().Indexes, 3);  // never stored
  Open();
  EXPECT_EQ(cursor_->IndexDefs.FindDefByObjectId(id), nullptr);
  Close();
}

TEST_F(TableTest, DamagedRecordPageIsAnEngineError) {
  MakeClosedTable({"a"});
  Reconnect();
  Connect();
  Open();
  ASSERT_EQ(Table().GetRecord(*cursor_, grmNext), grOK);
  const int32_t page = cursor_->Position.RecordPageNo;
  Close();
  db_.reset();
  cursor_.reset();
  PatchFile(page, kPageOwnerTableIDOffset, 999999);
  Reconnect();
  Connect();
  Open();
  cursor_->SetBeforeFirst();
  EXPECT_EQ(EngineError([&] { Table().GetRecord(*cursor_, grmNext); }),
            "30248: Record not found. PageNo=" + std::to_string(page) + ", PageRecordCount=1");
  Close();
  std::vector<TABSTableCheckResult> results;
  EXPECT_NE(EngineError([&] { results = CheckTables(*db_, session_); }), "no error");
}

TEST_F(TableTest, MetadataThatDoesNotDecompressIsAnEngineError) {
  Create();
  const TABSTableListEntry entry = db_->SystemFiles().Tables().GetTable("people");
  db_.reset();
  cursor_.reset();
  std::vector<uint8_t> file = ReadAll(settings_.FileName);
  // The compressed data start after the page header and the file header.
  const int64_t offset = PageOffset(entry.MetadataStartPageNo);
  for (int32_t i = 40 + 10 + 2; i < 40 + 10 + 40; ++i) file[static_cast<size_t>(offset + i)] ^= 0x5A;
  WriteAll(settings_.FileName, file);
  Reconnect();
  Connect();
  const std::string error = EngineError([&] { Open(); });
  EXPECT_NE(error.find("Table file decompression error"), std::string::npos) << error;
  EXPECT_FALSE(Table().IsOpened());
}

TEST_F(TableTest, RepairBuildsTheRecordPageIndexAgain) {
  const TABSTableListEntry entry = MakeClosedTable({"a", "b", "c"});
  // The header counts 7 records, and the file was not closed properly.
  PatchFile(entry.MostUpdatedStartPageNo, 40 + 10 + 4 + 3 * 8 + 4, 7);
  std::vector<uint8_t> file = ReadAll(settings_.FileName);
  file[42] = 1;
  WriteAll(settings_.FileName, file);
  Reconnect();
  Connect();
  ASSERT_TRUE(db_->NeedRepair());
  Open();
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 3);
  EXPECT_EQ(Names(), (std::vector<std::string>{"a", "b", "c"}));
  Insert("d", 1);
  EXPECT_EQ(IntField(0), 4);
  Close();
  EXPECT_EQ(CheckTables(*db_, session_).front().Records, 4);
}

TEST_F(TableTest, CheckNamesACounterBelowTheStoredValues) {
  const TABSTableListEntry entry = MakeClosedTable({"a", "b", "c"});
  PatchFile(entry.MostUpdatedStartPageNo, 40 + 10 + 4, 2);  // ID's counter
  Reconnect();
  Connect();
  EXPECT_EQ(EngineError([&] { CheckTables(*db_, session_); }),
            "31791: Table 'people': AUTOINC counter of field 'ID' is 2, below the stored value 3");
}

// The check of a table names the structure and page of each damage it
// meets: a record page, the slot bitmap, and pages of an index of two
// levels (impossible counts and key sizes, a sibling link to itself, a
// child outside the file).
TEST_F(TableTest, CheckNamesTheDamagedStructure) {
  std::vector<std::string> names;
  for (int i = 0; i < 400; ++i) names.push_back("name" + std::to_string(1000 + i));
  MakeClosedTable(names);
  Reconnect();
  Connect();
  Open();
  int32_t recordPage = -1, root = -1;
  ASSERT_EQ(Table().GetRecord(*cursor_, grmNext), grOK);
  recordPage = cursor_->Position.RecordPageNo;
  root = cursor_->IndexDefs[cursor_->IndexDefs.IndexOf("BYNAME")].RootPageNo;
  int32_t leaf = -1, keySize = 0;
  {
    TABSPageHold hold(db_->DiskPageManager().GetPage(session_, root, false, kAnyPageType));
    ASSERT_EQ(hold->Data()[1], 0) << "the root is a node";
    keySize = GetUInt16LE(hold->Data() + 12);
    leaf = GetInt32LE(hold->Data() + 18 + keySize);  // the child of the first node entry
  }
  Close();
  db_.reset();
  cursor_.reset();
  const std::vector<uint8_t> sound = ReadAll(settings_.FileName);
  const std::string table = "Table 'people'";
  const std::string index = table + ", index 'BYNAME': ";
  struct Case {
    const char* title;
    int32_t page, offset, value;
    std::string expected;  // the start of the message
  } cases[] = {
      {"record page of another table", recordPage, kPageOwnerTableIDOffset, 999999,
       "31783: " + table + ": page " + std::to_string(recordPage) + " listed in the record page index"},
      {"slot bitmap", recordPage, 40, 0,
       "31784: " + table + ": record page " + std::to_string(recordPage) + " holds "},
      {"entry count", root, 40 + 14, 0xFFFF,
       "31788: " + index + "Index integrity error. PageNo=" + std::to_string(root)},
      {"key size", leaf, 40 + 12, 7, "31788: " + index + "Index integrity error. PageNo=" + std::to_string(leaf)},
      {"sibling link to itself", leaf, 40 + 6, leaf,
       "31788: " + index + "Index integrity error. PageNo=" + std::to_string(leaf)},
      {"child outside the file", root, 40 + 18 + keySize, 999999,
       "31788: " + index + "Index error: invalid page number. PageNo=999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    WriteAll(settings_.FileName, sound);
    PatchFile(c.page, c.offset, c.value);
    Reconnect();
    Connect();
    const std::string error = EngineError([&] { CheckTables(*db_, session_); });
    EXPECT_EQ(error.substr(0, c.expected.size()), c.expected) << error;
    cursor_.reset();
    db_.reset();
  }
}

TEST_F(TableTest, FailedCommitWriteLeavesTheSessionAbleToRollBack) {
  Create();
  cursor_.reset();
  db_.reset();
  // The database is opened again under the fault layer.
  tarvelon::testing::FaultFileSystem fs;
  Reconnect();
  Connect();
  Open();
  Insert("kept", 1);
  cursor_->InTransaction = true;
  Insert("lost", 2);
  fs.FailWritesAfter(0, tarvelon::testing::WriteFault::Fail);
  EXPECT_NE(EngineError([&] { db_->Commit(session_, false); }), "no error");
  fs.Heal();
  db_->Rollback(session_);
  cursor_->InTransaction = false;
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 1);
  UseIndex("BYNAME");
  EXPECT_EQ(Names(), (std::vector<std::string>{"kept"}));
  // Without a transaction a failed commit rolls itself back.
  fs.FailWritesAfter(0, tarvelon::testing::WriteFault::Fail);
  Fill("also lost", 3);
  Table().PrepareInsert(*cursor_);
  EXPECT_NE(EngineError([&] { Table().InsertRecord(*cursor_); }), "no error");
  fs.Heal();
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 1);
  Insert("after", 4);
  EXPECT_EQ(Names(), (std::vector<std::string>{"after", "kept"}));
  Close();
}

}  // namespace
}  // namespace tarvelon
