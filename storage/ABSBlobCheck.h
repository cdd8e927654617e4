// The walk of a disk table's BLOB values, for checking a file (part of the
// table walk of ABSTableCheck.h). Nothing is written.
//
// Every non-NULL BLOB field of every record must reference a readable value
// whose stored and uncompressed sizes agree with its compressed blocks and
// whose every block decompresses to its header's size and checksum; no
// page may belong to two values; every shared page must hold exactly the
// entries the records reference and use the bytes the BLOB page index
// records for it; every page the index lists must be referenced; and (when
// page owners are checked) no BLOB page of the table in use in the file may
// be owned by no record (a page count that does not fit the file raises
// 20709 before that sweep). The first fault raises an EABSException naming
// the record, field or page (native codes 31760-31768, 31770-31771); a
// value that does not decompress raises 31764 naming its record and field,
// with the stream's message. Decompressing holds one block in memory.
#pragma once
#include <cstdint>

namespace tarvelon {

class TABSDiskTableData;

struct TABSBlobCheckResult {
  int64_t Values = 0;
  int32_t Pages = 0;
};

// The table must be open (its helpers created); session is connected.
TABSBlobCheckResult CheckTableBlobs(TABSDiskTableData& table, int32_t session);

}  // namespace tarvelon
