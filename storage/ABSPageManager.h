// The page cache and its page transactions.
//
// Every page the engine reads or changes passes through a page manager. Clean
// pages (and pages being used) sit in the shared list; a page that a session
// changed moves, when the session lets go of it, to that session's private
// dirty list, where other sessions cannot see it: they read the version in
// the file. Commit writes a session's dirty pages in page-number order and
// puts them into the shared list; Rollback throws them away and gives the
// session's new page numbers back.
//
// Sessions are int32 identifiers: -2 is the engine's own system session,
// 0 and up are user sessions, -1 is invalid.
//
// Using pages. A page from GetPage or AddPage is owned by the manager; the
// caller has one use of it, which ReleasePage gives back. Hold that use in a
// TABSPageHold (below), which gives it back on every path, exceptions
// included:
//
//   TABSPageHold page = pm.HoldPage(session, pageNo, false, ptTableRecord);
//   std::memcpy(page->Data(), bytes, size);
//   page->IsDirty = true;   // after every change of the buffer
//
// A used page stays valid, at the same address, until its last use is given
// back, even when the manager discards it meanwhile (Commit of a deleted
// page, AddPage that reuses its number); after that the pointer must not be
// touched. FreeAllPages and the manager's destruction free every page, used
// or not: give every use back before either. The manager takes no lock of
// its own; its owner serialises all calls.
//
// After an error. Every operation below leaves the cache consistent when it
// raises: a page that failed to be read or checked is not cached and no use
// of it is taken, and a use taken before the error is still held by its
// TABSPageHold, so giving it back is always safe. Once the session's uses
// are given back, Rollback undoes whatever the failed operation left (a
// failed Commit included), and FreeAllPages is safe in any state.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "storage/ABSPage.h"

namespace tarvelon {

class TABSPageHold;

inline constexpr int32_t kSystemSessionID = -2;
inline constexpr int32_t kInvalidSessionID = -1;

class TABSPageManager {
 public:
  // pageHeaderSize is 40 for disk pages, 0 where pages carry no header.
  TABSPageManager(uint16_t pageSize, uint16_t pageHeaderSize);
  virtual ~TABSPageManager();
  TABSPageManager(const TABSPageManager&) = delete;
  TABSPageManager& operator=(const TABSPageManager&) = delete;

  uint16_t PageSize() const { return pageSize_; }
  uint16_t PageHeaderSize() const { return pageHeaderSize_; }
  uint16_t PageDataSize() const { return static_cast<uint16_t>(pageSize_ - pageHeaderSize_); }

  // Clean pages the shared list may hold: available memory / 1000, at most
  // 65536 (fixed at construction; tests may lower it).
  int32_t MaxCachedPages() const { return maxCachedPages_; }
  void SetMaxCachedPages(int32_t count) { maxCachedPages_ = count; }
  bool MultiUser() const { return multiUser_; }
  // While set, GetPage skips the page-type check and reading the checksum
  // test.
  bool ChecksOff() const { return checksOff_; }
  void SetChecksOff(bool off) { checksOff_ = off; }

  // The number of pages the file holds (base: the stored count).
  virtual int32_t GetTotalPageCount();
  // Multi-user cache validation of a cached page for a session (base: never
  // valid; nothing recorded).
  virtual bool IsPageCacheValid(int32_t session, TABSPage* page);
  virtual void SetPageCacheValid(int32_t session, TABSPage* page);
  // Gives page a page number and a buffer. The storage kind raises its own
  // allocation errors; nothing is changed when it does.
  virtual void AllocatePage(TABSPage* page) = 0;
  // Returns a page number for reuse.
  virtual void FreePage(int32_t pageNo) = 0;
  // Fills page from its page number; false when it could not be read. A page
  // that was read but fails its checksum raises (see the storage kind).
  [[nodiscard]] virtual bool ReadPage(TABSPage* page) = 0;
  virtual void WritePage(TABSPage* page) = 0;
  // Schedules pageNo for release at the session's commit; the page stays
  // readable until then, and Rollback forgets the request.
  virtual void DeletePage(int32_t session, int32_t pageNo);

  // The page for use by session: its dirty copy, else the cached copy (with
  // checkCache, refreshed first when the storage kind says it is stale),
  // else the page read from the file. The caller gets one use of the page
  // (hold it in a TABSPageHold, see HoldPage); the manager owns the page.
  // Unless ChecksOff, a page with a header whose type is not expectedType
  // (kAnyPageType: any) is refused however it is reached.
  // Raises, and then takes no use of the page and keeps no page it read:
  //   10483 "Invalid Session ID" (session -1);
  //   10485 "Error reading database file page. Page No: %d, type %d" (a read failed);
  //   10486 "Invalid page type. Possible data corruption. Expecting type %d, but found %d";
  //   10487 "Page is used by other session" (a cached page another session uses);
  //   and what ReadPage or the refresh raise (checksum, decipher).
  virtual TABSPage* GetPage(int32_t session, int32_t pageNo, bool checkCache = false,
                            int32_t expectedType = kAnyPageType);
  // Writes the session's dirty pages in page-number order (first freeing the
  // page numbers it deleted) and moves them into the shared list. It does
  // not flush: the writes reach the medium when the owner flushes the file.
  // Raises 10488 "Some session pages not released" (nothing done) while a
  // shared page of the session is in use; 10489 "Invalid page" and 10490
  // "Cannot write used page" for a page of the dirty list that is clean or
  // in use; and what FreePage and WritePage raise. A failed commit leaves the
  // pages it has not yet written in the session's dirty list, so that
  // Rollback throws exactly those away; pages written before the failure are
  // in the file and the cache.
  virtual void Commit(int32_t session);

  // A new page of the type, dirty, private to the session, with one use for
  // the caller (hold it in a TABSPageHold, see HoldNewPage). Raises 10484
  // "Invalid page number" when AllocatePage gave none, and what AllocatePage
  // raises; nothing is added then.
  TABSPage* AddPage(int32_t session, int16_t pageType);
  // Gives back one use of page (from GetPage or AddPage). When the last use
  // ends, a changed shared page moves to its session's dirty list and the
  // oldest unused clean page may be dropped from a full cache. A page
  // discarded while in use is freed here. Raises only when memory for the
  // session's list cannot be had.
  void ReleasePage(TABSPage* page);
  // Throws the session's dirty pages away and gives its added page numbers
  // back (FreePage); its deleted page numbers are forgotten. Raises 10491
  // "Invalid index page" or 10492 "Cannot remove used page" for a page of
  // the dirty list that is clean or still in use (the pages before it are
  // gone then).
  void Rollback(int32_t session);

  // The same as GetPage and AddPage, with the use held.
  [[nodiscard]] TABSPageHold HoldPage(int32_t session, int32_t pageNo, bool checkCache = false,
                                      int32_t expectedType = kAnyPageType);
  [[nodiscard]] TABSPageHold HoldNewPage(int32_t session, int16_t pageType);

  // True when the session holds dirty pages or page numbers added or deleted.
  bool HasSessionChanges(int32_t session) const;
  // True when a session other than except holds added page numbers (pages
  // it allocated and has neither committed nor rolled back).
  bool OthersHoldAddedPages(int32_t except) const;
  // Grows whenever pages go back to an earlier state (Rollback, FreeAllPages),
  // so that a position remembered in a page can be known to be stale.
  uint64_t Generation() const { return generation_; }
  // Frees every cached page and forgets every session; raises 10493 "Cannot
  // free non-commited pages" (after freeing) when a session still held
  // dirty pages. Pages still in use are freed as well (see above).
  void FreeAllPages();

  // For inspection: the shared list and a session's dirty page count.
  const TABSSortedPageList& SharedList() const { return shared_; }
  int32_t DirtyPageCount(int32_t session) const;

 protected:
  // Pages went back to an earlier state outside Rollback and FreeAllPages
  // (the file put back from a journal): positions remembered in pages are
  // stale.
  void PagesWentBack() { ++generation_; }
  struct SessionRecord {
    int32_t session;
    TABSSortedPageList dirty;
    std::vector<int32_t> added;
    std::vector<int32_t> deleted;
  };

  void SetPageSize(uint16_t pageSize, uint16_t pageHeaderSize);
  void SetMultiUser(bool multiUser) { multiUser_ = multiUser; }
  SessionRecord* FindSession(int32_t session) const;
  SessionRecord* FindOrCreateSession(int32_t session);
  // Brings a shared page up to date with the file (multi-user refresh).
  virtual void RefreshPage(TABSPage* page) {}
  // A random WriteCounter for a new page, below 3FFFFFFF.
  static int32_t RandomWriteCounter();

  int32_t totalPageCount_ = 0;

 private:
  // Raises 10486 when page has a header of another type than expectedType.
  void CheckExpectedType(const TABSPage* page, int32_t expectedType) const;
  // Takes page out of its list and frees it, or, while it is still in use,
  // leaves it to be freed by its last ReleasePage.
  void DiscardPage(TABSPage* page);
  void DropSharedCopy(int32_t pageNo);

  uint16_t pageSize_;
  uint16_t pageHeaderSize_;
  int32_t maxCachedPages_;
  bool multiUser_ = false;
  bool checksOff_ = false;
  uint64_t generation_ = 0;
  TABSSortedPageList shared_;
  std::vector<std::unique_ptr<SessionRecord>> sessions_;
  mutable SessionRecord* lastSession_ = nullptr;
  std::vector<TABSPage*> orphans_;  // discarded while in use
};

// One use of one page, given back (ReleasePage) when the hold ends or lets go
// early. A hold may hold nothing; it can be moved, not copied, so several
// pages can be held across calls that raise (a B-tree path, a chain walk).
// The page belongs to its manager, which must outlive the hold.
class TABSPageHold {
 public:
  TABSPageHold() noexcept = default;
  // Takes over one use of page (nullptr: holds nothing).
  explicit TABSPageHold(TABSPage* page) noexcept : page_(page) {}
  TABSPageHold(TABSPageHold&& other) noexcept : page_(other.page_) { other.page_ = nullptr; }
  TABSPageHold& operator=(TABSPageHold&& other) noexcept {
    if (this != &other) {
      Release();
      page_ = other.page_;
      other.page_ = nullptr;
    }
    return *this;
  }
  // ReleasePage raises only when memory runs out while a changed page moves
  // to its session's list; in a destructor that ends the program rather
  // than lose the change unseen. Call Release to see such an error.
  ~TABSPageHold() { Release(); }
  TABSPageHold(const TABSPageHold&) = delete;
  TABSPageHold& operator=(const TABSPageHold&) = delete;

  TABSPage* operator->() const noexcept { return page_; }
  TABSPage& operator*() const noexcept { return *page_; }
  TABSPage* get() const noexcept { return page_; }
  TABSPage* Page() const noexcept { return page_; }
  explicit operator bool() const noexcept { return page_ != nullptr; }

  // Gives the held use back, then holds page. Each page handed in carries
  // its own use, so the old use is given back even when it is the same page.
  void Reset(TABSPage* page = nullptr) {
    TABSPage* old = page_;
    page_ = page;
    if (old) old->PageManager()->ReleasePage(old);
  }
  // Gives the use back now; the hold then holds nothing.
  void Release() { Reset(nullptr); }

 private:
  TABSPage* page_ = nullptr;
};

inline TABSPageHold TABSPageManager::HoldPage(int32_t session, int32_t pageNo, bool checkCache,
                                              int32_t expectedType) {
  return TABSPageHold(GetPage(session, pageNo, checkCache, expectedType));
}

inline TABSPageHold TABSPageManager::HoldNewPage(int32_t session, int16_t pageType) {
  return TABSPageHold(AddPage(session, pageType));
}

}  // namespace tarvelon
