// The system files of a database file and the steps that make and open them.
//
// Creating a database writes, after the header area, in this order: the
// system directory (page 2), the active sessions file sized to the maximum
// number of connections, and the table list; the directory then receives
// the entries (2, sessions file) and (1, table list) and everything is
// committed in the system session. Opening reads the directory, opens the
// sessions file and the table list, loads the table list and sets up the
// table lock manager; nothing else is read. A single-user, writable opener
// takes all session slots; when somebody else holds one it opens the file
// again for reading only.
//
// TABSDatabaseSystemFiles works on a page manager it does not own.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "security/ABSCipher.h"
#include "storage/ABSActiveSessionsFile.h"
#include "storage/ABSDatabaseTableLockManager.h"
#include "storage/ABSSystemDirectory.h"
#include "storage/ABSTableListFile.h"

namespace tarvelon {

class TABSDiskPageManager;

struct TABSSystemFilesCheckResult {
  int32_t Tables = 0;
  int32_t InternalFiles = 0;
  int32_t InternalFilePages = 0;
};

// Walks the system directory, the sessions file, the table list and every
// table's internal files (metadata, most-updated, locks) of an open
// database, checking each chain, that every page is in use in the maps,
// that no page belongs to two files and that each page, read again from the
// file, is sound and of its file's type (VerifyPageInFile,
// ABSDatabaseCheck.h). The first fault is raised; nothing is written.
TABSSystemFilesCheckResult CheckSystemFiles(TABSDiskPageManager& pageManager);

class TABSDatabaseSystemFiles {
 public:
  static constexpr int32_t kDefaultMaxConnections = 500;

  explicit TABSDatabaseSystemFiles(TABSDiskPageManager& pageManager);
  ~TABSDatabaseSystemFiles();
  TABSDatabaseSystemFiles(const TABSDatabaseSystemFiles&) = delete;
  TABSDatabaseSystemFiles& operator=(const TABSDatabaseSystemFiles&) = delete;

  // Creates the database file and its system files. A failure closes the
  // page manager (the partly written file stays).
  void CreateDatabase(const std::string& fileName, const TABSPassword& password, uint16_t pageSize,
                      uint16_t extentPageCount, int32_t maxConnections = kDefaultMaxConnections);
  // Opens the database file and reads its system files; returns NeedRepair.
  // May switch multiUser off and readOnly on (see above). A failure closes
  // everything opened so far.
  bool OpenDatabase(const std::string& fileName, const TABSPassword& password, bool& multiUser, bool exclusive,
                    bool& readOnly);
  // Gives the session slots back and closes the page manager.
  void CloseDatabase();

  // A new table's internal files (metadata, most-updated, and a locks file
  // sized to the session slots) and its catalogue entry with an identifier
  // from NextObjectID, under the tables lock, committed in the system
  // session; a failure rolls everything back. The files' contents belong to
  // table storage.
  const TABSTableListEntry& CreateTable(std::string_view name);
  // The same; fill runs after the entry is added and before the commit, to
  // write the files' contents in the system session (its failure rolls
  // everything back).
  const TABSTableListEntry& CreateTable(std::string_view name,
                                        const std::function<void(const TABSTableListEntry&)>& fill);
  // Releases the table's internal files and removes its entry, likewise;
  // before (when given) runs first under the same lock and transaction.
  void DeleteTable(std::string_view name, const std::function<void(const TABSTableListEntry&)>& before = {});
  void RenameTable(std::string_view oldName, std::string_view newName);

  // The steps alone, on a page manager that is already open.
  void CreateSystemFiles(int32_t maxConnections);
  void OpenSystemFiles();
  void CloseSystemFiles();

  bool IsOpened() const { return opened_; }
  // True when the database was found in use by others and opened read-only.
  bool ReadOnly() const { return readOnly_; }
  TABSDiskPageManager& PageManager() { return pm_; }
  TABSSystemDirectory& Directory() { return directory_; }
  TABSActiveSessionsFile& Sessions() { return sessions_; }
  TABSTableListFile& Tables() { return tables_; }
  TABSDatabaseTableLockManager& Locks() { return *locks_; }

 private:
  // Runs change under the tables lock with the catalogue freshly loaded;
  // commits the system session, or rolls it back and reloads the catalogue.
  template <class F>
  void ChangeCatalogue(F&& change);

  TABSDiskPageManager& pm_;
  TABSSystemDirectory directory_;
  TABSActiveSessionsFile sessions_;
  TABSTableListFile tables_;
  std::unique_ptr<TABSDatabaseTableLockManager> locks_;
  bool opened_ = false;
  bool readOnly_ = false;
};

}  // namespace tarvelon
