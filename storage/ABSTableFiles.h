// The contents of a disk table's metadata and most-updated files.
//
// Metadata file (page type 8, compressed ZLIB level 1), in this order: the
// field definitions, the index definitions, the constraint definitions
// (ABSFieldDefs.h, ABSIndexDefs.h, ABSConstraintDefs.h streamed forms), the
// root page of the record page index (int32), the BLOB manager's section:
// the root page of the BLOB page index (int32, -1 while there is none).
//
// Table header, the most-updated file (page type 9, uncompressed), all
// little-endian: int32 F (one AUTOINC counter a field), F x int64 last
// values, int32 table change counter, int32 record count (low 32 bits).
#pragma once
#include <cstdint>
#include <vector>

#include "values/ABSConstraintDefs.h"
#include "values/ABSFieldDefs.h"
#include "values/ABSIndexDefs.h"

namespace tarvelon {

struct TABSTableHeader {
  std::vector<int64_t> LastAutoincValues;
  int32_t ChangeCounter = 0;
  int32_t RecordCount = 0;
};

// Room a header of fieldCount counters may take: (F x 8 + 8) x 4 bytes.
int32_t TableHeaderRoom(int32_t fieldCount);
std::vector<uint8_t> EncodeTableHeader(const TABSTableHeader& header);
// Decodes size bytes. Longer than the room for fieldCount, shorter than
// its own counters, or a counter count other than fieldCount: "Invalid
// table header data" (31830).
TABSTableHeader DecodeTableHeader(const uint8_t* bytes, int32_t size, int32_t fieldCount);

struct TABSTableMetadata {
  TABSFieldDefs FieldDefs;
  TABSIndexDefs IndexDefs;
  TABSConstraintDefs ConstraintDefs;
  int32_t RecordPageIndexRoot = -1;
  int32_t BlobPageIndexRoot = -1;
};

std::vector<uint8_t> EncodeTableMetadata(const TABSTableMetadata& metadata);
// Bytes that do not hold a whole metadata image fail with an engine error
// of the definition streams, or "Invalid table metadata" (31831) when
// bytes are left over or the record page index root is missing.
void DecodeTableMetadata(const uint8_t* bytes, int32_t size, TABSTableMetadata& metadata);
// Whether decoded metadata can be a table's on pages of pageDataSize data
// bytes: at least one field, every field of a known type with sizes in
// 1..pageDataSize and a stored record that fits a page; "Invalid table
// metadata" (30296) otherwise.
void CheckTableMetadata(const TABSTableMetadata& metadata, int32_t pageDataSize);

}  // namespace tarvelon
