// A database of tarvelon-db's verbs opened read-only through the engine's
// database object, with one session connected for the verb's life. The
// password is taken over and cleared.
#pragma once
#include <string>

#include "security/ABSCipher.h"
#include "storage/ABSDatabaseData.h"

namespace tarvelon::tools {

class TABSReadOnlyDatabase {
 public:
  TABSReadOnlyDatabase(const std::string& fileName, TABSPassword& password);
  ~TABSReadOnlyDatabase();
  TABSReadOnlyDatabase(const TABSReadOnlyDatabase&) = delete;
  TABSReadOnlyDatabase& operator=(const TABSReadOnlyDatabase&) = delete;

  TABSDiskDatabaseData& Data() { return data_; }
  int32_t Session() const { return session_; }

 private:
  static TABSDiskDatabaseSettings Settings(const std::string& fileName, TABSPassword& password);
  TABSDiskDatabaseData data_;
  int32_t session_ = -1;
};

// For the verbs that change a database, after data's first session has
// connected: refuses (std::runtime_error, exit 1), with the session
// disconnected again, a file the engine opened read-only because the user
// may only read it, and one that was not closed correctly or is of an old
// format, whose next commit would mark it sound without the repair it
// needs.
void RefuseUnchangeable(TABSDiskDatabaseData& data, int32_t session, const std::string& fileName);

// Prints one line per table walked by the table check (ABSTableCheck.h) of
// an open database; raises the first fault.
void PrintTableCheck(TABSReadOnlyDatabase& database);

}  // namespace tarvelon::tools
