// tarvelon-db debug lex: tokenizes an SQL text and prints one line per token,
// tab-separated: statement index (from 0), line, column, token type name,
// reserved-word index (292 when none), text. Tabs, line breaks and
// backslashes inside a token's text are written as \t, \n, \r and \\ so that
// every token stays on one line. Arguments are UTF-8; a character without a
// cp1251 form is refused (it would otherwise turn into "?", a parameter
// marker).
#include <cstdio>
#include <string>
#include <vector>

#include "Text.h"
#include "Verbs.h"
#include "sql/ABSLexer.h"
#include "support/ABSException.h"
#include "values/ABSCollation.h"

namespace tarvelon::tools {
namespace {

int RunDebugLex(const std::vector<std::string>& args) {
  bool noParams = false;
  TABSSQLParams params;
  const std::string* sql = nullptr;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--no-params") {
      noParams = true;
    } else if (a == "--param") {
      if (i + 1 >= args.size()) throw UsageError("--param needs NAME=VALUE");
      const std::string& assignment = args[++i];
      size_t eq = assignment.find('=');
      if (eq == std::string::npos || eq == 0) throw UsageError("--param needs NAME=VALUE");
      TABSSQLParam* p = params.AddParam();
      p->Name = ArgumentToAnsi(assignment.substr(0, eq), "a parameter name");
      p->SetString(ArgumentToAnsi(assignment.substr(eq + 1), "a parameter value"));
    } else if (!sql && (a.empty() || a[0] != '-' || a == "-" || (a[1] >= '0' && a[1] <= '9'))) {
      sql = &a;
    } else if (!sql && a == "--") {
      if (i + 1 >= args.size()) throw UsageError("missing SQL text");
      sql = &args[++i];
    } else {
      throw UsageError("unexpected argument '" + a + "'");
    }
  }
  if (!sql) throw UsageError("missing SQL text");
  std::string text = ArgumentToAnsi(*sql, "the SQL text");
  try {
    TABSLexer lexer(text, noParams, &params);
    int statement = 0;
    while (lexer.NextCommand()) {
      for (const auto& token : lexer.Command(statement).Tokens) {
        std::printf("%d\t%d\t%d\t%s\t%d\t%s\n", statement, token.LineNum, token.ColumnNum,
                    std::string(TokenTypeName(token.TokenType)).c_str(), token.ReservedWordIndex,
                    TsvField(AnsiToUtf8(token.Text)).c_str());
      }
      ++statement;
    }
  } catch (const EABSException& e) {
    std::fprintf(stderr, "%s\n", AnsiToUtf8(e.what()).c_str());
    return 1;
  }
  return 0;
}

VerbRegistrar reg({"debug", "lex"}, "[--no-params] [--param NAME=VALUE]... SQL", &RunDebugLex);

}  // namespace
}  // namespace tarvelon::tools
