// tarvelon-db tables [--password-file F] FILE
//
// Lists the tables of a database, one a line in catalogue order: the name in
// UTF-8 (a tab, line break or backslash in it escaped, see TsvField), a tab,
// the record count from the table's header. A new database
// lists nothing. The file is opened read-only with the password (see
// Password.h); nothing is written. A table whose files cannot be read stops
// the listing with the engine's message (exit 1; the name escaped as file
// bytes are); nothing is printed then.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "Password.h"
#include "TableAccess.h"
#include "Text.h"
#include "Verbs.h"
#include "storage/ABSRecordManager.h"
#include "storage/ABSTableData.h"
#include "support/ABSException.h"
#include "support/ABSFormat.h"
#include "values/ABSCollation.h"

namespace tarvelon::tools {
namespace {

int RunTables(const std::vector<std::string>& rawArgs) {
  std::vector<std::string> args = rawArgs;
  std::vector<std::string> operands = TakeOperands(args);
  TABSPassword password = TakePassword(args);
  RejectOptions(args);
  args.insert(args.end(), operands.begin(), operands.end());
  if (args.size() != 1) throw UsageError("exactly one FILE expected");
  TABSReadOnlyDatabase database(args[0], password);
  std::vector<std::string> names;
  database.Data().GetTableNames(names);
  std::string out;
  for (const std::string& name : names) {
    auto& table = static_cast<TABSDiskTableData&>(*database.Data().GetTableData(name));
    int64_t count = 0;
    try {
      table.BeginTask();
      count = table.RecordManager().RecordCount();
      table.EndTask();
    } catch (const EABSException& e) {
      // In cp1251 as a whole, like the engine's own messages; the message
      // keeps its one native code.
      throw std::runtime_error("Table '" + name + "': " + e.Message());
    }
    out += TsvField(AnsiToUtf8(name)) + "\t" + std::to_string(count) + "\n";
  }
  std::fputs(out.c_str(), stdout);
  return 0;
}

VerbRegistrar reg({"tables"}, "[--password-file F] FILE", &RunTables);

}  // namespace
}  // namespace tarvelon::tools
