// tarvelon-db debug fill [--password-file F] FILE TABLE ROWS
//
// For developers: makes the table TABLE (ID AUTOINC INTEGER with the primary
// index "PK", NAME STRING(40) with the unique index "BYNAME", GRP INTEGER
// with the index "BYGRP", VALUE INTEGER) in an existing database and inserts
// ROWS records (NAME "row<i>", GRP i mod 100, VALUE i) in one transaction.
// The database is opened exclusively; a failure leaves it as it was.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Password.h"
#include "Verbs.h"
#include "storage/ABSDatabaseData.h"
#include "storage/ABSTableCursor.h"
#include "storage/ABSTableData.h"
#include "values/ABSCollation.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon::tools {
namespace {

void Define(TABSFieldDefs& fields, TABSIndexDefs& indexes) {
  const struct {
    const char* name;
    TABSAdvancedFieldType type;
    int32_t size;
  } columns[] = {{"ID", aftAutoIncInteger, 0}, {"NAME", aftString, 40}, {"GRP", aftInteger, 0}, {"VALUE", aftInteger, 0}};
  for (const auto& c : columns) {
    TABSFieldDef& def = *fields.AddDef();
    def.Name = c.name;
    def.SetDataType(c.type, c.size);
  }
  const struct {
    const char* name;
    const char* column;
    bool primary, unique;
  } keys[] = {{"PK", "ID", true, true}, {"BYNAME", "NAME", false, true}, {"BYGRP", "GRP", false, false}};
  for (const auto& k : keys) {
    TABSIndexDef& def = *indexes.AddDef();
    def.Name = k.name;
    def.Primary = k.primary;
    def.Unique = k.unique;
    def.SetColumns({k.column}, {""}, {""});
  }
}

int RunDebugFill(const std::vector<std::string>& rawArgs) {
  std::vector<std::string> args = rawArgs;
  TABSPassword password = TakePassword(args);
  if (args.size() != 3) throw UsageError("FILE TABLE ROWS expected");
  const int64_t rows = ParseNumberArgument(args[2], "number of rows", 0, 10000000);
  TABSDiskDatabaseSettings settings;
  settings.FileName = args[0];
  settings.Password = password;
  password.Clear();
  TABSDiskDatabaseData db(settings);
  settings.Password.Clear();
  const int32_t session = db.ConnectSession();
  TABSFieldDefs fields;
  TABSIndexDefs indexes;
  Define(fields, indexes);
  TABSTableCursor cursor;
  cursor.SessionID = session;
  cursor.TableName = Utf8ToAnsi(args[1]);
  TABSTableData& table = *db.GetTableData(cursor.TableName);
  table.CreateTable(cursor, fields, indexes, TABSConstraintDefs());
  table.OpenTable(cursor);
  cursor.InTransaction = true;
  try {
    for (int64_t i = 0; i < rows; ++i) {
      uint8_t* r = cursor.NewRecord();
      const std::string name = "row" + std::to_string(i);
      const int32_t grp = static_cast<int32_t>(i % 100), value = static_cast<int32_t>(i);
      std::memcpy(r + cursor.FieldDefs[1].BufferOffset, name.c_str(), name.size() + 1);
      std::memcpy(r + cursor.FieldDefs[2].BufferOffset, &grp, 4);
      std::memcpy(r + cursor.FieldDefs[3].BufferOffset, &value, 4);
      for (int32_t f = 1; f < 4; ++f) SetNullBit(r, f, false);
      table.PrepareInsert(cursor);
      table.CheckConstraints(cursor, true, true);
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

VerbRegistrar reg({"debug", "fill"}, "[--password-file F] FILE TABLE ROWS", &RunDebugFill);

}  // namespace
}  // namespace tarvelon::tools
