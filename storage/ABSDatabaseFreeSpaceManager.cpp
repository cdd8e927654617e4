/*
 * Hands out and takes back page numbers by means of two kinds of map page: PFS pages with a used
 * bit per page and EAM pages with a two-bit state per extent. Allocation looks for an extent that
 * is not full, then for a clear bit, and grows the file when that fails; release clears the bit,
 * recomputes the extent and cuts a long free tail off the file. Both run inside an Operation,
 * which holds the header lock, and work on copies of the last used page and the page count that
 * are stored back at the end.
 */
#include "storage/ABSDatabaseFreeSpaceManager.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "storage/ABSDiskPageManager.h"
#include "support/ABSException.h"

namespace tarvelon {

// One allocation or release: header lock held, header fields re-read, map
// pages loaded afresh; the lock is let go (and the loaded map pages
// forgotten) on every way out. A sole writer's file changes only through
// this manager: its header image and the map pages an operation that
// succeeded loaded stay current, and are used again.
class TABSDatabaseFreeSpaceManager::Operation {
 public:
  // The lock comes first, so that the map pages are dropped and reloaded with it in hand. If
  // LockHeader throws, no Operation exists and the destructor does not unlock.
  Operation(TABSDatabaseFreeSpaceManager& m, int32_t lockError) : m_(m) {
    m_.pm_.LockHeader(lockError);
    if (!m_.pm_.SoleWriter()) m_.ForgetMapPages();
    m_.inOperation_ = true;
  }
  ~Operation() {
    m_.inOperation_ = false;
    if (!succeeded_ || !m_.pm_.SoleWriter()) m_.ForgetMapPages();
    m_.pm_.UnlockHeader();
  }
  Operation(const Operation&) = delete;
  Operation& operator=(const Operation&) = delete;
  void Succeeded() { succeeded_ = true; }

 private:
  TABSDatabaseFreeSpaceManager& m_;
  bool succeeded_ = false;
};

TABSDatabaseFreeSpaceManager::TABSDatabaseFreeSpaceManager(TABSDiskPageManager& pageManager)
    : pm_(pageManager) {
  const TABSMainHeader& h = pm_.MainHeader();
  extentPages_ = h.ExtentPageCount;
  dataSize_ = pm_.PageDataSize();
  // With 4000 data bytes and 8-page extents, a PFS page covers 32000 pages, and an EAM page covers
  // 16000 extents or 128000 pages.
  pagesPerPFS_ = dataSize_ * 8;
  extentsPerEAM_ = dataSize_ * 4;
  pagesPerEAM_ = extentsPerEAM_ * extentPages_;
  firstRepeat_ = static_cast<int32_t>(std::min<int64_t>({pagesPerPFS_, pagesPerEAM_, INT32_MAX}));
  lastUsedPageNo_ = h.LastUsedPageNo;
  totalPageCount_ = h.TotalPageCount;
}

TABSDatabaseFreeSpaceManager::~TABSDatabaseFreeSpaceManager() = default;

// A tenth of the file, but at least one extent: with 8-page extents, 500 pages give 50 and 40
// pages give 8. FreePageNo shrinks by the same step.
int32_t TABSDatabaseFreeSpaceManager::GrowthStep() const {
  if (totalPageCount_ == 0) return 6;
  return static_cast<int32_t>(std::max<int64_t>(totalPageCount_ / 10, extentPages_));
}

bool TABSDatabaseFreeSpaceManager::IsMapPage(int32_t pageNo) const {
  // Asked on every page fetch: below the second map position only pages 0
  // (PFS) and 1 (EAM) are map pages, and no division is needed.
  if (pageNo < firstRepeat_) return pageNo == 0 || pageNo == 1;
  // PFS pages sit at multiples of pagesPerPFS_ and EAM pages at multiples of pagesPerEAM_; where
  // both fall on one number, the EAM page moves up by one. With 32000 and 128000, page 128000 is
  // PFS and 128001 is EAM.
  int64_t p = pageNo;
  if (p % pagesPerPFS_ == 0 || p % pagesPerEAM_ == 0) return true;
  return (p - 1) % pagesPerPFS_ == 0 && (p - 1) % pagesPerEAM_ == 0;
}

void TABSDatabaseFreeSpaceManager::CheckNotMapPage(int32_t pageNo) const {
  // Holds the last page that passed the test. Relaxed order is enough, because the answer depends
  // on the page number and the fixed layout alone.
  if (pageNo == lastPlainPage_.load(std::memory_order_relaxed)) return;
  if (IsMapPage(pageNo))
    throw EABSException::CreateFmt(10498, "Cannot delete PFS or EAM page. PageNo=%d", {pageNo});
  lastPlainPage_.store(pageNo, std::memory_order_relaxed);
}

int32_t TABSDatabaseFreeSpaceManager::EAMPageNo(int64_t eamIndex) const {
  int64_t p = eamIndex * pagesPerEAM_;
  if (p % pagesPerPFS_ == 0) ++p;
  return static_cast<int32_t>(p);
}

void TABSDatabaseFreeSpaceManager::CheckAddressable(int32_t pageNo) const {
  if (pageNo < 0 || pageNo >= totalPageCount_)
    throw EABSException::CreateFmt(10494, "Page: %d cannot be addressed. TotalPageCount=%d",
                                   {pageNo, totalPageCount_});
}

void TABSDatabaseFreeSpaceManager::ForgetMapPages() {
  pfs_.reset();
  eam_.reset();
  pfsIndex_ = eamIndex_ = -1;
}

// Inside an operation a slot that already holds this index is reused. Otherwise the slot is
// replaced once the read and the type check have succeeded, and a pointer from an earlier load
// into it is dead from then on.
TABSPage* TABSDatabaseFreeSpaceManager::LoadMapPage(std::unique_ptr<TABSPage>& slot, int64_t& slotIndex,
                                                     int64_t index, int32_t pageNo, int16_t pageType) {
  if (inOperation_ && slot && slotIndex == index) return slot.get();
  auto page = std::make_unique<TABSPage>(&pm_);
  page->PageNo = pageNo;
  if (!pm_.ReadPage(page.get()))
    throw EABSException::CreateFmt(10501, "Error reading database file page. Page No: %d, type %d",
                                   {pageNo, static_cast<int>(pageType)});
  CheckPageType(page->PageType(), pageType, pageType == ptPFS ? 10502 : 10503);
  slot = std::move(page);
  slotIndex = index;
  return slot.get();
}

TABSPage* TABSDatabaseFreeSpaceManager::LoadPFS(int64_t pfsIndex) {
  return LoadMapPage(pfs_, pfsIndex_, pfsIndex, static_cast<int32_t>(pfsIndex * pagesPerPFS_), ptPFS);
}

TABSPage* TABSDatabaseFreeSpaceManager::LoadEAM(int64_t eamIndex) {
  return LoadMapPage(eam_, eamIndex_, eamIndex, EAMPageNo(eamIndex), ptEAM);
}

void TABSDatabaseFreeSpaceManager::WriteMapPage(TABSPage* page) { pm_.WritePage(page); }

void TABSDatabaseFreeSpaceManager::CreateMapPage(int32_t pageNo, int16_t pageType) {
  TABSPage page(&pm_);
  page.PageNo = pageNo;
  page.AllocBuffer();
  InitPageHeader(page.Header(), pageType, 0);
  // On a PFS page this sets the page's own bit, so it starts as used. On an EAM page it puts the
  // first extent in state 1, partly free.
  page.Data()[0] = 1;
  WriteMapPage(&page);
  // A loaded copy of this position is stale now.
  if (pageType == ptPFS && pfs_ && pfs_->PageNo == pageNo) pfs_.reset(), pfsIndex_ = -1;
  if (pageType == ptEAM && eam_ && eam_->PageNo == pageNo) eam_.reset(), eamIndex_ = -1;
}

bool TABSDatabaseFreeSpaceManager::IsPageUsed(int32_t pageNo) {
  int64_t pfsIndex = pageNo / pagesPerPFS_;
  if (pageNo < 0 || pfsIndex * pagesPerPFS_ > lastUsedPageNo_) return false;
  TABSPage* pfs = LoadPFS(pfsIndex);
  int64_t bit = pageNo % pagesPerPFS_;
  return (pfs->Data()[bit / 8] >> (bit % 8)) & 1;
}

// With 32000 pages per PFS page, page 32013 is bit 13 of PFS page 1: byte 1, mask 0x20. A bit that
// already has the wanted value raises, which catches a double allocation or release; with tolerant
// set it is accepted and nothing is written.
void TABSDatabaseFreeSpaceManager::SetPageUsed(int32_t pageNo, bool used, bool tolerant) {
  CheckAddressable(pageNo);
  TABSPage* pfs = LoadPFS(pageNo / pagesPerPFS_);
  int64_t bit = pageNo % pagesPerPFS_;
  uint8_t& byte = pfs->Data()[bit / 8];
  uint8_t mask = static_cast<uint8_t>(1u << (bit % 8));
  bool isUsed = (byte & mask) != 0;
  if (isUsed == used) {
    if (tolerant) return;
    if (used) throw EABSException::CreateFmt(10496, "Page: %d already used", {pageNo});
    throw EABSException::CreateFmt(10497, "Page: %d already free", {pageNo});
  }
  byte = used ? static_cast<uint8_t>(byte | mask) : static_cast<uint8_t>(byte & ~mask);
  WriteMapPage(pfs);
}

void TABSDatabaseFreeSpaceManager::UpdateExtentState(int32_t pageNo) {
  if (pageNo < 0 || pageNo >= totalPageCount_)
    throw EABSException::CreateFmt(10495, "Page: %d cannot be addressed. TotalPageCount=%d",
                                   {pageNo, totalPageCount_});
  int64_t extent = pageNo / extentPages_;
  TABSPage* eam = LoadEAM(extent / extentsPerEAM_);
  // Counted: pages of the extent inside the file.
  int64_t counted = 0, used = 0, free = 0;
  for (int64_t p = extent * extentPages_; p < (extent + 1) * extentPages_ && p < totalPageCount_; ++p) {
    ++counted;
    if (IsPageUsed(static_cast<int32_t>(p))) ++used;
    else ++free;
    if (used > 0 && free > 0) break;
  }
  // Loading the PFS page may not disturb the loaded EAM page.
  eam = LoadEAM(extent / extentsPerEAM_);
  // State 3 means no free page, 1 that there is one, 0 that no page of the extent lies in the
  // file. SearchEAM relies on 3 being the one state with the upper bit set.
  uint8_t state = counted > 0 && free == 0 ? 3 : (counted > 0 ? 1 : 0);
  int64_t entry = extent % extentsPerEAM_;
  uint8_t& byte = eam->Data()[entry / 4];
  int shift = static_cast<int>(2 * (entry % 4));
  uint8_t updated = static_cast<uint8_t>((byte & ~(3u << shift)) | (state << shift));
  if (updated == byte) return;
  byte = updated;
  WriteMapPage(eam);
}

// Takes the first extent not marked full, then the first clear bit in the PFS pages that cover it,
// scanning them from their first byte. The result is -1 when this yields no page inside the file.
int32_t TABSDatabaseFreeSpaceManager::SearchEAM(int64_t eamIndex) {
  TABSPage* eam = LoadEAM(eamIndex);
  const uint8_t* data = eam->Data();
  int64_t candidate = -1;
  for (int64_t i = 0; i < dataSize_; ++i) {
    if (data[i] == 255) continue;
    for (int j = 0; j < 4; ++j) {
      // Example: 0xDF holds the entries 3, 3, 1, 3 from the low end; the third lacks the upper
      // bit, so j = 2 is taken.
      if (((data[i] >> (2 * j)) & 2) == 0) {
        candidate = eamIndex * extentsPerEAM_ + i * 4 + j;
        break;
      }
    }
    break;
  }
  if (candidate < 0) return -1;
  int64_t firstPFS = candidate * extentPages_ / pagesPerPFS_;
  int64_t lastPFS = ((candidate + 1) * extentPages_ - 1) / pagesPerPFS_;
  if (firstPFS * pagesPerPFS_ >= totalPageCount_) return -1;
  while (lastPFS * pagesPerPFS_ >= totalPageCount_) --lastPFS;
  for (int64_t j = firstPFS; j <= lastPFS; ++j) {
    const uint8_t* bits = LoadPFS(j)->Data();
    for (int64_t i = 0; i < dataSize_; ++i) {
      if (bits[i] == 255) continue;
      int bit = 0;
      while ((bits[i] >> bit) & 1) ++bit;
      int64_t pageNo = j * pagesPerPFS_ + i * 8 + bit;
      return pageNo < totalPageCount_ ? static_cast<int32_t>(pageNo) : -1;
    }
  }
  return -1;
}

int64_t TABSDatabaseFreeSpaceManager::LastEAMInFile() const {
  // Example with 32000 pages per PFS page and 128000 per EAM page: a file of 128001 pages ends on
  // PFS page 128000, EAM page 128001 is outside, and the answer drops from 1 to 0.
  int64_t last = (static_cast<int64_t>(totalPageCount_) - 1) / pagesPerEAM_;
  // A file shrunk to end on a PFS page no longer holds the EAM page that
  // follows it; that EAM page is made again when the file grows.
  if (EAMPageNo(last) >= totalPageCount_) --last;
  return last;
}

// Searches the last EAM page first, then the others from the start. A page found is marked used
// here; -1 sends AllocatePageNo on to ExtendFile.
int32_t TABSDatabaseFreeSpaceManager::FindFreePage() {
  if (lastUsedPageNo_ == -1 || totalPageCount_ == 0) return -1;
  int64_t lastEAM = LastEAMInFile();
  int32_t found = SearchEAM(lastEAM);
  for (int64_t i = 0; found < 0 && i < lastEAM; ++i) found = SearchEAM(i);
  if (found >= 0) {
    SetPageUsed(found, true);
    UpdateExtentState(found);
  }
  return found;
}

// For an empty file with 8-page extents the candidate moves past map pages 0 and 1 to 2, the file
// grows by 6 pages, both map pages are created and page 2 is returned. Raising lastUsedPageNo_ is
// left to AllocatePageNo.
int32_t TABSDatabaseFreeSpaceManager::ExtendFile() {
  int64_t lastPFS = -1, lastEAM = -1;
  if (lastUsedPageNo_ != -1 && totalPageCount_ > 0) {
    lastPFS = (static_cast<int64_t>(totalPageCount_) - 1) / pagesPerPFS_;
    lastEAM = LastEAMInFile();
  }
  int32_t candidate = lastUsedPageNo_ + 1;
  while (IsMapPage(candidate)) ++candidate;
  int32_t count = GrowthStep();
  // The growth has to reach the candidate, and the loop after it keeps the file from ending on a
  // map page.
  if (static_cast<int64_t>(candidate) >= static_cast<int64_t>(totalPageCount_) + count)
    count = candidate - totalPageCount_ + 1;
  while (IsMapPage(totalPageCount_ + count - 1)) ++count;
  pm_.GrowFile(count);
  totalPageCount_ = pm_.MainHeader().TotalPageCount;
  const int64_t newLastPFS = (static_cast<int64_t>(totalPageCount_) - 1) / pagesPerPFS_;
  const int64_t newLastEAM = (static_cast<int64_t>(totalPageCount_) - 1) / pagesPerEAM_;
  // PFS pages come first, because marking the EAM pages as used needs the PFS pages that carry
  // their bits.
  for (int64_t j = lastPFS + 1; j <= newLastPFS; ++j) CreateMapPage(static_cast<int32_t>(j * pagesPerPFS_), ptPFS);
  for (int64_t i = lastEAM + 1; i <= newLastEAM; ++i) CreateMapPage(EAMPageNo(i), ptEAM);
  // An EAM position may still carry its bit from before the file last shrank.
  for (int64_t i = lastEAM + 1; i <= newLastEAM; ++i) SetPageUsed(EAMPageNo(i), true, true);
  for (int64_t j = lastPFS + 1; j <= newLastPFS; ++j) UpdateExtentState(static_cast<int32_t>(j * pagesPerPFS_));
  // Beyond LastUsedPageNo a set bit can only be left by a growth that failed.
  SetPageUsed(candidate, true, true);
  // Noted after the bit is set, so that UndoGrowth clears it only if this growth got that far.
  growthCandidate_ = candidate;
  UpdateExtentState(candidate);
  return candidate;
}

void TABSDatabaseFreeSpaceManager::UndoGrowth(int32_t readLastUsed, int32_t readTotal) {
  const int32_t grownTotal = pm_.MainHeader().TotalPageCount;
  if (grownTotal <= readTotal) return;
  // The pages past the old end, and the map pages among them, may be only
  // partly written: give them back, so that the next growth makes them anew.
  // A bit left set past the new end is harmless: growth tolerates it and
  // the search for the last used page ignores it.
  totalPageCount_ = grownTotal;
  // SetPageUsed refuses pages at or past totalPageCount_, so the grown size must be in place here.
  // Errors in both steps are swallowed, because AllocatePageNo rethrows the first one.
  if (growthCandidate_ >= 0) {
    try {
      SetPageUsed(growthCandidate_, false, true);
    } catch (...) {
    }
  }
  lastUsedPageNo_ = readLastUsed;
  pm_.MainHeader().LastUsedPageNo = readLastUsed;
  try {
    pm_.ShrinkFile(grownTotal - readTotal);
  } catch (...) {
  }
}

void TABSDatabaseFreeSpaceManager::ReadHeaderFields() {
  if (!pm_.SoleWriter()) pm_.ReadMainHeader();
  lastUsedPageNo_ = pm_.MainHeader().LastUsedPageNo;
  totalPageCount_ = pm_.MainHeader().TotalPageCount;
}

void TABSDatabaseFreeSpaceManager::StoreHeaderFields(int32_t readLastUsed, int32_t readTotal) {
  TABSMainHeader& h = pm_.MainHeader();
  if (lastUsedPageNo_ == readLastUsed && totalPageCount_ == readTotal) return;
  h.LastUsedPageNo = lastUsedPageNo_;
  h.TotalPageCount = totalPageCount_;
  pm_.WriteMainHeader();
}

int32_t TABSDatabaseFreeSpaceManager::AllocatePageNo() {
  // Declared outside the try block, so that the undo in the catch block still runs under the
  // header lock.
  Operation op(*this, 10499);
  ReadHeaderFields();
  const int32_t readLastUsed = lastUsedPageNo_, readTotal = totalPageCount_;
  growthCandidate_ = -1;
  try {
    int32_t pageNo = FindFreePage();
    if (pageNo < 0) pageNo = ExtendFile();
    if (pageNo > lastUsedPageNo_) lastUsedPageNo_ = pageNo;
    StoreHeaderFields(readLastUsed, readTotal);
    op.Succeeded();
    return pageNo;
  } catch (...) {
    UndoGrowth(readLastUsed, readTotal);
    // The header image holds the file's size as it is now.
    totalPageCount_ = pm_.MainHeader().TotalPageCount;
    try {
      StoreHeaderFields(readLastUsed, readTotal);
    } catch (...) {
    }
    throw;
  }
}

// Walks PFS pages, bytes and bits backwards and skips map pages, so a file with nothing else in
// use gives -1.
int32_t TABSDatabaseFreeSpaceManager::HighestUsedPage() {
  if (totalPageCount_ <= 0) return -1;
  for (int64_t j = (static_cast<int64_t>(totalPageCount_) - 1) / pagesPerPFS_; j >= 0; --j) {
    const uint8_t* bits = LoadPFS(j)->Data();
    for (int64_t i = dataSize_ - 1; i >= 0; --i) {
      if (bits[i] == 0) continue;
      for (int bit = 7; bit >= 0; --bit) {
        if (!((bits[i] >> bit) & 1)) continue;
        int64_t pageNo = j * pagesPerPFS_ + i * 8 + bit;
        // Bits past the end of the file belong to no page.
        if (pageNo < totalPageCount_ && !IsMapPage(static_cast<int32_t>(pageNo)))
          return static_cast<int32_t>(pageNo);
      }
    }
  }
  return -1;
}

void TABSDatabaseFreeSpaceManager::FreePageNo(int32_t pageNo) {
  Operation op(*this, 10500);
  ReadHeaderFields();
  const int32_t readLastUsed = lastUsedPageNo_, readTotal = totalPageCount_;
  try {
    SetPageUsed(pageNo, false);
    UpdateExtentState(pageNo);
    lastUsedPageNo_ = HighestUsedPage();
    int32_t freeTail = totalPageCount_ - lastUsedPageNo_ - 1;
    int32_t step = GrowthStep();
    // Whole steps are cut off: with 8-page extents, 100 pages and page 70 the last in use, the
    // tail is 29 and the step 10, so 20 pages go and 80 remain.
    if (freeTail >= step) {
      pm_.MainHeader().LastUsedPageNo = lastUsedPageNo_;
      pm_.ShrinkFile((freeTail / step) * step);
      totalPageCount_ = pm_.MainHeader().TotalPageCount;
    }
    StoreHeaderFields(readLastUsed, readTotal);
    op.Succeeded();
  } catch (...) {
    // A shrink may have changed the size before the failure, so the count is taken from the header
    // image again.
    totalPageCount_ = pm_.MainHeader().TotalPageCount;
    try {
      StoreHeaderFields(readLastUsed, readTotal);
    } catch (...) {
    }
    throw;
  }
}

}  // namespace tarvelon
