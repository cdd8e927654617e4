#include "storage/ABSInternalDBFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <unordered_set>
#include <utility>

#include "security/ABSCompression.h"
#include "storage/ABSDatabaseFreeSpaceManager.h"
#include "storage/ABSDiskPageManager.h"
#include "storage/ABSLittleEndian.h"
#include "support/ABSException.h"

namespace tarvelon {
namespace {

// Restores the page manager's checks when repair is done.
class ChecksOffScope {
 public:
  explicit ChecksOffScope(TABSPageManager& pm) : pm_(pm), previous_(pm.ChecksOff()) { pm_.SetChecksOff(true); }
  ~ChecksOffScope() { pm_.SetChecksOff(previous_); }
  ChecksOffScope(const ChecksOffScope&) = delete;
  ChecksOffScope& operator=(const ChecksOffScope&) = delete;

 private:
  TABSPageManager& pm_;
  bool previous_;
};

}  // namespace

// The header image is trusted first; a page beyond it is checked against the
// count in the file, which another process may have raised.
int32_t KnownDatabasePageCount(TABSPageManager& pm, int32_t pageNo) {
  auto* disk = dynamic_cast<TABSDiskPageManager*>(&pm);
  if (!disk || !disk->IsOpened()) return -1;
  int32_t total = disk->MainHeader().TotalPageCount;
  if (pageNo >= total) {
    uint8_t bytes[4];
    if (disk->File().ReadBuffer(bytes, disk->HeaderBase() + 30, 4)) total = std::max(total, GetInt32LE(bytes));
  }
  return total;
}

namespace {

int32_t KnownPageCount(TABSPageManager& pm, int32_t pageNo) { return KnownDatabasePageCount(pm, pageNo); }

bool IsMapPage(TABSPageManager& pm, int32_t pageNo) {
  auto* disk = dynamic_cast<TABSDiskPageManager*>(&pm);
  return disk && disk->IsOpened() && disk->FreeSpaceManager().IsMapPage(pageNo);
}

bool IsPlausiblePage(TABSPageManager& pm, int32_t pageNo) { return IsPlausibleInternalFilePage(pm, pageNo); }

void CheckLinkTarget(TABSPageManager& pm, int32_t pageNo, int32_t code) {
  if (!IsPlausiblePage(pm, pageNo))
    throw EABSException::CreateFmt(
        code,
        "Internal file chain points to invalid page %d. TotalPageCount=%d. Probably database is corrupted and "
        "needs repair.",
        {pageNo, KnownPageCount(pm, pageNo)});
}

}  // namespace

bool IsPlausibleInternalFilePage(TABSPageManager& pm, int32_t pageNo) {
  if (pageNo < 0) return false;
  int32_t total = KnownPageCount(pm, pageNo);
  if (total >= 0 && pageNo >= total) return false;
  return !IsMapPage(pm, pageNo);
}

bool TABSChainTrail::Contains(int32_t pageNo) const {
  if (set_.empty()) return std::find(pages_.begin(), pages_.end(), pageNo) != pages_.end();
  return set_.count(pageNo) != 0;
}

void TABSChainTrail::Add(int32_t pageNo) {
  pages_.push_back(pageNo);
  if (!set_.empty()) set_.insert(pageNo);
  else if (pages_.size() > kLinearLimit) set_.insert(pages_.begin(), pages_.end());
}

int32_t InternalFilePageCount(int64_t size, int32_t dataSize) {
  int64_t pages = (std::max<int64_t>(size, 0) + kInternalFileHeaderSize + dataSize - 1) / dataSize;
  return static_cast<int32_t>(std::max<int64_t>(pages, 1));
}

void InternalFileLocate(int64_t position, int32_t dataSize, int32_t& pageIndex, int32_t& dataOffset) {
  int64_t at = position + kInternalFileHeaderSize;
  pageIndex = static_cast<int32_t>(at / dataSize);
  dataOffset = static_cast<int32_t>(at % dataSize);
}

void TABSInternalFileHeader::Encode(uint8_t* bytes) const {
  bytes[0] = HeaderSize;
  PutInt32LE(bytes + 1, StoredSize);
  PutInt32LE(bytes + 5, LogicalSize);
  bytes[9] = Algorithm;
}

TABSInternalFileHeader TABSInternalFileHeader::Decode(const uint8_t* bytes) {
  TABSInternalFileHeader h;
  h.HeaderSize = bytes[0];
  h.StoredSize = GetInt32LE(bytes + 1);
  h.LogicalSize = GetInt32LE(bytes + 5);
  h.Algorithm = bytes[9];
  return h;
}

// ---- Transacted file ---------------------------------------------------------

TABSInternalDBTransactedAccessFile::TABSInternalDBTransactedAccessFile(TABSPageManager& pageManager,
                                                                       int16_t pageType)
    : pm_(pageManager), pageType_(pageType) {}

void TABSInternalDBTransactedAccessFile::CheckOpened(const char* operation, int32_t code) const {
  if (startPageNo_ == -1)
    throw EABSException::CreateFmt(code, "Cannot perform this operation (%s) on closed internal file", {operation});
}

TABSPage* TABSInternalDBTransactedAccessFile::GetChainPage(int32_t session, int32_t pageNo, bool checkCache) {
  CheckLinkTarget(pm_, pageNo, 10542);
  return pm_.GetPage(session, pageNo, checkCache, pageType_);
}

int32_t TABSInternalDBTransactedAccessFile::NextLink(TABSPage* page, int32_t index, TABSChainTrail& visited) {
  int32_t next = page->NextPageNo();
  if (next == -1)
    throw EABSException::CreateFmt(
        10540, "Error getting %d-th table file page. Probably database is corrupted and needs repair.", {index});
  if (visited.Contains(next))
    throw EABSException::CreateFmt(
        10541, "Internal file chain loops back to page %d. Probably database is corrupted and needs repair.", {next});
  visited.Add(next);
  return next;
}

void TABSInternalDBTransactedAccessFile::CheckStoredSize(const TABSInternalFileHeader& h) {
  int64_t pages = InternalFilePageCount(h.StoredSize, pm_.PageDataSize());
  int32_t total = KnownPageCount(pm_, static_cast<int32_t>(pages - 1));
  // Uncompressed data are as long as they are stored.
  if (h.HeaderSize != kInternalFileHeaderSize || h.StoredSize < 0 || h.LogicalSize < 0 || h.Algorithm > acPPM ||
      (h.Algorithm == acNone && h.LogicalSize > h.StoredSize) || (total >= 0 && pages > total))
    throw EABSException::CreateFmt(10543,
                                   "Invalid internal file header. StartPageNo=%d, HeaderSize=%d, StoredSize=%d, "
                                   "LogicalSize=%d. Probably database is corrupted and needs repair.",
                                   {startPageNo_, static_cast<int>(h.HeaderSize), h.StoredSize, h.LogicalSize});
}

void TABSInternalDBTransactedAccessFile::CreateFile(int32_t session) {
  if (startPageNo_ != -1)
    throw EABSException::CreateFmt(10530, "Cannot create Internal file. File already exists. StartPageNo=%d",
                                   {startPageNo_});
  TABSPageHold page = pm_.HoldNewPage(session, pageType_);
  TABSInternalFileHeader().Encode(page->Data());
  page->IsDirty = true;
  startPageNo_ = page->PageNo;
}

void TABSInternalDBTransactedAccessFile::OpenFile(int32_t startPageNo) { startPageNo_ = startPageNo; }

void TABSInternalDBTransactedAccessFile::DeleteFile(int32_t session) {
  CheckOpened("DeleteFile", 10544);
  std::vector<int32_t> pages;
  std::unordered_set<int32_t> seen;
  for (int32_t pageNo = startPageNo_; pageNo != -1;) {
    if (!IsPlausiblePage(pm_, pageNo) || !seen.insert(pageNo).second) break;
    TABSPageHold page = pm_.HoldPage(session, pageNo, false, kAnyPageType);
    if (page->PageType() != pageType_) break;
    pages.push_back(pageNo);
    pageNo = page->NextPageNo();
  }
  for (int32_t pageNo : pages) pm_.DeletePage(session, pageNo);
  startPageNo_ = -1;
}

void TABSInternalDBTransactedAccessFile::ReinitFile(int32_t session) {
  if (startPageNo_ == -1) throw EABSException(10535, "Invalid page number");
  TABSPageHold page;
  {
    ChecksOffScope checksOff(pm_);
    page = pm_.HoldPage(session, startPageNo_, false, kAnyPageType);
  }
  int32_t writeCounter = page->WriteCounter();
  if (page->HasHeader()) {
    std::memset(page->Header(), 0, pm_.PageHeaderSize());
    InitPageHeader(page->Header(), pageType_, writeCounter);
  }
  TABSInternalFileHeader().Encode(page->Data());
  page->IsDirty = true;
}

TABSInternalFileSize TABSInternalDBTransactedAccessFile::GetSize(int32_t session, bool checkCache) {
  CheckOpened("GetSize", 10532);
  TABSPageHold page(GetChainPage(session, startPageNo_, checkCache));
  TABSInternalFileHeader h = TABSInternalFileHeader::Decode(page->Data());
  CheckStoredSize(h);
  TABSInternalFileSize size;
  size.StoredSize = h.StoredSize;
  size.LogicalSize = h.LogicalSize;
  size.Algorithm = h.Algorithm;
  size.FreshFromDisk = page->FreshFromDisk;
  return size;
}

int32_t TABSInternalDBTransactedAccessFile::GetLogicalSize(int32_t session, bool checkCache) {
  return GetSize(session, checkCache).LogicalSize;
}

void TABSInternalDBTransactedAccessFile::SetSize(int32_t session, int32_t storedSize, uint8_t algorithm,
                                                 int32_t logicalSize) {
  CheckOpened("SetSize", 10531);
  if (storedSize < 0 || logicalSize < 0)
    throw EABSException::CreateFmt(10545, "Invalid internal file size. StoredSize=%d, LogicalSize=%d",
                                   {storedSize, logicalSize});
  const int32_t dataSize = pm_.PageDataSize();
  TABSPageHold first(GetChainPage(session, startPageNo_, false));
  TABSInternalFileHeader h = TABSInternalFileHeader::Decode(first->Data());
  int32_t oldStored = h.StoredSize < 0 ? storedSize : h.StoredSize;
  int32_t oldCount = InternalFilePageCount(oldStored, dataSize);
  int32_t newCount = InternalFilePageCount(storedSize, dataSize);

  TABSChainTrail visited(startPageNo_);
  TABSPageHold current = pm_.HoldPage(session, startPageNo_, false, pageType_);
  for (int32_t i = 1; i < newCount; ++i) {
    TABSPageHold next;
    if (i < oldCount) {
      next = TABSPageHold(GetChainPage(session, NextLink(current.get(), i, visited), false));
    } else {
      // Whatever the page linked behind the old end is not the file's:
      // new pages replace the link.
      next = pm_.HoldNewPage(session, pageType_);
      visited.Add(next->PageNo);
      current->SetNextPageNo(next->PageNo);
      current->IsDirty = true;
    }
    current = std::move(next);
  }
  // The page that ends the new size ends the chain; the pages of the old
  // size behind it are released (a damaged link stops the release, never
  // the resize).
  if (current->NextPageNo() != -1) {
    int32_t behind = current->NextPageNo();
    current->SetNextPageNo(-1);
    current->IsDirty = true;
    std::vector<int32_t> released;
    for (int32_t i = newCount; i < oldCount && behind != -1; ++i) {
      if (!IsPlausiblePage(pm_, behind) || visited.Contains(behind)) break;
      TABSPageHold page = pm_.HoldPage(session, behind, false, kAnyPageType);
      if (page->PageType() != pageType_) break;
      visited.Add(behind);
      released.push_back(behind);
      behind = page->NextPageNo();
    }
    for (int32_t pageNo : released) pm_.DeletePage(session, pageNo);
  }
  h.HeaderSize = kInternalFileHeaderSize;
  h.StoredSize = storedSize;
  h.LogicalSize = logicalSize;
  h.Algorithm = algorithm;
  h.Encode(first->Data());
  first->IsDirty = true;
}

void TABSInternalDBTransactedAccessFile::WriteFile(int32_t session, const void* buffer, int level, uint8_t algorithm,
                                                   int32_t count) {
  CheckOpened("WriteFile", 10534);
  if (count < 0)
    throw EABSException::CreateFmt(10546, "Invalid internal file size. StoredSize=%d, LogicalSize=%d",
                                   {count, count});
  const uint8_t* data = static_cast<const uint8_t*>(buffer);
  int64_t dataSize = count;
  TABSBuffer packed;
  if (count == 0) algorithm = acNone;
  if (algorithm != acNone) {
    int64_t packedSize = 0;
    std::string failure;
    if (!CompressBuffer(algorithm, level, buffer, count, packed, packedSize, &failure) ||
        packedSize > std::numeric_limits<int32_t>::max())
      throw EABSException(10536, "Table file compression error");
    data = packed.data();
    dataSize = packedSize;
  }
  SetSize(session, static_cast<int32_t>(dataSize), algorithm, count);

  const int32_t pageDataSize = pm_.PageDataSize();
  TABSChainTrail visited(startPageNo_);
  TABSPageHold page(GetChainPage(session, startPageNo_, false));
  int32_t offset = kInternalFileHeaderSize;
  int64_t done = 0;
  for (int32_t index = 1;; ++index) {
    int64_t piece = std::min<int64_t>(pageDataSize - offset, dataSize - done);
    if (piece > 0) {
      std::memcpy(page->Data() + offset, data + done, static_cast<size_t>(piece));
      page->IsDirty = true;
      done += piece;
    }
    if (done >= dataSize) break;
    page.Reset(GetChainPage(session, NextLink(page.get(), index, visited), false));
    offset = 0;
  }
}

void TABSInternalDBTransactedAccessFile::ReadFile(int32_t session, void* buffer, bool checkCache, int32_t count) {
  CheckOpened("ReadFile", 10533);
  TABSInternalFileSize size = GetSize(session, checkCache);
  if (count < 0 || size.LogicalSize < count)
    throw EABSException::CreateFmt(10537, "Cannot Read internal file. FileSize=%d. ReadSize=%d",
                                   {size.LogicalSize, count});
  if (count == 0) return;
  const bool compressed = size.Algorithm != acNone;
  int64_t amount = compressed ? size.StoredSize : count;
  TABSBuffer work;
  uint8_t* target = static_cast<uint8_t*>(buffer);
  if (compressed) {
    work = TABSBuffer(static_cast<uint64_t>(std::max<int64_t>(amount, 1)));
    target = work.data();
  }
  int64_t done = 0;
  if (amount <= size.StoredSize) {
    const int32_t pageDataSize = pm_.PageDataSize();
    TABSChainTrail visited(startPageNo_);
    TABSPageHold page(GetChainPage(session, startPageNo_, checkCache));
    int32_t offset = kInternalFileHeaderSize;
    for (int32_t index = 1;; ++index) {
      int64_t piece = std::min<int64_t>(pageDataSize - offset, amount - done);
      if (piece > 0) {
        std::memcpy(target + done, page->Data() + offset, static_cast<size_t>(piece));
        done += piece;
      }
      if (done >= amount || page->NextPageNo() == -1) break;
      page.Reset(GetChainPage(session, NextLink(page.get(), index, visited), checkCache));
      offset = 0;
    }
  }
  if (done < amount)
    throw EABSException::CreateFmt(10538,
                                   "Cannot Read %% bytes from internal file. FileSize=%d. ReadSize=%d, Count=%d",
                                   {size.StoredSize, done, amount});
  if (!compressed) return;
  TABSBuffer plain;
  int64_t plainSize = 0;
  std::string failure;
  if (!DecompressBuffer(size.Algorithm, work.data(), amount, size.LogicalSize, plain, plainSize, &failure))
    throw EABSException::CreateFmt(10539, "Table file decompression error. Possible table corruption (%s)",
                                   {failure});
  if (plainSize < count)
    throw EABSException::CreateFmt(10574, "Table file decompression error. Possible table corruption (%s)",
                                   {std::string("the data are shorter than the logical size")});
  std::memcpy(buffer, plain.data(), static_cast<size_t>(count));
}

std::vector<int32_t> TABSInternalDBTransactedAccessFile::ChainPages(int32_t session) {
  CheckOpened("ChainPages", 10547);
  int32_t count = InternalFilePageCount(GetSize(session).StoredSize, pm_.PageDataSize());
  TABSChainTrail visited(startPageNo_);
  TABSPageHold page(GetChainPage(session, startPageNo_, false));
  for (int32_t index = 1; index < count; ++index)
    page.Reset(GetChainPage(session, NextLink(page.get(), index, visited), false));
  return visited.Pages();
}

// ---- Direct-access file ---------------------------------------------------------

TABSInternalDBDirectAccessFile::TABSInternalDBDirectAccessFile(TABSDiskPageManager& pageManager, int16_t pageType)
    : pm_(pageManager), pageType_(pageType) {}

void TABSInternalDBDirectAccessFile::CheckOpened(const char* operation, int32_t code) const {
  if (pages_.empty())
    throw EABSException::CreateFmt(code, "Cannot perform this operation (%s) on closed internal file", {operation});
}

int32_t TABSInternalDBDirectAccessFile::CreateFile(int32_t size) {
  if (!pages_.empty())
    throw EABSException::CreateFmt(10548, "Cannot create Internal file. File already exists. StartPageNo=%d",
                                   {pages_.front()});
  if (size < 0) throw EABSException::CreateFmt(10549, "Invalid internal file size: %d", {size});
  const int32_t count = InternalFilePageCount(size, pm_.PageDataSize());
  std::vector<int32_t> pages;
  {
    TABSPageHold previous;
    for (int32_t i = 0; i < count; ++i) {
      TABSPageHold page = pm_.HoldNewPage(kSystemSessionID, pageType_);
      page->Encrypt = false;
      if (i == 0) {
        TABSInternalFileHeader h;
        h.StoredSize = size;
        h.Encode(page->Data());
      } else {
        previous->SetNextPageNo(page->PageNo);
      }
      pages.push_back(page->PageNo);
      previous = std::move(page);
    }
  }
  pages_ = std::move(pages);
  size_ = size;
  storedSize_ = size;
  return pages_.front();
}

void TABSInternalDBDirectAccessFile::OpenFile(int32_t startPageNo) {
  CloseFile();
  if (startPageNo < 0) throw EABSException(10550, "Invalid page number");
  const int32_t headerSize = pm_.PageHeaderSize();
  const int32_t dataSize = pm_.PageDataSize();
  std::vector<int32_t> pages;
  std::unordered_set<int32_t> seen;
  TABSInternalFileHeader h;
  uint8_t bytes[kABSPageHeaderSize + kInternalFileHeaderSize];
  for (int32_t pageNo = startPageNo; pageNo != -1;) {
    if (!IsPlausiblePage(pm_, pageNo))
      throw EABSException::CreateFmt(
          10551,
          "Internal file chain points to invalid page %d. TotalPageCount=%d. Probably database is corrupted and "
          "needs repair.",
          {pageNo, KnownPageCount(pm_, pageNo)});
    if (!seen.insert(pageNo).second)
      throw EABSException::CreateFmt(
          10552, "Internal file chain loops back to page %d. Probably database is corrupted and needs repair.",
          {pageNo});
    const int32_t count = pages.empty() ? headerSize + kInternalFileHeaderSize : headerSize;
    pm_.ReadPageBytes(bytes, pageNo, count, 0);
    int32_t type = GetInt16LE(bytes + kPageTypeOffset);
    if (type != pageType_)
      throw EABSException::CreateFmt(10553, "Invalid PageType found: %d but expecting: %d",
                                     {type, static_cast<int>(pageType_)});
    if (pages.empty()) h = TABSInternalFileHeader::Decode(bytes + headerSize);
    pages.push_back(pageNo);
    pageNo = GetInt32LE(bytes + kPageNextPageNoOffset);
  }
  const int64_t capacity = static_cast<int64_t>(pages.size()) * dataSize - kInternalFileHeaderSize;
  if (h.HeaderSize != kInternalFileHeaderSize || h.StoredSize < 0 || h.StoredSize > capacity)
    throw EABSException::CreateFmt(10554,
                                   "Invalid internal file header. StartPageNo=%d, HeaderSize=%d, FileSize=%d, "
                                   "Capacity=%d. Probably database is corrupted and needs repair.",
                                   {startPageNo, static_cast<int>(h.HeaderSize), h.StoredSize, capacity});
  pages_ = std::move(pages);
  storedSize_ = h.StoredSize;
  size_ = pages_.size() == 1 ? dataSize - kInternalFileHeaderSize : h.StoredSize;
}

void TABSInternalDBDirectAccessFile::CloseFile() {
  pages_.clear();
  size_ = 0;
  storedSize_ = 0;
}

void TABSInternalDBDirectAccessFile::DeleteFile() {
  CheckOpened("DeleteFile", 10555);
  for (int32_t pageNo : pages_) pm_.DeletePage(kSystemSessionID, pageNo);
  CloseFile();
}

int32_t TABSInternalDBDirectAccessFile::GetSize() const {
  CheckOpened("GetSize", 10556);
  return size_;
}

int32_t TABSInternalDBDirectAccessFile::StoredSize() const {
  CheckOpened("GetSize", 10557);
  return storedSize_;
}

int64_t TABSInternalDBDirectAccessFile::FilePosition(int32_t position) const {
  int32_t index, offset;
  InternalFileLocate(position, pm_.PageDataSize(), index, offset);
  return pm_.GetPageOffset(pages_[static_cast<size_t>(index)]) + pm_.PageHeaderSize() + offset;
}

template <class F>
bool TABSInternalDBDirectAccessFile::ForEachPiece(int32_t position, int32_t count, F&& f) const {
  const int32_t dataSize = pm_.PageDataSize();
  int32_t done = 0;
  while (done < count) {
    int32_t index, offset;
    InternalFileLocate(position + done, dataSize, index, offset);
    int32_t piece = std::min(dataSize - offset, count - done);
    if (!f(pages_[static_cast<size_t>(index)], pm_.PageHeaderSize() + offset, piece, done)) return false;
    done += piece;
  }
  return true;
}

void TABSInternalDBDirectAccessFile::CheckRegion(int32_t position, int32_t count) const {
  if (position < 0 || position > size_ || (count > 0 && position == size_))
    throw EABSException::CreateFmt(10558, "Seek position bigger then file size. FileSize=%d. Position=%d",
                                   {size_, position});
  if (count < 0 || static_cast<int64_t>(position) + count > size_)
    throw EABSException::CreateFmt(10559, "Cannot lock after end of file. FileSize=%d. Position=%d, Count=%d",
                                   {size_, position, count});
}

void TABSInternalDBDirectAccessFile::DirectReadBuffer(void* buffer, int32_t count, int32_t position) {
  CheckOpened("DirectReadBuffer", 10560);
  if (position < 0 || position > size_)
    throw EABSException::CreateFmt(10561, "Seek position bigger then file size. FileSize=%d. Position=%d",
                                   {size_, position});
  if (count < 0 || static_cast<int64_t>(position) + count > size_)
    throw EABSException::CreateFmt(10562, "Cannot read after end of file. FileSize=%d. Position=%d, Count=%d",
                                   {size_, position, count});
  auto* out = static_cast<uint8_t*>(buffer);
  ForEachPiece(position, count, [&](int32_t pageNo, int32_t offset, int32_t piece, int32_t done) {
    pm_.ReadPageBytes(out + done, pageNo, piece, offset);
    return true;
  });
}

void TABSInternalDBDirectAccessFile::DirectWriteBuffer(const void* buffer, int32_t count, int32_t position) {
  CheckOpened("DirectWriteBuffer", 10563);
  if (position < 0 || position > size_)
    throw EABSException::CreateFmt(10564, "Seek position bigger then file size. FileSize=%d. Position=%d",
                                   {size_, position});
  if (count < 0 || static_cast<int64_t>(position) + count > size_)
    throw EABSException::CreateFmt(10565, "Cannot write after end of file. FileSize=%d. Position=%d, Count=%d",
                                   {size_, position, count});
  const auto* in = static_cast<const uint8_t*>(buffer);
  ForEachPiece(position, count, [&](int32_t pageNo, int32_t offset, int32_t piece, int32_t done) {
    pm_.WritePageBytes(in + done, pageNo, piece, offset);
    return true;
  });
}

bool TABSInternalDBDirectAccessFile::LockFile() {
  CheckOpened("LockFile", 10566);
  return pm_.LockPageByte(pages_.front(), 0);
}

bool TABSInternalDBDirectAccessFile::UnlockFile() {
  CheckOpened("UnlockFile", 10567);
  return pm_.UnlockPageByte(pages_.front(), 0);
}

bool TABSInternalDBDirectAccessFile::LockByte(int32_t position) {
  CheckOpened("LockByte", 10568);
  CheckRegion(position, 1);
  return pm_.File().LockByte(1, FilePosition(position));
}

bool TABSInternalDBDirectAccessFile::UnlockByte(int32_t position) {
  CheckOpened("UnlockByte", 10569);
  CheckRegion(position, 1);
  return pm_.File().UnlockByte(1, FilePosition(position));
}

bool TABSInternalDBDirectAccessFile::IsByteLocked(int32_t position) {
  CheckOpened("IsByteLocked", 10570);
  CheckRegion(position, 1);
  return pm_.File().IsByteLocked(FilePosition(position));
}

bool TABSInternalDBDirectAccessFile::LockRegion(int32_t position, int32_t count) {
  CheckOpened("LockRegion", 10571);
  CheckRegion(position, count);
  std::vector<std::pair<int64_t, int32_t>> taken;
  bool all = ForEachPiece(position, count, [&](int32_t pageNo, int32_t offset, int32_t piece, int32_t) {
    int64_t at = pm_.GetPageOffset(pageNo) + offset;
    if (!pm_.File().LockByte(piece, at)) return false;
    taken.emplace_back(at, piece);
    return true;
  });
  if (!all)
    for (const auto& [at, piece] : taken) pm_.File().UnlockByte(piece, at);
  return all;
}

bool TABSInternalDBDirectAccessFile::UnlockRegion(int32_t position, int32_t count) {
  CheckOpened("UnlockRegion", 10572);
  CheckRegion(position, count);
  bool all = true;
  ForEachPiece(position, count, [&](int32_t pageNo, int32_t offset, int32_t piece, int32_t) {
    all = pm_.File().UnlockByte(piece, pm_.GetPageOffset(pageNo) + offset) && all;
    return true;
  });
  return all;
}

bool TABSInternalDBDirectAccessFile::IsRegionLocked(int32_t position, int32_t count) {
  CheckOpened("IsRegionLocked", 10573);
  CheckRegion(position, count);
  // Stops at the first locked piece: ForEachPiece reports false then.
  return !ForEachPiece(position, count, [&](int32_t pageNo, int32_t offset, int32_t piece, int32_t) {
    return !pm_.File().IsRegionLocked(piece, pm_.GetPageOffset(pageNo) + offset);
  });
}

}  // namespace tarvelon
