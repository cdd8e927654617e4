#include "storage/ABSDiskPageManager.h"

#include <algorithm>
#include <climits>
#include <atomic>
#include <cstring>
#include <random>

#include "security/ABSCRC.h"
#include "storage/ABSDatabaseFreeSpaceManager.h"
#include "storage/ABSDiskTablePagesCacheManager.h"
#include "support/ABSException.h"
#include "support/ABSFormat.h"

namespace tarvelon {
namespace {

std::atomic<bool> g_perOperationFileMode{false};

constexpr int64_t kLocateProbeSize = 92;
constexpr int64_t kLocateWindow = 10000;
// Windows overlap by the 18 bytes tested at each position (signature and
// size word), so that a header straddling two windows is still found.
constexpr int64_t kLocateOverlap = kABSSignatureSize + 2;

uint32_t RandomBelow(uint32_t limit) {
  static thread_local std::mt19937 generator{std::random_device{}()};
  return generator() % limit;
}

}  // namespace

TABSDiskPageManager::TABSDiskPageManager()
    : TABSPageManager(4096, kABSPageHeaderSize),
      mainHeader_(TABSMainHeader::Initial(4096, 8)),
      tableCache_(std::make_unique<TABSDiskTablePagesCacheManager>()) {}

TABSDiskPageManager::~TABSDiskPageManager() {
  SettleJournalAtClose();
  ForgetJournal();
  freeSpaceManager_.reset();
  password_.Clear();
}

void TABSDiskPageManager::SetPerOperationFileMode(bool on) { g_perOperationFileMode = on; }
bool TABSDiskPageManager::PerOperationFileMode() { return g_perOperationFileMode; }

void TABSDiskPageManager::CheckFileOpened(int32_t nativeError) const {
  if (!file_.IsOpened()) throw EABSException(nativeError, "Error - database file is not opened.");
}

void TABSDiskPageManager::SetPositions(int64_t headerBase) {
  headerBase_ = headerBase;
  cryptoHeaderPosition_ = headerBase + mainHeader_.MainHeaderSize;
  reservedHeaderPosition_ = cryptoHeaderPosition_ + kABSCryptoHeaderSize;
  nextObjectIDPosition_ = reservedHeaderPosition_ + reservedHeaderSize_;
  firstPagePosition_ = nextObjectIDPosition_ + 4;
}

// ---- Header images --------------------------------------------------------

void TABSDiskPageManager::ReadMainHeader() {
  CheckFileOpened(20327);
  uint8_t bytes[TABSMainHeader::kSize];
  file_.ReadBuffer(bytes, headerBase_, sizeof bytes, 10526);
  mainHeader_ = TABSMainHeader::Decode(bytes);
}

void TABSDiskPageManager::WriteMainHeader(bool checkExternal) {
  CheckFileOpened(10507);
  if (checkExternal && PerOperationFileMode()) {
    uint8_t bytes[TABSMainHeader::kSize];
    file_.ReadBuffer(bytes, headerBase_, sizeof bytes, 20328);
    TABSMainHeader onDisk = TABSMainHeader::Decode(bytes);
    if (onDisk.ChangeCounter != mainHeader_.ChangeCounter && onDisk.FileState == kABSFileStateWriting)
      throw EABSException(10525, "Cannot write changes. Database file was modified by external application");
  }
  GuardChange();
  if (unsyncedGrowth_) {
    // The grown length and the new map pages are on the medium before the
    // header counts them.
    unsyncedGrowth_ = false;
    file_.FlushFileBuffers();
  }
  uint8_t bytes[TABSMainHeader::kSize];
  mainHeader_.Encode(bytes);
  file_.WriteBuffer(bytes, headerBase_, sizeof bytes, 10527);
}

void TABSDiskPageManager::ReadCryptoHeader() {
  CheckFileOpened(10508);
  uint8_t bytes[TABSCryptoHeader::kSize];
  file_.ReadBuffer(bytes, cryptoHeaderPosition_, sizeof bytes, 10528);
  cryptoHeader_ = TABSCryptoHeader::Decode(bytes);
}

void TABSDiskPageManager::WriteCryptoHeader() {
  CheckFileOpened(10509);
  GuardChange();
  uint8_t bytes[TABSCryptoHeader::kSize];
  cryptoHeader_.Encode(bytes);
  file_.WriteBuffer(bytes, cryptoHeaderPosition_, sizeof bytes, 10529);
}

void TABSDiskPageManager::ReadReservedHeaderSize() {
  CheckFileOpened(10511);
  uint8_t bytes[2];
  file_.ReadBuffer(bytes, reservedHeaderPosition_, 2, 20301);
  reservedHeaderSize_ = GetInt16LE(bytes);
}

void TABSDiskPageManager::WriteReservedHeader() {
  CheckFileOpened(10512);
  uint8_t bytes[kABSReservedHeaderSize] = {};
  PutInt16LE(bytes, kABSReservedHeaderSize);
  GuardChange();
  file_.WriteBuffer(bytes, reservedHeaderPosition_, sizeof bytes, 20300);
}

// ---- Addressing and direct access -------------------------------------------

int64_t TABSDiskPageManager::GetPageOffset(int32_t pageNo) const {
  if (pageNo < 0) throw EABSException::CreateFmt(10513, "Invalid PageNo = %d", {pageNo});
  return firstPagePosition_ + static_cast<int64_t>(pageNo) * PageSize();
}

void TABSDiskPageManager::ReadPageBytes(void* buffer, int32_t pageNo, int32_t count, int32_t offset) {
  if (offset < 0 || count < 0 || static_cast<int64_t>(offset) + count > PageSize())
    throw EABSException::CreateFmt(10514, "Error - invalid page offset = %d, page size = %d",
                                   {static_cast<int64_t>(offset) + count, static_cast<int>(PageSize())});
  file_.ReadBuffer(buffer, GetPageOffset(pageNo) + offset, count, 20304);
}

void TABSDiskPageManager::WritePageBytes(const void* buffer, int32_t pageNo, int32_t count, int32_t offset) {
  if (offset < 0 || count < 0 || static_cast<int64_t>(offset) + count > PageSize())
    throw EABSException::CreateFmt(10515, "Error - invalid page offset = %d, page size = %d",
                                   {static_cast<int64_t>(offset) + count, static_cast<int>(PageSize())});
  file_.WriteBuffer(buffer, GetPageOffset(pageNo) + offset, count, 20305);
}

// ---- Locks ------------------------------------------------------------------

bool TABSDiskPageManager::RetryLock(int attempts, int64_t position) {
  for (int i = 0; i < attempts; ++i) {
    if (file_.LockByte(1, position)) return true;
    if (i + 1 < attempts) FileSystem().SleepMilliseconds(kLockPauseMs);
  }
  return false;
}

void TABSDiskPageManager::TakeHeaderLock(int attempts, int32_t nativeError) {
  CheckFileOpened();
  if (headerLockCount_ == 0 && !SoleWriter() && !RetryLock(attempts, headerBase_ + kABSHeaderLockPosition))
    throw EABSException(nativeError, "Database is locked");
  ++headerLockCount_;
}

void TABSDiskPageManager::LockHeader(int32_t nativeError) { TakeHeaderLock(kHeaderLockAttempts, nativeError); }

TABSDiskPageManager::HeaderLockGuard::HeaderLockGuard(TABSDiskPageManager& pm, int32_t nativeError, int attempts)
    : pm_(pm) {
  pm_.TakeHeaderLock(attempts, nativeError);
}

TABSDiskPageManager::ObjectIDLockGuard::ObjectIDLockGuard(TABSDiskPageManager& pm, int32_t nativeError) : pm_(pm) {
  if (!pm_.LockObjectID()) throw EABSException(nativeError, "Cannot get NextObjectID. File area is Locked.");
}

void TABSDiskPageManager::UnlockHeader() {
  if (headerLockCount_ == 0) return;
  if (--headerLockCount_ == 0 && file_.IsOpened() && !SoleWriter())
    file_.UnlockByte(1, headerBase_ + kABSHeaderLockPosition);
}

void TABSDiskPageManager::LockTables() {
  CheckFileOpened();
  if (!RetryLock(kTablesLockAttempts, headerBase_ + kABSTablesLockPosition))
    throw EABSException(10516, "Database tables are locked");
}

void TABSDiskPageManager::UnlockTables() {
  CheckFileOpened();
  if (!file_.UnlockByte(1, headerBase_ + kABSTablesLockPosition))
    throw EABSException(10517, "Cannot unlock database tables");
}

bool TABSDiskPageManager::LockObjectID() {
  CheckFileOpened();
  return RetryLock(kHeaderLockAttempts, headerBase_ + kABSObjectIDLockPosition);
}

void TABSDiskPageManager::UnlockObjectID() {
  if (file_.IsOpened()) file_.UnlockByte(1, headerBase_ + kABSObjectIDLockPosition);
}

bool TABSDiskPageManager::LockPageByte(int32_t pageNo, int32_t offset) {
  return file_.LockByte(1, GetPageOffset(pageNo) + offset);
}
bool TABSDiskPageManager::UnlockPageByte(int32_t pageNo, int32_t offset) {
  return file_.UnlockByte(1, GetPageOffset(pageNo) + offset);
}
bool TABSDiskPageManager::IsPageByteLocked(int32_t pageNo, int32_t offset) {
  return file_.IsByteLocked(GetPageOffset(pageNo) + offset);
}
bool TABSDiskPageManager::IsPageRegionLocked(int32_t pageNo, int32_t offset, int32_t count) {
  return file_.IsRegionLocked(count, GetPageOffset(pageNo) + offset);
}

int32_t TABSDiskPageManager::GetNextObjectID() {
  CheckFileOpened(10519);
  ObjectIDLockGuard lock(*this, 10518);
  uint8_t bytes[4];
  file_.ReadBuffer(bytes, nextObjectIDPosition_, 4, 20302);
  int32_t id = GetInt32LE(bytes) + 1;
  if (file_.AccessMode() == amReadWrite) {
    PutInt32LE(bytes, id);
    // Not journaled: identifiers only grow, and one handed out by a commit
    // that is undone is simply never used.
    file_.WriteBuffer(bytes, nextObjectIDPosition_, 4, 20303);
    return id;
  }
  // A read-only file cannot advance the counter: spread the identifiers of
  // concurrent readers instead.
  return id + static_cast<int32_t>(RandomBelow(10000));
}

// ---- Growing and shrinking ---------------------------------------------------

void TABSDiskPageManager::GrowFile(int32_t count) {
  if (count < 1) return;
  GuardChange();
  file_.SetSize(file_.GetSize() + static_cast<int64_t>(count) * PageSize());
  if (Unguarded() && synchronous_) unsyncedGrowth_ = true;
  mainHeader_.TotalPageCount += count;
  totalPageCount_ = mainHeader_.TotalPageCount;
}

void TABSDiskPageManager::ShrinkFile(int32_t count) {
  if (count < 1 || count > mainHeader_.TotalPageCount) return;
  GuardChange();
  mainHeader_.TotalPageCount -= count;
  totalPageCount_ = mainHeader_.TotalPageCount;
  const int64_t size = file_.GetSize() - static_cast<int64_t>(count) * PageSize();
  if (Unguarded()) {
    // Nothing puts the length back after a crash: the header stops
    // counting the pages, on the medium, before they leave the file.
    WriteMainHeader();
    if (synchronous_) file_.FlushFileBuffers();
    file_.SetSize(size);
    return;
  }
  file_.SetSize(size);
  WriteMainHeader();
}

void TABSDiskPageManager::TrimFile() {
  int32_t tail = mainHeader_.TotalPageCount - 1 - mainHeader_.LastUsedPageNo;
  if (tail > 0) ShrinkFile(tail);
}

// ---- Create, open, close -------------------------------------------------------

void TABSDiskPageManager::CreateDatabase(const std::string& fileName, const TABSPassword& password,
                                         uint16_t pageSize, uint16_t extentPageCount) {
  if (file_.IsOpened())
    throw EABSException::CreateFmt(10504, "Error - database file %s is in use.", {file_.FileName()});
  if (pageSize <= kABSPageHeaderSize) throw EABSException::CreateFmt(20309, "Invalid page size: %d", {pageSize});
  if (extentPageCount == 0)
    throw EABSException::CreateFmt(20312, "Invalid extent page count: %d", {extentPageCount});
  SetPageSize(pageSize, kABSPageHeaderSize);
  password_ = TABSPassword(password);
  // A file being made has nothing to keep: a crash leaves a partial file.
  journaling_ = false;
  journalNote_.clear();
  file_.CreateFile(fileName);
  readOnly_ = false;
  exclusive_ = true;
  SetMultiUser(false);
  try {
    mainHeader_ = TABSMainHeader::Initial(pageSize, extentPageCount);
    cryptoHeader_ = TABSCryptoHeader();
    reservedHeaderSize_ = kABSReservedHeaderSize;
    if (!password_.Password.empty()) {
      mainHeader_.Encrypted = kABSEncryptedMark;
      cryptoHeader_.CryptoAlgorithm = password_.CryptoAlgorithm;
      cryptoHeader_.PasswordCheckCRC = MakePasswordCheckBlock(password_, cryptoHeader_.PasswordCheckBlock.data());
    }
    SetPositions(0);
    WriteMainHeader();
    WriteCryptoHeader();
    WriteReservedHeader();
    if (file_.AccessMode() == amReadWrite) {
      ObjectIDLockGuard lock(*this, 20313);
      uint8_t zero[4] = {};
      file_.WriteBuffer(zero, nextObjectIDPosition_, 4, 20303);
    }
    totalPageCount_ = 0;
    freeSpaceManager_ = std::make_unique<TABSDatabaseFreeSpaceManager>(*this);
  } catch (...) {
    CloseAfterFailure();
    throw;
  }
}

int64_t TABSDiskPageManager::LocateHeader(TABSDatabaseFile& file) {
  uint8_t probe[kLocateProbeSize];
  int64_t size = file.GetSize();
  int64_t probeCount = std::min<int64_t>(size, kLocateProbeSize);
  if (probeCount >= kLocateOverlap && file.ReadBuffer(probe, 0, probeCount) && IsHeaderStart(probe)) return 0;
  TABSBuffer window(kLocateWindow);
  for (int64_t start = 0; start < size; start += kLocateWindow - kLocateOverlap) {
    int64_t count = std::min<int64_t>(kLocateWindow, size - start);
    if (!file.ReadBuffer(window.data(), start, count)) break;
    for (int64_t i = 0; i + kLocateOverlap <= count; ++i)
      if (window.data()[i] == static_cast<uint8_t>(kABSSignature[0]) && IsHeaderStart(window.data() + i))
        return start + i;
    if (start + count >= size) break;
  }
  return 0;
}

namespace {

[[noreturn]] void RefuseHeaderField(int32_t nativeError, const char* field, const std::string& value) {
  throw EABSException::CreateFmt(nativeError, "Invalid database format. Impossible %s: %s", {field, value});
}

std::string NumberText(double value) { return Format("%g", {value}); }

}  // namespace

TABSMainHeader TABSDiskPageManager::ReadCheckedMainHeader(TABSDatabaseFile& file, int64_t base) {
  // Every database holds at least its main header, its crypto header and
  // the size word of its reserved header: a shorter file is none, whatever
  // its first bytes are (nothing past its end is read).
  const int64_t size = file.GetSize();
  const int64_t least = base + kABSMainHeaderSize + TABSCryptoHeader::kSize + 2;
  if (size < least)
    throw EABSException::CreateFmt(
        20331, "File '%s' is too short to be a database: %d bytes, a database has at least %d",
        {file.FileName(), size, least});
  uint8_t bytes[TABSMainHeader::kSize] = {};
  file.ReadBuffer(bytes, base, sizeof bytes, 20329);
  const TABSMainHeader h = TABSMainHeader::Decode(bytes);
  if (!h.HasSignature())
    throw EABSException::CreateFmt(10522, "Invalid file format. Found signature: '%s', expected: '%s'",
                                   {EscapeUnprintable(h.SignatureText()), std::string(kABSSignature)});
  // The sizes the rest of the engine divides by or addresses with, and a
  // version some release wrote (NaN fails every comparison).
  if (h.MainHeaderSize != kABSMainHeaderSize)
    RefuseHeaderField(10524, "MainHeaderSize", NumberText(h.MainHeaderSize));
  if (!(h.Version >= kABSOldestFormatVersion && h.Version <= kABSFormatVersion))
    RefuseHeaderField(20701, "Version", NumberText(h.Version));
  if (h.PageSize <= kABSPageHeaderSize) RefuseHeaderField(20702, "PageSize", NumberText(h.PageSize));
  if (h.ExtentPageCount == 0) RefuseHeaderField(20703, "ExtentPageCount", NumberText(h.ExtentPageCount));
  if (h.TotalPageCount < 0) RefuseHeaderField(20704, "TotalPageCount", NumberText(h.TotalPageCount));
  if (h.LastUsedPageNo < -1 || h.LastUsedPageNo >= h.TotalPageCount)
    RefuseHeaderField(20705, "LastUsedPageNo",
                      Format("%d (TotalPageCount %d)", {h.LastUsedPageNo, h.TotalPageCount}));
  return h;
}

void TABSDiskPageManager::CheckCryptoHeaderSize(int16_t size) {
  if (size != kABSCryptoHeaderSize) RefuseHeaderField(10523, "CryptoHeaderSize", NumberText(size));
}

void TABSDiskPageManager::CheckReservedHeaderSize(int16_t size) {
  if (size < 2) RefuseHeaderField(20310, "ReservedHeaderSize", NumberText(size));
}

bool TABSDiskPageManager::OpenDatabase(const std::string& fileName, const TABSPassword& password,
                                       bool& multiUser, bool exclusive, bool& readOnly) {
  if (file_.IsOpened())
    throw EABSException::CreateFmt(10505, "Error - database file %s is in use.", {file_.FileName()});
  password_ = TABSPassword(password);
  TABSFileSystem& fs = FileSystem();
  if (!readOnly && fs.Exists(fileName)) {
    // The writability probe: a file that cannot be opened for writing and
    // read there is used read-only, alone.
    TABSOpenMode mode;
    mode.write = true;
    std::string error;
    auto probe = fs.Open(fileName, mode, &error);
    uint8_t first = 0;
    uint64_t done = 0;
    if (!probe) {
      readOnly = true;
      multiUser = false;
    } else if (!probe->ReadAt(0, &first, 1, &done)) {
      readOnly = true;
    }
  }
  if (exclusive && !readOnly) multiUser = false;
  if (readOnly) file_.OpenFile(fileName, amReadOnly, smShareReadWrite);
  else file_.OpenFile(fileName, amReadWrite, exclusive ? smExclusive : smShareReadWrite);
  readOnly_ = readOnly;
  exclusive_ = exclusive;
  SetMultiUser(multiUser);
  bool needRepair = false;
  try {
    // The header lock sits at a position relative to the base, which is not
    // known before the header is found: locate first, then lock and read.
    headerBase_ = LocateHeader(file_);
    journaling_ = false;
    journalNote_.clear();
    TABSMainHeader found;
    {
      HeaderLockGuard lock(*this, 20314);
      SettleLeftJournal(true);
      found = ReadCheckedMainHeader(file_, headerBase_);
    }
    journaling_ = !readOnly_;
    mainHeader_ = found;
    needRepair = found.FileState != kABSFileStateConsistent || found.Version < kABSMinCurrentVersion;
    SetPageSize(found.PageSize, kABSPageHeaderSize);
    reservedHeaderSize_ = kABSReservedHeaderSize;
    SetPositions(headerBase_);
    ReadCryptoHeader();
    if (IsEncrypted())
      CheckPassword(password_, cryptoHeader_.CryptoAlgorithm, cryptoHeader_.PasswordCheckBlock.data(),
                    cryptoHeader_.PasswordCheckCRC);
    CheckCryptoHeaderSize(cryptoHeader_.CryptoHeaderSize);
    ReadReservedHeaderSize();
    CheckReservedHeaderSize(reservedHeaderSize_);
    SetPositions(headerBase_);
    totalPageCount_ = mainHeader_.TotalPageCount;
    freeSpaceManager_ = std::make_unique<TABSDatabaseFreeSpaceManager>(*this);
    if (journaling_) {
      HeaderLockGuard lock(*this, 20314);
      SweepUnwrittenAllocations();
    }
  } catch (...) {
    CloseAfterFailure();
    throw;
  }
  return needRepair;
}

void TABSDiskPageManager::CloseAfterFailure() {
  allocationMark_.reset();
  unsyncedGrowth_ = false;
  ForgetJournal();
  journaling_ = false;
  headerLockCount_ = 0;
  freeSpaceManager_.reset();
  if (file_.IsOpened()) file_.CloseFile();
}

void TABSDiskPageManager::SettleJournalAtClose() {
  if (file_.IsOpened() && journaling_) {
    try {
      HeaderLockGuard lock(*this, 10521);
      // Nothing after the last commit point is kept: what uncommitted
      // sessions wrote (their allocations) goes back.
      if (journal_) UndoFromJournal();
      ReleaseAllocationMark();
      idleJournal_.reset();
      const std::string path = JournalFileName(file_.FileName());
      TABSFileSystem& fs = FileSystem();
      if (fs.Exists(path) && file_.LockByte(1, headerBase_ + kJournalLockPosition)) {
        if (JudgeJournal(path, 0, 0, 0, 0).Verdict == TABSJournalVerdict::Empty) fs.Remove(path);
        file_.UnlockByte(1, headerBase_ + kJournalLockPosition);
      }
    } catch (const EABSException&) {
      // The journal stays hot on disk: the next open puts the originals back.
    }
  }
}

void TABSDiskPageManager::CloseDatabase() {
  SettleJournalAtClose();
  // A mark not released stays behind for the next opener's sweep.
  allocationMark_.reset();
  unsyncedGrowth_ = false;
  ForgetJournal();
  journaling_ = false;
  headerLockCount_ = 0;
  if (file_.IsOpened()) {
    try {
      file_.CloseFile();
    } catch (const EABSException&) {
      // The file counts as closed in every case.
    }
  }
  freeSpaceManager_.reset();
  password_.Clear();
  // Cached pages belong to the file just closed; changes nobody committed
  // are reported, not kept.
  FreeAllPages();
}

// ---- Cache slots -----------------------------------------------------------------

int32_t TABSDiskPageManager::GetTotalPageCount() {
  CheckFileOpened();
  // Nobody else writes a file held exclusively or by a writable single-user
  // opener: the header image is the file's.
  if (exclusive_ || (!MultiUser() && !readOnly_)) return mainHeader_.TotalPageCount;
  HeaderLockGuard lock(*this, 10520, 1);
  ReadMainHeader();
  totalPageCount_ = mainHeader_.TotalPageCount;
  return mainHeader_.TotalPageCount;
}

bool TABSDiskPageManager::IsPageCacheValid(int32_t session, TABSPage* page) {
  if (!MultiUser()) return true;
  return tableCache_->IsPageCacheValid(session, *page);
}

void TABSDiskPageManager::SetPageCacheValid(int32_t session, TABSPage* page) {
  if (MultiUser()) tableCache_->SetPageCacheValid(session, *page);
}

void TABSDiskPageManager::AllocatePage(TABSPage* page) {
  CheckFileOpened();
  SettlePendingUndo();
  SettleOthersJournal();
  if (MultiUser() && !inCommit_) HoldAllocationMark();
  page->PageNo = freeSpaceManager_->AllocatePageNo();
  page->AllocBuffer();
  std::memset(page->Buffer(), 0, PageSize());
  InitPageHeader(page->Header(), ptUnknown, 0);
}

void TABSDiskPageManager::FreePage(int32_t pageNo) {
  CheckFileOpened();
  SettlePendingUndo();
  SettleOthersJournal();
  GuardChange(pageNo);
  uint8_t freed[4];
  PutInt32LE(freed, kABSFreedPageWriteCounter);
  file_.WriteBuffer(freed, GetPageOffset(pageNo) + kPageWriteCounterOffset, 4, 20307);
  freeSpaceManager_->FreePageNo(pageNo);
}

bool TABSDiskPageManager::ReadPage(TABSPage* page) {
  page->AllocBuffer();
  if (!file_.IsOpened() || page->PageNo < 0 ||
      !file_.ReadBuffer(page->Buffer(), GetPageOffset(page->PageNo), PageSize())) {
    page->SetWriteCounter(kABSFreedPageWriteCounter);
    return false;
  }
  if (IsEncrypted() && !freeSpaceManager_->IsMapPage(page->PageNo) && IsEncipheredPageType(page->PageType()))
    DecipherPageAfterRead(page->Buffer(), PageSize(), page->PageNo, password_.Password, !ChecksOff());
  page->FreshFromDisk = true;
  return true;
}

void TABSDiskPageManager::WritePage(TABSPage* page) {
  CheckFileOpened();
  GuardChange(page->PageNo);
  // Added in 64 bits: a page read with the freed mark (2147483647) must not overflow.
  int64_t counter = static_cast<int64_t>(page->WriteCounter()) + 1;
  if (counter >= kABSWriteCounterWrap || counter < 0) counter = 0;
  page->SetWriteCounter(static_cast<int32_t>(counter));
  const uint8_t* image = page->Buffer();
  if (IsEncrypted() && page->Encrypt && !freeSpaceManager_->IsMapPage(page->PageNo) &&
      IsEncipheredPageType(page->PageType())) {
    if (writeImage_.size() != PageSize()) writeImage_ = TABSBuffer(PageSize());
    if (!MakeEncipheredPageImage(page->Buffer(), writeImage_.data(), PageSize(), password_))
      throw EABSException::CreateFmt(20308, "Cannot encrypt page. PageNo: %d", {page->PageNo});
    image = writeImage_.data();
  }
  const int64_t offset = GetPageOffset(page->PageNo);
  if (inCommit_ && journal_ && !journal_->Covers(offset) && !freeSpaceManager_->IsMapPage(page->PageNo)) {
    // A commit writes its pages in page order: runs of new neighbours (past
    // the length an undo cuts the file back to) go to the file in one
    // write. Pages the file held, whose failed write leaves them to the
    // rollback, and map pages, which are read back while the maps change,
    // are written at once.
    if (stagedBytes_ > 0 && (offset != stagedFrom_ + stagedBytes_ || stagedBytes_ + PageSize() > kStagedBytes))
      WriteStagedPages();
    if (staged_.size() < static_cast<size_t>(kStagedBytes)) staged_.resize(static_cast<size_t>(kStagedBytes));
    if (stagedBytes_ == 0) stagedFrom_ = offset;
    std::memcpy(staged_.data() + stagedBytes_, image, PageSize());
    stagedBytes_ += PageSize();
  } else {
    WriteStagedPages();
    file_.WriteBuffer(image, offset, PageSize(), 20306);
  }
  if (inCommit_ && synchronous_) {
    // The commit's sync waits for less when the medium starts on the pages
    // while later ones are still being written.
    if (writebackBytes_ == 0) writebackFrom_ = writebackTo_ = offset;
    writebackFrom_ = std::min(writebackFrom_, offset);
    writebackTo_ = std::max(writebackTo_, offset + PageSize());
    writebackBytes_ += PageSize();
    if (writebackBytes_ >= kWritebackBytes) {
      WriteStagedPages();
      file_.StartWriteback(writebackFrom_, writebackTo_ - writebackFrom_);
      writebackBytes_ = 0;
    }
  }
}

void TABSDiskPageManager::WriteStagedPages() {
  if (stagedBytes_ == 0) return;
  const int64_t count = stagedBytes_;
  stagedBytes_ = 0;
  file_.WriteBuffer(staged_.data(), stagedFrom_, count, 20306);
}

void TABSDiskPageManager::DeletePage(int32_t session, int32_t pageNo) {
  freeSpaceManager_->CheckNotMapPage(pageNo);
  TABSPageManager::DeletePage(session, pageNo);
}

TABSPage* TABSDiskPageManager::GetPage(int32_t session, int32_t pageNo, bool checkCache, int32_t expectedType) {
  CheckFileOpened();
  freeSpaceManager_->CheckNotMapPage(pageNo);
  return TABSPageManager::GetPage(session, pageNo, checkCache, expectedType);
}

void TABSDiskPageManager::Commit(int32_t session) {
  if (!HasSessionChanges(session)) return;
  HeaderLockGuard lock(*this, 10521);
  SettlePendingUndo();
  const int32_t knownChangeCounter = mainHeader_.ChangeCounter;
  ReadMainHeader();
  // Re-reading makes the header image current; a commit of another program
  // that is under way shows as a changed counter with FileState 1.
  if (PerOperationFileMode() && mainHeader_.ChangeCounter != knownChangeCounter &&
      mainHeader_.FileState == kABSFileStateWriting)
    throw EABSException(20324, "Cannot write changes. Database file was modified by external application");
  if (!journaling_) {
    mainHeader_.FileState = kABSFileStateWriting;
    WriteMainHeader(true);
    TABSPageManager::Commit(session);
    ReadMainHeader();
    ++mainHeader_.ChangeCounter;
    mainHeader_.FileState = kABSFileStateConsistent;
    WriteMainHeader();
    return;
  }
  inCommit_ = true;
  bool touched = false;  // the database file got a write of this commit
  try {
    // The commit point makes the maps' marks of other sessions' pending
    // allocations permanent.
    if (OthersHoldAddedPages(session)) HoldAllocationMark();
    JournalCommitPages(session);
    touched = true;
    mainHeader_.FileState = kABSFileStateWriting;
    WriteMainHeader(true);
    writebackBytes_ = 0;
    stagedBytes_ = 0;
    TABSPageManager::Commit(session);
    WriteStagedPages();
    // The pages are on the medium before the header says they are whole.
    if (synchronous_) file_.FlushFileBuffers();
    ReadMainHeader();
    ++mainHeader_.ChangeCounter;
    mainHeader_.FileState = kABSFileStateConsistent;
    WriteMainHeader();
    if (synchronous_) file_.FlushFileBuffers();
  } catch (...) {
    inCommit_ = false;
    stagedBytes_ = 0;  // not written: the undo below puts the file back
    // Failing before its first write, the commit leaves the file as the
    // changes before it left it, for the session's rollback to settle.
    if (journal_ && touched) UndoOrDefer();
    throw;
  }
  inCommit_ = false;
  FinishJournal();
}

// ---- The rollback journal ------------------------------------------------------

void TABSDiskPageManager::UndoOrDefer() {
  try {
    UndoFromJournal();
  } catch (const EABSException&) {
    undoPending_ = true;
  }
}

std::vector<uint8_t> TABSDiskPageManager::ReadRaw(int64_t position, int64_t count, int32_t nativeError) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  file_.ReadBuffer(bytes.data(), position, count, nativeError);
  return bytes;
}

void TABSDiskPageManager::GuardChange(int32_t pageNo) {
  if (!journaling_) return;
  // Called inside the maps' own work too: the undo, which makes the maps
  // anew, is retried only where a change begins (SettlePendingUndo).
  if (undoPending_)
    throw EABSException(20849, "Cannot write changes. An interrupted commit could not be undone");
  // Between commits of a multi-user database the maps change unguarded:
  // another process may commit in between, and a journal is only ours
  // while we hold the header lock for a commit.
  if (!journal_) {
    if (MultiUser() && !inCommit_) return;
    BeginJournal();
  }
  if (pageNo >= 0 && !journal_->Holds(pageNo) && journal_->Covers(GetPageOffset(pageNo)))
    journal_->Add(pageNo, ReadRaw(GetPageOffset(pageNo), PageSize(), 20846));
  if (journal_->HasUnwritten()) journal_->Sync();
}

void TABSDiskPageManager::BeginJournal() {
  if (!RetryLock(kHeaderLockAttempts, headerBase_ + kJournalLockPosition))
    throw EABSException(20847, "Database is locked");
  try {
    // Held exclusively, nobody else can leave a journal: the file of the
    // last one serves again.
    // Single-user, the open settled what others left.
    if (!idleJournal_ && MultiUser() && SettleLeftJournal(false)) {
      throw EABSException(20845,
                          "Cannot write changes. An interrupted commit of another process was undone; repeat the "
                          "change");
    }
    TABSJournalContent content;
    content.HeaderArea = ReadRaw(headerBase_, firstPagePosition_ - headerBase_, 20855);
    content.ChangeCounter = GetInt32LE(content.HeaderArea.data() + 38);
    content.PageSize = PageSize();
    content.HeaderBase = headerBase_;
    content.FileLength = file_.GetSize();
    content.Identity = JournalIdentity(content.HeaderArea.data() + kABSCryptoHeaderPosition, kABSCryptoHeaderSize,
                                       file_.FileName());
    if (idleJournal_) {
      idleJournal_->Restart(std::move(content), synchronous_);
      journal_ = std::move(idleJournal_);
    } else {
      journal_ = std::make_unique<TABSRollbackJournal>(JournalFileName(file_.FileName()), std::move(content),
                                                       synchronous_);
    }
  } catch (...) {
    file_.UnlockByte(1, headerBase_ + kJournalLockPosition);
    throw;
  }
}

void TABSDiskPageManager::JournalCommitPages(int32_t session) {
  // The journal learns every page the commit will overwrite, and is synced
  // once, before the first of them is touched.
  if (!journal_) BeginJournal();
  auto add = [&](int32_t pageNo) {
    if (pageNo < 0 || journal_->Holds(pageNo) || !journal_->Covers(GetPageOffset(pageNo))) return;
    journal_->Add(pageNo, ReadRaw(GetPageOffset(pageNo), PageSize(), 20856));
  };
  if (SessionRecord* record = FindSession(session)) {
    // The dirty list is in page order: neighbours the journal still lacks
    // are read from the file together.
    const int64_t pageSize = PageSize();
    const int32_t maxRun = static_cast<int32_t>(kStagedBytes / pageSize);
    auto lacks = [&](int32_t pageNo) {
      return pageNo >= 0 && !journal_->Holds(pageNo) && journal_->Covers(GetPageOffset(pageNo));
    };
    std::vector<uint8_t> run;
    for (int32_t i = 0; i < record->dirty.Count();) {
      const int32_t first = record->dirty.Item(i)->PageNo;
      if (!lacks(first)) {
        ++i;
        continue;
      }
      int32_t n = 1;
      while (n < maxRun && i + n < record->dirty.Count() && record->dirty.Item(i + n)->PageNo == first + n &&
             lacks(first + n))
        ++n;
      if (n == 1) {
        add(first);
      } else {
        if (run.size() < static_cast<size_t>(n * pageSize)) run.resize(static_cast<size_t>(n * pageSize));
        file_.ReadBuffer(run.data(), GetPageOffset(first), n * pageSize, 20856);
        for (int32_t k = 0; k < n; ++k) {
          const uint8_t* image = run.data() + k * pageSize;
          journal_->Add(first + k, std::vector<uint8_t>(image, image + pageSize));
        }
      }
      i += n;
    }
    // Freeing writes the freed mark into the page and changes its maps.
    for (int32_t pageNo : record->deleted) {
      add(pageNo);
      const int64_t pfs = pageNo / freeSpaceManager_->PagesPerPFSPage();
      add(static_cast<int32_t>(pfs * freeSpaceManager_->PagesPerPFSPage()));
      add(freeSpaceManager_->EAMPageNo(pageNo / freeSpaceManager_->PagesPerEAMPage()));
    }
  }
  journal_->Sync();
}

void TABSDiskPageManager::FinishJournal() {
  if (!journal_) return;
  journal_->Finish();
  if (exclusive_) idleJournal_ = std::move(journal_);
  else journal_.reset();
  file_.UnlockByte(1, headerBase_ + kJournalLockPosition);
}

void TABSDiskPageManager::ForgetJournal() {
  idleJournal_.reset();
  if (!journal_) return;
  journal_.reset();
  if (file_.IsOpened()) file_.UnlockByte(1, headerBase_ + kJournalLockPosition);
}

void TABSDiskPageManager::RestoreContent(const TABSJournalContent& content) {
  // An undo marks again what sessions allocated before the last commit
  // point and gave back since: a held mark stays for the sweep.
  if (allocationMark_) keepAllocationMark_ = true;
  // The length moves in the direction that keeps every page the file's
  // header counts in the file: a file that shrank grows back before its
  // pages are written, one that grew is cut only after the header counts
  // the original pages again. An undo that fails part way (the journal
  // stays hot) so never leaves a header that counts pages past the end.
  if (file_.GetSize() < content.FileLength) file_.SetSize(content.FileLength);
  const int64_t firstPage = content.HeaderBase + static_cast<int64_t>(content.HeaderArea.size());
  for (const auto& [pageNo, image] : content.Pages)
    file_.WriteBuffer(image.data(), firstPage + static_cast<int64_t>(pageNo) * content.PageSize, content.PageSize,
                      20848);
  file_.WriteBuffer(content.HeaderArea.data(), content.HeaderBase, static_cast<int64_t>(content.HeaderArea.size()),
                    20857);
  if (file_.GetSize() != content.FileLength) file_.SetSize(content.FileLength);
  // The originals are on the medium before the journal goes.
  file_.FlushFileBuffers();
}

void TABSDiskPageManager::UndoFromJournal() {
  RestoreContent(journal_->Content());
  const std::vector<int32_t> restored = [&] {
    std::vector<int32_t> pages;
    for (const auto& entry : journal_->Content().Pages) pages.push_back(entry.first);
    return pages;
  }();
  FinishJournal();
  undoPending_ = false;
  FollowRestoredFile(restored);
}

void TABSDiskPageManager::FollowRestoredFile(const std::vector<int32_t>& restored) {
  // The images in memory follow the file again.
  PagesWentBack();
  ReadMainHeader();
  totalPageCount_ = mainHeader_.TotalPageCount;
  freeSpaceManager_ = std::make_unique<TABSDatabaseFreeSpaceManager>(*this);
  for (int32_t pageNo : restored) {
    TABSPage* page = SharedList().Find(pageNo);
    if (!page || page->UseCount > 0 || page->IsDirty) continue;
    try {
      if (!ReadPage(page)) page->SetWriteCounter(kABSFreedPageWriteCounter);
    } catch (const EABSException&) {
      page->SetWriteCounter(kABSFreedPageWriteCounter);
    }
  }
}

void TABSDiskPageManager::SettleOthersJournal() {
  if (SettleInterruptedCommit())
    throw EABSException(20851,
                        "Cannot write changes. An interrupted commit of another process was undone; repeat the change");
}

bool TABSDiskPageManager::SettleInterruptedCommit() {
  // Multi-user, others go on while a process that died in its commit left
  // the file half-written: not on top of that.
  if (!journaling_ || !MultiUser() || inCommit_ || journal_) return false;
  if (!JournalHasContent(JournalFileName(file_.FileName()))) return false;
  HeaderLockGuard lock(*this, 10521);
  if (!RetryLock(kHeaderLockAttempts, headerBase_ + kJournalLockPosition))
    throw EABSException(20854, "Database is locked");
  bool restored = false;
  try {
    restored = SettleLeftJournal(false);
  } catch (...) {
    file_.UnlockByte(1, headerBase_ + kJournalLockPosition);
    throw;
  }
  file_.UnlockByte(1, headerBase_ + kJournalLockPosition);
  return restored;
}

void TABSDiskPageManager::SettlePendingUndo() {
  if (undoPending_) RetryUndo();
}

void TABSDiskPageManager::RetryUndo() {
  try {
    UndoFromJournal();
  } catch (const EABSException& e) {
    throw EABSException::CreateFmt(20843, "Cannot write changes. An interrupted commit could not be undone: %s",
                                   {std::string(e.what())});
  }
}

bool TABSDiskPageManager::SettleLeftJournal(bool atOpen) {
  const std::string path = JournalFileName(file_.FileName());
  TABSFileSystem& fs = FileSystem();
  if (!fs.Exists(path)) return false;
  if (!atOpen && !JournalHasContent(path)) return false;
  // A journal whose writer lives is the writer's (a single-user opener
  // keeps one between commits).
  const bool own = journal_ != nullptr;
  if (atOpen && !file_.LockByte(1, headerBase_ + kJournalLockPosition)) return false;
  struct Unlock {
    TABSDiskPageManager* pm;
    bool active;
    ~Unlock() {
      if (active) pm->file_.UnlockByte(1, pm->headerBase_ + kJournalLockPosition);
    }
  } unlock{this, atOpen && !own};
  const int64_t size = file_.GetSize();
  uint8_t main[TABSMainHeader::kSize] = {};
  uint8_t crypto[kABSCryptoHeaderSize] = {};
  if (size >= headerBase_ + kABSFirstPagePosition) {
    file_.ReadBuffer(main, headerBase_, sizeof main, 20858);
    file_.ReadBuffer(crypto, headerBase_ + kABSCryptoHeaderPosition, sizeof crypto, 20859);
  }
  const TABSMainHeader h = TABSMainHeader::Decode(main);
  TABSJournalReport report =
      JudgeJournal(path, headerBase_, h.PageSize, JournalIdentity(crypto, sizeof crypto, file_.FileName()),
                   h.ChangeCounter);
  if (report.Verdict == TABSJournalVerdict::Absent) return false;
  const bool writable = !readOnly_ && file_.AccessMode() == amReadWrite;
  if (report.Verdict == TABSJournalVerdict::Hot) {
    if (!writable)
      throw EABSException::CreateFmt(20844,
                                     "Cannot open database read-only: the rollback journal '%s' holds an interrupted "
                                     "commit that must be undone first (open the database for writing)",
                                     {path});
    RestoreContent(report.Content);
    if (fs.Remove(path)) {
      fs.SyncFolder(path);
    } else {
      // A folder that keeps its entries (read-only): the journal's
      // signature is zeroed instead, so that it is not put back again.
      TABSOpenMode mode;
      std::string error;
      auto journal = fs.Open(path, mode, &error);
      const uint8_t zero[16] = {};
      uint64_t done = 0;
      if (!journal || !journal->WriteAt(0, zero, sizeof zero, &done) || done != sizeof zero || !journal->Flush())
        throw EABSException::CreateFmt(20842, "Cannot remove rollback journal '%s'", {path});
    }
    if (atOpen) {
      journalNote_ = "An interrupted commit was undone from the rollback journal '" + path + "'.";
    } else {
      std::vector<int32_t> restored;
      for (const auto& entry : report.Content.Pages) restored.push_back(entry.first);
      FollowRestoredFile(restored);
    }
    return true;
  }
  if (report.Verdict != TABSJournalVerdict::Empty) {
    if (writable && fs.Remove(path)) report.Text += " It was removed.";
    if (atOpen) journalNote_ = report.Text;
  } else if (writable && atOpen) {
    fs.Remove(path);
  }
  return false;
}

// ---- Allocation marks -----------------------------------------------------------

std::string TABSDiskPageManager::AllocationMarkFileName(const std::string& fileName, int index) {
  return fileName + "-alloc-" + std::to_string(index);
}

std::vector<std::string> TABSDiskPageManager::LeftAllocationMarks(const std::string& fileName) {
  TABSFileSystem& fs = FileSystem();
  std::vector<std::string> left;
  for (int k = 0; k < kAllocationMarks; ++k) {
    const std::string path = AllocationMarkFileName(fileName, k);
    if (!fs.Exists(path)) continue;
    TABSOpenMode mode;
    std::string error;
    std::unique_ptr<TABSFileHandle> mark = fs.Open(path, mode, &error);
    if (mark && mark->Lock(0, 1, true) != TABSLockResult::Busy) left.push_back(path);
  }
  return left;
}

void TABSDiskPageManager::HoldAllocationMark() {
  if (allocationMark_ || !journaling_) return;
  // Under the header lock, so that no sweep takes the new mark for one a
  // process that died left.
  HeaderLockGuard lock(*this, 10521);
  TABSFileSystem& fs = FileSystem();
  for (int k = 0; k < kAllocationMarks; ++k) {
    const std::string path = AllocationMarkFileName(file_.FileName(), k);
    TABSOpenMode mode;
    mode.create = true;
    mode.failIfExists = true;
    std::string error;
    std::unique_ptr<TABSFileHandle> mark = fs.Open(path, mode, &error);
    if (!mark) {
      if (fs.Exists(path)) continue;  // another manager's, living or not
      throw EABSException::CreateFmt(20862, "Cannot create allocation mark '%s': %s", {path, error});
    }
    if (mark->Lock(0, 1, true) == TABSLockResult::Busy) continue;
    if (synchronous_ && !fs.SyncFolder(path)) {
      mark.reset();
      fs.Remove(path);
      throw EABSException::CreateFmt(20864, "Cannot create allocation mark '%s': %s",
                                     {path, std::string("its folder cannot be synced")});
    }
    allocationMark_ = std::move(mark);
    allocationMarkPath_ = path;
    keepAllocationMark_ = false;
    return;
  }
  throw EABSException::CreateFmt(20863, "Cannot write changes. All %d allocation marks of the database are taken",
                                 {kAllocationMarks});
}

void TABSDiskPageManager::ReleaseAllocationMark() {
  if (!allocationMark_) return;
  if (!keepAllocationMark_ && !OthersHoldAddedPages(INT32_MIN)) {
    // What rollbacks gave back in the maps is on the medium before the
    // mark that covers it goes.
    if (synchronous_) file_.FlushFileBuffers();
    FileSystem().Remove(allocationMarkPath_);
  }
  allocationMark_.reset();
}

void TABSDiskPageManager::SweepUnwrittenAllocations() {
  TABSFileSystem& fs = FileSystem();
  std::vector<std::pair<std::string, std::unique_ptr<TABSFileHandle>>> left;
  for (int k = 0; k < kAllocationMarks; ++k) {
    const std::string path = AllocationMarkFileName(file_.FileName(), k);
    if (!fs.Exists(path)) continue;
    TABSOpenMode mode;
    std::string error;
    std::unique_ptr<TABSFileHandle> mark = fs.Open(path, mode, &error);
    if (!mark) continue;
    // A living manager may hold pages it has not committed yet, which look
    // the same: the sweep waits for an opener that finds none.
    if (mark->Lock(0, 1, true) == TABSLockResult::Busy) return;
    left.emplace_back(path, std::move(mark));
  }
  if (left.empty()) return;
  inCommit_ = true;  // journaled, as a commit is, in multi-user mode too
  try {
    TABSDatabaseFreeSpaceManager& maps = *freeSpaceManager_;
    for (int32_t p = mainHeader_.TotalPageCount - 1; p >= 0; --p) {
      if (p >= maps.TotalPageCount() || maps.IsMapPage(p) || !maps.IsPageUsed(p)) continue;
      uint8_t head[8];
      if (!file_.ReadBuffer(head, GetPageOffset(p), sizeof head)) continue;
      const int32_t counter = GetInt32LE(head + kPageWriteCounterOffset);
      const bool written = std::memcmp(head + kPageSignatureOffset, kABSPageSignature, 4) == 0 && counter >= 0 &&
                           counter < kABSWriteCounterWrap;
      if (!written) maps.FreePageNo(p);
    }
    if (journal_ && synchronous_) file_.FlushFileBuffers();
  } catch (...) {
    inCommit_ = false;
    if (journal_) UndoOrDefer();
    throw;
  }
  inCommit_ = false;
  FinishJournal();
  for (auto& entry : left) {
    fs.Remove(entry.first);
    entry.second.reset();
  }
}

TABSJournalReport TABSDiskPageManager::InspectJournal(const std::string& fileName) {
  TABSDatabaseFile file;
  file.OpenFile(fileName, amReadOnly, smShareReadWrite);
  const int64_t base = LocateHeader(file);
  uint8_t main[TABSMainHeader::kSize] = {};
  uint8_t crypto[kABSCryptoHeaderSize] = {};
  if (file.GetSize() >= base + kABSFirstPagePosition) {
    file.ReadBuffer(main, base, sizeof main, 20860);
    file.ReadBuffer(crypto, base + kABSCryptoHeaderPosition, sizeof crypto, 20861);
  }
  const TABSMainHeader h = TABSMainHeader::Decode(main);
  file.CloseFile();
  return JudgeJournal(JournalFileName(fileName), base, h.PageSize, JournalIdentity(crypto, sizeof crypto, fileName),
                      h.ChangeCounter);
}

void TABSDiskPageManager::RefreshPage(TABSPage* page) {
  if (!MultiUser()) return;
  uint8_t bytes[4];
  if (!file_.ReadBuffer(bytes, GetPageOffset(page->PageNo) + kPageWriteCounterOffset, 4)) return;
  if (GetInt32LE(bytes) == page->WriteCounter()) return;
  // Read into a scratch page so that a failed read leaves the cached copy whole.
  TABSPage fresh(this);
  fresh.PageNo = page->PageNo;
  if (!ReadPage(&fresh))
    throw EABSException::CreateFmt(20325, "Error reading database file page. Page No: %d, type %d",
                                   {page->PageNo, static_cast<int>(page->PageType())});
  std::memcpy(page->Buffer(), fresh.Buffer(), PageSize());
  page->FreshFromDisk = true;
}

}  // namespace tarvelon
