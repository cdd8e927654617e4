// kandidate-file: makes and verifies candidate data files.
//
//   kandidate-file encode --district N [--date "dd.mm.yyyy hh:nn:ss"]
//                         [--version N] [--type N] [--] INPUT OUTPUT
//   kandidate-file decode [--] FILE
//   kandidate-file --help
//
// encode reads UTF-8 lines "number<TAB>full name" and writes the scrambled
// file whole or not at all; a list without a candidate is refused. "--"
// ends the options, so a file name may begin with "-". decode checks a file as the program does, also
// refusing repeated candidate numbers (which the program cannot load), and
// prints its content as one JSON object. Exit codes: 0 done, 1 refused input
// or a failed file operation, 2 wrong usage. The key is the build setting and
// is never printed.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "app/DataFile.h"
#include "support/ABSFileSystem.h"
#include "values/ABSCollation.h"
#include "tarvelon_settings.h"

namespace {

using namespace tarvelon;

constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr std::size_t kMaxNameLength = 250;  // the width of the name column

constexpr const char* kUsage =
    "Usage:\n"
    "  kandidate-file encode --district N [--date \"dd.mm.yyyy hh:nn:ss\"] [--version N] [--type N] "
    "[--] INPUT OUTPUT\n"
    "  kandidate-file decode [--] FILE\n";

int Usage(const std::string& why) {
  if (!why.empty()) std::cerr << "kandidate-file: " << why << "\n";
  std::cerr << kUsage;
  return kExitUsage;
}

// A regular file only: a pipe has no size to read to. It is refused before
// it is opened, as opening a pipe waits for a writer.
bool ReadWholeFile(const std::string& path, std::string& data, std::string& error) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    error = "not a regular file";
    return false;
  }
  auto file = FileSystem().Open(path, TABSOpenMode{.write = false}, &error);
  if (!file) return false;
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "not a regular file";
    return false;
  }
  uint64_t size = 0;
  if (!file->GetSize(&size)) {
    error = file->ErrorText();
    return false;
  }
  data.resize(size);
  uint64_t offset = 0;
  while (offset < size) {
    uint64_t done = 0;
    if (!file->ReadAt(offset, data.data() + offset, size - offset, &done)) {
      error = file->ErrorText();
      return false;
    }
    if (done == 0) break;
    offset += done;
  }
  data.resize(offset);
  return true;
}

// Writes data to a new file beside path and renames it over path. A path
// that is there but is not a regular file (a device, a pipe, a folder) is
// refused rather than replaced.
bool WriteWholeFile(const std::string& path, const std::string& data, std::string& error) {
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    error = "not a regular file";
    return false;
  }
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  TABSFileSystem& fs = FileSystem();
  auto file = fs.Open(temporary, TABSOpenMode{.write = true, .create = true, .failIfExists = true}, &error);
  if (!file) return false;
  uint64_t offset = 0;
  bool ok = true;
  while (ok && offset < data.size()) {
    uint64_t done = 0;
    ok = file->WriteAt(offset, data.data() + offset, data.size() - offset, &done) && done > 0;
    offset += done;
  }
  ok = ok && file->Flush();
  if (!ok) error = file->ErrorText();
  file.reset();
  if (ok && !fs.Rename(temporary, path)) {
    ok = false;
    error = "cannot rename the written file into place";
  }
  if (!ok) fs.Remove(temporary);
  return ok;
}

// A strict decimal number for options and input lines.
bool ParseDecimal(std::string_view s, long long minimum, long long maximum, int32_t& value) {
  if (s.empty() || s.size() > 10) return false;
  long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < minimum || v > maximum) return false;
  value = static_cast<int32_t>(v);
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string LineError(std::size_t line, const std::string& what) {
  return "Рядок " + std::to_string(line) + ": " + what;
}

// The message for a candidate number met before, as the encoder gives it:
// the program's insert of such a list breaks the table's key.
std::string RepeatedNumberError(std::size_t line) { return LineError(line, "номер кандидата повторюється."); }

// Whether text is well-formed UTF-8 (no stray continuation byte, no
// overlong form, no surrogate, nothing above U+10FFFF).
bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80                  ? 1
                               : c >= 0xC2 && c <= 0xDF ? 2
                               : c >= 0xE0 && c <= 0xEF ? 3
                               : c >= 0xF0 && c <= 0xF4 ? 4
                                                        : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t code = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    const uint32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < lowest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

// Reads the candidate list; on failure error names the line.
bool ParseCandidateList(std::string_view text, std::vector<TCandidate>& out, std::string& error) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::set<int32_t> seen;
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (TrimBlanks(line).empty()) continue;
    std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) {
      error = LineError(lineNumber, "немає табуляції між номером і прізвищем.");
      return false;
    }
    TCandidate candidate;
    if (!ParseDecimal(TrimBlanks(line.substr(0, tab)), 1, 2147483647, candidate.id)) {
      error = LineError(lineNumber, "неправильний номер кандидата.");
      return false;
    }
    if (!seen.insert(candidate.id).second) {
      error = RepeatedNumberError(lineNumber);
      return false;
    }
    std::string_view name = TrimBlanks(line.substr(tab + 1));
    if (name.empty()) {
      error = LineError(lineNumber, "порожнє прізвище кандидата.");
      return false;
    }
    if (!IsUtf8(name)) {
      // A list saved in cp1251 (as spreadsheets often do) is the usual cause.
      error = LineError(lineNumber, "текст не в кодуванні UTF-8 (збережіть список в UTF-8).");
      return false;
    }
    if (!TryUtf8ToAnsi(name, candidate.name)) {
      error = LineError(lineNumber, "прізвище містить символ, якого немає в кодуванні cp1251.");
      return false;
    }
    // A control character (a NUL would cut the name short in the
    // program's table) is a mistake in the list, never part of a name.
    if (std::any_of(candidate.name.begin(), candidate.name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
      error = LineError(lineNumber, "прізвище містить керівний символ.");
      return false;
    }
    if (candidate.name.find('|') != std::string::npos) {
      error = LineError(lineNumber, "прізвище не може містити символ \"|\".");
      return false;
    }
    if (candidate.name.size() > kMaxNameLength) {
      error = LineError(lineNumber, "прізвище довше за 250 символів.");
      return false;
    }
    out.push_back(std::move(candidate));
  }
  return true;
}

double Now() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
  return DataStrToDateTime(text);
}

int Encode(int argc, char** argv) {
  TDataFileHeader header;
  header.version = kDataVersion;
  header.dataType = kDataTypeCandidates;
  bool haveDistrict = false, haveDate = false;
  std::vector<std::string> positional;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) return false;
      out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--") {
      positional.insert(positional.end(), argv + i + 1, argv + argc);
      break;
    } else if (arg == "--district") {
      if (!value(v) || !ParseDecimal(v, 0, 999, header.district)) return Usage("--district takes a number 0 to 999");
      haveDistrict = true;
    } else if (arg == "--version") {
      if (!value(v) || !ParseDecimal(v, 0, 9999, header.version)) return Usage("--version takes a number 0 to 9999");
    } else if (arg == "--type") {
      if (!value(v) || !ParseDecimal(v, 0, 9, header.dataType)) return Usage("--type takes a number 0 to 9");
    } else if (arg == "--date") {
      if (!value(v)) return Usage("--date takes \"dd.mm.yyyy hh:nn:ss\"");
      try {
        header.date = DataStrToDateTime(v);
      } catch (const TDataFileError&) {
        return Usage("--date takes \"dd.mm.yyyy hh:nn:ss\"");
      }
      haveDate = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (!haveDistrict) return Usage("--district is required");
  if (positional.size() != 2) return Usage("encode takes INPUT and OUTPUT");
  if (!haveDate) header.date = Now();

  std::string input, error;
  if (!ReadWholeFile(positional[0], input, error)) {
    std::cerr << positional[0] << ": " << error << "\n";
    return kExitRefused;
  }
  std::vector<TCandidate> candidates;
  if (!ParseCandidateList(input, candidates, error)) {
    std::cerr << positional[0] << ": " << error << "\n";
    return kExitRefused;
  }
  if (candidates.empty()) {
    std::cerr << positional[0] << ": у списку немає жодного кандидата.\n";
    return kExitRefused;
  }
  std::string data;
  try {
    data = EncodeDataFile(header, candidates, settings::DataFileKey());
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return kExitRefused;
  }
  if (!WriteWholeFile(positional[1], data, error)) {
    std::cerr << positional[1] << ": " << error << "\n";
    return kExitRefused;
  }
  return 0;
}

// Collects the candidates the program would insert.
class TCandidateList : public ICandidateTarget {
 public:
  bool TruncateTable(const std::string& tableName) override {
    candidates.clear();
    return !tableName.empty();
  }
  bool InsertNewRecord(int32_t id, const std::string& name, int32_t, int32_t) override {
    candidates.push_back({id, name});
    return true;
  }
  std::vector<TCandidate> candidates;
};

std::string JsonString(std::string_view utf8) {
  std::string out = "\"";
  for (unsigned char c : utf8) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

int Decode(int argc, char** argv) {
  std::vector<std::string> operands;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      operands.insert(operands.end(), argv + i + 1, argv + argc);
      break;
    }
    if (arg.size() > 1 && arg[0] == '-') return Usage("unknown option " + arg);
    operands.push_back(arg);
  }
  if (operands.size() != 1) return Usage("decode takes FILE");
  const std::string& path = operands[0];
  std::string data, error;
  if (!ReadWholeFile(path, data, error)) {
    std::cerr << path << ": " << error << "\n";
    return kExitRefused;
  }
  TDataFileHeader header;
  TCandidateList list;
  try {
    if (!ReadDataFile(data, settings::DataFileKey(), header, list)) {
      std::cerr << "Невідомий тип даних: " << header.dataType << ".\n";
      return kExitRefused;
    }
  } catch (const TDataFileError& e) {
    std::cerr << e.what() << "\n";
    return kExitRefused;
  }
  // The file's one-byte checksum passes one cut or lengthened file in 256;
  // its length field tells the rest. A file cut short would load with the
  // candidates before the cut, so it is refused as the damaged file it is.
  {
    std::string text;
    DecodeData(std::string_view(data).substr(0, data.size() - 1), settings::DataFileKey(), text);
    constexpr std::size_t kHeaderLength = 33;  // version, date, district, type, payload length
    int32_t length = -1;
    try {
      length = DataStrToInt(CopyField(text, 28, 6));
    } catch (const TDataFileError&) {
    }
    if (length < 0 || text.size() != kHeaderLength + static_cast<std::size_t>(length)) {
      std::cerr << kMsgFileChanged << "\n";
      return kExitRefused;
    }
  }
  // What the program would fail to load is refused here, so that the
  // district commission learns of it first; the n-th candidate stands for
  // the n-th line of the list it was encoded from.
  std::set<int32_t> seen;
  for (std::size_t i = 0; i < list.candidates.size(); ++i) {
    if (!seen.insert(list.candidates[i].id).second) {
      std::cerr << RepeatedNumberError(i + 1) << "\n";
      return kExitRefused;
    }
  }
  std::string out = "{\"version\": " + std::to_string(header.version) + ", \"date\": " +
                    JsonString(DataDateTimeToStr(header.date)) + ", \"district\": " + std::to_string(header.district) +
                    ", \"type\": " + std::to_string(header.dataType) + ", \"candidates\": [";
  for (std::size_t i = 0; i < list.candidates.size(); ++i) {
    if (i > 0) out += ", ";
    out += "{\"id\": " + std::to_string(list.candidates[i].id) +
           ", \"name\": " + JsonString(AnsiToUtf8(list.candidates[i].name)) + "}";
  }
  out += "]}\n";
  std::cout << out << std::flush;
  if (!std::cout) {  // a full disk, a closed pipe: the listing did not arrive
    std::cerr << "cannot write to standard output\n";
    return kExitRefused;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("");
  std::string verb = argv[1];
  if (argc == 2 && (verb == "--help" || verb == "-h")) {
    std::cout << kUsage << std::flush;
    if (!std::cout) {
      std::cerr << "cannot write to standard output\n";
      return kExitRefused;
    }
    return 0;
  }
  if (verb == "encode") return Encode(argc, argv);
  if (verb == "decode") return Decode(argc, argv);
  return Usage("unknown verb " + verb);
}
