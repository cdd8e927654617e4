/*
 * Connects sessions to a database and carries their commits and rollbacks to the page manager and
 * the open table objects. The base class holds the sessions, their sequence values and the table
 * objects; the disk class adds the file, which the first session opens and the last one closes,
 * and a slot for each session. Public operations call one another while holding lock_, which
 * therefore has to be recursive. Table pointers handed out stay owned by the database and die when
 * the table is forgotten or the file is closed.
 */
#include "storage/ABSDatabaseData.h"

#include <atomic>

#include <algorithm>

#include "storage/ABSTableData.h"
#include "storage/ABSTableListFile.h"
#include "support/ABSException.h"

namespace tarvelon {

namespace {
std::atomic<uint64_t> gDefinitionsGeneration{1};
}  // namespace

uint64_t DefinitionsGeneration() { return gDefinitionsGeneration.load(std::memory_order_acquire); }
// The release here pairs with the acquire above: a reader that sees the new number also sees what
// was changed before the call, so note a change after making it.
void NoteDefinitionsChanged() { gDefinitionsGeneration.fetch_add(1, std::memory_order_acq_rel); }

// Defined here because destroying tables_ needs the complete TABSTableData, which the header only
// declares.
TABSDatabaseData::~TABSDatabaseData() = default;

int32_t TABSDatabaseData::ConnectSession() {
  std::lock_guard guard(lock_);
  const int32_t session = nextSession_++;
  // Indexing alone creates the empty map of sequence values, and that entry is what makes the
  // session count as connected.
  sessions_[session];
  return session;
}

void TABSDatabaseData::DisconnectSession(int32_t session) {
  std::lock_guard guard(lock_);
  sessions_.erase(session);
}

bool TABSDatabaseData::FreeIfUnused() {
  std::lock_guard guard(lock_);
  return sessions_.empty();
}

TABSTableData* TABSDatabaseData::FindTableData(std::string_view name) {
  std::lock_guard guard(lock_);
  const std::string folded = FoldTableName(name);
  for (const auto& t : tables_)
    if (FoldTableName(t->TableName()) == folded) return t.get();
  return nullptr;
}

TABSTableData* TABSDatabaseData::GetTableData(std::string_view name) {
  std::lock_guard guard(lock_);
  // Creates the object without asking whether the database has such a table; TableExists answers
  // that.
  if (TABSTableData* t = FindTableData(name)) return t;
  return CreateTableData(name);
}

void TABSDatabaseData::Commit(int32_t session, bool flush) {
  std::lock_guard guard(lock_);
  // Runs before the page commit, so that whatever a table still changes in its pages belongs to
  // the same commit.
  for (const auto& t : tables_) t->BeforeCommit(session);
  PageManager().Commit(session);
  if (flush) FlushFileBuffers();
}

void TABSDatabaseData::Rollback(int32_t session) {
  std::lock_guard guard(lock_);
  // The pages go back first, so a table that rereads them while undoing its state finds the
  // restored contents.
  PageManager().Rollback(session);
  for (const auto& t : tables_) t->RollbackTable(session);
}

bool TABSDatabaseData::TableExists(std::string_view name) {
  std::lock_guard guard(lock_);
  std::vector<std::string> names;
  // Asks the database's own list rather than tables_, so a table that has no open object is found
  // too.
  GetTableNames(names);
  const std::string folded = FoldTableName(name);
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return FoldTableName(n) == folded; });
}

void TABSDatabaseData::RememberSequenceValue(int32_t session, int32_t objectID, int64_t value) {
  // The session must be connected, since indexing an unknown number would add it to sessions_. No
  // lock is taken here or in FindSequenceValue, so callers hold the critical section.
  sessions_[session][objectID] = value;
}

bool TABSDatabaseData::FindSequenceValue(int32_t session, int32_t objectID, int64_t& value) const {
  const auto s = sessions_.find(session);
  if (s == sessions_.end()) return false;
  const auto v = s->second.find(objectID);
  if (v == s->second.end()) return false;
  value = v->second;
  return true;
}

void TABSDatabaseData::ForgetTableData(std::string_view name) {
  const std::string folded = FoldTableName(name);
  std::erase_if(tables_, [&](const std::unique_ptr<TABSTableData>& t) { return FoldTableName(t->TableName()) == folded; });
}

TABSTableData* TABSDatabaseData::RememberTableData(std::unique_ptr<TABSTableData> table) {
  tables_.push_back(std::move(table));
  // Stays valid as the vector grows, because only the owning pointers move, not the table objects.
  return tables_.back().get();
}

// ---------------------------------------------------------------------------

TABSDiskDatabaseData::TABSDiskDatabaseData(TABSDiskDatabaseSettings settings)
    : settings_(std::move(settings)), files_(pm_) {}

TABSDiskDatabaseData::~TABSDiskDatabaseData() {
  // Table objects use the page manager: they go first.
  tables_.clear();
  if (files_.IsOpened()) {
    try {
      files_.CloseDatabase();
    } catch (const EABSException&) {
      // Closing cannot report from a destructor.
    }
  }
  settings_.Password.Clear();
}

int32_t TABSDiskDatabaseData::ConnectSession() {
  std::lock_guard guard(lock_);
  // Only the session that opens the file applies the settings; later ones share the modes fixed
  // here.
  if (!files_.IsOpened()) {
    multiUser_ = settings_.MultiUser;
    readOnly_ = settings_.ReadOnly;
    pm_.SetSynchronous(settings_.Synchronous);
    needRepair_ = files_.OpenDatabase(settings_.FileName, settings_.Password, multiUser_, settings_.Exclusive,
                                      readOnly_);
    // What the file was made with replaces what the caller guessed, so that
    // a copy of it (a repair) is made alike.
    settings_.PageSize = pm_.PageSize();
    settings_.ExtentPageCount = pm_.MainHeader().ExtentPageCount;
    if (pm_.IsEncrypted()) settings_.Password.CryptoAlgorithm = pm_.Password().CryptoAlgorithm;
    if (files_.Sessions().SlotCount() > 0) settings_.MaxConnections = files_.Sessions().SlotCount();
  }
  int32_t slot = 0;
  try {
    slot = files_.Sessions().ConnectSession();
  } catch (...) {
    // With no other session, the file was opened for this one alone and is closed again; otherwise
    // it stays open for the others.
    if (sessions_.empty()) files_.CloseDatabase();
    throw;
  }
  // Numbered only after a slot was obtained, so a failed connection leaves no session behind. The
  // two numbers are independent, and slots_ maps one to the other.
  const int32_t session = TABSDatabaseData::ConnectSession();
  slots_[session] = slot;
  return session;
}

void TABSDiskDatabaseData::DisconnectSession(int32_t session) {
  std::lock_guard guard(lock_);
  const auto slot = slots_.find(session);
  // An unknown session, or one that has already left, is ignored.
  if (slot == slots_.end()) return;
  // What the session left uncommitted goes, and the tables forget it.
  if (pm_.HasSessionChanges(session)) Rollback(session);
  files_.Sessions().DisconnectSession(slot->second);
  // Erased only now because the multi-user Rollback above looks the slot up and would throw 30237
  // without it.
  slots_.erase(slot);
  TABSDatabaseData::DisconnectSession(session);
  if (sessions_.empty()) {
    // The table objects use the page manager, so they go before the file closes; pointers to them
    // end with the last session.
    tables_.clear();
    files_.CloseDatabase();
  }
}

int32_t TABSDiskDatabaseData::SessionSlot(int32_t session) const {
  const auto slot = slots_.find(session);
  if (slot == slots_.end()) throw EABSException::CreateFmt(30237, "Session %d is not connected", {session});
  return slot->second;
}

void TABSDiskDatabaseData::GetTableNames(std::vector<std::string>& names) {
  std::lock_guard guard(lock_);
  names.clear();
  files_.Tables().GetTableNames(names);
}

void TABSDiskDatabaseData::CreateDatabase() {
  std::lock_guard guard(lock_);
  if (!sessions_.empty() || files_.IsOpened())
    throw EABSException(31838, "Cannot create database. Database is already open");
  files_.CreateDatabase(settings_.FileName, settings_.Password, settings_.PageSize, settings_.ExtentPageCount,
                        settings_.MaxConnections);
  // Left closed, so that the first ConnectSession opens it with the modes in settings_.
  files_.CloseDatabase();
}

TABSTableData* TABSDiskDatabaseData::CreateTableData(std::string_view name) {
  std::lock_guard guard(lock_);
  return RememberTableData(std::make_unique<TABSDiskTableData>(*this, std::string(name)));
}

void TABSDiskDatabaseData::Commit(int32_t session, bool flush) {
  std::lock_guard guard(lock_);
  // Repeats the base class's steps instead of calling it, because the table locks have to be taken
  // between BeforeCommit and the page commit.
  for (const auto& t : tables_) t->BeforeCommit(session);
  if (multiUser_) {
    const int32_t slot = SessionSlot(session);
    // On failure nothing has been committed and the session's pages are still pending, so the
    // caller can retry or roll back.
    if (!files_.Locks().LockModifiedTables(slot))
      throw EABSException(30236, "Cannot commit changes. Locks of modified tables failed");
    try {
      pm_.Commit(session);
    } catch (...) {
      // The locks are released on failure as well as on success; kept, they would go on blocking
      // other users of these tables.
      files_.Locks().UnlockModifiedTables(slot);
      throw;
    }
    files_.Locks().UnlockModifiedTables(slot);
  } else {
    pm_.Commit(session);
  }
  if (flush) FlushFileBuffers();
}

void TABSDiskDatabaseData::Rollback(int32_t session) {
  std::lock_guard guard(lock_);
  TABSDatabaseData::Rollback(session);
  // Released last, when pages and table objects are already back in their old state.
  if (multiUser_) files_.Locks().UnlockModifiedTables(SessionSlot(session));
}

void TABSDiskDatabaseData::FlushFileBuffers() {
  std::lock_guard guard(lock_);
  pm_.File().FlushFileBuffers();
}

}  // namespace tarvelon
