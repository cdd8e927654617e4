/*
 * Stores, reads and frees BLOB values on disk pages and caches them for record buffers being
 * edited. A small value becomes an entry on a page shared with others, tracked by the page index;
 * a larger one gets pages of its own, found through a page list. A record field holds a reference
 * (page and identifier) followed by a cache handle. Reading goes from the reference through the
 * cache to a stream; an edit goes back into the cache as a modified entry and reaches the pages in
 * StoreRecordBlobs. After that call, FinishStore drops the stored entries, or UndoStore puts the
 * buffer and the entries back.
 */
#include "storage/ABSBlobManager.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "security/ABSTemporaryStream.h"
#include "storage/ABSLittleEndian.h"
#include "storage/ABSPageManager.h"
#include "storage/ABSRecordManager.h"
#include "support/ABSException.h"
#include "values/ABSCompressedStreamBlockHeadersArray.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon {

namespace {

// On the first page of a value with its own pages, the locator follows the header: list page (4
// bytes), offset of the list in that page (2), number of value pages (4).
constexpr int32_t kLocatorOffset = kBlobHeaderSize;
// A shared page starts with a 16-bit entry count; the entries follow without gaps, each a header
// and its stored bytes.
constexpr int32_t kSharedCountSize = 2;
// A value in a shared page must leave this much of the data part unused.
constexpr int32_t kSharedMargin = 24;

int64_t GetInt64LE(const uint8_t* p) { return static_cast<int64_t>(GetUInt64LE(p)); }
void PutInt64LE(uint8_t* p, int64_t v) { PutUInt64LE(p, static_cast<uint64_t>(v)); }

// Value pages a value of stored size s takes in its own pages.
int64_t OwnValuePages(int64_t s, int32_t dataSize) {
  // The first page has less room, as header and locator come before the bytes. With 900 bytes of
  // room there and dataSize 1000, s = 2900 takes 1 + 2999 / 1000 = 3 pages and s = 2901 takes 4.
  // An empty value still takes one.
  const int64_t first = dataSize - kBlobOwnValueOffset;
  if (s <= first) return 1;
  return 1 + (s - first + dataSize - 1) / dataSize;
}

// Steps through the 16-bit identifiers and passes over -1: after 32767 comes -32768, and after -2
// comes 0.
int16_t NextBlobID(int16_t id) { return id == -2 ? 0 : static_cast<int16_t>(id + 1); }

}  // namespace

// ---------------------------------------------------------------------------
// References and headers

TABSBlobReference TABSBlobReference::Read(const uint8_t* at) {
  return TABSBlobReference{GetInt32LE(at), GetInt16LE(at + 4)};
}

// Writes 6 bytes and leaves the cache handle behind them in the record buffer as it is.
void TABSBlobReference::Write(uint8_t* at) const {
  PutInt32LE(at, PageNo);
  PutInt16LE(at + 4, BlobID);
}

// The fields are packed little-endian at fixed offsets 0, 2, 6 and 14, the last ending at byte 22.
// Read checks nothing; callers must make sure the bytes lie inside the page and judge the sizes
// themselves.
TABSBlobHeader TABSBlobHeader::Read(const uint8_t* at) {
  TABSBlobHeader h;
  h.BlobID = GetInt16LE(at);
  h.BlocksCount = GetInt32LE(at + 2);
  h.StoredSize = GetInt64LE(at + 6);
  h.UncompressedSize = GetInt64LE(at + 14);
  return h;
}

void TABSBlobHeader::Write(uint8_t* at) const {
  PutInt16LE(at, BlobID);
  PutInt32LE(at + 2, BlocksCount);
  PutInt64LE(at + 6, StoredSize);
  PutInt64LE(at + 14, UncompressedSize);
}

// Walks the block headers from one to the next without decompressing and raises 31730 unless they
// fill the stored size exactly and add up to the given block count and uncompressed size. The
// numbers come from a page header, so none is relied on before it has been compared.
void CheckBlobBlocks(const TABSFieldDef& field, const uint8_t* bytes, int64_t size, int32_t blocksCount,
                     int64_t uncompressedSize) {
  auto fault = [&] {
    throw EABSException::CreateFmt(
        31730, "BLOB value: stored size %d and uncompressed size %d disagree with its %d compressed blocks",
        {size, uncompressedSize, blocksCount});
  };
  if (size < 0 || uncompressedSize < 0 || blocksCount < 0) fault();
  // An uncompressed field has no block headers: both sizes must be equal and the block count 0.
  if (field.BlobCompressionAlgorithm == 0) {
    if (size != uncompressedSize || blocksCount != 0) fault();
    return;
  }
  constexpr int kHeader = TABSCompressedStreamBlockHeader::kStoredSize;
  int64_t position = 0, sum = 0, blocks = 0;
  while (position < size) {
    // A header must fit in what is left before Decode reads it.
    if (size - position < kHeader) fault();
    const TABSCompressedStreamBlockHeader h = TABSCompressedStreamBlockHeader::Decode(bytes + position);
    // Comparing with the bytes left, and not adding to position first, keeps a huge CompressedSize
    // from overflowing or carrying position past the end.
    if (h.CompressedSize <= 0 || h.UncompressedSize <= 0 || size - position - kHeader < h.CompressedSize) fault();
    position += kHeader + h.CompressedSize;
    sum += h.UncompressedSize;
    ++blocks;
  }
  // Two blocks of 1000 and 500 uncompressed bytes pass only with blocksCount 2 and
  // uncompressedSize 1500. An empty value passes with 0 and 0.
  if (blocks != blocksCount || sum != uncompressedSize) fault();
}

// Raises on the first BLOB field without a positive block size. Fields of other types may have any
// value there.
void CheckBlobFieldDefs(const TABSFieldDefs& fields) {
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (IsBlobFieldType(fields[i].AdvancedFieldType) && fields[i].BlobBlockSize <= 0)
      throw EABSException::CreateFmt(31731, "BLOB block size should be > 0 for field %s", {fields[i].Name});
}

// ---------------------------------------------------------------------------
// TABSBlobStream

TABSBlobStream::TABSBlobStream(std::unique_ptr<TABSStream> stored, const TABSFieldDef& field, int32_t blocksCount,
                               int64_t uncompressedSize, bool readOnly)
    : stored_(std::move(stored)), readOnly_(readOnly) {
  TABSCompressedStreamParams params;
  params.BlockSize = field.BlobBlockSize;
  params.BlocksCount = blocksCount;
  params.UncompressedSize = uncompressedSize;
  params.StartPosition = 0;
  params.CompressionAlgorithm = field.BlobCompressionAlgorithm;
  params.CompressionMode = field.BlobCompressionMode;
  // The compressed stream works on the stream that stored_ owns, so stored_ must live as long as
  // compressed_ does.
  compressed_ = std::make_unique<TABSCompressedBLOBStream>(*stored_, params);
  compressed_->SetPosition(0);
}

TABSBlobStream::~TABSBlobStream() = default;

int64_t TABSBlobStream::Read(void* buffer, int64_t count) { return compressed_->Read(buffer, count); }

int64_t TABSBlobStream::Write(const void* buffer, int64_t count) {
  if (readOnly_) throw EABSException(31732, "Cannot modify a read-only BLOB stream");
  // Set before the write, so that a write that fails halfway still counts as a change.
  modified_ = true;
  return compressed_->Write(buffer, count);
}

int64_t TABSBlobStream::Seek(int64_t offset, TSeekOrigin origin) { return compressed_->Seek(offset, origin); }

int64_t TABSBlobStream::GetSize() { return compressed_->GetSize(); }

void TABSBlobStream::SetSize(int64_t newSize) {
  if (readOnly_) throw EABSException(31733, "Cannot modify a read-only BLOB stream");
  // Setting the present size again also marks the stream as modified, and SaveBlobStream will then
  // store it.
  modified_ = true;
  if (newSize != compressed_->GetSize()) compressed_->SetSize(newSize);
}

// Copies the compressed form out of the stream: the sizes come from the compressing layer, the raw
// bytes from the stream beneath it. Nothing is recompressed, so the bytes can go into the cache
// and onto pages unchanged.
void TABSBlobStream::TakeStored(TABSBlobData& out) {
  const int64_t size = compressed_->StoredSize();
  out.BlocksCount = static_cast<int32_t>(compressed_->BlocksCount());
  out.UncompressedSize = compressed_->UncompressedSize();
  out.Bytes = TABSBuffer(static_cast<uint64_t>(size));
  if (size == 0) return;
  SeekStreamChecked(*stored_, 0, 31734);
  ReadStreamChecked(*stored_, out.Bytes.data(), size, 31735);
}

// ---------------------------------------------------------------------------
// TABSDiskBlobManager

TABSDiskBlobManager::TABSDiskBlobManager(TABSPageManager& pageManager, int32_t tableID, const TABSFieldDefs& fields,
                                         int32_t pageIndexRoot)
    : pm_(pageManager), tableID_(tableID), fields_(fields), pageIndex_(&pageManager, pageIndexRoot) {}

TABSDiskBlobManager::~TABSDiskBlobManager() = default;

bool TABSDiskBlobManager::HasBlobFields() const {
  for (int32_t i = 0; i < fields_.Count(); ++i)
    if (IsBlobFieldType(fields_[i].AdvancedFieldType)) return true;
  return false;
}

int32_t TABSDiskBlobManager::CreatePageIndex(int32_t session) { return pageIndex_.CreateIndex(session); }

// Turns a field number into its definition, raising for a number out of range or a field of
// another type. The cache methods call it before they use the number as an index.
const TABSFieldDef& TABSDiskBlobManager::BlobField(int32_t fieldNo) const {
  if (fieldNo < 0 || fieldNo >= fields_.Count())
    throw EABSException::CreateFmt(31719, "Invalid field number - FieldNo = %d, FieldCount = %d",
                                   {fieldNo, fields_.Count()});
  const TABSFieldDef& def = fields_[fieldNo];
  if (!IsBlobFieldType(def.AdvancedFieldType))
    throw EABSException::CreateFmt(31720, "Field '%s' is not a BLOB field", {def.Name});
  return def;
}

// ---- pages

TABSPage* TABSDiskBlobManager::GetBlobPage(int32_t session, int32_t pageNo, int32_t valuePageNo) {
  // Every read of a BLOB page in this class comes through here, which keeps a damaged reference
  // from reaching beyond the file or into a page of another structure. valuePageNo only serves the
  // messages. The caller gets a page it must release, so callers put it in a TABSPageHold at once.
  const int32_t total = pm_.GetTotalPageCount();
  if (pageNo < 1 || pageNo >= total)
    throw EABSException::CreateFmt(31710, "BLOB value of page %d: page %d lies outside the file (%d pages)",
                                   {valuePageNo, pageNo, total});
  // Other processes may have changed the page since it was cached.
  TABSPage* page = pm_.GetPage(session, pageNo, pm_.MultiUser(), kAnyPageType);
  // This engine names the table on its BLOB pages; other writers leave -1.
  const int32_t owner = page->OwnerTableID();
  if (page->PageType() != kBlobPageType || (pageChecks_ && owner != tableID_ && owner != -1)) {
    // The type is read for the message while the page is still held.
    const int type = page->PageType();
    pm_.ReleasePage(page);
    throw EABSException::CreateFmt(31711, "BLOB value of page %d: page %d is not a BLOB page of the table (type %d)",
                                   {valuePageNo, pageNo, type});
  }
  return page;
}

std::vector<TABSDiskBlobManager::TABSSharedEntry> TABSDiskBlobManager::SharedEntries(int32_t session,
                                                                                     int32_t pageNo) {
  // Lists the entries of a shared page by stepping from header to header. An entry's position is
  // not stored anywhere, so one bad size would shift all entries after it; the walk therefore
  // raises instead of returning a partial list.
  TABSPageHold page(GetBlobPage(session, pageNo, pageNo));
  const uint8_t* data = page->Data();
  const int32_t dataSize = pm_.PageDataSize();
  const int32_t count = GetUInt16LE(data);
  std::vector<TABSSharedEntry> entries;
  int64_t offset = kSharedCountSize;
  for (int32_t i = 0; i < count; ++i) {
    TABSBlobHeader h;
    if (offset + kBlobHeaderSize <= dataSize) h = TABSBlobHeader::Read(data + offset);
    // With dataSize 1000, a 22-byte header and an entry at offset 900, StoredSize may be 78 at
    // most. The first test also covers the case where h was not read because its header would
    // cross the page end.
    if (offset + kBlobHeaderSize > dataSize || h.StoredSize < 0 || h.StoredSize > dataSize - offset - kBlobHeaderSize)
      throw EABSException::CreateFmt(
          31712, "BLOB page %d: its entries run past the end of the page (BlobCount=%d, BlobOffset=%d, PageDataSize=%d)",
          {pageNo, count, offset, dataSize});
    entries.push_back(TABSSharedEntry{static_cast<int32_t>(offset), h});
    offset += kBlobHeaderSize + h.StoredSize;
  }
  return entries;
}

namespace {

// Offset of the first free byte. An empty page gives 2, just behind the count. The cast is in
// range because SharedEntries has limited each size to the page.
int32_t EntriesEnd(const std::vector<TABSDiskBlobManager::TABSSharedEntry>& entries) {
  if (entries.empty()) return kSharedCountSize;
  const auto& last = entries.back();
  return last.Offset + kBlobHeaderSize + static_cast<int32_t>(last.Header.StoredSize);
}

}  // namespace

// Returns the index of the first entry with this identifier, or -1. The identifier that marks own
// pages is refused, since no shared entry may have it.
int32_t TABSDiskBlobManager::FindShared(const std::vector<TABSSharedEntry>& entries, int16_t blobID) const {
  if (blobID == kOwnPagesBlobID) throw EABSException(31704, "Invalid blob field ID");
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].Header.BlobID == blobID) return static_cast<int32_t>(i);
  return -1;
}

// Reads header, locator and page list of a value with its own pages and checks them against each
// other before returning. On return ValuePages has the value's pages in byte order, starting with
// pageNo itself, and ListPages has the pages the list was read from. The value pages after the
// first are checked only for range and repetition here, not for their type.
TABSDiskBlobManager::TABSOwnForm TABSDiskBlobManager::ReadOwnForm(int32_t session, int32_t pageNo) {
  TABSOwnForm form;
  const int32_t dataSize = pm_.PageDataSize();
  const int32_t total = pm_.GetTotalPageCount();
  int32_t listPage, listOffset, listed;
  {
    TABSPageHold page(GetBlobPage(session, pageNo, pageNo));
    form.Header = TABSBlobHeader::Read(page->Data());
    listPage = GetInt32LE(page->Data() + kLocatorOffset);
    // Stored as int16; read unsigned, so that pages above 32 KiB work.
    listOffset = GetUInt16LE(page->Data() + kLocatorOffset + 4);
    listed = GetInt32LE(page->Data() + kLocatorOffset + 6);
  }
  const int64_t s = form.Header.StoredSize;
  const int64_t needed = s < 0 ? -1 : OwnValuePages(s, dataSize);
  // The page count follows from the stored size, so the list cannot choose its own length. The
  // limit of total also bounds the buffer allocated below when the header is damaged.
  if (needed < 0 || needed > total || listed != needed)
    throw EABSException::CreateFmt(31713, "BLOB value of page %d: stored size %d needs %d pages, its page list lists %d",
                                   {pageNo, s, needed, listed});
  if (listOffset < 0 || listOffset >= dataSize)
    throw EABSException::CreateFmt(31714, "BLOB value of page %d: page list offset %d lies outside the page",
                                   {pageNo, listOffset});
  // The list bytes, over the chain of list pages.
  const size_t listBytes = static_cast<size_t>(listed) * 4;
  std::vector<uint8_t> list(listBytes);
  // Page links come from the file and may form a ring; a page met twice ends the walk with an
  // error.
  std::set<int32_t> seen;
  size_t got = 0;
  int32_t current = listPage, offset = listOffset;
  while (got < listBytes) {
    if (current < 1 || current >= total)
      throw EABSException::CreateFmt(31715, "BLOB value of page %d: its page list leaves the file at page %d",
                                     {pageNo, current});
    if (!seen.insert(current).second)
      throw EABSException::CreateFmt(31716, "BLOB value of page %d: its page list loops at page %d", {pageNo, current});
    TABSPageHold page(GetBlobPage(session, current, pageNo));
    // The first piece starts at the locator's offset, later ones at 0. The bytes are collected
    // before any number is decoded, because an entry may be split between two pages.
    const size_t n = std::min(listBytes - got, static_cast<size_t>(dataSize - offset));
    std::memcpy(list.data() + got, page->Data() + offset, n);
    got += n;
    form.ListPages.push_back(current);
    current = page->NextPageNo();
    offset = 0;
  }
  std::set<int32_t> values;
  for (int32_t i = 0; i < listed; ++i) {
    const int32_t p = GetInt32LE(list.data() + static_cast<size_t>(i) * 4);
    if (p < 1 || p >= total)
      throw EABSException::CreateFmt(31715, "BLOB value of page %d: its page list leaves the file at page %d",
                                     {pageNo, p});
    if (!values.insert(p).second)
      throw EABSException::CreateFmt(31716, "BLOB value of page %d: its page list loops at page %d", {pageNo, p});
    form.ValuePages.push_back(p);
  }
  // StoreOwn puts the first value page at the head of the list, so any other page there means that
  // the reference points to something else.
  if (form.ValuePages.front() != pageNo)
    throw EABSException::CreateFmt(31717, "BLOB value of page %d: its page list starts with page %d",
                                   {pageNo, form.ValuePages.front()});
  return form;
}

// Decides which form a reference with the ambiguous identifier has, by looking at the page. If the
// bytes at the locator's place give the page count that the stored size calls for, the own form is
// tried first, otherwise the shared form. The other form is the fallback.
bool TABSDiskBlobManager::ResolveOwn(int32_t session, const TABSBlobReference& ref) {
  bool ownFirst;
  {
    TABSPageHold page(GetBlobPage(session, ref.PageNo, ref.PageNo));
    const TABSBlobHeader h = TABSBlobHeader::Read(page->Data());
    const int32_t listed = GetInt32LE(page->Data() + kLocatorOffset + 6);
    ownFirst = h.StoredSize >= 0 && listed == OwnValuePages(h.StoredSize, pm_.PageDataSize());
  }
  auto tryOwn = [&] {
    try {
      ReadOwnForm(session, ref.PageNo);
      return true;
    } catch (const EABSException&) {
      return false;
    }
  };
  auto tryShared = [&] {
    try {
      return FindShared(SharedEntries(session, ref.PageNo), ref.BlobID) >= 0;
    } catch (const EABSException&) {
      return false;
    }
  };
  // When neither form reads, the likelier one is reported, so the caller's own read then raises
  // the error that belongs to it.
  if (ownFirst) return tryOwn() || !tryShared();
  return !tryShared() && tryOwn();
}

// ---- storing, reading, freeing

TABSBlobReference TABSDiskBlobManager::StoreValue(int32_t session, const TABSBlobHeader& header,
                                                  const uint8_t* bytes) {
  // The margin covers the count and the entry header. With 1000 data bytes, a stored size of 975
  // goes to a shared page (999 < 1000) and 976 gets its own pages.
  if (header.StoredSize + kSharedMargin < pm_.PageDataSize()) return StoreShared(session, header, bytes);
  return StoreOwn(session, header, bytes);
}

// Appends the value to a page that the index names as having room, or to a new page. The page
// content is written first and the index after it; both must describe the same used bytes, since
// the next search for room goes by the index.
TABSBlobReference TABSDiskBlobManager::StoreShared(int32_t session, TABSBlobHeader header, const uint8_t* bytes) {
  const int32_t dataSize = pm_.PageDataSize();
  const int32_t need = static_cast<int32_t>(header.StoredSize) + kBlobHeaderSize;
  int32_t pageNo = pageIndex_.FindPageWithRoom(session, need);
  std::vector<TABSSharedEntry> entries;
  int32_t indexed = 0;
  TABSPageHold page;
  if (pageNo == -1) {
    page = TABSPageHold(pm_.AddPage(session, kBlobPageType));
    page->SetOwnerTableID(tableID_);
    page->SetNextPageNo(-1);
    pageNo = page->PageNo;
  } else {
    indexed = pageIndex_.GetUsedSpace(session, pageNo);
    entries = SharedEntries(session, pageNo);
    page = TABSPageHold(GetBlobPage(session, pageNo, pageNo));
  }
  const int32_t end = EntriesEnd(entries);
  // The index only proposed the page. The entries on it decide, so a stale index figure leads to
  // an error and not to a write past the page end.
  if (dataSize - end < need)
    throw EABSException::CreateFmt(31701,
                                   "Cannot add blob. Page is full: BlobCount=%d, BlobOffset=%d, BlobSize=%d, "
                                   "PageDataSize=%d, SizeInBlobPageIndex=%d",
                                   {static_cast<int32_t>(entries.size()), end, need, dataSize, indexed});
  // The count is a first guess that is free as long as nothing was deleted. With identifiers 0 and
  // 2 on the page the guess 2 is taken, and the value gets 3.
  int16_t id = static_cast<int16_t>(entries.size());
  while (FindShared(entries, id) >= 0) id = NextBlobID(id);
  header.BlobID = id;
  uint8_t* data = page->Data();
  header.Write(data + end);
  if (header.StoredSize > 0) std::memcpy(data + end + kBlobHeaderSize, bytes, static_cast<size_t>(header.StoredSize));
  PutUInt16LE(data, static_cast<uint16_t>(entries.size() + 1));
  page->IsDirty = true;
  page.Release();
  // The count's two bytes are left out: the index records entry bytes only.
  pageIndex_.SetPageCount(session, pageNo, end + need - kSharedCountSize);
  return TABSBlobReference{pageNo, id};
}

// Writes the value over new pages, then the page list behind the last value byte, and last the
// locator on the first page, which stays held for that. Value pages are not linked to each other;
// only the list names them. NextPageNo links the pages that carry the list.
TABSBlobReference TABSDiskBlobManager::StoreOwn(int32_t session, TABSBlobHeader header, const uint8_t* bytes) {
  const int32_t dataSize = pm_.PageDataSize();
  const int64_t size = header.StoredSize;
  auto newPage = [&] {
    TABSPage* p = pm_.AddPage(session, kBlobPageType);
    p->SetOwnerTableID(tableID_);
    p->SetNextPageNo(-1);
    return TABSPageHold(p);
  };
  header.BlobID = kOwnPagesBlobID;
  TABSPageHold first = newPage();
  std::vector<int32_t> valuePages{first->PageNo};
  header.Write(first->Data());
  int64_t written = std::min<int64_t>(size, dataSize - kBlobOwnValueOffset);
  std::memcpy(first->Data() + kBlobOwnValueOffset, bytes, static_cast<size_t>(written));
  int32_t lastEnd = kBlobOwnValueOffset + static_cast<int32_t>(written);
  TABSPageHold last;
  // After the loop, last is the final value page, or empty when the value fitted on the first.
  while (written < size) {
    last = newPage();
    const int64_t n = std::min<int64_t>(size - written, dataSize);
    std::memcpy(last->Data(), bytes + written, static_cast<size_t>(n));
    written += n;
    lastEnd = static_cast<int32_t>(n);
    valuePages.push_back(last->PageNo);
  }
  // The page list after the last value byte, chained on from there.
  std::vector<uint8_t> list(valuePages.size() * 4);
  for (size_t i = 0; i < valuePages.size(); ++i) PutInt32LE(list.data() + i * 4, valuePages[i]);
  TABSPageHold* host = last ? &last : &first;
  TABSPageHold extra;
  // A last page filled to the end has no room for even one list byte, so the list starts on a page
  // of its own at offset 0.
  if (lastEnd == dataSize) {
    extra = newPage();
    host = &extra;
    lastEnd = 0;
  }
  const int32_t listPage = (*host)->PageNo;
  const int32_t listOffset = lastEnd;
  size_t put = 0;
  int32_t offset = lastEnd;
  TABSPageHold chained;
  // With dataSize 1000, five value pages and 990 bytes on the last, the list takes 20 bytes: 10 go
  // behind the value and 10 on a chained page, with the third number split between them. The test
  // for the end comes before a page is added, so no empty list page is left over.
  while (true) {
    const size_t n = std::min(list.size() - put, static_cast<size_t>(dataSize - offset));
    std::memcpy((*host)->Data() + offset, list.data() + put, n);
    put += n;
    if (put == list.size()) break;
    TABSPageHold next = newPage();
    (*host)->SetNextPageNo(next->PageNo);
    // The link has to be set before this move, because host may point at chained, whose page is
    // replaced here.
    chained = std::move(next);
    host = &chained;
    offset = 0;
  }
  uint8_t* locator = first->Data() + kLocatorOffset;
  PutInt32LE(locator, listPage);
  PutUInt16LE(locator + 4, static_cast<uint16_t>(listOffset));
  PutInt32LE(locator + 6, static_cast<int32_t>(valuePages.size()));
  return TABSBlobReference{valuePages.front(), kOwnPagesBlobID};
}

void TABSDiskBlobManager::ReadShared(int32_t session, const TABSBlobReference& ref, TABSBlobData& out,
                                     TABSBlobHeader* header) {
  // SharedEntries has already checked that the entry lies inside the page, so offset and size can
  // be used for the copy as they are.
  const std::vector<TABSSharedEntry> entries = SharedEntries(session, ref.PageNo);
  const int32_t i = FindShared(entries, ref.BlobID);
  if (i < 0) throw EABSException(31703, "Cannot find blob field");
  const TABSSharedEntry& e = entries[static_cast<size_t>(i)];
  TABSPageHold page(GetBlobPage(session, ref.PageNo, ref.PageNo));
  out.BlocksCount = e.Header.BlocksCount;
  out.UncompressedSize = e.Header.UncompressedSize;
  out.Bytes = TABSBuffer(static_cast<uint64_t>(e.Header.StoredSize));
  if (e.Header.StoredSize > 0)
    std::memcpy(out.Bytes.data(), page->Data() + e.Offset + kBlobHeaderSize, static_cast<size_t>(e.Header.StoredSize));
  if (header) *header = e.Header;
}

void TABSDiskBlobManager::ReadValue(int32_t session, const TABSBlobReference& ref, TABSBlobData& out,
                                    TABSBlobHeader* header) {
  // A reference without a value is an error here, whereas FreeValue just returns. Callers test the
  // null bit first.
  if (!ref.HasValue()) throw EABSException(31702, "Cannot read BLOB field value");
  const bool own = ref.BlobID == kOwnPagesBlobID || (ref.BlobID == kAmbiguousBlobID && ResolveOwn(session, ref));
  if (!own) {
    ReadShared(session, ref, out, header);
    return;
  }
  const TABSOwnForm form = ReadOwnForm(session, ref.PageNo);
  const int32_t dataSize = pm_.PageDataSize();
  const int64_t size = form.Header.StoredSize;
  // Filled apart from out, so that a page that cannot be read leaves the caller's data as it was.
  TABSBuffer bytes(static_cast<uint64_t>(size));
  int64_t got = 0;
  for (size_t i = 0; i < form.ValuePages.size() && got < size; ++i) {
    TABSPageHold page(GetBlobPage(session, form.ValuePages[i], ref.PageNo));
    // Header and locator take up the start of the first page only; the other pages are value bytes
    // from offset 0.
    const int32_t from = i == 0 ? kBlobOwnValueOffset : 0;
    const int64_t n = std::min<int64_t>(size - got, dataSize - from);
    std::memcpy(bytes.data() + got, page->Data() + from, static_cast<size_t>(n));
    got += n;
  }
  out.BlocksCount = form.Header.BlocksCount;
  out.UncompressedSize = form.Header.UncompressedSize;
  out.Bytes = std::move(bytes);
  if (header) *header = form.Header;
}

// Removes one entry and closes the gap by moving the later ones down. References name an
// identifier and not an offset, so the entries that move keep their references valid.
void TABSDiskBlobManager::FreeShared(int32_t session, const TABSBlobReference& ref) {
  const std::vector<TABSSharedEntry> entries = SharedEntries(session, ref.PageNo);
  const int32_t i = FindShared(entries, ref.BlobID);
  if (i < 0) throw EABSException(31721, "Cannot find blob field");
  const TABSSharedEntry& e = entries[static_cast<size_t>(i)];
  const int32_t length = kBlobHeaderSize + static_cast<int32_t>(e.Header.StoredSize);
  const int32_t end = EntriesEnd(entries);
  const bool last = entries.size() == 1;
  {
    TABSPageHold page(GetBlobPage(session, ref.PageNo, ref.PageNo));
    uint8_t* data = page->Data();
    // For entries at 2, 124 and 200 with the end at 300, freeing the second (76 bytes) moves 100
    // bytes from 200 to 124, and the 76 bytes from 224 on are then cleared. The ranges may
    // overlap, hence memmove.
    std::memmove(data + e.Offset, data + e.Offset + length, static_cast<size_t>(end - e.Offset - length));
    std::memset(data + end - length, 0, static_cast<size_t>(length));
    PutUInt16LE(data, static_cast<uint16_t>(entries.size() - 1));
    page->IsDirty = true;
  }
  // The index gives up the page's bytes before the page itself is deleted, so it does not go on
  // offering room on a page that is gone.
  pageIndex_.SetPageCount(session, ref.PageNo, last ? 0 : end - length - kSharedCountSize);
  if (last) pm_.DeletePage(session, ref.PageNo);
}

void TABSDiskBlobManager::FreeValue(int32_t session, const TABSBlobReference& ref) {
  if (!ref.HasValue()) return;
  const bool own = ref.BlobID == kOwnPagesBlobID || (ref.BlobID == kAmbiguousBlobID && ResolveOwn(session, ref));
  if (!own) {
    FreeShared(session, ref);
    return;
  }
  // ValuePages checks the whole list before it returns, so a damaged value raises before the first
  // page is deleted.
  for (int32_t p : ValuePages(session, ref)) pm_.DeletePage(session, p);
}

// Returns the pages a reference occupies: for a shared value the one page, which may hold other
// values too, for an own value its value pages and then the list pages. Callers that delete must
// look at the form first, as FreeValue does.
std::vector<int32_t> TABSDiskBlobManager::ValuePages(int32_t session, const TABSBlobReference& ref,
                                                     TABSBlobHeader* header, bool* isOwn) {
  if (!ref.HasValue()) throw EABSException(31722, "Cannot read BLOB field value");
  const bool own = ref.BlobID == kOwnPagesBlobID || (ref.BlobID == kAmbiguousBlobID && ResolveOwn(session, ref));
  if (isOwn) *isOwn = own;
  if (!own) {
    const std::vector<TABSSharedEntry> entries = SharedEntries(session, ref.PageNo);
    const int32_t i = FindShared(entries, ref.BlobID);
    if (i < 0) throw EABSException(31723, "Cannot find blob field");
    if (header) *header = entries[static_cast<size_t>(i)].Header;
    return {ref.PageNo};
  }
  TABSOwnForm form = ReadOwnForm(session, ref.PageNo);
  // A damaged list must not hand out pages of other structures to be freed.
  for (size_t i = 1; i < form.ValuePages.size(); ++i)
    TABSPageHold(GetBlobPage(session, form.ValuePages[i], ref.PageNo));
  // The pages of the list itself have already passed through GetBlobPage in ReadOwnForm, so they
  // need no second look.
  std::vector<int32_t> pages = form.ValuePages;
  // The list page that is also the last value page only once.
  for (int32_t p : form.ListPages)
    if (std::find(form.ValuePages.begin(), form.ValuePages.end(), p) == form.ValuePages.end()) pages.push_back(p);
  if (header) *header = form.Header;
  return pages;
}

// ---- the cache

uint32_t TABSDiskBlobManager::Handle(const uint8_t* recordBuffer, int32_t fieldNo) const {
  // The handle sits directly behind the reference in the field's part of the record buffer.
  return GetUInt32LE(recordBuffer + fields_[fieldNo].BufferOffset + kBlobReferenceSize);
}

void TABSDiskBlobManager::SetHandle(uint8_t* recordBuffer, int32_t fieldNo, uint32_t handle) const {
  PutUInt32LE(recordBuffer + fields_[fieldNo].BufferOffset + kBlobReferenceSize, handle);
}

// Finds the cached value of a field, or null when the handle is 0 or no longer in the cache. A
// buffer with a leftover handle is thus treated as having nothing cached.
TABSDiskBlobManager::TABSCacheEntry* TABSDiskBlobManager::Entry(const uint8_t* recordBuffer, int32_t fieldNo) {
  BlobField(fieldNo);
  const uint32_t handle = Handle(recordBuffer, fieldNo);
  if (handle == 0) return nullptr;
  const auto it = cache_.find(handle);
  return it == cache_.end() ? nullptr : it->second.get();
}

// Replaces whatever the field had cached with an empty entry and writes its handle into the
// buffer. Handle 0 is passed over because it means no entry, and numbers still in use are passed
// over so that two buffers cannot end up with one entry.
TABSDiskBlobManager::TABSCacheEntry& TABSDiskBlobManager::NewEntry(uint8_t* recordBuffer, int32_t fieldNo) {
  ReleaseBlob(recordBuffer, fieldNo);
  while (nextHandle_ == 0 || cache_.count(nextHandle_)) ++nextHandle_;
  const uint32_t handle = nextHandle_++;
  TABSCacheEntry& entry = *(cache_[handle] = std::make_unique<TABSCacheEntry>());
  SetHandle(recordBuffer, fieldNo, handle);
  return entry;
}

// Drops a cached value that can be read again from its pages. A modified one exists only in the
// cache until the record is stored, so it stays and the handle with it.
void TABSDiskBlobManager::FreeBlob(uint8_t* recordBuffer, int32_t fieldNo) {
  TABSCacheEntry* entry = Entry(recordBuffer, fieldNo);
  if (entry && entry->Modified) return;
  if (entry) cache_.erase(Handle(recordBuffer, fieldNo));
  SetHandle(recordBuffer, fieldNo, 0);
}

// Drops the entry even if it is modified, so an edit not yet stored is lost. The handle is cleared
// in any case.
void TABSDiskBlobManager::ReleaseBlob(uint8_t* recordBuffer, int32_t fieldNo) {
  if (Entry(recordBuffer, fieldNo)) cache_.erase(Handle(recordBuffer, fieldNo));
  SetHandle(recordBuffer, fieldNo, 0);
}

void TABSDiskBlobManager::FreeAllBlobs(uint8_t* recordBuffer) {
  for (int32_t i = 0; i < fields_.Count(); ++i)
    if (IsBlobFieldType(fields_[i].AdvancedFieldType)) FreeBlob(recordBuffer, i);
}

void TABSDiskBlobManager::ReleaseAllBlobs(uint8_t* recordBuffer) {
  for (int32_t i = 0; i < fields_.Count(); ++i)
    if (IsBlobFieldType(fields_[i].AdvancedFieldType)) ReleaseBlob(recordBuffer, i);
}

// Brings a stored value into the cache, still compressed. A value already cached is kept, which
// protects an edit, and a NULL field loads nothing.
void TABSDiskBlobManager::LoadBlob(int32_t session, uint8_t* recordBuffer, int32_t fieldNo) {
  const TABSFieldDef& def = BlobField(fieldNo);
  if (Entry(recordBuffer, fieldNo) || GetNullBit(recordBuffer, fieldNo)) return;
  const TABSBlobReference ref = TABSBlobReference::Read(recordBuffer + def.BufferOffset);
  if (!ref.HasValue()) throw EABSException(31705, "Cannot read BLOB field value");
  TABSBlobData value;
  ReadValue(session, ref, value);
  if (value.UncompressedSize < 0) throw EABSException(31724, "Invalid blob field size");
  CheckBlobBlocks(def, value.Bytes.data(), value.StoredSize(), value.BlocksCount, value.UncompressedSize);
  // The entry is made only after the value has been read and checked, so a failed load leaves
  // nothing behind in the cache.
  TABSCacheEntry& entry = NewEntry(recordBuffer, fieldNo);
  entry.BlocksCount = value.BlocksCount;
  entry.UncompressedSize = value.UncompressedSize;
  entry.Bytes = std::move(value.Bytes);
}

std::unique_ptr<TABSBlobStream> TABSDiskBlobManager::OpenBlobStream(int32_t session, uint8_t* recordBuffer,
                                                                    int32_t mode, int32_t fieldNo) {
  const TABSFieldDef& def = BlobField(fieldNo);
  if (def.BlobBlockSize <= 0) throw EABSException(31706, "Stream block size = 0 is not allowed");
  const bool readOnly = mode == 1;
  auto stored = std::make_unique<TABSTemporaryStream>();
  // Mode 0 starts from an empty value whatever the field holds. The old value stays in place until
  // the stream is saved.
  if (mode == 0 || !recordBuffer || GetNullBit(recordBuffer, fieldNo))
    return std::make_unique<TABSBlobStream>(std::move(stored), def, 0, 0, readOnly);
  try {
    LoadBlob(session, recordBuffer, fieldNo);
    // Not null here: the field is not NULL, so LoadBlob either found an entry, made one or raised.
    TABSCacheEntry* entry = Entry(recordBuffer, fieldNo);
    if (entry->UncompressedSize < 0) throw EABSException(31707, "Invalid blob field size");
    // The stream works on a copy in temporary storage. Writes to it do not touch the cached value
    // until SaveBlobStream is called.
    if (entry->Bytes.size() > 0)
      WriteStreamChecked(*stored, entry->Bytes.data(), static_cast<int64_t>(entry->Bytes.size()), 31709);
    return std::make_unique<TABSBlobStream>(std::move(stored), def, entry->BlocksCount, entry->UncompressedSize,
                                            readOnly);
  } catch (...) {
    // An edit not yet posted stays; a value loaded for this stream goes.
    FreeBlob(recordBuffer, fieldNo);
    throw;
  }
}

void TABSDiskBlobManager::SaveBlobStream(uint8_t* recordBuffer, int32_t fieldNo, TABSBlobStream& stream) {
  BlobField(fieldNo);
  if (!stream.Modified()) return;
  TABSBlobData value;
  // Taken before NewEntry discards the former entry, so a failing read from the stream does not
  // lose the earlier value.
  stream.TakeStored(value);
  TABSCacheEntry& entry = NewEntry(recordBuffer, fieldNo);
  entry.BlocksCount = value.BlocksCount;
  entry.UncompressedSize = value.UncompressedSize;
  entry.Bytes = std::move(value.Bytes);
  entry.Modified = true;
  // A value of length 0 is kept as NULL; the two are not told apart after saving.
  SetNullBit(recordBuffer, fieldNo, entry.UncompressedSize == 0);
}

void TABSDiskBlobManager::GetBlobData(int32_t session, uint8_t* recordBuffer, int32_t fieldNo, TABSBlobData& out) {
  BlobField(fieldNo);
  out = TABSBlobData{};
  // A NULL field without a cached entry returns the emptied out, not an error.
  if (!Entry(recordBuffer, fieldNo) && GetNullBit(recordBuffer, fieldNo)) return;
  const TABSBlobReference ref = TABSBlobReference::Read(recordBuffer + fields_[fieldNo].BufferOffset);
  if (!Entry(recordBuffer, fieldNo) && ref.HasValue()) LoadBlob(session, recordBuffer, fieldNo);
  const TABSCacheEntry* entry = Entry(recordBuffer, fieldNo);
  // Reached when the field is not NULL but has neither a cached entry nor a reference with a
  // value.
  if (!entry) throw EABSException(31708, "Pointer is nil");
  out.BlocksCount = entry->BlocksCount;
  out.UncompressedSize = entry->UncompressedSize;
  out.Bytes = TABSBuffer(entry->Bytes.size());
  if (entry->Bytes.size() > 0) std::memcpy(out.Bytes.data(), entry->Bytes.data(), entry->Bytes.size());
}

// Caches a copy of already compressed data as an edit. Sizes and block count are taken over as
// given, so the caller must pass numbers that belong to the bytes.
void TABSDiskBlobManager::SetBlobData(uint8_t* recordBuffer, int32_t fieldNo, const TABSBlobData& data) {
  BlobField(fieldNo);
  TABSCacheEntry& entry = NewEntry(recordBuffer, fieldNo);
  entry.BlocksCount = data.BlocksCount;
  entry.UncompressedSize = data.UncompressedSize;
  entry.Bytes = TABSBuffer(data.Bytes.size());
  if (data.Bytes.size() > 0) std::memcpy(entry.Bytes.data(), data.Bytes.data(), data.Bytes.size());
  entry.Modified = true;
  SetNullBit(recordBuffer, fieldNo, entry.UncompressedSize == 0);
}

// ---- record operations

void TABSDiskBlobManager::StoreRecordBlobs(int32_t session, uint8_t* recordBuffer, const uint8_t* oldRecord,
                                           std::vector<int32_t>& stored) {
  // Each BLOB field takes one of three ways: an edited value is written and replaces the old one,
  // an unedited field of an updated record keeps its old reference, and a new record without an
  // edit gets its own copy of the value it refers to. Only fields of the first kind go into
  // stored.
  for (int32_t f = 0; f < fields_.Count(); ++f) {
    const TABSFieldDef& def = fields_[f];
    if (!IsBlobFieldType(def.AdvancedFieldType)) continue;
    uint8_t* at = recordBuffer + def.BufferOffset;
    TABSCacheEntry* entry = Entry(recordBuffer, f);
    if (entry && entry->Modified) {
      // The pages of the old value are given up before the new one is written.
      if (oldRecord && !GetNullBit(oldRecord, f))
        FreeValue(session, TABSBlobReference::Read(oldRecord + def.BufferOffset));
      TABSBlobReference ref;
      if (entry->UncompressedSize > 0) {
        TABSBlobHeader header;
        header.BlocksCount = entry->BlocksCount;
        header.StoredSize = static_cast<int64_t>(entry->Bytes.size());
        header.UncompressedSize = entry->UncompressedSize;
        ref = StoreValue(session, header, entry->Bytes.data());
      }
      // Noted once the value is written and before Modified is cleared. If StoreValue raises, this
      // field is not in the list and its entry is still marked as modified.
      stored.push_back(f);
      ref.Write(at);
      SetNullBit(recordBuffer, f, entry->UncompressedSize <= 0);
      entry->Modified = false;
    } else if (oldRecord) {
      // Reference and null bit come from the old record, whatever the buffer has there. The copy
      // stops short of the cache handle, which belongs to the buffer.
      std::memcpy(at, oldRecord + def.BufferOffset, kBlobReferenceSize);
      SetNullBit(recordBuffer, f, GetNullBit(oldRecord, f));
    } else {
      const TABSBlobReference ref = TABSBlobReference::Read(at);
      if (GetNullBit(recordBuffer, f) || !ref.HasValue()) {
        // An empty reference is written as well as the null bit, so no leftover page number
        // remains in the stored record.
        TABSBlobReference{}.Write(at);
        SetNullBit(recordBuffer, f, true);
        continue;
      }
      // A reference that came with the buffer: the new record gets a copy.
      TABSBlobData value;
      // The cached bytes are used when there are any, which saves reading the pages. Two records
      // must not have the same reference: deleting one would free the value of the other.
      if (entry) {
        value.BlocksCount = entry->BlocksCount;
        value.UncompressedSize = entry->UncompressedSize;
        value.Bytes = TABSBuffer(entry->Bytes.size());
        if (entry->Bytes.size() > 0) std::memcpy(value.Bytes.data(), entry->Bytes.data(), entry->Bytes.size());
      } else {
        ReadValue(session, ref, value);
      }
      TABSBlobHeader header;
      header.BlocksCount = value.BlocksCount;
      header.StoredSize = value.StoredSize();
      header.UncompressedSize = value.UncompressedSize;
      StoreValue(session, header, value.Bytes.data()).Write(at);
    }
  }
}

// To be called once the record itself has been stored. The values are now on pages, so their
// entries go, and the next read loads them through the new references.
void TABSDiskBlobManager::FinishStore(uint8_t* recordBuffer, const std::vector<int32_t>& stored) {
  for (int32_t f : stored) ReleaseBlob(recordBuffer, f);
}

// Takes back the buffer side of StoreRecordBlobs after a failure. before must be a copy of the
// buffer made ahead of that call. Pages written or freed in between are not touched here.
void TABSDiskBlobManager::UndoStore(uint8_t* recordBuffer, const std::vector<uint8_t>& before,
                                    const std::vector<int32_t>& stored) noexcept {
  std::memcpy(recordBuffer, before.data(), before.size());
  // The handles are read from the restored buffer, so the copy has to come first. Marking the
  // entries as modified makes a second attempt store them again. The lookup goes around Entry,
  // which can raise, as this method must not.
  for (int32_t f : stored) {
    const auto it = cache_.find(Handle(recordBuffer, f));
    if (it != cache_.end()) it->second->Modified = true;
  }
}

// Frees the values of a record that is about to go. The record bytes are not changed, so their
// references are dead afterwards and must not be used again.
void TABSDiskBlobManager::DeleteRecordBlobs(int32_t session, const uint8_t* record) {
  for (int32_t f = 0; f < fields_.Count(); ++f) {
    const TABSFieldDef& def = fields_[f];
    if (!IsBlobFieldType(def.AdvancedFieldType) || GetNullBit(record, f)) continue;
    FreeValue(session, TABSBlobReference::Read(record + def.BufferOffset));
  }
}

// Frees all BLOB pages of the table, found from two sides: through the records' references and
// through the page index. Either side may be damaged, and what one misses the other may still
// name. The index itself is dropped or emptied at the end.
void TABSDiskBlobManager::FreeAllTableBlobs(int32_t session, TABSDiskRecordManager& records, bool drop) {
  if (!HasBlobFields() && pageIndex_.RootPageNo() == -1) return;
  // A set, because a shared page comes up once for each value on it and again in the index, but
  // may be deleted only once.
  std::set<int32_t> pages;
  if (HasBlobFields()) {
    records.ForEachRecord(session, [&](const TABSRecordID&, const uint8_t* record) {
      for (int32_t f = 0; f < fields_.Count(); ++f) {
        const TABSFieldDef& def = fields_[f];
        if (!IsBlobFieldType(def.AdvancedFieldType) || GetNullBit(record, f)) continue;
        const TABSBlobReference ref = TABSBlobReference::Read(record + def.BufferOffset);
        if (!ref.HasValue()) continue;
        try {
          // ValuePages returns a complete list or raises, so a damaged value adds none of its
          // pages.
          for (int32_t p : ValuePages(session, ref)) pages.insert(p);
        } catch (const EABSException&) {
          // Damaged: nothing of it can be told apart safely.
        }
      }
    });
  }
  if (pageIndex_.RootPageNo() != -1) {
    int32_t pageNo = 0;
    uint16_t count = 0;
    for (bool more = pageIndex_.FirstPage(session, pageNo, count); more;
         more = pageIndex_.NextPage(session, pageNo, count)) {
      // Only a BLOB page of this table goes, whatever the index says.
      try {
        // The page is fetched only for the checks in GetBlobPage; one that fails them is left
        // alone.
        TABSPageHold page(GetBlobPage(session, pageNo, pageNo));
        pages.insert(pageNo);
      } catch (const EABSException&) {
      }
    }
  }
  // Deleting waits until both walks are over, since they still read these pages.
  for (int32_t p : pages) pm_.DeletePage(session, p);
  if (pageIndex_.RootPageNo() != -1) {
    if (drop) pageIndex_.DropIndex(session);
    else pageIndex_.EmptyIndex(session);
  }
}

}  // namespace tarvelon
