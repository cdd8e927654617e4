/*
 * Hands out pages to sessions and holds their changes back until commit or rollback. Clean pages
 * sit in shared_, while each session's record has a dirty list and the numbers of pages it added
 * or deleted. GetPage looks in the session's dirty list, then in shared_, then reads the page; the
 * last ReleasePage moves a changed shared page to the dirty list. Commit writes the dirty pages
 * and returns them to shared_ as room allows, whereas Rollback deletes them. Each page obtained
 * from GetPage or AddPage must be released before its session commits or rolls back.
 */
#include "storage/ABSPageManager.h"

#include <algorithm>
#include <random>

#include "support/ABSException.h"

namespace tarvelon {
namespace {

constexpr int32_t kMaxCachedPagesCap = 65536;

int32_t ComputeMaxCachedPages() {
  int64_t available = MemoryManager().GetAvailableMemory();
  // Unknown memory: the cap; the figure only bounds the clean-page cache.
  if (available <= 0) return kMaxCachedPagesCap;
  // One page per 1000 available bytes: 10,000,000 bytes allow 10000 pages, and from 65,536,000
  // bytes on the cap applies.
  return static_cast<int32_t>(std::min<int64_t>(available / 1000, kMaxCachedPagesCap));
}

}  // namespace

TABSPageManager::TABSPageManager(uint16_t pageSize, uint16_t pageHeaderSize)
    : pageSize_(pageSize), pageHeaderSize_(pageHeaderSize), maxCachedPages_(ComputeMaxCachedPages()) {}

TABSPageManager::~TABSPageManager() {
  shared_.FreeAll();
  // Destroying the records runs the destructors of their dirty lists, which delete the pages.
  // Orphans are in no list and need the loop below.
  sessions_.clear();
  for (TABSPage* page : orphans_) delete page;
}

void TABSPageManager::SetPageSize(uint16_t pageSize, uint16_t pageHeaderSize) {
  pageSize_ = pageSize;
  pageHeaderSize_ = pageHeaderSize;
}

int32_t TABSPageManager::RandomWriteCounter() {
  // One generator per thread, so concurrent calls share no state and need no lock.
  static thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<int32_t>(generator() % static_cast<uint32_t>(kABSInitialWriteCounterLimit));
}

int32_t TABSPageManager::GetTotalPageCount() { return totalPageCount_; }
// Answering false makes GetPage refresh an unchanged cached page on each call with checkCache set.
bool TABSPageManager::IsPageCacheValid(int32_t, TABSPage*) { return false; }
void TABSPageManager::SetPageCacheValid(int32_t, TABSPage*) {}

// Remembers the last record found, as calls tend to repeat a session. The pointer stays good while
// sessions_ grows, because the records are held through unique_ptr, but it must be reset whenever
// sessions_ is cleared.
TABSPageManager::SessionRecord* TABSPageManager::FindSession(int32_t session) const {
  if (lastSession_ && lastSession_->session == session) return lastSession_;
  for (const auto& record : sessions_)
    if (record->session == session) return lastSession_ = record.get();
  return nullptr;
}

TABSPageManager::SessionRecord* TABSPageManager::FindOrCreateSession(int32_t session) {
  if (SessionRecord* record = FindSession(session)) return record;
  sessions_.push_back(std::make_unique<SessionRecord>());
  sessions_.back()->session = session;
  return lastSession_ = sessions_.back().get();
}

// A shared page marked dirty counts only after its last release has moved it to the dirty list.
bool TABSPageManager::HasSessionChanges(int32_t session) const {
  SessionRecord* record = FindSession(session);
  return record && (record->dirty.Count() > 0 || !record->added.empty() || !record->deleted.empty());
}

bool TABSPageManager::OthersHoldAddedPages(int32_t except) const {
  for (const auto& record : sessions_)
    if (record->session != except && !record->added.empty()) return true;
  return false;
}

int32_t TABSPageManager::DirtyPageCount(int32_t session) const {
  SessionRecord* record = FindSession(session);
  return record ? record->dirty.Count() : 0;
}

// Takes the page out of its list first, so no list keeps a pointer to it. A page still in use is
// parked in orphans_, and the ReleasePage that brings UseCount to 0 deletes it.
void TABSPageManager::DiscardPage(TABSPage* page) {
  if (TABSSortedPageList* list = page->List()) list->Delete(page->PageNo);
  if (page->UseCount > 0) {
    orphans_.push_back(page);
    return;
  }
  delete page;
}

void TABSPageManager::DropSharedCopy(int32_t pageNo) {
  if (TABSPage* old = shared_.Find(pageNo)) DiscardPage(old);
}

// Only notes the number: Commit frees the page, and Rollback simply forgets the note.
void TABSPageManager::DeletePage(int32_t session, int32_t pageNo) {
  FindOrCreateSession(session)->deleted.push_back(pageNo);
}

TABSPage* TABSPageManager::AddPage(int32_t session, int16_t pageType) {
  SessionRecord* record = FindOrCreateSession(session);
  auto page = std::make_unique<TABSPage>(this);
  AllocatePage(page.get());
  // A new TABSPage starts with PageNo -1, so this value means AllocatePage assigned no number.
  if (page->PageNo == -1) throw EABSException(10484, "Invalid page number");
  page->AllocBuffer();
  // The caller already counts as a user and must call ReleasePage.
  page->UseCount = 1;
  page->IsDirty = true;
  page->FreshFromDisk = false;
  page->Session = session;
  if (page->HasHeader()) {
    page->SetPageType(pageType);
    page->SetWriteCounter(RandomWriteCounter());
  }
  // An allocated number may have been used before; a cached page under it would hold the old
  // content.
  DropSharedCopy(page->PageNo);
  record->dirty.Insert(page.get());
  record->added.push_back(page->PageNo);
  return page.release();
}

// A cached page of the wrong type is as wrong as one just read: the check
// holds however the page is reached.
void TABSPageManager::CheckExpectedType(const TABSPage* page, int32_t expectedType) const {
  if (!checksOff_ && page->HasHeader() && expectedType != kAnyPageType && page->PageType() != expectedType)
    throw EABSException::CreateFmt(10486, "Invalid page type. Possible data corruption. Expecting type %d, but found %d",
                                   {expectedType, static_cast<int>(page->PageType())});
}

TABSPage* TABSPageManager::GetPage(int32_t session, int32_t pageNo, bool checkCache, int32_t expectedType) {
  if (session == kInvalidSessionID) throw EABSException(10483, "Invalid Session ID");
  TABSPage* page = nullptr;
  // The session's own changes come first, so it sees what it has written before the commit.
  if (SessionRecord* record = FindSession(session)) page = record->dirty.Find(pageNo);
  if (page) {
    CheckExpectedType(page, expectedType);
  } else {
    page = shared_.Find(pageNo);
    if (page) {
      // Only one session at a time may use a shared page. ReleasePage relies on this when it files
      // a changed page under page->Session.
      if (page->UseCount > 0 && page->Session != session)
        throw EABSException(10487, "Page is used by other session");
      if (checkCache && !IsPageCacheValid(session, page)) {
        RefreshPage(page);
        SetPageCacheValid(session, page);
      }
      CheckExpectedType(page, expectedType);
    } else {
      auto fresh = std::make_unique<TABSPage>(this);
      fresh->PageNo = pageNo;
      // The list holds a plain pointer while fresh still owns the page. On failure the entry must
      // therefore be removed before unwinding deletes the page, and release() comes only after the
      // checks have passed.
      shared_.Insert(fresh.get());
      // A page that cannot be read or is of the wrong type stays out of the cache.
      try {
        if (!ReadPage(fresh.get()))
          throw EABSException::CreateFmt(10485, "Error reading database file page. Page No: %d, type %d",
                                         {pageNo, expectedType});
        CheckExpectedType(fresh.get(), expectedType);
      } catch (...) {
        shared_.Delete(pageNo);
        throw;
      }
      page = fresh.release();
      SetPageCacheValid(session, page);
    }
  }
  page->Session = session;
  ++page->UseCount;
  return page;
}

void TABSPageManager::ReleasePage(TABSPage* page) {
  if (page->UseCount > 0 && --page->UseCount == 0) page->FreshFromDisk = false;
  TABSSortedPageList* list = page->List();
  if (!list) {
    // Discarded while in use: its last user frees it.
    if (page->UseCount == 0) {
      auto it = std::find(orphans_.begin(), orphans_.end(), page);
      if (it != orphans_.end()) {
        orphans_.erase(it);
        delete page;
      }
    }
    return;
  }
  // A page in a dirty list stays there until commit or rollback; only shared pages are moved or
  // evicted.
  if (list != &shared_) return;
  if (page->UseCount == 0) {
    if (page->IsDirty) {
      // Delete must precede Insert, because a page has a single list pointer and one pair of chain
      // links.
      shared_.Delete(page->PageNo);
      FindOrCreateSession(page->Session)->dirty.Insert(page);
      return;
    }
    shared_.Touch(page);
  }
  // Evicts at most one page per release, and none if the oldest is in use, so the cache can stay
  // above its limit for a while. The page just released may itself be the one deleted, so callers
  // must not touch it afterwards.
  if (shared_.Count() > maxCachedPages_) {
    TABSPage* oldest = shared_.Oldest();
    if (oldest && oldest->UseCount == 0) {
      shared_.Delete(oldest->PageNo);
      delete oldest;
    }
  }
}

void TABSPageManager::Commit(int32_t session) {
  // Checked before anything is freed or written, so this error leaves the session's changes as
  // they were.
  for (int32_t i = 0; i < shared_.Count(); ++i) {
    TABSPage* page = shared_.Item(i);
    if (page->Session == session && page->UseCount > 0)
      throw EABSException(10488, "Some session pages not released");
  }
  SessionRecord* record = FindSession(session);
  if (!record) return;
  while (!record->deleted.empty()) {
    int32_t pageNo = record->deleted.front();
    // The number leaves the list only after FreePage returns, so a failure keeps it noted.
    // Dropping the dirty copy next keeps a deleted page from being written below.
    FreePage(pageNo);
    record->deleted.erase(record->deleted.begin());
    if (TABSPage* copy = record->dirty.Find(pageNo)) DiscardPage(copy);
    DropSharedCopy(pageNo);
  }
  // From here on a Rollback no longer frees the pages this session added, even if a write below
  // fails.
  record->added.clear();
  // The pages are written in page order; those written leave the dirty list
  // together, also when a write fails, so that a failed write leaves exactly
  // the unwritten pages to the rollback.
  int32_t written = 0;
  std::vector<TABSPage*> pages;
  pages.reserve(static_cast<size_t>(record->dirty.Count()));
  auto settleWritten = [&] {
    // DeleteFirst removes by position, which is right only if the written pages still lead the
    // list. If page 4 was written and page 2 then came in, Item(0) is 2, so page 4 is deleted by
    // number instead.
    bool prefix = true;  // nothing came into the list in front of them
    for (int32_t i = 0; i < written && prefix; ++i) prefix = record->dirty.Item(i) == pages[static_cast<size_t>(i)];
    if (prefix) record->dirty.DeleteFirst(written);
    else
      for (TABSPage* page : pages) record->dirty.Delete(page->PageNo);
    written = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
      TABSPage* page = pages[i];
      try {
        // Insert rejects duplicate numbers, so an older shared copy must go first.
        DropSharedCopy(page->PageNo);
        if (shared_.Count() < maxCachedPages_) shared_.Insert(page);
        else delete page;
      } catch (...) {
        // Written and out of every list: the rest are only freed.
        for (size_t j = i; j < pages.size(); ++j) delete pages[j];
        throw;
      }
    }
  };
  try {
    // Count() is read again on each pass, so pages that join behind the current one are written
    // too.
    while (written < record->dirty.Count()) {
      TABSPage* page = record->dirty.Item(written);
      if (!page->IsDirty) throw EABSException(10489, "Invalid page");
      if (page->UseCount > 0) throw EABSException(10490, "Cannot write used page");
      WritePage(page);
      page->IsDirty = false;
      pages.push_back(page);
      ++written;
    }
  } catch (...) {
    try {
      settleWritten();
    } catch (...) {
      // The write's failure is the one reported.
    }
    throw;
  }
  settleWritten();
}

void TABSPageManager::Rollback(int32_t session) {
  // Advances even when the session has no record and nothing is undone.
  ++generation_;
  SessionRecord* record = FindSession(session);
  if (!record) return;
  while (record->dirty.Count() > 0) {
    TABSPage* page = record->dirty.Item(0);
    if (!page->IsDirty) throw EABSException(10491, "Invalid index page");
    // A page in use stops the rollback here: pages with lower numbers are already gone, the rest
    // stay listed and no added page has been freed.
    if (page->UseCount > 0) throw EABSException(10492, "Cannot remove used page");
    record->dirty.Delete(page->PageNo);
    delete page;
  }
  while (!record->added.empty()) {
    int32_t pageNo = record->added.front();
    // Unlike in Commit, the number is removed before FreePage, so a failing call is not repeated
    // by a later Rollback.
    record->added.erase(record->added.begin());
    FreePage(pageNo);
  }
  record->deleted.clear();
}

void TABSPageManager::FreeAllPages() {
  ++generation_;
  bool uncommitted = false;
  // Looked up before the records go, but reported only at the end: when the exception is thrown,
  // the uncommitted pages are already deleted.
  for (const auto& record : sessions_)
    if (record->dirty.Count() > 0) uncommitted = true;
  shared_.FreeAll();
  sessions_.clear();
  lastSession_ = nullptr;
  // Orphans are deleted even though they still have users, so page pointers obtained earlier must
  // not be used or released after this call.
  for (TABSPage* page : orphans_) delete page;
  orphans_.clear();
  if (uncommitted) throw EABSException(10493, "Cannot free non-commited pages");
}

}  // namespace tarvelon
