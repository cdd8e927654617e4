// tarvelon-db: the administrator's command-line tool for database files.
// Dispatches the command line to the verb whose words it starts with.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

#include "Text.h"
#include "Verbs.h"

namespace tarvelon::tools {
std::vector<Verb>& VerbTable() {
  static std::vector<Verb> table;
  return table;
}
}  // namespace tarvelon::tools

using namespace tarvelon::tools;

// The verbs and their arguments, one a line; every line ends with a line break.
static void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage:\n");
  auto table = VerbTable();
  std::sort(table.begin(), table.end(), [](const Verb& a, const Verb& b) { return a.words < b.words; });
  for (const auto& v : table) {
    std::string line = "  tarvelon-db";
    for (const auto& w : v.words) line += " " + w;
    if (!v.usage.empty()) line += " " + v.usage;
    std::fprintf(out, "%s\n", line.c_str());
  }
  std::fprintf(out, "In every verb \"--\" ends the options: what follows it is never read as an option.\n");
}

// Output that did not arrive (a full disk, a closed pipe) is a failure:
// code when all of standard output was written, 1 with the reason otherwise.
static int Finish(int code) {
  const bool flushed = std::fflush(stdout) == 0;
  const int reason = errno;
  if (flushed && !std::ferror(stdout)) return code;
  // A write that failed before this flush has left no reason to tell.
  if (flushed) std::fprintf(stderr, "cannot write to standard output\n");
  else std::fprintf(stderr, "cannot write to standard output: %s\n", std::strerror(reason));
  return 1;
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    PrintUsage(stdout);
    return Finish(0);
  }
  const Verb* best = nullptr;
  for (const auto& v : VerbTable()) {
    if (v.words.size() > args.size()) continue;
    if (!std::equal(v.words.begin(), v.words.end(), args.begin())) continue;
    if (!best || v.words.size() > best->words.size()) best = &v;
  }
  if (!best) {
    PrintUsage(stderr);
    return 2;
  }
  std::vector<std::string> rest(args.begin() + best->words.size(), args.end());
  std::string usage = "usage: tarvelon-db";
  for (const auto& w : best->words) usage += " " + w;
  if (!best->usage.empty()) usage += " " + best->usage;
  // "--help" among a verb's options prints the verb's usage.
  for (const std::string& a : rest) {
    if (a == "--") break;
    if (a == "--help" || a == "-h") {
      std::printf("%s\n", usage.c_str());
      return Finish(0);
    }
  }
  try {
    return Finish(best->handler(rest));
  } catch (const UsageError& e) {
    std::fprintf(stderr, "%s\n%s\n", e.what(), usage.c_str());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", MessageToUtf8(e.what()).c_str());
    return 1;
  }
}
