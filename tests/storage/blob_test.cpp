// BLOB values of disk tables through the table objects: the two storage
// forms and their boundary, the page list, shared-page identifiers and
// compaction, the cache entries, freeing and reuse of pages, damaged pages.
#include <gtest/gtest.h>

#include <cstring>
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "FaultFileSystem.h"
#include "StorageTestSupport.h"
#include "TableTestSupport.h"
#include "storage/ABSBlobManager.h"
#include "storage/ABSDatabaseData.h"
#include "storage/ABSDatabaseFreeSpaceManager.h"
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
using tarvelon::testing::ScratchDir;

// Fills the vector with an xorshift sequence, so the same size and seed give the same bytes and a
// test can rebuild the expected value instead of keeping it. The + 1 lets seed 0 start from 1; a
// state of 0 would stay 0 under the shifts. The bytes hardly compress, so a compressed table still
// stores about the full size.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> v(size);
  uint32_t x = seed * 2654435761u + 1;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

// A database with the table "docs": ID INTEGER, DOC BLOB (algorithm and
// level as the test sets them, NONE by default so that stored size equals
// the value's size), on the default 4096-byte pages (data size 4056).
class BlobTest : public ::testing::Test {
 protected:
  // Leaves an open database and a connected cursor but no table. Create is a separate step so that
  // a test can first change fields_, for instance a block size or an additional field.
  void SetUp() override {
    AddField(fields_, "ID", aftInteger);
    AddField(fields_, "DOC", aftBlob);
    settings_.FileName = dir_.File("b.abs");
    settings_.ExtentPageCount = 16;
    db_ = std::make_unique<TABSDiskDatabaseData>(settings_);
    db_->CreateDatabase();
    Connect();
  }
  // Makes a new session and a new cursor on whatever db_ holds now. A test that replaces db_ has
  // to call it again, because the old cursor carries the session number of the old database.
  void Connect() {
    session_ = db_->ConnectSession();
    cursor_ = std::make_unique<TABSTableCursor>();
    cursor_->SessionID = session_;
    cursor_->TableName = "docs";
  }
  // The order matters: Table() is looked up through db_, so the table is closed first, then the
  // cursor goes, then the database. Tests that close the table themselves are covered by the
  // IsOpened check.
  void TearDown() override {
    if (Table().IsOpened()) Table().CloseTable(*cursor_);
    cursor_.reset();
    db_.reset();
  }
  // The compression settings go into fields_ before CreateTable, which receives them with the
  // field definitions. With the defaults the stored size equals the value's size, which the tests
  // that count bytes and pages depend on; those passing 1, 1 store compressed blocks.
  void Create(uint8_t algorithm = 0, uint8_t level = 0) {
    fields_[1].BlobCompressionAlgorithm = algorithm;
    fields_[1].BlobCompressionMode = level;
    Table().CreateTable(*cursor_, fields_, TABSIndexDefs{}, TABSConstraintDefs{});
    Table().OpenTable(*cursor_);
  }
  TABSDiskTableData& Table() { return static_cast<TABSDiskTableData&>(*db_->GetTableData("docs")); }
  TABSDiskBlobManager& Blobs() { return Table().BlobManager(); }
  TABSDiskPageManager& Pages() { return db_->DiskPageManager(); }
  uint8_t* Buffer() { return cursor_->CurrentRecordBuffer; }
  // Read from the cursor's own field definitions, so the offset fits the cursor's record buffer.
  int32_t DocOffset() const { return cursor_->FieldDefs[1].BufferOffset; }

  // Puts the value into the blob cache entry attached to the current record buffer; the table's
  // pages get it with the InsertRecord or UpdateRecord that follows. Without one of those the
  // modified entry stays behind and has to be released. An empty value ends as a NULL field.
  void WriteDoc(const std::vector<uint8_t>& value) {
    std::unique_ptr<TABSStream> s = Table().OpenBlobStream(*cursor_, 0, 1);
    s->Write(value.data(), static_cast<int64_t>(value.size()));
    Table().SaveBlobStream(Buffer(), 1, *s);
  }
  // Works on a fresh buffer, so ID needs its null bit cleared as well as its bytes set. A failing
  // ASSERT_TRUE leaves just this helper, not the test that called it.
  void Insert(int32_t id, const std::vector<uint8_t>& value) {
    uint8_t* r = cursor_->NewRecord();
    std::memcpy(r + cursor_->FieldDefs[0].BufferOffset, &id, 4);
    SetNullBit(r, 0, false);
    WriteDoc(value);
    ASSERT_TRUE(Table().InsertRecord(*cursor_));
  }
  // Positions the cursor on the record with that ID.
  void Find(int32_t id) {
    // Scans from before the first record and leaves the match in Buffer(), where Update, Delete,
    // Ref and ReadDoc pick it up. When nothing matches, FAIL records the failure and returns from
    // Find alone, so the caller goes on with whatever the buffer holds.
    cursor_->NewRecord();
    cursor_->SetBeforeFirst();
    while (Table().GetRecord(*cursor_, grmNext) == grOK) {
      int32_t v;
      std::memcpy(&v, Buffer() + cursor_->FieldDefs[0].BufferOffset, 4);
      if (v == id) return;
    }
    FAIL() << "no record " << id;
  }
  void Update(int32_t id, const std::vector<uint8_t>& value) {
    Find(id);
    WriteDoc(value);
    ASSERT_TRUE(Table().UpdateRecord(*cursor_));
  }
  void Delete(int32_t id) {
    Find(id);
    ASSERT_TRUE(Table().DeleteRecord(*cursor_));
  }
  // Opening the stream puts an entry for the value into the blob cache. The stream is destroyed
  // first and FreeBlob then drops the entry; an entry left over would make CloseTable fail with
  // error 30852.
  std::vector<uint8_t> ReadDoc(int32_t id) {
    Find(id);
    std::unique_ptr<TABSStream> s = Table().OpenBlobStream(*cursor_, 1, 1);
    std::vector<uint8_t> v(static_cast<size_t>(s->GetSize()));
    EXPECT_EQ(s->Read(v.data(), static_cast<int64_t>(v.size())), static_cast<int64_t>(v.size()));
    s.reset();
    Table().FreeBlob(Buffer(), 1);
    return v;
  }
  // Moves the cursor to the record as a side effect, then decodes the reference straight from the
  // record buffer without loading the value.
  TABSBlobReference Ref(int32_t id) {
    Find(id);
    return TABSBlobReference::Read(Buffer() + DocOffset());
  }
  bool DocIsNull(int32_t id) {
    Find(id);
    return GetNullBit(Buffer(), 1);
  }
  // A page's data part as the session sees it (dirty copies included).
  std::vector<uint8_t> PageData(int32_t pageNo, int32_t* next = nullptr, int16_t* type = nullptr) {
    TABSPage* p = Pages().GetPage(session_, pageNo, false, kAnyPageType);
    std::vector<uint8_t> data(p->Data(), p->Data() + p->DataSize());
    if (next) *next = p->NextPageNo();
    if (type) *type = p->PageType();
    Pages().ReleasePage(p);
    return data;
  }
  // Changes a page's data part (or header) and commits it.
  template <class F>
  void Patch(int32_t pageNo, F&& f) {
    TABSPage* p = Pages().GetPage(session_, pageNo, false, kAnyPageType);
    f(*p);
    p->IsDirty = true;
    Pages().ReleasePage(p);
    db_->Commit(session_, false);
  }
  bool Used(int32_t pageNo) { return Pages().FreeSpaceManager().IsPageUsed(pageNo); }
  int32_t TotalPages() { return Pages().GetTotalPageCount(); }

  // Declared first and therefore destroyed last, so the folder is removed after the database
  // object that has its file open.
  ScratchDir dir_;
  TABSDiskDatabaseSettings settings_;
  std::unique_ptr<TABSDiskDatabaseData> db_;
  int32_t session_ = -1;
  std::unique_ptr<TABSTableCursor> cursor_;
  TABSFieldDefs fields_;
};

// The boundary lies one byte below an exact fit. A shared page needs 2 bytes for the count and 22
// for the entry header: 2 + 22 + 4031 = 4055 of 4056 bytes. A value of 4032 would fill the page to
// the last byte and already gets pages of its own.
TEST_F(BlobTest, StoredSize4031IsSharedAnd4032HasPagesOfItsOwn) {
  Create();
  const auto small = Pattern(4031, 1), large = Pattern(4032, 2);
  Insert(1, small);
  Insert(2, large);
  const TABSBlobReference a = Ref(1), b = Ref(2);
  EXPECT_EQ(a.BlobID, 0);
  EXPECT_EQ(b.BlobID, kOwnPagesBlobID);
  EXPECT_EQ(ReadDoc(1), small);
  EXPECT_EQ(ReadDoc(2), large);
  // The shared page: one entry whose 22-byte header tells the sizes.
  const std::vector<uint8_t> shared = PageData(a.PageNo);
  EXPECT_EQ(GetUInt16LE(shared.data()), 1);
  const TABSBlobHeader h = TABSBlobHeader::Read(shared.data() + 2);
  EXPECT_EQ(h.BlobID, 0);
  EXPECT_EQ(h.StoredSize, 4031);
  EXPECT_EQ(h.UncompressedSize, 4031);
  // The page index counts entries with their headers but not the 2-byte count: 4053 here, not
  // 4055.
  EXPECT_EQ(Blobs().PageIndex().GetUsedSpace(session_, a.PageNo), 4031 + 22);
}

// The first page starts with 32 bytes of its own: the 22-byte header, the list page's number (4),
// the list's offset (2) and the page count (4). That leaves 4056 - 32 = 4024 value bytes; the
// second page takes 4056 and the third the remaining 10000 - 4024 - 4056 = 1920.
TEST_F(BlobTest, TenThousandBytesTakeThreePagesWithTheListOnTheThird) {
  Create();
  const auto value = Pattern(10000, 3);
  Insert(1, value);
  const TABSBlobReference ref = Ref(1);
  ASSERT_EQ(ref.BlobID, -1);
  const std::vector<uint8_t> first = PageData(ref.PageNo);
  const TABSBlobHeader h = TABSBlobHeader::Read(first.data());
  EXPECT_EQ(h.StoredSize, 10000);
  const int32_t listPage = GetInt32LE(first.data() + 22);
  // The list begins right behind the last value byte, at offset 1920 of the third page, and takes
  // 3 * 4 = 12 bytes there.
  EXPECT_EQ(GetInt16LE(first.data() + 26), 1920);
  EXPECT_EQ(GetInt32LE(first.data() + 28), 3);
  EXPECT_EQ(std::memcmp(first.data() + 32, value.data(), 4024), 0);
  int32_t next = 0;
  int16_t type = 0;
  const std::vector<uint8_t> third = PageData(listPage, &next, &type);
  EXPECT_EQ(type, kBlobPageType);
  EXPECT_EQ(next, -1);
  EXPECT_EQ(std::memcmp(third.data(), value.data() + 4024 + 4056, 1920), 0);
  const int32_t p0 = GetInt32LE(third.data() + 1920), p1 = GetInt32LE(third.data() + 1924),
                p2 = GetInt32LE(third.data() + 1928);
  EXPECT_EQ(p0, ref.PageNo);
  EXPECT_EQ(p2, listPage);
  EXPECT_EQ(std::memcmp(PageData(p1).data(), value.data() + 4024, 4056), 0);
  EXPECT_EQ(ReadDoc(1), value);
}

TEST_F(BlobTest, PageListOverManyPagesIsChained) {
  Create();
  // 1015 value pages need 4060 list bytes: more than one page of list.
  const auto value = Pattern(4024 + 1014 * 4056 + 100, 4);
  Insert(1, value);
  const TABSBlobReference ref = Ref(1);
  std::vector<int32_t> pages = Blobs().ValuePages(session_, ref);
  // The value fills 1016 pages: 4024 bytes in the first, 1014 full pages and 100 bytes in the
  // last. Behind those 100 bytes there is room for 3956 / 4 = 989 page numbers, fewer than the
  // list needs, so it goes on in one more page: 1017 in all.
  EXPECT_EQ(pages.size(), 1015u + 2u);  // the last value page plus one chained page hold the list
  EXPECT_EQ(ReadDoc(1), value);
}

TEST_F(BlobTest, AnEmptyValueMakesTheFieldNullAndFreesTheOldValue) {
  Create();
  Insert(1, Pattern(10000, 5));
  // The pages are noted before the update, because afterwards the record no longer has a reference
  // to find them by.
  const std::vector<int32_t> pages = Blobs().ValuePages(session_, Ref(1));
  Update(1, {});
  EXPECT_TRUE(DocIsNull(1));
  // Looks at the buffer that DocIsNull has just filled: besides the null bit, the reference itself
  // must have been cleared.
  EXPECT_FALSE(TABSBlobReference::Read(Buffer() + DocOffset()).HasValue());
  for (int32_t p : pages) EXPECT_FALSE(Used(p)) << p;
  Find(1);
  std::unique_ptr<TABSStream> s = Table().OpenBlobStream(*cursor_, 2, 1);
  EXPECT_EQ(s->GetSize(), 0);
}

// Checks that an entry keeps its identifier while its offset changes. The references in other
// records name the identifier, so renumbering during compaction would break them.
TEST_F(BlobTest, SharedIdentifiersStayAndEntriesMoveDown) {
  Create();
  const auto a = Pattern(100, 6), b = Pattern(200, 7), c = Pattern(50, 8);
  Insert(1, a);
  Insert(2, b);
  const TABSBlobReference ra = Ref(1), rb = Ref(2);
  // The rest of the test depends on both values landing on one page, as 2 + 122 + 222 bytes easily
  // do.
  ASSERT_EQ(ra.PageNo, rb.PageNo);
  EXPECT_EQ(ra.BlobID, 0);
  EXPECT_EQ(rb.BlobID, 1);
  Delete(1);
  // The second entry moved to the front and kept its identifier.
  const std::vector<uint8_t> page = PageData(rb.PageNo);
  EXPECT_EQ(GetUInt16LE(page.data()), 1);
  EXPECT_EQ(TABSBlobHeader::Read(page.data() + 2).BlobID, 1);
  EXPECT_EQ(std::memcmp(page.data() + 2 + 22, b.data(), b.size()), 0);
  // The bytes freed by the move are zeroed up to the end of the page, so no remains of the deleted
  // value stay behind.
  for (size_t i = 2 + 22 + b.size(); i < page.size(); ++i) ASSERT_EQ(page[i], 0) << i;
  // 222 is 22 header bytes plus the 200 of the value left; the 122 of the deleted entry are gone
  // from the index.
  EXPECT_EQ(Blobs().PageIndex().GetUsedSpace(session_, rb.PageNo), 222);
  EXPECT_EQ(ReadDoc(2), b);
  // A new entry's candidate is the count (1), taken: it gets 2.
  Insert(3, c);
  EXPECT_EQ(Ref(3).PageNo, rb.PageNo);
  EXPECT_EQ(Ref(3).BlobID, 2);
  EXPECT_EQ(ReadDoc(3), c);
}

TEST_F(BlobTest, DeletingTheLastEntryDeletesTheSharedPage) {
  Create();
  Insert(1, Pattern(300, 9));
  const TABSBlobReference ref = Ref(1);
  ASSERT_TRUE(Used(ref.PageNo));
  Delete(1);
  EXPECT_FALSE(Used(ref.PageNo));
  // -1 means the page index no longer lists the page, so a later small value cannot be directed to
  // a page that was given back.
  EXPECT_EQ(Blobs().PageIndex().GetUsedSpace(session_, ref.PageNo), -1);
}

// Takes one record through both directions of the change of form, across the 4031/4032 boundary,
// and ends with a change within the shared form.
TEST_F(BlobTest, UpdatesMoveValuesBetweenTheForms) {
  Create();
  Insert(1, Pattern(10, 10));
  const int32_t before = TotalPages();
  struct Step {
    size_t size;
    bool own;
  } steps[] = {{9000, true}, {40, false}, {4032, true}, {4031, false}, {1, false}};
  uint32_t seed = 11;
  for (const Step& s : steps) {
    const auto value = Pattern(s.size, seed++);
    Update(1, value);
    EXPECT_EQ(Ref(1).BlobID == kOwnPagesBlobID, s.own) << s.size;
    EXPECT_EQ(ReadDoc(1), value) << s.size;
  }
  // Freed pages were reused: the file holds at most the largest value more.
  EXPECT_LE(TotalPages(), before + 4);
}

TEST_F(BlobTest, RepeatedUpdatesOfACompressedValueDoNotGrowTheFile) {
  Create(1, 1);
  Insert(1, Pattern(100 * 1024, 20));
  Update(1, Pattern(100 * 1024, 21));
  // Measured after one update rather than after the insert, so that space the first update needs
  // does not count as growth.
  const int32_t settled = TotalPages();
  for (uint32_t i = 0; i < 100; ++i) Update(1, Pattern(100 * 1024, 22 + i));
  EXPECT_LE(TotalPages(), settled + 1);
  // The last pass of the loop has i = 99 and so writes seed 22 + 99 = 121.
  EXPECT_EQ(ReadDoc(1), Pattern(100 * 1024, 121));
}

// Random inserts, updates and deletes of values of every size class, in
// transactions that are committed or rolled back, against a model of the
// committed values: every value reads back, the check finds the pages, the
// page index and the references in step, and the file stays bounded.
TEST_F(BlobTest, RandomChangesCommittedOrRolledBackMatchAModel) {
  // Creates the table directly instead of through Create, because this one also has an index on ID
  // that must follow the changes and rollbacks.
  TABSIndexDefs indexes;
  TABSIndexDef& byID = *indexes.AddDef();
  byID.Name = "BYID";
  byID.SetColumns({"ID"}, {""}, {""});
  Table().CreateTable(*cursor_, fields_, indexes, TABSConstraintDefs{});
  Table().OpenTable(*cursor_);
  // The sizes cover the forms: 0 gives NULL, 1 to 2000 can share a page with others, 4031 and 4032
  // sit on either side of the boundary, and 9000 and 20000 take three and five pages.
  const size_t sizes[] = {0, 1, 300, 2000, 4031, 4032, 9000, 20000};
  std::mt19937 rng(99);
  std::map<int32_t, std::vector<uint8_t>> committed, current;
  int32_t nextID = 1;
  // Needs a non-empty model, since it takes a remainder by its size. The callers ensure that by
  // forcing an insert when current is empty.
  auto anyID = [&] {
    auto it = current.begin();
    std::advance(it, static_cast<long>(rng() % current.size()));
    return it->first;
  };
  int32_t highest = 0;
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE(round);
    // While this is set, the record operations leave their changes uncommitted, so that the Commit
    // or Rollback at the end of the round decides about them together.
    cursor_->InTransaction = true;
    const int ops = 1 + static_cast<int>(rng() % 6);
    for (int op = 0; op < ops; ++op) {
      const std::vector<uint8_t> value = Pattern(sizes[rng() % std::size(sizes)], rng());
      const unsigned kind = current.empty() ? 0 : rng() % 3;
      if (kind == 0) {
        const int32_t id = nextID++;
        Insert(id, value);
        current[id] = value;
      } else if (kind == 1) {
        const int32_t id = anyID();
        Update(id, value);
        current[id] = value;
      } else {
        const int32_t id = anyID();
        Delete(id);
        current.erase(id);
      }
    }
    if (rng() % 3 == 0) {
      db_->Rollback(session_);
      // nextID is not set back, so identifiers of rolled-back inserts are not used again and a
      // record surviving by mistake would not be hidden by a new one.
      current = committed;
    } else {
      db_->Commit(session_, false);
      committed = current;
    }
    cursor_->InTransaction = false;
    ASSERT_EQ(Table().GetRecordCount(*cursor_), static_cast<int64_t>(committed.size()));
    for (const auto& [id, value] : committed) {
      ASSERT_EQ(ReadDoc(id), value) << "value " << id;
      EXPECT_EQ(DocIsNull(id), value.empty()) << "value " << id;
    }
    // Reading the values back cannot show pages that leaked or index entries that are out of step,
    // so the check runs after each round as well.
    const std::vector<TABSTableCheckResult> check = CheckTables(*db_, session_);
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(check[0].Records, static_cast<int64_t>(committed.size()));
    highest = std::max(highest, TotalPages());
  }
  // Freed pages are taken again: without reuse the rounds' changes alone
  // would need some 600 pages.
  EXPECT_LT(highest, 200);
}

// Two database objects on one multi-user file, as two processes, both with
// the table open, change its values in turn; after every change the other
// reads the model's values.
TEST_F(BlobTest, TwoProcessesChangingValuesInTurnReadTheSameValues) {
  // The fixture's single-user database is dropped and a multi-user one made under another file
  // name. The cursor goes first, as in TearDown.
  cursor_.reset();
  db_.reset();
  settings_.FileName = dir_.File("shared.abs");
  settings_.MultiUser = true;
  settings_.Exclusive = false;
  db_ = std::make_unique<TABSDiskDatabaseData>(settings_);
  db_->CreateDatabase();
  Connect();
  Create();
  // Uses the same settings but does not call CreateDatabase: it connects to the file the first
  // object has just made, after the table exists in it.
  TABSDiskDatabaseData other(settings_);
  TABSTableCursor theirs;
  theirs.SessionID = other.ConnectSession();
  theirs.TableName = "docs";
  TABSTableData& otherTable = *other.GetTableData("docs");
  otherTable.OpenTable(theirs);
  struct Side {
    TABSTableCursor* cursor;
    TABSTableData* table;
  } sides[] = {{cursor_.get(), &Table()}, {&theirs, &otherTable}};
  // Like Find, but for either side, and it returns false instead of failing, so that the
  // ASSERT_TRUE around it ends the test itself.
  auto find = [](Side& s, int32_t id) {
    s.cursor->NewRecord();
    s.cursor->SetBeforeFirst();
    while (s.table->GetRecord(*s.cursor, grmNext) == grOK) {
      int32_t v;
      std::memcpy(&v, s.cursor->CurrentRecordBuffer + s.cursor->FieldDefs[0].BufferOffset, 4);
      if (v == id) return true;
    }
    return false;
  };
  auto write = [](Side& s, const std::vector<uint8_t>& value) {
    std::unique_ptr<TABSStream> stream = s.table->OpenBlobStream(*s.cursor, 0, 1);
    stream->Write(value.data(), static_cast<int64_t>(value.size()));
    s.table->SaveBlobStream(s.cursor->CurrentRecordBuffer, 1, *stream);
  };
  // Follows the same order as ReadDoc: the stream goes before the cache entry is freed.
  auto read = [](Side& s) {
    std::unique_ptr<TABSStream> stream = s.table->OpenBlobStream(*s.cursor, 1, 1);
    std::vector<uint8_t> v(static_cast<size_t>(stream->GetSize()));
    stream->Read(v.data(), static_cast<int64_t>(v.size()));
    stream.reset();
    s.table->FreeBlob(s.cursor->CurrentRecordBuffer, 1);
    return v;
  };
  const size_t sizes[] = {0, 40, 1500, 4031, 4032, 12000};
  std::mt19937 rng(17);
  std::map<int32_t, std::vector<uint8_t>> model;
  int32_t nextID = 1;
  for (int step = 0; step < 120; ++step) {
    SCOPED_TRACE(step);
    Side& s = sides[rng() % 2];
    // o is the side that did not make the change. Reading through it shows that it notices pages
    // changed by the other and does not answer from copies it read earlier.
    Side& o = &s == &sides[0] ? sides[1] : sides[0];
    const std::vector<uint8_t> value = Pattern(sizes[rng() % std::size(sizes)], rng());
    const unsigned kind = model.empty() ? 0 : rng() % 3;
    if (kind == 0) {
      const int32_t id = nextID++;
      uint8_t* r = s.cursor->NewRecord();
      std::memcpy(r + s.cursor->FieldDefs[0].BufferOffset, &id, 4);
      SetNullBit(r, 0, false);
      write(s, value);
      ASSERT_TRUE(s.table->InsertRecord(*s.cursor));
      model[id] = value;
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      const int32_t id = it->first;
      ASSERT_TRUE(find(s, id)) << id;
      if (kind == 1) {
        write(s, value);
        ASSERT_TRUE(s.table->UpdateRecord(*s.cursor));
        model[id] = value;
      } else {
        ASSERT_TRUE(s.table->DeleteRecord(*s.cursor));
        model.erase(id);
      }
    }
    ASSERT_EQ(o.table->GetRecordCount(*o.cursor), static_cast<int64_t>(model.size()));
    for (const auto& [id, expected] : model) {
      ASSERT_TRUE(find(o, id)) << id;
      ASSERT_EQ(read(o), expected) << "value " << id;
    }
  }
  otherTable.CloseTable(theirs);
  other.DisconnectSession(theirs.SessionID);
  int64_t values = 0;
  // Empty values are stored as NULL and have no blob behind them, so they are left out of the
  // count compared with the check's BlobValues.
  for (const auto& row : model) values += row.second.empty() ? 0 : 1;
  EXPECT_EQ(CheckTables(*db_, session_).front().BlobValues, values);
}

// A write that fails while an update of BLOB values commits, at any point
// of the commit, leaves the session rolled back: the old values read back,
// also after the database is opened again, and the check finds the table
// sound.
TEST_F(BlobTest, FailedCommitOfAnUpdateKeepsTheOldValues) {
  // The database is closed and opened again with fs already in place, so that its file writes go
  // through the file system that can fail them.
  cursor_.reset();
  db_.reset();
  tarvelon::testing::FaultFileSystem fs;
  db_ = std::make_unique<TABSDiskDatabaseData>(settings_);
  Connect();
  Create(1, 1);
  const std::vector<uint8_t> small = Pattern(300, 1), large = Pattern(30000, 2);
  Insert(1, small);
  Insert(2, large);
  // Moves the point of failure through the commit, from the very first write onwards. The update
  // replaces a small shared value by 20000 bytes, so it changes the shared page as well as new
  // pages.
  for (int64_t allowed : {0, 1, 2, 3, 5, 8, 13}) {
    SCOPED_TRACE(allowed);
    Find(1);
    WriteDoc(Pattern(20000, 3));
    fs.FailWritesAfter(allowed, tarvelon::testing::WriteFault::Fail);
    const std::string error = EngineError([&] { Table().UpdateRecord(*cursor_); });
    // Writing is restored before anything else runs. The failed update leaves the modified value
    // attached to the buffer, and FreeRecordBlobs drops it so that the next round starts without
    // it.
    fs.Heal();
    Table().FreeRecordBlobs(Buffer());
    if (error == "no error") break;  // the commit needs fewer writes
    EXPECT_EQ(ReadDoc(1), small);
    EXPECT_EQ(ReadDoc(2), large);
    EXPECT_EQ(CheckTables(*db_, session_).front().BlobValues, 2);
  }
  // A second look through a new database object, so the old values must come from the file and not
  // from pages kept in memory.
  Table().CloseTable(*cursor_);
  cursor_.reset();
  db_.reset();
  db_ = std::make_unique<TABSDiskDatabaseData>(settings_);
  Connect();
  Table().OpenTable(*cursor_);
  EXPECT_EQ(ReadDoc(1), small);
  EXPECT_EQ(ReadDoc(2), large);
  EXPECT_EQ(CheckTables(*db_, session_).front().BlobValues, 2);
}

// Covers both forms: 50000 bytes on pages of their own and 100 on a shared page. The page numbers
// are collected while the table is open, since emptying and deleting are done on the closed table.
TEST_F(BlobTest, EmptyAndDeleteTableFreeEveryBlobPage) {
  Create(1, 1);
  Insert(1, Pattern(50000, 30));
  Insert(2, Pattern(100, 31));
  std::vector<int32_t> pages = Blobs().ValuePages(session_, Ref(1));
  pages.push_back(Ref(2).PageNo);
  Table().CloseTable(*cursor_);
  Table().EmptyTable(*cursor_);
  for (int32_t p : pages) EXPECT_FALSE(Used(p)) << p;
  Table().OpenTable(*cursor_);
  // An insert after emptying shows that the table's blob storage still works, and gives
  // DeleteTable a shared page to free.
  Insert(3, Pattern(100, 32));
  const int32_t shared = Ref(3).PageNo;
  EXPECT_EQ(ReadDoc(3), Pattern(100, 32));
  Table().CloseTable(*cursor_);
  Table().DeleteTable(*cursor_);
  EXPECT_FALSE(Used(shared));
}

TEST_F(BlobTest, ValuesSurviveReopeningTheDatabase) {
  Create(1, 1);
  const auto value = Pattern(300000, 40);
  Insert(1, value);
  Insert(2, Pattern(500, 41));
  Table().CloseTable(*cursor_);
  cursor_.reset();
  db_.reset();
  db_ = std::make_unique<TABSDiskDatabaseData>(settings_);
  Connect();
  Table().OpenTable(*cursor_);
  EXPECT_EQ(ReadDoc(1), value);
  EXPECT_EQ(ReadDoc(2), Pattern(500, 41));
  const std::vector<TABSTableCheckResult> check = CheckTables(*db_, session_);
  ASSERT_EQ(check.size(), 1u);
  EXPECT_EQ(check[0].BlobValues, 2);
}

// ---------------------------------------------------------------------------
// The cache

TEST_F(BlobTest, CacheEntriesFollowTheirModifiedFlag) {
  Create();
  Insert(1, Pattern(100, 50));
  Find(1);
  Blobs().LoadBlob(session_, Buffer(), 1);
  EXPECT_EQ(Blobs().CacheEntries(), 1);
  // FreeBlob drops an entry that was merely loaded but keeps a modified one, whose value is not
  // stored anywhere else yet. ReleaseBlob below drops it regardless.
  Table().FreeBlob(Buffer(), 1);
  EXPECT_EQ(Blobs().CacheEntries(), 0);
  WriteDoc(Pattern(10, 51));
  Table().FreeBlob(Buffer(), 1);  // modified: stays
  EXPECT_EQ(Blobs().CacheEntries(), 1);
  // A copy of the buffer carries the handle; released once, it finds nothing.
  std::vector<uint8_t> copy(Buffer(), Buffer() + cursor_->RecordBufferSize);
  Table().ReleaseBlob(Buffer(), 1);
  EXPECT_EQ(Blobs().CacheEntries(), 0);
  EXPECT_EQ(Blobs().Entry(copy.data(), 1), nullptr);
  // Closing with an entry left frees it and says so.
  Find(1);
  WriteDoc(Pattern(10, 52));
  // The error is raised, yet the table ends up closed, so TearDown does not try to close it a
  // second time.
  EXPECT_EQ(EngineError([&] { Table().CloseTable(*cursor_); }), "30852: Blob cache not released");
  EXPECT_FALSE(Table().IsOpened());
}

TEST_F(BlobTest, BlobDataCopiesValuesBetweenRecords) {
  Create(1, 1);
  const auto value = Pattern(20000, 60);
  Insert(1, value);
  Find(1);
  TABSBlobData data;
  Table().GetBlobData(session_, Buffer(), 1, data);
  EXPECT_EQ(data.UncompressedSize, 20000);
  // The source record's cache entries are dropped before data is used, so data has to hold the
  // value itself and not point into the cache.
  Table().FreeAllBlobs(Buffer());
  uint8_t* r = cursor_->NewRecord();
  const int32_t id = 2;
  std::memcpy(r + cursor_->FieldDefs[0].BufferOffset, &id, 4);
  SetNullBit(r, 0, false);
  Table().SetBlobData(r, 1, data);
  EXPECT_FALSE(GetNullBit(r, 1));
  ASSERT_TRUE(Table().InsertRecord(*cursor_));
  EXPECT_NE(Ref(2).PageNo, Ref(1).PageNo);
  EXPECT_EQ(ReadDoc(2), value);
  // A non-NULL field with neither a value nor an entry.
  uint8_t* empty = cursor_->NewRecord();
  // The null bit has to be cleared: the case wanted is a field that claims a value while having
  // neither a reference nor a cache entry.
  SetNullBit(empty, 1, false);
  TABSBlobReference{}.Write(empty + DocOffset());
  EXPECT_EQ(EngineError([&] { Table().GetBlobData(session_, empty, 1, data); }), "31708: Pointer is nil");
}

// The buffer still holds record 1's reference and no cache entry. Inserting it as it is would let
// two records own the same pages, and deleting record 1 would then free the value of record 2; so
// the insert must copy the value.
TEST_F(BlobTest, AnInsertedBufferCopiedFromARecordGetsAValueOfItsOwn) {
  Create();
  const auto value = Pattern(5000, 70);
  Insert(1, value);
  Find(1);
  const int32_t id = 2;
  std::memcpy(Buffer() + cursor_->FieldDefs[0].BufferOffset, &id, 4);
  ASSERT_TRUE(Table().InsertRecord(*cursor_));
  EXPECT_NE(Ref(2).PageNo, Ref(1).PageNo);
  Delete(1);
  EXPECT_EQ(ReadDoc(2), value);
}

TEST_F(BlobTest, ARefusedInsertKeepsTheValuesWritten) {
  AddField(fields_, "NOTE", aftBlob);
  Create();
  uint8_t* r = cursor_->NewRecord();
  const int32_t id = 1;
  std::memcpy(r + cursor_->FieldDefs[0].BufferOffset, &id, 4);
  SetNullBit(r, 0, false);
  const auto value = Pattern(7000, 100);
  WriteDoc(value);
  // NOTE names a value that does not exist: the insert is refused.
  SetNullBit(r, 2, false);
  // The page number lies beyond the end of the file, so the failure comes from NOTE while DOC's
  // value is a good one.
  TABSBlobReference{TotalPages() + 3, 0}.Write(r + cursor_->FieldDefs[2].BufferOffset);
  // The snapshot covers the whole buffer, including the reference and the cache handle of DOC. A
  // refused insert must not leave a reference there to pages that were rolled back.
  const std::vector<uint8_t> before(r, r + cursor_->RecordBufferSize);
  const int32_t pages = TotalPages();
  EXPECT_EQ(EngineError([&] { Table().InsertRecord(*cursor_); }).substr(0, 6), "31710:");
  EXPECT_EQ(std::vector<uint8_t>(r, r + cursor_->RecordBufferSize), before);
  EXPECT_EQ(Table().GetRecordCount(*cursor_), 0);
  ASSERT_NE(Blobs().Entry(r, 1), nullptr);
  EXPECT_TRUE(Blobs().Entry(r, 1)->Modified);
  // Mended, the same buffer goes in with the value written before.
  SetNullBit(r, 2, true);
  ASSERT_TRUE(Table().InsertRecord(*cursor_));
  EXPECT_EQ(ReadDoc(1), value);
  // 7000 bytes need two pages (4024 + 2976), so the bound leaves no room for pages left over from
  // the refused attempt.
  EXPECT_LE(TotalPages(), pages + 2);
}

TEST_F(BlobTest, ZeroBlockSizeIsRefusedWhenTheTableIsCreated) {
  // Set before Create, because the refusal is expected from CreateTable and must leave no table
  // behind.
  fields_[1].BlobBlockSize = 0;
  EXPECT_EQ(EngineError([&] { Create(1, 1); }), "31731: BLOB block size should be > 0 for field DOC");
  EXPECT_FALSE(db_->TableExists("docs"));
}

TEST_F(BlobTest, AReadOnlyStreamRefusesWrites) {
  Create();
  Insert(1, Pattern(10, 80));
  Find(1);
  std::unique_ptr<TABSStream> s = Table().OpenBlobStream(*cursor_, 1, 1);
  const uint8_t b = 1;
  EXPECT_EQ(EngineError([&] { s->Write(&b, 1); }), "31732: Cannot modify a read-only BLOB stream");
  s.reset();
  // Even the refused write leaves the entry made by opening the stream; without this call
  // TearDown's CloseTable would raise the error about the unreleased cache.
  Table().FreeAllBlobs(Buffer());
}

// ---------------------------------------------------------------------------
// Damaged pages: an engine error when read, the check names it.

class BlobDamage : public BlobTest {
 protected:
  // Values 1 and 2 lie on one shared page; value 3 takes three pages. The damage tests use these
  // positions, so the assertions stop a test whose layout differs before it patches the wrong
  // bytes.
  void SetUp() override {
    BlobTest::SetUp();
    Create(1, 1);
    Insert(1, Pattern(100, 90));
    Insert(2, Pattern(150, 91));
    Insert(3, Pattern(12000, 92));  // compresses badly: own pages
    shared_ = Ref(1);
    own_ = Ref(3);
    ASSERT_EQ(own_.BlobID, kOwnPagesBlobID);
    ownPages_ = Blobs().ValuePages(session_, own_);
    ASSERT_EQ(ownPages_.size(), 3u);
  }
  // Reads the stored bytes by reference, without a record or a cache entry, so a test can pass
  // references that no record holds.
  std::string ReadError(const TABSBlobReference& ref) {
    return EngineError([&] {
      TABSBlobData d;
      Blobs().ReadValue(session_, ref, d);
    });
  }
  // Goes through the cache, where the sizes are compared with the compressed blocks. When it
  // succeeds, the entry stays and the caller has to free it.
  std::string LoadError(int32_t id) {
    Find(id);
    return EngineError([&] { Blobs().LoadBlob(session_, Buffer(), 1); });
  }
  std::string CheckError() {
    return EngineError([&] { CheckTables(*db_, session_); });
  }
  TABSBlobReference shared_, own_;
  std::vector<int32_t> ownPages_;
};

TEST_F(BlobDamage, ReferencesAndPagesThatAreWrong) {
  // The cursor still stands on record 3 after SetUp, so this is a real page of the file that has
  // the wrong type for a blob.
  const int32_t recordPage = cursor_->Position.RecordPageNo;
  EXPECT_EQ(ReadError({recordPage, 0}),
            "31711: BLOB value of page " + std::to_string(recordPage) + ": page " + std::to_string(recordPage) +
                " is not a BLOB page of the table (type 10)");
  EXPECT_EQ(ReadError({TotalPages() + 5, 0}).substr(0, 6), "31710:");
  EXPECT_EQ(ReadError({shared_.PageNo, 7}), "31703: Cannot find blob field");
  EXPECT_EQ(ReadError({0, 0}), "31702: Cannot read BLOB field value");
  EXPECT_EQ(ReadError({-1, -1}), "31702: Cannot read BLOB field value");
}

TEST_F(BlobDamage, SharedEntriesRunningPastThePage) {
  // The second entry's header starts behind the count and the whole first entry. In a header the
  // stored size is at offset 6 and the uncompressed size at 14, both 8 bytes long, which gives the
  // offsets patched here and below.
  const int64_t second = 2 + 22 + TABSBlobHeader::Read(PageData(shared_.PageNo).data() + 2).StoredSize;
  Patch(shared_.PageNo, [&](TABSPage& p) { PutUInt64LE(p.Data() + second + 6, 5000); });
  const std::string expected = "31712: BLOB page " + std::to_string(shared_.PageNo) +
                               ": its entries run past the end of the page (BlobCount=2, BlobOffset=" +
                               std::to_string(second) + ", PageDataSize=4056)";
  EXPECT_EQ(ReadError(Ref(2)), expected);
  // Value 1 itself is undamaged but is refused too: the entries are found by walking over their
  // sizes, and the page is rejected as a whole when one of them runs past its end.
  EXPECT_EQ(ReadError(Ref(1)), expected);
  EXPECT_NE(CheckError().find("its entries run past the end of the page"), std::string::npos);
}

TEST_F(BlobDamage, PageListsThatLoopOrLeaveTheFile) {
  const int32_t p0 = ownPages_[0], p2 = ownPages_[2];
  Find(1);
  const int32_t recordPage = cursor_->Position.RecordPageNo;
  const std::vector<uint8_t> first = PageData(p0);
  // The list is an array of 4-byte page numbers at this offset of the last page, so + 4 below is
  // its second number and + 8 its third.
  const int16_t listOffset = GetInt16LE(first.data() + 26);
  struct Case {
    const char* what;
    std::function<void(TABSPage&)> damage;
    int32_t page;
    // Left empty for the chain case, which needs a second patch and is handled in a branch of its
    // own.
    std::string expected;
  } cases[] = {
      {"a listed page twice", [&](TABSPage& p) { PutInt32LE(p.Data() + listOffset + 4, p0); }, p2,
       "31716: BLOB value of page " + std::to_string(p0) + ": its page list loops at page " + std::to_string(p0)},
      {"a listed page outside", [&](TABSPage& p) { PutInt32LE(p.Data() + listOffset + 8, 999999); }, p2,
       "31715: BLOB value of page " + std::to_string(p0) + ": its page list leaves the file at page 999999"},
      {"a listed record page", [&](TABSPage& p) { PutInt32LE(p.Data() + listOffset + 4, recordPage); }, p2,
       "31711: BLOB value of page " + std::to_string(p0) + ": page " + std::to_string(recordPage) +
           " is not a BLOB page of the table (type 10)"},
      {"a chain to itself",
       [&](TABSPage& p) {
         // At 4054 just 2 of the 4056 bytes remain, too few for a page number, so the reader has
         // to follow the link to the next page.
         PutInt16LE(p.Data() + 26, 4054);
         PutInt32LE(p.Data() + 22, p2);
       },
       p0, ""},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> saved = PageData(c.page);
    Patch(c.page, c.damage);
    if (c.expected.empty()) {
      // The list now starts 2 bytes before the end of its page and goes on
      // through NextPageNo: point it back at the same page.
      Patch(p2, [&](TABSPage& p) { p.SetNextPageNo(p2); });
      EXPECT_EQ(ReadError(own_), "31716: BLOB value of page " + std::to_string(p0) + ": its page list loops at page " +
                                     std::to_string(p2))
          << c.what;
      // The link is outside the data part, so the copy in saved does not bring it back; it is
      // reset here.
      Patch(p2, [&](TABSPage& p) { p.SetNextPageNo(-1); });
    } else {
      EXPECT_EQ(ReadError(own_), c.expected) << c.what;
      // substr(7) cuts off the code with its colon and space ("31716: "), because the check
      // reports the text inside a message of its own.
      EXPECT_NE(CheckError().find(c.expected.substr(7)), std::string::npos) << c.what;
      // Freeing walks the same list and must refuse it as well, or it could free pages belonging
      // to others. The value reads back at the end of the round, so the refusal must leave its
      // pages as they were.
      EXPECT_EQ(EngineError([&] { Blobs().FreeValue(session_, own_); }), c.expected) << c.what;
    }
    Patch(c.page, [&](TABSPage& p) { std::memcpy(p.Data(), saved.data(), saved.size()); });
    EXPECT_EQ(ReadDoc(3), Pattern(12000, 92)) << c.what;
  }
}

TEST_F(BlobDamage, StoredSizesThatDisagree) {
  const TABSBlobHeader h = TABSBlobHeader::Read(PageData(own_.PageNo).data());
  ASSERT_GT(h.StoredSize, 12000);
  // The stored size no longer matches the page list.
  Patch(own_.PageNo, [](TABSPage& p) { PutUInt64LE(p.Data() + 6, 20000); });
  // 20000 bytes would need five pages, but the list has three.
  EXPECT_EQ(ReadError(own_).substr(0, 6), "31713:");
  Patch(own_.PageNo, [&](TABSPage& p) { PutUInt64LE(p.Data() + 6, static_cast<uint64_t>(h.StoredSize)); });
  // Sizes that agree with the list but not with the compressed blocks.
  Patch(own_.PageNo, [&](TABSPage& p) { PutUInt64LE(p.Data() + 14, static_cast<uint64_t>(-5)); });
  // The negative size is found when the value is loaded, which is why LoadError is used here and
  // not ReadError.
  EXPECT_EQ(LoadError(3), "31724: Invalid blob field size");
  Patch(own_.PageNo, [&](TABSPage& p) { PutUInt64LE(p.Data() + 14, 12001); });
  // Off by a single byte: the size is plausible on its own and is caught just by comparing it with
  // the 12000 bytes the compressed block stands for.
  EXPECT_EQ(LoadError(3).substr(0, 6), "31730:");
  EXPECT_NE(CheckError().find("disagree with its 1 compressed blocks"), std::string::npos);
}

TEST_F(BlobDamage, CheckDecompressesEveryValue) {
  // A changed compressed byte leaves every size as it was: only reading the
  // value through its stream finds it.
  struct Case {
    const char* what;
    int32_t page;
    int32_t offset;  // of a byte inside the value's first compressed block
    int32_t id;
  } cases[] = {
      {"shared value", shared_.PageNo, 2 + kBlobHeaderSize + 20 + 30, 1},
      {"own pages", own_.PageNo, kBlobOwnValueOffset + 20 + 30, 3},
  };
  for (const Case& c : cases) {
    Patch(c.page, [&](TABSPage& p) { p.Data()[c.offset] ^= 0x55; });
    EXPECT_EQ(LoadError(c.id), "no error") << c.what;  // the sizes still agree
    Table().FreeBlob(Buffer(), 1);
    const std::string m = CheckError();
    EXPECT_EQ(m.rfind("31769: Table 'docs', BLOB values: record (page ", 0), 0u) << c.what << ": " << m;
    EXPECT_NE(m.find("field 'DOC': Decompress buffer failed."), std::string::npos) << c.what << ": " << m;
    // The same XOR a second time restores the byte, and the check must then pass, which shows that
    // the changed byte was the sole cause.
    Patch(c.page, [&](TABSPage& p) { p.Data()[c.offset] ^= 0x55; });
    EXPECT_EQ(CheckError(), "no error") << c.what;
  }
}

TEST_F(BlobDamage, CheckFindsPagesOwnedByNoRecord) {
  EXPECT_EQ(CheckError(), "no error");
  // Records lose their references behind the table's back: the pages stay.
  auto clear = [&](int32_t id) {
    Find(id);
    SetNullBit(Buffer(), 1, true);
    TABSBlobReference{}.Write(Buffer() + DocOffset());
    Table().RecordManager().UpdateRecord(
        session_, TABSRecordID{cursor_->Position.RecordPageNo, cursor_->Position.RecordSlot}, Buffer());
    db_->Commit(session_, false);
  };
  clear(3);
  EXPECT_NE(CheckError().find("BLOB page " + std::to_string(own_.PageNo) + " is owned by no record"),
            std::string::npos)
      << CheckError();
  clear(2);
  // The damage adds up: record 3's pages are still without an owner, yet the message is now about
  // the shared page, so the check reports that first.
  EXPECT_NE(CheckError().find("holds 2 values, 1 of them referenced"), std::string::npos) << CheckError();
  clear(1);
  EXPECT_NE(CheckError().find("listed in the BLOB page index is owned by no record"), std::string::npos)
      << CheckError();
}

TEST_F(BlobDamage, CheckComparesSharedPagesWithTheBlobPageIndex) {
  // The page really holds two values; the page itself stays untouched and just the index is made
  // to disagree.
  Blobs().PageIndex().SetPageCount(session_, shared_.PageNo, 5);
  db_->Commit(session_, false);
  EXPECT_NE(CheckError().find("the BLOB page index records 5"), std::string::npos) << CheckError();
}

TEST_F(BlobDamage, IdentifierOfEarlierVersionsIsReadInEitherForm) {
  TABSBlobData value;
  Blobs().ReadValue(session_, {own_.PageNo, kAmbiguousBlobID}, value);
  EXPECT_EQ(value.StoredSize(), TABSBlobHeader::Read(PageData(own_.PageNo).data()).StoredSize);
  Patch(shared_.PageNo, [](TABSPage& p) { PutInt16LE(p.Data() + 2, kAmbiguousBlobID); });
  TABSBlobData fromShared;
  Blobs().ReadValue(session_, {shared_.PageNo, kAmbiguousBlobID}, fromShared);
  // 100 is the size of the first entry, the one whose identifier was patched; 150 would mean that
  // the second was found.
  EXPECT_EQ(fromShared.UncompressedSize, 100);
}

// Builds the blob manager directly on its own field definitions, because CreateTable already
// refuses a zero block size and such a field would never reach the stream through a table made
// here.
TEST_F(BlobTest, ZeroBlockSizeOfAStoredFieldIsRefusedByTheStream) {
  TABSFieldDefs fields;
  AddField(fields, "DOC", aftBlob).BlobBlockSize = 0;
  fields.ComputeLayout();
  TABSDiskBlobManager blobs(Pages(), 1, fields, -1);
  EXPECT_EQ(EngineError([&] { blobs.OpenBlobStream(0, nullptr, 0, 0); }), "31706: Stream block size = 0 is not allowed");
}

}  // namespace
}  // namespace tarvelon
