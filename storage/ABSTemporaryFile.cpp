/*
 * Turns a temporary file handle from the file system layer into a stream the caller owns, or
 * throws under the caller's error code when no handle comes back.
 */
#include "storage/ABSTemporaryFile.h"

#include <string>

#include "support/ABSException.h"
#include "support/ABSFileSystem.h"

namespace tarvelon {

std::unique_ptr<TABSFileStream> CreateTemporaryFile(int32_t code) {
  std::string error;
  auto handle = FileSystem().CreateTemporary("ABS", &error);
  if (!handle)
    throw EABSException::CreateFmt(code, "Cannot create file. FileName = %s",
                                   {FileSystem().TemporaryDirectory() + "/ABS*"});
  return std::make_unique<TABSFileStream>(std::move(handle));
}

}  // namespace tarvelon
