// What the SQL processor needs of the engine session it runs in: opening
// tables of the query's database (or of the in-memory database), making
// temporary tables for intermediate and final results, and the session's
// transaction. The component layer implements it over its local session
// and cursor (components/ABSLocalSQLProcessor.h); the SQL layer never
// names those classes.
//
// Ownership: every TABSSQLTable handed out belongs to the caller and keeps
// its table open until it is destroyed; a temporary table is dropped when
// its TABSSQLTable goes. The connection must outlive every table it made.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "values/ABSConstraintDefs.h"
#include "values/ABSCursor.h"
#include "values/ABSExprNodes.h"
#include "values/ABSFieldDefs.h"
#include "support/ABSException.h"
#include "values/ABSIndexDefs.h"

namespace tarvelon {

// One open table. The record operations raise EABSException with the table
// layer's message and code when the layer refuses them.
class TABSSQLTable {
 public:
  virtual ~TABSSQLTable() = default;
  virtual TABSCursor& Cursor() = 0;
  // The cursor as expressions bind to it (fields by name, values read from
  // the current record buffer); the same object for the table's life.
  virtual TABSExprFieldSource& Source() = 0;
  // Starts a new record in the cursor's buffer: every field NULL, the
  // table's defaults applied.
  virtual void Append() = 0;
  virtual void Post(bool inserting) = 0;
  // Posts the new record of a table made by CreateTemporaryTable as it
  // stands in the buffer; may skip what such a table never needs (locks,
  // defaults, constraints). The default is Post(true).
  virtual void PostTemporary() { Post(true); }
  virtual void Edit() = 0;
  virtual void Cancel(bool inserting) = 0;
  virtual void Delete() = 0;
};

class TABSSQLConnection {
 public:
  virtual ~TABSSQLConnection() = default;
  // Opens an existing table of the query's database (inMemory: of the
  // in-memory database); raises the table layer's error when it is missing.
  virtual std::unique_ptr<TABSSQLTable> OpenTable(const std::string& name, bool inMemory) = 0;
  // A cursor on a table that need not exist, not opened: for creating,
  // deleting, emptying and renaming tables and changing their indexes.
  virtual std::unique_ptr<TABSSQLTable> TableFor(const std::string& name, bool inMemory) = 0;
  virtual bool TableExists(const std::string& name, bool inMemory) = 0;
  // Opens a table of another database file (a statement's file.table),
  // through a session of its own for that file, with the statement's
  // password. The default raises "Tables in other database files are not
  // supported: '%s'" (30911).
  virtual std::unique_ptr<TABSSQLTable> OpenExternalTable(const std::string& fileName, const std::string& password,
                                                          const std::string& name);
  // TableFor and TableExists for a table of another database file; the
  // defaults raise as OpenExternalTable does.
  virtual std::unique_ptr<TABSSQLTable> ExternalTableFor(const std::string& fileName, const std::string& password,
                                                         const std::string& name);
  virtual bool ExternalTableExists(const std::string& fileName, const std::string& password, const std::string& name);
  // Creates and opens a temporary table with these fields and indexes; it
  // is dropped when the returned table is destroyed.
  virtual std::unique_ptr<TABSSQLTable> CreateTemporaryTable(TABSFieldDefs& fields, TABSIndexDefs& indexes) = 0;
  // True when query processing must keep its intermediate results in
  // memory rather than spill them to temporary files.
  virtual bool TempFilesDisabled() { return false; }
  // Closes the tables the connection keeps open between statements for
  // reuse; called before every statement that changes a table's definition
  // or empties it.
  virtual void ReleaseIdleTables() {}
  // Whether a parsed statement may be kept for the next run of the same
  // text: only when every change of definitions that could make it stale
  // shows in DefinitionsStamp (not so, by default, or where other processes
  // share the database).
  virtual bool KeepsParsedStatements() { return false; }
  // A number that changes whenever a table or index definition may have
  // changed; compared, never interpreted.
  virtual uint64_t DefinitionsStamp() { return 0; }
  // The session's explicit transaction.
  virtual bool InTransaction() = 0;
  virtual void StartTransaction() = 0;
  virtual void Commit(bool flush) = 0;
  virtual void Rollback() = 0;
};

inline std::unique_ptr<TABSSQLTable> TABSSQLConnection::OpenExternalTable(const std::string& fileName,
                                                                        const std::string&, const std::string&) {
  throw EABSException::CreateFmt(30911, "Tables in other database files are not supported: '%s'", {fileName});
}

inline std::unique_ptr<TABSSQLTable> TABSSQLConnection::ExternalTableFor(const std::string& fileName,
                                                                       const std::string& password,
                                                                       const std::string& name) {
  return OpenExternalTable(fileName, password, name);
}
inline bool TABSSQLConnection::ExternalTableExists(const std::string& fileName, const std::string& password,
                                                   const std::string& name) {
  return OpenExternalTable(fileName, password, name) != nullptr;
}

}  // namespace tarvelon
