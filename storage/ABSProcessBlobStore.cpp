/*
 * Keeps a table's BLOB values in two places. Values not yet stored with their record wait in
 * pending_, keyed by the handle in the record buffer, while stored values lie in one append-only
 * stream and are found by the position in the same buffer. Reads look for a pending value first,
 * then honour the null bit, then go to the stream. Storing a record runs StoreRecordBlobs, then
 * StoredImage for the bytes to keep, then Finish on success or Undo on failure; undoSize_ carries
 * the old stream size from the first step to the last.
 */
#include "storage/ABSProcessBlobStore.h"

#include <cstring>

#include "security/ABSMemoryStream.h"
#include "security/ABSTemporaryStream.h"
#include "storage/ABSLittleEndian.h"
#include "support/ABSException.h"
#include "values/ABSRecordLayout.h"
#include "values/ABSTypes.h"

namespace tarvelon {

namespace {

// A position has 6 bytes in the record buffer, so it must stay below 2^48; AppendValue refuses a
// value that would end at or past this limit.
constexpr uint64_t kPositionLimit = uint64_t{1} << 48;

// The low 32 bits come first, then the high 16: bytes 01 00 00 00 02 00 give 1 + 2 * 2^32 =
// 8589934593.
uint64_t GetPosition48(const uint8_t* p) {
  return static_cast<uint64_t>(GetUInt32LE(p)) | (static_cast<uint64_t>(GetUInt16LE(p + 4)) << 32);
}

void PutPosition48(uint8_t* p, uint64_t position) {
  PutUInt32LE(p, static_cast<uint32_t>(position));
  PutUInt16LE(p + 4, static_cast<uint16_t>(position >> 32));
}

void CopyData(const TABSBlobData& from, TABSBlobData& to) {
  to.BlocksCount = from.BlocksCount;
  to.UncompressedSize = from.UncompressedSize;
  // The copy gets a buffer of its own, so a reader can change or drop its bytes without touching
  // the pending value.
  to.Bytes = TABSBuffer(from.Bytes.size());
  if (from.Bytes.size() > 0) std::memcpy(to.Bytes.data(), from.Bytes.data(), from.Bytes.size());
}

}  // namespace

TABSProcessBlobStore::TABSProcessBlobStore(const TABSFieldDefs& fields, bool inMemory)
    : fields_(fields), inMemory_(inMemory) {}

TABSProcessBlobStore::~TABSProcessBlobStore() = default;

// Besides returning the definition, this is the argument check of the public methods; some call it
// only for the exception and ignore the result.
const TABSFieldDef& TABSProcessBlobStore::BlobField(int32_t fieldNo) const {
  if (fieldNo < 0 || fieldNo >= fields_.Count() || !IsBlobFieldType(fields_[fieldNo].AdvancedFieldType))
    throw EABSException::CreateFmt(31561, "Invalid field number - FieldNo = %d, FieldCount = %d",
                                   {fieldNo, fields_.Count()});
  return fields_[fieldNo];
}

uint32_t TABSProcessBlobStore::Handle(const uint8_t* recordBuffer, int32_t fieldNo) const {
  return GetUInt32LE(recordBuffer + fields_[fieldNo].BufferOffset + kBlobReferenceSize);
}

void TABSProcessBlobStore::SetHandle(uint8_t* recordBuffer, int32_t fieldNo, uint32_t handle) const {
  PutUInt32LE(recordBuffer + fields_[fieldNo].BufferOffset + kBlobReferenceSize, handle);
}

// A handle that is not in the map counts as no pending value, and the caller falls back to the
// stored one. The pointer stays valid until that entry is erased, since adding to a std::map does
// not move the others.
TABSBlobData* TABSProcessBlobStore::Pending(const uint8_t* recordBuffer, int32_t fieldNo) {
  if (!recordBuffer) return nullptr;
  const uint32_t handle = Handle(recordBuffer, fieldNo);
  if (handle == 0) return nullptr;
  const auto it = pending_.find(handle);
  return it == pending_.end() ? nullptr : &it->second;
}

TABSBlobData& TABSProcessBlobStore::NewPending(uint8_t* recordBuffer, int32_t fieldNo) {
  // The field's earlier pending value goes first; otherwise its entry would stay in the map with
  // no buffer naming it.
  ReleaseBlob(recordBuffer, fieldNo);
  while (nextHandle_ == 0 || pending_.count(nextHandle_)) ++nextHandle_;
  // The loop above passes over 0, which means "none", and over handles still in the map, which
  // matters once the counter has wrapped from 4294967295 to 0.
  const uint32_t handle = nextHandle_++;
  TABSBlobData& data = pending_[handle];
  SetHandle(recordBuffer, fieldNo, handle);
  return data;
}

// Only the handle changes: the position and the null bit stay, so the field shows its stored value
// again. With a null buffer just the field number is checked.
void TABSProcessBlobStore::ReleaseBlob(uint8_t* recordBuffer, int32_t fieldNo) {
  BlobField(fieldNo);
  if (!recordBuffer) return;
  if (Pending(recordBuffer, fieldNo)) pending_.erase(Handle(recordBuffer, fieldNo));
  SetHandle(recordBuffer, fieldNo, 0);
}

void TABSProcessBlobStore::ReleaseAllBlobs(uint8_t* recordBuffer) {
  for (int32_t i = 0; i < fields_.Count(); ++i)
    if (IsBlobFieldType(fields_[i].AdvancedFieldType)) ReleaseBlob(recordBuffer, i);
}

TABSStream& TABSProcessBlobStore::Values() {
  if (!values_) {
    if (inMemory_) values_ = std::make_unique<TABSMemoryStream>(kMemoryCapacity);
    else values_ = std::make_unique<TABSTemporaryStream>(false);
  }
  return *values_;
}

// Tests values_ itself instead of calling Values, so that asking for the size does not create the
// stream.
int64_t TABSProcessBlobStore::StreamSize() const { return values_ ? values_->GetSize() : 0; }

// Every number from the stream is checked before it is used. Without a stream the size is 0, so
// any position is refused. When this raises late, out may already be partly filled.
void TABSProcessBlobStore::ReadValue(const TABSFieldDef& field, uint64_t position, TABSBlobData& out) {
  const int64_t size = StreamSize();
  if (position + kValueHeaderSize > static_cast<uint64_t>(size))
    throw EABSException(31560, "Cannot read BLOB field value");
  TABSStream& values = Values();
  uint8_t header[kValueHeaderSize];
  SeekStreamChecked(values, static_cast<int64_t>(position), 31563);
  ReadStreamChecked(values, header, kValueHeaderSize, 31564);
  const int32_t blocks = GetInt32LE(header);
  const int64_t uncompressed = static_cast<int64_t>(GetUInt64LE(header + 4));
  const int64_t stored = static_cast<int64_t>(GetUInt64LE(header + 12));
  const int64_t start = static_cast<int64_t>(position) + kValueHeaderSize;
  // The stored size is compared with what is left after the header, before the buffer is
  // allocated, and as a subtraction so that a huge value cannot overflow. A value at 100 with 50
  // stored bytes needs a stream of at least 170 bytes.
  if (blocks < 0 || uncompressed < 0 || stored < 0 || stored > size - start)
    throw EABSException(31560, "Cannot read BLOB field value");
  out.BlocksCount = blocks;
  out.UncompressedSize = uncompressed;
  out.Bytes = TABSBuffer(static_cast<uint64_t>(stored));
  if (stored > 0) ReadStreamChecked(values, out.Bytes.data(), stored, 31564);
  CheckBlobBlocks(field, out.Bytes.data(), stored, blocks, uncompressed);
}

uint64_t TABSProcessBlobStore::AppendValue(const TABSBlobData& value) {
  TABSStream& values = Values();
  // A value goes to the end of the stream, and its start is what the record will hold. If writing
  // fails, the stream is cut back to this size, so no half-written value stays before the next
  // one.
  const int64_t position = values.GetSize();
  if (static_cast<uint64_t>(position) + kValueHeaderSize + value.Bytes.size() >= kPositionLimit)
    throw EABSException(31567, "Error writing to stream");
  uint8_t header[kValueHeaderSize];
  PutUInt32LE(header, static_cast<uint32_t>(value.BlocksCount));
  PutUInt64LE(header + 4, static_cast<uint64_t>(value.UncompressedSize));
  PutUInt64LE(header + 12, value.Bytes.size());
  try {
    SeekStreamChecked(values, position, 31565);
    WriteStreamChecked(values, header, kValueHeaderSize, 31566);
    if (value.Bytes.size() > 0)
      WriteStreamChecked(values, value.Bytes.data(), static_cast<int64_t>(value.Bytes.size()), 31566);
  } catch (...) {
    try {
      values.SetSize(position);
    } catch (const EABSException&) {
      // The first failure is the one to report; the tail is never referenced.
    }
    throw;
  }
  return static_cast<uint64_t>(position);
}

std::unique_ptr<TABSBlobStream> TABSProcessBlobStore::OpenBlobStream(const uint8_t* recordBuffer, int32_t mode,
                                                                     int32_t fieldNo) {
  const TABSFieldDef& def = BlobField(fieldNo);
  if (def.BlobBlockSize <= 0) throw EABSException(31562, "Stream block size = 0 is not allowed");
  const bool readOnly = mode == 1;
  // The caller works on its own copy of the stored bytes; neither the pending value nor the
  // table's stream changes until SaveBlobStream takes the result back.
  auto stored = std::make_unique<TABSTemporaryStream>(inMemory_);
  TABSBlobData value;
  if (mode != 0 && recordBuffer) {
    if (const TABSBlobData* pending = Pending(recordBuffer, fieldNo)) CopyData(*pending, value);
    else if (!GetNullBit(recordBuffer, fieldNo))
      ReadValue(def, GetPosition48(recordBuffer + def.BufferOffset), value);
  }
  if (value.Bytes.size() > 0)
    WriteStreamChecked(*stored, value.Bytes.data(), static_cast<int64_t>(value.Bytes.size()), 31566);
  return std::make_unique<TABSBlobStream>(std::move(stored), def, value.BlocksCount, value.UncompressedSize,
                                          readOnly);
}

void TABSProcessBlobStore::SaveBlobStream(uint8_t* recordBuffer, int32_t fieldNo, TABSBlobStream& stream) {
  BlobField(fieldNo);
  if (!stream.Modified() || !recordBuffer) return;
  TABSBlobData value;
  stream.TakeStored(value);
  // Read before the move below, after which value can no longer be relied on.
  const bool empty = value.UncompressedSize == 0;
  NewPending(recordBuffer, fieldNo) = std::move(value);
  SetNullBit(recordBuffer, fieldNo, empty);
}

void TABSProcessBlobStore::GetBlobData(const uint8_t* recordBuffer, int32_t fieldNo, TABSBlobData& out) {
  const TABSFieldDef& def = BlobField(fieldNo);
  out = TABSBlobData{};
  if (!recordBuffer) return;
  if (const TABSBlobData* pending = Pending(recordBuffer, fieldNo)) {
    CopyData(*pending, out);
    return;
  }
  if (GetNullBit(recordBuffer, fieldNo)) return;
  ReadValue(def, GetPosition48(recordBuffer + def.BufferOffset), out);
}

void TABSProcessBlobStore::SetBlobData(uint8_t* recordBuffer, int32_t fieldNo, const TABSBlobData& data) {
  BlobField(fieldNo);
  if (!recordBuffer) return;
  // NewPending erases the field's old pending value before the copy is made, so data must be a
  // separate object, such as one filled by GetBlobData.
  CopyData(data, NewPending(recordBuffer, fieldNo));
  SetNullBit(recordBuffer, fieldNo, data.UncompressedSize == 0);
}

// The pending values stay in the map here, so after Undo the restored handles still find them.
// With a stream of 1000 bytes, a first value of 30 stored bytes goes to 1000 and the next to 1050.
void TABSProcessBlobStore::StoreRecordBlobs(uint8_t* recordBuffer, std::vector<int32_t>& stored) {
  undoSize_ = StreamSize();
  for (int32_t f = 0; f < fields_.Count(); ++f) {
    const TABSFieldDef& def = fields_[f];
    if (!IsBlobFieldType(def.AdvancedFieldType)) continue;
    uint8_t* at = recordBuffer + def.BufferOffset;
    const TABSBlobData* pending = Pending(recordBuffer, f);
    if (!pending) {
      // A field that claims a value the stream cannot hold is stored as NULL.
      if (!GetNullBit(recordBuffer, f) && GetPosition48(at) + kValueHeaderSize > static_cast<uint64_t>(StreamSize()))
        SetNullBit(recordBuffer, f, true);
      if (GetNullBit(recordBuffer, f)) PutPosition48(at, 0);
      continue;
    }
    if (pending->UncompressedSize > 0) {
      PutPosition48(at, AppendValue(*pending));
      SetNullBit(recordBuffer, f, false);
    } else {
      PutPosition48(at, 0);
      SetNullBit(recordBuffer, f, true);
    }
    // Empty values are listed too, although nothing was appended for them, so that Finish drops
    // their pending entries as well.
    stored.push_back(f);
  }
}

// Call it after StoreRecordBlobs, which writes the final positions. Only the copy loses its
// handles; Finish still needs those in recordBuffer.
void TABSProcessBlobStore::StoredImage(const uint8_t* recordBuffer, uint8_t* image) const {
  std::memcpy(image, recordBuffer, static_cast<size_t>(fields_.RecordBufferSize()));
  for (int32_t f = 0; f < fields_.Count(); ++f)
    if (IsBlobFieldType(fields_[f].AdvancedFieldType)) SetHandle(image, f, 0);
}

void TABSProcessBlobStore::Finish(uint8_t* recordBuffer, const std::vector<int32_t>& stored) {
  // From here on the appended values belong to a stored record, and a later Undo must not cut them
  // off.
  undoSize_ = -1;
  for (int32_t f : stored) ReleaseBlob(recordBuffer, f);
}

// before must be copied ahead of StoreRecordBlobs, which changes positions and null bits. Without
// a store under way only the buffer is put back.
void TABSProcessBlobStore::Undo(uint8_t* recordBuffer, const std::vector<uint8_t>& before) noexcept {
  std::memcpy(recordBuffer, before.data(), before.size());
  if (values_ && undoSize_ >= 0) {
    try {
      values_->SetSize(undoSize_);
    } catch (const EABSException&) {
      // The tail is never referenced: positions past it are not stored.
    }
  }
  undoSize_ = -1;
}

// nextHandle_ keeps counting, so a handle left in an old buffer does not soon match a new pending
// value.
void TABSProcessBlobStore::Clear() {
  values_.reset();
  pending_.clear();
  undoSize_ = -1;
}

}  // namespace tarvelon
