#include "security/ABSTemporaryStream.h"

#include "security/ABSStreamCopy.h"
#include "support/ABSException.h"
#include "support/ABSFileSystem.h"

namespace tarvelon {

TABSTemporaryStream::TABSTemporaryStream(bool inMemoryOnly)
    : inMemoryOnly_(inMemoryOnly), memory_(std::make_unique<TABSMemoryStream>()) {}

TABSStream& TABSTemporaryStream::Current() {
  if (file_) return *file_;
  return *memory_;
}

std::string TABSTemporaryStream::FileName() const { return file_ ? file_->FileName() : std::string(); }

void TABSTemporaryStream::MoveToFile() {
  std::string error;
  auto handle = FileSystem().CreateTemporary("ABS", &error);
  if (!handle)
    throw EABSException::CreateFmt(30433, "Cannot create file. FileName = %s",
                                   {FileSystem().TemporaryDirectory() + "/ABS*"});
  auto file = std::make_unique<TABSFileStream>(std::move(handle));
  int64_t position = memory_->GetPosition();
  memory_->SetPosition(0);
  CopyStream(*file, *memory_, memory_->GetSize());
  file->SetPosition(position);
  file_ = std::move(file);
  memory_.reset();
}

int64_t TABSTemporaryStream::Read(void* buffer, int64_t count) { return Current().Read(buffer, count); }

int64_t TABSTemporaryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  if (!file_ && !inMemoryOnly_ && count > kMemoryLimit - memory_->GetPosition()) MoveToFile();
  return Current().Write(buffer, count);
}

int64_t TABSTemporaryStream::Seek(int64_t offset, TSeekOrigin origin) { return Current().Seek(offset, origin); }

int64_t TABSTemporaryStream::GetSize() { return Current().GetSize(); }

void TABSTemporaryStream::SetSize(int64_t newSize) {
  if (!file_ && !inMemoryOnly_ && newSize > kMemoryLimit) MoveToFile();
  Current().SetSize(newSize);
}

}  // namespace tarvelon
