/*
 * Keeps a disk table's fixed-size records in the slots of record pages, each of which starts with
 * a bitmap of its used slots. A B-tree page index holds the record count of each page and serves
 * the search for room, the walk from page to page and the conversion between records and ordinals.
 * Inserts do not update it at once: a hint per session collects the count for the page last
 * inserted into, and Index(session) writes it out before handing over the index. Code that reads
 * or changes counts should therefore go through Index. Record pages are fetched through
 * GetRecordPage and held in a TABSPageHold.
 */
#include "storage/ABSRecordManager.h"

#include <algorithm>
#include <cstring>

#include "storage/ABSBTreePage.h"
#include "storage/ABSDatabaseHeader.h"
#include "storage/ABSPageManager.h"
#include "support/ABSException.h"

namespace tarvelon {

TABSDiskRecordManager::TABSDiskRecordManager(TABSPageManager& pageManager, int32_t tableID,
                                             const TABSFieldDefs& fields, int32_t pageIndexRoot)
    : pm_(pageManager),
      tableID_(tableID),
      fields_(fields),
      recordSize_(fields.StoredRecordSize()),
      recordsPerPage_(tarvelon::RecordsPerPage(pageManager.PageDataSize(), recordSize_)),
      bitmapSize_(SlotBitmapSize(recordsPerPage_)),
      converter_(fields) {
  // Slots are numbered by a uint16, so no page may hold more.
  if (recordsPerPage_ > 65535) recordsPerPage_ = 65535, bitmapSize_ = SlotBitmapSize(recordsPerPage_);
  // Checked before the page index is built, because the index is given recordsPerPage_, and the
  // physical record numbers divide by it.
  if (recordsPerPage_ <= 0)
    throw EABSException(30242,
                        "Cannot create table. Record is too large to fit in current database page. Please increase "
                        "page size of database file or decrease record size");
  pageIndex_ = std::make_unique<TABSBTreeRecordPageIndex>(&pm_, pageIndexRoot, recordsPerPage_);
}

TABSDiskRecordManager::~TABSDiskRecordManager() = default;

void TABSDiskRecordManager::RebuildPageIndex(int32_t session, const std::function<bool(int32_t)>& pageUsed) {
  // The counts are taken anew from the bitmaps, which already include the pending inserts; keeping
  // the hints would count those twice.
  hints_.clear();
  if (pageIndex_->RootPageNo() == -1) pageIndex_->CreateIndex(session);
  else pageIndex_->EmptyIndex(session);
  recordCount_ = 0;
  const int32_t total = pm_.GetTotalPageCount();
  for (int32_t pageNo = 1; pageNo < total; ++pageNo) {
    int32_t count = 0;
    // Each page is tried on its own, so one that raises is skipped and the scan goes on.
    try {
      if (!pageUsed(pageNo)) continue;
      TABSPageHold page(pm_.GetPage(session, pageNo, pm_.MultiUser(), kAnyPageType));
      // The page was asked for with kAnyPageType, so pages of other kinds arrive here and are
      // sorted out by this test instead of raising.
      const bool ours = page->PageType() == kRecordPageType && page->OwnerTableID() == tableID_ &&
                        page->WriteCounter() <= kABSWriteCounterWrap;
      if (ours) count = CountUsedSlots(page->Data(), recordsPerPage_);
    } catch (const EABSException&) {
      continue;  // unreadable (or a map page): not the table's
    }
    // Pages without records stay out of the index, which matches DeleteRecord, where a page that
    // becomes empty is given up.
    if (count == 0) continue;
    pageIndex_->SetPageCount(session, pageNo, count);
    recordCount_ += count;
  }
}

int32_t TABSDiskRecordManager::CreatePageIndex(int32_t session) { return Index(session).CreateIndex(session); }

bool TABSDiskRecordManager::AcceptsPage(const TABSPage& page) const {
  if (!pageChecks_) return true;
  return page.WriteCounter() <= kABSWriteCounterWrap && page.PageType() == kRecordPageType &&
         page.OwnerTableID() == tableID_;
}

// Checks the range only; whether the slot is used, and whether the page is the table's, is known
// only once the page is read.
bool TABSDiskRecordManager::IsSlot(const TABSRecordID& id) const {
  return id.PageNo >= 0 && id.SlotNo < recordsPerPage_;
}

// The page comes with one use that the caller must give back. For a page that is not the table's
// the result is nullptr and the use is already returned.
TABSPage* TABSDiskRecordManager::GetRecordPage(int32_t session, int32_t pageNo) {
  TABSPage* page = pm_.GetPage(session, pageNo, checkCache_, kAnyPageType);
  if (!AcceptsPage(*page)) {
    pm_.ReleasePage(page);
    return nullptr;
  }
  // Slot offsets are computed without further checks, so a page too short for the full layout is
  // refused here.
  if (static_cast<int32_t>(page->DataSize()) < RecordPageUsedSize(recordsPerPage_, recordSize_)) {
    pm_.ReleasePage(page);
    throw EABSException(30250, "Invalid number of records on page");
  }
  return page;
}

void TABSDiskRecordManager::FreeAllPages(int32_t session, bool drop) {
  // Pages that only pending counts know of are listed first, to be freed too.
  PageIndex();
  hints_.clear();
  if (pageIndex_->RootPageNo() != -1) {
    int32_t pageNo = 0;
    uint16_t count = 0;
    std::vector<int32_t> pages;
    for (bool more = Index(session).FirstPage(session, pageNo, count); more;
         more = Index(session).NextPage(session, pageNo, count))
      pages.push_back(pageNo);
    // Deleting starts only after the walk is complete, so the index is not walked while pages are
    // being given up.
    for (int32_t p : pages) pm_.DeletePage(session, p);
    if (drop) Index(session).DropIndex(session);
    else Index(session).EmptyIndex(session);
  }
  recordCount_ = 0;
  changeCounter_ = 0;
}

// Three inserts on page 7 leave Pending at 3 and cause a single AddToPage of 3. Pending is cleared
// before the call, so no later flush can add the same inserts again.
void TABSDiskRecordManager::FlushPending(InsertHint& hint) {
  if (hint.Pending == 0) return;
  const int32_t n = hint.Pending;
  hint.Pending = 0;
  pageIndex_->AddToPage(hint.Session, hint.PageNo, n);
}

void TABSDiskRecordManager::FlushPending(int32_t session) {
  if (InsertHint* hint = HintFor(session)) FlushPending(*hint);
}

// Only this session's hint is flushed; inserts pending for other sessions are not in the index
// yet.
TABSBTreeRecordPageIndex& TABSDiskRecordManager::Index(int32_t session) {
  FlushPending(session);
  return *pageIndex_;
}

// The pointer refers into hints_ and must not be kept across a change of that list.
TABSDiskRecordManager::InsertHint* TABSDiskRecordManager::HintFor(int32_t session) {
  for (InsertHint& h : hints_)
    if (h.Session == session) return &h;
  return nullptr;
}

void TABSDiskRecordManager::ForgetPage(int32_t pageNo) {
  // Only a page without records is forgotten: nothing can be pending on it.
  std::erase_if(hints_, [pageNo](const InsertHint& h) { return h.PageNo == pageNo && h.Pending == 0; });
}

// Pending counts are dropped here, not written to the index. If the session's inserts are to stay,
// FlushPending has to run first.
void TABSDiskRecordManager::ForgetSession(int32_t session) {
  std::erase_if(hints_, [session](const InsertHint& h) { return h.Session == session; });
}

// Tries three places in turn: the page of the session's last insert, a page the index knows to
// have room, and a new page. A run of inserts thus fills one page without asking the index each
// time.
TABSRecordID TABSDiskRecordManager::InsertRecord(int32_t session, const uint8_t* recordBuffer) {
  TABSPageHold page;
  int32_t pageNo = -1;
  if (InsertHint* hint = HintFor(session); hint && hint->Count < recordsPerPage_) {
    // The page of the last insert, when it still is the table's and has a
    // free slot.
    page = TABSPageHold(GetRecordPage(session, hint->PageNo));
    // The count in the hint only saves a useless read; the bitmap decides, since the page may have
    // changed since the last insert.
    if (page && FirstFreeSlot(page->Data(), recordsPerPage_) >= 0) pageNo = hint->PageNo;
    else page.Release();
  }
  // Index flushes the pending inserts first; with older counts a page that is already full could
  // be offered.
  if (pageNo == -1) pageNo = Index(session).FindPageWithRoom(session, 1);
  if (page) {
  } else if (pageNo != -1) {
    page = TABSPageHold(GetRecordPage(session, pageNo));
    if (!page) throw EABSException(30251, "Cannot add record to page. Page is full");
  } else {
    page = TABSPageHold(pm_.AddPage(session, kRecordPageType));
    page->SetOwnerTableID(tableID_);
    // A zeroed bitmap marks every slot free, so the first record goes into slot 0.
    std::memset(page->Data(), 0, page->DataSize());
    pageNo = page->PageNo;
  }
  const int32_t slot = FirstFreeSlot(page->Data(), recordsPerPage_);
  if (slot < 0) throw EABSException(31852, "Cannot add record to page. Page is full");
  // Slots follow the bitmap without gaps: with bitmapSize_ 4 and recordSize_ 50, slot 3 starts at
  // byte 4 + 3 * 50 = 154. The slot is marked used only after the record has been converted.
  converter_.ToStored(recordBuffer, page->Data() + bitmapSize_ + slot * recordSize_);
  SetSlotUsed(page->Data(), slot, true);
  page->IsDirty = true;
  const int32_t count = CountUsedSlots(page->Data(), recordsPerPage_);
  page.Release();
  // The page index learns the new count when the session's inserts move
  // to another page or anything else asks it (Index).
  InsertHint* hint = HintFor(session);
  // The old page's inserts must be flushed before PageNo is overwritten below, or they would be
  // credited to the new page.
  if (hint && hint->PageNo != pageNo) {
    FlushPending(*hint);
  }
  if (!hint) {
    // Pending starts at 0 because the increment below counts this insert.
    hints_.push_back({session, pageNo, count, 0});
    hint = &hints_.back();
  }
  hint->PageNo = pageNo;
  hint->Count = count;
  ++hint->Pending;
  ++recordCount_;
  ++changeCounter_;
  return TABSRecordID{pageNo, static_cast<uint16_t>(slot)};
}

// The record keeps its slot and the page its count, so the page index is not involved.
bool TABSDiskRecordManager::UpdateRecord(int32_t session, const TABSRecordID& id, const uint8_t* recordBuffer) {
  if (!IsSlot(id)) return false;
  TABSPageHold page(GetRecordPage(session, id.PageNo));
  if (!page || !IsSlotUsed(page->Data(), id.SlotNo)) return false;
  converter_.ToStored(recordBuffer, page->Data() + bitmapSize_ + id.SlotNo * recordSize_);
  page->IsDirty = true;
  ++changeCounter_;
  return true;
}

bool TABSDiskRecordManager::DeleteRecord(int32_t session, const TABSRecordID& id) {
  if (!IsSlot(id)) return false;
  TABSPageHold page(GetRecordPage(session, id.PageNo));
  if (!page || !IsSlotUsed(page->Data(), id.SlotNo)) return false;
  SetSlotUsed(page->Data(), id.SlotNo, false);
  std::memset(page->Data() + bitmapSize_ + id.SlotNo * recordSize_, 0, static_cast<size_t>(recordSize_));
  page->IsDirty = true;
  // Worked out while the page is still held; the use is given back before the index is changed and
  // the page is deleted.
  const bool empty = CountUsedSlots(page->Data(), recordsPerPage_) == 0;
  page.Release();
  // Index first adds what is pending: three pending inserts on a page the index does not know yet
  // give 3, and the subtraction leaves 2.
  Index(session).SubtractFromPage(session, id.PageNo, 1);
  // The hint is dropped with the page, so the session's next insert does not go to a page due for
  // release. The flush above left nothing pending in it.
  if (empty) {
    pm_.DeletePage(session, id.PageNo);
    ForgetPage(id.PageNo);
  }
  --recordCount_;
  ++changeCounter_;
  return true;
}

bool TABSDiskRecordManager::ReadRecord(int32_t session, const TABSRecordID& id, uint8_t* recordBuffer) {
  if (!IsSlot(id)) return false;
  TABSPageHold page(GetRecordPage(session, id.PageNo));
  if (!page || !IsSlotUsed(page->Data(), id.SlotNo)) return false;
  // With a null recordBuffer the call only tells whether the record exists.
  if (recordBuffer) converter_.ToBuffer(Slot(*page.Page(), id.SlotNo), recordBuffer);
  return true;
}

int32_t TABSDiskRecordManager::EdgeSlot(int32_t session, int32_t pageNo, uint16_t count, bool first) {
  int32_t slot = -1;
  {
    TABSPageHold page(GetRecordPage(session, pageNo));
    if (page)
      slot = first ? NextUsedSlot(page->Data(), 0, recordsPerPage_) : PriorUsedSlot(page->Data(), recordsPerPage_ - 1);
  }
  // The index listed this page as holding records, so a page that is not the table's or has no
  // used slot is an error, not the end of the table.
  if (slot < 0)
    throw EABSException::CreateFmt(30248, "Record not found. PageNo=%d, PageRecordCount=%d", {pageNo, count});
  return slot;
}

// Returns false with id unchanged when the table has no pages; otherwise id is set before the
// record is read.
bool TABSDiskRecordManager::EdgeRecord(int32_t session, TABSRecordID& id, bool first, uint8_t* recordBuffer) {
  int32_t pageNo = 0;
  uint16_t count = 0;
  if (pageIndex_->RootPageNo() == -1) return false;
  if (!(first ? Index(session).FirstPage(session, pageNo, count) : Index(session).LastPage(session, pageNo, count)))
    return false;
  id = TABSRecordID{pageNo, static_cast<uint16_t>(EdgeSlot(session, pageNo, count, first))};
  return !recordBuffer || ReadRecord(session, id, recordBuffer);
}

bool TABSDiskRecordManager::FirstRecord(int32_t session, TABSRecordID& id, uint8_t* recordBuffer) {
  return EdgeRecord(session, id, true, recordBuffer);
}

bool TABSDiskRecordManager::LastRecord(int32_t session, TABSRecordID& id, uint8_t* recordBuffer) {
  return EdgeRecord(session, id, false, recordBuffer);
}

bool TABSDiskRecordManager::NextRecord(int32_t session, TABSRecordID& id, uint8_t* recordBuffer) {
  return StepRecord(session, id, true, recordBuffer);
}

bool TABSDiskRecordManager::PriorRecord(int32_t session, TABSRecordID& id, uint8_t* recordBuffer) {
  return StepRecord(session, id, false, recordBuffer);
}

// The record at id need not exist any more, since the search starts beside its slot. With slots 0,
// 3 and 7 used, a forward step from 3 gives 7, and one from 7 gives the first used slot of the
// next page.
bool TABSDiskRecordManager::StepRecord(int32_t session, TABSRecordID& id, bool forward, uint8_t* recordBuffer) {
  if (pageIndex_->RootPageNo() == -1) return false;
  // On the record's own page first. A page that no longer belongs to the
  // table (freed, or taken by another) fails the acceptance test.
  if (IsSlot(id) && (forward || id.SlotNo > 0)) {
    TABSPageHold page(GetRecordPage(session, id.PageNo));
    if (page) {
      const int32_t slot = forward ? NextUsedSlot(page->Data(), id.SlotNo + 1, recordsPerPage_)
                                   : PriorUsedSlot(page->Data(), id.SlotNo - 1);
      if (slot >= 0) {
        id.SlotNo = static_cast<uint16_t>(slot);
        if (recordBuffer) converter_.ToBuffer(Slot(*page.Page(), slot), recordBuffer);
        return true;
      }
    }
  }
  int32_t pageNo = id.PageNo;
  uint16_t count = 0;
  if (!(forward ? Index(session).NextPage(session, pageNo, count) : Index(session).PriorPage(session, pageNo, count)))
    return false;
  // Entering a page going forward starts at its first used slot, going back at its last.
  id = TABSRecordID{pageNo, static_cast<uint16_t>(EdgeSlot(session, pageNo, count, forward))};
  return !recordBuffer || ReadRecord(session, id, recordBuffer);
}

// With 100 records per page, page 5 slot 7 is number 507, and PhysicalNoToRecordID splits 507 into
// 5 and 7 again. The page number is widened first so that the product does not overflow 32 bits.
int64_t TABSDiskRecordManager::RecordIDToPhysicalNo(const TABSRecordID& id) const {
  return static_cast<int64_t>(id.PageNo) * recordsPerPage_ + id.SlotNo;
}

TABSRecordID TABSDiskRecordManager::PhysicalNoToRecordID(int64_t physicalNo) const {
  return TABSRecordID{static_cast<int32_t>(physicalNo / recordsPerPage_),
                      static_cast<uint16_t>(physicalNo % recordsPerPage_)};
}

// An exclusive bound that counts free slots too: with 100 slots per page and last page 5 it is
// 600, the highest possible number being 599. A table without pages gives 1.
int64_t TABSDiskRecordManager::PhysicalRecordLimit(int32_t session) {
  int32_t pageNo = 0;
  uint16_t count = 0;
  if (pageIndex_->RootPageNo() == -1 || !Index(session).LastPage(session, pageNo, count)) return 1;
  return (static_cast<int64_t>(pageNo) + 1) * recordsPerPage_;
}

bool TABSDiskRecordManager::RecordAtOrdinal(int32_t session, int64_t n, TABSRecordID& id) {
  int32_t pageNo = 0, onPage = 0;
  if (n < 0 || pageIndex_->RootPageNo() == -1 || !Index(session).FindRecordPage(session, n, pageNo, onPage))
    return false;
  int32_t slot = -1;
  {
    TABSPageHold page(GetRecordPage(session, pageNo));
    if (page) slot = NthUsedSlot(page->Data(), onPage, recordsPerPage_);
  }
  // The index placed the ordinal on this page, so a missing slot means that index and bitmap
  // disagree.
  if (slot < 0) throw EABSException(30249, "Record not found");
  id = TABSRecordID{pageNo, static_cast<uint16_t>(slot)};
  return true;
}

// Ordinals start at 0 and follow page, then slot order: 10 records on earlier pages and 2 used
// slots before this one give 12. A record that does not exist gives -1.
int64_t TABSDiskRecordManager::OrdinalOf(int32_t session, const TABSRecordID& id) {
  if (!IsSlot(id) || pageIndex_->RootPageNo() == -1) return -1;
  int32_t before = 0;
  {
    TABSPageHold page(GetRecordPage(session, id.PageNo));
    if (!page || !IsSlotUsed(page->Data(), id.SlotNo)) return -1;
    // The slot number serves as the limit, so only the slots before the record are counted.
    before = CountUsedSlots(page->Data(), id.SlotNo);
  }
  return Index(session).RecordsBeforePage(session, id.PageNo) + before;
}

void TABSDiskRecordManager::ForEachRecord(int32_t session,
                                          const std::function<void(const TABSRecordID&, const uint8_t*)>& visit) {
  if (pageIndex_->RootPageNo() == -1) return;
  // One buffer serves all records, so visit must copy what it wants to keep after it returns.
  std::vector<uint8_t> buffer(static_cast<size_t>(fields_.RecordBufferSize()));
  int32_t pageNo = 0;
  uint16_t count = 0;
  for (bool more = Index(session).FirstPage(session, pageNo, count); more;
       more = Index(session).NextPage(session, pageNo, count)) {
    // The page is copied out first: visit may read other pages.
    std::vector<uint8_t> data;
    {
      TABSPageHold page(GetRecordPage(session, pageNo));
      if (!page) continue;
      data.assign(page->Data(), page->Data() + RecordPageUsedSize(recordsPerPage_, recordSize_));
    }
    // The walk runs over the copy, so changes that visit makes to this page do not alter which of
    // its records are visited.
    for (int32_t slot = NextUsedSlot(data.data(), 0, recordsPerPage_); slot >= 0;
         slot = NextUsedSlot(data.data(), slot + 1, recordsPerPage_)) {
      converter_.ToBuffer(data.data() + bitmapSize_ + slot * recordSize_, buffer.data());
      visit(TABSRecordID{pageNo, static_cast<uint16_t>(slot)}, buffer.data());
    }
  }
}

}  // namespace tarvelon
