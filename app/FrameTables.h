// How the protocol entry frame gets its table components: the program makes
// them on its database (by the database name "database"), tests over rows in
// memory. The frame owns the tables it is given and defines their fields.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "components/DataSet.h"

namespace tarvelon {

class IFrameTables {
 public:
  virtual ~IFrameTables() = default;
  // A new, closed table component for tableName; readOnly components refuse
  // every change. May raise when the component cannot be made.
  virtual std::unique_ptr<TDataSet> CreateTable(const std::string& tableName, bool readOnly) = 0;
  // Sets the filter text of a component made here and switches filtering on;
  // on an open component the rows are filtered at once.
  virtual void SetFilter(TDataSet& table, const std::string& filter) = 0;
  // Every dataset attached to the database, in the database's order.
  virtual std::vector<TDataSet*> DataSets() const = 0;
};

}  // namespace tarvelon
