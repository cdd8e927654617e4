// The page indexes of a table: B+-trees that map page numbers to a 16-bit
// count per page. TABSBTreeRecordPageIndex holds the number of records on
// every record page, TABSBTreeBlobPageIndex the bytes used on every shared
// BLOB page. Key layout (TABSPageKeyRef): the int32 page number (compared as
// signed), reference the uint16 count. Pages are of type 12 and come from
// the page manager given at construction, which must outlive the index; the
// root page number is kept by the owner (the table's metadata).
#pragma once
#include <cstdint>

#include "storage/ABSBTreePage.h"

namespace tarvelon {

struct TABSPageKeyRef {
  static constexpr uint16_t KeySize = 4;
  static constexpr uint16_t RefSize = 2;
};

class TABSBTreePageIndex : public TABSBTree {
 public:
  // rootPageNo -1 for an index without pages (CreateIndex makes them).
  TABSBTreePageIndex(TABSPageManager* pageManager, int32_t rootPageNo);

  // A root leaf without entries; returns its page number.
  int32_t CreateIndex(int32_t session);
  // Every page, the root included.
  void DropIndex(int32_t session);
  // Every entry; the root stays as an empty leaf.
  void EmptyIndex(int32_t session);

  // Entries in page order; false when there is none (beyond the end).
  bool FirstPage(int32_t session, int32_t& pageNo, uint16_t& count);
  bool LastPage(int32_t session, int32_t& pageNo, uint16_t& count);
  // The entry after / before the page pageNo (which need not be in the index).
  bool NextPage(int32_t session, int32_t& pageNo, uint16_t& count);
  bool PriorPage(int32_t session, int32_t& pageNo, uint16_t& count);
  // The count of pageNo; false when it is not in the index.
  bool FindPage(int32_t session, int32_t pageNo, uint16_t& count);

  // Adds n to the page's count, inserting the page when absent; a count
  // that would break HasRoom raises "Cannot add data item to page. Page is
  // full" (20106).
  void AddToPage(int32_t session, int32_t pageNo, int32_t n);
  // Sets the page's count (0 removes the page); a count outside 0 to 65535
  // raises "Cannot add data item to page. Page is full" (20118).
  void SetPageCount(int32_t session, int32_t pageNo, int32_t count);
  // Subtracts n: "Index error: page is empty" (20112) when the page has 0 or
  // is absent (20161 when below 0 would result); the entry goes at 0.
  void SubtractFromPage(int32_t session, int32_t pageNo, int32_t n);
  // A page whose count leaves room for n more: the last leaf from its end
  // backwards, then the first leaf from its start; -1 when none.
  int32_t FindPageWithRoom(int32_t session, int32_t n);

 protected:
  // Whether a page holding count can take n more.
  virtual bool HasRoom(int32_t count, int32_t n) const = 0;

  int CompareKeyParts(const TABSSearchKey& key, const uint8_t* stored) const override;
  int CompareRefs(const uint8_t* a, const uint8_t* b) const override;

  // Raises "Invalid page number" (code) while the index has no root.
  void CheckRoot(int32_t code) const;

 private:
  bool Step(int32_t session, int32_t& pageNo, uint16_t& count, bool forward);
  bool EdgePage(int32_t session, int32_t& pageNo, uint16_t& count, bool first);
  // Positions path on pageNo's entry and reads its count; false when absent.
  bool Locate(int32_t session, int32_t pageNo, TABSKeyPath& path, uint16_t& count);
  // Writes count for pageNo: at its entry (at), or as a new entry; 0 removes.
  void Store(int32_t session, int32_t pageNo, int32_t count, const TABSKeyPath* at);
};

class TABSBTreeRecordPageIndex : public TABSBTreePageIndex {
 public:
  TABSBTreeRecordPageIndex(TABSPageManager* pageManager, int32_t rootPageNo, int32_t recordsPerPage)
      : TABSBTreePageIndex(pageManager, rootPageNo), recordsPerPage_(recordsPerPage) {}

  int32_t RecordsPerPage() const { return recordsPerPage_; }
  // The page holding the 0-based N-th record in page order and the record's
  // 0-based ordinal on that page; false beyond the last record.
  bool FindRecordPage(int32_t session, int64_t n, int32_t& pageNo, int32_t& ordinalOnPage);
  // Records on the pages before pageNo.
  int64_t RecordsBeforePage(int32_t session, int32_t pageNo);
  // The sum of all counts.
  int64_t RecordCount(int32_t session);
  // Raises "Invalid table RecordPageIndex or MostUpdated.
  // RecordPageIndex.RecordCount=%d, MostUpdated.RecordCount=%d" (20292) when
  // the sum of all counts differs from recordCount.
  void CheckRecordCount(int32_t session, int64_t recordCount);

 protected:
  bool HasRoom(int32_t count, int32_t n) const override { return count + n <= recordsPerPage_; }

 private:
  int32_t recordsPerPage_;
};

class TABSBTreeBlobPageIndex : public TABSBTreePageIndex {
 public:
  using TABSBTreePageIndex::TABSBTreePageIndex;

  // The bytes used on the page, -1 for a page not in the index.
  int32_t GetUsedSpace(int32_t session, int32_t pageNo);

 protected:
  // count + n < page data size - 2.
  bool HasRoom(int32_t count, int32_t n) const override;
};

}  // namespace tarvelon
