/*
 * Manages a page's buffer and session stamps, and keeps listed pages findable both by number and
 * by recency. A list holds two parallel arrays sorted by page number, one of numbers and one of
 * page pointers, plus a chain in stamp order that runs through the pages themselves. Insertion and
 * removal update both structures, which must describe the same pages. Delete and DeleteFirst leave
 * the page to the caller, while FreeAll and the destructor delete what is still listed.
 */
#include "storage/ABSPage.h"

#include <algorithm>
#include <cstring>

#include "storage/ABSPageManager.h"
#include "support/ABSException.h"

namespace tarvelon {

TABSPage::TABSPage(TABSPageManager* pageManager)
    : pageManager_(pageManager), pageSize_(pageManager->PageSize()), headerSize_(pageManager->PageHeaderSize()) {}

void TABSPage::AllocBuffer() {
  if (!buffer_.data()) buffer_ = TABSBuffer(pageSize_, true);
}

void TABSPage::ResizeBuffer(uint32_t newSize) {
  if (!buffer_.data()) throw EABSException(10477, "Invalid page buffer. Buffer is Nil");
  // Growth leaves pageSize_ as it was, so DataSize() still describes the original page.
  if (newSize < pageSize_) throw EABSException(10478, "Invalid page modification");
  buffer_.Resize(newSize, true);
}

bool TABSPage::GetSessionStamp(int32_t session, int32_t* stamp) const {
  // Entry 0 belongs to session -2, so session 0 reads stamps_[2]; an index past the end means no
  // stamp was set.
  size_t index = static_cast<size_t>(session + 2);
  if (session < -2 || index >= stamps_.size() || !stamps_[index].valid) return false;
  *stamp = stamps_[index].stamp;
  return true;
}

void TABSPage::SetSessionStamp(int32_t session, int32_t stamp) {
  if (session < -2) return;
  size_t index = static_cast<size_t>(session + 2);
  // Entries added here start out invalid, so sessions in between still report no stamp.
  if (index >= stamps_.size()) stamps_.resize(index + 1);
  stamps_[index] = {stamp, true};
}

// ---------------------------------------------------------------------------

TABSSortedPageList::~TABSSortedPageList() { FreeAll(); }

// Finds the first index whose key is not below pageNo, which is also where Insert places a new
// page. With keys 3, 7 and 9, page 8 gives index 2 and found = false.
int32_t TABSSortedPageList::IndexOf(int32_t pageNo, bool* found) const {
  int32_t lo = 0, hi = count_;
  while (lo < hi) {
    int32_t mid = lo + (hi - lo) / 2;
    if (Key(mid) < pageNo) lo = mid + 1;
    else hi = mid;
  }
  *found = lo < count_ && Key(lo) == pageNo;
  return lo;
}

TABSPage* TABSSortedPageList::Find(int32_t pageNo) const {
  // The unsigned cast keeps the slot within 0 to 63 even for a negative number. Pages 5 and 69
  // share slot 5 and replace each other's hint.
  int32_t& hint = hints_[static_cast<uint32_t>(pageNo) % kHintSlots];
  if (hint < count_ && Key(hint) == pageNo) return PageAt(hint);
  bool found;
  int32_t i = IndexOf(pageNo, &found);
  if (!found) return nullptr;
  hint = i;
  return PageAt(i);
}

void TABSSortedPageList::SetCapacity(int32_t capacity) {
  keys_.Resize(static_cast<uint64_t>(capacity) * sizeof(int32_t));
  pages_.Resize(static_cast<uint64_t>(capacity) * sizeof(TABSPage*));
  capacity_ = capacity;
}

void TABSSortedPageList::Unchain(TABSPage* page) {
  if (page->older_) page->older_->newer_ = page->newer_;
  else oldest_ = page->newer_;
  if (page->newer_) page->newer_->older_ = page->older_;
  else newest_ = page->older_;
  page->older_ = page->newer_ = nullptr;
}

void TABSSortedPageList::ChainNewest(TABSPage* page) {
  page->accessStamp_ = ++stampCounter_;
  page->older_ = newest_;
  page->newer_ = nullptr;
  if (newest_) newest_->newer_ = page;
  else oldest_ = page;
  newest_ = page;
}

void TABSSortedPageList::Insert(TABSPage* page) {
  bool found;
  int32_t i = IndexOf(page->PageNo, &found);
  if (found)
    throw EABSException::CreateFmt(10479, "TSortedPageList.Insert - duplicate key = %d, itemCount = %d",
                                   {page->PageNo, count_});
  // Growing comes before any entry moves, so a failed allocation leaves the listed pages as they
  // were. From empty, the capacity runs 1000, 3000, 7000, 15000, 25000.
  if (count_ == capacity_) {
    SetCapacity(capacity_ + growStep_);
    growStep_ = std::min(growStep_ * 2, 10000);
  }
  MoveEntries(i, i + 1, count_ - i);
  SetEntry(i, page->PageNo, page);
  ++count_;
  page->list_ = this;
  ChainNewest(page);
}

void TABSSortedPageList::Delete(int32_t pageNo) {
  if (count_ == 0) throw EABSException(10480, "TSortedPageList.Delete - no elements in array!");
  bool found;
  int32_t i = IndexOf(pageNo, &found);
  if (!found)
    throw EABSException::CreateFmt(10481, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                                   {pageNo, count_});
  TABSPage* page = PageAt(i);
  MoveEntries(i + 1, i, count_ - i - 1);
  --count_;
  Unchain(page);
  page->list_ = nullptr;
  // More than one step must be free, so the reduced capacity still exceeds count_: with capacity
  // 3000 and step 1000, falling to 1999 pages gives 2000.
  if (capacity_ - count_ > shrinkStep_) {
    SetCapacity(capacity_ - shrinkStep_);
    shrinkStep_ = std::min(shrinkStep_ * 2, 10000);
  }
}

void TABSSortedPageList::DeleteFirst(int32_t count) {
  if (count <= 0) return;
  if (count > count_)
    throw EABSException::CreateFmt(10481, "TSortedPageList.Delete - element not found, key = %d, itemCount = %d",
                                   {count, count_});
  for (int32_t i = 0; i < count; ++i) {
    TABSPage* page = PageAt(i);
    Unchain(page);
    page->list_ = nullptr;
  }
  MoveEntries(count, 0, count_ - count);
  count_ -= count;
  // Emptied, the arrays go; otherwise they keep their size (which cannot fail).
  if (count_ == 0) {
    keys_.Reset();
    pages_.Reset();
    capacity_ = 0;
    growStep_ = shrinkStep_ = 1000;
  }
}

void TABSSortedPageList::Touch(TABSPage* page) {
  if (page->list_ != this) throw EABSException(10482, "Page not found");
  // The newest page is already at the end of the chain, so a higher stamp keeps the order without
  // relinking.
  if (page == newest_) {
    page->accessStamp_ = ++stampCounter_;
    return;
  }
  Unchain(page);
  ChainNewest(page);
}

void TABSSortedPageList::FreeAll() {
  for (int32_t i = 0; i < count_; ++i) {
    TABSPage* page = PageAt(i);
    page->list_ = nullptr;
    page->older_ = page->newer_ = nullptr;
    delete page;
  }
  // A zero count also disables leftover hints, since Find rejects a hint that is not below count_.
  count_ = 0;
  oldest_ = newest_ = nullptr;
  keys_.Reset();
  pages_.Reset();
  capacity_ = 0;
  growStep_ = shrinkStep_ = 1000;
}

}  // namespace tarvelon
