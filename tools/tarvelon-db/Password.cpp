#include "Password.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "Verbs.h"
#include "values/ABSCollation.h"

namespace tarvelon::tools {
namespace {

// The longest first line a password file may have.
constexpr size_t kLineLimit = 4096;

// The first line of the file at path, into line (wiped when dropped). A file
// that cannot be read, or whose first line is longer than kLineLimit bytes,
// is refused: a password cut short or left out would be taken silently. The
// file is read from its start onwards, so a pipe serves as well
// ("--password-file <(command)").
void ReadFirstLine(const std::string& path, TABSPassword& line) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot read the password file " + path + ": " + std::strerror(errno));
  // Read straight into the text, reserved once, so that no reallocation or
  // scratch buffer leaves an unwiped copy behind.
  constexpr size_t kChunk = 256;
  std::string& text = line.Password;
  text.reserve(kLineLimit + 2 * kChunk);
  for (;;) {
    size_t offset = text.size();
    text.resize(offset + kChunk);
    const ssize_t done = ::read(fd, text.data() + offset, kChunk);
    if (done < 0 && errno == EINTR) {
      text.resize(offset);
      continue;
    }
    text.resize(offset + (done > 0 ? static_cast<size_t>(done) : 0));
    if (done < 0) {
      const int reason = errno;
      ::close(fd);
      throw std::runtime_error("cannot read the password file " + path + ": " + std::strerror(reason));
    }
    if (done == 0 || text.find('\n') != std::string::npos || text.size() > kLineLimit) break;
  }
  ::close(fd);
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
