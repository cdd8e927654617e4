/*
 * Opens a database for reading, refuses one that must not be changed, and prints table statistics.
 * The read-only class holds one session from constructor to destructor, and PrintTableCheck works
 * through it. RefuseUnchangeable instead takes a session its caller opened and ends it before
 * throwing.
 */
#include "TableAccess.h"

#include <cinttypes>
#include <cstdio>
#include <utility>
#include <stdexcept>

#include "Text.h"
#include "storage/ABSTableCheck.h"
#include "values/ABSCollation.h"

namespace tarvelon::tools {

TABSDiskDatabaseSettings TABSReadOnlyDatabase::Settings(const std::string& fileName, TABSPassword& password) {
  TABSDiskDatabaseSettings s;
  s.FileName = fileName;
  s.Password = std::move(password);  // leaves password cleared
  s.Exclusive = false;
  s.MultiUser = false;
  s.ReadOnly = true;
  return s;
}

TABSReadOnlyDatabase::TABSReadOnlyDatabase(const std::string& fileName, TABSPassword& password)
    : data_(Settings(fileName, password)) {
  // If this throws, the destructor does not run, so no session that was never opened gets
  // disconnected.
  session_ = data_.ConnectSession();
}

TABSReadOnlyDatabase::~TABSReadOnlyDatabase() {
  try {
    data_.DisconnectSession(session_);
  } catch (...) {
    // Closing cannot report from a destructor.
  }
}

void RefuseUnchangeable(TABSDiskDatabaseData& data, int32_t session, const std::string& fileName) {
  std::string why;
  // Read-only is tested first, so a file that is also in need of repair is reported as read-only.
  if (data.ReadOnly()) why = "can only be read";
  else if (data.NeedRepair()) why = "needs repair first (it was not closed correctly or is of an old format)";
  if (why.empty()) return;
  data.DisconnectSession(session);
  throw std::runtime_error("Database file '" + fileName + "' " + why + ": nothing is changed");
}

void PrintTableCheck(TABSReadOnlyDatabase& database) {
  for (const TABSTableCheckResult& t : CheckTables(database.Data(), database.Session())) {
    std::printf("Table %s: Records %" PRId64 ", RecordPages %d, Indexes %d, IndexEntries %" PRId64
                ", AutoincFields %d",
                TsvField(AnsiToUtf8(t.Name)).c_str(), t.Records, t.RecordPages, t.Indexes, t.IndexEntries, t.AutoincFields);
    // Tables without blob fields end their line after AutoincFields.
    if (t.HasBlobFields) std::printf(", BlobValues %" PRId64 ", BlobPages %d", t.BlobValues, t.BlobPages);
    std::printf("\n");
  }
}

}  // namespace tarvelon::tools
