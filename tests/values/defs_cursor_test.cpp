#include <gtest/gtest.h>

#include <cstring>

#include "support/ABSException.h"
#include "tests/EngineErrors.h"
#include "values/ABSCursor.h"
#include "values/ABSRecordLayout.h"

using namespace tarvelon;
using tarvelon::testing::CatchEngineError;
using tarvelon::testing::CodeOf;

namespace {

// The base cursor with every storage operation stubbed out.
class BareCursor : public TABSCursor {
 public:
  BareCursor() {
    Add("ID", aftInteger);
    Add("NAME", aftString, 8);
    Add("WIDE", aftWideString, 3);
    Add("note", aftMemo);
    FieldDefs.ComputeLayout();
    RecordBufferSize = FieldDefs.RecordBufferSize();
    KeyBufferSize = 6;
    TABSIndexDef* index = IndexDefs.AddDef();
    index->Name = "ByName";
    index->ObjectID = 33;
    index->SetColumns({"NAME"}, {"ASC"}, {"CASE"});
    CurrentRecordBuffer = AllocateRecordBuffer();
    std::memset(CurrentRecordBuffer, 0xFF, static_cast<size_t>(RecordBufferSize));
  }
  ~BareCursor() override { FreeRecordBuffer(CurrentRecordBuffer); }

  void CreateTable(TABSFieldDefs&, TABSIndexDefs&, TABSConstraintDefs&) override {}
  void DeleteTable() override {}
  void EmptyTable() override {}
  void RenameTable(const std::string&) override {}
  void InitFieldDefs() override {}
  void OpenTable(TABSFieldDefs*, TABSIndexDefs*, TABSConstraintDefs*) override {}
  void CloseTable() override {}
  void BeginAccess() override {}
  void EndAccess() override {}
  bool LockTable(int32_t, int32_t, bool, int32_t) override { return true; }
  bool UnlockTable(int32_t, bool) override { return true; }
  void AddIndex(TABSIndexDef&) override {}
  void DeleteIndex(const std::string&) override {}
  void DeleteAllIndexes() override {}
  void CreateIndexByFields(const std::vector<std::string>&, const std::vector<std::string>&, std::string&, bool,
                           bool) override {}
  bool FindIndexByFields(const std::vector<std::string>&, const std::vector<std::string>&) override { return false; }
  void CopyFieldValue(int32_t, bool, TABSCursor&, int32_t) override {}
  void InitRecord(uint8_t* buffer, bool) override {
    std::memset(buffer, 0xFF, static_cast<size_t>(TABSFieldDefs::NullBitmapSize(FieldDefs.Count())));
    ++initCalls;
  }
  int64_t GetRecordCount() override { return 0; }
  TABSGetRecordResult GetRecord(TABSGetRecordMode) override { return grEOF; }
  void SetRecNo(int64_t) override {}
  int64_t GetRecNo() override { return 0; }
  int32_t CompareBookmarks(const void*, const void*) override { return 0; }
  void First() override {}
  void Last() override {}
  void Insert() override {}
  int32_t Edit() override { return 0; }
  void Cancel(bool) override {}
  int32_t Post(bool) override { return 0; }
  int32_t Delete() override { return 0; }
  bool IsRecordLocked() override { return false; }
  void SetIndexByFields(const std::vector<std::string>&, const std::vector<std::string>&) override {}
  void SetFilter(const std::string&, bool, bool) override {}
  void ClearFilter() override {}
  bool Locate(const std::string&, const std::vector<TABSVariant>&, bool, bool) override { return false; }
  bool GotoKey(bool) override { return false; }
  bool FindByExpression(const std::string&, bool, const TABSVariant&) override { return false; }
  TABSStream* OpenBlob(int32_t, int32_t) override { return nullptr; }
  void CloseBlob(int32_t) override {}
  void FreeBlobs(bool) override {}
  int64_t StorageQuery(int32_t) override { return 0; }
  void BeginBatch() override {}
  void EndBatch() override {}
  void CancelBatch() override {}
  void CheckRecord() override {}

  int initCalls = 0;

 private:
  void Add(const char* name, TABSAdvancedFieldType type, int32_t size = 0) {
    TABSFieldDef* f = FieldDefs.AddDef();
    f->Name = name;
    f->SetDataType(type, size);
  }
};

}  // namespace

TEST(Cursor, FieldValuesThroughTheLayout) {
  BareCursor c;
  TABSVariant v;
  c.GetFieldValue(v, 0);
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(v.BaseType(), bftInteger);

  TABSVariant in;
  in.SetString("123");
  c.SetFieldValue(in, 0);  // converted to the field's type
  EXPECT_EQ(in.BaseType(), bftInteger);
  TABSVariant name;
  name.SetString("abc");
  c.SetFieldValue(name, 1);
  c.GetFieldValue(v, 0);
  EXPECT_EQ(v.GetInteger(), 123);
  EXPECT_TRUE(v.IsBorrowed());
  c.GetFieldValue(v, 1);
  EXPECT_EQ(v.GetString(), "abc");
  EXPECT_FALSE(GetNullBit(c.CurrentRecordBuffer, 1));

  TABSVariant null;
  c.SetFieldValue(null, 1);
  EXPECT_TRUE(GetNullBit(c.CurrentRecordBuffer, 1));

  c.SetFieldValue(name, 1);
  TABSVariant tooLong;
  tooLong.SetString("much too long");
  EXPECT_EQ(CodeOf([&] { c.SetFieldValue(tooLong, 1); }), 20056);
  c.GetFieldValue(v, 1);
  EXPECT_EQ(v.GetString(), "abc");  // a value that does not fit leaves the field as it was

  EXPECT_EQ(CodeOf([&] { c.GetFieldValue(v, 4); }), 20191);
  EXPECT_EQ(CodeOf([&] { c.GetFieldValue(v, 0, true); }), 10317);
  EXPECT_EQ(CodeOf([&] { c.SetFieldValue(in, -1); }), 20192);
  EXPECT_EQ(CodeOf([&] { c.SetFieldValue(in, 0, nullptr, true); }), 20193);
}

TEST(Cursor, NormalizeRecordZeroesTextTails) {
  BareCursor a, b;
  for (BareCursor* c : {&a, &b}) {
    TABSVariant id, name, wide;
    id.SetInteger(1);
    name.SetString("ab");
    wide.SetWideString(u"x");
    c->SetFieldValue(id, 0);
    c->SetFieldValue(name, 1);
    c->SetFieldValue(wide, 2);
    TABSVariant null;
    c->SetFieldValue(null, 3);
  }
  // Different garbage after the terminators and in the NULL memo's place.
  uint8_t* nameA = a.CurrentRecordBuffer + a.FieldDefs[1].BufferOffset;
  nameA[5] = 'q';
  uint8_t* wideB = b.CurrentRecordBuffer + b.FieldDefs[2].BufferOffset;
  wideB[5] = 7;
  TABSVariant nullName;
  a.SetFieldValue(nullName, 1);
  b.SetFieldValue(nullName, 1);
  nameA[0] = 'z';
  a.NormalizeRecord(a.CurrentRecordBuffer);
  b.NormalizeRecord(b.CurrentRecordBuffer);
  const size_t textEnd = static_cast<size_t>(a.FieldDefs[3].BufferOffset);
  EXPECT_EQ(std::memcmp(a.CurrentRecordBuffer, b.CurrentRecordBuffer, textEnd), 0);
  EXPECT_EQ(nameA[0], 0);
}

TEST(Cursor, IndexRangeAndPositions) {
  BareCursor c;
  c.SetIndexName("BYNAME");
  EXPECT_EQ(c.CurrentIndexID, 33);
  EXPECT_TRUE(c.IsIndexed());
  c.SetIndexName("none");
  EXPECT_EQ(c.CurrentIndexID, -1);
  EXPECT_FALSE(c.IsIndexed());
  EXPECT_FALSE(c.HasFilter());
  c.RecordFilter = [](TABSCursor&) { return true; };
  EXPECT_TRUE(c.HasFilter());

  uint8_t key[6] = {1, 2, 3, 4, 5, 6};
  c.RecordBitmap.SetSize(16);
  c.SetRange(key, nullptr, true, false, 1, 0);
  key[0] = 9;
  EXPECT_TRUE(c.HasRange());
  EXPECT_EQ(c.RangeStartKey()[0], 1);
  EXPECT_EQ(c.RangeEndKey(), nullptr);
  EXPECT_TRUE(c.RangeStartExcluded);
  EXPECT_EQ(c.RecordBitmap.Size(), 0);
  c.CancelRange();
  EXPECT_FALSE(c.HasRange());

  c.Position = {0, 1, 7, 42};
  TABSCursorPosition* saved = c.SavePosition();
  c.Position = {};
  c.RestorePosition(saved);
  EXPECT_EQ(c.Position.RecordPageNo, 42);
  EXPECT_EQ(c.Position.RecordSlot, 7);
  EXPECT_EQ(c.Position.AfterLast, 1);
  c.FreePosition(saved);
  EXPECT_EQ(saved, nullptr);

  uint8_t* buffer = c.AllocateRecordBuffer();
  buffer[c.RecordBufferSize - 1] = 5;
  c.ClearRecordBuffer(buffer);
  EXPECT_EQ(buffer[c.RecordBufferSize - 1], 0);
  EXPECT_EQ(c.initCalls, 1);
  c.FreeRecordBuffer(buffer);
  EXPECT_EQ(buffer, nullptr);
}

TEST(Cursor, ProjectionNamesAndErrors) {
  BareCursor c;
  c.SetProjection({"ID", "NAME", "id"}, {"X", "X", ""});
  ASSERT_EQ(c.VisibleFieldDefs.Count(), 3);
  EXPECT_EQ(c.VisibleFieldDefs[0].Name, "X");
  EXPECT_EQ(c.VisibleFieldDefs[1].Name, "X_1");
  EXPECT_EQ(c.VisibleFieldDefs[2].Name, "ID");
  EXPECT_EQ(c.VisibleFieldDefs[1].UnderlyingFieldNo, 1);

  TABSVariant name;
  name.SetString("zz");
  c.SetFieldValue(name, 1, nullptr, true);
  TABSVariant v;
  c.GetFieldValue(v, 1);
  EXPECT_EQ(v.GetString(), "zz");
  TABSVariant null;
  c.SetFieldValue(null, 2, nullptr, true);  // the ID field through its second view
  EXPECT_TRUE(GetNullBit(c.CurrentRecordBuffer, 0));

  EXPECT_EQ(CodeOf([&] { c.SetProjection({"ID"}, {}); }), 10321);
  EXPECT_EQ(CodeOf([&] { c.SetProjection({}, {}); }), 10322);
  EXPECT_EQ(CodeOf([&] { c.SetProjection({"NOPE"}, {""}); }), 10323);
}

TEST(Cursor, RenameField) {
  BareCursor c;
  c.SetProjection({"NAME"}, {""});
  c.RenameField("name", "Title");
  EXPECT_EQ(c.FieldDefs[1].Name, "Title");
  EXPECT_EQ(c.IndexDefs[0].Columns[0].FieldName, "Title");
  EXPECT_EQ(c.VisibleFieldDefs[0].Name, "Title");
  c.RenameField("TITLE", "title");  // only its own case changes
  EXPECT_EQ(c.FieldDefs[1].Name, "title");
  EXPECT_EQ(CodeOf([&] { c.RenameField("missing", "x"); }), 30345);
  EABSException e = CatchEngineError([&] { c.RenameField("ID", "NOTE"); });  // differs only in case from "note"
  EXPECT_EQ(e.NativeError(), 30346);
  EXPECT_STREQ(e.what(), "Cannot rename field 'ID'. Field 'NOTE' already exists - Native error: 30346");
  EXPECT_EQ(&c.GetIndexDefs(), &c.IndexDefs);
}
