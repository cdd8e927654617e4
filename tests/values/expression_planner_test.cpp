// The operations the planner and the cursor ask of a parsed expression:
// conjunctions, distribution to joins, join keys, index search conditions,
// key lookups, defaults, limits and the function table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "expression_fixture.h"
#include "support/ABSException.h"
#include "tests/EngineErrors.h"
#include "support/ABSMemoryManager.h"
#include "values/ABSExpression.h"

namespace tarvelon {
namespace {

using testing::CodeOf;
using testing::TestRecord;

std::unique_ptr<TABSExpression> Filter(TestRecord& record, const std::string& text) {
  auto e = std::make_unique<TABSExpression>();
  e->ParseFilter(&record, text, false, false);
  e->SetRecordBuffer(record.CurrentRecord());
  return e;
}

TEST(ExpressionPlanner, FlattenAndAndWith) {
  TestRecord record = testing::CaseRecord();
  auto e = Filter(record, "PRD_TYPE = 1 AND (NAME = 'Abc' AND (X = 'b' AND CNT_ST = 'a'))");
  ASSERT_EQ(e->Root()->Operator, opAND);
  EXPECT_EQ(e->Root()->Children.size(), 4u);
  EXPECT_TRUE(e->GetBoolean());

  auto other = Filter(record, "F > 2 AND D IS NOT NULL");
  e->AndWith(*other);
  EXPECT_TRUE(other->IsEmpty());
  EXPECT_EQ(e->Root()->Children.size(), 6u);
  EXPECT_TRUE(e->GetBoolean());

  TABSExpression empty;
  EXPECT_TRUE(empty.IsEmpty());
  EXPECT_TRUE(empty.RefersOnlyTo("A"));
  EXPECT_EQ(CodeOf([&] { empty.GetBoolean(); }), 30110);
  empty.AndWith(*e);
  EXPECT_FALSE(empty.IsEmpty());
  EXPECT_TRUE(empty.RefersOnlyTo("prd_type; name ;X;CNT_ST;F;D"));
  EXPECT_FALSE(empty.RefersOnlyTo("PRD_TYPE"));
}

// A join with two inputs, each answering for its own columns.
class FakeJoin : public TABSExprJoinTarget {
 public:
  FakeJoin(TABSExprFieldSource* source, FakeJoin* left = nullptr, FakeJoin* right = nullptr, bool outer = false)
      : source_(source), left_(left), right_(right), outer_(outer) {}
  TABSExprFieldSource* Source() override { return source_; }
  TABSExprJoinTarget* LeftInput() override { return left_; }
  TABSExprJoinTarget* RightInput() override { return right_; }
  bool IsOuterJoin() const override { return outer_; }
  void AddCondition(std::unique_ptr<TABSExpression> condition) override { conditions.push_back(std::move(condition)); }
  std::vector<std::unique_ptr<TABSExpression>> conditions;

 private:
  TABSExprFieldSource* source_;
  FakeJoin* left_;
  FakeJoin* right_;
  bool outer_;
};

class BothSources : public TABSExprFieldSource {
 public:
  BothSources(TABSExprFieldSource& a, TABSExprFieldSource& b) : a_(a), b_(b) {}
  bool FindField(std::string_view t, std::string_view f, TABSExprFieldLayout& l) const override {
    return a_.FindField(t, f, l) || b_.FindField(t, f, l);
  }

 private:
  TABSExprFieldSource& a_;
  TABSExprFieldSource& b_;
};

TEST(ExpressionPlanner, DistributeToJoinsAndExtractJoinKeys) {
  TestRecord a({{"A1", aftInteger, 0, "1"}, {"A2", aftInteger, 0, "2"}, {"A3", aftInteger, 0, "3"}});
  TestRecord b({{"B1", aftInteger, 0, "1"}, {"B2", aftInteger, 0, "3"}});
  BothSources both(a, b);
  const char* text = "A2 = 2 AND B1 = 1 AND A1 = B1 AND B2 = A3 AND A2 < 9";
  {
    FakeJoin left(&a), right(&b), join(&both, &left, &right);
    TABSExpression expression;
    TABSSQLParams params;
    TABSLexer lexer(text, false, &params);
    ASSERT_TRUE(lexer.NextCommand());
    expression.ParseCondition(nullptr, lexer);
    expression.DistributeToJoins(&join, nullptr, false, true, nullptr);
    EXPECT_TRUE(expression.IsEmpty());
    ASSERT_EQ(left.conditions.size(), 1u);
    EXPECT_EQ(left.conditions[0]->Root()->Children.size(), 2u);  // A2 = 2 AND A2 < 9
    ASSERT_EQ(right.conditions.size(), 1u);
    EXPECT_EQ(right.conditions[0]->Root()->Operator, opEQ);      // B1 = 1
    ASSERT_EQ(join.conditions.size(), 1u);
    EXPECT_EQ(join.conditions[0]->Root()->Children.size(), 2u);  // the two join keys

    std::vector<std::pair<std::string, std::string>> first, second;
    EXPECT_EQ(join.conditions[0]->ExtractJoinKeys(&a, &b, first, second), 2);
    EXPECT_TRUE(join.conditions[0]->IsEmpty());
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].second, "A1");
    EXPECT_EQ(second[0].second, "B1");
    EXPECT_EQ(first[1].second, "B2");  // the left operand, whichever side it resolves in
    EXPECT_EQ(second[1].second, "A3");
  }
  {
    // The inputs of an outer join receive nothing.
    FakeJoin left(&a), right(&b), join(&both, &left, &right, true);
    TABSExpression expression;
    TABSSQLParams params;
    TABSLexer lexer(text, false, &params);
    ASSERT_TRUE(lexer.NextCommand());
    expression.ParseCondition(nullptr, lexer);
    expression.DistributeToJoins(&join, nullptr, false, true, nullptr);
    EXPECT_TRUE(left.conditions.empty());
    EXPECT_TRUE(right.conditions.empty());
    ASSERT_EQ(join.conditions.size(), 1u);
    EXPECT_EQ(join.conditions[0]->Root()->Children.size(), 5u);
  }
  {
    TestRecord c({{"A1", aftInteger, 0, "1"}});
    TABSExpression expression;
    TABSSQLParams params;
    TABSLexer lexer("A1 = B1", false, &params);
    ASSERT_TRUE(lexer.NextCommand());
    expression.ParseCondition(nullptr, lexer);
    std::vector<std::pair<std::string, std::string>> first, second;
    EXPECT_EQ(CodeOf([&] { expression.ExtractJoinKeys(&a, &c, first, second); }), 10404);
  }
}

struct IndexCase {
  const char* condition;
  bool descending;
  int kind;                      // 0: no condition
  const char* column = nullptr;  // the index column; PRD_TYPE or NAME when not given
  bool caseInsensitive = false;  // of the index column
};

TEST(ExpressionPlanner, IndexConditionKinds) {
  TestRecord record = testing::CaseRecord();
  const IndexCase cases[] = {
      {"PRD_TYPE = 5", false, 1},       {"PRD_TYPE > 5", false, 3},  {"5 > PRD_TYPE", false, 2},
      {"PRD_TYPE > 5", true, 2},        {"PRD_TYPE < 5", true, 3},   {"PRD_TYPE <= 5", false, 4},
      {"PRD_TYPE >= 5", false, 5},      {"PRD_TYPE >= 5", true, 4},  {"PRD_TYPE IS NULL", false, 1},
      {"PRD_TYPE IS NOT NULL", false, 3}, {"PRD_TYPE IS NOT NULL", true, 2},
      {"PRD_TYPE <> 5", false, 0},      {"NAME LIKE 'a%'", false, 0}, {"NAME = 'x'", false, 1},
      {"PRD_TYPE + 0 = 5", false, 0},   {"F = 5", false, 0},
      // a text constant must fit the column (3 characters, wide or not)
      {"W = 'abc'", false, 1, "W"},     {"W = 'abcd'", false, 0, "W"},
      {"CNT_ST = 'a'", false, 1, "CNT_ST"}, {"CNT_ST = 'ab'", false, 0, "CNT_ST"},
      // UPPER or LOWER of a field: every case of the field matches, so only an
      // index without regard to case answers, and only for a folded constant
      {"UPPER(NAME) = 'ABC'", false, 1, "NAME", true}, {"UPPER(NAME) = 'ABC'", false, 0, "NAME", false},
      {"UPPER(NAME) = 'Abc'", false, 0, "NAME", true}, {"'abc' < LOWER(NAME)", false, 3, "NAME", true},
      {"NAME = 'Abc'", false, 0, "NAME", true},
  };
  for (const auto& c : cases) {
    auto e = Filter(record, c.condition);
    TABSExprIndexDef index;
    index.IndexID = 7;
    index.Columns.push_back(
        {c.column ? c.column : c.condition[0] == 'N' ? "NAME" : "prd_type", c.descending, c.caseInsensitive});
    std::vector<TABSExprSearchCondition> conditions;
    e->FindIndexConditions({index}, conditions, 0);
    if (c.kind == 0) {
      EXPECT_TRUE(conditions.empty()) << c.condition;
      continue;
    }
    ASSERT_EQ(conditions.size(), 1u) << c.condition;
    EXPECT_EQ(conditions[0].Kind, c.kind) << c.condition << (c.descending ? " desc" : "");
    EXPECT_EQ(conditions[0].IndexID, 7);
    EXPECT_EQ(conditions[0].KeyColumnCount, 1);
  }
}

// While a range drives a scan, the conjuncts it guarantees leave the
// expression; what is left must still reject every record of the range on
// which the whole condition is not TRUE, here the records whose field is NULL.
TEST(ExpressionPlanner, RangesOverNullKeysKeepStrictComparisons) {
  TestRecord record = testing::CaseRecord();
  const std::pair<const char*, bool> cases[] = {
      // condition on PRD_NULL or SNULL (NULL), whether the range holds NULL keys
      {"PRD_NULL < 5", true},  {"PRD_NULL <= 5", true}, {"5 > PRD_NULL", true},
      {"PRD_NULL > 5", false}, {"PRD_NULL = 5", false}, {"SNULL < 'b'", true},
      {"PRD_NULL = NULL", true},
  };
  for (const bool descending : {false, true}) {
    for (auto [text, nullsInRange] : cases) {
      auto e = Filter(record, text);
      bool whole = e->GetBoolean();
      TABSExprIndexDef index;
      index.Columns.push_back({std::string(text).find("SNULL") != std::string::npos ? "SNULL" : "PRD_NULL",
                               descending, false});
      std::vector<TABSExprSearchCondition> conditions;
      e->FindIndexConditions({index}, conditions, 0);
      ASSERT_EQ(conditions.size(), 1u) << text;
      e->DetachConditionNodes(conditions, 0, -1);
      bool left = e->IsEmpty() || e->GetBoolean();
      if (nullsInRange) {
        EXPECT_EQ(left, whole) << text << (descending ? " desc" : "");
      }
      e->ReattachConditionNodes(conditions, 0, -1);
      EXPECT_EQ(e->GetBoolean(), whole) << text;
    }
  }
  // A NULL bound from the enclosing row: strict "=" holds for no record.
  TestRecord outer({{"OX", aftInteger, 0, nullptr}});
  auto comparison = std::make_unique<TABSExprNodeComparison>(opEQ);
  comparison->AddChild(std::make_unique<TABSExprNodeField>("", "PRD_NULL"))->BindToCursor(&record, nullptr, nullptr);
  TABSExprFieldLayout layout;
  ASSERT_TRUE(outer.FindField("", "OX", layout));
  static_cast<TABSExprNodeField*>(comparison->AddChild(std::make_unique<TABSExprNodeField>("", "OX")))->Bind(layout, true);
  TABSExpression e;
  e.SetRoot(std::move(comparison));
  e.SetRecordBuffer(record.CurrentRecord(), 0);
  e.SetRecordBuffer(outer.CurrentRecord(), 1);
  EXPECT_FALSE(e.GetBoolean());
  TABSExprIndexDef index;
  index.Columns.push_back({"PRD_NULL", false, false});
  std::vector<TABSExprSearchCondition> conditions;
  e.FindIndexConditions({index}, conditions, 0);
  ASSERT_EQ(conditions.size(), 1u);
  EXPECT_EQ(conditions[0].Kind, sckEqual);
  EXPECT_TRUE(conditions[0].KeyValues[0].IsNull());
  e.DetachConditionNodes(conditions, 0, -1);
  EXPECT_FALSE(e.IsEmpty());
  EXPECT_FALSE(e.GetBoolean());
}

TEST(ExpressionPlanner, IndexConditionsGrowDetachAndReattach) {
  TestRecord record = testing::CaseRecord();
  TABSExprIndexDef index;
  index.IndexID = 3;
  index.Columns = {{"PRD_TYPE", false, false}, {"NAME", false, false}};

  auto e = Filter(record, "NAME = 'Abc' AND PRD_TYPE = 1 AND F > 1");
  std::vector<TABSExprSearchCondition> conditions;
  e->FindIndexConditions({index}, conditions, 0);
  ASSERT_EQ(conditions.size(), 1u);
  EXPECT_TRUE(e->ExtendSearchCondition(conditions[0], index));
  EXPECT_EQ(conditions[0].KeyColumnCount, 2);
  EXPECT_EQ(conditions[0].KeyValues[1].GetString(), "Abc");
  EXPECT_FALSE(e->ExtendSearchCondition(conditions[0], index));

  e->DetachConditionNodes(conditions, 0, -1);
  EXPECT_EQ(e->Root()->Children.size(), 1u);  // F > 1 is still tested
  record.Set(2, "zzz");  // the index range would exclude this; the expression no longer looks
  EXPECT_TRUE(e->GetBoolean());
  e->ReattachConditionNodes(conditions, 0, -1);
  EXPECT_EQ(e->Root()->Children.size(), 3u);
  EXPECT_FALSE(e->GetBoolean());

  // Only equalities grow a condition.
  auto range = Filter(record, "PRD_TYPE > 0 AND NAME = 'Abc'");
  conditions.clear();
  range->FindIndexConditions({index}, conditions, 0);
  ASSERT_EQ(conditions.size(), 1u);
  EXPECT_FALSE(range->ExtendSearchCondition(conditions[0], index));

  // A temporary index of another session is not used; one without columns is refused.
  TABSExprIndexDef temporary = index;
  temporary.Temporary = true;
  temporary.SessionID = 5;
  conditions.clear();
  range->FindIndexConditions({temporary}, conditions, 4);
  EXPECT_TRUE(conditions.empty());
  range->FindIndexConditions({temporary}, conditions, 5);
  EXPECT_EQ(conditions.size(), 1u);
  EXPECT_EQ(CodeOf([&] { range->FindIndexConditions({TABSExprIndexDef()}, conditions, 0); }), 20057);
}

// A cursor that also knows NAME as N.
class Renaming : public TABSExprFieldSource {
 public:
  explicit Renaming(TestRecord& record) : record_(record) {}
  bool FindField(std::string_view t, std::string_view f, TABSExprFieldLayout& l) const override {
    return record_.FindField(t, f == "N" ? "NAME" : f, l);
  }
  const uint8_t* CurrentRecord() const override { return record_.CurrentRecord(); }

 private:
  TestRecord& record_;
};

TEST(ExpressionPlanner, RebindingFindsTheResolvedName) {
  TestRecord record = testing::CaseRecord();
  Renaming renaming(record);
  TABSExpression e;
  e.ParseFilter(&renaming, "N = 'Abc'", false, false);
  EXPECT_TRUE(e.GetBoolean());
  e.BindToCursor(&record);
  EXPECT_TRUE(e.GetBoolean());
  // ... which the plain record does not know by the name N itself
  EXPECT_EQ(CodeOf([&] { TABSExpression().ParseFilter(&record, "N = 'Abc'", false, false); }), 30115);
}

TEST(ExpressionPlanner, LocateAndKeyComparison) {
  TestRecord record = testing::CaseRecord();
  auto locate = [&](const std::string& names, std::vector<TABSVariant> values) {
    TABSExpression e;
    e.BuildLocate(&record, names, values, false, false);
    e.SetRecordBuffer(record.CurrentRecord());
    return e.GetBoolean();
  };
  TABSVariant one, abc, other, null(bftInteger), day;
  one.SetInteger(1);
  abc.SetString("Abc");
  other.SetString("x");
  day.SetInteger(737149);  // a serial date-time given as an integer: 2018-03-31
  EXPECT_TRUE(locate("PRD_TYPE; name", {one, abc}));
  EXPECT_FALSE(locate("PRD_TYPE;NAME", {one, other}));
  EXPECT_TRUE(locate("PRD_NULL", {null}));  // not strict: a NULL key finds NULL
  EXPECT_EQ(CodeOf([&] { locate("PRD_TYPE;NAME", {one}); }), 30112);
  EXPECT_EQ(CodeOf([&] { locate("NOPE", {one}); }), 30115);
  TABSVariant serial;
  serial.SetFloat(43555.0);  // 2019-03-31
  EXPECT_TRUE(locate("D", {serial}));

  TABSExpression key;
  key.BuildKeyComparison(&record, "PRD_TYPE", opGE, one);
  key.SetRecordBuffer(record.CurrentRecord());
  EXPECT_TRUE(key.GetBoolean());
  std::string table, field;
  EXPECT_EQ(CodeOf([&] { key.GetFieldName(table, field); }), 30198);

  // Nothing to parse: a blank filter, or a lexer past its last token.
  EXPECT_EQ(CodeOf([&] { TABSExpression().ParseFilter(&record, " \t ", false, false); }), 30119);
  const std::pair<void (TABSExpression::*)(TABSExprQuery*, TABSLexer&), int32_t> ends[] = {
      {&TABSExpression::ParseCondition, 30118},
      {&TABSExpression::ParseValueExpression, 30136},
      {&TABSExpression::ParseSubqueryExpression, 30497}};
  for (auto [parse, code] : ends) {
    TABSLexer lexer("1", true, nullptr);
    ASSERT_TRUE(lexer.NextCommand());
    lexer.SetTokenIndex(1);
    TABSExpression e;
    EXPECT_EQ(CodeOf([&] { (e.*parse)(nullptr, lexer); }), code);
  }

  // A field never resolved reads nothing from a record it is handed.
  TABSExpression unbound;
  unbound.ParseFilter(nullptr, "PRD_TYPE = 1", false, false);
  unbound.SetRecordBuffer(record.CurrentRecord());
  EXPECT_EQ(CodeOf([&] { unbound.GetBoolean(); }), 30196);
}

TEST(ExpressionPlanner, TryParseValueAndDefaults) {
  const std::pair<const char*, bool> values[] = {
      {"1 + 2", true}, {"'a' || 'b'", true}, {"1 +", false}, {"a b", false}, {"", false}, {"(1", false},
      {"NAME", true}};
  for (auto [text, ok] : values) {
    TABSExpression e;
    EXPECT_EQ(e.TryParseValue(text), ok) << text;
  }
  const std::pair<const char*, bool> defaults[] = {
      {"'abc'", true}, {"5", false}, {"NAME", false}, {"1+1", true}, {"abc def", false}};
  for (auto [text, expression] : defaults) {
    TABSVariant stored;
    stored.SetString(text);
    EXPECT_EQ(IsExpressionDefault(stored), expression) << text;
  }
  EXPECT_FALSE(IsExpressionDefault(TABSVariant(bftString)));
}

TEST(ExpressionPlanner, DeepNestingIsRefused) {
  TestRecord record = testing::CaseRecord();
  const std::string cases[] = {
      std::string(10000, '(') + "1" + std::string(10000, ')'),
      std::string(10000, '(') + "PRD_TYPE = 1" + std::string(10000, ')'),
      "1" + [] { std::string s; for (int i = 0; i < 5000; ++i) s += " * 1"; return s; }(),
  };
  for (const auto& text : cases) {
    int32_t code = CodeOf([&] { Filter(record, text); });
    EXPECT_TRUE(code == 10150 || code == 10152) << code;
  }
  // A long list of alternatives is no deeper than one.
  std::string many = "PRD_TYPE = 0";
  for (int i = 1; i < 3000; ++i) many += " OR PRD_TYPE = " + std::to_string(i);
  EXPECT_TRUE(Filter(record, many)->GetBoolean());
  // Moderate nesting parses in linear time.
  std::string nested = std::string(60, '(') + "'a'" + std::string(60, ')') + " || 'b' = 'ab'";
  EXPECT_TRUE(Filter(record, nested)->GetBoolean());
}

TEST(ExpressionPlanner, EvaluationDoesNotAllocate) {
  TestRecord record = testing::CaseRecord();
  auto e = Filter(record, "PRD_TYPE + PRD_TYPE * 2 > 1 AND NAME LIKE 'A%' AND X IN ('a', 'b') AND F BETWEEN 1 AND 3");
  ASSERT_TRUE(e->GetBoolean());
  uint64_t before = MemoryManager().AllocationCount();
  for (int i = 0; i < 100; ++i) {
    e->SetRecordBuffer(record.CurrentRecord());
    ASSERT_TRUE(e->GetBoolean());
  }
  EXPECT_EQ(MemoryManager().AllocationCount(), before);
}

TEST(ExpressionPlanner, FunctionsPlugIntoTheGrammar) {
  // TWICE(x): a stand-in for a built-in numeric function.
  RegisterExprFunction(TABSFunctionPlace::Factor, "twice", [](TABSExprParser& p) -> std::unique_ptr<TABSExprNode> {
    p.Advance();
    if (!p.AcceptKind(tktLeftParenthesis)) return nullptr;
    auto arg = p.ParseValueExpression();
    if (!arg || !p.AcceptKind(tktRightParenthesis)) return nullptr;
    auto node = std::make_unique<TABSExprNodeArithmetic>(opMUL);
    node->AddChild(std::move(arg));
    TABSVariant two;
    two.SetInteger(2);
    node->AddChild(std::make_unique<TABSExprNodeConst>(two));
    return node;
  });
  TestRecord record = testing::CaseRecord();
  EXPECT_TRUE(Filter(record, "TWICE(PRD_TYPE + 1) + 1 = 5")->GetBoolean());
  EXPECT_EQ(CodeOf([&] { Filter(record, "TWICE(1 = 2"); }), 30059);
}

}  // namespace
}  // namespace tarvelon

namespace tarvelon {
namespace {

// Subqueries through a stand-in runner: "(SELECT EMPTY)" has no rows,
// "(SELECT ONE)" the row 1, "(SELECT MANY)" the rows 1, 2, 3, "(SELECT NULLS)"
// the rows 1 and NULL; every result field is INTEGER.
constexpr int kNullRow = -1;
class FakeResult : public TABSExprSubqueryResult {
 public:
  FakeResult(std::vector<int> rows, int& reads) : rows_(std::move(rows)), reads_(reads) {}
  int FieldCount() const override { return 1; }
  int64_t RowCount() const override { return int64_t(rows_.size()); }
  void GetValue(int64_t row, int, TABSVariant& cell) const override {
    ++reads_;
    cell.SetInteger(rows_[size_t(row)]);
    if (rows_[size_t(row)] == kNullRow) cell.SetNull();
  }
  TABSAdvancedFieldType FieldType(int) const override { return aftInteger; }

 private:
  std::vector<int> rows_;
  int& reads_;
};

class FakeQuery : public TABSExprQuery, public TABSExprSubqueryRunner {
 public:
  explicit FakeQuery(TABSLexer& lexer) : lexer_(lexer) {}
  TABSExprSubqueryRunner* SubqueryRunner() override { return this; }
  bool Skip(bool& uncorrelated) override {
    uncorrelated = !correlated;
    lexer_.SetTokenIndex(lexer_.GetTokenIndex() + 2);  // SELECT and its word
    return true;
  }
  std::unique_ptr<TABSExprSubqueryResult> Run(int32_t tokenIndex) override {
    ++runs;
    std::string word = lexer_.Command(0).Tokens[size_t(tokenIndex) + 1].Text;
    std::vector<int> rows{1, 2, 3};
    if (word == "EMPTY") rows = {};
    if (word == "ONE") rows = {1};
    if (word == "NULLS") rows = {1, kNullRow};
    return std::make_unique<FakeResult>(rows, reads);
  }
  int runs = 0;
  int reads = 0;  // row values read from results
  bool correlated = false;  // of the subqueries parsed from now on

 private:
  TABSLexer& lexer_;
};

TEST(ExpressionPlanner, SubqueriesThroughTheQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"5 > ALL (SELECT EMPTY)", "False"},  {"5 > ALL (SELECT MANY)", "True"},
      {"2 > ALL (SELECT MANY)", "False"},   {"2 > ANY (SELECT MANY)", "True"},
      {"0 = SOME (SELECT MANY)", "False"},  {"2 IN (SELECT MANY)", "True"},
      {"4 NOT IN (SELECT MANY)", "True"},   {"EXISTS (SELECT EMPTY)", "False"},
      {"EXISTS ((SELECT ONE))", "True"},    {"(SELECT ONE) = 1", "True"},
      {"(SELECT MANY) = 1", "error 20247"}, {"(SELECT EMPTY) = 1", "error 20249"},
      {"(SELECT MANY) + 1 = 2", "True"},
      // IN over a subquery is a lookup: TRUE or FALSE, a NULL finding a NULL row
      {"NULL IN (SELECT MANY)", "False"},   {"NULL IN (SELECT NULLS)", "True"},
      {"NULL NOT IN (SELECT MANY)", "True"}, {"3 IN (SELECT NULLS)", "False"},
  };
  for (auto [text, expected] : cases) {
    TABSLexer lexer(text, true, nullptr);
    ASSERT_TRUE(lexer.NextCommand());
    FakeQuery query(lexer);
    TABSExpression e;
    std::string actual;
    try {
      e.ParseCondition(&query, lexer);
      EXPECT_EQ(lexer.PeekToken(0), nullptr) << text;
      actual = e.GetValue(true)->GetString();
      e.GetValue(true);
      EXPECT_EQ(query.runs, 1) << "an uncorrelated subquery runs once: " << text;
    } catch (const EABSException& ex) {
      actual = "error " + std::to_string(ex.NativeError());
    }
    EXPECT_EQ(actual, expected) << text;
  }
}

TEST(ExpressionPlanner, SubqueryTypeAndRepeatedLookups) {
  // The type of a subquery is its first field's, also without rows.
  {
    TABSLexer lexer("(SELECT EMPTY)", true, nullptr);
    ASSERT_TRUE(lexer.NextCommand());
    FakeQuery query(lexer);
    TABSExpression e;
    e.ParseValueExpression(&query, lexer);
    EXPECT_EQ(e.GetDataType(), aftInteger);
    EXPECT_TRUE(e.GetValue(true)->IsNull());
  }
  // An uncorrelated IN lookup of the value looked up last is not repeated.
  TABSLexer lexer("3 IN (SELECT MANY)", true, nullptr);
  ASSERT_TRUE(lexer.NextCommand());
  FakeQuery query(lexer);
  TABSExpression e;
  e.ParseCondition(&query, lexer);
  EXPECT_TRUE(e.GetBoolean());
  int reads = query.reads;
  EXPECT_TRUE(e.GetBoolean());
  EXPECT_EQ(query.reads, reads);
  EXPECT_EQ(query.runs, 1);
}

TEST(ExpressionPlanner, CorrelatedSubqueriesStayWhereTheirColumnsAre) {
  TestRecord a({{"A1", aftInteger, 0, "1"}});
  for (bool correlated : {false, true}) {
    TABSLexer lexer("A1 = 1 AND EXISTS (SELECT ONE)", true, nullptr);
    ASSERT_TRUE(lexer.NextCommand());
    FakeQuery query(lexer);
    query.correlated = correlated;
    TABSExpression e;
    e.ParseCondition(&query, lexer);
    FakeJoin scan(&a);
    e.DistributeToJoins(&scan, nullptr, false, true, nullptr);
    ASSERT_EQ(scan.conditions.size(), 1u);
    EXPECT_EQ(e.IsEmpty(), !correlated);
    if (correlated) {
      ASSERT_EQ(e.Root()->Children.size(), 1u);
      EXPECT_EQ(e.Root()->Child(0)->Operator, opEXISTS);
    }
  }
}

TEST(ExpressionPlanner, SelectAliasesResolveToRealFields) {
  TABSLexer lexer("total > 1 AND t.n = 2 AND u.n = 3 AND e = 4", true, nullptr);
  ASSERT_TRUE(lexer.NextCommand());
  TABSExpression e;
  e.ParseCondition(nullptr, lexer);
  e.ResolveSelectAliases({{"TOTAL", "t", "PRD_SUM", false}, {"n", "t", "KND_N", false}, {"E", "", "", true}});
  auto field = [&](int i) { return static_cast<TABSExprNodeField*>(e.Root()->Child(size_t(i))->Child(0)); };
  EXPECT_EQ(field(0)->FullName(), "t.PRD_SUM");
  EXPECT_EQ(field(1)->FullName(), "t.KND_N");
  EXPECT_EQ(field(2)->FullName(), "u.n");
  EXPECT_EQ(field(3)->FullName(), "e");
}

}  // namespace
}  // namespace tarvelon
