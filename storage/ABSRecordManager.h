// TABSDiskRecordManager: the records of one disk table on its record pages
// (ABSRecordPage.h), found through the record page index, a
// TABSBTreeRecordPageIndex of each record page's number and record count.
//
// The manager keeps the table's 64-bit record count and its change counter
// (both saved in the table header by the table object). Pages are read
// through the table's page manager in the caller's session and released
// before each call returns.
//
// A record page is accepted only when its WriteCounter is at most
// 2147483645, its type is 10 and its OwnerTableID is the table's, unless the
// checks are off (old file versions, repair); a page that fails, or whose
// data part cannot hold the slots, is treated as holding no records.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "storage/ABSBTreePageIndex.h"
#include "storage/ABSRecordID.h"
#include "storage/ABSRecordPage.h"
#include "values/ABSFieldDefs.h"

namespace tarvelon {

class TABSPageManager;

class TABSDiskRecordManager {
 public:
  // fields stays the caller's and must outlive the manager. "Cannot create
  // table. Record is too large to fit in current database page. Please
  // increase page size of database file or decrease record size" (30242)
  // when not one record fits a page.
  TABSDiskRecordManager(TABSPageManager& pageManager, int32_t tableID, const TABSFieldDefs& fields,
                        int32_t pageIndexRoot);
  ~TABSDiskRecordManager();
  TABSDiskRecordManager(const TABSDiskRecordManager&) = delete;
  TABSDiskRecordManager& operator=(const TABSDiskRecordManager&) = delete;

  int32_t RecordsPerPage() const { return recordsPerPage_; }
  int32_t RecordSize() const { return recordSize_; }
  int64_t RecordCount() const { return recordCount_; }
  void SetRecordCount(int64_t count) { recordCount_ = count; }
  int32_t ChangeCounter() const { return changeCounter_; }
  void SetChangeCounter(int32_t counter) { changeCounter_ = counter; }
  void SetPageChecks(bool on) { pageChecks_ = on; }
  // Multi-user: record pages are read with the cache check, so that pages
  // another process changed are read again.
  void SetCheckCache(bool on) { checkCache_ = on; }
  // The page index as committed work sees it: every session's pending
  // counts applied.
  TABSBTreeRecordPageIndex& PageIndex() {
    for (InsertHint& h : hints_) FlushPending(h);
    return *pageIndex_;
  }
  int32_t PageIndexRoot() const { return pageIndex_->RootPageNo(); }

  // Forgets what the manager remembers of the session's pages (after its
  // rollback).
  void ForgetSession(int32_t session);
  // Tells the page index the record counts the session's inserts left
  // pending (before its commit and before the index is read).
  void FlushPending(int32_t session);

  // Repair: lists again every page of the file that is a record page of
  // the table and in use in the maps (pageUsed), with its occupied slots;
  // unreadable pages are skipped. The record count becomes their sum.
  void RebuildPageIndex(int32_t session, const std::function<bool(int32_t)>& pageUsed);

  // Makes the empty record page index (returns its root).
  int32_t CreatePageIndex(int32_t session);
  // Frees every record page and empties the page index (count and change
  // counter 0); with drop the page index goes too.
  void FreeAllPages(int32_t session, bool drop);

  // Stores the record buffer in a free slot (a new record page when no page
  // has room); returns the new identifier. Count and change counter advance.
  TABSRecordID InsertRecord(int32_t session, const uint8_t* recordBuffer);
  // Overwrites an occupied slot; false when the slot is empty.
  bool UpdateRecord(int32_t session, const TABSRecordID& id, const uint8_t* recordBuffer);
  // Clears the slot; a page left empty is deleted. False when the slot is
  // empty.
  bool DeleteRecord(int32_t session, const TABSRecordID& id);
  // Reads a record into the record buffer (nullptr: only test that it
  // exists); false when the slot is empty or not a slot of the table.
  bool ReadRecord(int32_t session, const TABSRecordID& id, uint8_t* recordBuffer);

  // Page order navigation; false at the ends. "Record not found.
  // PageNo=%d, PageRecordCount=%d" (30248) when a page the index lists has
  // no record.
  // With recordBuffer the record found is read into it.
  bool FirstRecord(int32_t session, TABSRecordID& id, uint8_t* recordBuffer = nullptr);
  bool LastRecord(int32_t session, TABSRecordID& id, uint8_t* recordBuffer = nullptr);
  bool NextRecord(int32_t session, TABSRecordID& id, uint8_t* recordBuffer = nullptr);
  bool PriorRecord(int32_t session, TABSRecordID& id, uint8_t* recordBuffer = nullptr);

  int64_t RecordIDToPhysicalNo(const TABSRecordID& id) const;
  TABSRecordID PhysicalNoToRecordID(int64_t physicalNo) const;
  // (last record page + 1) x records per page; 1 without record pages.
  int64_t PhysicalRecordLimit(int32_t session);
  // The 0-based n-th record in page order; false beyond the end, "Record
  // not found" (30249) when the page has no such record.
  bool RecordAtOrdinal(int32_t session, int64_t n, TABSRecordID& id);
  // The 0-based page-order ordinal of an existing record, -1 when absent.
  int64_t OrdinalOf(int32_t session, const TABSRecordID& id);

  // Every record (page order).
  void ForEachRecord(int32_t session, const std::function<void(const TABSRecordID&, const uint8_t*)>& visit);

  // Whether the page passes the acceptance test for this table.
  bool AcceptsPage(const TABSPage& page) const;

 private:
  // The page, accepted; nullptr when it fails the test (released then).
  TABSPage* GetRecordPage(int32_t session, int32_t pageNo);
  // The first / last occupied slot of a page the index lists.
  int32_t EdgeSlot(int32_t session, int32_t pageNo, uint16_t count, bool first);
  bool IsSlot(const TABSRecordID& id) const;
  // The next or prior record in page order.
  bool StepRecord(int32_t session, TABSRecordID& id, bool forward, uint8_t* recordBuffer);
  // The first or last record of the first or last listed page.
  bool EdgeRecord(int32_t session, TABSRecordID& id, bool first, uint8_t* recordBuffer);
  const uint8_t* Slot(const TABSPage& page, int32_t slot) const {
    return page.Data() + bitmapSize_ + slot * recordSize_;
  }

  TABSPageManager& pm_;
  int32_t tableID_;
  const TABSFieldDefs& fields_;
  int32_t recordSize_;
  int32_t recordsPerPage_;
  int32_t bitmapSize_;
  int64_t recordCount_ = 0;
  int32_t changeCounter_ = 0;
  bool pageChecks_ = true;
  bool checkCache_ = false;
  std::unique_ptr<TABSBTreeRecordPageIndex> pageIndex_;
  TABSRecordConverter converter_;
  // Per session: the record page that took its last insert and how many
  // records it held then, so that a run of inserts finds its page at once.
  // Pending: records inserted on PageNo that the page index has not been
  // told of yet.
  struct InsertHint {
    int32_t Session;
    int32_t PageNo;
    int32_t Count;
    int32_t Pending;
  };
  std::vector<InsertHint> hints_;
  InsertHint* HintFor(int32_t session);
  void ForgetPage(int32_t pageNo);
  void FlushPending(InsertHint& hint);
  // The page index with the session's pending counts applied.
  TABSBTreeRecordPageIndex& Index(int32_t session);
};

}  // namespace tarvelon
