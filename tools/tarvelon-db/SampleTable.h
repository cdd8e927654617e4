// The sample tables of tarvelon-db's debug verbs.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "storage/ABSTableCursor.h"
#include "values/ABSFieldDefs.h"
#include "values/ABSIndexDefs.h"

namespace tarvelon::tools {

// Runs "debug fill"-style verbs: args FILE TABLE ROWS (after the password
// option; usage errors as UsageError), ROWS up to maxRows. Makes TABLE with
// the fields and indexes in the database opened exclusively, then fills
// ROWS records in one transaction: fill(cursor, i) writes record i into the
// cursor's fresh record buffer, which is then inserted with AUTOINC values
// and constraints checked. A failure rolls back and deletes the table
// again. Prints "Filled TABLE with N rows".
int FillSampleTable(const std::vector<std::string>& rawArgs, int64_t maxRows, const TABSFieldDefs& fields,
                    const TABSIndexDefs& indexes, const std::function<void(TABSTableCursor&, int64_t)>& fill);

}  // namespace tarvelon::tools
