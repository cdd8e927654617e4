// Which page numbers of a database file are in use.
//
// Two kinds of map pages record it inside the file (D = PageSize - 40 data
// bytes a page, E = ExtentPageCount):
//  - PFS pages (type 3), one bit a page: PFS page j lies at page j*D*8 and
//    records pages j*D*8 onward, page p in bit p mod 8 (least significant
//    first) of data byte (p mod D*8) div 8. Set = in use.
//  - EAM pages (type 2), two bits an extent of E pages: EAM page i lies at
//    page i*D*4*E, or one page further when that is a PFS position, and
//    records extents i*D*4 onward, extent k in bits 2*(k mod 4) of data byte
//    (k mod D*4) div 4: 3 = every page used, 1 = some page free, 0 = not
//    recorded yet.
// Map pages are marked in use in their own PFS page, are read into private
// page objects (never the session cache), are written back at once when
// changed and are never enciphered. Page 0 is the first PFS page, page 1 the
// first EAM page.
//
// All work happens under the header lock after re-reading the main header,
// so several processes may allocate in one file. A sole writer (the file
// held exclusively for writing) skips the re-reads: its header image and
// the map pages its last successful operation loaded are the file's.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "storage/ABSPage.h"

namespace tarvelon {

class TABSDiskPageManager;

class TABSDatabaseFreeSpaceManager {
 public:
  // Takes E, LastUsedPageNo and TotalPageCount from the page manager's
  // header image.
  explicit TABSDatabaseFreeSpaceManager(TABSDiskPageManager& pageManager);
  ~TABSDatabaseFreeSpaceManager();
  TABSDatabaseFreeSpaceManager(const TABSDatabaseFreeSpaceManager&) = delete;
  TABSDatabaseFreeSpaceManager& operator=(const TABSDatabaseFreeSpaceManager&) = delete;

  // A free page number, marked in use; grows the file when none is free.
  int32_t AllocatePageNo();
  // Marks the page free; shrinks the file once its free tail is long enough.
  void FreePageNo(int32_t pageNo);
  bool IsMapPage(int32_t pageNo) const;
  // "Cannot delete PFS or EAM page. PageNo=%d" for a map page.
  void CheckNotMapPage(int32_t pageNo) const;
  // The page's PFS bit; false when its PFS page lies beyond LastUsedPageNo.
  bool IsPageUsed(int32_t pageNo);
  // Pages the file grows or shrinks by: 6 for an empty file, else the larger
  // of TotalPageCount div 10 and E.
  int32_t GrowthStep() const;

  int64_t PagesPerPFSPage() const { return pagesPerPFS_; }
  int64_t PagesPerEAMPage() const { return pagesPerEAM_; }
  int32_t EAMPageNo(int64_t eamIndex) const;
  int32_t LastUsedPageNo() const { return lastUsedPageNo_; }
  int32_t TotalPageCount() const { return totalPageCount_; }

 private:
  class Operation;

  void CheckAddressable(int32_t pageNo) const;
  TABSPage* LoadPFS(int64_t pfsIndex);
  TABSPage* LoadEAM(int64_t eamIndex);
  TABSPage* LoadMapPage(std::unique_ptr<TABSPage>& slot, int64_t& slotIndex, int64_t index, int32_t pageNo,
                        int16_t pageType);
  void WriteMapPage(TABSPage* page);
  void CreateMapPage(int32_t pageNo, int16_t pageType);
  void ForgetMapPages();
  void SetPageUsed(int32_t pageNo, bool used, bool tolerant = false);
  void UpdateExtentState(int32_t pageNo);
  // The index of the last EAM page that lies inside the file.
  int64_t LastEAMInFile() const;
  int32_t FindFreePage();
  int32_t SearchEAM(int64_t eamIndex);
  int32_t ExtendFile();
  // After a failed allocation: shrinks a file grown by it back to readTotal.
  void UndoGrowth(int32_t readLastUsed, int32_t readTotal);
  int32_t HighestUsedPage();
  void ReadHeaderFields();
  void StoreHeaderFields(int32_t readLastUsed, int32_t readTotal);

  TABSDiskPageManager& pm_;
  int64_t extentPages_;
  int64_t dataSize_;
  int64_t pagesPerPFS_;
  int64_t extentsPerEAM_;
  int64_t pagesPerEAM_;
  int32_t firstRepeat_;  // the smaller of the two map strides: the first map page after page 1 lies there or later
  int32_t lastUsedPageNo_;
  int32_t totalPageCount_;
  // The page last found not to be a map page: a scan asks about each page
  // once per record it reads from it.
  mutable std::atomic<int32_t> lastPlainPage_{-1};
  // Map pages loaded during the current operation (under the header lock).
  bool inOperation_ = false;
  std::unique_ptr<TABSPage> pfs_;
  int64_t pfsIndex_ = -1;
  std::unique_ptr<TABSPage> eam_;
  int64_t eamIndex_ = -1;
  // The page the current allocation's growth marked in use, or -1.
  int32_t growthCandidate_ = -1;
};

}  // namespace tarvelon
