// tarvelon-db repair [--password-file F] FILE
//
// Repairs (or converts) a database by copying every table with its records
// into FILE.tmp and putting the copy in place of FILE (the database
// component's RepairDatabase), silently: on a terminal a progress line runs
// on standard error. Exit 0 with the summary lines "Tables: N" and
// "Records: N" on standard output; 1 with the error on standard error, the
// file left as it was and no copy behind. An existing FILE.tmp is refused
// before anything is done, as the copy would replace it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Password.h"
#include "Text.h"
#include "Verbs.h"
#include "components/ABSDatabase.h"
#include "support/ABSFileSystem.h"
#include "values/ABSCollation.h"
#include "values/ABSContainers.h"

namespace tarvelon::tools {
namespace {

int RunRepair(const std::vector<std::string>& rawArgs) {
  std::vector<std::string> args = rawArgs;
  std::vector<std::string> operands = TakeOperands(args);
  TABSPassword password = TakePassword(args);
  RejectOptions(args);
  args.insert(args.end(), operands.begin(), operands.end());
  if (args.size() != 1) throw UsageError("exactly one FILE expected");
  const std::string& file = args[0];
  struct stat status {};
  if (::stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    std::fprintf(stderr, "Database file '%s' is not a regular file\n", file.c_str());
    return 1;
  }
  if (!FileSystem().Exists(file)) {
    std::fprintf(stderr, "Database file '%s' does not exist\n", file.c_str());
    return 1;
  }
  if (FileSystem().Exists(file + ".tmp")) {
    std::fprintf(stderr, "File already exists: %s.tmp (the copy is made under that name: move it away first)\n",
                 file.c_str());
    return 1;
  }
  TABSDatabase db;
  db.SetDatabaseName(UniqueName("REPAIR_TOOL_"));
  db.SetDatabaseFileName(file);
  db.SetPassword(password.Password);
  db.CryptoAlgorithm = password.CryptoAlgorithm;
  password.Clear();
  db.SilentMode = true;
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  if (terminal) {
    db.OnRepairProgress = [](TABSDatabase&, int percent, bool&) {
      std::fprintf(stderr, "\rRepairing: %3d%%", percent);
      std::fflush(stderr);
    };
  }
  const TABSRepairResult result = db.RepairDatabase();
  db.SetPassword(std::string());
  if (terminal) std::fprintf(stderr, "\n");
  if (!result.Succeeded) {
    std::fprintf(stderr, "%s\n", MessageToUtf8(result.ErrorText).c_str());
    return 1;
  }
  std::printf("Tables: %d\nRecords: %lld\n", result.Tables, static_cast<long long>(result.Records));
  return 0;
}

VerbRegistrar reg({"repair"}, "[--password-file F] FILE", &RunRepair);

}  // namespace
}  // namespace tarvelon::tools
