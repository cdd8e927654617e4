// tarvelon-db check [--password-file F] FILE
//
// Opens the database read-only with the password (see Password.h), holds its
// page count against the file's length and reads every map page and every
// page in use from the file, verifying signature, type, write counter, owner
// and, in an encrypted file, each page's checksum (ABSDatabaseCheck.h); then
// walks the system directory, the table list and every internal file chain,
// and then every table (TableAccess.h), one line a table. Exit 0 when all is
// sound, 1 with the engine's message otherwise. A file whose last commit did
// not finish (FileState not 2) is reported as not correctly closed, one of a
// format version before 2.99 as of the old format; a version no release
// wrote is refused as a damaged header. A hot rollback journal beside the
// file (an interrupted commit) is reported, exit 1, and nothing is read
// further or changed ("tarvelon-db recover" undoes it); a torn, stale or
// foreign journal is named on standard error and the check goes on, as is
// an allocation mark that a process which died left beside the file.
#include <cstdio>
#include <string>
#include <vector>

#include "Password.h"
#include "TableAccess.h"
#include "Verbs.h"
#include "storage/ABSDatabaseCheck.h"
#include "storage/ABSDiskPageManager.h"
#include "storage/ABSSystemFiles.h"
#include "support/ABSException.h"

namespace tarvelon::tools {
namespace {

int RunCheck(const std::vector<std::string>& rawArgs) {
  std::vector<std::string> args = rawArgs;
  std::vector<std::string> operands = TakeOperands(args);
  TABSPassword password = TakePassword(args);
  RejectOptions(args);
  args.insert(args.end(), operands.begin(), operands.end());
  if (args.size() != 1) throw UsageError("exactly one FILE expected");
  const TABSJournalReport journal = TABSDiskPageManager::InspectJournal(args[0]);
  if (journal.Verdict == TABSJournalVerdict::Hot) {
    std::fprintf(stderr, "%s\n", journal.Text.c_str());
    return 1;
  }
  if (journal.Verdict != TABSJournalVerdict::Absent && journal.Verdict != TABSJournalVerdict::Empty)
    std::fprintf(stderr, "%s\n", journal.Text.c_str());
  for (const std::string& mark : TABSDiskPageManager::LeftAllocationMarks(args[0]))
    std::fprintf(stderr,
                 "The allocation mark '%s' was left by a process that died: pages it allocated and never committed "
                 "are given back when the database is next opened for writing.\n",
                 mark.c_str());
  TABSDiskPageManager pm;
  bool multiUser = false, readOnly = true;
  bool needRepair = pm.OpenDatabase(args[0], password, multiUser, false, readOnly);
  TABSPassword tablesPassword(password);  // for the table walk below
  password.Clear();                       // the page manager keeps its own
  const TABSMainHeader header = pm.MainHeader();
  if (needRepair) {
    if (header.FileState != kABSFileStateConsistent)
      std::fprintf(stderr, "Database file was not correctly closed last time.\n");
    else
      std::fprintf(stderr, "Database file has the old format version %g.\n", header.Version);
    return 1;
  }
  TABSDatabaseCheckResult result = CheckDatabasePages(pm);
  TABSSystemFilesCheckResult files = CheckSystemFiles(pm);
  std::printf("Pages: %d\nMapPages: %d\nUsedPages: %d\nChangeCounter: %d\n", result.TotalPages, result.MapPages,
              result.UsedPages, header.ChangeCounter);
  std::printf("Tables: %d\nInternalFiles: %d\nInternalFilePages: %d\n", files.Tables, files.InternalFiles,
              files.InternalFilePages);
  pm.CloseDatabase();
  TABSReadOnlyDatabase tables(args[0], tablesPassword);
  PrintTableCheck(tables);
  std::printf("Database is sound.\n");
  return 0;
}

VerbRegistrar reg({"check"}, "[--password-file F] FILE", &RunCheck);

}  // namespace
}  // namespace tarvelon::tools
