// Runs the case files of tests/values/data/expressions and .../functions
// (UTF-8 text; the engine sees cp1251). One case a line:
//   EXPR => TYPE VALUE            value (or condition) and its canonical field type
//   EXPR => accept | reject       EXPR as a table filter over the case record
//   EXPR => error CODE [TEXT]     parsing or evaluating raises CODE (message holds TEXT)
//   EXPR => fp TEXT               the platform's floating-point error TEXT
//   EXPR over A|B|NULL => ...     EXPR as an aggregate over one row per value
//                                 of the column V (empty after "over": no rows)
//   @ci on|off, @partial on|off   filter options for the following lines
//   @param NAME TYPE VALUE|NULL   a parameter of the following value lines
//                                 (TYPE a field type name; filters take none)
//   @column TYPE                  the field type of V for the following lines
// Fields refer to the columns of CaseRecord() in expressions/ and of
// FunctionRecord() in functions/.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "expression_fixture.h"
#include "support/ABSException.h"
#include "values/ABSCollation.h"
#include "values/ABSExpression.h"
#include "values/ABSFunctions.h"

namespace tarvelon {
namespace {

struct Options {
  bool caseInsensitive = false;
  bool partial = false;
  TABSAdvancedFieldType columnType = aftInteger;
  std::shared_ptr<TABSSQLParams> params = std::make_shared<TABSSQLParams>();
};

testing::TestRecord FunctionRecord() {
  return testing::TestRecord({
      {"I", aftInteger, 0, "7"},
      {"INULL", aftInteger, 0, nullptr},
      {"S", aftString, 10, "Abc"},
      {"SNULL", aftString, 10, nullptr},
      {"W", aftWideString, 10, "Wide"},
      {"F", aftFloat, 0, "-2.5"},
      {"D", aftDate, 0, "2019-03-31"},
      {"DNULL", aftDate, 0, nullptr},
      {"T", aftTime, 0, "10:20:30"},
      {"WD", aftWord, 0, "65535"},
  });
}

// "NAME TYPE VALUE" or "NAME TYPE NULL": appends the parameter; false when malformed.
bool AddParam(TABSSQLParams& params, const std::string& text) {
  size_t a = text.find(' ');
  size_t b = a == std::string::npos ? a : text.find(' ', a + 1);
  if (b == std::string::npos) return false;
  TABSBaseFieldType type = BaseTypeOf(FieldTypeByName(text.substr(a + 1, b - a - 1)));
  if (type == bftUnknown) return false;
  TABSSQLParam* param = params.AddParam();
  param->Name = text.substr(0, a);
  *static_cast<TABSVariant*>(param) = TABSVariant(type);
  std::string value = Utf8ToAnsi(text.substr(b + 1));
  if (value != "NULL") param->SetString(value);
  return true;
}

std::string Shown(TABSAdvancedFieldType type, const TABSVariant* value) {
  std::string text;
  if (!value || value->IsNull()) text = "NULL";
  else if (value->BaseType() == bftBlob)
    text.assign(static_cast<const char*>(value->Data()), static_cast<size_t>(value->DataSize()));
  else text = value->GetString();
  return std::string(FieldTypeName(type)) + " " + AnsiToUtf8(text);
}

void Parse(TABSExpression& expression, const std::string& text, const Options& options,
           TABSExprFieldSource* record, std::unique_ptr<TABSLexer>& lexer) {
  lexer = std::make_unique<TABSLexer>(Utf8ToAnsi(text), false, options.params.get());
  if (!lexer->NextCommand()) throw EABSException(30119, "Blank SQL command");
  expression.Cursor = record;
  expression.CaseInsensitive = options.caseInsensitive;
  expression.PartialCompare = options.partial;
  ParseValueOrCondition(expression, *lexer);
}

std::string Evaluate(const std::string& text, const Options& options, testing::TestRecord& record) {
  std::unique_ptr<TABSLexer> lexer;
  TABSExpression expression;
  Parse(expression, text, options, &record, lexer);
  TABSAdvancedFieldType type = expression.GetDataType();
  return Shown(type, expression.GetValue(true));
}

std::string Filter(const std::string& text, const Options& options, testing::TestRecord& record) {
  TABSExpression expression;
  expression.ParseFilter(&record, Utf8ToAnsi(text), options.caseInsensitive, options.partial);
  expression.SetRecordBuffer(record.CurrentRecord());
  return expression.GetBoolean() ? "accept" : "reject";
}

std::string Aggregate(const std::string& text, const std::string& rows, const Options& options) {
  testing::TestRecord record({{"V", options.columnType, 20, nullptr}});
  std::unique_ptr<TABSLexer> lexer;
  TABSExpression expression;
  Parse(expression, text, options, &record, lexer);
  EXPECT_TRUE(expression.HasAggregate()) << text;
  expression.ResetAggregates();
  size_t start = 0;
  while (start < rows.size()) {
    size_t bar = rows.find('|', start);
    if (bar == std::string::npos) bar = rows.size();
    std::string value = Utf8ToAnsi(rows.substr(start, bar - start));
    record.Set(0, value == "NULL" ? nullptr : value.c_str());
    expression.Accumulate();
    start = bar + 1;
  }
  TABSAdvancedFieldType type = expression.GetDataType();
  return Shown(type, expression.GetValue(true));
}

// Applies an "@" line to the options; false when it is not understood.
bool ApplyOption(const std::string& line, Options& options) {
  bool on = line.find(" on") != std::string::npos;
  if (line.rfind("@ci", 0) == 0) options.caseInsensitive = on;
  else if (line.rfind("@partial", 0) == 0) options.partial = on;
  else if (line.rfind("@param ", 0) == 0) return AddParam(*options.params, line.substr(7));
  else if (line.rfind("@column ", 0) == 0) {
    options.columnType = FieldTypeByName(line.substr(8));
    return options.columnType != aftUnknown;
  } else return false;
  return true;
}

void RunFile(const std::filesystem::path& path, testing::TestRecord record) {
  std::ifstream in(path);
  std::string line;
  int number = 0;
  Options options;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::string where = path.filename().string() + ":" + std::to_string(number) + ": " + line;
    if (line[0] == '@') {
      if (!ApplyOption(line, options)) ADD_FAILURE() << where;
      continue;
    }
    size_t arrow = line.rfind(" => ");
    if (arrow == std::string::npos) {
      ADD_FAILURE() << "no ' => ' in " << where;
      continue;
    }
    std::string text = line.substr(0, arrow);
    std::string expected = line.substr(arrow + 4);
    bool filter = expected == "accept" || expected == "reject";
    size_t over = text.find(" over");
    std::string actual;
    try {
      if (filter) actual = Filter(text, options, record);
      else if (over != std::string::npos)
        actual = Aggregate(text.substr(0, over), over + 6 <= text.size() ? text.substr(over + 6) : "", options);
      else actual = Evaluate(text, options, record);
    } catch (const EABSException& e) {
      actual = "error " + std::to_string(e.NativeError());
      std::string message = AnsiToUtf8(e.what());
      std::string wanted = expected.size() > actual.size() ? expected.substr(actual.size() + 1) : "";
      if (expected.rfind(actual, 0) == 0 && message.find(wanted) != std::string::npos) actual = expected;
      else actual += " " + message;
    } catch (const EMathError& e) {
      actual = std::string("fp ") + e.what();
    }
    EXPECT_EQ(actual, expected) << where;
  }
}

// The case files of a folder of the test data, in name order.
std::vector<std::filesystem::path> CaseFiles(const char* folder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  std::filesystem::path path = std::filesystem::path(TARVELON_TEST_DATA) / folder;
  for (const auto& entry : std::filesystem::directory_iterator(path, error))
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// One test a case file, named after the file.
std::string FileName(const ::testing::TestParamInfo<std::filesystem::path>& info) {
  std::string name = info.param.stem().string();
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

class ExpressionCases : public ::testing::TestWithParam<std::filesystem::path> {};
TEST_P(ExpressionCases, File) { RunFile(GetParam(), testing::CaseRecord()); }
INSTANTIATE_TEST_SUITE_P(Expressions, ExpressionCases, ::testing::ValuesIn(CaseFiles("expressions")), FileName);

class FunctionCases : public ::testing::TestWithParam<std::filesystem::path> {};
TEST_P(FunctionCases, File) { RunFile(GetParam(), FunctionRecord()); }
INSTANTIATE_TEST_SUITE_P(Functions, FunctionCases, ::testing::ValuesIn(CaseFiles("functions")), FileName);

TEST(CaseFolders, EachHoldsCaseFiles) {
  EXPECT_GT(CaseFiles("expressions").size(), 0u);
  EXPECT_GT(CaseFiles("functions").size(), 0u);
}

}  // namespace
}  // namespace tarvelon
