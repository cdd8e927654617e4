// Text at the edge of tarvelon-db: command-line arguments arrive in UTF-8,
// the engine works in cp1251, and what the tool prints goes out in UTF-8.
#pragma once
#include <string>
#include <string_view>

namespace tarvelon::tools {

// The cp1251 form of a command-line argument (a table, field or parameter
// name, an SQL text), which must have one exactly: a character without a
// cp1251 form, or ill-formed UTF-8, raises UsageError naming what (it would
// otherwise silently become '?').
std::string ArgumentToAnsi(const std::string& utf8, const char* what);

// An engine message for the terminal, in UTF-8. Engine messages are cp1251,
// but the file names they quote are the bytes the user gave (UTF-8): a text
// that is well-formed UTF-8 is taken as it is, any other is converted from
// cp1251. Control bytes but line feed and tab are written \xNN, so that a
// name quoted from a damaged file cannot drive the terminal.
std::string MessageToUtf8(std::string_view message);

// A field of tab-separated output: tab, line feed, carriage return and
// backslash are written \t, \n, \r and \\, so that every record stays on
// one line with its fields apart, and any other control byte \xNN, so that
// a name read from a damaged file cannot drive the terminal.
std::string TsvField(std::string_view text);

}  // namespace tarvelon::tools
