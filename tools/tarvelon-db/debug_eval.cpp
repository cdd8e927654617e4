// tarvelon-db debug eval: parses an expression without a table (as a value
// expression, or as a search condition when no value expression takes the
// whole text), evaluates it and prints the canonical field type name of the
// result, a tab, and the value as text ("NULL" for NULL), both as fields of
// tab-separated output (see TsvField). The expression is UTF-8 with a cp1251
// form; one that begins with "-" goes after "--".
#include <cstdio>
#include <string>
#include <vector>

#include "Text.h"
#include "Verbs.h"
#include "sql/ABSLexer.h"
#include "support/ABSException.h"
#include "values/ABSCollation.h"
#include "values/ABSExpression.h"

namespace tarvelon::tools {
namespace {

int RunDebugEval(const std::vector<std::string>& rawArgs) {
  const std::vector<std::string> args = OperandsOnly(rawArgs);
  if (args.size() != 1) throw UsageError(args.empty() ? "missing expression" : "one expression expected");
  const std::string text = ArgumentToAnsi(args[0], "the expression");
  try {
    TABSSQLParams noParams;
    TABSLexer lexer(text, false, &noParams);
    if (!lexer.NextCommand()) throw EABSException(30119, "Blank SQL command");
    TABSExpression expression;
    ParseValueOrCondition(expression, lexer);
    TABSAdvancedFieldType type = expression.GetDataType();
    TABSVariant* value = expression.GetValue(true);
    std::string shown;
    if (!value || value->IsNull()) shown = "NULL";
    else if (value->BaseType() == bftBlob)  // bytes (MIMETOBIN), escaped below like any text
      shown.assign(static_cast<const char*>(value->Data()), static_cast<size_t>(value->DataSize()));
    else shown = AnsiToUtf8(value->GetString());
    const std::string line = std::string(FieldTypeName(type)) + "\t" + TsvField(shown) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  } catch (const EABSException& e) {
    std::fprintf(stderr, "%s\n", AnsiToUtf8(e.what()).c_str());
    return 1;
  }
  return 0;
}

VerbRegistrar reg({"debug", "eval"}, "EXPR", &RunDebugEval);

}  // namespace
}  // namespace tarvelon::tools
