// The dataset layer: states, navigation, editing, events with abort, fields
// and their conversions, data sources and links.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "components/DBParams.h"
#include "components/DataSet.h"
#include "tests/components/MemoryDataSet.h"

namespace tarvelon::testing {
namespace {

// Turns a list into one string, so a whole sequence can be checked with a single comparison and a
// failure prints it in full. An empty list gives "", so comparing with "" means that nothing was
// recorded.
std::string Join(const std::vector<std::string>& items) {
  std::string s;
  for (const auto& i : items) {
    if (!s.empty()) s += ' ';
    s += i;
  }
  return s;
}

// Three candidates; every event of the dataset lands in Events.
class DataSetTest : public ::testing::Test {
 protected:
  // The rows are in place before a test runs, but the dataset is still closed. A test can
  // therefore change Rows, Defs, flags or stored fields before its own Open.
  DataSetTest() : ds(CandidateDefs()) {
    ds.AddRow({"1", "First", "10"});
    ds.AddRow({"2", "Second", "20"});
    ds.AddRow({"3", "Third", "30"});
    const std::pair<TDataSet::TEvent*, const char*> events[] = {
        {&ds.BeforeOpen, "BeforeOpen"},     {&ds.AfterOpen, "AfterOpen"},     {&ds.BeforeClose, "BeforeClose"},
        {&ds.AfterClose, "AfterClose"},     {&ds.BeforeInsert, "BeforeInsert"}, {&ds.AfterInsert, "AfterInsert"},
        {&ds.BeforeEdit, "BeforeEdit"},     {&ds.AfterEdit, "AfterEdit"},     {&ds.BeforePost, "BeforePost"},
        {&ds.AfterPost, "AfterPost"},       {&ds.BeforeCancel, "BeforeCancel"}, {&ds.AfterCancel, "AfterCancel"},
        {&ds.BeforeDelete, "BeforeDelete"}, {&ds.AfterDelete, "AfterDelete"}, {&ds.BeforeScroll, "BeforeScroll"},
        {&ds.AfterScroll, "AfterScroll"},
    };
    for (const auto& [event, name] : events) {
      // The handler runs long after this loop has ended, so it captures its own copy of the name.
      // The string also lets it compare with AbortIn by content.
      std::string n = name;
      *event = [this, n](TDataSet&) {
        // The name is recorded before the abort, so an event that refuses its operation still
        // shows up in Events.
        Events.push_back(n);
        if (n == AbortIn) Abort();
      };
    }
  }
  // Reading clears the list, so each check covers just the events since the previous call. Tests
  // also call it and ignore the result, to drop the events of their preparation.
  std::string TakeEvents() {
    std::string s = Join(Events);
    Events.clear();
    return s;
  }
  // Reads the stored rows and not the field values, as "10,20,30". A value that is set but not yet
  // posted does not show here.
  std::string Votes() { return ds.Column(2); }
  // Declared first, so that they outlive the dataset's closing events.
  std::vector<std::string> Events;
  std::string AbortIn;  // the event that raises EAbort
  TMemoryDataSet ds;
};

TEST_F(DataSetTest, OpenCreatesFieldsAndStandsOnTheFirstRecord) {
  EXPECT_EQ(ds.State(), dsInactive);
  EXPECT_EQ(ds.FieldCount(), 0);
  ds.Open();
  // Opening ends with AfterScroll because the dataset now stands on a record, but there is no
  // BeforeScroll, as no record was left.
  EXPECT_EQ(TakeEvents(), "BeforeOpen AfterOpen AfterScroll");
  EXPECT_EQ(ds.State(), dsBrowse);
  ASSERT_EQ(ds.FieldCount(), 3);
  EXPECT_EQ(ds.Fields(1).FieldName(), "KND_FULL_NAME");
  EXPECT_EQ(ds.Fields(1).Size(), 250);
  EXPECT_TRUE(ds.Fields(0).Required());
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_TRUE(ds.Bof());
  EXPECT_FALSE(ds.Eof());
  // The lower-case name finds the same field: lookup ignores case.
  EXPECT_EQ(ds.FieldByName("knd_full_name").AsString(), "First");
  EXPECT_EQ(ds.FieldByName("KND_VOTE_COUNT").AsInteger(), 10);
  ds.Open();  // already open: nothing
  EXPECT_EQ(TakeEvents(), "");
  ds.Close();
  EXPECT_EQ(TakeEvents(), "BeforeClose AfterClose");
  // These fields were created by Open, so Close removes them again. References to them must not be
  // kept across a Close.
  EXPECT_EQ(ds.FieldCount(), 0);
  EXPECT_EQ(ds.RecordCount(), 0);
}

TEST_F(DataSetTest, AnEmptyDatasetOpensWithoutScrolling) {
  ds.Rows.clear();
  ds.Open();
  // There is no record to stand on, hence no AfterScroll.
  EXPECT_EQ(TakeEvents(), "BeforeOpen AfterOpen");
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.RecNo(), 0);
  // With no current record the fields still exist and can be read. They are null, and null
  // converts to 0 or to an empty string instead of raising.
  EXPECT_TRUE(ds.FieldByName("KND_ID").IsNull());
  EXPECT_EQ(ds.FieldByName("KND_ID").AsInteger(), 0);
  EXPECT_EQ(ds.FieldByName("KND_FULL_NAME").AsString(), "");
}

TEST_F(DataSetTest, NavigationMovesAndSetsBofEof) {
  ds.Open();
  TakeEvents();
  // One move with the position and flags expected after it. The steps build on each other: each
  // starts where the one before it ended, so inserting or reordering steps changes the
  // expectations that follow.
  struct Step {
    std::function<void()> move;
    int64_t recNo;
    bool bof, eof;
  };
  // Arriving at the last record does not set Eof; only a move that wants to go past it does. The
  // second Next reaches 3 with Eof false, and the third stays on 3 and sets it. MoveBy returns the
  // distance really moved: -5 from record 3 gives -2 and sets Bof, while 2 from record 1 lands
  // exactly on 3 and sets nothing. SetRecNo(99) is cut to 3 without touching Eof. The INT64 limits
  // check that adding the distance to the position does not overflow.
  const Step steps[] = {
      {[&] { ds.Next(); }, 2, false, false},          {[&] { ds.Next(); }, 3, false, false},
      {[&] { ds.Next(); }, 3, false, true},           {[&] { ds.Prior(); }, 2, false, false},
      {[&] { ds.First(); }, 1, true, false},          {[&] { ds.Prior(); }, 1, true, false},
      {[&] { ds.Last(); }, 3, false, true},           {[&] { EXPECT_EQ(ds.MoveBy(-5), -2); }, 1, true, false},
      {[&] { EXPECT_EQ(ds.MoveBy(2), 2); }, 3, false, false}, {[&] { ds.SetRecNo(2); }, 2, false, false},
      {[&] { ds.SetRecNo(99); }, 3, false, false},
      {[&] { EXPECT_EQ(ds.MoveBy(INT64_MIN), -2); }, 1, true, false},
      {[&] { EXPECT_EQ(ds.MoveBy(INT64_MAX), 2); }, 3, false, true},
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    steps[i].move();
    EXPECT_EQ(ds.RecNo(), steps[i].recNo) << "step " << i;
    EXPECT_EQ(ds.Bof(), steps[i].bof) << "step " << i;
    EXPECT_EQ(ds.Eof(), steps[i].eof) << "step " << i;
  }
  EXPECT_EQ(ds.FieldByName("KND_ID").AsInteger(), 3);
  // Only the start of the list is checked: the first successful move fires the pair in this order.
  EXPECT_EQ(TakeEvents().find("BeforeScroll AfterScroll"), 0u);
  ds.SetRecNo(3);  // already there: no events
  EXPECT_EQ(TakeEvents(), "");
}

TEST_F(DataSetTest, EditAndPostWriteTheRecordThroughTheHook) {
  ds.Open();
  ds.Next();
  TakeEvents();
  TField& votes = ds.FieldByName("KND_VOTE_COUNT");
  // The inner handler checks the text and throws again, so that EXPECT_THROW can still check the
  // type.
  EXPECT_THROW(
      try { votes.SetAsInteger(5); } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Dataset not in edit or insert mode");
        throw;
      },
      EDatabaseError);
  ds.Edit();
  EXPECT_EQ(ds.State(), dsEdit);
  // Edit alone does not count as a modification; the first assignment to a field does. Moving away
  // from the record depends on this difference.
  EXPECT_FALSE(ds.Modified());
  votes.SetAsString("25");
  EXPECT_TRUE(ds.Modified());
  EXPECT_EQ(votes.AsInteger(), 25);
  EXPECT_EQ(ds.Cell(1, 2), "20");  // not written before Post
  ds.Post();
  EXPECT_EQ(TakeEvents(), "BeforeEdit AfterEdit BeforePost AfterPost");
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(Votes(), "10,25,30");
  EXPECT_EQ(ds.RecNo(), 2);
  // The hooks in order: Open reads record 1, Next reads record 2, then the edit and the write name
  // their record, and Post reads the record back. The refused assignment before Edit leaves no
  // entry.
  EXPECT_EQ(Join(ds.Calls), "open read read edit:2 write:2 read");
}

TEST_F(DataSetTest, CancelAndCloseDropTheEdit) {
  ds.Open();
  ds.Edit();
  ds.FieldByName("KND_VOTE_COUNT").SetAsInteger(99);
  ds.Cancel();
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.FieldByName("KND_VOTE_COUNT").AsInteger(), 10);
  ds.Cancel();  // browsing: nothing
  ds.Edit();
  ds.FieldByName("KND_VOTE_COUNT").SetAsInteger(77);
  TakeEvents();
  ds.Close();
  // Closing in the middle of an edit drops it without asking: neither the Post events nor the
  // Cancel events fire.
  EXPECT_EQ(TakeEvents(), "BeforeClose AfterClose");
  EXPECT_EQ(Votes(), "10,20,30");
  // The hook that cancels the edit runs directly before the one that closes. The pair is searched
  // for together, since the explicit Cancel above also leaves a cancel entry.
  EXPECT_NE(Join(ds.Calls).find("cancel-edit close"), std::string::npos);
}

TEST_F(DataSetTest, InsertAndAppendShowAtTheirPositionAndPost) {
  ds.Open();
  ds.Next();
  TakeEvents();
  ds.Insert();
  // The scroll events are nested in the insert events, so a BeforeScroll handler can still refuse
  // the insert after BeforeInsert has let it through.
  EXPECT_EQ(TakeEvents(), "BeforeInsert BeforeScroll AfterInsert AfterScroll");
  EXPECT_EQ(ds.State(), dsInsert);
  // The new record takes the position of the current one: inserting at 2 shows it as 2, and after
  // Post the old record 2 with 20 votes is number 3.
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_TRUE(ds.FieldByName("KND_ID").IsNull());
  ds.FieldByName("KND_ID").SetAsInteger(9);
  ds.FieldByName("KND_VOTE_COUNT").SetAsInteger(90);
  ds.Post();
  EXPECT_EQ(Votes(), "10,90,20,30");
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(ds.RecordCount(), 4);
  ds.Append();
  // Four records are stored now, so the appended one shows as number 5 before it is posted.
  EXPECT_EQ(ds.RecNo(), 5);
  ds.FieldByName("KND_ID").SetAsInteger(10);
  ds.Post();
  // Cell counts rows and columns from 0, RecNo from 1: record 5 is row 4.
  EXPECT_EQ(ds.Cell(4, 0), "10");
  EXPECT_EQ(ds.RecNo(), 5);
  // Posting the last record does not set Eof, just as arriving there with Next does not.
  EXPECT_TRUE(ds.Eof() == false && ds.Bof() == false);
}

TEST_F(DataSetTest, CancellingAnInsertReturnsToTheRecordBefore) {
  ds.Open();
  ds.Last();
  ds.Append();
  TakeEvents();
  // Last stands on 3 and Append shows position 4. Cancel goes back to 3, which is a move and so
  // fires scroll events too.
  ds.Cancel();
  EXPECT_EQ(TakeEvents(), "BeforeCancel BeforeScroll AfterCancel AfterScroll");
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_EQ(ds.FieldByName("KND_ID").AsInteger(), 3);
  ds.Insert();
  ds.Delete();  // deleting the insert cancels it
  EXPECT_EQ(ds.State(), dsBrowse);
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(DataSetTest, MovingAwayPostsAModifiedEditAndCancelsAnUntouchedInsert) {
  ds.Open();
  ds.Edit();
  ds.FieldByName("KND_VOTE_COUNT").SetAsInteger(11);
  // The edit is modified, so Next posts it first, turning 10 into 11, and then moves from 1 to 2.
  ds.Next();
  EXPECT_EQ(Votes(), "11,20,30");
  EXPECT_EQ(ds.RecNo(), 2);
  ds.Insert();
  // Nothing was entered, so Next throws the insert away instead of posting it. The count stays 3
  // and the move goes from 2 on to 3.
  ds.Next();
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.RecNo(), 3);
}

TEST_F(DataSetTest, EditOnAnEmptyDatasetInserts) {
  ds.Rows.clear();
  ds.Open();
  ds.Edit();
  EXPECT_EQ(ds.State(), dsInsert);
  // The record being inserted already counts as position 1, although nothing is stored yet.
  EXPECT_EQ(ds.RecNo(), 1);
  // KND_ID is a required field; without a value Post would be refused.
  ds.FieldByName("KND_ID").SetAsInteger(1);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
  EXPECT_FALSE(ds.IsEmpty());
}

TEST_F(DataSetTest, DeleteStandsOnTheFollowingRecord) {
  ds.Open();
  ds.Next();
  TakeEvents();
  ds.Delete();
  EXPECT_EQ(TakeEvents(), "BeforeDelete BeforeScroll AfterDelete AfterScroll");
  EXPECT_EQ(Votes(), "10,30");
  // Record 2 is gone and the former record 3 has moved up into its position.
  EXPECT_EQ(ds.FieldByName("KND_ID").AsInteger(), 3);
  ds.Edit();
  ds.FieldByName("KND_VOTE_COUNT").SetAsInteger(1);
  ds.Delete();  // the record being edited
  // The pending value 1 is dropped together with its record. That was the last record, so there is
  // no following one and the position falls back to 1.
  EXPECT_EQ(Votes(), "10");
  EXPECT_EQ(ds.RecNo(), 1);
  ds.Delete();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Eof() && ds.Bof());
  try {
    ds.Delete();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on an empty dataset");
  }
}

// A Before handler that aborts refuses its operation silently: EAbort reaches
// the caller, state, position and rows stay.
TEST_F(DataSetTest, AbortInABeforeEventRefusesTheOperation) {
  // The operation to refuse, what must happen before it, and the state expected after the refusal.
  struct Case {
    const char* event;
    std::function<void(TMemoryDataSet&)> prepare, act;
    TDataSetState state;
  };
  auto nothing = [](TMemoryDataSet&) {};
  // Leaves an unposted change, as BeforePost and BeforeCancel need an edit that can be posted or
  // cancelled.
  auto edit = [](TMemoryDataSet& d) {
    d.Edit();
    d.FieldByName("KND_VOTE_COUNT").SetAsInteger(5);
  };
  const Case cases[] = {
      {"BeforeInsert", nothing, [](TMemoryDataSet& d) { d.Insert(); }, dsBrowse},
      {"BeforeInsert", nothing, [](TMemoryDataSet& d) { d.Append(); }, dsBrowse},
      {"BeforeDelete", nothing, [](TMemoryDataSet& d) { d.Delete(); }, dsBrowse},
      {"BeforeEdit", nothing, [](TMemoryDataSet& d) { d.Edit(); }, dsBrowse},
      {"BeforePost", edit, [](TMemoryDataSet& d) { d.Post(); }, dsEdit},
      {"BeforeCancel", edit, [](TMemoryDataSet& d) { d.Cancel(); }, dsEdit},
      {"BeforeScroll", nothing, [](TMemoryDataSet& d) { d.Next(); }, dsBrowse},
      {"BeforeScroll", nothing, [](TMemoryDataSet& d) { d.Last(); }, dsBrowse},
      {"BeforeClose", nothing, [](TMemoryDataSet& d) { d.Close(); }, dsBrowse},
  };
  ds.Open();
  for (const Case& c : cases) {
    // Undoes what the previous case left: two cases end with the edit still pending. In browse
    // state Cancel does nothing.
    ds.Cancel();
    ds.First();
    c.prepare(ds);
    // Counted after the preparation, whose Edit runs a hook of its own.
    const size_t calls = ds.Calls.size();
    AbortIn = c.event;
    EXPECT_THROW(c.act(ds), EAbort) << c.event;
    // Must be cleared here, or the handler would also abort the Cancel and First that prepare the
    // next case.
    AbortIn.clear();
    EXPECT_EQ(ds.State(), c.state) << c.event;
    EXPECT_EQ(ds.RecNo(), 1) << c.event;
    EXPECT_EQ(Votes(), "10,20,30") << c.event;
    EXPECT_EQ(ds.Calls.size(), calls) << c.event;  // no hook ran
  }
  // The last case refused a Close, so the dataset is still open. BeforeOpen needs a closed one and
  // is checked outside the table.
  ds.Close();
  AbortIn = "BeforeOpen";
  EXPECT_THROW(ds.Open(), EAbort);
  EXPECT_EQ(ds.State(), dsInactive);
}

TEST_F(DataSetTest, ReadOnlyDatasetsRefuseChanges) {
  // The flag can be changed only while the dataset is closed, as the attempt further down shows.
  ds.SetReadOnly(true);
  ds.Open();
  const std::function<void()> changes[] = {[&] { ds.Edit(); }, [&] { ds.Insert(); }, [&] { ds.Append(); },
                                           [&] { ds.Delete(); }};
  for (const auto& change : changes) {
    try {
      change();
      // ADD_FAILURE lets the loop go on to the remaining operations, where FAIL would leave the
      // test.
      ADD_FAILURE();
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "Cannot modify a read-only dataset");
    }
  }
  EXPECT_FALSE(ds.CanModify());
  EXPECT_FALSE(ds.FieldByName("KND_ID").CanModify());
  try {
    ds.SetReadOnly(false);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Cannot perform this operation on an open dataset");
  }
  ds.Close();
  ds.SetReadOnly(false);
  ds.SourceReadOnly = true;  // the source may refuse as well
  ds.Open();
  EXPECT_THROW(ds.Edit(), EDatabaseError);
}

TEST_F(DataSetTest, PostAndNavigationNeedTheRightState) {
  // Returns the text of the database error that f raises, or "no error". Exceptions of other types
  // pass through and fail the test.
  const auto message = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const EDatabaseError& e) {
      return e.what();
    }
    return "no error";
  };
  // On a closed dataset Post has a message of its own, different from the one shared by
  // navigation, Edit and Delete.
  EXPECT_EQ(message([&] { ds.Post(); }), "Dataset is not opened");
  EXPECT_EQ(message([&] { ds.Next(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(message([&] { ds.Edit(); }), "Cannot perform this operation on a closed dataset");
  EXPECT_EQ(message([&] { ds.Delete(); }), "Cannot perform this operation on a closed dataset");
  ds.Open();
  EXPECT_EQ(message([&] { ds.Post(); }), "Dataset is not in insert or edit mode");
  EXPECT_EQ(message([&] { ds.FieldByName("NO_SUCH"); }), "Field 'NO_SUCH' not found");
  EXPECT_EQ(message([&] { ds.AddField("X", ftInteger); }), "Cannot perform this operation on an open dataset");
}

// A value the field cannot take is refused with a message naming the label;
// the field keeps its value.
TEST_F(DataSetTest, RefusedValuesNameTheFieldLabel) {
  ds.Defs.push_back({"SMALL", ftSmallint, 0, false});
  ds.Defs.push_back({"FLAG", ftBoolean, 0, false});
  ds.Defs.push_back({"RATE", ftFloat, 0, false});
  ds.Defs.push_back({"CODE", ftString, 1, false});
  // The rows were built for three columns. They must grow to all seven before Open, and the loop
  // below gives each new cell the type of its column, starting at index 3 to keep the existing
  // values.
  for (auto& row : ds.Rows) row.resize(ds.Defs.size());
  for (auto& row : ds.Rows)
    for (size_t i = 3; i < ds.Defs.size(); ++i) row[i] = TABSVariant(CellTypeOf(ds.Defs[i].DataType));
  ds.Open();
  ds.Edit();
  struct Case {
    const char* field;
    const char* text;
    const char* message;
  };
  // Text that is no number and a number out of range get different messages: "12a" cannot be read
  // at all, while 40000 can but exceeds the 32767 of a small integer.
  const Case cases[] = {
      {"KND_VOTE_COUNT", "12a", "'12a' is not a valid integer value for field 'Votes'"},
      {"KND_VOTE_COUNT", "-", "'-' is not a valid integer value for field 'Votes'"},
      {"KND_VOTE_COUNT", "99999999999", "99999999999 is not a valid value for field 'Votes'. The allowed range is -2147483648 to 2147483647"},
      {"SMALL", "40000", "40000 is not a valid value for field 'SMALL'. The allowed range is -32768 to 32767"},
      {"FLAG", "maybe", "'maybe' is not a valid boolean value for field 'FLAG'"},
      {"RATE", "1,5", "'1,5' is not a valid floating point value for field 'RATE'"},
      {"CODE", "TF", "Value 'TF' is too long for field 'CODE' (at most 1 characters)"},
  };
  // Only this field gets a label, so its messages say 'Votes' while the others fall back to the
  // field name.
  ds.FieldByName("KND_VOTE_COUNT").SetDisplayLabel("Votes");
  for (const Case& c : cases) {
    TField& f = ds.FieldByName(c.field);
    const std::string before = f.AsString();
    try {
      f.SetText(c.text);
      ADD_FAILURE() << c.text;
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(f.AsString(), before) << c.field;
  }
  // Spaces around a number are ignored.
  ds.FieldByName("KND_VOTE_COUNT").SetText(" 7 ");
  EXPECT_EQ(ds.FieldByName("KND_VOTE_COUNT").AsInteger(), 7);
  ds.FieldByName("FLAG").SetText("true");
  EXPECT_TRUE(ds.FieldByName("FLAG").AsBoolean());
  // Boolean text is accepted in lower case but shown as "True".
  EXPECT_EQ(ds.FieldByName("FLAG").Text(), "True");
  ds.FieldByName("RATE").SetText("1.5");
  EXPECT_DOUBLE_EQ(ds.FieldByName("RATE").AsFloat(), 1.5);
  ds.FieldByName("CODE").SetText("T");
  // Empty text sets a numeric field to null, not to 0; the cell reads "NULL" after Post.
  ds.FieldByName("KND_VOTE_COUNT").SetText("");
  EXPECT_TRUE(ds.FieldByName("KND_VOTE_COUNT").IsNull());
  ds.Post();
  EXPECT_EQ(ds.Cell(0, 6), "T");
  EXPECT_EQ(ds.Cell(0, 2), "NULL");
}

TEST_F(DataSetTest, AFailedPostKeepsTheEditAndItsValues) {
  ds.Open();
  ds.Insert();
  ds.FieldByName("KND_FULL_NAME").SetAsString("New");
  ds.FieldByName("KND_ID").SetDisplayLabel("No.");
  try {
    ds.Post();
    FAIL();
  } catch (const EDatabaseError& e) {
    // KND_ID was left empty. The required check refuses the post before the row is stored, and
    // names the field by its label.
    EXPECT_STREQ(e.what(), "Field 'No.' must have a value");
  }
  EXPECT_EQ(ds.State(), dsInsert);
  ds.FieldByName("KND_ID").SetAsInteger(4);
  ds.Fault = [](const std::string& hook) {
    // A prefix test: rfind with position 0 can match only at the start. Hook names may carry a
    // position after the word, as in "edit:2".
    if (hook.rfind("insert", 0) == 0) throw EABSEngineError(ABS_ERR_TABLE_LOCKED, "");
  };
  EXPECT_THROW(ds.Post(), EABSEngineError);
  // An error from the storage hook also leaves the insert open with its values, so the Post
  // further down succeeds without entering them again.
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_EQ(ds.FieldByName("KND_FULL_NAME").AsString(), "New");
  EXPECT_EQ(ds.RecordCount(), 3);
  ds.Fault = nullptr;
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 4);
}

TEST_F(DataSetTest, AFailedOpenLeavesTheDatasetClosed) {
  ds.Fault = [](const std::string& hook) {
    if (hook == "read") throw EDatabaseError("Cannot retrieve record");
  };
  EXPECT_THROW(ds.Open(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsInactive);
  EXPECT_EQ(ds.FieldCount(), 0);
  // The source was already open when the first read failed, so Open closes it again before the
  // error reaches the caller. This is what makes a second Open possible.
  EXPECT_EQ(Join(ds.Calls), "open read close");
  ds.Fault = nullptr;
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 3);
}

TEST_F(DataSetTest, StoredFieldsBindByNameAndOutliveClosing) {
  // Fields added by hand belong to the dataset for longer than one opening, so the reference stays
  // valid through Close and the next Open.
  TField& votes = ds.AddField("KND_VOTE_COUNT", ftInteger);
  votes.SetDisplayLabel("Votes");
  TField& name = ds.AddField("knd_full_name", ftString, 250);
  EXPECT_THROW(ds.AddField("KND_VOTE_COUNT", ftInteger), EDatabaseError);
  try {
    ds.AddField("OTHER", ftUnknown);
    FAIL();
  } catch (const EABSException& e) {
    // An unsupported type raises the engine's exception with a native error number, and no field
    // is left behind.
    EXPECT_EQ(e.NativeError(), 30289);
  }
  EXPECT_EQ(ds.FindField("OTHER"), nullptr);
  ds.Open();
  // With stored fields present, Open does not create the others: three columns, but two fields.
  EXPECT_EQ(ds.FieldCount(), 2);
  // FieldNo is the column's number in the table, counted from 1, and not the order of adding.
  // Closing resets it to 0, which means not bound.
  EXPECT_EQ(votes.FieldNo(), 3);
  EXPECT_EQ(name.AsString(), "First");
  ds.Close();
  EXPECT_EQ(votes.FieldNo(), 0);
  EXPECT_TRUE(votes.IsNull());
  ds.Open();
  EXPECT_EQ(&ds.FieldByName("KND_VOTE_COUNT"), &votes);
  EXPECT_EQ(votes.AsInteger(), 10);
  ds.Close();

  TMemoryDataSet other(CandidateDefs());
  other.AddField("MISSING", ftInteger);
  try {
    other.Open();
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'MISSING' not found");
  }
  EXPECT_EQ(other.State(), dsInactive);
  TMemoryDataSet mismatch(CandidateDefs());
  // The name matches but the column holds text, so Open refuses to bind an integer field to it.
  mismatch.AddField("KND_FULL_NAME", ftInteger);
  EXPECT_THROW(mismatch.Open(), EDatabaseError);
}

// A link that records what it is told.
class TRecordingLink : public TDataLink {
 public:
  std::vector<std::string> log;
  std::function<void()> onUpdate;

 protected:
  void ActiveChanged() override { log.push_back(Active() ? "active" : "inactive"); }
  void EditingChanged() override { log.push_back(Editing() ? "editing" : "browsing"); }
  void DataSetChanged() override { log.push_back("changed"); }
  void DataSetScrolled(int64_t distance) override { log.push_back("scrolled:" + std::to_string(distance)); }
  // A null field stands for the whole record and is logged as "*".
  void RecordChanged(TField* field) override { log.push_back("record:" + (field ? field->FieldName() : "*")); }
  // Logs first, then runs onUpdate, which a test may use to throw and so refuse the post.
  void UpdateData() override {
    log.push_back("update");
    if (onUpdate) onUpdate();
  }
};

TEST_F(DataSetTest, DataSourcesTellTheirLinks) {
  TDataSource source(&ds);
  TRecordingLink link;
  std::vector<std::string> states;
  source.OnStateChange = [&](TDataSource& s) { states.push_back(std::to_string(s.State())); };
  link.SetDataSource(&source);
  EXPECT_FALSE(link.Active());
  ds.Open();
  ds.Next();
  EXPECT_TRUE(link.Edit());
  ds.FieldByName("KND_VOTE_COUNT").SetAsInteger(3);
  ds.Post();
  ds.Close();
  // Attaching to a closed dataset logs nothing. The "update" comes before "browsing": links are
  // asked for their values while the record can still be edited, so they can write to it or
  // refuse.
  EXPECT_EQ(Join(link.log), "active scrolled:1 editing record:* record:KND_VOTE_COUNT update browsing changed inactive");
  // The states as numbers: browse, edit, browse again after Post, and inactive.
  EXPECT_EQ(Join(states), "1 2 1 0");

  // UpdateData may refuse the post.
  ds.Open();
  link.onUpdate = [] { throw EDatabaseError("refused"); };
  ds.Edit();
  ds.FieldByName("KND_VOTE_COUNT").SetAsInteger(4);
  EXPECT_THROW(ds.Post(), EDatabaseError);
  EXPECT_EQ(ds.State(), dsEdit);
  link.onUpdate = nullptr;

  // AutoEdit off: the link cannot start an edit.
  ds.Cancel();
  source.SetAutoEdit(false);
  EXPECT_FALSE(link.Edit());
  EXPECT_EQ(ds.State(), dsBrowse);

  // A disabled source shows its links inactive and tells them nothing.
  link.log.clear();
  source.SetEnabled(false);
  ds.Next();
  source.SetEnabled(true);
  // The Next in between leaves no "scrolled" entry. Links see only the source going away and
  // coming back.
  EXPECT_EQ(Join(link.log), "inactive active");
}

TEST_F(DataSetTest, ResyncShowsRecordsThatChangedUnderneath) {
  TDataSource source(&ds);
  TRecordingLink link;
  link.SetDataSource(&source);
  ds.Open();
  ds.Last();
  link.log.clear();
  // Removes a row directly, bypassing the dataset, which still believes it stands on record 3 of
  // 3. Refresh cuts the position to 2, where the record with ID 3 now is.
  ds.Rows.erase(ds.Rows.begin());
  ds.Refresh();
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(ds.FieldByName("KND_ID").AsInteger(), 3);
  EXPECT_EQ(Join(link.log), "changed");
  ds.Rows.clear();
  ds.Refresh();
  EXPECT_TRUE(ds.IsEmpty() && ds.Bof() && ds.Eof());
  EXPECT_TRUE(ds.FieldByName("KND_ID").IsNull());
}

TEST_F(DataSetTest, DestroyingEitherSideLeavesTheOtherSafe) {
  TRecordingLink link;
  // Held by pointer so that the source can be destroyed while its link lives on.
  auto source = std::make_unique<TDataSource>(&ds);
  link.SetDataSource(source.get());
  {
    // Destroyed at the end of the block while open and still attached. It must detach itself from
    // the source, otherwise the checks below would follow a dangling pointer.
    TMemoryDataSet temporary(CandidateDefs());
    temporary.AddRow({"1", "x", "2"});
    source->SetDataSet(&temporary);
    temporary.Open();
    EXPECT_TRUE(link.Active());
  }
  EXPECT_FALSE(link.Active());
  EXPECT_EQ(source->DataSet(), nullptr);
  source.reset();
  EXPECT_EQ(link.DataSource(), nullptr);
  ds.Open();  // the dataset has no sources left
  EXPECT_EQ(ds.State(), dsBrowse);
}

TEST_F(DataSetTest, AFieldLinkFollowsItsField) {
  TDataSource source(&ds);
  TFieldDataLink link;
  std::vector<std::string> shown;
  // Records what a control would show at each change, with "-" while no field is bound.
  link.OnDataChange = [&] { shown.push_back(link.Field() ? link.Field()->Text() : "-"); };
  link.SetDataSource(&source);
  // The name is set while the dataset is closed; the field itself is found on opening and dropped
  // again on closing.
  link.SetFieldName("KND_FULL_NAME");
  ds.Open();
  ds.Next();
  ds.Edit();
  ds.FieldByName("KND_VOTE_COUNT").SetAsInteger(1);  // another field: not shown again
  ds.FieldByName("KND_FULL_NAME").SetAsString("Renamed");
  link.SetModified();
  int written = 0;
  link.OnUpdateData = [&] { ++written; };
  ds.Post();
  EXPECT_EQ(written, 1);
  EXPECT_FALSE(link.Modified());
  ds.Close();
  // Open shows First and Next shows Second. Edit shows Second again, as it reports the whole
  // record. The assignment and then Post show Renamed, and Close ends with "-".
  EXPECT_EQ(Join(shown), "- First Second Second Renamed Renamed -");
  EXPECT_EQ(link.Field(), nullptr);
}

TEST(ParamsTest, ParseNamesFindsTheWordsAfterColons) {
  // Names are listed once, in their first spelling: ":a", ":B" and ":A" give "a B". Colons within
  // single or double quotes are skipped, and a doubled quote does not end the literal. A double
  // colon or a lone one gives no name. Bytes outside ASCII may be part of a name.
  const struct {
    const char* sql;
    const char* names;
  } cases[] = {
      {"TRUNCATE TABLE :TABLE_NAME", "TABLE_NAME"},
      {"SELECT * FROM t WHERE a = :a AND b = :B OR c = :A", "a B"},
      {"SELECT \":\" FROM t WHERE x = :x", "x"},
      {"SELECT ':x' , \"a:b\" FROM t", ""},
      {"SELECT 'it''s :no' WHERE y=:y;", "y"},
      {"SELECT a::b, : , :_1", "_1"},
      {":", ""},
      {"SELECT :\xcf\xf0\xb3 FROM t", "\xcf\xf0\xb3"},
  };
  for (const auto& c : cases) EXPECT_EQ(Join(TParams::ParseNames(c.sql)), c.names) << c.sql;
}

TEST(ParamsTest, ParamsByNameKeepTheirValuesAcrossParsing) {
  TParams params;
  params.ParseSQL("DELETE FROM t WHERE a = :A AND b = :B");
  ASSERT_EQ(params.Count(), 2);
  EXPECT_TRUE(params.ParamByName("a").IsNull());
  params.ParamByName("a").SetAsInteger(5);
  params.ParamByName("B").SetAsString("text");
  EXPECT_EQ(params.Items(0).DataType(), ftInteger);
  // Parsing again matches old and new parameters by name, ignoring case. B keeps its text and type
  // but takes the new spelling "b", a disappears, and c starts as null.
  params.ParseSQL("SELECT :b, :c");
  ASSERT_EQ(params.Count(), 2);
  EXPECT_EQ(params.Items(0).Name(), "b");
  EXPECT_EQ(params.ParamByName("b").AsString(), "text");
  EXPECT_EQ(params.ParamByName("b").DataType(), ftString);
  EXPECT_TRUE(params.ParamByName("c").IsNull());
  EXPECT_EQ(params.FindParam("a"), nullptr);
  try {
    params.ParamByName("a");
    FAIL();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'a' not found");
  }
  // Differs from the existing "c" only in case, so it counts as a duplicate.
  EXPECT_THROW(params.Add("C"), EDatabaseError);
  // Valid indexes are 0 and 1 here; one past the end raises instead of reading beyond the list.
  EXPECT_THROW(params.Items(2), EDatabaseError);
}

}  // namespace
}  // namespace tarvelon::testing
