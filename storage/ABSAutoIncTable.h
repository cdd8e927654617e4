// The table that LASTAUTOINC reads (values/ABSExprNodeFunctions.h), on a
// table object of an open database.
//
// TABSTableAutoInc opens the table with a cursor of its own for the life of
// the expression node that holds it and answers with the table's
// GetLastAutoincValue in its session: the value the session last handed
// out, else the table's stored counter. TABSTableAutoIncOpener finds the
// database object and session for the names an expression carries through
// a lookup that the component layer provides, which keeps the database
// object alive while the table is open.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "storage/ABSTableCursor.h"
#include "values/ABSExprNodeFunctions.h"

namespace tarvelon {

class TABSDatabaseData;
class TABSTableData;

class TABSTableAutoInc : public TABSAutoIncTable {
 public:
  // Opens the table (shared) in session; the table's failures pass on.
  TABSTableAutoInc(TABSTableData& table, int32_t session);
  ~TABSTableAutoInc() override;

  bool FindField(std::string_view fieldName, TABSAdvancedFieldType& fieldType) override;
  // "Field '%s' not found" (30294) for a name the table lacks.
  int64_t LastAutoInc(std::string_view fieldName) override;

 private:
  TABSTableData& table_;
  TABSTableCursor cursor_;
};

class TABSTableAutoIncOpener : public TABSAutoIncTableOpener {
 public:
  // Fills the database object and the session for the names; false when
  // there is none.
  using Lookup = std::function<bool(const std::string& databaseName, const std::string& sessionName, bool inMemory,
                                    TABSDatabaseData*& database, int32_t& session)>;
  explicit TABSTableAutoIncOpener(Lookup lookup) : lookup_(std::move(lookup)) {}

  // "Table '%s' cannot be opened" (31895) when the lookup finds no database.
  std::unique_ptr<TABSAutoIncTable> Open(const std::string& databaseName, const std::string& sessionName,
                                         const std::string& tableName, bool inMemory) override;

 private:
  Lookup lookup_;
};

}  // namespace tarvelon
