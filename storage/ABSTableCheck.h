// The walk of every table of an open disk database, for checking a file.
//
// Each table is opened (shared) and walked without writing anything: its
// record page index (the tree's integrity, then every listed page: a record
// page of the table, its slot bitmap's count equal to the listed count, no
// bit beyond its slots), the sum of the counts against the header's record
// count, every index's integrity and entry count against the record count,
// every AUTOINC counter against the largest value stored in the field, and
// the BLOB values and pages (ABSBlobCheck.h).
// The first fault raises an EABSException whose message names the table
// (and the page, index or field) and what is wrong, with a native code of
// 31781-31792 (31769 around a fault of the BLOB walk); a failure met inside
// a structure is carried in the message.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tarvelon {

class TABSDiskDatabaseData;

struct TABSTableCheckResult {
  std::string Name;
  int64_t Records = 0;
  int32_t RecordPages = 0;
  int32_t Indexes = 0;
  int64_t IndexEntries = 0;
  int32_t AutoincFields = 0;
  // Tables with BLOB fields only (ABSBlobCheck.h).
  bool HasBlobFields = false;
  int64_t BlobValues = 0;
  int32_t BlobPages = 0;
};

// session: a connected session of database. Multi-user, a hot rollback
// journal that a process which died in its commit left is first put back
// (TABSDiskPageManager::SettleInterruptedCommit, which raises what putting
// it back raises); the walk itself writes nothing.
std::vector<TABSTableCheckResult> CheckTables(TABSDiskDatabaseData& database, int32_t session);

}  // namespace tarvelon
