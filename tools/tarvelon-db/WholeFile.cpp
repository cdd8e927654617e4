#include "WholeFile.h"

#include <sys/stat.h>
#include <unistd.h>

#include "support/ABSException.h"
#include "support/ABSFileSystem.h"

namespace tarvelon::tools {

TABSBuffer ReadWholeFile(const std::string& path, int64_t& size) {
  // Refused before it is opened, as opening a pipe waits for a writer.
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    throw EABSException::CreateFmt(30442, "Cannot read file '%s': %s", {path, "not a regular file"});
  std::string error;
  TABSOpenMode mode;
  mode.write = false;
  mode.sequentialScan = true;
  auto file = FileSystem().Open(path, mode, &error);
  if (!file) throw EABSException::CreateFmt(30440, "Cannot open file '%s': %s", {path, error});
  // A pipe or device has no size to read to: taken as empty, it would
  // silently store nothing.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
    throw EABSException::CreateFmt(30442, "Cannot read file '%s': %s", {path, "not a regular file"});
  uint64_t length = 0;
  if (!file->GetSize(&length))
    throw EABSException::CreateFmt(30442, "Cannot read file '%s': %s", {path, file->ErrorText()});
  TABSBuffer data(length);
  uint64_t offset = 0;
  while (offset < length) {
    uint64_t done = 0;
    if (!file->ReadAt(offset, data.data() + offset, length - offset, &done))
      throw EABSException::CreateFmt(30442, "Cannot read file '%s': %s", {path, file->ErrorText()});
    if (done == 0)
      throw EABSException::CreateFmt(30442, "Cannot read file '%s': %s", {path, "it became shorter while read"});
    offset += done;
  }
  size = static_cast<int64_t>(length);
  return data;
}

void WriteWholeFile(const std::string& path, const uint8_t* data, int64_t size) {
  TABSFileSystem& fs = FileSystem();
  // The new file would take the place of a device, a pipe or a folder of
  // that name (as root even /dev/null): only a regular file is replaced.
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    throw EABSException::CreateFmt(30441, "Cannot write file '%s': %s", {path, "not a regular file"});
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  std::string error;
  TABSOpenMode mode;
  mode.create = true;
  mode.failIfExists = true;
  auto file = fs.Open(temporary, mode, &error);
  if (!file) throw EABSException::CreateFmt(30441, "Cannot write file '%s': %s", {path, error});
  const auto count = static_cast<uint64_t>(size > 0 ? size : 0);
  uint64_t offset = 0;
  bool ok = true;
  while (ok && offset < count) {
    uint64_t done = 0;
    ok = file->WriteAt(offset, data + offset, count - offset, &done) && done > 0;
    offset += done;
  }
  ok = ok && file->Flush();
  if (!ok) {
    error = file->ErrorText();
    if (error.empty()) error = "the data did not fit";
  }
  file.reset();
  if (!ok) {
    fs.Remove(temporary);
    throw EABSException::CreateFmt(30441, "Cannot write file '%s': %s", {path, error});
  }
  if (!fs.Rename(temporary, path)) {
    fs.Remove(temporary);
    throw EABSException::CreateFmt(30443, "Cannot put file '%s' in place", {path});
  }
}

}  // namespace tarvelon::tools
