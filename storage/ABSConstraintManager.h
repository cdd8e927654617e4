// The constraint manager of a table: its constraint definitions (primary
// key 0, unique 2, not null 3, range check 4) and the check of a record
// against them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "values/ABSConstraintDefs.h"
#include "values/ABSFieldDefs.h"

namespace tarvelon {

// Asked by the check whether the record's key in the index that implements
// a primary key or unique constraint is free (ignoring the record itself).
using TABSKeyFreeTest = std::function<bool(const TABSConstraintDefUnique& constraint)>;

class TABSBaseConstraintManager {
 public:
  TABSBaseConstraintManager() = default;
  TABSBaseConstraintManager(const TABSBaseConstraintManager&) = delete;
  TABSBaseConstraintManager& operator=(const TABSBaseConstraintManager&) = delete;

  TABSConstraintDefs& ConstraintDefs() { return defs_; }
  const TABSConstraintDefs& ConstraintDefs() const { return defs_; }

  // Copies source: a kind other than 0, 2, 3, 4 fails with "Not implemented
  // yet" (30219) and nothing changes; each constraint gets an object
  // identifier and records the table (name and tableID); a not-null or check
  // constraint takes the object identifier of the field it names; an
  // unnamed one gets a generated name (see GenerateName).
  void SetConstraintDefs(const TABSConstraintDefs& source, std::string_view tableName, int32_t tableID,
                         const TABSFieldDefs& fieldDefs, const std::function<int32_t()>& nextObjectID);
  // Takes definitions read from the metadata file as they are.
  void LoadConstraintDefs(const TABSConstraintDefs& source) { defs_.Assign(source); }
  // Appends one constraint (a copy), named and bound like SetConstraintDefs.
  void AddConstraint(const TABSConstraintDef& constraint, std::string_view tableName, int32_t tableID,
                     const TABSFieldDefs& fieldDefs, const std::function<int32_t()>& nextObjectID);
  // Removes the primary key or unique constraints that name the index as
  // theirs; true when one was removed.
  bool DropIndexConstraints(std::string_view indexName);

  // "$" + kindName + "$" + table + "$" + field; while that names another
  // constraint, a random number 0 to 65534 is appended to it.
  std::string GenerateName(std::string_view kindName, std::string_view tableName, std::string_view fieldName) const;

  // Checks the record buffer against every constraint in definition order;
  // the first violation raises (or, with raise false, returns false):
  //  - primary key, all key fields NULL: "Constraint '%s' violated. Value in
  //    field '%s' cannot be null" with the comma-separated names (31820);
  //    a taken key (asked only with checkDuplicates): "Primary Key
  //    constraint '%s' violated. Duplicate found." (31821);
  //  - unique, taken key: "Constraint unique '%s' violated. Duplicate
  //    found." (31822);
  //  - not null: "Constraint '%s' violated. Value in field '%s' cannot be
  //    null" (31823);
  //  - check: "... cannot be lower than '%s'" (30224), "... cannot be
  //    greater than '%s'" (30225), the limit as text;
  //  - a field the table lacks: "Field #%d not found" (30226, 31827).
  bool CheckRecord(const uint8_t* recordBuffer, const TABSFieldDefs& fieldDefs, bool checkDuplicates,
                   const TABSKeyFreeTest& keyIsFree, bool raise = true) const;

 private:
  void Bind(TABSConstraintDef& def, std::string_view tableName, int32_t tableID, const TABSFieldDefs& fieldDefs,
            const std::function<int32_t()>& nextObjectID) const;

  TABSConstraintDefs defs_;
};

}  // namespace tarvelon
