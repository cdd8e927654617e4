/*
 * Keeps a table's constraint definitions and tests record buffers against them. A new definition
 * is copied, bound to its table and fields, named, and only then appended; a whole set is built in
 * a scratch manager first and takes the old set's place at the end. The record test walks the list
 * in order and reads null bits and field bytes straight from the buffer. Whether a key is already
 * taken it leaves to a callback of the caller.
 */
#include "storage/ABSConstraintManager.h"

#include <random>

#include "support/ABSException.h"
#include "values/ABSCollation.h"
#include "values/ABSRecordLayout.h"
#include "values/ABSVariant.h"

namespace tarvelon {

namespace {

// The field a not-null or check constraint guards: by object identifier,
// else by name; -1 when the table has none.
int32_t GuardedField(const TABSConstraintDef& def, const TABSFieldDefs& fieldDefs) {
  // An identifier that no field carries does not fail here; the lookup falls through to the name.
  if (def.TargetObject.ObjectID != -1) {
    const int32_t i = fieldDefs.IndexOfObjectId(def.TargetObject.ObjectID);
    if (i >= 0) return i;
  }
  return def.TargetObject.Name.empty() ? -1 : fieldDefs.IndexOf(def.TargetObject.Name);
}

// Converts a copy, so the limit in the definition keeps its own type for later comparisons.
std::string LimitText(const TABSVariant& limit) {
  TABSVariant text(limit);
  text.ConvertTo(bftString);
  return text.GetString();
}

}  // namespace

std::string TABSBaseConstraintManager::GenerateName(std::string_view kindName, std::string_view tableName,
                                                    std::string_view fieldName) const {
  std::string base = "$";
  base += kindName;
  base += "$";
  base += tableName;
  base += "$";
  base += fieldName;
  // Each retry starts again from base, so digits never pile up: a taken "$C_Check$Orders$Qty" may
  // become "$C_Check$Orders$Qty512", and if that is taken too, "$C_Check$Orders$Qty77".
  std::string name = base;
  // One generator per thread, seeded once, so this const method shares no random state between
  // threads.
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> number(0, 65534);
  while (defs_.IndexOf(name) >= 0) name = base + std::to_string(number(random));
  return name;
}

void TABSBaseConstraintManager::Bind(TABSConstraintDef& def, std::string_view tableName, int32_t tableID,
                                     const TABSFieldDefs& fieldDefs,
                                     const std::function<int32_t()>& nextObjectID) const {
  // Drawn before the name is tested, so a constraint that AddConstraint then refuses as a
  // duplicate has still used up an identifier.
  def.ObjectID = nextObjectID();
  def.TableObject.Name = std::string(tableName);
  def.TableObject.ObjectID = tableID;
  if (def.ConstraintType == ctNotNull || def.ConstraintType == ctCheck) {
    const int32_t field = GuardedField(def, fieldDefs);
    // A field that is not found raises nothing here: the target stays as given, and CheckRecord
    // reports 31827 when a record is tested.
    if (field >= 0) {
      def.TargetObject.Name = fieldDefs[field].Name;
      def.TargetObject.ObjectID = fieldDefs[field].ObjectID;
    }
    if (def.Name.empty())
      def.Name = GenerateName(def.ConstraintType == ctNotNull ? "C_NotNull" : "C_Check", tableName,
                              def.TargetObject.Name);
  } else {
    // Every kind other than not-null and check lands here, so the cast holds only while the
    // callers let no kinds but 0, 2, 3 and 4 through.
    auto& unique = static_cast<TABSConstraintDefUnique&>(def);
    for (TABSObjectReference& column : unique.Columns) {
      const int32_t field = fieldDefs.IndexOf(column.Name);
      // A column without a match keeps the identifier it came with; for a primary key CheckRecord
      // tries the name once more.
      if (field >= 0) column.ObjectID = fieldDefs[field].ObjectID;
    }
    if (def.Name.empty())
      def.Name = TABSConstraintDefUnique::MakeName(def.ConstraintType == ctPrimaryKey ? "C_PK" : "C_Unique",
                                                   unique.Columns);
  }
}

void TABSBaseConstraintManager::SetConstraintDefs(const TABSConstraintDefs& source, std::string_view tableName,
                                                  int32_t tableID, const TABSFieldDefs& fieldDefs,
                                                  const std::function<int32_t()>& nextObjectID) {
  // All kinds are tested before the first constraint is bound, so a refused list draws no object
  // identifiers.
  for (int32_t i = 0; i < source.Count(); ++i) {
    const uint8_t type = source[i].ConstraintType;
    if (type != ctPrimaryKey && type != ctUnique && type != ctNotNull && type != ctCheck)
      throw EABSException(30219, "Not implemented yet");
  }
  // If any constraint throws, defs_ is still the old set. The scratch manager starts empty, so
  // names have to be unique only within the new set and may repeat those being replaced.
  TABSBaseConstraintManager built;
  for (int32_t i = 0; i < source.Count(); ++i)
    built.AddConstraint(source[i], tableName, tableID, fieldDefs, nextObjectID);
  defs_.Assign(built.defs_);
}

void TABSBaseConstraintManager::AddConstraint(const TABSConstraintDef& constraint, std::string_view tableName,
                                              int32_t tableID, const TABSFieldDefs& fieldDefs,
                                              const std::function<int32_t()>& nextObjectID) {
  std::unique_ptr<TABSConstraintDef> copy = CreateConstraintDef(constraint.ConstraintType);
  if (!copy) throw EABSException(30228, "Not implemented yet");
  copy->Assign(constraint);
  Bind(*copy, tableName, tableID, fieldDefs, nextObjectID);
  // Tested after Bind, which may just have made the name. GenerateName avoids names in the list,
  // but MakeName is given only the kind and the columns, so its result can meet one already there.
  if (defs_.IndexOf(copy->Name) >= 0)
    throw EABSException::CreateFmt(31829, "Duplicate field name %s", {copy->Name});
  defs_.Add(std::move(copy));
}

bool TABSBaseConstraintManager::DropIndexConstraints(std::string_view indexName) {
  bool dropped = false;
  // Runs backwards because a deletion moves the later entries down: with matches at 1 and 2,
  // deleting 2 first leaves 1 where it was.
  for (int32_t i = defs_.Count() - 1; i >= 0; --i) {
    const TABSConstraintDef& def = defs_[i];
    // For these two kinds the target object names the index, not a field as it does for not-null
    // and check.
    if ((def.ConstraintType == ctPrimaryKey || def.ConstraintType == ctUnique) &&
        AnsiUpperCase(def.TargetObject.Name) == AnsiUpperCase(indexName)) {
      defs_.Delete(i);
      dropped = true;
    }
  }
  return dropped;
}

bool TABSBaseConstraintManager::CheckRecord(const uint8_t* recordBuffer, const TABSFieldDefs& fieldDefs,
                                            bool checkDuplicates, const TABSKeyFreeTest& keyIsFree,
                                            bool raise) const {
  // Both ways of reporting share this exit: with raise the error is thrown, otherwise it is
  // dropped and CheckRecord returns false.
  auto fail = [raise](EABSException e) {
    if (raise) throw e;
    return false;
  };
  for (int32_t c = 0; c < defs_.Count(); ++c) {
    const TABSConstraintDef& def = defs_[c];
    switch (def.ConstraintType) {
      case ctPrimaryKey:
      case ctUnique: {
        const auto& unique = static_cast<const TABSConstraintDefUnique&>(def);
        if (def.ConstraintType == ctPrimaryKey) {
          bool allNull = true;
          // The identifier wins over the name, as in GuardedField, so a column is still found
          // after its field was renamed.
          auto fieldOf = [&](const TABSObjectReference& column) {
            int32_t field = column.ObjectID != -1 ? fieldDefs.IndexOfObjectId(column.ObjectID) : -1;
            return field < 0 ? fieldDefs.IndexOf(column.Name) : field;
          };
          // One column with a value is enough: for a key on A and B, a record with A null and B =
          // 5 passes and goes on to the duplicate test.
          for (const TABSObjectReference& column : unique.Columns) {
            const int32_t field = fieldOf(column);
            if (field < 0)
              return fail(EABSException::CreateFmt(30226, "Field #%d not found", {column.ObjectID}));
            if (!GetNullBit(recordBuffer, field)) allNull = false;
          }
          // Without columns allNull would stay true, so the empty list is excluded to keep it from
          // counting as a violation.
          if (allNull && !unique.Columns.empty()) {
            std::string names;
            for (const TABSObjectReference& column : unique.Columns) {
              if (!names.empty()) names += ",";
              // The index cannot be -1 here, since the loop above has returned for any column
              // without a field.
              names += fieldDefs[fieldOf(column)].Name;
            }
            return fail(EABSException::CreateFmt(
                31820, "Constraint '%s' violated. Value in field '%s' cannot be null", {def.Name, names}));
          }
        }
        // An empty callback skips the test just as checkDuplicates = false does. Unique
        // constraints have no null test here, so null keys are left to the callback's judgement.
        if (checkDuplicates && keyIsFree && !keyIsFree(unique)) {
          if (def.ConstraintType == ctPrimaryKey)
            return fail(EABSException::CreateFmt(31821, "Primary Key constraint '%s' violated. Duplicate found.",
                                                 {def.Name}));
          return fail(
              EABSException::CreateFmt(31822, "Constraint unique '%s' violated. Duplicate found.", {def.Name}));
        }
        break;
      }
      case ctNotNull:
      case ctCheck: {
        const int32_t field = GuardedField(def, fieldDefs);
        if (field < 0) return fail(EABSException::CreateFmt(31827, "Field #%d not found", {def.TargetObject.ObjectID}));
        const bool isNull = GetNullBit(recordBuffer, field);
        if (def.ConstraintType == ctNotNull) {
          if (isNull)
            return fail(EABSException::CreateFmt(31823, "Constraint '%s' violated. Value in field '%s' cannot be null",
                                                 {def.Name, fieldDefs[field].Name}));
          break;
        }
        // A null value satisfies any range; only a not-null constraint can refuse it.
        if (isNull) break;
        const auto& check = static_cast<const TABSConstraintDefCheck&>(def);
        const TABSFieldDef& f = fieldDefs[field];
        TABSVariant value;
        value.SetData(recordBuffer + f.BufferOffset, f.DataSize, false, f.BaseFieldType);
        // Both limits are inclusive and a null limit leaves its side open. With limits 1 and 10,
        // the values 1 and 10 pass, 0 fails with 30224 and 11 with 30225.
        if (!check.MinValue.IsNull() && value.Compare(check.MinValue) == cmpLess)
          return fail(EABSException::CreateFmt(30224,
                                               "Constraint '%s' violated. Value in field '%s' cannot be lower than '%s'",
                                               {def.Name, f.Name, LimitText(check.MinValue)}));
        if (!check.MaxValue.IsNull() && value.Compare(check.MaxValue) == cmpGreater)
          return fail(EABSException::CreateFmt(
              30225, "Constraint '%s' violated. Value in field '%s' cannot be greater than '%s'",
              {def.Name, f.Name, LimitText(check.MaxValue)}));
        break;
      }
      default: break;
    }
  }
  return true;
}

}  // namespace tarvelon
