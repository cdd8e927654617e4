// The temporary files of temporary pages and records: a new file in the
// temporary folder whose name starts with "ABS", not shared, gone when the
// stream is destroyed.
#pragma once
#include <cstdint>
#include <memory>

#include "security/ABSFileStream.h"

namespace tarvelon {

// The new file as a stream at position 0; "Cannot create file. FileName =
// %s" (the folder and the prefix) under code when the file layer refuses.
std::unique_ptr<TABSFileStream> CreateTemporaryFile(int32_t code);

}  // namespace tarvelon
