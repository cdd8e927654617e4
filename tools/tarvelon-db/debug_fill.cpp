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

#include "SampleTable.h"
#include "Verbs.h"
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

int RunDebugFill(const std::vector<std::string>& args) {
  TABSFieldDefs fields;
  TABSIndexDefs indexes;
  Define(fields, indexes);
  return FillSampleTable(args, 10000000, fields, indexes, [](TABSTableCursor& cursor, int64_t i) {
    uint8_t* r = cursor.CurrentRecordBuffer;
    const std::string name = "row" + std::to_string(i);
    const int32_t grp = static_cast<int32_t>(i % 100), value = static_cast<int32_t>(i);
    std::memcpy(r + cursor.FieldDefs[1].BufferOffset, name.c_str(), name.size() + 1);
    std::memcpy(r + cursor.FieldDefs[2].BufferOffset, &grp, 4);
    std::memcpy(r + cursor.FieldDefs[3].BufferOffset, &value, 4);
    for (int32_t f = 1; f < 4; ++f) SetNullBit(r, f, false);
  });
}

VerbRegistrar reg({"debug", "fill"}, "[--password-file F] FILE TABLE ROWS", &RunDebugFill);

}  // namespace
}  // namespace tarvelon::tools
