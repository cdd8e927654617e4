/*
 * Opens and closes databases for the components and keeps the process-wide list of named sessions,
 * all under one recursive lock. A database finds its session by name and registers with it.
 * Opening it activates the session, which supplies the engine manager that creates the engine
 * session. Datasets reach a database through the session's OpenDatabase and CloseDatabase, which
 * count uses and free implicitly made databases when the count drops to zero. Closing runs the
 * other way: datasets first, then databases that borrow the engine session, then the engine
 * session itself. Repair copies each table into a new file and renames that over the old one.
 */
#include "components/ABSDatabase.h"

#include <algorithm>
#include <bitset>
#include <mutex>

#include "components/ABSComponentDialogs.h"
#include "components/ABSDataSet.h"
#include "components/ABSLocalCursor.h"
#include "components/DBFields.h"
#include "storage/ABSDatabaseData.h"
#include "storage/ABSDatabaseHeader.h"
#include "support/ABSException.h"
#include "support/ABSFileSystem.h"
#include "values/ABSCollation.h"
#include "values/ABSContainers.h"

namespace tarvelon {

namespace {

// Null until a dialog provider is installed. The prompts below test for that and then go without a
// dialog.
IABSComponentDialogs* installedDialogs = nullptr;

// The lock of the session list, of registration and of opening and closing
// engine databases. Recursive: opening a database registers it.
// Both live to the very end of the process, for components destroyed late.
std::recursive_mutex& SessionsLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

std::vector<TABSSession*>& Sessions() {
  static auto* list = new std::vector<TABSSession*>;
  return *list;
}

// The numbers AutoSessionName has handed out.
std::bitset<4096>& AutoNumbers() {
  // Bit n stands for the name suffix n + 1, so bit 0 belongs to a name ending in "_1".
  // SessionsLock guards the set.
  static std::bitset<4096> used;
  return used;
}

// The engine error on which Connect asks for a password and tries again; other errors end the
// attempt.
constexpr int32_t kIncorrectPassword = 30445;
constexpr const char* kRepairQuestion = "Database file was not correctly closed last time. Do you want to repair it?";
constexpr const char* kOldFormatNotice =
    "Database file has an old format. It will now be converted to the current format. "
    "It is recommended to make a backup copy of the file before continuing.";
constexpr const char* kNoSpace =
    "There is not enough free space on drive to perform required operation with the database file.";

// Opens the file without write access. The result -1 covers both a file that does not open and one
// whose size cannot be read.
int64_t FileSize(const std::string& path) {
  std::string error;
  auto file = FileSystem().Open(path, TABSOpenMode{.write = false}, &error);
  uint64_t size = 0;
  if (!file || !file->GetSize(&size)) return -1;
  return static_cast<int64_t>(size);
}

}  // namespace

IABSComponentDialogs* ComponentDialogs() { return installedDialogs; }
void SetComponentDialogs(IABSComponentDialogs* dialogs) { installedDialogs = dialogs; }

// ---------------------------------------------------------------------------
// TABSEngineManager

TABSEngineManager::~TABSEngineManager() = default;

TABSEngineManager& TABSEngineManager::Process() {
  // Never destroyed, as the default session it serves.
  static auto* manager = new TABSEngineManager;
  return *manager;
}

// The manager owns the new session. It is held by pointer, so the returned reference stays valid
// while the list grows, until FreeSession destroys the session.
TABSLocalSession& TABSEngineManager::CreateSession() {
  std::lock_guard guard(SessionsLock());
  sessions_.push_back(std::make_unique<TABSLocalSession>());
  return *sessions_.back();
}

// A session this manager does not hold is ignored.
void TABSEngineManager::FreeSession(TABSLocalSession& session) {
  std::lock_guard guard(SessionsLock());
  auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& p) { return p.get() == &session; });
  if (it == sessions_.end()) return;
  // Taken out of the list before it is destroyed, so SessionCount no longer counts it while it
  // disconnects.
  std::unique_ptr<TABSLocalSession> owned = std::move(*it);
  sessions_.erase(it);
  owned.reset();  // disconnects
}

// Hands over ownership without changing the session's address, so cursors and databases that point
// to it keep working.
void TABSEngineManager::MoveSession(TABSLocalSession& session, TABSEngineManager& to) {
  std::lock_guard guard(SessionsLock());
  auto it = std::find_if(sessions_.begin(), sessions_.end(), [&](const auto& p) { return p.get() == &session; });
  // Moving to the same manager has to stop here: push_back on the list being searched could
  // invalidate the iterator used afterwards.
  if (it == sessions_.end() || &to == this) return;
  to.sessions_.push_back(std::move(*it));
  sessions_.erase(it);
}

int TABSEngineManager::SessionCount() const {
  std::lock_guard guard(SessionsLock());
  return static_cast<int>(sessions_.size());
}

// ---------------------------------------------------------------------------
// TABSSession

TABSSession::TABSSession(std::string sessionName) {
  std::lock_guard guard(SessionsLock());
  // The check comes before the session enters the list, so a refused duplicate leaves the list
  // unchanged. An empty name is exempt, so several unnamed sessions can exist; Activate refuses
  // them until they have a name.
  for (TABSSession* s : Sessions())
    if (!sessionName.empty() && SameName(s->sessionName_, sessionName))
      DatabaseErrorFmt("Duplicate session name '%s'", {sessionName});
  sessionName_ = std::move(sessionName);
  Sessions().push_back(this);
}

TABSSession::~TABSSession() {
  SetOwner(nullptr);
  std::lock_guard guard(SessionsLock());
  try {
    Activate(false);
  } catch (const Exception&) {
    // Closing gives back what the databases held; nothing is left to report to.
  }
  // Done before databases_ is copied, because a destroyed database takes itself out of that list
  // and the copy would keep a dangling pointer.
  implicit_.clear();
  const std::vector<TABSDatabase*> rest = databases_;
  for (TABSDatabase* db : rest) {
    try {
      db->Close();
    } catch (const Exception&) {
      // A dataset refused to close: the database stays open, see below.
    }
    if (this != &Default()) {
      // Still open, the database goes on in the default session, and its
      // engine session (which its datasets' cursors use) with it.
      if (db->ownSession_ && db->manager_ == manager_) {
        // Must happen before ReleaseManager, which destroys this session's own manager together
        // with the engine sessions it still holds.
        manager_->MoveSession(*db->ownSession_, TABSEngineManager::Process());
        db->manager_ = &TABSEngineManager::Process();
        Default().Activate(true);
      }
      db->registered_ = nullptr;
      // An empty name resolves to the default session in Find, which matches the registration made
      // next.
      db->sessionName_.clear();
      Default().AddDatabase(db);  // back to the default session
    }
  }
  databases_.clear();
  ReleaseManager();
  // Gives the suffix back, so a later automatic name can use it again.
  if (autoNumber_ >= 0) AutoNumbers().reset(static_cast<size_t>(autoNumber_));
  auto& list = Sessions();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

TABSSession& TABSSession::Default() {
  // Never destroyed: at the end of the process the engine's own objects may
  // be gone already, and the default session must not reach them then.
  static TABSSession* session = new TABSSession("Default");
  return *session;
}

// An empty name means the default session; an unknown name gives null. OwnSession turns that null
// into an error.
TABSSession* TABSSession::Find(const std::string& sessionName) {
  std::lock_guard guard(SessionsLock());
  if (sessionName.empty()) return &Default();
  Default();  // the first session of the list
  for (TABSSession* s : Sessions())
    if (SameName(s->sessionName_, sessionName)) return s;
  return nullptr;
}

void TABSSession::SetActive(bool active) {
  // While loading, the value is kept aside and Loaded applies it after the session name has been
  // passed on.
  if (Loading()) {
    streamedActive_ = active;
    return;
  }
  Activate(active);
}

// Asking for the state the session already has does nothing, which also ends the recursion through
// the default session below.
void TABSSession::Activate(bool active) {
  std::lock_guard guard(SessionsLock());
  if (active == active_) return;
  if (active) {
    // Runs before the name check and while active_ is still false, so a handler can still set a
    // missing SessionName.
    if (OnStartup) OnStartup(*this);
    if (sessionName_.empty()) DatabaseError("Session name missing");
    if (this != &Default()) Default().Activate(true);
    // A manager can be left from an earlier deactivation in which a database did not close; it is
    // then used again.
    if (!manager_) {
      if (this == &Default()) {
        manager_ = &TABSEngineManager::Process();
      } else {
        ownManager_ = std::make_unique<TABSEngineManager>();
        manager_ = ownManager_.get();
      }
    }
    active_ = true;
    return;
  }
  active_ = false;
  while (!implicit_.empty()) FreeImplicit(implicit_.back().get());
  // Iterates over a copy, from the last registered to the first, because closing a database can
  // change databases_.
  const std::vector<TABSDatabase*> rest = databases_;
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) (*it)->Close();
  // A database that could not close keeps the manager until it does.
  if (manager_ && manager_->SessionCount() == 0) ReleaseManager();
}

// The process manager is shared and is merely forgotten. A manager of the session's own is
// destroyed, so no engine session in it may still be needed.
void TABSSession::ReleaseManager() {
  if (manager_ != &TABSEngineManager::Process()) ownManager_.reset();
  manager_ = nullptr;
}

void TABSSession::Loaded() {
  // The name goes to the owner's other components before activation.
  if (autoSessionName_) PassSessionName();
  if (streamedActive_) {
    streamedActive_ = false;
    Activate(true);
  }
}

namespace {
TABSSession* AsSession(TComponent& c) { return dynamic_cast<TABSSession*>(&c); }
}  // namespace

// Refuses a newcomer before anything has changed; Joined then passes the name on. Two sessions can
// share an owner only while neither has AutoSessionName on.
void TABSSession::ValidateJoin(TComponent& newcomer) {
  if (TABSSession* other = AsSession(newcomer)) {
    if (autoSessionName_)
      DatabaseErrorFmt("Cannot add a session to the form or data-module while session '%s' has AutoSessionName enabled",
                       {sessionName_});
    if (other->autoSessionName_)
      DatabaseError("Cannot enable AutoSessionName property with more than one session on a form or data-module");
    return;
  }
  if (autoSessionName_) CheckCanRename(newcomer, false);
}

void TABSSession::Joined(TComponent& newcomer) {
  // An open newcomer is of this session already (ValidateJoin).
  if (auto* db = dynamic_cast<TABSDatabase*>(&newcomer); db && autoSessionName_ && !db->Connected())
    db->SetSessionName(sessionName_);
  else if (auto* ds = dynamic_cast<TABSDataSet*>(&newcomer); ds && autoSessionName_ && !ds->Active())
    ds->SetSessionName(sessionName_);
}

// With anyOpen false, an open component passes if it already carries this session's name. With
// anyOpen true, every open database or dataset is refused.
void TABSSession::CheckCanRename(TComponent& component, bool anyOpen) const {
  if (auto* db = dynamic_cast<TABSDatabase*>(&component)) {
    if (db->Connected() && (anyOpen || !SameName(db->SessionName(), sessionName_)))
      DatabaseError("Cannot perform this operation on an open database");
  } else if (auto* ds = dynamic_cast<TABSDataSet*>(&component)) {
    if (ds->Active() && (anyOpen || !SameName(ds->SessionName(), sessionName_)))
      DatabaseError("Cannot perform this operation on an open dataset");
  }
}

void TABSSession::PassSessionName() {
  TComponentOwner* owner = Owner();
  if (!owner) return;
  for (int i = 0; i < owner->ComponentCount(); ++i) {
    TComponent& c = owner->Components(i);
    if (auto* db = dynamic_cast<TABSDatabase*>(&c)) {
      // Connected databases are passed over because their SetSessionName would raise.
      if (!db->Connected()) db->SetSessionName(sessionName_);
    } else if (auto* ds = dynamic_cast<TABSDataSet*>(&c)) {
      if (!ds->Active()) ds->SetSessionName(sessionName_);
    }
  }
}

void TABSSession::SetSessionName(const std::string& name) {
  std::lock_guard guard(SessionsLock());
  if (autoSessionName_) DatabaseError("Cannot modify SessionName while AutoSessionName is enabled");
  if (active_) DatabaseError("Cannot perform this operation on an active session");
  // Covers a name that differs at most in spelling. Without this branch Find would return this
  // very session and the change would be reported as a duplicate.
  if (SameName(name, sessionName_)) {
    sessionName_ = name;
    return;
  }
  if (!name.empty() && Find(name)) DatabaseErrorFmt("Duplicate session name '%s'", {name});
  sessionName_ = name;
  // Keeps the registered databases in step, since they look up their session by name. The field is
  // written directly because the databases' own setter raises on a connected one.
  for (TABSDatabase* db : databases_) db->sessionName_ = name;
}

void TABSSession::SetAutoSessionName(bool on) {
  std::lock_guard guard(SessionsLock());
  if (on == autoSessionName_) return;
  if (active_) DatabaseError("Cannot perform this operation on an active session");
  if (!on) {
    autoSessionName_ = false;
    // A negative autoNumber_ means that no suffix is held, so there is no bit to clear.
    if (autoNumber_ >= 0) AutoNumbers().reset(static_cast<size_t>(autoNumber_));
    autoNumber_ = -1;
    return;
  }
  if (TComponentOwner* owner = Owner()) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      TComponent& c = owner->Components(i);
      if (&c != this && AsSession(c))
        DatabaseError("Cannot enable AutoSessionName property with more than one session on a form or data-module");
    }
    // Checked before anything changes: every component takes the name. The
    // session is inactive, so an open component is one of another session.
    for (int i = 0; i < owner->ComponentCount(); ++i) CheckCanRename(owner->Components(i), true);
  }
  const std::string base = Name().empty() ? std::string("ABSSession") : Name();
  auto& used = AutoNumbers();
  // Takes the lowest free number. With bits 0 and 1 set, n becomes 2 and the name ends in "_3".
  size_t n = 0;
  while (n < used.size() && used.test(n)) ++n;
  if (n == used.size()) DatabaseError("Duplicate session name");
  std::string name = base + "_" + std::to_string(n + 1);
  // Finding this session itself is no conflict, since it may already bear the name by hand. If
  // "ABSSession_2" belongs to another session, bit 1 is marked and the search goes on with bit 2,
  // giving "ABSSession_3".
  while (Find(name) && Find(name) != this) {
    used.set(n);  // a session took this name by hand: skip it
    while (n < used.size() && used.test(n)) ++n;
    if (n == used.size()) DatabaseError("Duplicate session name");
    name = base + "_" + std::to_string(n + 1);
  }
  used.set(n);
  autoNumber_ = static_cast<int>(n);
  sessionName_ = name;
  autoSessionName_ = true;
  for (TABSDatabase* db : databases_) db->sessionName_ = name;
  PassSessionName();
}

// Returns null when no registered database has the name. Of closed namesakes, the one registered
// first is chosen.
TABSDatabase* TABSSession::FindDatabase(const std::string& databaseName) const {
  std::lock_guard guard(SessionsLock());
  TABSDatabase* found = nullptr;
  for (TABSDatabase* db : databases_) {
    if (!SameName(db->databaseName_, databaseName)) continue;
    if (db->Connected()) return db;  // of namesakes, the open one
    if (!found) found = db;
  }
  return found;
}

// Adding a database twice keeps one entry. This and RemoveDatabase take no lock themselves; their
// callers hold SessionsLock.
void TABSSession::AddDatabase(TABSDatabase* database) {
  if (std::find(databases_.begin(), databases_.end(), database) == databases_.end()) databases_.push_back(database);
  database->registered_ = this;
}

void TABSSession::RemoveDatabase(TABSDatabase* database) {
  databases_.erase(std::remove(databases_.begin(), databases_.end(), database), databases_.end());
  // The test spares a registration that another session has meanwhile taken over.
  if (database->registered_ == this) database->registered_ = nullptr;
}

void TABSSession::FreeImplicit(TABSDatabase* database) {
  auto it = std::find_if(implicit_.begin(), implicit_.end(), [&](const auto& p) { return p.get() == database; });
  if (it == implicit_.end()) return;
  // Removed from implicit_ before it is destroyed: closing its datasets may lead back to
  // CloseDatabase, which then finds nothing to free a second time.
  std::unique_ptr<TABSDatabase> owned = std::move(*it);
  implicit_.erase(it);
  owned.reset();  // closes and unregisters
}

TABSDatabase& TABSSession::OpenDatabase(const std::string& databaseName) {
  std::lock_guard guard(SessionsLock());
  TABSDatabase* db = FindDatabase(databaseName);
  if (!db) {
    auto made = std::make_unique<TABSDatabase>();
    // Lets Open accept a blank name and skip its check for an existing file. The database name
    // itself serves as the file name.
    made->implicit_ = true;
    made->databaseName_ = databaseName;
    made->databaseFileName_ = databaseName;
    made->sessionName_ = sessionName_;
    made->SilentMode = true;
    made->KeepConnection = KeepConnections;
    db = made.get();
    // Stored before it is opened, so that a failed Open can be undone by FreeImplicit, which also
    // unregisters the database.
    implicit_.push_back(std::move(made));
    try {
      db->Open();
    } catch (...) {
      FreeImplicit(db);
      throw;
    }
  } else {
    db->Open();
  }
  // Counted only after a successful open. Two datasets make the count 2; the first CloseDatabase
  // lowers it to 1 and the second to 0, which ends the connection unless KeepConnection is set.
  ++db->useCount_;
  return *db;
}

void TABSSession::CloseDatabase(TABSDatabase& database) {
  std::lock_guard guard(SessionsLock());
  // A direct call of TABSDatabase::Open adds nothing to the count. A database opened that way is
  // therefore also closed here when its last counted user leaves, unless KeepConnection is set.
  if (database.useCount_ > 0) --database.useCount_;
  if (database.useCount_ > 0 || database.KeepConnection) return;
  if (database.implicit_) FreeImplicit(&database);
  else database.Close();
}

// ---------------------------------------------------------------------------
// TABSDatabase

TABSDatabase::TABSDatabase() = default;

TABSDatabase::~TABSDatabase() {
  SetOwner(nullptr);
  std::lock_guard guard(SessionsLock());
  // The destructor may run in the middle of a Close, for instance from a dataset's handler; with
  // the flag still set, the Close below would return at once.
  closing_ = false;
  try {
    Close();
  } catch (const Exception&) {
    // Closing cannot report from a destructor.
  }
  closing_ = true;  // what is left of the datasets must not free this object again
  const std::vector<TABSDataSet*> rest = dataSets_;
  for (TABSDataSet* ds : rest) ds->ForgetDatabase();
  dataSets_.clear();
  try {
    Disconnect();  // what a refused close left, now that no dataset uses it
  } catch (const Exception&) {
    // The engine session is gone all the same.
  }
  if (registered_) registered_->RemoveDatabase(this);
  password_.Clear();
}

void TABSDatabase::CheckClosed() const {
  if (Connected()) DatabaseError("Cannot perform this operation on an open database");
}

void TABSDatabase::CheckOpen() const {
  if (!Connected()) DatabaseError("Cannot perform this operation on a closed database");
}

TABSSession& TABSDatabase::OwnSession() const {
  TABSSession* s = TABSSession::Find(sessionName_);
  if (!s) DatabaseErrorFmt("Invalid session name '%s'", {sessionName_});
  return *s;
}

void TABSDatabase::SetConnected(bool connected) {
  // The request is only remembered while loading, and Loaded opens the database afterwards.
  if (Loading()) {
    streamedConnected_ = connected;
    return;
  }
  connected ? Open() : Close();
}

void TABSDatabase::Loaded() {
  if (!streamedConnected_) return;
  streamedConnected_ = false;
  Open();
}

// Unlike the two names, which are refused on an open database, a new file name closes the database
// first. An equal name leaves it open.
void TABSDatabase::SetDatabaseFileName(const std::string& fileName) {
  if (fileName == databaseFileName_) return;
  Close();
  databaseFileName_ = fileName;
}

void TABSDatabase::SetDatabaseName(const std::string& name) {
  CheckClosed();
  std::lock_guard guard(SessionsLock());
  databaseName_ = name;
  // Named, the component can be found by the datasets of its session.
  if (!registered_ && !name.empty())
    if (TABSSession* s = TABSSession::Find(sessionName_)) s->AddDatabase(this);
}

void TABSDatabase::SetSessionName(const std::string& name) {
  CheckClosed();
  std::lock_guard guard(SessionsLock());
  // Must come before the new name is stored and the lookup below. If no session has the new name,
  // the database stays unregistered until Open resolves it or raises.
  if (registered_ && !SameName(registered_->SessionName(), name)) registered_->RemoveDatabase(this);
  sessionName_ = name;
  if (!registered_ && !databaseName_.empty())
    if (TABSSession* s = TABSSession::Find(sessionName_)) s->AddDatabase(this);
}

bool TABSDatabase::Exists() const { return !databaseFileName_.empty() && FileSystem().Exists(databaseFileName_); }

void TABSDatabase::Open() {
  std::lock_guard guard(SessionsLock());
  if (session_) return;
  if (databaseName_.empty() && !implicit_) DatabaseError("Database name missing");
  TABSSession& session = OwnSession();
  // Connect takes its manager from the registered session, so registration has to come first. For
  // an implicit database this is where it happens.
  session.AddDatabase(this);
  // Walks a copy because FreeImplicit removes entries from the session's list.
  for (TABSDatabase* other : std::vector<TABSDatabase*>(session.databases_)) {
    if (other == this || !SameName(other->databaseName_, databaseName_)) continue;
    if (HandleShared && other->HandleShared) continue;
    if (!other->Connected()) continue;
    // An implicit namesake that KeepConnection left open, with no users and no datasets, gives way
    // instead of counting as a duplicate.
    if (other->implicit_ && other->useCount_ == 0 && other->dataSets_.empty()) {
      session.FreeImplicit(other);
      continue;
    }
    DatabaseErrorFmt("Duplicate database name '%s'", {databaseName_});
  }
  // Creates the session's manager if it has none; Connect raises without one.
  session.Activate(true);
  if (HandleShared) {
    for (TABSDatabase* other : session.databases_) {
      if (other == this || !other->HandleShared || !other->Connected() || !SameName(other->databaseName_, databaseName_))
        continue;
      // Borrows the engine session of the open namesake. ownSession_ stays null, so Disconnect on
      // this component later drops the pointer and leaves the engine session connected.
      session_ = other->session_;
      if (!DesignMode()) ReadOnly = session_->ReadOnly;
      return;
    }
  }
  // These two names need no file, so its absence is no error for them.
  const bool processDatabase = SameName(databaseName_, "MEMORY") || SameName(databaseName_, "TEMP");
  if (!implicit_ && !processDatabase && !Exists())
    DatabaseErrorFmt("Database file '%s' does not exist", {databaseFileName_});
  Connect();
  try {
    OfferRepair();
  } catch (...) {
    Disconnect();
    throw;
  }
  if (!DesignMode()) ReadOnly = session_->ReadOnly;
  // Once connected, the properties take the values the engine session holds, replacing what was
  // set before opening. This has to follow OfferRepair, which may have put a new engine session in
  // place.
  CryptoAlgorithm = session_->Password.CryptoAlgorithm;
  PageSize = session_->PageSize;
  ExtentPageCount = session_->ExtentPageCount;
  if (session_->DiskDatabase()) MaxConnections = session_->MaxConnections;
}

// Builds a fresh engine session for each attempt and loops until one connects or an exception
// leaves. The members are set only on success, so a failed attempt leaves the database closed.
void TABSDatabase::Connect() {
  TABSEngineManager* manager = registered_ ? registered_->Manager() : nullptr;
  if (!manager) DatabaseError("Database open error");
  for (;;) {
    TABSLocalSession* s = &manager->CreateSession();
    s->DatabaseName = databaseName_;
    s->DatabaseFileName = databaseFileName_;
    s->Password = TABSPassword(password_.Password, CryptoAlgorithm);
    s->PageSize = PageSize;
    s->ExtentPageCount = ExtentPageCount;
    s->MaxConnections = MaxConnections;
    s->ReadOnly = ReadOnly;
    s->Exclusive = Exclusive;
    s->MultiUser = MultiUser;
    if (MultiUser) s->SessionName = registered_ ? registered_->SessionName() : sessionName_;
    s->DisableTempFiles = DisableTempFiles;
    try {
      s->SetConnected(true);
    } catch (const EABSException& e) {
      // Freed before the password is asked for, so no failed session stays counted in the manager.
      manager->FreeSession(*s);
      if (e.NativeError() == kIncorrectPassword && AskPassword()) continue;
      throw;
    } catch (...) {
      manager->FreeSession(*s);
      throw;
    }
    ownSession_ = s;
    manager_ = manager;
    session_ = s;
    return;
  }
}

// Returns true when Connect should try again. The handler goes before the dialog and starts from
// the current password; the dialog starts empty. SilentMode suppresses just the dialog.
bool TABSDatabase::AskPassword() {
  std::string typed = password_.Password;
  bool again = false;
  if (OnPassword) {
    again = OnPassword(*this, typed);
  } else if (!SilentMode && ComponentDialogs()) {
    typed.clear();
    again = ComponentDialogs()->AskPassword(typed);
  }
  if (again) password_.Password = typed;
  std::fill(typed.begin(), typed.end(), '\0');
  return again;
}

void TABSDatabase::OfferRepair() {
  TABSDiskDatabaseData* disk = session_->DiskDatabase();
  if (!disk || !disk->NeedRepair() || SilentMode || DesignMode()) return;
  const double version = disk->DiskPageManager().MainHeader().Version;
  // An old format leaves no choice: the user is merely informed, and a failed conversion raises. A
  // damaged current file is repaired only after a yes, and a failed repair gives a warning before
  // the file is opened as it is.
  const bool oldFormat = version < kABSMinCurrentVersion;
  if (oldFormat) {
    if (ComponentDialogs()) ComponentDialogs()->Inform(kOldFormatNotice);
  } else {
    bool yes = false;
    if (OnNeedRepair) yes = OnNeedRepair(*this);
    else if (ComponentDialogs()) yes = ComponentDialogs()->Confirm(kRepairQuestion);
    if (!yes) return;
  }
  // Repair opens the file exclusively and finally renames a copy over it, so this connection has
  // to end first. It also ends the life of the disk object read above.
  Disconnect();
  TABSRepairResult result = Repair();
  if (!result.Succeeded) {
    if (oldFormat)
      throw EABSException::CreateFmt(20238, "Cannot convert database to the new format: %s", {result.ErrorText});
    if (ComponentDialogs()) ComponentDialogs()->Warn(result.ErrorText);
  }
  Connect();
}

void TABSDatabase::Disconnect() {
  TABSLocalSession* own = ownSession_;
  TABSEngineManager* manager = manager_;
  // Cleared before disconnecting, so a nested Close or Disconnect finds nothing left to do. The
  // engine session is freed even when disconnecting raises.
  session_ = nullptr;
  ownSession_ = nullptr;
  manager_ = nullptr;
  if (!own) return;
  try {
    own->SetConnected(false);
  } catch (...) {
    manager->FreeSession(*own);
    throw;
  }
  manager->FreeSession(*own);
}

void TABSDatabase::Close() {
  std::lock_guard guard(SessionsLock());
  if (!session_ || closing_) return;
  // Makes a nested Close return at once when a closing dataset leads back here. An exception
  // resets the flag and leaves the database open with the datasets that remain.
  closing_ = true;
  try {
    // Queries first, then the other datasets from the last attached.
    for (;;) {
      auto query = std::find_if(dataSets_.begin(), dataSets_.end(), [](TABSDataSet* ds) { return ds->IsQuery(); });
      if (query == dataSets_.end()) break;
      // The list is searched anew on each pass and the pointer is taken out of it first, because
      // DatabaseClosing may change dataSets_. Detaching afterwards does no harm if the dataset is
      // already gone, and makes sure the loop advances.
      TABSDataSet* ds = *query;
      ds->DatabaseClosing();
      DetachDataSet(ds);
    }
    while (!dataSets_.empty()) {
      TABSDataSet* ds = dataSets_.back();
      ds->DatabaseClosing();
      DetachDataSet(ds);
    }
  } catch (...) {
    closing_ = false;
    throw;
  }
  closing_ = false;
  // Components that borrowed this engine session close with it.
  if (ownSession_ && registered_) {
    for (TABSDatabase* other : std::vector<TABSDatabase*>(registered_->databases_))
      if (other != this && other->session_ == ownSession_) other->Close();
  }
  // Comes last, since datasets and borrowing components use the engine session until they are
  // closed.
  Disconnect();
}

void TABSDatabase::AttachDataSet(TABSDataSet* dataSet) {
  if (std::find(dataSets_.begin(), dataSets_.end(), dataSet) == dataSets_.end()) dataSets_.push_back(dataSet);
}

void TABSDatabase::DetachDataSet(TABSDataSet* dataSet) {
  dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), dataSet), dataSets_.end());
}

// Works through a temporary engine session, so the component itself stays closed. Engine errors
// are raised again as database errors with their text included.
void TABSDatabase::CreateDatabase() {
  std::lock_guard guard(SessionsLock());
  CheckClosed();
  TABSLocalSession s;
  s.DatabaseName = databaseName_;
  s.DatabaseFileName = databaseFileName_;
  s.Password = TABSPassword(password_.Password, CryptoAlgorithm);
  s.PageSize = PageSize;
  s.ExtentPageCount = ExtentPageCount;
  s.MaxConnections = MaxConnections;
  try {
    s.CreateDatabase();
  } catch (const EABSException& e) {
    DatabaseErrorFmt("Cannot create database: %s", {e.Message()});
  }
}

void TABSDatabase::DeleteDatabase() {
  CheckClosed();
  if (!FileSystem().Remove(databaseFileName_))
    DatabaseErrorFmt("Cannot delete database file '%s'", {databaseFileName_});
}

// The transaction belongs to the engine session, so components that share a handle are in the same
// one.
void TABSDatabase::StartTransaction() {
  CheckOpen();
  if (session_->InTransaction()) DatabaseError("Database is already within a transaction");
  session_->StartTransaction();
}

void TABSDatabase::Commit(bool flush) {
  CheckOpen();
  session_->Commit(flush);
}

void TABSDatabase::Rollback() {
  CheckOpen();
  session_->Rollback();
}

bool TABSDatabase::InTransaction() const {
  CheckOpen();
  return session_->InTransaction();
}

// Opens the database if needed and closes it again afterwards. A failure gives an empty list
// instead of an exception.
void TABSDatabase::GetTablesList(std::vector<std::string>& names) {
  names.clear();
  const bool wasOpen = Connected();
  try {
    if (!wasOpen) Open();
    session_->Database().GetTableNames(names);
  } catch (const Exception&) {
    names.clear();
  }
  if (!wasOpen) {
    try {
      Close();
    } catch (const Exception&) {
      // The list is what was asked for; a failed close changes nothing in it.
    }
  }
}

TABSRepairResult TABSDatabase::RepairDatabase() {
  std::lock_guard guard(SessionsLock());
  CheckClosed();
  return Repair();
}

TABSRepairResult TABSDatabase::Repair() {
  TABSRepairResult result;
  const std::string copyPath = databaseFileName_ + ".tmp";
  const bool showProgress = !OnRepairProgress && !SilentMode && ComponentDialogs();
  bool cancelled = false;
  // Progress goes to the handler or to the dialog, not to both, and either one can set cancelled.
  auto progress = [&](int percent) {
    if (OnRepairProgress) OnRepairProgress(*this, percent, cancelled);
    else if (showProgress && !ComponentDialogs()->Progress(percent)) cancelled = true;
  };
  if (BeforeRepair) BeforeRepair(*this);
  if (showProgress) ComponentDialogs()->BeginProgress("Please Wait...", "Repairing Database...");
  bool copyMade = false;
  try {
    const int64_t size = FileSize(databaseFileName_);
    if (size < 0) DatabaseErrorFmt("Database file '%s' does not exist", {databaseFileName_});
    const int64_t free = FileSystem().FreeDiskSpace(copyPath);
    // A negative value means the free space is unknown, and the repair goes on. With a size of
    // 100, free space of 99 raises and 100 passes.
    if (free >= 0 && free < size) DatabaseError(kNoSpace);

    TABSLocalSession source;
    source.DatabaseName = databaseName_.empty() ? UniqueName("REPAIRED_") : databaseName_;
    source.DatabaseFileName = databaseFileName_;
    source.Password = TABSPassword(password_.Password, CryptoAlgorithm);
    source.Exclusive = true;
    source.SetConnected(true);

    // The copy is made as the file was: its cipher, page size, extent page
    // count and session slots, as the open session read them from it.
    TABSLocalSession target;
    target.DatabaseName = UniqueName("REPAIR_");
    target.DatabaseFileName = copyPath;
    target.Password = TABSPassword(source.Password);
    target.PageSize = source.PageSize;
    target.ExtentPageCount = source.ExtentPageCount;
    target.MaxConnections = source.MaxConnections;
    target.Exclusive = true;
    // Set before the file is created, so that a partly written copy is removed as well when
    // creation fails.
    copyMade = true;
    target.CreateDatabase();
    target.SetConnected(true);
    std::vector<std::string> tables;
    source.Database().GetTableNames(tables);
    const int n = static_cast<int>(tables.size());
    for (int i = 0; i < n && !cancelled; ++i) {
      // Reported before and after each table: with four tables, the second starts at 25 and ends
      // at 50. With no tables the loop body does not run, so n is never a zero divisor.
      progress(i * 100 / n);
      if (cancelled) break;
      TABSLocalCursor from(source, tables[static_cast<size_t>(i)]);
      from.OpenTable();
      from.CloseTable();
      from.OpenTable();
      TABSFieldDefs fields;
      fields.Assign(from.FieldDefs);
      TABSIndexDefs indexes;
      indexes.Assign(from.IndexDefs);
      TABSConstraintDefs constraints;
      constraints.Assign(from.ConstraintDefs);
      TABSLocalCursor to(target, tables[static_cast<size_t>(i)]);
      to.CreateTable(fields, indexes, constraints);
      to.OpenTable();
      from.First();
      while (!cancelled && from.GetRecord(grmNext) == grOK) {
        // Starts each record afresh, so a field that is skipped below does not keep the value of
        // the record before.
        to.InitRecord(to.CurrentRecordBuffer, false);
        for (int32_t f = 0; f < from.FieldDefs.Count(); ++f) {
          // BLOB values cannot go through CopyFieldValue here; they are read whole into memory and
          // written through a stream of the target cursor.
          if (!IsBlobFieldType(from.FieldDefs[f].AdvancedFieldType)) {
            from.CopyFieldValue(f, false, to, f);
            continue;
          }
          TABSVariant cell;
          from.GetFieldValue(cell, f);
          // A null BLOB opens no stream in the copy. An empty one that is not null does open one,
          // with nothing written to it.
          if (cell.IsNull()) continue;
          TABSStream* in = from.OpenBlob(f, bsmRead);
          std::vector<uint8_t> bytes(static_cast<size_t>(in->GetSize()));
          if (!bytes.empty()) in->Read(bytes.data(), static_cast<int64_t>(bytes.size()));
          from.CloseBlob(f);
          TABSStream* out = to.OpenBlob(f, bsmWrite);
          if (!bytes.empty()) out->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        }
        const int32_t code = to.Post(true);
        if (code != ABS_OK) CheckEngineResult(code, to.LastMessage);
        ++result.Records;
      }
      if (cancelled) break;
      // Reached only when a table was copied to its end, so a cancelled table is not counted,
      // though its copied records are.
      ++result.Tables;
      progress((i + 1) * 100 / n);
    }
    // Turning a cancel into an exception sends it down the same path as a failure: the copy is
    // removed and the original file stays in place.
    if (cancelled) DatabaseError("Operation cancelled");
    // Both sessions let go of their files before the rename replaces one with the other.
    source.SetConnected(false);
    target.SetConnected(false);
    // The copy takes the place of the file, so it takes its access too. A
    // file system without permission bits gets its repaired file all the
    // same.
    (void)FileSystem().CopyPermissions(databaseFileName_, copyPath);
    if (!FileSystem().Rename(copyPath, databaseFileName_))
      DatabaseErrorFmt("Cannot replace database file '%s'", {databaseFileName_});
    // The copy now bears the database's own name, so there is no temporary file left to remove.
    copyMade = false;
    result.Succeeded = true;
  } catch (const std::exception& e) {
    result.Succeeded = false;
    result.ErrorText = e.what();
    if (result.ErrorText.empty()) result.ErrorText = "Unknown error";
  }
  // By now an exception has already destroyed both engine sessions, which were local to the try
  // block, so neither still uses the copy.
  if (copyMade) FileSystem().Remove(copyPath);
  if (showProgress) ComponentDialogs()->EndProgress();
  // Runs after a failure or a cancel as well as after success.
  if (AfterRepair) AfterRepair(*this);
  return result;
}

}  // namespace tarvelon
