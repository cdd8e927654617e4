/*
 * Connects sessions to databases and keeps the process-wide list of open disk databases. Sessions
 * with the same file and session name share one database object, which is counted and destroyed
 * when the last of them disconnects; "MEMORY" and "TEMP" stand outside that list and stay. One
 * mutex guards the list during connecting, disconnecting and database creation. Transactions are a
 * flag on the session, with the actual commit or rollback done by the database.
 */
#include "components/ABSLocalSession.h"

#include <algorithm>
#include <mutex>

#include "storage/ABSDatabaseData.h"
#include "storage/ABSMemoryDatabaseData.h"
#include "support/ABSException.h"
#include "values/ABSCollation.h"

namespace tarvelon {

namespace {

// One open database of the process and the sessions attached to it.
struct OpenDatabase {
  std::unique_ptr<TABSDiskDatabaseData> Data;
  std::string FileName;     // upper-cased
  std::string SessionName;  // upper-cased
  // Number of connected sessions; the entry is erased when it falls back to 0.
  int32_t Attached = 0;
};

// Guards the list and its counts. The mutex is not recursive, so code that holds it must not call
// SetConnected or CreateDatabase.
std::mutex& ListLock() {
  static std::mutex lock;
  return lock;
}

std::vector<OpenDatabase>& OpenDatabases() {
  static std::vector<OpenDatabase> list;
  return list;
}

// The process database a name stands for, nullptr for a disk database.
TABSDatabaseData* ProcessDatabase(const std::string& name) {
  const std::string upper = AnsiUpperCase(name);
  if (upper == "MEMORY") return &MemoryDatabase();
  if (upper == "TEMP") return &TemporaryDatabase();
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// TABSBaseSession

void TABSBaseSession::AddSessionObject(const TABSSessionObject& object) {
  // Works on a copy because the name may be cut and the identifier filled in. The cut comes before
  // the search, so long names are compared by their first 255 bytes.
  TABSSessionObject copy = object;
  if (copy.Name.size() > 255) copy.Name.resize(255);
  // An identifier of -1 asks for a match by name. Adding "x" with -1 over a stored "X" with
  // identifier 7 replaces the object and keeps 7; without a match it is stored with -1.
  TABSSessionObject* existing = copy.ObjectID == -1 ? FindSessionObject(copy.Name) : FindSessionObject(copy.ObjectID);
  if (existing) {
    if (copy.ObjectID == -1) copy.ObjectID = existing->ObjectID;  // replaced by name: it keeps its identifier
    *existing = std::move(copy);
  }
  else objects_.push_back(std::move(copy));
}

// Ignores case. The result points into the session's own list, so do not hold it across adding or
// removing objects.
TABSSessionObject* TABSBaseSession::FindSessionObject(const std::string& name) {
  const std::string upper = AnsiUpperCase(name);
  for (TABSSessionObject& o : objects_)
    if (AnsiUpperCase(o.Name) == upper) return &o;
  return nullptr;
}

TABSSessionObject* TABSBaseSession::FindSessionObject(int32_t objectID) {
  for (TABSSessionObject& o : objects_)
    if (o.ObjectID == objectID) return &o;
  return nullptr;
}

void TABSBaseSession::RemoveSessionObject(int32_t objectID) {
  // An unknown identifier leaves the list unchanged.
  objects_.erase(std::remove_if(objects_.begin(), objects_.end(),
                                [&](const TABSSessionObject& o) { return o.ObjectID == objectID; }),
                 objects_.end());
}

// ---------------------------------------------------------------------------
// TABSLocalSession

TABSLocalSession::~TABSLocalSession() {
  try {
    SetConnected(false);
  } catch (const EABSException&) {
    // Disconnecting gives back what the session held; nothing is left to report to.
  }
}

void TABSLocalSession::SetConnected(bool connected) {
  // Held until the method ends, file opening included, so two threads connecting to the same
  // database cannot both add an entry for it.
  std::lock_guard guard(ListLock());
  std::vector<OpenDatabase>& list = OpenDatabases();
  if (connected == Connected()) return;
  NoteDefinitionsChanged();
  if (!connected) {
    // The members are cleared before the database is called, so the session no longer refers to it
    // even if disconnecting throws.
    TABSDatabaseData* db = db_;
    db_ = nullptr;
    disk_ = nullptr;
    InTransactionFlag = false;
    const int32_t session = SessionID;
    SessionID = -1;
    // Searched by object rather than by name, as the session's name properties may have been
    // changed since it connected.
    const auto entry = std::find_if(list.begin(), list.end(), [&](const OpenDatabase& d) { return d.Data.get() == db; });
    if (entry == list.end()) {
      db->DisconnectSession(session);  // a process database stays
      return;
    }
    // Counted down first so that the failure path sees the right number too. With two sessions the
    // count goes from 2 to 1 and the database stays; the second disconnect reaches 0 and destroys
    // it.
    --entry->Attached;
    try {
      db->DisconnectSession(session);
    } catch (...) {
      if (entry->Attached == 0) list.erase(entry);
      throw;
    }
    if (entry->Attached == 0) list.erase(entry);
    return;
  }
  if (TABSDatabaseData* process = ProcessDatabase(DatabaseName)) {
    // db_ is set after this call, so a failed connect leaves the session without a database.
    SessionID = process->ConnectSession();
    db_ = process;
    return;
  }
  const std::string file = AnsiUpperCase(DatabaseFileName);
  const std::string name = AnsiUpperCase(SessionName);
  // Both names must match: the same file under another session name gets a database object of its
  // own.
  auto entry = std::find_if(list.begin(), list.end(),
                            [&](const OpenDatabase& d) { return d.FileName == file && d.SessionName == name; });
  if (entry != list.end()) {
    // Only a database opened with a password holds a joining session to it.
    const std::string& stored = entry->Data->Settings().Password.Password;
    if (!stored.empty() && stored != Password.Password) throw EABSException(20298, "Database password is invalid.");
  } else {
    TABSDiskDatabaseSettings settings;
    settings.FileName = DatabaseFileName;
    settings.Password = TABSPassword(Password);
    settings.Exclusive = Exclusive;
    settings.MultiUser = MultiUser;
    settings.ReadOnly = ReadOnly;
    // Zero or less keeps the default of the settings.
    if (MaxConnections > 0) settings.MaxConnections = MaxConnections;
    settings.PageSize = PageSize;
    settings.ExtentPageCount = ExtentPageCount;
    list.push_back(OpenDatabase{std::make_unique<TABSDiskDatabaseData>(std::move(settings)), file, name, 0});
    // push_back may have moved the list, so the iterator is taken anew.
    entry = list.end() - 1;
  }
  try {
    SessionID = entry->Data->ConnectSession();
  } catch (...) {
    // Removes an entry just added for this session, but not one that other sessions are attached
    // to.
    if (entry->Attached == 0) list.erase(entry);
    throw;
  }
  ++entry->Attached;
  disk_ = entry->Data.get();
  db_ = disk_;
  const TABSDiskDatabaseSettings& opened = disk_->Settings();
  // A joining session may have asked for other values than the database was opened with; its
  // properties now show those in effect.
  ReadOnly = disk_->ReadOnly();
  Password = TABSPassword(opened.Password);
  PageSize = opened.PageSize;
  ExtentPageCount = opened.ExtentPageCount;
  MaxConnections = opened.MaxConnections;
}

void TABSLocalSession::CreateDatabase() {
  std::lock_guard guard(ListLock());
  const std::string file = AnsiUpperCase(DatabaseFileName);
  // Checked by file name alone, so a database open under a different session name also blocks
  // creation.
  for (const OpenDatabase& d : OpenDatabases())
    if (d.FileName == file) throw EABSException(31501, "Cannot create database. Database is already open");
  TABSDiskDatabaseSettings settings;
  settings.FileName = DatabaseFileName;
  settings.Password = TABSPassword(Password);
  if (MaxConnections > 0) settings.MaxConnections = MaxConnections;
  settings.PageSize = PageSize;
  settings.ExtentPageCount = ExtentPageCount;
  // A temporary object creates the file and is destroyed at once; the session itself is not
  // connected by this.
  TABSDiskDatabaseData(std::move(settings)).CreateDatabase();
}

bool TABSLocalSession::IsTemporary() const { return db_ == &TemporaryDatabase(); }

TABSDatabaseData& TABSLocalSession::Database() {
  // Connects on first use, so callers need not call SetConnected themselves.
  if (!db_) SetConnected(true);
  if (!db_) throw EABSException(31504, "Session is not connected");
  return *db_;
}

bool TABSLocalSession::TableExists(const std::string& name) { return Database().TableExists(name); }

// Sets the flag without calling the database, and so does not connect the session either.
void TABSLocalSession::StartTransaction() { InTransactionFlag = true; }

void TABSLocalSession::Commit(bool flush) {
  if (!InTransactionFlag) throw EABSException(31502, "Database is not within a transaction. Cannot perform operation");
  Database().Commit(SessionID, flush);
  // Cleared after the database has committed: if Commit throws, the session still counts as in a
  // transaction and can be rolled back.
  InTransactionFlag = false;
}

void TABSLocalSession::Rollback() {
  if (!InTransactionFlag) throw EABSException(31503, "Database is not within a transaction. Cannot perform operation");
  Database().Rollback(SessionID);
  InTransactionFlag = false;
  // Rolling back is counted as a change of definitions, whatever the transaction had touched.
  NoteDefinitionsChanged();
}

}  // namespace tarvelon
