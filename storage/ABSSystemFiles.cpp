#include "storage/ABSSystemFiles.h"

#include <set>

#include "storage/ABSDatabaseCheck.h"
#include "storage/ABSDatabaseFreeSpaceManager.h"
#include "storage/ABSDiskPageManager.h"
#include "support/ABSException.h"
#include "support/ABSFormat.h"

namespace tarvelon {
namespace {

class ChainChecker {
 public:
  explicit ChainChecker(TABSDiskPageManager& pm) : pm_(pm) {}

  // Each page of a file is verified as the file's type straight from the
  // file: the chain walk may have been served from the cache.
  void Claim(const std::vector<int32_t>& pages, int16_t type, const std::string& owner) {
    for (int32_t page : pages) {
      VerifyPageInFile(pm_, page, type);
      if (!pm_.FreeSpaceManager().IsPageUsed(page))
        throw EABSException::CreateFmt(20203, "Page %d of %s is not marked in use", {page, owner});
      if (!claimed_.insert(page).second)
        throw EABSException::CreateFmt(20204, "Page %d of %s belongs to another internal file as well",
                                       {page, owner});
    }
    ++result_.InternalFiles;
    result_.InternalFilePages += static_cast<int32_t>(pages.size());
  }

  void Transacted(int32_t start, int16_t type, const std::string& owner) {
    if (start == -1) return;
    TABSInternalDBTransactedAccessFile file(pm_, type);
    file.OpenFile(start);
    Claim(file.ChainPages(kSystemSessionID), type, owner);
  }

  void Direct(int32_t start, int16_t type, const std::string& owner) {
    if (start == -1) return;
    TABSInternalDBDirectAccessFile file(pm_, type);
    file.OpenFile(start);
    Claim(file.Pages(), type, owner);
  }

  TABSSystemFilesCheckResult& Result() { return result_; }

 private:
  TABSDiskPageManager& pm_;
  std::set<int32_t> claimed_;
  TABSSystemFilesCheckResult result_;
};

}  // namespace

TABSSystemFilesCheckResult CheckSystemFiles(TABSDiskPageManager& pm) {
  ChainChecker check(pm);
  TABSSystemDirectory directory(pm);
  directory.ReadDirectory();
  check.Transacted(kSystemDirectoryPageNo, ptFileSystemDirectory, "the system directory");
  const int32_t sessions = directory.GetStartPageNo(sfActiveSessions);
  const int32_t list = directory.GetStartPageNo(sfTableList);
  if (sessions == -1 || list == -1)
    throw EABSException::CreateFmt(20205, "System directory lacks %s", {sessions == -1 ? "the sessions file" : "the table list"});
  TABSActiveSessionsFile sessionsFile(pm);
  sessionsFile.OpenSessionsFile(sessions);
  check.Claim(sessionsFile.File().Pages(), ptActiveSessionList, "the sessions file");
  check.Transacted(list, ptTableList, "the table list");
  TABSTableListFile tables(pm);
  tables.OpenList(list);
  tables.LoadList();
  for (const TABSTableListEntry& e : tables.Entries()) {
    const std::string owner = "table '" + EscapeUnprintable(e.Name) + "'";
    check.Transacted(e.MetadataStartPageNo, ptTableMetaData, owner);
    check.Transacted(e.MostUpdatedStartPageNo, ptTableMostUpdated, owner);
    check.Direct(e.LocksStartPageNo, ptTableLocks, owner);
    ++check.Result().Tables;
  }
  return check.Result();
}

TABSDatabaseSystemFiles::TABSDatabaseSystemFiles(TABSDiskPageManager& pageManager)
    : pm_(pageManager), directory_(pageManager), sessions_(pageManager), tables_(pageManager) {}

TABSDatabaseSystemFiles::~TABSDatabaseSystemFiles() = default;

void TABSDatabaseSystemFiles::CreateSystemFiles(int32_t maxConnections) {
  CloseSystemFiles();
  try {
    directory_.CreateDirectory();
    int32_t sessionsStart = sessions_.CreateSessionsFile(maxConnections);
    int32_t tablesStart = tables_.CreateList();
    directory_.AddEntry(sfActiveSessions, sessionsStart);
    directory_.AddEntry(sfTableList, tablesStart);
    directory_.WriteDirectory();
    pm_.Commit(kSystemSessionID);
  } catch (...) {
    try {
      pm_.Rollback(kSystemSessionID);
    } catch (const EABSException&) {
      // The first failure is the one to report.
    }
    CloseSystemFiles();
    throw;
  }
  locks_ = std::make_unique<TABSDatabaseTableLockManager>(pm_);
  opened_ = true;
}

void TABSDatabaseSystemFiles::OpenSystemFiles() {
  CloseSystemFiles();
  try {
    directory_.ReadDirectory();
    sessions_.OpenSessionsFile(directory_.GetStartPageNo(sfActiveSessions));
    tables_.OpenList(directory_.GetStartPageNo(sfTableList));
    tables_.LoadList();
  } catch (...) {
    CloseSystemFiles();
    throw;
  }
  locks_ = std::make_unique<TABSDatabaseTableLockManager>(pm_);
  opened_ = true;
}

void TABSDatabaseSystemFiles::CloseSystemFiles() {
  locks_.reset();
  sessions_.CloseSessionsFile();
  tables_.CloseList();
  directory_.File().CloseFile();
  opened_ = false;
}

template <class F>
void TABSDatabaseSystemFiles::ChangeCatalogue(F&& change) {
  pm_.LockTables();
  try {
    tables_.LoadList();
    change();
    pm_.Commit(kSystemSessionID);
  } catch (...) {
    try {
      pm_.Rollback(kSystemSessionID);
      tables_.LoadList();
    } catch (const EABSException&) {
      // The first failure is the one to report.
    }
    pm_.UnlockTables();
    throw;
  }
  pm_.UnlockTables();
}

const TABSTableListEntry& TABSDatabaseSystemFiles::CreateTable(std::string_view name) {
  return CreateTable(name, {});
}

const TABSTableListEntry& TABSDatabaseSystemFiles::CreateTable(
    std::string_view name, const std::function<void(const TABSTableListEntry&)>& fill) {
  ChangeCatalogue([&] {
    if (tables_.FindTable(name))
      throw EABSException::CreateFmt(20206, "Cannot create table. Table '%s' already exists", {name});
    const int32_t id = pm_.GetNextObjectID();
    // The locks file first, then the metadata and the most-updated file:
    // each takes its first page in that order.
    TABSInternalDBDirectAccessFile locks(pm_, ptTableLocks);
    locks.CreateFile(TABSDatabaseTableLockManager::LocksFileSize(sessions_.SlotCount()));
    TABSInternalDBTransactedAccessFile metadata(pm_, ptTableMetaData);
    metadata.CreateFile(kSystemSessionID);
    TABSInternalDBTransactedAccessFile mostUpdated(pm_, ptTableMostUpdated);
    mostUpdated.CreateFile(kSystemSessionID);
    tables_.AddTable(id, name, metadata.StartPageNo(), mostUpdated.StartPageNo(), locks.StartPageNo());
    if (fill) fill(tables_.GetTable(name));
  });
  return tables_.GetTable(name);
}

void TABSDatabaseSystemFiles::DeleteTable(std::string_view name,
                                          const std::function<void(const TABSTableListEntry&)>& before) {
  ChangeCatalogue([&] {
    const TABSTableListEntry entry = tables_.GetTable(name);
    if (before) before(entry);
    for (auto [start, type] : {std::pair{entry.MetadataStartPageNo, ptTableMetaData},
                               std::pair{entry.MostUpdatedStartPageNo, ptTableMostUpdated}}) {
      if (start == -1) continue;
      TABSInternalDBTransactedAccessFile file(pm_, type);
      file.OpenFile(start);
      file.DeleteFile(kSystemSessionID);
    }
    if (entry.LocksStartPageNo != -1) {
      TABSInternalDBDirectAccessFile locks(pm_, ptTableLocks);
      locks.OpenFile(entry.LocksStartPageNo);
      locks.DeleteFile();
      if (locks_) locks_->ForgetTable(entry.LocksStartPageNo);
    }
    tables_.DeleteTable(name);
  });
}

void TABSDatabaseSystemFiles::RenameTable(std::string_view oldName, std::string_view newName) {
  ChangeCatalogue([&] { tables_.RenameTable(oldName, newName); });
}

void TABSDatabaseSystemFiles::CreateDatabase(const std::string& fileName, const TABSPassword& password,
                                             uint16_t pageSize, uint16_t extentPageCount, int32_t maxConnections) {
  pm_.CreateDatabase(fileName, password, pageSize, extentPageCount);
  try {
    CreateSystemFiles(maxConnections);
  } catch (...) {
    pm_.CloseDatabase();
    throw;
  }
  readOnly_ = false;
}

bool TABSDatabaseSystemFiles::OpenDatabase(const std::string& fileName, const TABSPassword& password,
                                           bool& multiUser, bool exclusive, bool& readOnly) {
  bool needRepair = pm_.OpenDatabase(fileName, password, multiUser, exclusive, readOnly);
  bool othersConnected = false;
  try {
    OpenSystemFiles();
    othersConnected = !multiUser && !readOnly && !sessions_.LockAllSlots();
  } catch (...) {
    CloseSystemFiles();
    pm_.CloseDatabase();
    throw;
  }
  if (othersConnected) {
    // Others are connected: this single-user opener only reads, and opens
    // the file so that nothing can be written through it.
    CloseSystemFiles();
    pm_.FreeAllPages();
    pm_.CloseDatabase();
    readOnly = true;
    needRepair = pm_.OpenDatabase(fileName, password, multiUser, false, readOnly);
    try {
      OpenSystemFiles();
    } catch (...) {
      CloseSystemFiles();
      pm_.CloseDatabase();
      throw;
    }
  }
  readOnly_ = readOnly;
  return needRepair;
}

void TABSDatabaseSystemFiles::CloseDatabase() {
  try {
    CloseSystemFiles();
  } catch (const EABSException&) {
    // Closing the file gives every byte lock back in any case.
  }
  try {
    pm_.FreeAllPages();
  } catch (const EABSException&) {
    // Uncommitted pages of a closing database are dropped.
  }
  pm_.CloseDatabase();
}

}  // namespace tarvelon
