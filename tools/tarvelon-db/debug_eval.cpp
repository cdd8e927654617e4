// tarvelon-db debug eval: parses an expression without a table (as a value
// expression, or as a search condition when no value expression takes the
// whole text), evaluates it and prints the canonical field type name of the
// result, a tab, and the value as text ("NULL" for NULL).
#include <cstdio>
#include <string>
#include <vector>

#include "Verbs.h"
#include "sql/ABSLexer.h"
#include "support/ABSException.h"
#include "values/ABSCollation.h"
#include "values/ABSExpression.h"

namespace tarvelon::tools {
namespace {

int RunDebugEval(const std::vector<std::string>& rawArgs) {
  const std::vector<std::string> args = DropOptionEnd(rawArgs);
  if (args.size() != 1) throw UsageError(args.empty() ? "missing expression" : "one expression expected");
  try {
    TABSSQLParams noParams;
    TABSLexer lexer(Utf8ToAnsi(args[0]), false, &noParams);
    if (!lexer.NextCommand()) throw EABSException(30119, "Blank SQL command");
    TABSExpression expression;
    ParseValueOrCondition(expression, lexer);
    TABSAdvancedFieldType type = expression.GetDataType();
    TABSVariant* value = expression.GetValue(true);
    std::string text;
    if (!value || value->IsNull()) text = "NULL";
    else if (value->BaseType() == bftBlob)  // bytes (MIMETOBIN) as they are
      text.assign(static_cast<const char*>(value->Data()), static_cast<size_t>(value->DataSize()));
    else text = AnsiToUtf8(value->GetString());
    std::printf("%s\t%s\n", FieldTypeName(type), text.c_str());
  } catch (const EABSException& e) {
    std::fprintf(stderr, "%s\n", AnsiToUtf8(e.what()).c_str());
    return 1;
  }
  return 0;
}

VerbRegistrar reg({"debug", "eval"}, "EXPR", &RunDebugEval);

}  // namespace
}  // namespace tarvelon::tools
