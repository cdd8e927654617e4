// TABSDiskBlobManager: the BLOB values of one disk table, stored outside the
// record on BLOB pages (page type 11, OwnerTableID the table's), and the
// cache of the values of the record buffers being edited.
//
// A stored value is the byte image of a compressed BLOB stream
// (security/ABSCompressedBLOBStream.h): the manager moves opaque bytes and
// keeps the stream's block count and uncompressed size beside them.
//
// Reference, 6 bytes at the field's offset in the stored record and the
// record buffer: int32 page number of the value's first page (0 or -1: no
// value), int16 identifier within a shared page (-1: the value has pages of
// its own). In the record buffer a 4-byte handle of the field's cache entry
// follows (0: none). Handles are numbers the manager hands out, never
// addresses: a handle copied with a buffer and outlived by its entry finds
// nothing instead of freed memory.
//
// BLOB header, 22 bytes in both forms: int16 identifier, int32 block count,
// int64 stored size S (the bytes that follow), int64 uncompressed size.
//
// Shared page, for S + 24 < page data size: uint16 entry count, then the
// entries packed (header, then the S bytes); the rest is free. The BLOB page
// index (ABSBTreePageIndex.h) records the bytes the entries use on each
// shared page. Removing an entry moves those behind it down; a page left
// without entries is deleted.
//
// Own pages, for every other value: the first page holds the header, the
// 10-byte page list locator at offset 22 (int32 list's first page, int16
// offset of the list there, int32 listed pages) and value bytes from offset
// 32; further value pages hold value bytes from offset 0 and are not
// chained. The page list (one int32 a value page, the first included, in
// order) follows the last value byte (on a new page when that page is
// full) and continues on pages chained through NextPageNo.
//
// Every failure is an EABSException. Damaged pages (a reference to a page
// that is no BLOB page of the table, entries running past their page, an
// unknown identifier, a page list that loops or leaves the file, sizes that
// disagree with the list or with the compressed blocks) raise when the
// value is read; nothing is changed then. Pages are read and changed in the
// caller's session through the table's page manager and released before
// each call returns. The owner serialises all calls.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "storage/ABSBTreePageIndex.h"
#include "security/ABSCompressedBLOBStream.h"
#include "support/ABSMemoryManager.h"
#include "support/ABSStream.h"
#include "values/ABSFieldDefs.h"

namespace tarvelon {

class TABSPageManager;
class TABSDiskRecordManager;

inline constexpr int16_t kBlobPageType = 11;
inline constexpr int32_t kBlobReferenceSize = 6;
inline constexpr int32_t kBlobHandleSize = 4;
inline constexpr int32_t kBlobHeaderSize = 22;
inline constexpr int32_t kBlobLocatorSize = 10;
inline constexpr int32_t kBlobOwnValueOffset = kBlobHeaderSize + kBlobLocatorSize;
inline constexpr int16_t kOwnPagesBlobID = -1;
// Written by earlier engine versions: either form (see ReadValue).
inline constexpr int16_t kAmbiguousBlobID = 255;

struct TABSBlobReference {
  int32_t PageNo = -1;
  int16_t BlobID = -1;

  bool HasValue() const { return PageNo != 0 && PageNo != -1; }
  static TABSBlobReference Read(const uint8_t* at);
  void Write(uint8_t* at) const;
};

struct TABSBlobHeader {
  int16_t BlobID = -1;
  int32_t BlocksCount = 0;
  int64_t StoredSize = 0;
  int64_t UncompressedSize = 0;

  static TABSBlobHeader Read(const uint8_t* at);
  void Write(uint8_t* at) const;
};

// A value as it is stored: the compressed stream's bytes and what the
// header keeps beside them.
struct TABSBlobData {
  int32_t BlocksCount = 0;
  int64_t UncompressedSize = 0;
  TABSBuffer Bytes;  // the stored size is Bytes.size()

  int64_t StoredSize() const { return static_cast<int64_t>(Bytes.size()); }
};

// Whether size bytes hold a compressed stream of field's algorithm with
// exactly blocksCount blocks and uncompressedSize bytes, ending at size:
// raises "BLOB value: stored size %d and uncompressed size %d disagree with
// its %d compressed blocks" (31730) otherwise. Reads only block headers.
void CheckBlobBlocks(const TABSFieldDef& field, const uint8_t* bytes, int64_t size, int32_t blocksCount,
                     int64_t uncompressedSize);

// Raises "BLOB block size should be > 0 for field %s" (31731) for a BLOB
// field whose block size is not above 0.
void CheckBlobFieldDefs(const TABSFieldDefs& fields);

// The stream OpenBlobStream hands out: a compressed BLOB stream over a
// temporary stream holding the stored bytes. It owns both. Writing or
// setting the size of a read-only stream fails with "Cannot modify a
// read-only BLOB stream" (31732).
class TABSBlobStream : public TABSStream {
 public:
  TABSBlobStream(std::unique_ptr<TABSStream> stored, const TABSFieldDef& field, int32_t blocksCount,
                 int64_t uncompressedSize, bool readOnly);
  ~TABSBlobStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  void SetSize(int64_t newSize) override;

  // True once the value was written or resized.
  bool Modified() const { return modified_; }
  // The stored image as it is now (bytes, block count, uncompressed size).
  void TakeStored(TABSBlobData& out);

 private:
  std::unique_ptr<TABSStream> stored_;
  std::unique_ptr<TABSCompressedBLOBStream> compressed_;
  bool readOnly_;
  bool modified_ = false;
};

class TABSDiskBlobManager {
 public:
  // fields stays the caller's and must outlive the manager; pageIndexRoot
  // is the BLOB page index root from the metadata (-1: none yet).
  TABSDiskBlobManager(TABSPageManager& pageManager, int32_t tableID, const TABSFieldDefs& fields,
                      int32_t pageIndexRoot);
  // Frees the cache entries that are left (see CacheEntries).
  ~TABSDiskBlobManager();
  TABSDiskBlobManager(const TABSDiskBlobManager&) = delete;
  TABSDiskBlobManager& operator=(const TABSDiskBlobManager&) = delete;

  bool HasBlobFields() const;
  int32_t PageIndexRoot() const { return pageIndex_.RootPageNo(); }
  TABSBTreeBlobPageIndex& PageIndex() { return pageIndex_; }
  // Makes the empty BLOB page index (returns its root).
  int32_t CreatePageIndex(int32_t session);
  // Without checks (old files, repair) pages are not tested for their
  // OwnerTableID.
  void SetPageChecks(bool on) { pageChecks_ = on; }
  bool PageChecks() const { return pageChecks_; }
  int32_t TableID() const { return tableID_; }

  // ---- stored values
  // Stores a value (uncompressed size above 0) in the form its size calls
  // for and returns its reference. "Cannot add blob. Page is full:
  // BlobCount=%d, BlobOffset=%d, BlobSize=%d, PageDataSize=%d,
  // SizeInBlobPageIndex=%d" (31701) when the shared page the index offers
  // has less room than it records.
  // header.StoredSize bytes at bytes; the identifier is chosen here.
  TABSBlobReference StoreValue(int32_t session, const TABSBlobHeader& header, const uint8_t* bytes);
  // Reads the value a reference points to. "Cannot read BLOB field value"
  // (31702) for a reference without a value, "Cannot find blob field"
  // (31703) for an identifier its shared page lacks, "Invalid blob field ID"
  // (31704) for the identifier -1 on a shared page, and the damage messages
  // of the page walk.
  void ReadValue(int32_t session, const TABSBlobReference& ref, TABSBlobData& out,
                 TABSBlobHeader* header = nullptr);
  // Frees the stored value: its pages, or its entry of a shared page. A
  // value that does not read (the damage messages of ReadValue) frees
  // nothing: every page is tested to be a BLOB page of the table first.
  void FreeValue(int32_t session, const TABSBlobReference& ref);
  // The pages that hold the value: the shared page, or the value pages in
  // order followed by the list pages that are not value pages.
  // own (optional) tells which form the value has.
  std::vector<int32_t> ValuePages(int32_t session, const TABSBlobReference& ref, TABSBlobHeader* header = nullptr,
                                  bool* own = nullptr);
  // The entries of a shared page (identifier, entry offset, header).
  struct TABSSharedEntry {
    int32_t Offset;
    TABSBlobHeader Header;
  };
  std::vector<TABSSharedEntry> SharedEntries(int32_t session, int32_t pageNo);

  // ---- the cache of record buffers
  // Handle of the field's cache entry, or none.
  struct TABSCacheEntry {
    int32_t BlocksCount = 0;
    int64_t UncompressedSize = 0;
    bool Modified = false;
    TABSBuffer Bytes;
  };
  TABSCacheEntry* Entry(const uint8_t* recordBuffer, int32_t fieldNo);
  int32_t CacheEntries() const { return static_cast<int32_t>(cache_.size()); }
  // Drops the field's entry unless it is modified (FreeBlob) or in any case
  // (ReleaseBlob); the handle in the buffer becomes 0.
  void FreeBlob(uint8_t* recordBuffer, int32_t fieldNo);
  void ReleaseBlob(uint8_t* recordBuffer, int32_t fieldNo);
  void FreeAllBlobs(uint8_t* recordBuffer);
  void ReleaseAllBlobs(uint8_t* recordBuffer);
  // Creates the field's entry from its stored value when the field has a
  // reference and no entry; a non-NULL field without a value: "Cannot read
  // BLOB field value" (31705); a negative uncompressed size: "Invalid blob
  // field size" (31724); sizes that disagree with the blocks: 31730
  // (CheckBlobBlocks); and the failures of ReadValue.
  void LoadBlob(int32_t session, uint8_t* recordBuffer, int32_t fieldNo);

  // A stream on the field's value for the dataset (Mode 0 write: the old
  // value is not loaded; 1 read only; 2 read and write). recordBuffer
  // nullptr or a NULL field start an empty value. "Stream block size = 0 is
  // not allowed" (31706), "Invalid blob field size" (31707). A failure while
  // loading releases the field's entry.
  std::unique_ptr<TABSBlobStream> OpenBlobStream(int32_t session, uint8_t* recordBuffer, int32_t mode,
                                                 int32_t fieldNo);
  // When the stream was changed, the field's entry becomes a new, modified
  // one holding the stream's value; the null bit follows the uncompressed
  // size (0: NULL).
  void SaveBlobStream(uint8_t* recordBuffer, int32_t fieldNo, TABSBlobStream& stream);
  // A copy of the field's entry (loaded when the field has a reference but
  // no entry); a NULL field gives an empty value. "Pointer is nil" (31708)
  // when a non-NULL field has neither.
  void GetBlobData(int32_t session, uint8_t* recordBuffer, int32_t fieldNo, TABSBlobData& out);
  // The field's entry becomes a new, modified copy of data; the null bit
  // follows its uncompressed size.
  void SetBlobData(uint8_t* recordBuffer, int32_t fieldNo, const TABSBlobData& data);

  // ---- for the record operations
  // Before insert (oldRecord nullptr) and update (oldRecord: the stored
  // record being replaced, as a record buffer): for each BLOB field with a
  // modified entry, frees the old record's value, stores the new one when
  // its size is above 0 and writes the reference and null bit into the
  // buffer, and clears the modified flag. On update
  // an unchanged field takes the old record's reference and null bit; on
  // insert an unchanged field holding a reference gets a copy of the value
  // of its own (two records never share one). The caller ends the store
  // with FinishStore or, when the operation failed, UndoStore.
  // The fields go to stored as they are done, so that a failure part way
  // can be undone too.
  void StoreRecordBlobs(int32_t session, uint8_t* recordBuffer, const uint8_t* oldRecord,
                        std::vector<int32_t>& stored);
  // Drops the entries of the fields stored.
  void FinishStore(uint8_t* recordBuffer, const std::vector<int32_t>& stored);
  // Puts the buffer back as it was before the store (before: a copy taken
  // then) and marks the fields' entries modified again; the pages are the
  // session's rollback's to restore.
  void UndoStore(uint8_t* recordBuffer, const std::vector<uint8_t>& before,
                 const std::vector<int32_t>& stored) noexcept;
  // Before delete: frees every stored value of the record (a record buffer
  // read from the page).
  void DeleteRecordBlobs(int32_t session, const uint8_t* record);
  // When the table is emptied or deleted: frees every value of every record
  // and every page the BLOB page index lists, then empties the index (drop:
  // frees it). A value that cannot be read is skipped: its pages, if any,
  // stay unowned (check reports them).
  void FreeAllTableBlobs(int32_t session, TABSDiskRecordManager& records, bool drop);

 private:
  struct TABSOwnForm {
    TABSBlobHeader Header;
    std::vector<int32_t> ValuePages;
    std::vector<int32_t> ListPages;
  };
  const TABSFieldDef& BlobField(int32_t fieldNo) const;
  uint32_t Handle(const uint8_t* recordBuffer, int32_t fieldNo) const;
  void SetHandle(uint8_t* recordBuffer, int32_t fieldNo, uint32_t handle) const;
  // A new entry for the field (its old one released), holding a copy.
  TABSCacheEntry& NewEntry(uint8_t* recordBuffer, int32_t fieldNo);
  // The page, read and tested to be a BLOB page of the table within the
  // file.
  TABSPage* GetBlobPage(int32_t session, int32_t pageNo, int32_t valuePageNo);
  // The own-pages form of the value at pageNo, walked and tested.
  TABSOwnForm ReadOwnForm(int32_t session, int32_t pageNo);
  // The entry with the identifier on a shared page, -1 when absent.
  int32_t FindShared(const std::vector<TABSSharedEntry>& entries, int16_t blobID) const;
  // Which form an ambiguous reference has: true for own pages.
  bool ResolveOwn(int32_t session, const TABSBlobReference& ref);
  TABSBlobReference StoreShared(int32_t session, TABSBlobHeader header, const uint8_t* bytes);
  TABSBlobReference StoreOwn(int32_t session, TABSBlobHeader header, const uint8_t* bytes);
  void ReadShared(int32_t session, const TABSBlobReference& ref, TABSBlobData& out, TABSBlobHeader* header);
  void FreeShared(int32_t session, const TABSBlobReference& ref);

  TABSPageManager& pm_;
  int32_t tableID_;
  const TABSFieldDefs& fields_;
  TABSBTreeBlobPageIndex pageIndex_;
  bool pageChecks_ = true;
  std::map<uint32_t, std::unique_ptr<TABSCacheEntry>> cache_;
  uint32_t nextHandle_ = 1;
};

// One record operation's store of BLOB values: StoreRecordBlobs when made;
// Finish once the record is stored; without it the buffer is put back as
// it was (the session's rollback restores the pages).
class TABSBlobStoreScope {
 public:
  TABSBlobStoreScope(TABSDiskBlobManager& manager, int32_t session, uint8_t* recordBuffer, const uint8_t* oldRecord,
                     int32_t recordBufferSize)
      : manager_(manager), buffer_(recordBuffer), before_(recordBuffer, recordBuffer + recordBufferSize) {
    try {
      manager_.StoreRecordBlobs(session, recordBuffer, oldRecord, stored_);
    } catch (...) {
      manager_.UndoStore(buffer_, before_, stored_);
      throw;
    }
  }
  ~TABSBlobStoreScope() {
    if (!finished_) manager_.UndoStore(buffer_, before_, stored_);
  }
  TABSBlobStoreScope(const TABSBlobStoreScope&) = delete;
  TABSBlobStoreScope& operator=(const TABSBlobStoreScope&) = delete;

  void Finish() {
    manager_.FinishStore(buffer_, stored_);
    finished_ = true;
  }

 private:
  TABSDiskBlobManager& manager_;
  uint8_t* buffer_;
  std::vector<uint8_t> before_;
  std::vector<int32_t> stored_;
  bool finished_ = false;
};

}  // namespace tarvelon
