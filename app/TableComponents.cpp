#include "app/TableComponents.h"

#include "components/ABSDataSet.h"
#include "components/ABSDatabase.h"

namespace tarvelon {

std::unique_ptr<TDataSet> TTableComponents::CreateTable(const std::string& tableName, bool readOnly) {
  // Loaded as a form loads its table components: closed, as stored.
  auto table = std::make_unique<TABSTable>();
  table->BeginLoading();
  table->SetDatabaseName(databaseName_);
  table->SetSessionName(sessionName_);
  table->SetTableName(tableName);
  table->SetReadOnly(readOnly);
  table->SetActive(false);
  table->EndLoading();
  return table;
}

void TTableComponents::SetFilter(TDataSet& table, const std::string& filter) {
  auto& component = static_cast<TABSDataSet&>(table);
  component.SetFilter(filter);
  component.SetFiltered(true);
}

std::vector<TDataSet*> TTableComponents::DataSets() const {
  std::vector<TDataSet*> sets;
  TABSSession* session = TABSSession::Find(sessionName_);
  TABSDatabase* database = session ? session->FindDatabase(databaseName_) : nullptr;
  if (!database) return sets;
  for (int i = 0; i < database->DataSetCount(); ++i) sets.push_back(&database->DataSets(i));
  return sets;
}

}  // namespace tarvelon
