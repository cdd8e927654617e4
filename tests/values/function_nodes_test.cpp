// Built-in function behaviour the case files cannot show: state kept between
// evaluations (ROWNUM, the clock, LASTAUTOINC's table), the aggregate
// protocol, sizes asked during preparation, and copies of parsed trees.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "expression_fixture.h"
#include "support/ABSException.h"
#include "support/ABSFileSystem.h"
#include "tests/EngineErrors.h"
#include "values/ABSFunctions.h"

namespace tarvelon {
namespace {

using testing::CatchEngineError;

struct Parsed {
  TABSSQLParams params;
  std::unique_ptr<TABSLexer> lexer;
  TABSExpression expression;
  explicit Parsed(const std::string& text, TABSExprFieldSource* cursor = nullptr) {
    lexer = std::make_unique<TABSLexer>(text, false, &params);
    lexer->NextCommand();
    expression.Cursor = cursor;
    ParseValueOrCondition(expression, *lexer);
  }
  TABSVariant& Value() { return *expression.GetValue(true); }
};

TEST(FunctionNodes, RowNumCountsEvaluationsAndCopiesKeepTheirOwnCounter) {
  Parsed p("ROWNUM");
  std::vector<int32_t> seen;
  for (int i = 0; i < 3; ++i) seen.push_back(p.Value().GetInteger());
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3}));
  auto copy = p.expression.Root()->Clone();
  EXPECT_EQ(copy->GetValue().GetInteger(), 4);
  EXPECT_EQ(p.Value().GetInteger(), 4);
}

// The file system with its wall clock stopped at 2019-03-31 10:20:30.
class FixedClock final : public TABSForwardingFileSystem {
 public:
  TABSLocalTime LocalTime() override { return {2019, 3, 31, 10, 20, 30, 0}; }
};

TEST(FunctionNodes, ClockFunctionsReadTheClockAtEachEvaluation) {
  FixedClock clock;
  SetFileSystem(&clock);
  struct Case {
    const char* text;
    const char* type;
    const char* value;
  } cases[] = {
      {"CURRENT_TIMESTAMP", "DATETIME", "2019-03-31 10:20:30"},
      {"SYSDATE", "DATETIME", "2019-03-31 10:20:30"},
      {"now", "DATETIME", "2019-03-31 10:20:30"},
      {"CURRENT_DATE", "DATE", "2019-03-31"},
      {"CURRENT_TIME", "TIME", "10:20:30"},
      {"CURRENT_DATE + 1", "DATE", "2019-04-01"},
      {"EXTRACT(MINUTE FROM NOW)", "WORD", "20"},
  };
  for (const Case& c : cases) {
    Parsed p(c.text);
    EXPECT_STREQ(FieldTypeName(p.expression.GetDataType()), c.type) << c.text;
    EXPECT_EQ(p.Value().GetString(), c.value) << c.text;
  }
  SetFileSystem(nullptr);
  Parsed p("CURRENT_DATE");
  EXPECT_GT(p.Value().GetDate(), EncodeDate(2019, 3, 31));
}

TEST(FunctionNodes, RandStaysBelowItsArgument) {
  Parsed p("RAND(3)");
  std::set<int32_t> seen;
  for (int i = 0; i < 200; ++i) seen.insert(p.Value().GetInteger());
  EXPECT_EQ(seen, (std::set<int32_t>{0, 1, 2}));
}

// A table of LASTAUTOINC over a map of field -> (type, last value).
class FakeTable : public TABSAutoIncTable {
 public:
  FakeTable(int* open, std::map<std::string, std::pair<TABSAdvancedFieldType, int64_t>>* fields)
      : open_(open), fields_(fields) {
    ++*open_;
  }
  ~FakeTable() override { --*open_; }
  bool FindField(std::string_view name, TABSAdvancedFieldType& type) override {
    auto it = fields_->find(std::string(name));
    if (it == fields_->end()) return false;
    type = it->second.first;
    return true;
  }
  int64_t LastAutoInc(std::string_view name) override { return fields_->at(std::string(name)).second; }

 private:
  int* open_;
  std::map<std::string, std::pair<TABSAdvancedFieldType, int64_t>>* fields_;
};

class FakeOpener : public TABSAutoIncTableOpener {
 public:
  std::unique_ptr<TABSAutoIncTable> Open(const std::string& database, const std::string& session,
                                         const std::string& table, bool inMemory) override {
    lastTable = table;
    lastInMemory = inMemory;
    lastDatabase = database;
    if (table != "t_protocol") throw EABSException::CreateFmt(10999, "Table '%s' not found", {table});
    return std::make_unique<FakeTable>(&open, &fields);
  }
  int open = 0;
  std::string lastTable, lastDatabase;
  bool lastInMemory = false;
  std::map<std::string, std::pair<TABSAdvancedFieldType, int64_t>> fields{
      {"ID", {aftAutoInc, 41}}, {"SMALL", {aftAutoIncSmallInt, 7}}};
};

TEST(FunctionNodes, LastAutoIncReadsTheTableOpenedWhenParsed) {
  FakeOpener opener;
  SetAutoIncTableOpener(&opener);
  {
    Parsed p("LASTAUTOINC(t_protocol, ID) + 1");
    EXPECT_EQ(opener.lastTable, "t_protocol");
    EXPECT_FALSE(opener.lastInMemory);
    EXPECT_EQ(p.expression.GetDataType(), aftAutoInc);
    EXPECT_EQ(p.Value().GetLargeInt(), 42);
    opener.fields["ID"].second = 99;  // read at every evaluation
    EXPECT_EQ(p.Value().GetLargeInt(), 100);
    EXPECT_GE(opener.open, 1);
  }
  EXPECT_EQ(opener.open, 0) << "the table is closed with its node";
  {
    Parsed p("LASTAUTOINC([t_protocol] MEMORY, SMALL)");
    EXPECT_TRUE(opener.lastInMemory);
    EXPECT_EQ(p.expression.GetDataType(), aftAutoIncSmallInt);
    EXPECT_EQ(p.Value().BaseType(), bftSmallInt);
    EXPECT_EQ(p.Value().GetInteger(), 7);
  }
  EABSException unknownField = CatchEngineError([] { Parsed p("LASTAUTOINC(t_protocol, NOPE)"); });
  EXPECT_EQ(unknownField.NativeError(), 30337);
  EXPECT_NE(std::string(unknownField.what()).find("Field 'NOPE' not found"), std::string::npos);
  EXPECT_EQ(opener.open, 0);
  EXPECT_EQ(CatchEngineError([] { Parsed p("LASTAUTOINC(other, ID)"); }).NativeError(), 10999);
  SetAutoIncTableOpener(nullptr);
}

TEST(FunctionNodes, AggregatesFollowTheGroupProtocol) {
  testing::TestRecord record({{"V", aftInteger, 0, nullptr}});
  Parsed p("COUNT(DISTINCT V) * 10 + SUM(V)", &record);
  EXPECT_TRUE(p.expression.HasAggregate());
  EXPECT_FALSE(p.expression.IsCountAll());
  auto group = [&](std::vector<const char*> values) {
    p.expression.ResetAggregates();
    for (const char* v : values) {
      record.Set(0, v);
      p.expression.Accumulate();
    }
    TABSVariant& v = p.Value();
    return v.IsNull() ? int64_t(-1) : v.GetLargeInt();
  };
  EXPECT_EQ(group({"1", "1", "2"}), 24);
  // A new group forgets the values of the last one.
  EXPECT_EQ(group({"2", "3", nullptr}), 25);
  EXPECT_EQ(group({}), -1) << "SUM of no values is NULL";
  // The value may be asked more than once per group.
  group({"4"});
  EXPECT_EQ(p.Value().GetLargeInt(), 14);
  Parsed avg("AVG(V)", &record);
  avg.expression.ResetAggregates();
  for (const char* v : {"1", "2"}) {
    record.Set(0, v);
    avg.expression.Accumulate();
  }
  EXPECT_DOUBLE_EQ(avg.Value().GetFloat(), 1.5);
  EXPECT_DOUBLE_EQ(avg.Value().GetFloat(), 1.5);
}

TEST(FunctionNodes, CountAllTakesItsCountFromTheOperator) {
  Parsed p("COUNT(*)");
  EXPECT_TRUE(p.expression.IsCountAll());
  p.expression.ResetAggregates();
  p.expression.SetCount(12);
  EXPECT_EQ(p.Value().GetInteger(), 12);
  p.expression.Accumulate();
  EXPECT_EQ(p.Value().GetInteger(), 13);
}

class GroupBy : public TABSExprFieldSource {
 public:
  explicit GroupBy(bool grouping) : grouping_(grouping) {}
  bool FindField(std::string_view, std::string_view, TABSExprFieldLayout&) const override { return false; }
  bool IsGroupBy() const override { return grouping_; }

 private:
  bool grouping_;
};

TEST(FunctionNodes, AggregatesEvaluateOnlyInGrouping) {
  Parsed p("SUM(x)");
  GroupBy grouping(true), plain(false);
  EXPECT_TRUE(p.expression.Root()->CanEvaluateIn(&grouping, nullptr, false, nullptr));
  EXPECT_FALSE(p.expression.Root()->CanEvaluateIn(&plain, nullptr, false, nullptr));
  EXPECT_TRUE(p.expression.RefersOnlyTo("other"));
}

TEST(FunctionNodes, SizesAskedDuringPreparation) {
  testing::TestRecord record = testing::CaseRecord();  // NAME is STRING(10)
  struct Case {
    const char* text;
    int32_t size;
  } cases[] = {
      {"UPPER(NAME)", 10},
      {"SUBSTRING(NAME, 2)", 10},
      {"SUBSTRING(PRD_TYPE, 2)", 0},
      {"SUBSTRING(CAST(PRD_TYPE AS MEMO), 2, 7)", 7},
      {"SUBSTRING(CAST(PRD_TYPE AS MEMO), 2)", 4096},
      {"SUBSTRING(CAST(PRD_TYPE AS MEMO), 2, -3)", 0},
      {"TOSTRING(D, 'DD.MM.YYYY')", 10},
      {"CAST(PRD_TYPE AS STRING)", 11},
      {"CAST(F AS CHAR)", 26},
      {"CAST(L AS STRING)", 5},
      {"CAST(NAME AS STRING)", 10},
      {"CAST(NAME AS STRING(4))", 4},
      {"CAST(NAME AS STRING(-1))", 0},
      {"CAST(NAME AS INTEGER)", 0},
      {"MAX(NAME)", 10},
      {"CASE WHEN PRD_TYPE = 1 THEN NAME ELSE 'abcdefghijklmnop' END", 16},
      {"NAME || 'ab'", 12},
      {"NAME || PRD_TYPE", 21},  // the integer counts as its text width
      {"'x' + L", 6},
      {"PRD_TYPE + 1", 0},
  };
  for (const Case& c : cases) {
    Parsed p(c.text, &record);
    EXPECT_EQ(p.expression.GetDataSize(), c.size) << c.text;
  }
}

TEST(FunctionNodes, CaseBranchesOfAnotherTypeAreCastToTheResultType) {
  testing::TestRecord record = testing::CaseRecord();
  Parsed p("CASE WHEN PRD_TYPE = 2 THEN 1 ELSE F END", &record);
  EXPECT_EQ(p.expression.GetDataType(), aftFloat);
  p.expression.GetDataSize();
  EXPECT_NE(dynamic_cast<TABSExprNodeCast*>(p.expression.Root()->Child(1)), nullptr);
  EXPECT_EQ(dynamic_cast<TABSExprNodeCast*>(p.expression.Root()->Child(2)), nullptr);
  TABSVariant& v = p.Value();
  EXPECT_EQ(v.BaseType(), bftFloat);
  EXPECT_DOUBLE_EQ(v.GetFloat(), 2.5);
}

TEST(FunctionNodes, UnknownOperatorsAreEngineErrors) {
  struct Case {
    std::unique_ptr<TABSExprNode> node;
    int32_t code;
  };
  std::vector<Case> cases;
  cases.push_back({std::make_unique<TABSExprNodeDateFunction>(opCAST), 30130});
  cases.push_back({std::make_unique<TABSExprNodeAggregated>(opNOW), 30134});
  cases.push_back({std::make_unique<TABSExprNodeSystem>(opNOW), 30338});
  for (auto& c : cases) {
    c.node->AddChild(std::make_unique<TABSExprNodeConst>(TABSVariant(bftInteger)));
    EABSException e = CatchEngineError([&] {
      c.node->Accumulate();
      c.node->GetValue();
    });
    EXPECT_EQ(e.NativeError(), c.code);
  }
  EXPECT_EQ(CatchEngineError([] { TABSExprNodeDateFunction(opCAST).GetDataType(); }).NativeError(), 30287);
}

TEST(FunctionNodes, CopiesOfParsedTreesEvaluateAlike) {
  testing::TestRecord record = testing::CaseRecord();
  for (const char* text : {"TOSTRING(D, 'YYYY') || SUBSTRING(NAME FROM 2)", "ROUND(F, 0, RNDUP)",
                           "CASE NAME WHEN 'abc' THEN CAST(PRD_TYPE AS CHAR(1)) END"}) {
    Parsed p(text, &record);
    auto copy = p.expression.Root()->Clone();
    EXPECT_EQ(copy->GetValue().Compare(p.Value()), cmpEqual) << text;
  }
  Parsed blob("MIMETOBIN('YWJj')");
  auto copy = blob.expression.Root()->Clone();
  TABSVariant& bytes = copy->GetValue();
  ASSERT_EQ(bytes.BaseType(), bftBlob);
  EXPECT_EQ(std::string(static_cast<const char*>(bytes.Data()), static_cast<size_t>(bytes.DataSize())), "abc");
}

}  // namespace
}  // namespace tarvelon
