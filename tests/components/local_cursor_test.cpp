// The local session and cursor as the components use them: a database of
// two tables, filters, ranges, Locate and key search, edits by two cursors,
// bad input.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../storage/FaultFileSystem.h"
#include "../storage/StorageTestSupport.h"
#include "../storage/TableTestSupport.h"
#include "components/ABSLocalCursor.h"
#include "components/ABSLocalSession.h"
#include "storage/ABSMemoryDatabaseData.h"
#include "values/ABSVariant.h"

namespace tarvelon {
namespace {

using tarvelon::testing::AddField;
using tarvelon::testing::EngineError;
using tarvelon::testing::ScratchDir;

// Passes SetColumns one empty string per column for each of its two other lists, so the three
// lists have equal length. The definition is added to defs, which owns it, and is filled in place.
void AddIndex(TABSIndexDefs& defs, const std::string& name, const std::vector<std::string>& columns, bool primary,
              bool unique) {
  TABSIndexDef& def = *defs.AddDef();
  def.Name = name;
  def.Primary = primary;
  // A primary index is marked unique even when the caller passes unique as false, as the
  // definitions of PK and GPK do.
  def.Unique = unique || primary;
  std::vector<std::string> none(columns.size());
  def.SetColumns(columns, none, none);
}

// A database with "items" (ID AUTOINC primary "PK", NAME STRING(20) unique
// "BYNAME", GRP INTEGER indexed "BYGRP", VAL INTEGER without index) and
// "groups" (GID INTEGER primary, TITLE STRING(10)).
class LocalCursorTest : public ::testing::Test {
 protected:
  // The database file has to be created before the session connects to it. Each table is made
  // through a cursor that lives for one statement, and cursor_ is then opened on "items" for the
  // tests, with no records in it yet.
  void SetUp() override {
    session_ = NewSession();
    session_->CreateDatabase();
    session_->SetConnected(true);
    TABSFieldDefs fields;
    AddField(fields, "ID", aftAutoIncInteger);
    AddField(fields, "NAME", aftString, 20);
    AddField(fields, "GRP", aftInteger);
    AddField(fields, "VAL", aftInteger);
    TABSIndexDefs indexes;
    AddIndex(indexes, "PK", {"ID"}, true, false);
    AddIndex(indexes, "BYNAME", {"NAME"}, false, true);
    AddIndex(indexes, "BYGRP", {"GRP"}, false, false);
    TABSConstraintDefs constraints;
    TABSLocalCursor(*session_, "items").CreateTable(fields, indexes, constraints);
    TABSFieldDefs groupFields;
    AddField(groupFields, "GID", aftInteger);
    AddField(groupFields, "TITLE", aftString, 10);
    TABSIndexDefs groupIndexes;
    AddIndex(groupIndexes, "GPK", {"GID"}, true, false);
    TABSLocalCursor(*session_, "groups").CreateTable(groupFields, groupIndexes, constraints);
    cursor_ = Open(*session_, "items");
  }
  // The cursor was built on the session, so it is released first. Tests that reset both members
  // themselves can still pass through here, as resetting an empty pointer does nothing.
  void TearDown() override {
    cursor_.reset();
    session_.reset();
  }

  // Returns a session that is neither connected nor has created anything; the caller does both.
  // Sessions made here share one database name and file, so a second one joins the database of the
  // first, provided the password agrees.
  std::unique_ptr<TABSLocalSession> NewSession(const std::string& password = "secret") {
    auto s = std::make_unique<TABSLocalSession>();
    s->DatabaseName = "db";
    s->DatabaseFileName = dir_.File("items.abs");
    s->Password.Password = password;
    s->MaxConnections = 8;
    s->ExtentPageCount = 16;
    return s;
  }
  // The cursor keeps working on the session passed in, so the session must outlive the returned
  // pointer.
  static std::unique_ptr<TABSLocalCursor> Open(TABSLocalSession& session, const std::string& table) {
    auto c = std::make_unique<TABSLocalCursor>(session, table);
    c->OpenTable();
    return c;
  }
  // The const value is first assigned to a local variant, and that copy is what SetFieldValue
  // receives. The field name must exist, since IndexOf gives a negative number for an unknown one.
  static void Set(TABSLocalCursor& c, const std::string& field, const TABSVariant& value) {
    TABSVariant v;
    v.Assign(value, true);
    c.SetFieldValue(v, c.FieldDefs.IndexOf(field));
  }
  // Overwrites the current record buffer and posts it as a new record; Post(true) adds, while
  // Post(false) stores an edit. ID is left unset for the AUTOINC field to fill. A failed ASSERT
  // leaves only this helper, so the calling test runs on.
  static void Insert(TABSLocalCursor& c, const std::string& name, int32_t grp, int32_t val) {
    c.InitRecord(c.CurrentRecordBuffer, false);
    TABSVariant n(bftString), g(bftInteger), v(bftInteger);
    n.SetString(name);
    g.SetInteger(grp);
    v.SetInteger(val);
    Set(c, "NAME", n);
    Set(c, "GRP", g);
    Set(c, "VAL", v);
    ASSERT_EQ(c.Post(true), 0) << c.LastMessage;
  }
  // NULL comes back as the text "NULL", which keeps it apart from an empty string.
  static std::string Text(TABSLocalCursor& c, const std::string& field) {
    TABSVariant v;
    c.GetFieldValue(v, c.FieldDefs.IndexOf(field));
    return v.IsNull() ? "NULL" : v.GetString();
  }
  // Has no case for NULL, so it is meant for fields known to hold a value.
  static int32_t Int(TABSLocalCursor& c, const std::string& field) {
    TABSVariant v;
    c.GetFieldValue(v, c.FieldDefs.IndexOf(field));
    return v.GetInteger();
  }
  // NAME of every record shown, in the cursor's order.
  static std::string Names(TABSLocalCursor& c) {
    // First stands before the first record, so the first grmNext reads that record and not the
    // second. The walk ends at the first result other than grOK and leaves the cursor there, so a
    // caller that needs its position must set it again.
    std::string out;
    c.First();
    while (c.GetRecord(grmNext) == grOK) out += (out.empty() ? "" : ",") + Text(c, "NAME");
    return out;
  }
  void Fill() {
    // a..f: GRP 1,2,2,3,2,1  VAL 10,60,40,70,80,90
    const char* names[] = {"a", "b", "c", "d", "e", "f"};
    // The three arrays run in parallel: record i takes names[i], grps[i] and vals[i]. Most
    // expected lists in the tests below are worked out from these values, so a change here changes
    // them too.
    const int32_t grps[] = {1, 2, 2, 3, 2, 1};
    const int32_t vals[] = {10, 60, 40, 70, 80, 90};
    for (int i = 0; i < 6; ++i) Insert(*cursor_, names[i], grps[i], vals[i]);
  }
  // A key buffer whose GRP is grp.
  void GroupKey(uint8_t* key, int32_t grp) {
    // The buffer is laid out like a record, so it is initialised whole before GRP is written into
    // it. It must be the cursor's own KeyBuffer or hold at least KeyBufferSize bytes.
    cursor_->InitRecord(key, false);
    TABSVariant g(bftInteger);
    g.SetInteger(grp);
    cursor_->SetFieldValue(g, cursor_->FieldDefs.IndexOf("GRP"), key);
  }

  // Declared first and so destroyed last: the directory with the database file outlives the
  // session and cursor that use it.
  ScratchDir dir_;
  std::unique_ptr<TABSLocalSession> session_;
  std::unique_ptr<TABSLocalCursor> cursor_;
};

// Each case sets an index and a filter, then compares both the names shown and the count. For
// example GRP = 2 matches b, c and e, whose VAL are 60, 40 and 80, so adding VAL > 50 leaves
// "b,e".
TEST_F(LocalCursorTest, FiltersShowTheRecordsThatPassInTheCursorsOrder) {
  Fill();
  struct Case {
    const char* filter;
    const char* index;
    const char* names;
  } cases[] = {
      {"GRP = 2 AND VAL > 50", "", "b,e"},
      {"GRP = 2", "BYNAME", "b,c,e"},
      {"VAL > 50", "", "b,d,e,f"},                     // no index: a walk
      {"GRP = 5 AND GRP > 7", "", ""},                 // empty intersection
      {"GRP > 1 AND GRP > 2", "BYGRP", "d"},           // the tighter bound
      {"GRP > 1 AND GRP < 3", "BYGRP", "b,c,e"},       // both bounds
      {"NAME = 'c' OR VAL = 90", "PK", "c,f"},
      {"GRP >= 2 AND NAME <> 'e'", "BYNAME", "b,c,d"},  // driving index other than the cursor's
  };
  for (const Case& c : cases) {
    // An empty name selects no index, and the records then come in the table's own order.
    cursor_->SetCurrentIndex(c.index);
    cursor_->SetFilter(c.filter, false, false);
    EXPECT_EQ(Names(*cursor_), c.names) << c.filter;
    // The expected count is the number of commas plus one, so "b,c,e" gives 3. The empty list
    // needs its own case, as it has no comma either and would count as 1.
    const int64_t n = std::string(c.names).empty() ? 0 : std::count(c.names, c.names + std::strlen(c.names), ',') + 1;
    EXPECT_EQ(cursor_->GetRecordCount(), n) << c.filter;
  }
  // Ordinals and reading backwards through the list of shown records.
  // The case-insensitive option of the filter, through the index on NAME too.
  for (const char* index : {"", "BYNAME"}) {
    // The stored name is a small c. The second argument of SetFilter turns on matching without
    // regard to letter case, so the same text shows nothing at first and then one record.
    cursor_->SetCurrentIndex(index);
    cursor_->SetFilter("NAME = 'C'", false, false);
    EXPECT_EQ(Names(*cursor_), "") << index;
    cursor_->SetFilter("NAME = 'C'", true, false);
    EXPECT_EQ(Names(*cursor_), "c") << index;
  }
  // An empty intersection reads no record at all.
  int calls = 0;
  // The callback accepts each record and counts its calls, so a count of zero afterwards shows
  // that no record was even offered to it.
  cursor_->RecordFilter = [&](TABSCursor&) { return ++calls > 0; };
  cursor_->SetFilter("GRP = 5 AND GRP > 7", false, false);
  EXPECT_EQ(cursor_->GetRecordCount(), 0);
  EXPECT_EQ(calls, 0);
  // The callback refers to the local variable calls, so it must be taken off before the test body
  // ends and the cursor lives on into TearDown.
  cursor_->RecordFilter = nullptr;
  cursor_->SetCurrentIndex("");
  cursor_->SetFilter("GRP = 2", false, false);
  EXPECT_EQ(cursor_->GetRecordCount(), 3);
  // Record numbers count from 1 among the shown records only: the filter shows b, c, e, so number
  // 2 is c, though it is the third record of the table.
  cursor_->SetRecNo(2);
  EXPECT_EQ(Text(*cursor_, "NAME"), "c");
  EXPECT_EQ(cursor_->GetRecNo(), 2);
  EXPECT_EQ(cursor_->GetRecord(grmPrior), grOK);
  EXPECT_EQ(Text(*cursor_, "NAME"), "b");
  // Stepping back from b, the first one shown, meets the beginning. The cursor then stands on no
  // record, and GetRecNo reports -1.
  EXPECT_EQ(cursor_->GetRecord(grmPrior), grBOF);
  EXPECT_EQ(cursor_->GetRecNo(), -1);
  cursor_->SetRecNo(99);  // beyond the count: the last shown
  EXPECT_EQ(Text(*cursor_, "NAME"), "e");
  EXPECT_EQ(cursor_->GetRecNo(), 3);
  cursor_->ClearFilter();
  EXPECT_EQ(cursor_->GetRecordCount(), 6);
}

// Locate puts the cursor in the middle of the filtered records without a walk from the start, and
// reading must go on from there in both directions. This is repeated without an index, by name and
// by ID, which give the same order for this data.
TEST_F(LocalCursorTest, FilteredReadingGoesOnFromTheCurrentRecord) {
  Fill();
  TABSVariant name(bftString);
  for (const char* index : {"", "BYNAME", "PK"}) {
    cursor_->SetCurrentIndex(index);
    cursor_->SetFilter("GRP = 2", false, false);
    name.SetString("c");
    ASSERT_TRUE(cursor_->Locate("NAME", {name}, false, false)) << index;
    ASSERT_EQ(cursor_->GetRecord(grmNext), grOK) << index;
    EXPECT_EQ(Text(*cursor_, "NAME"), "e") << index;
    EXPECT_EQ(cursor_->GetRecord(grmNext), grEOF) << index;
    // The cursor stands past the end after grEOF, so the first step back returns e and only the
    // second returns c.
    ASSERT_EQ(cursor_->GetRecord(grmPrior), grOK) << index;
    ASSERT_EQ(cursor_->GetRecord(grmPrior), grOK) << index;
    EXPECT_EQ(Text(*cursor_, "NAME"), "c") << index;
    // A record the filter does not show is not found by Locate.
    name.SetString("d");
    // A search that fails leaves the cursor on c, the record it stood on before.
    EXPECT_FALSE(cursor_->Locate("NAME", {name}, false, false)) << index;
    EXPECT_EQ(Text(*cursor_, "NAME"), "c") << index;
  }
  // A change makes the kept list stale: the new record is shown.
  Insert(*cursor_, "bb", 2, 1);
  EXPECT_EQ(cursor_->GetRecordCount(), 4);
  // The new record has the highest ID, yet by name it belongs between b and c, so the list must
  // also be put in the order of the newly chosen index.
  cursor_->SetCurrentIndex("BYNAME");
  EXPECT_EQ(Names(*cursor_), "b,bb,c,e");
}

TEST_F(LocalCursorTest, RangesIncludeOrExcludeTheirBounds) {
  Fill();
  ASSERT_TRUE(cursor_->SetCurrentIndex("BYGRP"));
  // start is declared before end in the same statement, so its size is already known when end is
  // made equally long.
  std::vector<uint8_t> start(static_cast<size_t>(cursor_->KeyBufferSize)), end(start.size());
  GroupKey(start.data(), 1);
  GroupKey(end.data(), 2);
  // The two flags exclude the start and the end bound, and the last two arguments say how many key
  // columns each bound uses. With both bounds included, groups 1 and 2 give a, f, b, c and e,
  // which is five records.
  cursor_->SetRange(start.data(), end.data(), false, false, 1, 1);
  EXPECT_EQ(cursor_->GetRecordCount(), 5);
  cursor_->SetRange(start.data(), end.data(), true, false, 1, 1);
  EXPECT_EQ(Names(*cursor_), "b,c,e");
  // Backwards through the index, before any list of the range is kept.
  cursor_->CancelRange();
  cursor_->SetRange(start.data(), end.data(), true, false, 1, 1);
  // Last stands after the last record of the range, not of the table, so the first step back
  // returns e and d with GRP 3 is never seen.
  cursor_->Last();
  std::string backwards;
  while (cursor_->GetRecord(grmPrior) == grOK) backwards += Text(*cursor_, "NAME");
  EXPECT_EQ(backwards, "ecb");
  // The re-read of a record outside the range.
  cursor_->SetRange(start.data(), end.data(), true, true, 1, 1);
  // With both bounds excluded nothing is left, as no whole number lies between 1 and 2.
  EXPECT_EQ(cursor_->GetRecordCount(), 0);
  cursor_->CancelRange();
  cursor_->First();
  ASSERT_EQ(cursor_->GetRecord(grmNext), grOK);  // a, GRP 1
  // A null end with 0 columns leaves the range open upwards. The start value 1 is excluded, so
  // record a, on which the cursor still stands, falls outside, and reading it again gives grError
  // instead of moving to another record.
  cursor_->SetRange(start.data(), nullptr, true, false, 1, 0);
  EXPECT_EQ(cursor_->GetRecord(grmCurrent), grError);
}

// In the order of BYGRP the groups are 1, 1, 2, 2, 2, 3. Each run of equal values has to shrink to
// one record in both directions, and the count has to agree with what reading shows.
TEST_F(LocalCursorTest, DistinctKeyShowsOneRecordPerValue) {
  Fill();
  ASSERT_TRUE(cursor_->SetCurrentIndex("BYGRP"));
  // Counts the leading columns of the current index that must differ from one shown record to the
  // next, so an index has to be chosen first.
  cursor_->DistinctKeyColumnCount = 1;
  // Reading on from a record skips its equals, before any count is asked.
  cursor_->First();
  std::vector<int32_t> searched;
  while (cursor_->GetRecord(grmNext) == grOK) searched.push_back(Int(*cursor_, "GRP"));
  EXPECT_EQ(searched, (std::vector<int32_t>{1, 2, 3}));
  searched.clear();
  cursor_->Last();
  while (cursor_->GetRecord(grmPrior) == grOK) searched.push_back(Int(*cursor_, "GRP"));
  EXPECT_EQ(searched, (std::vector<int32_t>{3, 2, 1}));
  EXPECT_EQ(cursor_->GetRecordCount(), 3);
  // The forward walk is repeated because the count has been asked in between, and the result must
  // be the same as before it.
  cursor_->First();
  std::vector<int32_t> groups;
  while (cursor_->GetRecord(grmNext) == grOK) groups.push_back(Int(*cursor_, "GRP"));
  EXPECT_EQ(groups, (std::vector<int32_t>{1, 2, 3}));
}

// A successful search moves the cursor and a failed or refused one leaves it where it was, so
// every miss is followed by a look at the current record.
TEST_F(LocalCursorTest, LocateAndGotoKeyMoveOrKeepThePosition) {
  Fill();
  TABSVariant name(bftString);
  name.SetString("d");
  ASSERT_TRUE(cursor_->Locate("NAME", {name}, false, false));
  EXPECT_EQ(Int(*cursor_, "VAL"), 70);
  name.SetString("zz");
  EXPECT_FALSE(cursor_->Locate("NAME", {name}, false, false));
  EXPECT_EQ(Text(*cursor_, "NAME"), "d");
  TABSVariant g(bftInteger), v(bftInteger);
  g.SetInteger(2);
  v.SetInteger(80);
  // Field names are joined by semicolons and matched to the values by position. Three records have
  // GRP 2, and VAL 80 singles out e.
  ASSERT_TRUE(cursor_->Locate("GRP;VAL", {g, v}, false, false));
  EXPECT_EQ(Text(*cursor_, "NAME"), "e");
  // Other letter case and a leading part of the value.
  Insert(*cursor_, "Carrot", 8, 5);
  name.SetString("CARROT");
  EXPECT_FALSE(cursor_->Locate("NAME", {name}, false, false));
  // The third argument ignores letter case and the fourth accepts a leading part of the value.
  // Each is switched on alone here, so neither can hide a failure of the other.
  ASSERT_TRUE(cursor_->Locate("NAME", {name}, true, false));
  EXPECT_EQ(Int(*cursor_, "GRP"), 8);
  name.SetString("Car");
  ASSERT_TRUE(cursor_->Locate("NAME", {name}, false, true));
  EXPECT_EQ(Int(*cursor_, "GRP"), 8);
  name.SetString("e");
  ASSERT_TRUE(cursor_->Locate("NAME", {name}, false, false));
  // Key search needs a current index.
  EXPECT_EQ(EngineError([&] { cursor_->GotoKey(false); }),
            "31402: No active index is set for Key search. Set Table.IndexName to the index on search fields.");
  EXPECT_EQ(Text(*cursor_, "NAME"), "e");
  ASSERT_TRUE(cursor_->SetCurrentIndex("BYGRP"));
  // The key is written after the index has been chosen, and KeyColumnCount then limits the
  // comparison to GRP.
  GroupKey(cursor_->KeyBuffer, 3);
  cursor_->KeyColumnCount = 1;
  ASSERT_TRUE(cursor_->GotoKey(false));
  EXPECT_EQ(Text(*cursor_, "NAME"), "d");
  GroupKey(cursor_->KeyBuffer, 4);
  // The groups are now 1, 2, 3 and 8, so an exact search for 4 finds nothing and the cursor stays
  // on d.
  EXPECT_FALSE(cursor_->GotoKey(false));
  EXPECT_EQ(Text(*cursor_, "NAME"), "d");
  GroupKey(cursor_->KeyBuffer, 0);
  // With true the search accepts the nearest key: 0 is missing, and the next greater value is 1.
  // Two records have that value, so the group is checked and not the name.
  ASSERT_TRUE(cursor_->GotoKey(true));
  EXPECT_EQ(Int(*cursor_, "GRP"), 1);
}

// A refused call must leave the filter, the position and the records as they were. The count of 3
// for GRP = 2 is asked again after each error to show that the earlier filter still applies.
TEST_F(LocalCursorTest, BadInputIsRefusedAndChangesNothing) {
  Fill();
  cursor_->SetFilter("GRP = 2", false, false);
  ASSERT_EQ(cursor_->GetRecordCount(), 3);
  struct Bad {
    const char* filter;
    const char* error;
  } bad[] = {
      {"= 2", "30066: Boolean expression expected, but '=' found at line 1, column 1"},
      {"NOPE = 1", "30115: Field 'NOPE' not found"},
      {"  ", "30119: Blank SQL command"},
  };
  for (const Bad& b : bad) {
    EXPECT_EQ(EngineError([&] { cursor_->SetFilter(b.filter, false, false); }), b.error) << b.filter;
    EXPECT_EQ(cursor_->GetRecordCount(), 3) << b.filter;
  }
  ASSERT_TRUE(cursor_->SetCurrentIndex("BYNAME"));
  cursor_->First();
  ASSERT_EQ(cursor_->GetRecord(grmNext), grOK);
  TABSVariant one(bftInteger);
  one.SetInteger(1);
  EXPECT_EQ(EngineError([&] { cursor_->Locate("GRP;VAL", {one}, false, false); }),
            "30112: Count of FieldNames (2) not equal counts of KeyValues (1)");
  // The cursor still stands on b, the first record with GRP 2 in name order, so the failed Locate
  // neither moved it nor changed its number.
  EXPECT_EQ(Text(*cursor_, "NAME"), "b");
  EXPECT_EQ(cursor_->GetRecNo(), 1);
  // A range bound of the wrong type cannot be written into a key buffer.
  std::vector<uint8_t> key(static_cast<size_t>(cursor_->KeyBufferSize));
  cursor_->InitRecord(key.data(), false);
  TABSVariant word(bftString);
  word.SetString("many");
  // Only the fact that an error is raised is checked, not its wording; "no error" is what the
  // helper reports when nothing was thrown.
  EXPECT_NE(EngineError([&] { cursor_->SetFieldValue(word, cursor_->FieldDefs.IndexOf("GRP"), key.data()); }),
            "no error");
  EXPECT_EQ(cursor_->GetRecordCount(), 3);
}

TEST_F(LocalCursorTest, NavigationEndsAndBookmarks) {
  Fill();
  cursor_->Last();
  ASSERT_EQ(cursor_->GetRecord(grmPrior), grOK);
  EXPECT_EQ(Text(*cursor_, "NAME"), "f");
  // Reading past f ends in grEOF and also sets the AfterLast flag of the position.
  EXPECT_EQ(cursor_->GetRecord(grmNext), grEOF);
  EXPECT_EQ(cursor_->Position.AfterLast, 1);
  cursor_->First();
  ASSERT_EQ(cursor_->GetRecord(grmNext), grOK);
  // The bookmark follows the record's data in the record buffer. This pointer looks into the live
  // buffer, so it shows another bookmark after each read; the six bytes of record a are therefore
  // copied into first.
  const uint8_t* bookmark = cursor_->CurrentRecordBuffer + cursor_->DataSize();
  std::vector<uint8_t> first(bookmark, bookmark + 6);
  EXPECT_EQ(cursor_->CompareBookmarks(first.data(), first.data()), 0);
  ASSERT_EQ(cursor_->GetRecord(grmNext), grOK);
  // The buffer now holds the bookmark of b, so the comparison gives -1 for the earlier record
  // against the later one, and 1 the other way round.
  EXPECT_EQ(cursor_->CompareBookmarks(first.data(), bookmark), -1);
  EXPECT_EQ(cursor_->CompareBookmarks(bookmark, first.data()), 1);
  // Back to a bookmark; one of a record the filter hides keeps the position.
  ASSERT_TRUE(cursor_->GotoBookmark(first.data()));
  EXPECT_EQ(Text(*cursor_, "NAME"), "a");
  ASSERT_EQ(cursor_->GetRecord(grmNext), grOK);
  cursor_->SetFilter("GRP = 2", false, false);
  // The filter hides a, so the jump is refused and the cursor stays on b, from where reading goes
  // on to c.
  EXPECT_FALSE(cursor_->GotoBookmark(first.data()));
  EXPECT_EQ(Text(*cursor_, "NAME"), "b");
  ASSERT_EQ(cursor_->GetRecord(grmNext), grOK);
  EXPECT_EQ(Text(*cursor_, "NAME"), "c");
}

// Both cursors start on record a. Post(false) compares the stored record with the image taken
// before the edit, so the cursor that posts second must find out that its image is out of date.
TEST_F(LocalCursorTest, EditAndPostSeeAChangeByAnotherCursor) {
  Fill();
  auto other = Open(*session_, "items");
  cursor_->First();
  ASSERT_EQ(cursor_->GetRecord(grmNext), grOK);
  other->First();
  ASSERT_EQ(other->GetRecord(grmNext), grOK);
  // The image is copied before Edit and before any field is set. BeforeImageBuffer takes a bare
  // pointer to it, so the vector has to live until Post has returned.
  std::vector<uint8_t> before(cursor_->CurrentRecordBuffer, cursor_->CurrentRecordBuffer + cursor_->RecordBufferSize);
  ASSERT_EQ(cursor_->Edit(), 0);
  // The other cursor changes the record first.
  TABSVariant v(bftInteger);
  v.SetInteger(11);
  std::vector<uint8_t> otherBefore(other->CurrentRecordBuffer, other->CurrentRecordBuffer + other->RecordBufferSize);
  other->BeforeImageBuffer = otherBefore.data();
  Set(*other, "VAL", v);
  ASSERT_EQ(other->Post(false), 0) << other->LastMessage;
  v.SetInteger(12);
  Set(*cursor_, "VAL", v);
  cursor_->BeforeImageBuffer = before.data();
  // The image holds VAL 10 while the stored record already has 11, so the post is refused with -4
  // and 12 is not written.
  EXPECT_EQ(cursor_->Post(false), -4);
  // Nothing lost: the other cursor's value stands; a fresh edit sees it.
  ASSERT_EQ(cursor_->GetRecord(grmCurrent), grOK);
  EXPECT_EQ(Int(*cursor_, "VAL"), 11);
  EXPECT_EQ(cursor_->Delete(), 0);
  // The other cursor still stands on the deleted record. Edit and Delete report this with codes of
  // their own, -6 and -7, and do not throw.
  EXPECT_EQ(other->Edit(), -6);
  EXPECT_EQ(other->Delete(), -7);
  EXPECT_EQ(cursor_->GetRecordCount(), 5);
}

// The filter is not set again after the other session's insert. The count must still go from 3 to
// 4, so the list kept by this cursor has to notice changes made outside its own session.
TEST_F(LocalCursorTest, AFilteredCursorSeesWhatAnotherSessionCommits) {
  Fill();
  auto second = NewSession();
  second->SetConnected(true);
  auto writer = Open(*second, "items");
  cursor_->SetFilter("GRP = 2", false, false);
  ASSERT_EQ(cursor_->GetRecordCount(), 3);
  Insert(*writer, "g", 2, 5);
  EXPECT_EQ(cursor_->GetRecordCount(), 4);
  EXPECT_EQ(Names(*cursor_), "b,c,e,g");
  writer.reset();
  // A second session with another password is refused.
  auto wrong = NewSession("other");
  EXPECT_EQ(EngineError([&] { wrong->SetConnected(true); }), "20298: Database password is invalid.");
}

// The first session creates the database without a password and stays connected. The second names
// the same database and gives a password, which does not keep it out; its own setting is emptied
// to match the open database.
TEST_F(LocalCursorTest, ASessionJoiningADatabaseWithoutPasswordTakesItsSettings) {
  auto open = std::make_unique<TABSLocalSession>();
  open->DatabaseName = "plain";
  open->DatabaseFileName = dir_.File("plain.abs");
  open->CreateDatabase();
  open->SetConnected(true);
  TABSLocalSession joining;
  joining.DatabaseName = "plain";
  joining.DatabaseFileName = open->DatabaseFileName;
  joining.Password.Password = "any";
  joining.SetConnected(true);
  EXPECT_TRUE(joining.Connected());
  EXPECT_EQ(joining.Password.Password, "");
}

TEST_F(LocalCursorTest, FilterOverATableLargerThanTheCache) {
  // A cache of 16 pages: the table's records and index pages are many more.
  session_->Database().PageManager().SetMaxCachedPages(16);
  // The 4000 posts form one batch, whose changes are kept together by EndBatch.
  cursor_->BeginBatch();
  for (int32_t i = 0; i < 4000; ++i) Insert(*cursor_, "n" + std::to_string(i), i % 50, i);
  cursor_->EndBatch();
  cursor_->SetFilter("GRP = 7 AND VAL > 2000", false, false);
  // VAL equals i and GRP is i % 50, so the matches are 2007, 2057 and so on up to 3957: (3957 -
  // 2007) / 50 + 1 = 40.
  EXPECT_EQ(cursor_->GetRecordCount(), 40);
  cursor_->SetFilter("VAL >= 3990", false, false);
  EXPECT_EQ(cursor_->GetRecordCount(), 10);
  // Confirms that the database really has more pages than the cache may hold; otherwise the counts
  // above would say nothing about reading pages back.
  EXPECT_GT(session_->Database().PageManager().GetTotalPageCount(), 16);
}

TEST_F(LocalCursorTest, TableMaintenanceMessages) {
  cursor_->CloseTable();
  TABSLocalCursor groups(*session_, "groups");
  EXPECT_EQ(EngineError([&] { groups.RenameTable("groups"); }), "31514: Cannot rename table 'groups' into itself");
  // Table names are compared without regard to letter case, so ITEMS collides with the existing
  // items.
  EXPECT_EQ(EngineError([&] { groups.RenameTable("ITEMS"); }), "31513: Table ITEMS already exists");
  // A change of letter case alone is allowed, although the identical name was refused above. The
  // cursor takes over the new spelling, as the messages further down show.
  groups.RenameTable("GROUPS");
  EXPECT_TRUE(session_->TableExists("groups"));
  groups.DeleteTable();
  EXPECT_EQ(EngineError([&] { groups.DeleteTable(); }), "31511: Table 'GROUPS' not found");
  EXPECT_EQ(EngineError([&] { groups.OpenTable(); }), "31515: Table not found, table name = GROUPS");
  cursor_->OpenTable();
  // Only the name is filled in, as the clash of names is enough for the refusal.
  TABSIndexDef dup;
  dup.Name = "BYNAME";
  EXPECT_EQ(EngineError([&] { cursor_->AddIndex(dup); }), "31517: Cannot create index 'BYNAME'. Index already exists");
  EXPECT_EQ(EngineError([&] { cursor_->DeleteIndex("NOPE"); }), "31518: Cannot delete index 'NOPE'. Index not found");
  EXPECT_EQ(EngineError([&] { session_->Commit(false); }),
            "31502: Database is not within a transaction. Cannot perform operation");
}

TEST_F(LocalCursorTest, IndexesAndFieldsChangeThroughTheCursor) {
  Fill();
  cursor_->CloseTable();
  TABSLocalCursor closed(*session_, "items");
  // Reads the definitions of the fields and indexes while the table stays closed.
  closed.InitFieldDefs();
  EXPECT_FALSE(closed.IsOpen());
  EXPECT_EQ(closed.FieldDefs.Count(), 4);
  EXPECT_EQ(closed.IndexDefs.Count(), 3);
  cursor_->OpenTable();
  EXPECT_TRUE(cursor_->FindIndexByFields({"GRP"}, {}));
  EXPECT_FALSE(cursor_->FindIndexByFields({"VAL"}, {}));
  // A missing index is made (the session's, never stored) and made current;
  // a present one is chosen.
  cursor_->SetIndexByFields({"VAL"}, {"VAL"});
  EXPECT_EQ(cursor_->GetIndexDefs().Count(), 4);
  EXPECT_TRUE(cursor_->IndexDefs.FindDefByObjectId(cursor_->CurrentIndexID)->Temporary);
  EXPECT_EQ(Names(*cursor_), "f,e,d,b,c,a");
  cursor_->SetIndexByFields({"GRP"}, {});
  EXPECT_EQ(cursor_->CurrentIndexName, "BYGRP");
  // The count stays at 4 because BYGRP already covers GRP and was chosen instead of a new index
  // being made.
  EXPECT_EQ(cursor_->GetIndexDefs().Count(), 4);
  std::string made;
  // No name is given for the index; the one it received comes back in made.
  cursor_->CreateIndexByFields({"NAME", "VAL"}, {}, made, true, false);
  EXPECT_FALSE(made.empty());
  EXPECT_TRUE(cursor_->FindIndexByFields({"NAME", "VAL"}, {}));
  // A renamed field is known by its new name, to filters and after reopening.
  cursor_->SetCurrentIndex("");
  cursor_->RenameField("VAL", "AMOUNT");
  cursor_->SetFilter("AMOUNT > 75", false, false);
  EXPECT_EQ(Names(*cursor_), "e,f");
  cursor_->CloseTable();
  cursor_->OpenTable();
  EXPECT_GE(cursor_->FieldDefs.IndexOf("AMOUNT"), 0);
  EXPECT_LT(cursor_->FieldDefs.IndexOf("VAL"), 0);
  ASSERT_TRUE(cursor_->SetCurrentIndex("BYGRP"));
  cursor_->DeleteAllIndexes();
  EXPECT_EQ(cursor_->GetIndexDefs().Count(), 0);
  // BYGRP was the current index when all were deleted, so the cursor must let go of it and fall
  // back to the table's own order.
  EXPECT_EQ(cursor_->CurrentIndexID, -1);
  // All six records are shown again, so the filter on AMOUNT set before the table was closed no
  // longer applies.
  EXPECT_EQ(Names(*cursor_), "a,b,c,d,e,f");
  cursor_->EmptyTable();
  EXPECT_EQ(cursor_->GetRecordCount(), 0);
}

// The second session's cursor shows what was really committed, while the first session's own count
// includes its open changes: 7 inside the transaction and 6 again after Rollback.
TEST_F(LocalCursorTest, TransactionsAndBatchesKeepOrDropTheirChanges) {
  Fill();
  auto reader = NewSession();
  reader->SetConnected(true);
  auto other = Open(*reader, "items");
  session_->StartTransaction();
  Insert(*cursor_, "t1", 9, 1);
  EXPECT_EQ(cursor_->GetRecordCount(), 7);
  session_->Rollback();
  EXPECT_EQ(cursor_->GetRecordCount(), 6);
  session_->StartTransaction();
  Insert(*cursor_, "t2", 9, 2);
  session_->Commit(false);
  EXPECT_EQ(other->GetRecordCount(), 7);
  cursor_->BeginBatch();
  Insert(*cursor_, "t3", 9, 3);
  // Drops t3, so the count goes back to 7. The next batch ends with EndBatch, and its record t4
  // becomes visible to the other session.
  cursor_->CancelBatch();
  EXPECT_EQ(cursor_->GetRecordCount(), 7);
  cursor_->BeginBatch();
  Insert(*cursor_, "t4", 9, 4);
  cursor_->EndBatch();
  EXPECT_EQ(other->GetRecordCount(), 8);
  other->SetFilter("GRP = 9", false, false);
  EXPECT_EQ(Names(*other), "t2,t4");
}

TEST_F(LocalCursorTest, ExpressionSearchRecordCheckAndSessionObjects) {
  Fill();
  // With a null value the expression itself is the condition. Otherwise, as in the search for
  // three below, its result is compared with the value given.
  EXPECT_TRUE(cursor_->FindByExpression("VAL > 65 AND GRP = 2", false, TABSVariant()));
  EXPECT_EQ(Text(*cursor_, "NAME"), "e");
  TABSVariant three(bftInteger);
  three.SetInteger(3);
  EXPECT_TRUE(cursor_->FindByExpression("GRP", false, three));
  EXPECT_EQ(Text(*cursor_, "NAME"), "d");
  EXPECT_FALSE(cursor_->FindByExpression("GRP = 9", false, TABSVariant()));
  EXPECT_EQ(Text(*cursor_, "NAME"), "d");
  // CheckRecord refuses a duplicate of the unique NAME and writes nothing.
  cursor_->First();
  // The buffer is filled like a new record but never posted. ID 100 is not in use, so the only
  // possible clash is the name a.
  cursor_->InitRecord(cursor_->CurrentRecordBuffer, false);
  TABSVariant id(bftInteger);
  id.SetInteger(100);
  Set(*cursor_, "ID", id);
  TABSVariant name(bftString);
  name.SetString("a");
  Set(*cursor_, "NAME", name);
  EXPECT_THROW(cursor_->CheckRecord(), EABSException);
  name.SetString("new");
  Set(*cursor_, "NAME", name);
  EXPECT_NO_THROW(cursor_->CheckRecord());
  EXPECT_EQ(cursor_->GetRecordCount(), 6);
  // Named objects of the session: by identifier, or by name without one.
  session_->AddSessionObject({5, "seq", 1});
  ASSERT_NE(session_->FindSessionObject("SEQ"), nullptr);
  // The identifier -1 means none, so the object is looked up by name without regard to letter
  // case, and the value of object 5 becomes 7 instead of a second object being added.
  session_->AddSessionObject({-1, "Seq", 7});
  EXPECT_EQ(session_->FindSessionObject(5)->Value, 7);
  session_->RemoveSessionObject(5);
  EXPECT_EQ(session_->FindSessionObject("seq"), nullptr);
}

TEST_F(LocalCursorTest, AReadOnlyDatabaseRefusesChangesAndKeepsItsRecords) {
  Fill();
  cursor_.reset();
  // The writing session gives up the file before a new session opens the same database read-only.
  session_.reset();
  auto reader = NewSession();
  reader->ReadOnly = true;
  reader->SetConnected(true);
  auto c = Open(*reader, "items");
  c->First();
  ASSERT_EQ(c->GetRecord(grmNext), grOK);
  std::vector<uint8_t> before(c->CurrentRecordBuffer, c->CurrentRecordBuffer + c->RecordBufferSize);
  c->BeforeImageBuffer = before.data();
  TABSVariant v(bftInteger);
  v.SetInteger(1);
  Set(*c, "VAL", v);
  // Writing is refused with a return code and a message in LastMessage, not with an exception, for
  // an edit and for a new record alike.
  EXPECT_EQ(c->Post(false), -8);
  EXPECT_FALSE(c->LastMessage.empty());
  c->InitRecord(c->CurrentRecordBuffer, false);
  EXPECT_EQ(c->Post(true), -8);
  EXPECT_EQ(c->GetRecordCount(), 6);
  // The buffer still holds the initialised new record, so the stored one is read again; VAL is
  // still 10.
  ASSERT_EQ(c->GetRecord(grmCurrent), grOK);
  EXPECT_EQ(Int(*c, "VAL"), 10);
}

TEST_F(LocalCursorTest, BlobFieldsThroughStreams) {
  TABSFieldDefs fields;
  AddField(fields, "ID", aftInteger);
  AddField(fields, "DOC", aftBlob);
  TABSIndexDefs indexes;
  TABSConstraintDefs constraints;
  TABSLocalCursor docs(*session_, "docs");
  docs.CreateTable(fields, indexes, constraints);
  docs.OpenTable();
  // The stream belongs to the cursor and is given back with CloseBlob, not deleted. Without that
  // call the next OpenBlob of the field would be refused. EXPECT is used since ASSERT cannot
  // appear in a lambda that returns a value.
  auto readDoc = [&] {
    TABSStream* s = docs.OpenBlob(1, bsmRead);
    std::string text(static_cast<size_t>(s->GetSize()), '\0');
    EXPECT_EQ(s->Read(text.data(), static_cast<int64_t>(text.size())), static_cast<int64_t>(text.size()));
    docs.CloseBlob(1);
    return text;
  };
  docs.InitRecord(docs.CurrentRecordBuffer, false);
  TABSVariant id(bftInteger);
  id.SetInteger(1);
  docs.SetFieldValue(id, 0);
  const std::string first(5000, 'x');
  // The stream is left open on purpose: the next call shows that the field cannot be opened twice,
  // and Post then stores the value with the stream still open.
  docs.OpenBlob(1, bsmWrite)->Write(first.data(), static_cast<int64_t>(first.size()));
  EXPECT_EQ(EngineError([&] { docs.OpenBlob(1, bsmReadWrite); }),
            "31525: BLOB field already opened. FieldNo = 1, FieldName = DOC");
  ASSERT_EQ(docs.Post(true), 0) << docs.LastMessage;

  docs.First();
  ASSERT_EQ(docs.GetRecord(grmNext), grOK);
  EXPECT_EQ(readDoc(), first);
  TABSStream* reading = docs.OpenBlob(1, bsmRead);
  EXPECT_EQ(EngineError([&] { reading->Write("a", 1); }), "31540: Cannot write to read only stream");
  docs.CloseBlob(1);

  // An edit replaces the value; the edit check is not misled by the BLOB field's bytes.
  std::vector<uint8_t> before(docs.CurrentRecordBuffer, docs.CurrentRecordBuffer + docs.RecordBufferSize);
  ASSERT_EQ(docs.Edit(), 0);
  TABSStream* writing = docs.OpenBlob(1, bsmReadWrite);
  // Cut to nothing first, so the new value is exactly the six bytes written and not a mix with the
  // 5000 old ones.
  writing->SetSize(0);
  writing->Write("second", 6);
  docs.BeforeImageBuffer = before.data();
  ASSERT_EQ(docs.Post(false), 0) << docs.LastMessage;
  docs.First();
  ASSERT_EQ(docs.GetRecord(grmNext), grOK);
  EXPECT_EQ(readDoc(), "second");
  // Field numbers start at 0, so with two fields 1 is the last valid number and 2 is the first one
  // refused.
  EXPECT_EQ(EngineError([&] { docs.OpenBlob(2, bsmRead); }),
            "31523: Invalid field number - FieldNo = 2, FieldCount = 2");
}

TEST_F(LocalCursorTest, BlobValuesReachExpressionsAsValues) {
  TABSFieldDefs fields;
  AddField(fields, "ID", aftInteger);
  AddField(fields, "DOC", aftBlob);
  TABSIndexDefs indexes;
  TABSConstraintDefs constraints;
  TABSLocalCursor docs(*session_, "docs");
  docs.CreateTable(fields, indexes, constraints);
  docs.OpenTable();
  // The length 3 is passed because the text contains a zero byte, at which the string would
  // otherwise end. Such a byte must survive storing and reading.
  const std::string bytes = std::string("\x01\x00\xff", 3) + std::string(3000, 'b');
  for (int32_t id : {1, 2, 3}) {
    docs.InitRecord(docs.CurrentRecordBuffer, false);
    TABSVariant v(bftInteger);
    v.SetInteger(id);
    docs.SetFieldValue(v, 0);
    // Record 2 gets no value at all, so of the three records two are not NULL and one is.
    if (id == 1) docs.OpenBlob(1, bsmWrite)->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    if (id == 3) docs.OpenBlob(1, bsmWrite)->Write("abc", 3);
    ASSERT_EQ(docs.Post(true), 0) << docs.LastMessage;
  }
  // A filter sees a stored value as a value, not as NULL.
  docs.SetFilter("DOC IS NOT NULL", false, false);
  EXPECT_EQ(docs.GetRecordCount(), 2);
  docs.SetFilter("DOC IS NULL", false, false);
  EXPECT_EQ(docs.GetRecordCount(), 1);
  docs.ClearFilter();

  TABSExprFieldLayout layout;
  ASSERT_TRUE(docs.FindField("", "DOC", layout));
  // Walks from the start to the record with the given ID and reads DOC through the layout that
  // FindField filled in. The texts are wrapped in std::string because each return of the lambda
  // must have the same type.
  auto valueOf = [&](int32_t id) {
    docs.First();
    while (docs.GetRecord(grmNext) == grOK) {
      TABSVariant v;
      docs.GetFieldValue(v, 0);
      if (v.GetInteger() != id) continue;
      TABSVariant cell;
      EXPECT_TRUE(docs.ReadField(layout, nullptr, cell));
      if (cell.IsNull()) return std::string("NULL");
      // Built from the pointer and the size, so a zero byte inside the value does not cut it
      // short.
      return std::string(static_cast<const char*>(cell.Data()), static_cast<size_t>(cell.DataSize()));
    }
    return std::string("missing");
  };
  EXPECT_EQ(valueOf(1), bytes);
  EXPECT_EQ(valueOf(2), "NULL");
  EXPECT_EQ(valueOf(3), "abc");
}

// Each pass copies the disk table into a process table, checks reading and editing there, and
// copies one value back. That last step adds a record to docs, so the second pass copies three
// records; the checks look only at the first two.
TEST_F(LocalCursorTest, BlobValuesCopyIntoTemporaryAndMemoryTables) {
  TABSFieldDefs fields;
  AddField(fields, "ID", aftInteger);
  AddField(fields, "DOC", aftBlob);
  TABSIndexDefs indexes;
  TABSConstraintDefs constraints;
  TABSLocalCursor docs(*session_, "docs");
  docs.CreateTable(fields, indexes, constraints);
  docs.OpenTable();
  const std::string value(20000, 'v');
  for (int32_t id : {1, 2}) {
    docs.InitRecord(docs.CurrentRecordBuffer, false);
    TABSVariant v(bftInteger);
    v.SetInteger(id);
    docs.SetFieldValue(v, 0);
    if (id == 1) docs.OpenBlob(1, bsmWrite)->Write(value.data(), static_cast<int64_t>(value.size()));
    ASSERT_EQ(docs.Post(true), 0) << docs.LastMessage;
  }
  auto read = [](TABSLocalCursor& c) {
    TABSStream* s = c.OpenBlob(1, bsmRead);
    std::string text(static_cast<size_t>(s->GetSize()), '\0');
    s->Read(text.data(), static_cast<int64_t>(text.size()));
    c.CloseBlob(1);
    return text;
  };
  for (const char* database : {"MEMORY", "TEMP"}) {
    TABSLocalSession process;
    process.DatabaseName = database;
    process.SetConnected(true);
    TABSLocalCursor copy(process, std::string("copies_") + database);
    // The process table does not exist yet, and without this flag OpenTable would raise an error
    // instead of creating it.
    copy.CreateIfMissing = true;
    copy.OpenTable(&fields);
    // Each record of the disk table into the process table, field by field.
    docs.First();
    while (docs.GetRecord(grmNext) == grOK) {
      copy.InitRecord(copy.CurrentRecordBuffer, false);
      docs.CopyFieldValue(0, false, copy, 0);
      docs.CopyFieldValue(1, false, copy, 1);
      ASSERT_EQ(copy.Post(true), 0) << database << ": " << copy.LastMessage;
    }
    copy.First();
    ASSERT_EQ(copy.GetRecord(grmNext), grOK);
    // Compared inside EXPECT_TRUE, so a failure does not print two texts of 20000 characters.
    EXPECT_TRUE(read(copy) == value) << database;
    // A new record's buffer shows no value, though the cursor stands on one.
    std::vector<uint8_t> shown(copy.CurrentRecordBuffer, copy.CurrentRecordBuffer + copy.RecordBufferSize);
    // The cursor still stands on record 1, whose value is 20000 bytes long. The initialised buffer
    // must not show it, so the stream has to follow the buffer and not the position.
    copy.InitRecord(copy.CurrentRecordBuffer, false);
    EXPECT_EQ(read(copy), "") << database;
    // Puts the bytes of record 1 back, so that the next read goes on from there to record 2, which
    // has no value.
    std::copy(shown.begin(), shown.end(), copy.CurrentRecordBuffer);
    ASSERT_EQ(copy.GetRecord(grmNext), grOK);
    TABSVariant doc;
    copy.GetFieldValue(doc, 1);
    EXPECT_TRUE(doc.IsNull()) << database;
    EXPECT_EQ(read(copy), "") << database;
    // Tables of the temporary database are left out because they refuse Edit.
    if (std::string(database) == "MEMORY") {
      // An edit through the cursor replaces the value of an in-memory table.
      std::vector<uint8_t> before(copy.CurrentRecordBuffer, copy.CurrentRecordBuffer + copy.RecordBufferSize);
      ASSERT_EQ(copy.Edit(), 0);
      copy.OpenBlob(1, bsmReadWrite)->Write("edited", 6);
      copy.BeforeImageBuffer = before.data();
      ASSERT_EQ(copy.Post(false), 0) << copy.LastMessage;
      ASSERT_EQ(copy.GetRecord(grmCurrent), grOK);
      EXPECT_EQ(read(copy), "edited");
    }
    // And back: a process table's value into the disk table.
    copy.First();
    ASSERT_EQ(copy.GetRecord(grmNext), grOK);
    docs.InitRecord(docs.CurrentRecordBuffer, false);
    // Only DOC is copied back, so the new disk record has no ID. After Post the cursor stands on
    // that record, and the value can be read at once.
    copy.CopyFieldValue(1, false, docs, 1);
    ASSERT_EQ(docs.Post(true), 0) << docs.LastMessage;
    EXPECT_TRUE(read(docs) == value) << database;
  }
}

// The session is connected to the disk database, yet either flag sends the table elsewhere: the
// session does not know the name, while the process database does.
TEST_F(LocalCursorTest, FlagsPutATableIntoTempOrMemoryBesideTheDiskDatabase) {
  TABSFieldDefs fields;
  AddField(fields, "K", aftInteger);
  for (const bool temporary : {true, false}) {
    const std::string name = temporary ? "result_rows" : "scratch_rows";
    TABSLocalCursor c(*session_, name);
    c.Temporary = temporary;
    c.InMemory = !temporary;
    c.CreateIfMissing = true;
    c.OpenTable(&fields);
    EXPECT_FALSE(c.ReadOnly);
    c.InitRecord(c.CurrentRecordBuffer, false);
    TABSVariant k(bftInteger);
    k.SetInteger(1);
    c.SetFieldValue(k, 0);
    ASSERT_EQ(c.Post(true), 0) << c.LastMessage;
    EXPECT_EQ(c.GetRecordCount(), 1);
    EXPECT_FALSE(session_->TableExists(name));
    // The cast on one arm gives both arms the common type TABSDatabaseData&, so one reference
    // serves either database.
    TABSDatabaseData& process = temporary ? static_cast<TABSDatabaseData&>(TemporaryDatabase()) : MemoryDatabase();
    EXPECT_TRUE(process.TableExists(name));
    // A temporary table accepts new records but refuses an edit with -9; an in-memory table allows
    // it.
    EXPECT_EQ(c.Edit(), temporary ? -9 : 0);
    c.CloseTable();
    // Closing the cursor also removes the table, so nothing is left in the process database for
    // the next test.
    EXPECT_FALSE(process.TableExists(name));
  }
  // A read-only database makes a read-only cursor.
  cursor_.reset();
  session_.reset();
  auto reader = NewSession();
  reader->ReadOnly = true;
  reader->SetConnected(true);
  EXPECT_TRUE(Open(*reader, "items")->ReadOnly);
}

TEST(ProcessDatabaseCursor, ATemporaryFileThatCannotBeWrittenFailsThePostOnly) {
  // Declared before the session and the cursor, so it is destroyed after both have finished with
  // their files.
  tarvelon::testing::FaultFileSystem fs;
  fs.state().availableMemory = 0;  // every record of the table goes to its file
  TABSLocalSession session;
  session.DatabaseName = "TEMP";
  session.SetConnected(true);
  TABSFieldDefs fields;
  AddField(fields, "K", aftInteger);
  TABSLocalCursor c(session, "spilled_rows");
  c.CreateIfMissing = true;
  c.OpenTable(&fields);
  auto post = [&](int32_t k) {
    c.InitRecord(c.CurrentRecordBuffer, false);
    TABSVariant v(bftInteger);
    v.SetInteger(k);
    c.SetFieldValue(v, 0);
    return c.Post(true);
  };
  // These posts succeed while the file can still be written, and give the table records that the
  // later failure must not lose.
  for (int32_t k = 0; k < 25; ++k) ASSERT_EQ(post(k), 0) << c.LastMessage;
  // From here on writes fail, yet some posts may still succeed before one has to reach the file.
  // The loop below therefore goes on until a post fails, and stops after 40 attempts at the
  // latest.
  fs.FailWritesAfter(0, tarvelon::testing::WriteFault::Fail);
  int32_t result = 0;
  int32_t k = 100;
  while (result == 0 && k < 140) result = post(k++);
  EXPECT_EQ(result, -8);
  EXPECT_NE(c.LastMessage.find("Error writing to stream"), std::string::npos) << c.LastMessage;
  fs.Heal();
  // After the loop k is one past the value that failed. If 103 is refused, k is 104 and three more
  // records, 100 to 102, were accepted: 25 + (104 - 1 - 100) = 28.
  const int64_t accepted = 25 + (k - 1 - 100);
  EXPECT_EQ(c.GetRecordCount(), accepted);
  // Once writing works again the same cursor takes new records, so the failure cost one post and
  // not the table.
  ASSERT_EQ(post(1000), 0) << c.LastMessage;
  EXPECT_EQ(c.GetRecordCount(), accepted + 1);
}

// The database names also show that letter case does not matter, as "temp" is written small here
// and "TEMP" in the tests above.
TEST(ProcessDatabaseCursor, MemoryAndTemporaryTablesThroughTheCursor) {
  for (const char* database : {"MEMORY", "temp"}) {
    TABSLocalSession session;
    session.DatabaseName = database;
    session.SetConnected(true);
    TABSFieldDefs fields;
    AddField(fields, "K", aftInteger);
    AddField(fields, "S", aftString, 8);
    fields[1].DefaultValue.SetString("dflt");
    TABSIndexDefs indexes;
    AddIndex(indexes, "BYK", {"K"}, false, false);
    const std::string table = std::string("scratch_") + database;
    {
      // This cursor lacks CreateIfMissing, so handing over definitions is not enough to create the
      // table.
      TABSLocalCursor absent(session, table);
      EXPECT_EQ(EngineError([&] { absent.OpenTable(&fields, &indexes); }),
                "31515: Table not found, table name = " + table);
    }
    TABSLocalCursor c(session, table);
    c.CreateIfMissing = true;
    c.OpenTable(&fields, &indexes);
    // Defaults fill new records, except in the tables of query results.
    c.InitRecord(c.CurrentRecordBuffer, true);
    TABSVariant s;
    c.GetFieldValue(s, 1);
    // InitRecord was called with true, which asks for default values: S holds "dflt" in the memory
    // database and stays NULL in the temporary one.
    EXPECT_EQ(s.IsNull() ? "NULL" : s.GetString(), std::string(database) == "temp" ? "NULL" : "dflt") << database;
    // The value 1 comes twice, which BYK allows since it is not unique. Of 5, 1, 3, 1 only 5 and 3
    // pass the filter K > 1.
    for (int32_t k : {5, 1, 3, 1}) {
      c.InitRecord(c.CurrentRecordBuffer, false);
      TABSVariant v(bftInteger);
      v.SetInteger(k);
      c.SetFieldValue(v, 0);
      ASSERT_EQ(c.Post(true), 0) << c.LastMessage;
    }
    c.SetFilter("K > 1", false, false);
    EXPECT_EQ(c.GetRecordCount(), 2) << database;
    ASSERT_TRUE(c.SetCurrentIndex("BYK"));
    c.ClearFilter();
    c.First();
    std::vector<int32_t> keys;
    while (c.GetRecord(grmNext) == grOK) {
      TABSVariant v;
      c.GetFieldValue(v, 0);
      keys.push_back(v.GetInteger());
    }
    EXPECT_EQ(keys, (std::vector<int32_t>{1, 1, 3, 5})) << database;
    // A sort order without an index gets one of the table's own.
    bool created = false;
    const int32_t byS = c.FindOrCreateIndex({"S"}, {"DESC"}, {""}, created);
    EXPECT_TRUE(created) << database;
    // The second call with the same columns returns the identifier of the first and sets created
    // back to false, so no second index is made.
    EXPECT_EQ(c.FindOrCreateIndex({"S"}, {"DESC"}, {""}, created), byS) << database;
    EXPECT_FALSE(created) << database;
    const bool temporary = std::string(database) == "temp";
    // BYK is current and no filter is set, so the step back from the end lands on the record with
    // K 5. The temporary table refuses both changes with -9 and -10, without throwing.
    c.Last();
    ASSERT_EQ(c.GetRecord(grmPrior), grOK);
    EXPECT_EQ(c.Edit(), temporary ? -9 : 0) << database;
    EXPECT_EQ(c.Delete(), temporary ? -10 : 0) << database;
    c.CloseTable();
    EXPECT_FALSE(session.TableExists(table)) << database;
  }
}

}  // namespace
}  // namespace tarvelon
