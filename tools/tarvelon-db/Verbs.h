// The verb table of tarvelon-db. A verb file defines a handler and registers it
// at static initialisation:
//
//   static tarvelon::tools::VerbRegistrar reg({"debug", "lex"}, "[--no-params] SQL", &RunDebugLex);
//
// The handler receives the arguments after the verb words and returns the exit
// code: 0 success, 1 an engine or file failure (message on standard error),
// 2 a usage error (throw UsageError, or return 2 after printing the usage).
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarvelon::tools {

using VerbHandler = std::function<int(const std::vector<std::string>& args)>;

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Verb {
  std::vector<std::string> words;  // e.g. {"debug", "lex"} or {"create"}
  std::string usage;               // the arguments after the words
  VerbHandler handler;
};

std::vector<Verb>& VerbTable();

// Reads a decimal command-line number in [low, high]; a UsageError naming
// what it is for otherwise.
inline int64_t ParseNumberArgument(const std::string& text, const char* what, int64_t low, int64_t high) {
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high)
    throw UsageError(std::string("invalid ") + what + ": " + text);
  return v;
}

// "--" ends the options of every verb: the arguments after the first "--"
// are operands even when they begin with "-". TakeOperands removes the "--"
// and what follows it from args and returns what followed.
inline std::vector<std::string> TakeOperands(std::vector<std::string>& args) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--") continue;
    std::vector<std::string> operands(args.begin() + static_cast<long>(i) + 1, args.end());
    args.resize(i);
    return operands;
  }
  return {};
}

// Refuses what is left of args once a verb has taken its options: an
// argument that begins with "-" is an unknown option, unless it is "-"
// itself or a negative number ("-" and a digit); another operand of that
// form goes after "--".
inline void RejectOptions(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9'))
      throw UsageError("unknown option " + a + " (an operand beginning with \"-\" goes after \"--\")");
}

// The operands of a verb that takes no options (or has taken them from
// args): the arguments before "--", none of them an option, then those after.
inline std::vector<std::string> OperandsOnly(std::vector<std::string> args) {
  const std::vector<std::string> operands = TakeOperands(args);
  RejectOptions(args);
  args.insert(args.end(), operands.begin(), operands.end());
  return args;
}

struct VerbRegistrar {
  VerbRegistrar(std::vector<std::string> words, std::string usage, VerbHandler handler) {
    VerbTable().push_back({std::move(words), std::move(usage), std::move(handler)});
  }
};

}  // namespace tarvelon::tools
