// The entry frame's tables as the engine's table components: each a
// TABSTable on the database named databaseName in the session sessionName
// (the data module's "database" in "Default"); the datasets attached to
// that database component, in its order, for saving.
#pragma once
#include <string>

#include "app/FrameTables.h"

namespace tarvelon {

class TTableComponents : public IFrameTables {
 public:
  explicit TTableComponents(std::string databaseName = "database", std::string sessionName = "Default")
      : databaseName_(std::move(databaseName)), sessionName_(std::move(sessionName)) {}

  std::unique_ptr<TDataSet> CreateTable(const std::string& tableName, bool readOnly) override;
  // table must be one made here.
  void SetFilter(TDataSet& table, const std::string& filter) override;
  // Empty while no such database component exists.
  std::vector<TDataSet*> DataSets() const override;

 private:
  std::string databaseName_;
  std::string sessionName_;
};

}  // namespace tarvelon
