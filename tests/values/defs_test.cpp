#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "defs_memory_stream.h"
#include "support/ABSException.h"
#include "tests/EngineErrors.h"
#include "values/ABSConstraintDefs.h"
#include "values/ABSFieldDefs.h"
#include "values/ABSIndexDefs.h"
#include "values/ABSRecordLayout.h"

using namespace tarvelon;
using tarvelon::testing::CatchEngineError;
using tarvelon::testing::CodeOf;
using tarvelon::testing::VectorStream;

namespace {

TABSFieldDef* AddField(TABSFieldDefs& defs, const char* name, TABSAdvancedFieldType type, int32_t size = 0,
                       int32_t id = -1) {
  TABSFieldDef* f = defs.AddDef();
  f->Name = name;
  f->ObjectID = id;
  f->SetDataType(type, size);
  return f;
}

TABSIndexDef* AddIndex(TABSIndexDefs& defs, const char* name, std::vector<std::string> cols,
                       std::vector<std::string> dirs, std::vector<std::string> cases, int32_t id) {
  TABSIndexDef* d = defs.AddDef();
  d->Name = name;
  d->ObjectID = id;
  d->SetColumns(cols, dirs, cases);
  return d;
}

template <class List>
std::vector<uint8_t> Saved(const List& list) {
  VectorStream s;
  list.SaveToStream(s);
  return s.Bytes();
}

template <class List>
void Load(List& list, const std::vector<uint8_t>& bytes) {
  VectorStream s(bytes);
  list.LoadFromStream(s);
}

void FillSample(TABSFieldDefs& fields, TABSIndexDefs& indexes, TABSConstraintDefs& constraints) {
  AddField(fields, "ID", aftAutoIncInteger, 0, 1);
  fields[0].AutoincIncrement = 5;
  fields[0].AutoincInitialValue = -3;
  fields[0].AutoincMinValue = INT64_MIN;
  fields[0].AutoincMaxValue = 1000;
  fields[0].AutoincCycled = 1;
  AddField(fields, "NAME", aftString, 20, 2)->DefaultValue.SetString("nobody");
  TABSFieldDef* memo = AddField(fields, "NOTE", aftMemo, 0, 3);
  memo->BlobCompressionAlgorithm = 1;
  memo->BlobCompressionMode = 9;
  memo->BlobBlockSize = 4096;
  AddField(fields, "PRICE", aftCurrency, 0, 4)->DefaultValue.SetCurrency(2.5);

  AddIndex(indexes, "PK", {"ID"}, {"ASC"}, {"CASE"}, 10)->Primary = 1;
  TABSIndexDef* byName = AddIndex(indexes, "BYNAME", {"NAME", "ID"}, {"DESC", "ASC"}, {"NO_CASE", "CASE"}, 11);
  byName->Unique = 1;
  byName->RootPageNo = 77;
  byName->IndexKind = 3;
  byName->Columns[0].IndexedLength = 8;

  auto* pk = static_cast<TABSConstraintDefPrimary*>(constraints.AddConstraint(ctPrimaryKey));
  pk->SetColumns({"ID"});
  pk->ObjectID = 20;
  pk->Columns[0].ObjectID = 1;
  pk->TargetObject = {"PK", 10};
  pk->TableObject = {"t_sample", 99};
  pk->LinkedObject = {"L", 42};
  auto* unique = static_cast<TABSConstraintDefUnique*>(constraints.AddConstraint(ctUnique));
  unique->SetColumns({"NAME", "ID"});
  auto* notNull = constraints.AddConstraint(ctNotNull);
  notNull->Name = "NN_NAME";
  notNull->TargetObject = {"NAME", 2};
  auto* check = static_cast<TABSConstraintDefCheck*>(constraints.AddConstraint(ctCheck));
  check->Name = "CHK_PRICE";
  check->TargetObject = {"PRICE", 4};
  check->MinValue.SetCurrency(0);
}

}  // namespace

TEST(RecordLayout, OffsetsAndSizes) {
  TABSFieldDefs defs;
  for (int i = 0; i < 9; ++i) AddField(defs, ("F" + std::to_string(i)).c_str(), aftInteger);
  defs.ComputeLayout();
  EXPECT_EQ(TABSFieldDefs::NullBitmapSize(9), 2);
  EXPECT_EQ(defs[0].BufferOffset, 2);
  EXPECT_EQ(defs[8].BufferOffset, 2 + 8 * 4);
  EXPECT_EQ(defs.RecordBufferSize(), 2 + 9 * 4);

  TABSFieldDefs mixed;
  AddField(mixed, "S", aftString, 10);
  AddField(mixed, "B", aftBlob);
  AddField(mixed, "W", aftWideString, 10);
  AddField(mixed, "D", aftDateTime);
  mixed.ComputeLayout();
  struct Row { int32_t data, stored, buffer, storedOffset; };
  const Row rows[] = {{11, 11, 1, 1}, {10, 6, 12, 12}, {22, 22, 22, 18}, {8, 8, 44, 40}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(mixed[i].DataSize, rows[i].data) << i;
    EXPECT_EQ(mixed[i].StoredSize, rows[i].stored) << i;
    EXPECT_EQ(mixed[i].BufferOffset, rows[i].buffer) << i;
    EXPECT_EQ(mixed[i].StoredOffset, rows[i].storedOffset) << i;
  }
  EXPECT_EQ(mixed.RecordBufferSize(), 52);
  EXPECT_EQ(mixed.StoredRecordSize(), 48);
}

TEST(RecordLayout, NullBitOrder) {
  uint8_t bitmap[2] = {0, 0};
  SetNullBit(bitmap, 0, true);
  SetNullBit(bitmap, 9, true);
  EXPECT_EQ(bitmap[0], 0x01);
  EXPECT_EQ(bitmap[1], 0x02);
  EXPECT_TRUE(GetNullBit(bitmap, 9));
  SetNullBit(bitmap, 9, false);
  EXPECT_FALSE(GetNullBit(bitmap, 9));
  EXPECT_TRUE(GetNullBit(bitmap, 0));
}

TEST(FieldDef, SetDataTypeRejectsUnknownType) {
  TABSFieldDef f;
  EXPECT_EQ(CodeOf([&] { f.SetDataType(0); }), 30007);
  EXPECT_EQ(CodeOf([&] { f.SetDataType(99); }), 30007);
}

// A field list with one STRING(10) field and a not null constraint, worked
// out by hand from the streamed forms.
TEST(DefinitionStreams, ByteExactForms) {
  TABSFieldDefs fields;
  AddField(fields, "A", aftString, 10, 1);
  const std::vector<uint8_t> fieldBytes = {
      0x01, 0x00, 0x00, 0x00,                          // count
      0x01, 'A', 0x01, 0x00, 0x00, 0x00,               // name, object id
      0x03, 0x02, 0x0A, 0x00, 0x00, 0x00,              // STRING, field type 2, size 10
      0x01, 0, 0, 0, 0, 0, 0, 0,                       // increment
      0, 0, 0, 0, 0, 0, 0, 0,                          // initial value
      0, 0, 0, 0, 0, 0, 0, 0,                          // minimum
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F,  // maximum
      0x00,                                            // cycled
      0x03, 0xFF,                                      // default: NULL STRING
  };
  EXPECT_EQ(Saved(fields), fieldBytes);

  TABSConstraintDefs constraints;
  TABSConstraintDef* nn = constraints.AddConstraint(ctNotNull);
  nn->Name = "NN";
  nn->ObjectID = 5;
  nn->TableObject = {"T", 7};
  nn->TargetObject = {"A", 1};
  const std::vector<uint8_t> constraintBytes = {
      0x01, 0x00, 0x00, 0x00,                                                  // count
      0x03,                                                                    // type
      0x02, 'N', 'N', 0x05, 0x00, 0x00, 0x00,                                  // name, id
      0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,  // ids
      0x01, 0x00, 0x02, 0x01, 'T', 0x02, 0x01, 'A',                            // names
  };
  EXPECT_EQ(Saved(constraints), constraintBytes);

  TABSConstraintDefs unique;
  static_cast<TABSConstraintDefUnique*>(unique.AddConstraint(ctUnique))->SetColumns({"A"});
  const std::vector<uint8_t> uniqueBytes = {
      0x01, 0x00, 0x00, 0x00, 0x02,                                      // count, type
      0x0A, 'C', '_', 'U', 'n', 'i', 'q', 'u', 'e', '$', 'A',            // name "C_Unique$A"
      0xFF, 0xFF, 0xFF, 0xFF,                                            // id
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  // ids
      0x01, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0x00, 0x01, 0, 0, 0, 0x00,     // empty names
      0x01, 0x00, 0x00, 0x00,                                            // column count
      0xFF, 0xFF, 0xFF, 0xFF, 0x02, 0, 0, 0, 0x01, 'A',                  // column
  };
  EXPECT_EQ(Saved(unique), uniqueBytes);

  TABSIndexDefs indexes;
  AddIndex(indexes, "I", {"A"}, {"DESC"}, {"NO_CASE"}, 3);
  const std::vector<uint8_t> indexBytes = {
      0x01, 0x00, 0x00, 0x00, 0x01, 'I', 0x03, 0x00, 0x00, 0x00,  // count, name, id
      0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,                   // kind, unique, primary, columns
      0xFF, 0xFF, 0xFF, 0xFF,                                     // root page
      0x01, 'A', 0x01, 0x01, 0x14, 0x00, 0x00, 0x00,              // column
  };
  EXPECT_EQ(Saved(indexes), indexBytes);
}

TEST(DefinitionStreams, RoundTripKeepsEveryStreamedAttribute) {
  TABSFieldDefs fields;
  TABSIndexDefs indexes;
  TABSConstraintDefs constraints;
  FillSample(fields, indexes, constraints);

  TABSFieldDefs fields2;
  TABSIndexDefs indexes2;
  TABSConstraintDefs constraints2;
  Load(fields2, Saved(fields));
  Load(indexes2, Saved(indexes));
  Load(constraints2, Saved(constraints));
  EXPECT_EQ(Saved(fields2), Saved(fields));
  EXPECT_EQ(Saved(indexes2), Saved(indexes));
  EXPECT_EQ(Saved(constraints2), Saved(constraints));

  ASSERT_EQ(fields2.Count(), 4);
  EXPECT_EQ(fields2[0].AutoincMinValue, INT64_MIN);
  EXPECT_EQ(fields2[0].AutoincCycled, 1);
  EXPECT_EQ(fields2[1].DefaultValue.GetString(), "nobody");
  EXPECT_EQ(fields2[1].DataSize, 21);
  EXPECT_EQ(fields2[2].BlobBlockSize, 4096);
  EXPECT_EQ(fields2[2].StoredSize, 6);
  EXPECT_EQ(fields2[3].DefaultValue.GetCurrency(), 2.5);
  EXPECT_EQ(indexes2[1].Columns, indexes[1].Columns);
  EXPECT_EQ(indexes2[1].RootPageNo, 77);
  EXPECT_EQ(indexes2[1].IndexKind, 3);
  ASSERT_EQ(constraints2.Count(), 4);
  EXPECT_EQ(constraints2[0].Name, "C_PK$ID");
  EXPECT_EQ(constraints2[0].ConstraintType, ctPrimaryKey);
  EXPECT_EQ(constraints2[0].LinkedObject, (TABSObjectReference{"L", 42}));
  EXPECT_EQ(constraints2[0].TableObject, (TABSObjectReference{"t_sample", 99}));
  EXPECT_EQ(static_cast<TABSConstraintDefUnique&>(constraints2[1]).Columns.size(), 2u);
  EXPECT_EQ(constraints2[1].Name, "C_Unique$NAME$ID");
  EXPECT_TRUE(static_cast<TABSConstraintDefCheck&>(constraints2[3]).MaxValue.IsNull());
  EXPECT_EQ(static_cast<TABSConstraintDefCheck&>(constraints2[3]).MinValue.GetCurrency(), 0.0);
}

TEST(DefinitionStreams, LongestNamesSurvive) {
  const std::string longName(255, 'x');
  TABSConstraintDefs list;
  TABSConstraintDef* nn = list.AddConstraint(ctNotNull);
  nn->Name = longName;
  nn->TargetObject = {longName, 1};
  auto* u = static_cast<TABSConstraintDefUnique*>(list.AddConstraint(ctUnique));
  u->Columns = {{longName, 2}};
  TABSConstraintDefs copy;
  Load(copy, Saved(list));
  EXPECT_EQ(copy[0].TargetObject.Name, longName);
  EXPECT_EQ(static_cast<TABSConstraintDefUnique&>(copy[1]).Columns[0].Name, longName);

  TABSFieldDefs fields;
  AddField(fields, std::string(256, 'y').c_str(), aftInteger);
  EXPECT_EQ(CodeOf([&] { Saved(fields); }), 10255);
}

TEST(DefinitionStreams, TemporaryIndexesAreNotStreamed) {
  TABSIndexDefs indexes;
  AddIndex(indexes, "A", {"X"}, {"ASC"}, {"CASE"}, 1);
  AddIndex(indexes, "TMP", {"X"}, {"ASC"}, {"CASE"}, 2)->Temporary = 1;
  AddIndex(indexes, "B", {"Y"}, {"ASC"}, {"CASE"}, 3);
  const std::vector<uint8_t> bytes = Saved(indexes);
  EXPECT_EQ(bytes[0], 2);
  TABSIndexDefs loaded;
  Load(loaded, bytes);
  ASSERT_EQ(loaded.Count(), 2);
  EXPECT_EQ(loaded[1].Name, "B");

  TABSIndexDef temp;
  temp.Temporary = 1;
  VectorStream s;
  temp.SaveToStream(s);
  s.SetPosition(0);
  TABSIndexDef back;
  back.Temporary = 1;
  back.LoadFromStream(s);
  EXPECT_EQ(back.Temporary, 0);
}

// Every truncation of a valid stream fails with an engine error.
TEST(DefinitionStreams, TruncatedStreamsFailCleanly) {
  TABSFieldDefs fields;
  TABSIndexDefs indexes;
  TABSConstraintDefs constraints;
  FillSample(fields, indexes, constraints);
  const std::vector<std::vector<uint8_t>> streams = {Saved(fields), Saved(indexes), Saved(constraints)};
  for (size_t which = 0; which < streams.size(); ++which) {
    const auto& full = streams[which];
    for (size_t n = 0; n < full.size(); ++n) {
      std::vector<uint8_t> cut(full.begin(), full.begin() + n);
      TABSFieldDefs f;
      TABSIndexDefs i;
      TABSConstraintDefs c;
      const int code = CodeOf([&] {
        if (which == 0) Load(f, cut);
        else if (which == 1) Load(i, cut);
        else Load(c, cut);
      });
      EXPECT_NE(code, 0) << "stream " << which << " cut at " << n;
    }
  }
}

TEST(DefinitionStreams, InconsistentStreamsFail) {
  struct Case { const char* what; std::vector<uint8_t> bytes; int list; int code; };
  const Case cases[] = {
      {"constraint type 1", {1, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 2, 30316},
      {"negative count", {0xFF, 0xFF, 0xFF, 0xFF}, 0, 10308},
      {"negative columns", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}, 1, 10308},
      {"unknown base type", {1, 0, 0, 0, 0, 1, 0, 0, 0, 99, 1, 0, 0, 0, 0}, 0, 10287},
      {"negative size", {1, 0, 0, 0, 0, 1, 0, 0, 0, 3, 2, 0xFF, 0xFF, 0xFF, 0xFF}, 0, 10287},
      {"name size disagrees", {1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0},
       2, 10326},
      {"long name size zero", {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 10336},
  };
  for (const auto& c : cases) {
    TABSFieldDefs f;
    TABSIndexDefs i;
    TABSConstraintDefs k;
    const int code = CodeOf([&] {
      if (c.list == 0) Load(f, c.bytes);
      else if (c.list == 1) Load(i, c.bytes);
      else Load(k, c.bytes);
    });
    EXPECT_EQ(code, c.code) << c.what;
  }
}

TEST(DefinitionStreams, ShortWritesFail) {
  TABSFieldDefs fields;
  TABSIndexDefs indexes;
  TABSConstraintDefs constraints;
  FillSample(fields, indexes, constraints);
  const size_t full = Saved(constraints).size();
  for (size_t limit : {size_t(0), size_t(3), size_t(9), full / 2, full - 1}) {
    VectorStream s;
    s.SetWriteLimit(static_cast<int64_t>(limit));
    EXPECT_THROW(constraints.SaveToStream(s), EABSException) << limit;
  }
}

TEST(DefinitionLists, LookupAndEditing) {
  TABSFieldDefs defs;
  AddField(defs, "Alpha", aftInteger, 0, 10);
  AddField(defs, "\xE1\xE5\xF2\xE0", aftInteger, 0, 11);  // cp1251 lower-case letters
  AddField(defs, "Gamma", aftInteger, 0, 12);
  EXPECT_EQ(defs.IndexOf("ALPHA"), 0);
  EXPECT_EQ(defs.IndexOf("gamma"), 2);
  EXPECT_EQ(defs.IndexOf("Delta"), -1);
  EXPECT_EQ(defs.IndexOfObjectId(11), 1);
  EXPECT_EQ(defs.FindByObjectId(13), nullptr);
  EXPECT_EQ(defs.Find("gAmMa"), defs.GetItem(2));

  defs.Move(0, 2);
  EXPECT_EQ(defs[2].Name, "Alpha");
  defs.Delete(0);
  EXPECT_EQ(defs[0].Name, "Gamma");
  auto extra = std::make_unique<TABSFieldDef>();
  extra->Name = "First";
  defs.Insert(0, std::move(extra));
  EXPECT_EQ(defs[0].Name, "First");
  EXPECT_EQ(defs.Count(), 3);
  for (int bad : {-1, 3}) {
    EXPECT_EQ(CodeOf([&] { defs.GetItem(bad); }), 10309);
    EXPECT_EQ(CodeOf([&] { defs.Delete(bad); }), 10312);
  }
  EXPECT_EQ(CodeOf([&] { defs.Insert(5, std::make_unique<TABSFieldDef>()); }), 10313);
}

TEST(DefinitionLists, AssignCopiesAndRejectsDuplicates) {
  TABSFieldDefs fields;
  TABSIndexDefs indexes;
  TABSConstraintDefs constraints;
  FillSample(fields, indexes, constraints);
  TABSFieldDefs f2;
  TABSIndexDefs i2;
  TABSConstraintDefs c2;
  f2.Assign(fields);
  i2.Assign(indexes);
  c2.Assign(constraints);
  EXPECT_EQ(Saved(f2), Saved(fields));
  EXPECT_EQ(Saved(i2), Saved(indexes));
  EXPECT_EQ(Saved(c2), Saved(constraints));
  f2[1].DefaultValue.SetString("changed");
  EXPECT_EQ(fields[1].DefaultValue.GetString(), "nobody");  // the copy owns its value

  fields[3].Name = "name";
  EXPECT_EQ(CodeOf([&] { f2.Assign(fields); }), 10424);

  TABSConstraintDefs odd;
  odd.Add(std::make_unique<TABSConstraintDef>(1));
  EXPECT_EQ(CodeOf([&] { c2.Assign(odd); }), 30035);
}

TEST(DefinitionLists, UntypedCreationOfBaseAndConstraintLists) {
  TABSMetaObjectDefs base;
  TABSConstraintDefs constraints;
  EXPECT_STREQ(CatchEngineError([&] { base.AddCreated(); }).what(),
               "The method 'InternalAddCreated' not overrided in class 'TABSMetaObjectDefs' - Native error: 30339");
  EXPECT_EQ(CodeOf([&] { constraints.AddCreated(); }), 30339);
  EXPECT_EQ(CodeOf([&] { constraints.AddConstraint(1); }), 30316);
}

TEST(IndexDef, SetColumns) {
  TABSIndexDef d;
  d.SetColumns({"A", "B", "C"}, {"DESC", "desc", "ASC"}, {"NO_CASE", "CASE", "no_case"});
  ASSERT_EQ(d.Columns.size(), 3u);
  EXPECT_EQ(d.Columns[0], (TABSIndexColumn{"A", 1, 1, 20}));
  EXPECT_EQ(d.Columns[1], (TABSIndexColumn{"B", 0, 0, 20}));
  EXPECT_EQ(d.Columns[2], (TABSIndexColumn{"C", 0, 0, 20}));
  EXPECT_EQ(CodeOf([&] { d.SetColumns({"A"}, {}, {"CASE"}); }), 10278);
  EXPECT_EQ(CodeOf([&] { d.SetColumns({"A"}, {"ASC"}, {}); }), 10279);
}

TEST(IndexDefs, FindIndexFor) {
  TABSFieldDefs fields;
  AddField(fields, "NAME", aftString, 20);
  AddField(fields, "N", aftInteger);
  TABSIndexDefs defs;
  AddIndex(defs, "I1", {"NAME", "N"}, {"ASC", "DESC"}, {"NO_CASE", "CASE"}, 1);
  AddIndex(defs, "I2", {"NAME"}, {"DESC"}, {"CASE"}, 2);
  AddIndex(defs, "I3", {"N"}, {"ASC"}, {"NO_CASE"}, 3);
  TABSIndexDef* temp = AddIndex(defs, "T", {"N", "NAME"}, {"DESC", "ASC"}, {"CASE", "CASE"}, 4);
  temp->Temporary = 1;
  temp->OwnerID = 7;

  using L = std::vector<std::string>;
  struct Case { L names, dirs, cases; int32_t owner; int32_t expected; };
  const Case cases[] = {
      {{"name"}, {""}, {""}, 1, 1},
      {{"NAME", "N"}, {"ASC", "DESC"}, {"NO_CASE", ""}, 1, 1},
      {{"NAME"}, {"DESC"}, {""}, 1, 2},
      {{"NAME"}, {""}, {"CASE"}, 1, 2},       // text field: needs a case-sensitive column
      {{"N"}, {""}, {"CASE"}, 1, 3},          // not text: any column will do
      {{"N"}, {"DESC"}, {""}, 1, -1},         // the temporary index belongs to owner 7
      {{"N"}, {"DESC"}, {""}, 7, 4},
      {{"NAME", "N", "X"}, {"", "", ""}, {"", "", ""}, 1, -1},
      {{"N", "NAME"}, {"", ""}, {"", "NO_CASE"}, 7, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(defs.FindIndexFor(&c.names, &c.dirs, &c.cases, &fields, c.owner), c.expected)
        << c.names[0] << " owner " << c.owner;

  L one = {"N"}, none = {};
  EXPECT_EQ(CodeOf([&] { defs.FindIndexFor(nullptr, &one, &one, &fields, 1); }), 10389);
  EXPECT_EQ(CodeOf([&] { defs.FindIndexFor(&one, nullptr, &one, &fields, 1); }), 10390);
  EXPECT_EQ(CodeOf([&] { defs.FindIndexFor(&one, &one, nullptr, &fields, 1); }), 10391);
  EXPECT_EQ(CodeOf([&] { defs.FindIndexFor(&one, &none, &one, &fields, 1); }), 10276);
  EXPECT_EQ(CodeOf([&] { defs.FindIndexFor(&one, &one, &none, &fields, 1); }), 10277);
}

namespace {
class FixedDefault : public TABSDefaultExpression {
 public:
  void Evaluate(TABSVariant& result) override { result.SetString("42"); }
};
// Texts in double quotes stand for expression defaults in this test.
std::unique_ptr<TABSDefaultExpression> QuotedTextParser(const TABSVariant& v) {
  const std::string text = v.GetString();
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return std::make_unique<FixedDefault>();
  return nullptr;
}
}  // namespace

TEST(FieldDefaults, PlainAndExpressionDefaults) {
  SetDefaultExpressionParser(&QuotedTextParser);
  TABSFieldDefs defs;
  AddField(defs, "I", aftInteger)->DefaultValue.SetInteger(-7);
  TABSFieldDef* expr = AddField(defs, "E", aftInteger);
  expr->DefaultValue.Clear();  // a text default of a non-text field
  expr->DefaultValue.SetString("\"NOW\"");
  expr->UpdateDefaultExpression();
  AddField(defs, "S", aftString, 5)->DefaultValue.SetString("ab");
  AddField(defs, "N", aftInteger);
  TABSFieldDef* blob = AddField(defs, "B", aftBlob);
  blob->DefaultValue.Clear();
  blob->DefaultValue.SetString("x");
  defs.ComputeLayout();

  // A stream round trip compiles the expression again.
  TABSFieldDefs loaded;
  Load(loaded, Saved(defs));
  SetDefaultExpressionParser(nullptr);
  EXPECT_NE(loaded[1].DefaultExpression, nullptr);
  EXPECT_EQ(loaded[0].DefaultExpression, nullptr);
  loaded.ComputeLayout();

  std::vector<uint8_t> record(static_cast<size_t>(loaded.RecordBufferSize()), 0xEE);
  record[0] = 0xFF;
  loaded.ApplyDefaults(record.data());
  EXPECT_EQ(record[0] & 0x1F, 0x18);  // N and B stay NULL
  int32_t v = 0;
  std::memcpy(&v, record.data() + loaded[0].BufferOffset, 4);
  EXPECT_EQ(v, -7);
  std::memcpy(&v, record.data() + loaded[1].BufferOffset, 4);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(record.data() + loaded[2].BufferOffset), 6),
            std::string("ab\0\0\0\0", 6));
}

TEST(FieldDefaults, ExpressionLayerCompilesExpressionDefaults) {
  SetDefaultExpressionParser(nullptr);
  struct Case { const char* text; bool expression; };
  const Case cases[] = {{"2 * 21", true}, {"plain words", false}, {"12", false}};
  for (const auto& c : cases) {
    TABSFieldDef f;
    f.SetDataType(aftString, 20);
    f.DefaultValue.SetString(c.text);
    f.UpdateDefaultExpression();
    EXPECT_EQ(f.DefaultExpression != nullptr, c.expression) << c.text;
  }
  TABSFieldDefs defs;
  TABSFieldDef* d = AddField(defs, "D", aftInteger);
  d->DefaultValue.Clear();
  d->DefaultValue.SetString("2 * 21");
  d->UpdateDefaultExpression();
  ASSERT_NE(d->DefaultExpression, nullptr);
  defs.ComputeLayout();
  std::vector<uint8_t> record(static_cast<size_t>(defs.RecordBufferSize()), 0);
  record[0] = 1;
  defs.ApplyDefaults(record.data());
  EXPECT_EQ(record[0], 0);
  int32_t v = 0;
  std::memcpy(&v, record.data() + 1, 4);
  EXPECT_EQ(v, 42);
}
