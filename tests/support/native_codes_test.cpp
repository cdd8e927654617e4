// A native error code names its raising site: one code never carries two
// different messages. The check reads the sources and collects every call
// whose first argument is a five-digit code followed by its message (a string
// literal or a k-named message constant), `Fail(AtEnd() ? A : B, "...")`
// included.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

using Sites = std::map<int, std::map<std::string, std::set<std::string>>>;  // code -> message -> files

bool IsWord(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

size_t SkipSpace(const std::string& t, size_t i) {
  while (i < t.size() && std::isspace(static_cast<unsigned char>(t[i]))) ++i;
  return i;
}

// A five-digit number starting at i, not part of a longer word; its end or npos.
size_t Code(const std::string& t, size_t i) {
  if (i + 5 > t.size() || (i > 0 && IsWord(t[i - 1]))) return std::string::npos;
  for (size_t k = 0; k < 5; ++k)
    if (!std::isdigit(static_cast<unsigned char>(t[i + k]))) return std::string::npos;
  if (i + 5 < t.size() && IsWord(t[i + 5])) return std::string::npos;
  return i + 5;
}

// The message token at i: a string literal or an identifier kXxx; empty if none.
std::string Message(const std::string& t, size_t i) {
  if (i < t.size() && t[i] == '"') {
    size_t k = i + 1;
    while (k < t.size() && t[k] != '"' && t[k] != '\n') k += t[k] == '\\' ? 2 : 1;
    return k < t.size() && t[k] == '"' ? t.substr(i, k - i + 1) : std::string();
  }
  if (i + 1 < t.size() && t[i] == 'k' && std::isupper(static_cast<unsigned char>(t[i + 1]))) {
    size_t k = i;
    while (k < t.size() && IsWord(t[k])) ++k;
    return t.substr(i, k - i);
  }
  return {};
}

void Scan(const std::string& text, const std::string& file, Sites& sites) {
  for (size_t i = 0; i < text.size(); ++i) {
    size_t end = Code(text, i);
    if (end == std::string::npos) continue;
    size_t before = i;
    while (before > 0 && std::isspace(static_cast<unsigned char>(text[before - 1]))) --before;
    if (before == 0 || (text[before - 1] != '(' && text[before - 1] != '?' && text[before - 1] != ':')) continue;
    size_t j = SkipSpace(text, end);
    if (j < text.size() && text[j] == ':') {  // first branch of a ternary: the message follows the second
      size_t second = Code(text, SkipSpace(text, j + 1));
      if (second == std::string::npos) continue;
      j = SkipSpace(text, second);
    }
    if (j >= text.size() || text[j] != ',') continue;
    std::string message = Message(text, SkipSpace(text, j + 1));
    if (!message.empty()) sites[std::stoi(text.substr(i, 5))][message].insert(file);
  }
}

TEST(NativeCodes, NoCodeCarriesTwoMessages) {
  const fs::path root = TARVELON_SOURCE_DIR;
  Sites sites;
  for (const char* folder : {"app", "components", "sql", "values", "storage", "security", "support", "tools"}) {
    if (!fs::exists(root / folder)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / folder)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".cpp") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::stringstream buffer;
      buffer << in.rdbuf();
      Scan(buffer.str(), fs::relative(entry.path(), root).string(), sites);
    }
  }
  ASSERT_GT(sites.size(), 500u) << "the scan found too few raising sites to be trusted";
  for (const auto& [code, messages] : sites) {
    if (messages.size() < 2) continue;
    std::string detail;
    for (const auto& [message, files] : messages)
      for (const auto& file : files) detail += "\n  " + file + ": " + message;
    ADD_FAILURE() << "native code " << code << " carries " << messages.size() << " messages:" << detail;
  }
}

TEST(NativeCodes, ScanFindsSharedCodes) {
  Sites sites;
  Scan("throw EABSException(30001, \"one\");\nFail(AtEnd() ? 30002 : 30003, kTwo);", "a.cpp", sites);
  Scan("throw EABSException::CreateFmt(\n  30001, \"other\", {x});\nf(x, 30004, \"arg\");", "b.cpp", sites);
  EXPECT_EQ(sites[30001].size(), 2u);
  EXPECT_EQ(sites[30002].count("kTwo"), 1u);
  EXPECT_EQ(sites[30003].count("kTwo"), 1u);
  EXPECT_EQ(sites.count(30004), 0u);
}

}  // namespace
