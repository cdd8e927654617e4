// tarvelon-db sql [--password-file F] [--no-sync] [--param NAME=VALUE]... [--json] FILE [SQL]
//
// Runs SQL (the argument, or standard input without one; statements
// separated by ";") against the database FILE opened exclusively. The
// result set of every SELECT statement of the text is printed as TSV, in
// statement order: a header row of the column names, one line a row, NULL
// as NULL, tabs, line breaks and backslashes in values escaped as \t, \n
// and \\; an empty line separates two result sets. A text that changed
// rows then prints "N rows affected" (the total). With --json one JSON
// object is printed instead: {"columns": [...], "rows": [[...]],
// "rows_affected": N}, columns and rows being the last statement's when it
// is a SELECT (else empty); a text with more than one SELECT adds
// "results": [{"columns": [...], "rows": [[...]]}, ...], one object a
// result set in statement order. Parameters are given as text.
//
// tarvelon-db sql [--password-file F] --jsonl FILE: a session for programs.
// Each line of standard input is one request {"sql": "...", "params":
// {"NAME": value}} (JSON numbers, strings, booleans and null become
// INTEGER or LARGEINT or FLOAT, STRING, LOGICAL and NULL); each is answered
// by one line, flushed before the next request is read: {"ok": true,
// "columns": [...], "rows": [[...]], "rows_affected": N} (with "results"
// as for --json when the request gave more than one result set) or
// {"ok": false, "error": "..."}. The session goes on after an error; the end of input
// closes the database. The output is written whole once the text
// has run; an error prints the engine's message on standard error and exits 1.
//
// --no-sync (for bulk loads) turns the database's Synchronous setting off
// for the run: commits are not synced. A killed run still loses no commit
// that returned and leaves no half of one, but a power cut or a system
// crash during or shortly after the run may lose its last commits or leave
// a file that needs repair.
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstring>
#include <stdexcept>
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
#include "storage/ABSDatabaseData.h"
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

// UTF-8 text in cp1251; a character without a cp1251 form is an error
// naming it. Bytes that are not UTF-8 are named by their position, never
// quoted, so that the message itself stays UTF-8.
std::string ToAnsiChecked(const std::string& utf8) {
  std::string out;
  if (TryUtf8ToAnsi(utf8, out)) return out;
  // Find the first character that does not convert.
  for (size_t i = 0; i < utf8.size();) {
    size_t n = 1;
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    bool wellFormed = (c < 0x80 || c >= 0xC0) && c < 0xF8 && i + n <= utf8.size();
    for (size_t k = 1; wellFormed && k < n; ++k)
      wellFormed = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
    if (!wellFormed) throw std::runtime_error("the text is not valid UTF-8 at byte " + std::to_string(i + 1));
    std::string piece;
    if (!TryUtf8ToAnsi(utf8.substr(i, n), piece))
      throw std::runtime_error("the character '" + utf8.substr(i, n) + "' has no cp1251 form");
    i += n;
  }
  throw std::runtime_error("the text is not valid UTF-8");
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

std::string IsoDate(int32_t day) {
  int y = 0, m = 0, d = 0;
  DecodeDate(day, y, m, d);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", y, m, d);
  return buffer;
}

std::string IsoTime(int32_t ms) {
  int h = 0, mi = 0, sec = 0, milli = 0;
  DecodeTime(ms, h, mi, sec, milli);
  char buffer[32];
  if (milli) {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", h, mi, sec, milli);
  } else {
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", h, mi, sec);
  }
  return buffer;
}

std::string Base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    out += digits[n >> 18];
    out += digits[(n >> 12) & 63];
    out += digits[(n >> 6) & 63];
    out += digits[n & 63];
  }
  if (i < bytes.size()) {
    uint32_t n = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    out += digits[n >> 18];
    out += digits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A value of a result in JSON: integers, numbers, true/false, text (UTF-8),
// dates and times in ISO 8601, byte strings and BLOBs in base64.
std::string JsonValue(const TABSVariant& v, TABSAdvancedFieldType type) {
  if (v.IsNull()) return "null";
  const TABSBaseFieldType base = BaseTypeOf(type);
  if (v.BaseType() == bftDate) return JsonText(IsoDate(v.GetDate()));
  if (v.BaseType() == bftTime) return JsonText(IsoTime(v.GetTime()));
  if (v.BaseType() == bftDateTime) {
    const TABSDateTime dt = v.GetDateTime();
    return JsonText(IsoDate(dt.Date) + "T" + IsoTime(dt.Time));
  }
  if (base == bftBlob || base == bftBytes || base == bftVarBytes) {
    std::string bytes(static_cast<size_t>(std::max(v.DataSize(), 0)), '\0');
    if (!bytes.empty()) v.GetData(bytes.data(), static_cast<int32_t>(bytes.size()));
    return JsonText(Base64(bytes));
  }
  if (IsIntegerBaseType(base)) return std::to_string(v.GetLargeInt());
  if (base == bftLogical) return v.GetLogical() ? "true" : "false";
  if (IsRealBaseType(base) || base == bftCurrency) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", v.GetFloat());
    return buffer;
  }
  return JsonText(AnsiToUtf8(v.GetString()));
}


// A value of a TSV row: NULL, byte strings and BLOBs in base64, other
// values as text.
std::string TsvValue(const TABSVariant& v) {
  if (v.IsNull()) return "NULL";
  const TABSBaseFieldType base = v.BaseType();
  if (base == bftBlob || base == bftBytes || base == bftVarBytes) {
    std::string bytes(static_cast<size_t>(std::max(v.DataSize(), 0)), '\0');
    if (!bytes.empty()) v.GetData(bytes.data(), static_cast<int32_t>(bytes.size()));
    return Base64(bytes);
  }
  return EscapeTsv(AnsiToUtf8(v.GetString()));
}

// "columns": [...], "rows": [[...]] of the processor's current result
// (both empty without a cursor).
std::string JsonRows(TABSSQLProcessor& processor, TABSCursor* cursor) {
  const auto& columns = processor.ResultColumns();
  std::string out = "\"columns\": [";
  for (size_t i = 0; cursor && i < columns.size(); ++i) out += (i ? ", " : "") + JsonText(AnsiToUtf8(columns[i].Name));
  out += "], \"rows\": [";
  bool firstRow = true;
  TABSVariant cell;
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
  return out + "]";
}

// Collects the result set of every SELECT statement of a run, in order,
// as the processor delivers them.
class ResultSets {
 public:
  // Each result set is kept in the one form asked for.
  ResultSets(TABSSQLProcessor& processor, bool json) : processor_(processor) {
    processor_.OnResult = [this, json] {
      TABSCursor* cursor = processor_.ResultCursor();
      (json ? json_ : tsv_).push_back(json ? JsonRows(processor_, cursor) : Tsv(cursor));
    };
  }
  ~ResultSets() { processor_.OnResult = nullptr; }
  ResultSets(const ResultSets&) = delete;
  ResultSets& operator=(const ResultSets&) = delete;
  // The TSV form: each result set as a header row and its rows; one empty
  // line between two result sets.
  std::string Tsv() const {
    std::string out;
    for (size_t i = 0; i < tsv_.size(); ++i) out += (i ? "\n" : "") + tsv_[i];
    return out;
  }
  // The JSON members of the run: "columns" and "rows" of the last result
  // (empty without one), "rows_affected", and, when the text gave more than
  // one result set, "results": every one as {"columns": ..., "rows": ...}.
  std::string Json() const {
    // The last result set is the last statement's only when that is a SELECT.
    std::string out = processor_.ResultCursor() && !json_.empty() ? json_.back() : "\"columns\": [], \"rows\": []";
    out += ", \"rows_affected\": " + std::to_string(processor_.RowsAffected);
    if (json_.size() > 1) {
      out += ", \"results\": [";
      for (size_t i = 0; i < json_.size(); ++i) out += (i ? ", {" : "{") + json_[i] + "}";
      out += "]";
    }
    return out;
  }

 private:
  std::string Tsv(TABSCursor* cursor) {
    std::string out;
    if (!cursor) return out;
    const auto& columns = processor_.ResultColumns();
    for (size_t i = 0; i < columns.size(); ++i) out += (i ? "\t" : "") + EscapeTsv(AnsiToUtf8(columns[i].Name));
    out += "\n";
    TABSVariant cell;
    cursor->First();
    while (cursor->GetRecord(grmNext) == grOK) {
      for (size_t i = 0; i < columns.size(); ++i) {
        processor_.ResultValue(static_cast<int32_t>(i), cell);
        out += (i ? "\t" : "") + TsvValue(cell);
      }
      out += "\n";
    }
    return out;
  }
  TABSSQLProcessor& processor_;
  std::vector<std::string> json_, tsv_;
};

// A small reader of one JSON value, enough for the requests of --jsonl.
struct JsonValueIn {
  enum Kind { Null, Bool, Number, String, Object, Array } kind = Null;
  bool boolean = false;
  std::string text;  // String: UTF-8; Number: as written
  std::vector<std::pair<std::string, JsonValueIn>> members;
  std::vector<JsonValueIn> items;
};

class JsonReader {
 public:
  explicit JsonReader(const std::string& text) : s_(text) {}
  JsonValueIn ReadDocument() {
    JsonValueIn v = Read(0);
    Skip();
    if (i_ != s_.size()) Fail("text after the JSON value");
    return v;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) { throw std::runtime_error("invalid JSON: " + what); }
  void Skip() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n')) ++i_;
  }
  bool Literal(const char* word) {
    const size_t n = std::strlen(word);
    if (s_.compare(i_, n, word) != 0) return false;
    i_ += n;
    return true;
  }
  static void PutUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 63));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 63));
      out += static_cast<char>(0x80 | (c & 63));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 63));
      out += static_cast<char>(0x80 | ((c >> 6) & 63));
      out += static_cast<char>(0x80 | (c & 63));
    }
  }
  uint32_t Hex4() {
    if (i_ + 4 > s_.size()) Fail("short \\u escape");
    uint32_t c = 0;
    for (int k = 0; k < 4; ++k) {
      const char h = s_[i_++];
      c <<= 4;
      if (h >= '0' && h <= '9') c |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') c |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') c |= static_cast<uint32_t>(h - 'A' + 10);
      else Fail("bad \\u escape");
    }
    return c;
  }
  std::string ReadString() {
    ++i_;  // the opening quote
    std::string out;
    while (true) {
      if (i_ >= s_.size()) Fail("unterminated string");
      const char c = s_[i_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) Fail("control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (i_ >= s_.size()) Fail("unterminated string");
      const char e = s_[i_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t c1 = Hex4();
          if (c1 >= 0xD800 && c1 < 0xDC00) {
            if (!Literal("\\u")) Fail("lone surrogate");
            const uint32_t c2 = Hex4();
            if (c2 < 0xDC00 || c2 >= 0xE000) Fail("lone surrogate");
            c1 = 0x10000 + ((c1 - 0xD800) << 10) + (c2 - 0xDC00);
          } else if (c1 >= 0xDC00 && c1 < 0xE000) {
            Fail("lone surrogate");
          }
          PutUtf8(out, c1);
          break;
        }
        default: Fail("bad escape");
      }
    }
  }
  JsonValueIn Read(int depth) {
    if (depth > 64) Fail("nested too deeply");
    Skip();
    if (i_ >= s_.size()) Fail("unexpected end");
    JsonValueIn v;
    const char c = s_[i_];
    if (c == '{') {
      v.kind = JsonValueIn::Object;
      ++i_;
      Skip();
      if (i_ < s_.size() && s_[i_] == '}') {
        ++i_;
        return v;
      }
      while (true) {
        Skip();
        if (i_ >= s_.size() || s_[i_] != '"') Fail("object key expected");
        std::string key = ReadString();
        Skip();
        if (i_ >= s_.size() || s_[i_] != ':') Fail("':' expected");
        ++i_;
        v.members.emplace_back(std::move(key), Read(depth + 1));
        Skip();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == '}') {
          ++i_;
          return v;
        }
        Fail("',' or '}' expected");
      }
    }
    if (c == '[') {
      v.kind = JsonValueIn::Array;
      ++i_;
      Skip();
      if (i_ < s_.size() && s_[i_] == ']') {
        ++i_;
        return v;
      }
      while (true) {
        v.items.push_back(Read(depth + 1));
        Skip();
        if (i_ < s_.size() && s_[i_] == ',') {
          ++i_;
          continue;
        }
        if (i_ < s_.size() && s_[i_] == ']') {
          ++i_;
          return v;
        }
        Fail("',' or ']' expected");
      }
    }
    if (c == '"') {
      v.kind = JsonValueIn::String;
      v.text = ReadString();
      return v;
    }
    if (Literal("true")) {
      v.kind = JsonValueIn::Bool;
      v.boolean = true;
      return v;
    }
    if (Literal("false")) {
      v.kind = JsonValueIn::Bool;
      return v;
    }
    if (Literal("null")) return v;
    const size_t start = i_;
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    while (i_ < s_.size() && (std::isdigit(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' || s_[i_] == 'e' ||
                              s_[i_] == 'E' || s_[i_] == '+' || s_[i_] == '-'))
      ++i_;
    if (i_ == start) Fail("value expected");
    v.kind = JsonValueIn::Number;
    v.text = s_.substr(start, i_ - start);
    return v;
  }
  const std::string& s_;
  size_t i_ = 0;
};

// One request of a --jsonl session: its answer line (without the line break).
std::string Answer(TABSSQLProcessor& processor, const std::string& line) {
  ResultSets results(processor, true);
  try {
    JsonValueIn request;
    try {
      request = JsonReader(line).ReadDocument();
    } catch (const std::runtime_error& e) {
      return std::string("{\"ok\": false, \"error\": ") + JsonText(e.what()) + "}";
    }
    const JsonValueIn* sql = nullptr;
    const JsonValueIn* params = nullptr;
    if (request.kind == JsonValueIn::Object)
      for (const auto& [key, value] : request.members) {
        if (key == "sql") sql = &value;
        if (key == "params") params = &value;
      }
    if (!sql || sql->kind != JsonValueIn::String)
      return "{\"ok\": false, \"error\": \"the request is not a JSON object with a string \\\"sql\\\"\"}";
    if (params && params->kind != JsonValueIn::Object && params->kind != JsonValueIn::Null)
      return "{\"ok\": false, \"error\": \"\\\"params\\\" is not a JSON object\"}";
    processor.Params().Clear();
    if (params)
      for (const auto& [name, value] : params->members) {
        TABSSQLParam* p = processor.Params().AddParam();
        p->Name = ToAnsiChecked(name);
        switch (value.kind) {
          case JsonValueIn::Null: break;
          case JsonValueIn::Bool: p->SetLogical(value.boolean); break;
          case JsonValueIn::String: p->SetString(ToAnsiChecked(value.text)); break;
          case JsonValueIn::Number: {
            const bool integral = value.text.find_first_of(".eE") == std::string::npos;
            errno = 0;
            const long long n = integral ? std::strtoll(value.text.c_str(), nullptr, 10) : 0;
            if (integral && errno == 0) {
              if (n >= INT32_MIN && n <= INT32_MAX) {
                p->SetInteger(static_cast<int32_t>(n));
              } else {
                p->SetLargeInt(n);
              }
            } else {
              p->SetFloat(std::strtod(value.text.c_str(), nullptr));
            }
            break;
          }
          default:
            return std::string("{\"ok\": false, \"error\": ") +
                   JsonText("parameter " + name + " is not a number, text, boolean or null") + "}";
        }
      }
    processor.SetSQL(ToAnsiChecked(sql->text));
    processor.Open();
    return "{\"ok\": true, " + results.Json() + "}";
  } catch (const Exception& e) {
    // The engine's messages are cp1251.
    return std::string("{\"ok\": false, \"error\": ") + JsonText(AnsiToUtf8(e.what())) + "}";
  } catch (const std::exception& e) {
    return std::string("{\"ok\": false, \"error\": ") + JsonText(e.what()) + "}";
  }
}

// Commits of this run are not synced (the database is held exclusively,
// so the setting lasts until the run closes it).
void SyncOff(TABSLocalSession& session) {
  if (TABSDiskDatabaseData* disk = session.DiskDatabase()) disk->DiskPageManager().SetSynchronous(false);
}

int RunSql(const std::vector<std::string>& argsIn) {
  std::vector<std::string> args = argsIn;
  std::vector<std::string> operands = TakeOperands(args);
  TABSPassword password = TakePassword(args);
  bool json = false, jsonl = false, noSync = false;
  std::vector<std::pair<std::string, std::string>> params;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      json = true;
    } else if (a == "--jsonl") {
      jsonl = true;
    } else if (a == "--no-sync") {
      noSync = true;
    } else if (a == "--param") {
      if (i + 1 >= args.size()) throw UsageError("--param needs NAME=VALUE");
      const std::string& p = args[++i];
      const size_t eq = p.find('=');
      if (eq == std::string::npos || eq == 0) throw UsageError("--param needs NAME=VALUE: " + p);
      std::string name = ToAnsi(p.substr(0, eq), "a parameter name");
      // Names compare without case, as in the SQL text: a second value for
      // one would be dropped without a word.
      for (const auto& given : params)
        if (AnsiUpperCase(given.first) == AnsiUpperCase(name))
          throw UsageError("--param " + p.substr(0, eq) + " is given twice");
      params.emplace_back(std::move(name), ToAnsi(p.substr(eq + 1), "a parameter value"));
    } else if (!a.empty() && a[0] == '-') {
      throw UsageError("unknown option " + a);
    } else {
      positional.push_back(a);
    }
  }
  positional.insert(positional.end(), operands.begin(), operands.end());
  if (positional.empty()) throw UsageError("FILE is missing");
  if (positional.size() > 2) throw UsageError("more than one SQL text given");
  if (jsonl) {
    if (positional.size() != 1 || json || !params.empty()) throw UsageError("--jsonl takes FILE alone");
    TABSLocalSession session;
    session.DatabaseName = "tarvelon-db-sql";
    session.DatabaseFileName = positional[0];
    session.Password = std::move(password);
    session.Exclusive = true;
    session.SetConnected(true);
    if (noSync) SyncOff(session);
    {
      TABSLocalSQLProcessor processor(session);
      processor.SetKeepTablesOpen(true);
      std::string line;
      while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string answer = Answer(processor, line) + "\n";
        std::fwrite(answer.data(), 1, answer.size(), stdout);
        std::fflush(stdout);
      }
      processor.ReleaseTables();
    }
    session.SetConnected(false);
    return 0;
  }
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
  if (noSync) SyncOff(session);
  std::string out;
  {
    TABSLocalSQLProcessor processor(session);
    for (const auto& [name, value] : params) {
      TABSSQLParam* p = processor.Params().AddParam();
      p->Name = name;
      p->SetString(value);
    }
    processor.SetSQL(sql);
    ResultSets results(processor, json);
    processor.Open();
    if (json) {
      out = "{" + results.Json() + "}\n";
    } else {
      out = results.Tsv();
      if (processor.RowsAffected > 0) out += std::to_string(processor.RowsAffected) + " rows affected\n";
    }
  }
  session.SetConnected(false);
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

VerbRegistrar reg({"sql"},
                  "[--password-file F] [--no-sync] [--param NAME=VALUE]... [--json] FILE [SQL] | [--password-file F] "
                  "[--no-sync] --jsonl FILE\n"
                  "  --no-sync: commits are not synced (bulk loads); a power cut or system crash may then lose the "
                  "last commits or leave a file that needs repair",
                  &RunSql);

}  // namespace
}  // namespace tarvelon::tools
