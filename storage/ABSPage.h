// A page in memory and the sorted lists the page cache keeps them in.
//
// A TABSPage owns its buffer (PageSize bytes from the memory manager,
// zero-filled when allocated). On disk pages the first 40 bytes are the page
// header (see ABSDatabaseHeader.h); the accessors below read and write its
// fields in the buffer itself, so the buffer is always the page's file image
// in plain text.
//
// A page is in at most one TABSSortedPageList at a time (the cache's shared
// list or one session's dirty list); the list records where it is in
// List(). A list keeps its pages ordered by page number for binary search
// and stamps each insertion and touch from its own counter; the least
// recently stamped page is found in constant time through a chain kept in
// stamp order.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

#include "storage/ABSDatabaseHeader.h"
#include "storage/ABSLittleEndian.h"
#include "support/ABSMemoryManager.h"

namespace tarvelon {

class TABSPageManager;
class TABSSortedPageList;

class TABSPage {
 public:
  explicit TABSPage(TABSPageManager* pageManager);
  ~TABSPage() = default;
  TABSPage(const TABSPage&) = delete;
  TABSPage& operator=(const TABSPage&) = delete;

  TABSPageManager* PageManager() const { return pageManager_; }
  int32_t PageNo = -1;
  bool IsDirty = false;
  int32_t UseCount = 0;
  int32_t Session = 0;
  bool FreshFromDisk = false;
  // False for pages of the direct-access files, which are never enciphered.
  bool Encrypt = true;

  TABSSortedPageList* List() const { return list_; }

  // Allocates the zero-filled buffer of PageSize bytes (no-op if present).
  void AllocBuffer();
  bool HasBuffer() const { return buffer_.data() != nullptr; }
  // Resizes the buffer: fails with "Invalid page buffer. Buffer is Nil" when
  // there is none and "Invalid page modification" below the page size.
  void ResizeBuffer(uint32_t newSize);
  uint8_t* Buffer() const { return buffer_.data(); }
  uint8_t* Header() const { return buffer_.data(); }
  uint8_t* Data() const { return buffer_.data() + headerSize_; }
  uint32_t DataSize() const { return pageSize_ - headerSize_; }
  uint32_t PageSize() const { return pageSize_; }
  bool HasHeader() const { return headerSize_ > 0; }

  // Page header fields (disk pages).
  int32_t WriteCounter() const { return GetInt32LE(Header() + kPageWriteCounterOffset); }
  void SetWriteCounter(int32_t v) { PutInt32LE(Header() + kPageWriteCounterOffset, v); }
  int16_t PageType() const { return GetInt16LE(Header() + kPageTypeOffset); }
  void SetPageType(int16_t v) { PutInt16LE(Header() + kPageTypeOffset, v); }
  int32_t NextPageNo() const { return GetInt32LE(Header() + kPageNextPageNoOffset); }
  void SetNextPageNo(int32_t v) { PutInt32LE(Header() + kPageNextPageNoOffset, v); }
  uint32_t DataCRC() const { return GetUInt32LE(Header() + kPageDataCRCOffset); }
  uint8_t PageCryptoAlgorithm() const { return Header()[kPageCryptoAlgorithmOffset]; }
  int32_t OwnerTableID() const { return GetInt32LE(Header() + kPageOwnerTableIDOffset); }
  void SetOwnerTableID(int32_t v) { PutInt32LE(Header() + kPageOwnerTableIDOffset, v); }

  // Per-session cache validation stamps (multi-user only).
  bool GetSessionStamp(int32_t session, int32_t* stamp) const;
  void SetSessionStamp(int32_t session, int32_t stamp);
  void InvalidateSessionStamps() { stamps_.clear(); }

 private:
  friend class TABSSortedPageList;
  struct SessionStamp {
    int32_t stamp = -1;
    bool valid = false;
  };

  TABSPageManager* pageManager_;
  uint32_t pageSize_;
  uint32_t headerSize_;
  TABSBuffer buffer_;
  std::vector<SessionStamp> stamps_;  // indexed by session + 2
  TABSSortedPageList* list_ = nullptr;
  uint64_t accessStamp_ = 0;
  TABSPage* older_ = nullptr;  // neighbours in stamp order within list_
  TABSPage* newer_ = nullptr;
};

class TABSSortedPageList {
 public:
  TABSSortedPageList() = default;
  ~TABSSortedPageList();
  TABSSortedPageList(const TABSSortedPageList&) = delete;
  TABSSortedPageList& operator=(const TABSSortedPageList&) = delete;

  int32_t Count() const { return count_; }
  // The i-th page in page-number order.
  TABSPage* Item(int32_t i) const { return PageAt(i); }
  TABSPage* Find(int32_t pageNo) const;
  // Inserts page (its PageNo must not be in the list yet) and stamps it.
  void Insert(TABSPage* page);
  // Removes the page of that number from the list (the page is not freed).
  void Delete(int32_t pageNo);
  // Removes the first count pages in page-number order, in one move (the
  // pages are not freed).
  void DeleteFirst(int32_t count);
  // Renews the stamp of a page of this list ("Page not found" otherwise).
  void Touch(TABSPage* page);
  // The page with the oldest stamp, or nullptr when empty.
  TABSPage* Oldest() const { return oldest_; }
  uint64_t AccessStamp(const TABSPage* page) const { return page->accessStamp_; }
  // Removes every page from the list and deletes it.
  void FreeAll();

 private:
  int32_t IndexOf(int32_t pageNo, bool* found) const;
  // The arrays live in memory-manager blocks, whose data need not be
  // aligned: elements are moved as bytes.
  int32_t Key(int32_t i) const {
    int32_t k;
    std::memcpy(&k, keys_.data() + static_cast<size_t>(i) * sizeof k, sizeof k);
    return k;
  }
  TABSPage* PageAt(int32_t i) const {
    TABSPage* p;
    std::memcpy(&p, pages_.data() + static_cast<size_t>(i) * sizeof p, sizeof p);
    return p;
  }
  void SetEntry(int32_t i, int32_t key, TABSPage* page) {
    std::memcpy(keys_.data() + static_cast<size_t>(i) * sizeof key, &key, sizeof key);
    std::memcpy(pages_.data() + static_cast<size_t>(i) * sizeof page, &page, sizeof page);
  }
  void MoveEntries(int32_t from, int32_t to, int32_t count) {
    std::memmove(keys_.data() + static_cast<size_t>(to) * sizeof(int32_t),
                 keys_.data() + static_cast<size_t>(from) * sizeof(int32_t), static_cast<size_t>(count) * sizeof(int32_t));
    std::memmove(pages_.data() + static_cast<size_t>(to) * sizeof(TABSPage*),
                 pages_.data() + static_cast<size_t>(from) * sizeof(TABSPage*),
                 static_cast<size_t>(count) * sizeof(TABSPage*));
  }
  void SetCapacity(int32_t capacity);
  void Unchain(TABSPage* page);
  void ChainNewest(TABSPage* page);

  TABSBuffer keys_;
  TABSBuffer pages_;
  int32_t count_ = 0;
  // Where Find last succeeded for page numbers of each residue: a scan asks
  // for the same page many times in a row, and a B-tree descent asks for the
  // same few pages again and again. A hint is checked against the entry
  // before use, so entries moving on insert or delete only cost a search.
  static constexpr int32_t kHintSlots = 64;
  mutable int32_t hints_[kHintSlots] = {};
  int32_t capacity_ = 0;
  int32_t growStep_ = 1000;
  int32_t shrinkStep_ = 1000;
  uint64_t stampCounter_ = 0;
  TABSPage* oldest_ = nullptr;
  TABSPage* newest_ = nullptr;
};

}  // namespace tarvelon
