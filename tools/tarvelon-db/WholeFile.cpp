#include "WholeFile.h"

#include <unistd.h>

#include "security/ABSFileStream.h"
#include "support/ABSException.h"
#include "support/ABSFileSystem.h"

namespace tarvelon::tools {

TABSBuffer ReadWholeFile(const std::string& path, int64_t& size) {
  TABSFileStream in(path, fmOpenRead);
  size = in.GetSize();
  TABSBuffer data(static_cast<uint64_t>(size > 0 ? size : 0));
  if (size > 0) ReadStreamChecked(in, data.data(), size, 30440);
  return data;
}

void WriteWholeFile(const std::string& path, const uint8_t* data, int64_t size) {
  std::string temporary = path + ".tmp" + std::to_string(::getpid());
  try {
    TABSFileStream out(temporary, fmCreate);
    if (size > 0) WriteStreamChecked(out, data, size, 30441);
    if (!out.Flush()) throw EABSException(30442, "Error writing to stream");
  } catch (...) {
    FileSystem().Remove(temporary);
    throw;
  }
  if (!FileSystem().Rename(temporary, path)) {
    FileSystem().Remove(temporary);
    throw EABSException::CreateFmt(30443, "Cannot create file. FileName = %s", {path});
  }
}

}  // namespace tarvelon::tools
