// Record layout, AUTOINC counters, constraints, field data for the dataset
// layer and the table files' contents.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "TableTestSupport.h"
#include "storage/ABSConstraintManager.h"
#include "storage/ABSFieldManager.h"
#include "storage/ABSRecordPage.h"
#include "storage/ABSTableFiles.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon {
namespace {

using tarvelon::testing::AddField;
using tarvelon::testing::EngineError;

// Three fields need a one-byte null bitmap, so A starts at 1 and takes 4 bytes, B starts at 5 and
// takes 10 (9 characters plus terminator), and C starts at 15 and takes 8, giving 23. A page holds
// 175 such records: 175 * 23 = 4025 plus a 22-byte slot bitmap is 4047, while 176 would need 4048
// + 22 = 4070, more than 4056.
TEST(RecordLayout, WorkedExampleOfThreeFields) {
  TABSFieldDefs defs;
  AddField(defs, "A", aftInteger);
  AddField(defs, "B", aftString, 9);
  AddField(defs, "C", aftFloat);
  // Stored sizes and offsets are read only after this call, which derives them from the field
  // list.
  defs.ComputeLayout();
  ASSERT_EQ(defs[1].StoredSize, 10);
  EXPECT_EQ(defs.StoredRecordSize(), 23);
  const int32_t n = RecordsPerPage(4056, 23);
  EXPECT_EQ(n, 175);
  EXPECT_EQ(SlotBitmapSize(n), 22);
  EXPECT_EQ(RecordPageUsedSize(n, 23), 4047);
  EXPECT_EQ(defs[0].StoredOffset, 1);
  EXPECT_EQ(defs[1].StoredOffset, 5);
  EXPECT_EQ(defs[2].StoredOffset, 15);
}

// The expected counts leave at least one byte of the data part unused. A 4054-byte record needs 1
// + 4054 = 4055 bytes and fits, but a 4055-byte record would need exactly 4056 and gives 0.
// Likewise 3605 one-byte records plus 451 bitmap bytes make 4056, so the answer is 3604.
TEST(RecordLayout, RecordsPerPageAtTheLimits) {
  struct Case {
    int32_t dataSize, recordSize, expected;
  } cases[] = {{4056, 4054, 1}, {4056, 4055, 0}, {4056, 1, 3604}, {100, 11, 8}, {1, 1, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(RecordsPerPage(c.dataSize, c.recordSize), c.expected) << c.dataSize << " " << c.recordSize;
  // Bitmap and slots always fit the data part.
  for (int32_t r = 1; r < 5000; r += 37) {
    const int32_t n = RecordsPerPage(4056, r);
    EXPECT_LE(RecordPageUsedSize(n, r), 4056) << r;
    // One record more must reach at least the full 4056 bytes, not necessarily exceed them, hence
    // the minus one. At r = 1 the sum for n + 1 is exactly 4056. Records too large for a page give
    // n = 0 and satisfy both checks.
    EXPECT_GT(RecordPageUsedSize(n + 1, r), 4056 - 1) << r;
  }
}

// Slots map to bits from the lowest bit up: slot s is bit s % 8 of byte s / 8. Searches that find
// nothing return -1, and slot numbers start at 0.
TEST(RecordLayout, SlotBitmapOperations) {
  uint8_t bits[3] = {};
  const int32_t n = 20;
  EXPECT_EQ(FirstFreeSlot(bits, n), 0);
  EXPECT_EQ(NextUsedSlot(bits, 0, n), -1);
  // Slots 0 and 7 give 0x81 in the first byte, slot 8 gives 0x01 in the second, and slot 19 is bit
  // 3 of the third, 0x08. They cover both ends of a byte and a partly used last byte.
  for (int32_t s : {0, 7, 8, 19}) SetSlotUsed(bits, s, true);
  EXPECT_EQ(bits[0], 0x81);
  EXPECT_EQ(bits[1], 0x01);
  EXPECT_EQ(bits[2], 0x08);
  EXPECT_EQ(CountUsedSlots(bits, n), 4);
  EXPECT_EQ(FirstFreeSlot(bits, n), 1);
  EXPECT_EQ(NextUsedSlot(bits, 1, n), 7);
  EXPECT_EQ(NextUsedSlot(bits, 9, n), 19);
  EXPECT_EQ(PriorUsedSlot(bits, 18), 8);
  EXPECT_EQ(PriorUsedSlot(bits, 6), 0);
  // The ordinal is zero-based: the used slots are 0, 7, 8, 19, so ordinal 2 is slot 8 and ordinal
  // 4 is past the end.
  EXPECT_EQ(NthUsedSlot(bits, 2, n), 8);
  EXPECT_EQ(NthUsedSlot(bits, 4, n), -1);
  EXPECT_TRUE(SlotBitmapTailClear(bits, n));
  bits[2] |= 0x20;  // slot 21 lies beyond the page's 20 slots
  EXPECT_FALSE(SlotBitmapTailClear(bits, n));
  // Counting stops at n, so the stray bit in the last byte does not add to the four real slots.
  // Only the tail check notices it.
  EXPECT_EQ(CountUsedSlots(bits, n), 4);
  uint8_t full[1] = {0xFF};
  EXPECT_EQ(FirstFreeSlot(full, 8), -1);
}

// The record buffer and the stored record have separate offsets and sizes, since a BLOB field
// takes 10 bytes in the buffer but 6 on the page. Each target is prefilled with its own non-zero
// pattern, so a byte that the conversion fails to write shows up in the comparisons.
TEST(RecordLayout, BufferAndStoredFormsRoundTrip) {
  TABSFieldDefs defs;
  AddField(defs, "ID", aftInteger);
  AddField(defs, "DOC", aftBlob);
  AddField(defs, "NAME", aftString, 5);
  defs.ComputeLayout();
  ASSERT_EQ(defs[1].DataSize, 10);
  ASSERT_EQ(defs[1].StoredSize, 6);
  std::vector<uint8_t> buffer(static_cast<size_t>(defs.RecordBufferSize()), 0xEE);
  // The null bitmap leads the buffer, with bit i standing for field i, so 0x02 marks field 1.
  // Writing the whole byte also clears the 0xEE fill, which would otherwise leave ID and other
  // fields marked NULL.
  buffer[0] = 0x02;  // DOC is NULL
  const int32_t id = 77;
  std::memcpy(buffer.data() + defs[0].BufferOffset, &id, 4);
  std::memcpy(buffer.data() + defs[2].BufferOffset, "abc\0\0", 6);
  std::vector<uint8_t> stored(static_cast<size_t>(defs.StoredRecordSize()), 0xAA);
  RecordBufferToStored(defs, buffer.data(), stored.data());
  EXPECT_EQ(stored[0], 0x02);
  EXPECT_EQ(std::memcmp(stored.data() + defs[0].StoredOffset, &id, 4), 0);
  std::vector<uint8_t> back(static_cast<size_t>(defs.RecordBufferSize()), 0x55);
  StoredToRecordBuffer(defs, stored.data(), back.data());
  // The BLOB handle after the 6-byte reference is not stored: zero.
  for (int32_t i = 6; i < 10; ++i) EXPECT_EQ(back[static_cast<size_t>(defs[1].BufferOffset + i)], 0);
  // Four bytes are compared so that the terminator is checked along with the text.
  EXPECT_EQ(std::memcmp(back.data() + defs[2].BufferOffset, "abc", 4), 0);
}

// ---------------------------------------------------------------------------
// AUTOINC

class Autoinc : public ::testing::Test {
 protected:
  void SetUp() override {
    AddField(source_, "ID", aftAutoIncInteger);
    AddField(source_, "NAME", aftString, 10);
  }
  // Gives the manager the current source_ definitions, numbering the fields from 100 in order.
  // Tests change source_ first and then call this; calling it again restarts the counters from
  // their initial values. The callback refers to a local variable, so it must not be called after
  // this method returns.
  void Make() {
    int32_t next = 100;
    fm_.SetFieldDefs(source_, [&] { return next++; });
    buffer_.assign(static_cast<size_t>(fm_.FieldDefs().RecordBufferSize()), 0);
  }
  // Inserts a record with ID NULL (or the given value) and returns its ID.
  int32_t Insert(const int32_t* explicitValue = nullptr) {
    // Clearing the buffer removes the previous insert's values and null bits, so only the ID
    // argument decides what ApplyAutoinc sees.
    std::fill(buffer_.begin(), buffer_.end(), 0);
    SetNullBit(buffer_.data(), 0, explicitValue == nullptr);
    if (explicitValue) std::memcpy(buffer_.data() + fm_.FieldDefs()[0].BufferOffset, explicitValue, 4);
    // ApplyAutoinc adds to this list; emptying it first lets a test look at the values handed out
    // by the latest insert alone.
    handedOut_.clear();
    fm_.ApplyAutoinc(buffer_.data(), handedOut_);
    // Whether the ID was generated or given, it must no longer be NULL. If ApplyAutoinc throws,
    // this check is not reached and the buffer stays as the failed call left it.
    EXPECT_FALSE(GetNullBit(buffer_.data(), 0));
    int32_t v;
    std::memcpy(&v, buffer_.data() + fm_.FieldDefs()[0].BufferOffset, 4);
    return v;
  }

  TABSFieldDefs source_;
  TABSBaseFieldManager fm_;
  std::vector<uint8_t> buffer_;
  std::vector<TABSSequenceValue> handedOut_;
};

// The counter holds the last value used, not the next one: an initial value of 5 makes the first
// ID 6. An explicit 100 lifts the counter so the next ID is 101, whereas an explicit 3 is kept in
// its record without pulling the counter back, and the next ID is 102.
TEST_F(Autoinc, IncrementZeroCountsByOneAndExplicitValuesRaiseTheCounter) {
  source_[0].AutoincIncrement = 0;
  source_[0].AutoincInitialValue = 5;
  Make();
  EXPECT_EQ(fm_.FieldDefs()[0].ObjectID, 100);
  EXPECT_EQ(fm_.LastValue(0), 5);
  EXPECT_EQ(Insert(), 6);
  ASSERT_EQ(handedOut_.size(), 1u);
  EXPECT_EQ(handedOut_[0].FieldObjectID, 100);
  EXPECT_EQ(handedOut_[0].Value, 6);
  const int32_t hundred = 100;
  EXPECT_EQ(Insert(&hundred), 100);
  EXPECT_EQ(Insert(), 101);
  const int32_t low = 3;
  EXPECT_EQ(Insert(&low), 3);
  // A field without AUTOINC still has a place in the counter list, and its value is 0.
  EXPECT_EQ(fm_.LastValue(1), 0);
  EXPECT_EQ(Insert(), 102);
}

// Without cycling, the insert after 3 fails and must leave no trace: the counter stays at 3 and
// the ID stays NULL. With cycling, numbering restarts at the minimum rather than the initial
// value, so the sequence is 1, 2, 3, 2, 3. The first 1 lies below the minimum of 2, because the
// minimum matters only on restart here.
TEST_F(Autoinc, MaximumWithoutCycleFailsAndWithCycleRestarts) {
  source_[0].AutoincMaxValue = 3;
  Make();
  for (int32_t expected = 1; expected <= 3; ++expected) EXPECT_EQ(Insert(), expected);
  EXPECT_EQ(EngineError([&] { Insert(); }), "30215: Autoinc max value exceeded for field 'ID'");
  EXPECT_EQ(fm_.LastValue(0), 3);
  EXPECT_TRUE(GetNullBit(buffer_.data(), 0));

  source_[0].AutoincCycled = 1;
  source_[0].AutoincMinValue = 2;
  Make();
  for (int32_t expected : {1, 2, 3, 2, 3}) EXPECT_EQ(Insert(), expected);
}

// No maximum is set here, so the limit comes from the byte type: 254 is followed by 255, and the
// next request fails instead of wrapping to 0.
TEST_F(Autoinc, TypeRangeBoundsTheCounter) {
  TABSFieldDefs small;
  AddField(small, "B", aftAutoIncByte);
  small[0].AutoincInitialValue = 254;
  TABSBaseFieldManager fm;
  fm.SetFieldDefs(small, [] { return 1; });
  std::vector<uint8_t> buffer(static_cast<size_t>(fm.FieldDefs().RecordBufferSize()), 0);
  std::vector<TABSSequenceValue> out;
  SetNullBit(buffer.data(), 0, true);
  fm.ApplyAutoinc(buffer.data(), out);
  // A single field has a one-byte null bitmap, so its value is at offset 1.
  EXPECT_EQ(buffer[1], 255);
  // The previous call filled the field, so it must be made NULL again or the value 255 would count
  // as an explicit one.
  SetNullBit(buffer.data(), 0, true);
  EXPECT_EQ(EngineError([&] { fm.ApplyAutoinc(buffer.data(), out); }),
            "30215: Autoinc max value exceeded for field 'B'");
}

// Counters are matched to fields by position, one for every field including NAME. A list of one
// for two fields is refused, and so is reading position 2, one past the last.
TEST_F(Autoinc, CountersAreReplacedOnlyWithOnePerField) {
  Make();
  fm_.SetLastValues({7, 0});
  EXPECT_EQ(Insert(), 8);
  EXPECT_EQ(EngineError([&] { fm_.SetLastValues({1}); }), "31813: Invalid table header data");
  EXPECT_EQ(EngineError([&] { fm_.LastValue(2); }), "31814: Field #2 not found");
}

// ---------------------------------------------------------------------------
// Field data for the dataset layer

TEST(FieldData, ConversionsBetweenRecordAndDatasetForms) {
  TABSFieldDefs defs;
  AddField(defs, "S", aftShortInt);
  AddField(defs, "C", aftCardinal);
  AddField(defs, "F", aftSingle);
  AddField(defs, "E", aftExtended);
  AddField(defs, "T", aftString, 10);
  AddField(defs, "W", aftWideString, 4);
  AddField(defs, "I", aftInteger);
  defs.ComputeLayout();
  std::vector<uint8_t> rec(static_cast<size_t>(defs.RecordBufferSize()), 0);

  const int16_t minusFive = -5;
  WriteFieldData(0, defs, &minusFive, rec.data());
  int16_t s = 0;
  ASSERT_TRUE(ReadFieldData(0, defs, &s, rec.data()));
  EXPECT_EQ(s, -5);

  // 3000000000 is above the largest signed 32-bit value, 2147483647, so the dataset side uses a
  // 64-bit integer to keep it from turning negative.
  const int64_t big = 3000000000LL;
  WriteFieldData(1, defs, &big, rec.data());
  int64_t c = 0;
  ASSERT_TRUE(ReadFieldData(1, defs, &c, rec.data()));
  EXPECT_EQ(c, 3000000000LL);

  // One third has no exact binary form, so it reveals any loss of precision. The single field
  // returns it rounded to float, while the extended field must return the very same double.
  const double third = 1.0 / 3;
  WriteFieldData(2, defs, &third, rec.data());
  WriteFieldData(3, defs, &third, rec.data());
  double f = 0, e = 0;
  ASSERT_TRUE(ReadFieldData(2, defs, &f, rec.data()));
  ASSERT_TRUE(ReadFieldData(3, defs, &e, rec.data()));
  EXPECT_EQ(f, static_cast<double>(static_cast<float>(third)));
  EXPECT_EQ(e, third);

  char text[11] = "abc";
  WriteFieldData(4, defs, text, rec.data());
  EXPECT_TRUE(ReadFieldData(4, defs, nullptr, rec.data()));
  // An empty string is written as NULL, for narrow and wide text alike. The field held "abc" just
  // before, so the false result comes from this write.
  const char empty[11] = {};
  WriteFieldData(4, defs, empty, rec.data());
  EXPECT_FALSE(ReadFieldData(4, defs, text, rec.data()));
  const char16_t wideEmpty[5] = {};
  WriteFieldData(5, defs, wideEmpty, rec.data());
  EXPECT_FALSE(ReadFieldData(5, defs, nullptr, rec.data()));
  const int32_t seven = 7;
  WriteFieldData(6, defs, &seven, rec.data());
  // A null source pointer sets the field to NULL, even though it held 7 a moment ago.
  WriteFieldData(6, defs, nullptr, rec.data());
  EXPECT_FALSE(ReadFieldData(6, defs, nullptr, rec.data()));

  // Valid numbers run from 0 to 6, so 7 and -1 probe both ends. Reading and writing report
  // different error codes, which tells the two paths apart.
  EXPECT_EQ(EngineError([&] { ReadFieldData(7, defs, nullptr, rec.data()); }),
            "30216: Invalid field number - FieldNo = 7, FieldCount = 7");
  EXPECT_EQ(EngineError([&] { WriteFieldData(-1, defs, nullptr, rec.data()); }),
            "31817: Invalid field number - FieldNo = -1, FieldCount = 7");
}

// ---------------------------------------------------------------------------
// Constraints

class Constraints : public ::testing::Test {
 protected:
  void SetUp() override {
    AddField(fields_, "ID", aftInteger);
    AddField(fields_, "NAME", aftString, 10);
    AddField(fields_, "AGE", aftInteger);
    int32_t id = 1;
    // Object IDs are the field positions plus one, so a test can tell a resolved object ID from a
    // position: NAME is field 1 but object 2.
    for (int32_t i = 0; i < fields_.Count(); ++i) fields_[i].ObjectID = id++;
    fields_.ComputeLayout();
    record_.assign(static_cast<size_t>(fields_.RecordBufferSize()), 0);
  }
  // Copies exactly 4 bytes, so a non-null value is only valid for the integer fields 0 and 2. For
  // NAME, only a null pointer may be passed; the tests write its text themselves. A null pointer
  // sets the null bit and leaves the old bytes in place.
  void Set(int32_t field, const int32_t* value) {
    SetNullBit(record_.data(), field, value == nullptr);
    if (value) std::memcpy(record_.data() + fields_[field].BufferOffset, value, 4);
  }
  // Returns the text of the error raised by the check, or "no error". Passing false skips the
  // duplicate tests while the other constraints still apply.
  std::string Check(bool duplicates = true) {
    return EngineError([&] { cm_.CheckRecord(record_.data(), fields_, duplicates, keyFree_); });
  }
  // Registers the constraints for table "people" with object ID 9, numbering them from 50 on each
  // call. It needs the field list from SetUp to resolve target names into object IDs.
  void Take(TABSConstraintDefs& defs) {
    int32_t next = 50;
    cm_.SetConstraintDefs(defs, "people", 9, fields_, [&] { return next++; });
  }

  TABSFieldDefs fields_;
  TABSBaseConstraintManager cm_;
  std::vector<uint8_t> record_;
  bool free_ = true;
  // Stands in for an index lookup: free_ decides the answer for whichever key is asked about, and
  // it is read at the time of the call, so a test can flip it between checks.
  TABSKeyFreeTest keyFree_ = [this](const TABSConstraintDefUnique&) { return free_; };
};

// Unnamed constraints get a name built from kind, table and field. Two NOT NULL constraints on
// NAME would collide, so the second keeps the same beginning but must differ afterwards.
TEST_F(Constraints, GeneratedNamesAreDistinct) {
  TABSConstraintDefs defs;
  for (int k = 0; k < 2; ++k) defs.AddConstraint(ctNotNull)->TargetObject.Name = "NAME";
  defs.AddConstraint(ctCheck)->TargetObject.Name = "AGE";
  Take(defs);
  const TABSConstraintDefs& got = cm_.ConstraintDefs();
  ASSERT_EQ(got.Count(), 3);
  EXPECT_EQ(got[0].Name, "$C_NotNull$people$NAME");
  EXPECT_NE(got[1].Name, got[0].Name);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(got[1].Name.rfind("$C_NotNull$people$NAME", 0), 0u);
  EXPECT_EQ(got[2].Name, "$C_Check$people$AGE");
  EXPECT_EQ(got[0].TableObject.Name, "people");
  EXPECT_EQ(got[0].TableObject.ObjectID, 9);
  EXPECT_EQ(got[0].TargetObject.ObjectID, 2);
  EXPECT_EQ(got[0].ObjectID, 50);
}

// The first entry of the second list is valid and the second is not. The whole list must be
// refused, leaving the one constraint taken earlier, so a failed change never leaves a mixture
// behind.
TEST_F(Constraints, UnknownKindIsRefusedAndNothingChanges) {
  TABSConstraintDefs defs;
  defs.AddConstraint(ctNotNull)->TargetObject.Name = "NAME";
  Take(defs);
  TABSConstraintDefs bad;
  bad.AddConstraint(ctNotNull)->TargetObject.Name = "AGE";
  bad.AddConstraint(ctCheck)->ConstraintType = 1;
  EXPECT_EQ(EngineError([&] { Take(bad); }), "30219: Not implemented yet");
  EXPECT_EQ(cm_.ConstraintDefs().Count(), 1);
}

// Each failing record breaks a constraint that comes after those already satisfied, so the
// reported error shows the order of checking. Every step fixes one cause and expects the next
// message.
TEST_F(Constraints, EveryKindInDefinitionOrder) {
  TABSConstraintDefs defs;
  auto* pk = static_cast<TABSConstraintDefPrimary*>(defs.AddConstraint(ctPrimaryKey));
  pk->SetColumns({"ID", "AGE"});
  auto* unique = static_cast<TABSConstraintDefUnique*>(defs.AddConstraint(ctUnique));
  unique->SetColumns({"NAME"});
  defs.AddConstraint(ctNotNull)->TargetObject.Name = "NAME";
  auto* check = static_cast<TABSConstraintDefCheck*>(defs.AddConstraint(ctCheck));
  check->TargetObject.Name = "AGE";
  check->MinValue.SetInteger(18);
  check->MaxValue.SetInteger(120);
  Take(defs);

  const int32_t one = 1, ten = 10, forty = 40, old = 121;
  Set(0, nullptr);
  Set(1, nullptr);
  Set(2, nullptr);
  EXPECT_EQ(Check(), "31820: Constraint 'C_PK$ID$AGE' violated. Value in field 'ID,AGE' cannot be null");
  // With ID set and AGE still NULL, the key passes its null test, and the occupied key is then
  // reported as a duplicate.
  Set(0, &one);
  free_ = false;
  EXPECT_EQ(Check(), "31821: Primary Key constraint 'C_PK$ID$AGE' violated. Duplicate found.");
  // Without duplicate tests both the primary key and the unique constraint let the record through,
  // although free_ is still false, and the NULL in NAME is reached.
  EXPECT_EQ(Check(false), "31823: Constraint '$C_NotNull$people$NAME' violated. Value in field 'NAME' cannot be null");
  free_ = true;
  std::memcpy(record_.data() + fields_[1].BufferOffset, "Ann", 4);
  SetNullBit(record_.data(), 1, false);
  EXPECT_EQ(Check(), "no error");  // AGE NULL passes the range check
  Set(2, &ten);
  EXPECT_EQ(Check(), "30224: Constraint '$C_Check$people$AGE' violated. Value in field 'AGE' cannot be lower than '18'");
  Set(2, &old);
  EXPECT_EQ(Check(),
            "30225: Constraint '$C_Check$people$AGE' violated. Value in field 'AGE' cannot be greater than '120'");
  // With the last argument false, a violation is returned as false instead of being raised: 121
  // fails and 40, between 18 and 120, passes.
  EXPECT_FALSE(cm_.CheckRecord(record_.data(), fields_, true, keyFree_, false));
  Set(2, &forty);
  EXPECT_TRUE(cm_.CheckRecord(record_.data(), fields_, true, keyFree_, false));
}

// Registration accepts a target that the table does not have and keeps its object ID 44. The error
// appears only when a record is checked, and it names the object ID rather than the field name.
TEST_F(Constraints, FieldTheTableLacks) {
  TABSConstraintDefs defs;
  auto* nn = defs.AddConstraint(ctNotNull);
  nn->Name = "NN";
  nn->TargetObject.Name = "GONE";
  nn->TargetObject.ObjectID = 44;
  Take(defs);
  EXPECT_EQ(Check(), "31827: Field #44 not found");
}

// ---------------------------------------------------------------------------
// Table files

TEST(TableFiles, HeaderRoundTripAndBounds) {
  TABSTableHeader header;
  header.LastAutoincValues = {5, 0, -1};
  header.ChangeCounter = 12;
  header.RecordCount = 3;
  std::vector<uint8_t> bytes = EncodeTableHeader(header);
  // The three counters take 8 bytes each, 24 in all; the remaining 12 bytes bring the header to
  // 36.
  ASSERT_EQ(bytes.size(), 4u + 24 + 8);
  TABSTableHeader back = DecodeTableHeader(bytes.data(), static_cast<int32_t>(bytes.size()), 3);
  EXPECT_EQ(back.LastAutoincValues, header.LastAutoincValues);
  EXPECT_EQ(back.ChangeCounter, 12);
  EXPECT_EQ(back.RecordCount, 3);
  // One byte more than the room for three fields is refused with a code of its own, apart from the
  // one for damaged content.
  std::vector<uint8_t> longer(static_cast<size_t>(TableHeaderRoom(3) + 1));
  EXPECT_EQ(EngineError([&] { DecodeTableHeader(longer.data(), static_cast<int32_t>(longer.size()), 3); }),
            "31830: Invalid table header data");
  // A length of 20 cuts the 36-byte header short, and the next check passes the full header but
  // expects two fields where three counters were written. Both are refused with the same code.
  EXPECT_EQ(EngineError([&] { DecodeTableHeader(bytes.data(), 20, 3); }), "31832: Invalid table header data");
  EXPECT_EQ(EngineError([&] { DecodeTableHeader(bytes.data(), static_cast<int32_t>(bytes.size()), 2); }),
            "31832: Invalid table header data");
}

TEST(TableFiles, MetadataRoundTripAndDamage) {
  TABSTableMetadata m;
  AddField(m.FieldDefs, "ID", aftInteger);
  AddField(m.FieldDefs, "NAME", aftString, 20);
  TABSIndexDef& index = *m.IndexDefs.AddDef();
  index.Name = "PK";
  index.Primary = 1;
  index.SetColumns({"ID"}, {""}, {""});
  m.ConstraintDefs.AddConstraint(ctNotNull)->TargetObject.Name = "NAME";
  m.RecordPageIndexRoot = 17;
  std::vector<uint8_t> bytes = EncodeTableMetadata(m);
  TABSTableMetadata back;
  DecodeTableMetadata(bytes.data(), static_cast<int32_t>(bytes.size()), back);
  EXPECT_EQ(back.FieldDefs.Count(), 2);
  EXPECT_EQ(back.FieldDefs[1].Name, "NAME");
  EXPECT_EQ(back.IndexDefs[0].Columns[0].FieldName, "ID");
  EXPECT_EQ(back.ConstraintDefs[0].ConstraintType, ctNotNull);
  EXPECT_EQ(back.RecordPageIndexRoot, 17);
  // The BLOB root was never assigned, so it must come back as -1, not as 0 or the record root.
  EXPECT_EQ(back.BlobPageIndexRoot, -1);
  EXPECT_EQ(EngineError([&] { CheckTableMetadata(back, 4056); }), "no error");
  // A field too large for any page cannot be the table's.
  back.FieldDefs[1].SetDataType(aftString, 70000);
  EXPECT_EQ(EngineError([&] { CheckTableMetadata(back, 4056); }), "30296: Invalid table metadata");
  TABSTableMetadata empty;
  EXPECT_EQ(EngineError([&] { CheckTableMetadata(empty, 4056); }), "30296: Invalid table metadata");
  // Any truncation before the BLOB section is an engine error, never a crash.
  for (size_t cut = 0; cut + 4 < bytes.size(); ++cut) {
    TABSTableMetadata damaged;
    EXPECT_NE(EngineError([&] { DecodeTableMetadata(bytes.data(), static_cast<int32_t>(cut), damaged); }), "no error")
        << cut;
  }
}

}  // namespace
}  // namespace tarvelon
