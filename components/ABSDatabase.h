// Session and database components.
//
// A TABSSession is a named group of database components. The process keeps
// one list of sessions under one lock (which also guards registration and
// the opening and closing of engine databases); names are compared without
// regard to letter case and the default session "Default" exists for the
// whole run. A TABSDatabase gives a database file a name (DatabaseName) by
// which table and query components (ABSDataSet.h) find it in its session,
// holds the password and the open mode, and opens the file through an engine
// session (ABSLocalSession.h). Closing it closes every dataset attached to
// it: queries first, then the others from the last attached to the first.
//
// Sessions, databases and datasets are components (Component.h): a form or
// data module may hold them. Setting a database's Connected or a session's
// Active while the component is loading is only remembered and applied when
// loading ends. In design mode a database asks no repair question (and
// gives no old-format notice), and its ReadOnly stays as set.
//
// While active, a session has an engine manager (TABSEngineManager) that
// makes and owns the engine sessions of its databases: the default session
// uses the one process-wide manager, every other session creates its own
// on activation and frees it on deactivation.
//
// Ownership: components are owned by whoever made them, except the
// databases a session creates on demand for a dataset (implicit databases),
// which the session owns and frees. A session outlives its registered
// databases or forgets them when it goes (they fall back to the default
// session); a database outlives its attached datasets or detaches them
// when destroyed (it closes them first).
//
// Failures raise EDatabaseError with these texts:
//   "Database name missing", "Invalid session name '%s'",
//   "Duplicate database name '%s'", "Database file '%s' does not exist",
//   "Database open error", "Cannot perform this operation on an open database",
//   "Cannot perform this operation on a closed database",
//   "Database is already within a transaction", "Cannot create database: %s",
//   "Cannot delete database file '%s'", "Session name missing",
//   "Duplicate session name '%s'",
//   "Cannot perform this operation on an active session",
//   "Cannot modify SessionName while AutoSessionName is enabled",
//   "Cannot enable AutoSessionName property with more than one session on a
//    form or data-module",
//   "Cannot add a session to the form or data-module while session '%s' has
//    AutoSessionName enabled",
//   "There is not enough free space on drive to perform required operation
//    with the database file." (RepairDatabase's error text);
// engine failures pass as EABSException (a wrong password: 30445 "Cannot
// open database - incorrect password"; a failed conversion of an old file:
// 20238).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "components/ABSLocalSession.h"
#include "components/Component.h"
#include "security/ABSCipher.h"

namespace tarvelon {

class TABSDatabase;
class TABSDataSet;

// The engine side of an active session: the engine sessions through which
// its database components are connected, made and owned here.
class TABSEngineManager {
 public:
  TABSEngineManager() = default;
  // Frees the engine sessions left (each disconnects).
  ~TABSEngineManager();
  TABSEngineManager(const TABSEngineManager&) = delete;
  TABSEngineManager& operator=(const TABSEngineManager&) = delete;

  // The manager of the default session; it lives as long as the process.
  static TABSEngineManager& Process();
  // A new, unconnected engine session, owned here until FreeSession.
  TABSLocalSession& CreateSession();
  // Frees one made here (disconnecting it; nothing raises).
  void FreeSession(TABSLocalSession& session);
  // Hands one made here over to another manager, which owns it from then on.
  void MoveSession(TABSLocalSession& session, TABSEngineManager& to);
  int SessionCount() const;

 private:
  std::vector<std::unique_ptr<TABSLocalSession>> sessions_;
};

class TABSSession : public TComponent {
 public:
  // A session named sessionName (may be empty until activation), added to
  // the process-wide list. Raises "Duplicate session name '%s'".
  explicit TABSSession(std::string sessionName = {});
  // Deactivates, frees the implicit databases, moves the explicit ones to
  // the default session and leaves the list.
  ~TABSSession();
  TABSSession(const TABSSession&) = delete;
  TABSSession& operator=(const TABSSession&) = delete;

  // The default session "Default". It is never destroyed: databases left
  // open in it at the end of the process are not closed by it (every posted
  // change is committed already); close them before.
  static TABSSession& Default();
  // The session of that name; the default session for an empty name;
  // nullptr when there is none.
  static TABSSession* Find(const std::string& sessionName);

  bool Active() const { return active_; }
  // Activation calls OnStartup, needs a SessionName ("Session name missing"),
  // activates the default session first and attaches the engine manager.
  // Deactivation frees the implicit databases, closes the others and
  // releases the manager. While loading, only remembered.
  void SetActive(bool active);
  // The engine manager while active (nullptr otherwise).
  TABSEngineManager* Manager() const { return manager_; }
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);
  bool AutoSessionName() const { return autoSessionName_; }
  // On: the session takes the lowest free process-wide number n and the
  // name "<Name()>_<n + 1>" ("ABSSession" when it has no Name), and passes
  // it to every database and dataset of its owner (and to those that join
  // later). Refused while the owner holds another session, and while a
  // database or dataset of the owner in another session is open ("Cannot
  // perform this operation on an open database" / "... open dataset");
  // nothing changes then. Off: the number is given back, the name stays.
  void SetAutoSessionName(bool on);
  bool KeepConnections = true;
  std::function<void(TABSSession&)> OnStartup;

  // The registered database of that DatabaseName (case-insensitive), nullptr when none.
  TABSDatabase* FindDatabase(const std::string& databaseName) const;
  // The database a dataset uses: the registered one of that name, or a new
  // implicit one (DatabaseFileName = DatabaseName, SilentMode on,
  // KeepConnection = KeepConnections); opened; its use count raised.
  TABSDatabase& OpenDatabase(const std::string& databaseName);
  // Gives back one use; at zero, unless KeepConnection is set, an implicit
  // database is freed and an explicit one closed.
  void CloseDatabase(TABSDatabase& database);
  int DatabaseCount() const { return static_cast<int>(databases_.size()); }
  TABSDatabase& Databases(int index) const { return *databases_.at(static_cast<size_t>(index)); }

 private:
  friend class TABSDatabase;
  void AddDatabase(TABSDatabase* database);
  void RemoveDatabase(TABSDatabase* database);
  void FreeImplicit(TABSDatabase* database);
  // Gives SessionName to every database and dataset of the owner.
  void PassSessionName();
  // Raises when component is open (anyOpen) or open in another session.
  void CheckCanRename(TComponent& component, bool anyOpen) const;
  void ReleaseManager();
  // SetActive without the deferral while loading.
  void Activate(bool active);

  // TComponent
  void Loaded() override;
  int LoadOrder() const override { return 0; }
  void ValidateJoin(TComponent& newcomer) override;
  void Joined(TComponent& newcomer) override;

  std::string sessionName_;
  bool active_ = false;
  bool streamedActive_ = false;
  TABSEngineManager* manager_ = nullptr;
  std::unique_ptr<TABSEngineManager> ownManager_;
  bool autoSessionName_ = false;
  int autoNumber_ = -1;
  std::vector<TABSDatabase*> databases_;
  std::vector<std::unique_ptr<TABSDatabase>> implicit_;
};

// What RepairDatabase did.
struct TABSRepairResult {
  bool Succeeded = false;
  std::string ErrorText;  // "Unknown error" when a failure has no text
  int32_t Tables = 0;     // tables copied
  int64_t Records = 0;    // records copied
};

class TABSDatabase : public TComponent {
 public:
  TABSDatabase();
  // Closes and leaves the session.
  ~TABSDatabase();
  TABSDatabase(const TABSDatabase&) = delete;
  TABSDatabase& operator=(const TABSDatabase&) = delete;

  // ---- properties
  static constexpr const char* kCurrentVersion = "7.30 ";
  std::string CurrentVersion() const { return kCurrentVersion; }
  bool Connected() const { return session_ != nullptr && session_->Connected(); }
  // Open or Close; while loading, only remembered (see the top).
  void SetConnected(bool connected);
  const std::string& DatabaseFileName() const { return databaseFileName_; }
  // A new file name closes the database first.
  void SetDatabaseFileName(const std::string& fileName);
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(const std::string& name);  // closed only
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(const std::string& name);  // closed only
  // The password text of an encrypted database; never shown or logged.
  const std::string& Password() const { return password_.Password; }
  void SetPassword(const std::string& password) { password_.Password = password; }
  bool Exclusive = false;
  // After opening: what the engine granted.
  bool ReadOnly = false;
  bool HandleShared = false;
  bool KeepConnection = true;
  int32_t MaxConnections = 500;
  bool MultiUser = false;
  bool SilentMode = false;
  // Handed to the engine session when the database opens: the SQL
  // processor keeps the intermediate and result tables of its queries in
  // memory, never in temporary files.
  bool DisableTempFiles = false;
  // Handed to the engine when a database is created or copied.
  uint16_t PageSize = 4096;
  uint16_t ExtentPageCount = 8;
  uint8_t CryptoAlgorithm = 0;

  // ---- events
  // After a wrong password: may put a new one into password; true to try again.
  std::function<bool(TABSDatabase&, std::string& password)> OnPassword;
  // Whether to repair a file that was not closed correctly.
  std::function<bool(TABSDatabase&)> OnNeedRepair;
  std::function<void(TABSDatabase&)> BeforeRepair, AfterRepair;
  // Progress 0..100; setting cancel stops the repair.
  std::function<void(TABSDatabase&, int percent, bool& cancel)> OnRepairProgress;

  // ---- operations
  // Open: see the contract at the top; a failing open leaves the database closed.
  void Open();
  void Close();
  // True when a file exists at DatabaseFileName.
  bool Exists() const;
  // A new, empty file with the current settings (closed only); a file at
  // the path is replaced. Engine refusals: "Cannot create database: <reason>".
  void CreateDatabase();
  // Deletes the file (closed only).
  void DeleteDatabase();
  void StartTransaction();
  void Commit(bool flush = true);
  void Rollback();
  bool InTransaction() const;
  // The names of the database's tables; opens and closes the database when
  // needed; failures leave the list empty.
  void GetTablesList(std::vector<std::string>& names);
  int DataSetCount() const { return static_cast<int>(dataSets_.size()); }
  TABSDataSet& DataSets(int index) const { return *dataSets_.at(static_cast<size_t>(index)); }
  // Copies every table into DatabaseFileName + ".tmp" and replaces the file
  // by the copy, which takes the file's permission bits (and its owner and
  // group where the process may set them); the database is closed for the
  // time. On failure the file stays as it was and the copy is removed.
  // Raises nothing but the refusal of an open database.
  TABSRepairResult RepairDatabase();

  // ---- for datasets and the engine layer
  // The engine session while connected, else nullptr.
  TABSLocalSession* Session() const { return Connected() ? session_ : nullptr; }
  bool IsImplicit() const { return implicit_; }
  int UseCount() const { return useCount_; }

 private:
  friend class TABSSession;
  friend class TABSDataSet;
  void AttachDataSet(TABSDataSet* dataSet);
  void DetachDataSet(TABSDataSet* dataSet);
  void CheckClosed() const;
  void CheckOpen() const;
  TABSSession& OwnSession() const;
  // Steps 5 and 6 of opening: connect, asking for another password while
  // the engine refuses the one given.
  void Connect();
  bool AskPassword();
  // Step 7: the repair question for a file that needs it.
  void OfferRepair();
  TABSRepairResult Repair();
  // Drops the engine session (a borrowed one is only forgotten); what
  // disconnecting raises passes, the session is gone in any case.
  void Disconnect();

  // TComponent
  void Loaded() override;
  int LoadOrder() const override { return 1; }

  std::string databaseFileName_;
  std::string databaseName_;
  std::string sessionName_;
  TABSPassword password_;
  TABSSession* registered_ = nullptr;
  TABSLocalSession* session_ = nullptr;
  TABSLocalSession* ownSession_ = nullptr;  // made by manager_
  TABSEngineManager* manager_ = nullptr;
  bool streamedConnected_ = false;
  std::vector<TABSDataSet*> dataSets_;
  int useCount_ = 0;
  bool implicit_ = false;
  bool closing_ = false;
};

}  // namespace tarvelon
