// The SQL processor of a query component: TABSSQLProcessor run against a
// local session. Base tables are opened through local cursors in the
// session's database (or in the process's in-memory database "MEMORY");
// intermediate and result tables live in the temporary database "TEMP" and
// are dropped when they are released.
//
//   TABSLocalSQLProcessor processor(session);   // the query's connected session
//   TABSCursor* result = processor.ExecSQL("SELECT ...");
//
// The session must outlive the processor. Record operations refused by a
// cursor raise EABSException with the table layer's message and native code
// (or "Engine Error # %d %s" as 30924 for a refusal without one).
#pragma once
#include <memory>
#include <vector>

#include "components/ABSLocalCursor.h"

#include "components/ABSLocalSession.h"
#include "sql/ABSSQLProcessor.h"

namespace tarvelon {

class TABSLocalSQLConnection : public TABSSQLConnection {
 public:
  explicit TABSLocalSQLConnection(TABSLocalSession& session);
  ~TABSLocalSQLConnection() override;

  std::unique_ptr<TABSSQLTable> OpenTable(const std::string& name, bool inMemory) override;
  std::unique_ptr<TABSSQLTable> TableFor(const std::string& name, bool inMemory) override;
  bool TableExists(const std::string& name, bool inMemory) override;
  // Another database file is opened once, in a session named "TEMP_DB" and
  // a GUID, with the settings of the query's own session, and kept until
  // the connection ends.
  std::unique_ptr<TABSSQLTable> OpenExternalTable(const std::string& fileName, const std::string& password,
                                                  const std::string& name) override;
  std::unique_ptr<TABSSQLTable> ExternalTableFor(const std::string& fileName, const std::string& password,
                                                 const std::string& name) override;
  bool ExternalTableExists(const std::string& fileName, const std::string& password, const std::string& name) override;
  std::unique_ptr<TABSSQLTable> CreateTemporaryTable(TABSFieldDefs& fields, TABSIndexDefs& indexes) override;
  bool InTransaction() override { return session_.InTransaction(); }
  void StartTransaction() override { session_.StartTransaction(); }
  void Commit(bool flush) override { session_.Commit(flush); }
  void Rollback() override { session_.Rollback(); }
  void ReleaseIdleTables() override;
  bool TempFilesDisabled() override { return DisableTempFiles || session_.DisableTempFiles; }

  // Off by default (the session's DisableTempFiles counts as well). On,
  // query processing keeps its intermediate results in memory: a join's
  // held side never goes to a temporary table.
  bool DisableTempFiles = false;

  // In a single-user database every change of definitions goes through
  // this process, which counts them (storage/ABSDatabaseData.h).
  bool KeepsParsedStatements() override { return !session_.MultiUser; }
  uint64_t DefinitionsStamp() override;

  // Off by default. On, a base table of a single-user database that a
  // statement opened stays open for the next statement on it (opening reads
  // the table list and the definitions again), until ReleaseIdleTables, a
  // statement that changes definitions, or the connection's end. The owner
  // must release them before the session disconnects.
  bool KeepTablesOpen = false;

  // A cursor of a base table given back by a statement; kept open for the
  // next statement on the same table (single-user databases only).
  void GiveBack(std::unique_ptr<TABSLocalCursor> cursor, bool inMemory);

 private:
  TABSLocalSession& SessionFor(bool inMemory);
  TABSLocalSession& ExternalSession(const std::string& fileName, const std::string& password);
  TABSLocalSession& session_;
  std::unique_ptr<TABSLocalSession> memory_, temporary_;
  std::vector<std::pair<std::string, std::unique_ptr<TABSLocalSession>>> external_;
  struct Idle {
    std::unique_ptr<TABSLocalCursor> cursor;
    bool inMemory;
  };
  std::vector<Idle> idle_;
};

namespace detail {
struct TABSLocalSQLConnectionHolder {
  explicit TABSLocalSQLConnectionHolder(TABSLocalSession& session) : LocalConnection(session) {}
  TABSLocalSQLConnection LocalConnection;
};
}  // namespace detail

class TABSLocalSQLProcessor : private detail::TABSLocalSQLConnectionHolder, public TABSSQLProcessor {
 public:
  explicit TABSLocalSQLProcessor(TABSLocalSession& session)
      : detail::TABSLocalSQLConnectionHolder(session), TABSSQLProcessor(LocalConnection) {}
  // See TABSLocalSQLConnection::KeepTablesOpen.
  void SetKeepTablesOpen(bool keep) {
    LocalConnection.KeepTablesOpen = keep;
    if (!keep) LocalConnection.ReleaseIdleTables();
  }
  void ReleaseTables() { LocalConnection.ReleaseIdleTables(); }
  // See TABSLocalSQLConnection::DisableTempFiles.
  void SetDisableTempFiles(bool disable) { LocalConnection.DisableTempFiles = disable; }
};

}  // namespace tarvelon
