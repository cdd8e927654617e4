// TABSProcessBlobStore: the BLOB values of one temporary or in-memory table
// (ABSMemoryDatabaseData.h).
//
// Values are appended to one stream of the table, made on the first value: a
// memory stream (1 MiB first capacity) for in-memory tables and temporary
// tables in memory-only mode, else a temporary stream (security/
// ABSTemporaryStream.h: memory first, then a temporary file). Each value is
// a 20-byte header (int32 block count, int64 uncompressed size, int64
// stored size S) followed by the S stored bytes of its compressed BLOB
// stream (security/ABSCompressedBLOBStream.h). Values are never rewritten or
// freed one by one: a replaced value stays in the stream until the table is
// emptied (Clear), so records may share one value.
//
// A BLOB field of a record buffer (10 bytes) holds the value's stream
// position in its first 6 bytes (unsigned, little-endian) and the handle of
// a pending value in the last 4 (0: none), as disk tables lay them out; a
// NULL field (null bit set) has no value, and an empty value is stored as
// NULL. Pending values are those written through a stream or SetBlobData
// and not yet stored with their record; handles are numbers, never
// addresses, so a stale handle finds nothing. Stored records keep handle 0.
//
// Failures are EABSException: a position or header outside the stream
// "Cannot read BLOB field value" (31560), a field that is no BLOB field
// "Invalid field number - FieldNo = %d, FieldCount = %d" (31561), "Stream
// block size = 0 is not allowed" (31562), the stream's own read and write
// failures (31563-31566) and the compressed-block check (31930). A value
// that cannot be appended (disk full) leaves the stream as it was. The
// owner serialises all calls.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "storage/ABSBlobManager.h"
#include "support/ABSStream.h"
#include "values/ABSFieldDefs.h"

namespace tarvelon {

class TABSProcessBlobStore {
 public:
  static constexpr int32_t kValueHeaderSize = 20;
  static constexpr int64_t kMemoryCapacity = 1048576;

  // fields stays the caller's and must outlive the store; inMemory: the
  // values never go to a file.
  TABSProcessBlobStore(const TABSFieldDefs& fields, bool inMemory);
  ~TABSProcessBlobStore();
  TABSProcessBlobStore(const TABSProcessBlobStore&) = delete;
  TABSProcessBlobStore& operator=(const TABSProcessBlobStore&) = delete;

  // ---- the values of record buffers
  // Mode 0 write (the old value not loaded), 1 read only, 2 read and write;
  // a NULL field or nullptr starts an empty value. A pending value is what
  // the stream shows.
  std::unique_ptr<TABSBlobStream> OpenBlobStream(const uint8_t* recordBuffer, int32_t mode, int32_t fieldNo);
  // A changed stream becomes the field's pending value; the null bit follows
  // its uncompressed size (0: NULL).
  void SaveBlobStream(uint8_t* recordBuffer, int32_t fieldNo, TABSBlobStream& stream);
  // The field's value (pending, else stored; NULL: empty) as stored bytes.
  void GetBlobData(const uint8_t* recordBuffer, int32_t fieldNo, TABSBlobData& out);
  // data becomes the field's pending value.
  void SetBlobData(uint8_t* recordBuffer, int32_t fieldNo, const TABSBlobData& data);
  // Nothing is cached for stored values: FreeBlob keeps a pending value,
  // ReleaseBlob drops it (the handle becomes 0).
  void FreeBlob(uint8_t* recordBuffer, int32_t fieldNo) {}
  void ReleaseBlob(uint8_t* recordBuffer, int32_t fieldNo);
  void ReleaseAllBlobs(uint8_t* recordBuffer);
  int32_t PendingValues() const { return static_cast<int32_t>(pending_.size()); }

  // ---- record operations
  // Before a record is stored from recordBuffer: every pending value is
  // appended and its position and null bit written into the buffer; the
  // fields done are listed in stored. A non-NULL field without a pending
  // value keeps its position, or becomes NULL when the stream holds no value
  // there. The image to store is the buffer with
  // every handle 0 (StoredImage). Finish drops the pending values stored;
  // Undo puts the buffer back (before: its copy taken first) and the stream
  // as it was.
  void StoreRecordBlobs(uint8_t* recordBuffer, std::vector<int32_t>& stored);
  void StoredImage(const uint8_t* recordBuffer, uint8_t* image) const;
  void Finish(uint8_t* recordBuffer, const std::vector<int32_t>& stored);
  void Undo(uint8_t* recordBuffer, const std::vector<uint8_t>& before) noexcept;
  // Forgets every value (the table was emptied).
  void Clear();
  // Bytes in the value stream.
  int64_t StreamSize() const;

 private:
  const TABSFieldDef& BlobField(int32_t fieldNo) const;
  uint32_t Handle(const uint8_t* recordBuffer, int32_t fieldNo) const;
  void SetHandle(uint8_t* recordBuffer, int32_t fieldNo, uint32_t handle) const;
  TABSBlobData* Pending(const uint8_t* recordBuffer, int32_t fieldNo);
  TABSBlobData& NewPending(uint8_t* recordBuffer, int32_t fieldNo);
  // The stored value at a position.
  void ReadValue(const TABSFieldDef& field, uint64_t position, TABSBlobData& out);
  uint64_t AppendValue(const TABSBlobData& value);
  TABSStream& Values();

  const TABSFieldDefs& fields_;
  bool inMemory_;
  std::unique_ptr<TABSStream> values_;
  int64_t undoSize_ = -1;  // the stream's size before the store under way
  std::map<uint32_t, TABSBlobData> pending_;
  uint32_t nextHandle_ = 1;
};

}  // namespace tarvelon
