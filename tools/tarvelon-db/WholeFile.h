// Whole-file input and output of tarvelon-db's verbs. Their messages name
// the file and the system's reason.
#pragma once
#include <cstdint>
#include <string>

#include "support/ABSMemoryManager.h"

namespace tarvelon::tools {

// The bytes of the file: "Cannot open file '%s': %s" (30440) when it cannot
// be opened, "Cannot read file '%s': %s" (30442) when reading fails or it
// is not a regular file (a pipe has no size to read to).
TABSBuffer ReadWholeFile(const std::string& path, int64_t& size);
// Writes the bytes to a new file beside path (never an existing one), then
// puts it in place of path in one step, so a failure (a full disk, say)
// leaves no partial output and an earlier file as it was: "Cannot write
// file '%s': %s" (30441; also when path is there but not a regular file,
// which is never replaced) or "Cannot put file '%s' in place" (30443).
void WriteWholeFile(const std::string& path, const uint8_t* data, int64_t size);

}  // namespace tarvelon::tools
