// tarvelon-db recover FILE
//
// Opens the database for writing, alone, as the engine does before any use:
// a hot rollback journal beside it (a commit that a crash or a power cut
// interrupted) is put back, the file synced and the journal removed; a
// torn, stale or foreign journal is removed. Prints what was done, or "No
// interrupted commit." Exit 0; 1 with the engine's message when the file
// cannot be opened (in use, not a database) or a hot journal cannot be put
// back (a read-only file: 20844). The
// journal is undone before the password is needed, so no password is asked.
#include <cstdio>
#include <string>
#include <vector>

#include "Verbs.h"
#include "storage/ABSDiskPageManager.h"
#include "support/ABSException.h"

namespace tarvelon::tools {
namespace {

int RunRecover(const std::vector<std::string>& rawArgs) {
  std::vector<std::string> args = OperandsOnly(rawArgs);
  if (args.size() != 1) throw UsageError("exactly one FILE expected");
  const TABSJournalReport before = TABSDiskPageManager::InspectJournal(args[0]);
  TABSDiskPageManager pm;
  bool multiUser = false, readOnly = false;
  try {
    pm.OpenDatabase(args[0], {}, multiUser, true, readOnly);
  } catch (const EABSException& e) {
    // The journal is settled before the password is checked.
    if (e.NativeError() != 30445) throw;
  }
  const std::string note = pm.JournalNote();
  pm.CloseDatabase();
  if (!note.empty()) std::printf("%s\n", note.c_str());
  else if (before.Verdict == TABSJournalVerdict::Hot) std::printf("An interrupted commit was undone.\n");
  else std::printf("No interrupted commit.\n");
  return 0;
}

VerbRegistrar reg({"recover"}, "FILE", &RunRecover);

}  // namespace
}  // namespace tarvelon::tools
