// Engine sessions: the link between one database component and one open
// database of the engine.
//
// The process keeps one list of open database objects, guarded by its own
// lock. Sessions of the same database file and session name (compared
// case-insensitively) share one database object; it is opened with the
// first session that connects and closed when the last one leaves. The
// session owns nothing of the database object; it holds one connection
// (its engine session number) while connected.
//
// Failures raise EABSException: "Database password is invalid." (20298)
// when a session joins an open database with another password; "Cannot
// create database. Database is already open" (31501); "Database is not
// within a transaction. Cannot perform operation" (31502, 31503); "Session
// is not connected" (31504) for work that needs the database. The database
// names "MEMORY" and "TEMP" (any letter case) attach to the process-wide
// in-memory and temporary databases, which live as long as the process.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "security/ABSCipher.h"

namespace tarvelon {

class TABSDatabaseData;
class TABSDiskDatabaseData;

// A named object of a session (a sequence value, for instance).
struct TABSSessionObject {
  int32_t ObjectID = -1;
  std::string Name;  // up to 255 characters
  int64_t Value = 0;
};

class TABSBaseSession {
 public:
  TABSBaseSession() = default;
  virtual ~TABSBaseSession() = default;
  TABSBaseSession(const TABSBaseSession&) = delete;
  TABSBaseSession& operator=(const TABSBaseSession&) = delete;

  // Replaces an object of the same identifier, or of the same name when the
  // identifier is -1 (the object keeps its identifier then); names longer
  // than 255 characters are cut.
  void AddSessionObject(const TABSSessionObject& object);
  TABSSessionObject* FindSessionObject(const std::string& name);  // case-insensitive
  TABSSessionObject* FindSessionObject(int32_t objectID);
  void RemoveSessionObject(int32_t objectID);

  int32_t SessionID = -1;
  bool InTransactionFlag = false;

 private:
  std::vector<TABSSessionObject> objects_;
};

class TABSLocalSession : public TABSBaseSession {
 public:
  TABSLocalSession() = default;
  ~TABSLocalSession() override;

  // Settings, as the database component hands them over.
  std::string DatabaseName;
  std::string DatabaseFileName;
  bool ReadOnly = false;
  bool Exclusive = true;
  bool MultiUser = false;
  int32_t MaxConnections = 0;  // 0: the engine's default
  TABSPassword Password;
  uint16_t PageSize = 4096;
  uint16_t ExtentPageCount = 256;
  std::string SessionName;
  // The database component's DisableTempFiles: queries through this session
  // keep their intermediate and result tables in memory only.
  bool DisableTempFiles = false;

  bool Connected() const { return db_ != nullptr; }
  void SetConnected(bool connected);
  void CreateDatabase();
  bool TableExists(const std::string& name);
  void StartTransaction();
  void Commit(bool flush);
  void Rollback();
  bool InTransaction() const { return InTransactionFlag; }

  // The attached database (connecting first when needed).
  TABSDatabaseData& Database();
  // The attached disk database; nullptr for "MEMORY" and "TEMP".
  TABSDiskDatabaseData* DiskDatabase() const { return disk_; }
  // Attached to the temporary database "TEMP".
  bool IsTemporary() const;

 private:
  TABSDatabaseData* db_ = nullptr;
  TABSDiskDatabaseData* disk_ = nullptr;
};

}  // namespace tarvelon
