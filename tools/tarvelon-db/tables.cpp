// tarvelon-db tables [--password-file F] FILE
//
// Lists the tables of a database by name, one a line in catalogue order, in
// UTF-8; a new database lists nothing. The file is opened read-only with the
// password (see Password.h); nothing is written.
#include <cstdio>
#include <string>
#include <vector>

#include "Password.h"
#include "Verbs.h"
#include "storage/ABSDiskPageManager.h"
#include "storage/ABSSystemFiles.h"
#include "values/ABSCollation.h"

namespace tarvelon::tools {
namespace {

int RunTables(const std::vector<std::string>& rawArgs) {
  std::vector<std::string> args = rawArgs;
  std::vector<std::string> operands = TakeOperands(args);
  TABSPassword password = TakePassword(args);
  args.insert(args.end(), operands.begin(), operands.end());
  if (args.size() != 1) throw UsageError("exactly one FILE expected");
  TABSDiskPageManager pm;
  TABSDatabaseSystemFiles files(pm);
  bool multiUser = false, readOnly = true;
  files.OpenDatabase(args[0], password, multiUser, false, readOnly);
  password.Clear();  // the page manager keeps its own
  std::vector<std::string> names;
  files.Tables().GetTableNames(names);
  files.CloseDatabase();
  for (const std::string& name : names) std::printf("%s\n", AnsiToUtf8(name).c_str());
  return 0;
}

VerbRegistrar reg({"tables"}, "[--password-file F] FILE", &RunTables);

}  // namespace
}  // namespace tarvelon::tools
