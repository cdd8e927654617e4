// One open database as the engine sees it: the sessions connected to it,
// its open table objects and its page manager, behind one critical section
// that serialises all work on the database and its tables.
//
// TABSDatabaseData is abstract; TABSDiskDatabaseData keeps its tables in a
// database file. The database object owns its table objects (they live
// until the database object goes) and, on disk, the page manager and the
// system files (ABSSystemFiles.h).
//
// Sessions are numbered by the database object (0, 1, ...); the number is
// the page manager's session identifier. Each session remembers the last
// value it handed out of every AUTOINC sequence, keyed by the field's
// object identifier, until it disconnects.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "security/ABSCipher.h"
#include "storage/ABSDiskPageManager.h"
#include "storage/ABSSystemFiles.h"

namespace tarvelon {

class TABSTableData;

// A number of the process that changes whenever a table or index definition
// may have changed (a table created, deleted or renamed, a field renamed, an
// index added or dropped, a database connected or disconnected, a
// transaction rolled back): what was worked out from definitions is stale
// once it differs. Callers of those operations note the change.
uint64_t DefinitionsGeneration();
void NoteDefinitionsChanged();

class TABSDatabaseData {
 public:
  TABSDatabaseData() = default;
  virtual ~TABSDatabaseData();
  TABSDatabaseData(const TABSDatabaseData&) = delete;
  TABSDatabaseData& operator=(const TABSDatabaseData&) = delete;

  // ---- virtual operations, in slot order
  // Adds a session and returns its number.
  virtual int32_t ConnectSession();                                           // 0
  virtual void DisconnectSession(int32_t session);                           // 1
  // True when no session is left, so that the owner may destroy the object.
  virtual bool FreeIfUnused();                                               // 2
  virtual void GetTableNames(std::vector<std::string>& names) = 0;           // 3
  virtual void CreateDatabase() = 0;                                         // 4
  // A new table object for the name, remembered by the database.
  virtual TABSTableData* CreateTableData(std::string_view name) = 0;         // 5
  // The table object of that name (case-insensitive), nullptr when none.
  virtual TABSTableData* FindTableData(std::string_view name);               // 6
  virtual TABSTableData* GetTableData(std::string_view name);                // 7
  virtual int32_t GetNextObjectID() = 0;                                     // 8
  // Commits the session's pages (then flushes the file with flush).
  virtual void Commit(int32_t session, bool flush);                          // 9
  // Rolls the session's pages back and lets every open table undo its
  // session state.
  virtual void Rollback(int32_t session);                                    // 10
  virtual void FlushFileBuffers() = 0;                                       // 11

  bool TableExists(std::string_view name);
  std::recursive_mutex& CriticalSection() { return lock_; }
  virtual TABSPageManager& PageManager() = 0;
  int32_t SessionCount() const { return static_cast<int32_t>(sessions_.size()); }
  bool IsSessionConnected(int32_t session) const { return sessions_.count(session) != 0; }

  // The session's remembered sequence values.
  void RememberSequenceValue(int32_t session, int32_t objectID, int64_t value);
  bool FindSequenceValue(int32_t session, int32_t objectID, int64_t& value) const;

 protected:
  // Forgets the table object of that name (after the table was deleted or
  // renamed); the object is destroyed.
  void ForgetTableData(std::string_view name);
  TABSTableData* RememberTableData(std::unique_ptr<TABSTableData> table);

  std::recursive_mutex lock_;
  std::map<int32_t, std::map<int32_t, int64_t>> sessions_;
  int32_t nextSession_ = 0;
  std::vector<std::unique_ptr<TABSTableData>> tables_;

  friend class TABSDiskTableData;
};

// How a disk database is opened or created.
struct TABSDiskDatabaseSettings {
  std::string FileName;
  TABSPassword Password;
  bool Exclusive = true;
  bool MultiUser = false;
  bool ReadOnly = false;
  int32_t MaxConnections = TABSDatabaseSystemFiles::kDefaultMaxConnections;
  uint16_t PageSize = 4096;
  uint16_t ExtentPageCount = 256;
  // Every commit syncs the rollback journal and the file, so that a commit
  // that returned survives a power cut. Off (for bulk loads), nothing is
  // synced: a killed process still loses no commit and leaves no half of
  // one, but a power cut or a system crash may lose the last commits or
  // leave a file that needs repair (see ABSDiskPageManager.h).
  bool Synchronous = true;
};

class TABSDiskDatabaseData : public TABSDatabaseData {
 public:
  explicit TABSDiskDatabaseData(TABSDiskDatabaseSettings settings);
  ~TABSDiskDatabaseData() override;

  // The first session opens the file and reads the catalogue; every
  // session takes a session slot. The last one to leave closes the file.
  int32_t ConnectSession() override;
  void DisconnectSession(int32_t session) override;
  // Reloads the table list and lists its names.
  void GetTableNames(std::vector<std::string>& names) override;
  // Creates the database file with its system files (ABSSystemFiles.h) and
  // closes it again; refused while sessions are connected (31838).
  void CreateDatabase() override;
  TABSTableData* CreateTableData(std::string_view name) override;
  int32_t GetNextObjectID() override { return pm_.GetNextObjectID(); }
  // Multi-user: first takes type 4 on every table the session modified
  // ("Cannot commit changes. Locks of modified tables failed", 30236).
  void Commit(int32_t session, bool flush) override;
  void Rollback(int32_t session) override;
  void FlushFileBuffers() override;

  TABSPageManager& PageManager() override { return pm_; }
  TABSDiskPageManager& DiskPageManager() { return pm_; }
  TABSDatabaseSystemFiles& SystemFiles() { return files_; }
  // While the file is open, its page size, extent page count, cipher and
  // number of session slots are those the file was made with.
  const TABSDiskDatabaseSettings& Settings() const { return settings_; }
  bool IsOpened() const { return files_.IsOpened(); }
  bool NeedRepair() const { return needRepair_; }
  bool MultiUser() const { return multiUser_; }
  bool ReadOnly() const { return readOnly_; }
  // The session slot of a connected session.
  int32_t SessionSlot(int32_t session) const;

 private:
  TABSDiskDatabaseSettings settings_;
  TABSDiskPageManager pm_;
  TABSDatabaseSystemFiles files_;
  std::map<int32_t, int32_t> slots_;
  bool needRepair_ = false;
  bool multiUser_ = false;
  bool readOnly_ = false;
};

}  // namespace tarvelon
