/*
 * Reads a table's last auto-increment value through a cursor that the constructor opens and the
 * destructor closes, so the table object must outlive this reader. The opener turns names into a
 * database object and session through its lookup, then builds the reader on that table.
 */
#include "storage/ABSAutoIncTable.h"

#include "storage/ABSDatabaseData.h"
#include "storage/ABSTableData.h"
#include "support/ABSException.h"

namespace tarvelon {

TABSTableAutoInc::TABSTableAutoInc(TABSTableData& table, int32_t session) : table_(table) {
  cursor_.SessionID = session;
  cursor_.TableName = table.TableName();
  table_.OpenTable(cursor_);
}

TABSTableAutoInc::~TABSTableAutoInc() {
  try {
    table_.CloseTable(cursor_);
  } catch (const EABSException&) {
    // Closing cannot report from a destructor.
  }
}

// An unknown name returns false and leaves fieldType untouched.
bool TABSTableAutoInc::FindField(std::string_view fieldName, TABSAdvancedFieldType& fieldType) {
  const TABSFieldDef* def = cursor_.FieldDefs.FindDef(fieldName);
  if (!def) return false;
  fieldType = def->AdvancedFieldType;
  return true;
}

int64_t TABSTableAutoInc::LastAutoInc(std::string_view fieldName) {
  const int32_t fieldNo = cursor_.FieldDefs.IndexOf(fieldName);
  if (fieldNo < 0) throw EABSException::CreateFmt(30294, "Field '%s' not found", {std::string(fieldName)});
  // The field number passed on is the field's index in the cursor's own definitions.
  return table_.GetLastAutoincValue(cursor_.SessionID, fieldNo);
}

std::unique_ptr<TABSAutoIncTable> TABSTableAutoIncOpener::Open(const std::string& databaseName,
                                                                const std::string& sessionName,
                                                                const std::string& tableName, bool inMemory) {
  TABSDatabaseData* database = nullptr;
  int32_t session = kInvalidSessionID;
  // A lookup that reports success but leaves database null counts as a failure too, because the
  // pointer is dereferenced below.
  if (!lookup_ || !lookup_(databaseName, sessionName, inMemory, database, session) || !database)
    throw EABSException::CreateFmt(31895, "Table '%s' cannot be opened", {tableName});
  return std::make_unique<TABSTableAutoInc>(*database->GetTableData(tableName), session);
}

}  // namespace tarvelon
