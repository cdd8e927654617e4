// Whole-file input and output of tarvelon-db's verbs.
#pragma once
#include <cstdint>
#include <string>

#include "support/ABSMemoryManager.h"

namespace tarvelon::tools {

// The bytes of the file; "Cannot open file. FileName = %s, Mode = %d" and
// the stream's read failure (30440) as engine errors.
TABSBuffer ReadWholeFile(const std::string& path, int64_t& size);
// Writes the bytes under a temporary name beside path, then puts the file in
// place in one step, so a failure leaves no partial output (30441 to 30443).
void WriteWholeFile(const std::string& path, const uint8_t* data, int64_t size);

}  // namespace tarvelon::tools
