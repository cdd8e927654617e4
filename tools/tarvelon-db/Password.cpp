#include "Password.h"

#include <cstdlib>
#include <stdexcept>

#include "Verbs.h"
#include "support/ABSFileSystem.h"
#include "values/ABSCollation.h"

namespace tarvelon::tools {
namespace {

// The longest first line a password file may have.
constexpr size_t kLineLimit = 4096;

// The first line of the file at path, into line (wiped when dropped). A file
// that cannot be read, or whose first line is longer than kLineLimit bytes,
// is refused: a password cut short or left out would be taken silently.
void ReadFirstLine(const std::string& path, TABSPassword& line) {
  std::string error;
  TABSOpenMode mode;
  mode.write = false;
  auto file = FileSystem().Open(path, mode, &error);
  if (!file) throw std::runtime_error("cannot read the password file " + path + ": " + error);
  // Read straight into the text, reserved once, so that no reallocation or
  // scratch buffer leaves an unwiped copy behind.
  constexpr size_t kChunk = 256;
  std::string& text = line.Password;
  text.reserve(kLineLimit + 2 * kChunk);
  uint64_t done = 0;
  for (;;) {
    size_t offset = text.size();
    text.resize(offset + kChunk);
    bool read = file->ReadAt(offset, text.data() + offset, kChunk, &done);
    text.resize(offset + (read ? static_cast<size_t>(done) : 0));
    if (!read) throw std::runtime_error("cannot read the password file " + path + ": " + file->ErrorText());
    if (done == 0 || text.find('\n') != std::string::npos || text.size() > kLineLimit) break;
  }
  size_t end = text.find_first_of("\r\n");
  if (end != std::string::npos) text.resize(end);
  if (text.size() > kLineLimit)
    throw std::runtime_error("the first line of the password file " + path + " is longer than " +
                             std::to_string(kLineLimit) + " bytes");
}

}  // namespace

TABSPassword TakePassword(std::vector<std::string>& args) {
  TABSPassword utf8;  // the text as given, wiped on every way out
  bool fromFile = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--password-file") continue;
    if (i + 1 >= args.size()) throw UsageError("--password-file needs a file name");
    ReadFirstLine(args[i + 1], utf8);
    args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
    fromFile = true;
    break;
  }
  if (!fromFile) {
    const char* value = std::getenv(kPasswordEnvironmentVariable);
    if (value) utf8.Password = value;
  }
  if (utf8.Password.empty()) return {};
  TABSPassword ansi(Utf8ToAnsi(utf8.Password), 0);
  // Characters without a cp1251 form would silently become '?' and weaken
  // the password: refuse them.
  TABSPassword back(AnsiToUtf8(ansi.Password), 0);
  if (back.Password != utf8.Password) throw UsageError("the password has characters outside cp1251");
  return ansi;
}

}  // namespace tarvelon::tools
