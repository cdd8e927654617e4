// tarvelon-db create [--cipher N] [--page-size N] [--extent-pages N]
//                    [--max-connections N] [--force] FILE
//
// Creates a new database file. The password (see Password.h) decides whether
// its pages are enciphered, with cipher N (0-7 or its name, default 0);
// --cipher without a password is refused, as it would make a file in the
// clear. An existing FILE is replaced only with --force, and never while
// another process has it open. The database is
// made under a temporary name beside FILE and renamed into place, so a
// failure (a full disk, say) leaves no half-made FILE and an existing one
// as it was.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Password.h"
#include "Verbs.h"
#include "storage/ABSDatabaseFile.h"
#include "storage/ABSDiskPageManager.h"
#include "storage/ABSSystemFiles.h"
#include "support/ABSFileSystem.h"

namespace tarvelon::tools {
namespace {

struct CreateOptions {
  uint8_t cipher = 0;
  uint16_t pageSize = 4096;
  uint16_t extentPages = 8;
  int32_t maxConnections = 500;
  bool force = false;
  bool cipherGiven = false;
  std::string file;
};

CreateOptions ParseOptions(const std::vector<std::string>& args, const std::vector<std::string>& operands) {
  CreateOptions o;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--cipher") {
      const std::string& v = value();
      int byName = CipherByName(v);
      o.cipher = static_cast<uint8_t>(byName >= 0 ? byName : ParseNumberArgument(v, "cipher", 0, kABSCipherCount - 1));
      o.cipherGiven = true;
    } else if (a == "--page-size") {
      o.pageSize = static_cast<uint16_t>(ParseNumberArgument(value(), "page size", 256, 65535));
    } else if (a == "--extent-pages") {
      o.extentPages = static_cast<uint16_t>(ParseNumberArgument(value(), "extent page count", 1, 65535));
    } else if (a == "--max-connections") {
      o.maxConnections = static_cast<int32_t>(ParseNumberArgument(value(), "maximum number of connections", 1, 100000));
    } else if (a == "--force") {
      o.force = true;
    } else if (!a.empty() && a[0] == '-') {
      throw UsageError("unknown option " + a);
    } else if (o.file.empty()) {
      o.file = a;
    } else {
      throw UsageError("more than one FILE given");
    }
  }
  for (const std::string& a : operands) {
    if (!o.file.empty()) throw UsageError("more than one FILE given");
    o.file = a;
  }
  if (o.file.empty()) throw UsageError("no FILE given");
  return o;
}

// The system files of a new database: the system directory (whose first page
// must be page 2), the active sessions file of maxConnections slots and the
// table list, with their directory entries, committed in the system session.
void CreateSystemFiles(TABSDiskPageManager& pageManager, int32_t maxConnections) {
  TABSDatabaseSystemFiles files(pageManager);
  files.CreateSystemFiles(maxConnections);
}

int RunCreate(const std::vector<std::string>& rawArgs) {
  std::vector<std::string> args = rawArgs;
  std::vector<std::string> operands = TakeOperands(args);
  TABSPassword password = TakePassword(args);
  CreateOptions o = ParseOptions(args, operands);
  if (o.cipherGiven && password.Password.empty())
    throw UsageError(std::string("--cipher needs a password (") + kPasswordEnvironmentVariable +
                     " or --password-file)");
  password.CryptoAlgorithm = o.cipher;
  // The new database would take the place of a device, a pipe or a folder
  // of that name: only a regular file is replaced.
  struct stat status {};
  if (::stat(o.file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    std::fprintf(stderr, "Cannot create database %s: not a regular file\n", o.file.c_str());
    return 1;
  }
  if (FileSystem().Exists(o.file) && !o.force) {
    std::fprintf(stderr, "File already exists: %s (use --force to replace it)\n", o.file.c_str());
    return 1;
  }
  // A database that another process has open is not pulled away from it:
  // the existing file is held exclusively until the new one is in its place
  // ("Cannot open file:'%s' Error code: %d. ErrorMessage: %s", 10456).
  TABSDatabaseFile replaced;
  if (FileSystem().Exists(o.file)) replaced.OpenFile(o.file, amReadWrite, smExclusive);
  const std::string temporary = o.file + ".tmp" + std::to_string(::getpid());
  if (FileSystem().Exists(temporary)) {
    std::fprintf(stderr, "File already exists: %s (remove it first)\n", temporary.c_str());
    return 1;
  }
  try {
    TABSDiskPageManager pageManager;
    pageManager.CreateDatabase(temporary, password, o.pageSize, o.extentPages);
    password.Clear();
    CreateSystemFiles(pageManager, o.maxConnections);
    pageManager.File().FlushFileBuffers();
    pageManager.CloseDatabase();
  } catch (...) {
    FileSystem().Remove(temporary);
    throw;
  }
  if (!FileSystem().Rename(temporary, o.file)) {
    const int reason = errno;
    FileSystem().Remove(temporary);
    std::fprintf(stderr, "Cannot put the new database in place: %s: %s\n", o.file.c_str(), std::strerror(reason));
    return 1;
  }
  std::printf("Created: %s\n", o.file.c_str());
  return 0;
}

VerbRegistrar reg({"create"},
                  "[--cipher N] [--page-size N] [--extent-pages N] [--max-connections N] [--force] "
                  "[--password-file F] FILE",
                  &RunCreate);

}  // namespace
}  // namespace tarvelon::tools
