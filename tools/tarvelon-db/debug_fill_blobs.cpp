// tarvelon-db debug fill-blobs [--password-file F] FILE TABLE ROWS
//
// Creates TABLE for trying out BLOB values: INS_ID INTEGER (1 to ROWS),
// INS_NAME STRING(20) ("doc<ID>"), INS_MSWORD BLOB compressed with ZLIB level
// 1, NULL in every row. Exit 0 done, 1 an engine failure (an existing
// table, say), 2 usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Password.h"
#include "Verbs.h"
#include "storage/ABSDatabaseData.h"
#include "storage/ABSTableCursor.h"
#include "storage/ABSTableData.h"
#include "support/ABSException.h"
#include "values/ABSCollation.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon::tools {
namespace {

void Define(TABSFieldDefs& fields) {
  struct Field {
    const char* name;
    TABSAdvancedFieldType type;
    int32_t size;
  } const list[] = {{"INS_ID", aftInteger, 0}, {"INS_NAME", aftString, 20}, {"INS_MSWORD", aftBlob, 0}};
  for (const Field& f : list) {
    TABSFieldDef& def = *fields.AddDef();
    def.Name = f.name;
    def.SetDataType(f.type, f.size);
  }
  fields[2].BlobCompressionAlgorithm = 1;
  fields[2].BlobCompressionMode = 1;
}

int RunDebugFillBlobs(const std::vector<std::string>& rawArgs) {
  std::vector<std::string> args = rawArgs;
  TABSPassword password = TakePassword(args);
  if (args.size() != 3) throw UsageError("FILE TABLE ROWS expected");
  const int64_t rows = ParseNumberArgument(args[2], "number of rows", 0, 100000);
  TABSDiskDatabaseSettings settings;
  settings.FileName = args[0];
  settings.Password = std::move(password);
  TABSDiskDatabaseData db(std::move(settings));
  const int32_t session = db.ConnectSession();
  TABSFieldDefs fields;
  Define(fields);
  TABSTableCursor cursor;
  cursor.SessionID = session;
  cursor.TableName = Utf8ToAnsi(args[1]);
  TABSTableData& table = *db.GetTableData(cursor.TableName);
  table.CreateTable(cursor, fields, TABSIndexDefs(), TABSConstraintDefs());
  table.OpenTable(cursor);
  cursor.InTransaction = true;
  try {
    for (int32_t i = 1; i <= rows; ++i) {
      uint8_t* r = cursor.NewRecord();
      const std::string name = "doc" + std::to_string(i);
      std::memcpy(r + cursor.FieldDefs[0].BufferOffset, &i, 4);
      std::memcpy(r + cursor.FieldDefs[1].BufferOffset, name.c_str(), name.size() + 1);
      SetNullBit(r, 0, false);
      SetNullBit(r, 1, false);
      table.PrepareInsert(cursor);
      if (!table.InsertRecord(cursor)) throw EABSException(30880, "Error adding record");
    }
    db.Commit(session, true);
  } catch (...) {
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

VerbRegistrar reg({"debug", "fill-blobs"}, "[--password-file F] FILE TABLE ROWS", &RunDebugFillBlobs);

}  // namespace
}  // namespace tarvelon::tools
