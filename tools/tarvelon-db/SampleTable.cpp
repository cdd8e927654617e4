/*
 * Turns a verb's arguments into a new table and fills it. The operands are checked before the
 * database is opened, so a usage error leaves the file alone. One cursor carries the session,
 * table name and record buffer from creation to closing, and fill supplies only the values.
 */
#include "SampleTable.h"

#include <cstdio>
#include <stdexcept>

#include "Password.h"
#include "TableAccess.h"
#include "Text.h"
#include "Verbs.h"
#include "storage/ABSDatabaseData.h"
#include "storage/ABSTableData.h"
#include "support/ABSException.h"
#include "values/ABSCollation.h"

namespace tarvelon::tools {

int FillSampleTable(const std::vector<std::string>& rawArgs, int64_t maxRows, const TABSFieldDefs& fields,
                    const TABSIndexDefs& indexes, const std::function<void(TABSTableCursor&, int64_t)>& fill) {
  // A copy, since TakePassword erases the option it finds.
  std::vector<std::string> args = rawArgs;
  const std::vector<std::string> operands = TakeOperands(args);
  TABSPassword password = TakePassword(args);
  RejectOptions(args);
  // Operands set apart by TakeOperands return only after RejectOptions has run, so they are not
  // examined as options.
  args.insert(args.end(), operands.begin(), operands.end());
  if (args.size() != 3) throw UsageError("FILE TABLE ROWS expected");
  const int64_t rows = ParseNumberArgument(args[2], "number of rows", 0, maxRows);
  const std::string tableName = ArgumentToAnsi(args[1], "TABLE");
  if (tableName.empty()) throw UsageError("TABLE is empty");
  TABSDiskDatabaseSettings settings;
  settings.FileName = args[0];
  settings.Password = std::move(password);
  TABSDiskDatabaseData db(std::move(settings));
  const int32_t session = db.ConnectSession();
  RefuseUnchangeable(db, session, args[0]);
  TABSTableCursor cursor;
  cursor.SessionID = session;
  cursor.TableName = tableName;
  TABSTableData& table = *db.GetTableData(cursor.TableName);
  // Creation stays outside the try block: if it fails, the cleanup must not delete a table this
  // call did not make.
  table.CreateTable(cursor, fields, indexes, TABSConstraintDefs());
  table.OpenTable(cursor);
  cursor.InTransaction = true;
  try {
    for (int64_t i = 0; i < rows; ++i) {
      cursor.NewRecord();
      fill(cursor, i);
      table.PrepareInsert(cursor);
      table.CheckConstraints(cursor, true, true);
      // A false result becomes an exception so that it reaches the same rollback as the other
      // failures.
      if (!table.InsertRecord(cursor)) throw EABSException(30293, "Error adding record");
    }
    db.Commit(session, true);
  } catch (...) {
    // The table goes again; the first failure is the one to report.
    try {
      db.Rollback(session);
      table.CloseTable(cursor);
      table.DeleteTable(cursor);
    } catch (const EABSException&) {
    }
    throw;
  }
  table.CloseTable(cursor);
  db.DisconnectSession(session);
  std::printf("Filled %s with %lld rows\n", args[1].c_str(), static_cast<long long>(rows));
  return 0;
}

}  // namespace tarvelon::tools
