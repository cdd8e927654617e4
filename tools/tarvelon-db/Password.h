// The database password of tarvelon-db's verbs. It never comes from an
// argument (other users could read it from the process list): it is the
// first line of the file named by "--password-file FILE" or, without that
// option, the value of the environment variable TARVELON_DB_PASSWORD. Empty
// or absent means no password. The text arrives in UTF-8 and is handed to
// the engine in cp1251. Nothing here prints or logs it.
#pragma once
#include <string>
#include <vector>

#include "security/ABSCipher.h"

namespace tarvelon::tools {

inline constexpr const char* kPasswordEnvironmentVariable = "TARVELON_DB_PASSWORD";

// Removes "--password-file FILE" from args when present and returns the
// password (text in cp1251, cipher 0), which wipes itself when dropped.
// Raises UsageError for a missing FILE argument or a password with
// characters outside cp1251, std::runtime_error (exit 1) for a file that
// cannot be read or whose first line is longer than 4096 bytes.
[[nodiscard]] TABSPassword TakePassword(std::vector<std::string>& args);

}  // namespace tarvelon::tools
