// tarvelon-db sql [--password-file F] [--param NAME=VALUE]... [--json] FILE [SQL]
//
// Runs SQL (the argument, or standard input without one; statements
// separated by ";") against the database FILE opened exclusively. The
// result of a text whose last statement is a SELECT is printed as TSV: a
// header row of the column names, one line a row, NULL as NULL, tabs, line
// breaks and backslashes in values escaped as \t, \n and \\. A text that
// changed rows then prints "N rows affected". With --json one JSON object
// is printed instead: {"columns": [...], "rows": [[...]], "rows_affected": N}.
// Parameters are given as text. The output is written whole once the text
// has run; an error prints the engine's message on standard error and exits 1.
#include <cinttypes>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Password.h"
#include "Verbs.h"
#include "components/ABSLocalSQLProcessor.h"
#include "components/ABSLocalSession.h"
#include "support/ABSException.h"
#include "values/ABSCollation.h"

namespace tarvelon::tools {
namespace {

std::string ToAnsi(const std::string& utf8, const char* what) {
  std::string out;
  if (!TryUtf8ToAnsi(utf8, out))
    throw UsageError(std::string(what) + " holds a character that has no cp1251 form");
  return out;
}

std::string EscapeTsv(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

std::string JsonValue(const TABSVariant& v, TABSAdvancedFieldType type) {
  if (v.IsNull()) return "null";
  const TABSBaseFieldType base = BaseTypeOf(type);
  if (IsIntegerBaseType(base)) return std::to_string(v.GetLargeInt());
  if (base == bftLogical) return v.GetLogical() ? "true" : "false";
  if (IsRealBaseType(base) || base == bftCurrency) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", v.GetFloat());
    return buffer;
  }
  return JsonText(AnsiToUtf8(v.GetString()));
}

int RunSql(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  std::vector<std::string> operands = TakeOperands(args);
  TABSPassword password = TakePassword(args);
  bool json = false;
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--param") {
      if (i + 1 >= args.size()) throw UsageError("--param needs NAME=VALUE");
      const std::string& p = args[++i];
      const size_t eq = p.find('=');
      if (eq == std::string::npos || eq == 0) throw UsageError("--param needs NAME=VALUE: " + p);
      params.emplace_back(ToAnsi(p.substr(0, eq), "a parameter name"), ToAnsi(p.substr(eq + 1), "a parameter value"));
    } else if (!a.empty() && a[0] == '-') {
      throw UsageError("unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  positional.insert(positional.end(), operands.begin(), operands.end());
  if (positional.empty()) throw UsageError("FILE is missing");
  if (positional.size() > 2) throw UsageError("more than one SQL text given");
  std::string text;
  if (positional.size() == 2) {
    text = positional[1];
  } else {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  const std::string sql = ToAnsi(text, "the SQL text");

  TABSLocalSession session;
  session.DatabaseName = "tarvelon-db-sql";
  session.DatabaseFileName = positional[0];
  session.Password = std::move(password);
  session.Exclusive = true;
  session.SetConnected(true);
  std::string out;
  {
    TABSLocalSQLProcessor processor(session);
    for (const auto& [name, value] : params) {
      TABSSQLParam* p = processor.Params().AddParam();
      p->Name = name;
      p->SetString(value);
    }
    processor.SetSQL(sql);
    TABSCursor* cursor = processor.Open();
    const auto& columns = processor.ResultColumns();
    TABSVariant cell;
    if (json) {
      out = "{\"columns\": [";
      for (size_t i = 0; cursor && i < columns.size(); ++i)
        out += (i ? ", " : "") + JsonText(AnsiToUtf8(columns[i].Name));
      out += "], \"rows\": [";
      bool firstRow = true;
      if (cursor) {
        cursor->First();
        while (cursor->GetRecord(grmNext) == grOK) {
          out += firstRow ? "[" : ", [";
          firstRow = false;
          for (size_t i = 0; i < columns.size(); ++i) {
            processor.ResultValue(static_cast<int32_t>(i), cell);
            out += (i ? ", " : "") + JsonValue(cell, columns[i].DataType);
          }
          out += "]";
        }
      }
      out += "], \"rows_affected\": " + std::to_string(processor.RowsAffected) + "}\n";
    } else {
      if (cursor) {
        for (size_t i = 0; i < columns.size(); ++i) out += (i ? "\t" : "") + EscapeTsv(AnsiToUtf8(columns[i].Name));
        out += "\n";
        cursor->First();
        while (cursor->GetRecord(grmNext) == grOK) {
          for (size_t i = 0; i < columns.size(); ++i) {
            processor.ResultValue(static_cast<int32_t>(i), cell);
            out += (i ? "\t" : "") + (cell.IsNull() ? std::string("NULL") : EscapeTsv(AnsiToUtf8(cell.GetString())));
          }
          out += "\n";
        }
      }
      if (processor.RowsAffected > 0) out += std::to_string(processor.RowsAffected) + " rows affected\n";
    }
  }
  session.SetConnected(false);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

VerbRegistrar reg({"sql"}, "[--password-file F] [--param NAME=VALUE]... [--json] FILE [SQL]", &RunSql);

}  // namespace
}  // namespace tarvelon::tools
