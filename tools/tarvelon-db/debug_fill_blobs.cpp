// tarvelon-db debug fill-blobs [--password-file F] FILE TABLE ROWS
//
// Creates TABLE for trying out BLOB values: INS_ID INTEGER (1 to ROWS),
// INS_NAME STRING(20) ("doc<ID>"), INS_MSWORD BLOB compressed with ZLIB level
// 1, NULL in every row (see SampleTable.h). Exit 0 done, 1 an engine
// failure (an existing table, say), 2 usage.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "SampleTable.h"
#include "Verbs.h"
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

int RunDebugFillBlobs(const std::vector<std::string>& args) {
  TABSFieldDefs fields;
  Define(fields);
  return FillSampleTable(args, 100000, fields, TABSIndexDefs(), [](TABSTableCursor& cursor, int64_t i) {
    uint8_t* r = cursor.CurrentRecordBuffer;
    const int32_t id = static_cast<int32_t>(i + 1);
    const std::string name = "doc" + std::to_string(id);
    std::memcpy(r + cursor.FieldDefs[0].BufferOffset, &id, 4);
    std::memcpy(r + cursor.FieldDefs[1].BufferOffset, name.c_str(), name.size() + 1);
    SetNullBit(r, 0, false);
    SetNullBit(r, 1, false);
  });
}

VerbRegistrar reg({"debug", "fill-blobs"}, "[--password-file F] FILE TABLE ROWS", &RunDebugFillBlobs);

}  // namespace
}  // namespace tarvelon::tools
