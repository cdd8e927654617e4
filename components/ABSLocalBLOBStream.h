// TABSLocalBLOBStream: the stream of one open BLOB field of a local cursor
// (ABSLocalCursor.h). It wraps the table's BLOB stream (storage/
// ABSBlobManager.h), which it owns and frees with itself; reading, writing,
// seeking and resizing pass through. Writing or resizing a stream opened for
// reading raises "Cannot write to read only stream" (31540, 31541).
#pragma once
#include <cstdint>
#include <memory>

#include "support/ABSStream.h"

namespace tarvelon {

// How a BLOB field is opened.
enum TABSBlobStreamMode : int32_t { bsmRead = 0, bsmWrite = 1, bsmReadWrite = 2 };

class TABSLocalBLOBStream : public TABSStream {
 public:
  TABSLocalBLOBStream(std::unique_ptr<TABSStream> stored, TABSBlobStreamMode mode, int32_t fieldNo)
      : stored_(std::move(stored)), mode_(mode), fieldNo_(fieldNo) {}

  int64_t Read(void* buffer, int64_t count) override { return stored_->Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override { return stored_->Seek(offset, origin); }
  int64_t GetSize() override { return stored_->GetSize(); }
  void SetSize(int64_t newSize) override;

  TABSBlobStreamMode Mode() const { return mode_; }
  bool Writable() const { return mode_ != bsmRead; }
  int32_t FieldNo() const { return fieldNo_; }
  // The table's stream, for writing the value back into the record.
  TABSStream& Stored() { return *stored_; }

 private:
  std::unique_ptr<TABSStream> stored_;
  TABSBlobStreamMode mode_;
  int32_t fieldNo_;
};

}  // namespace tarvelon
