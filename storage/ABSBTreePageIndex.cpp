/*
 * Answers questions about pages and their counts by seeks and walks on the shared B+-tree, and
 * changes counts through one writer. The page number alone is the key, and a new entry is inserted
 * only after a lookup found none, so a page has at most one entry. Lookups build a search key,
 * position a path and copy the entry out; changes locate the page first and then hand the path to
 * the writer, which inserts, overwrites or deletes. An absent page and a count of 0 mean the same
 * to the writer. The record index adds totals and ordinals by walking the leaf entries in page
 * order.
 */
#include "storage/ABSBTreePageIndex.h"

#include "storage/ABSDatabaseHeader.h"
#include "support/ABSException.h"

namespace tarvelon {

namespace {

// s.Key points into this object's own key array, so the object must outlive every use of s and
// must not be copied. s.Ref stays null, which makes a search go by page number alone.
struct PageKey {
  uint8_t key[TABSPageKeyRef::KeySize];
  uint8_t ref[TABSPageKeyRef::RefSize] = {0, 0};
  TABSSearchKey s;
  explicit PageKey(int32_t pageNo, int32_t count = 0) {
    PutInt32LE(key, pageNo);
    PutUInt16LE(ref, static_cast<uint16_t>(count));
    s.Key = key;
  }
};

}  // namespace

TABSBTreePageIndex::TABSBTreePageIndex(TABSPageManager* pageManager, int32_t rootPageNo)
    : TABSBTree(pageManager, ptTableIndex, TABSPageKeyRef::KeySize, TABSPageKeyRef::RefSize) {
  SetRootPageNo(rootPageNo);
}

// Decodes both numbers because the stored bytes are little-endian: compared bytewise, page 256 (00
// 01 00 00) would sort before page 1 (01 00 00 00). It never returns 2, so no prefix tie arises.
int TABSBTreePageIndex::CompareKeyParts(const TABSSearchKey& key, const uint8_t* stored) const {
  const int32_t a = GetInt32LE(key.Key), b = GetInt32LE(stored);
  return a < b ? -1 : (a > b ? 1 : 0);
}

// The count must stay out of the order: it is overwritten in place, which could otherwise leave an
// entry at the wrong position.
int TABSBTreePageIndex::CompareRefs(const uint8_t*, const uint8_t*) const { return 0; }

void TABSBTreePageIndex::CheckRoot(int32_t code) const {
  if (RootPageNo() == -1) throw EABSException(code, "Invalid page number");
}

int32_t TABSBTreePageIndex::CreateIndex(int32_t session) { return CreateTree(session); }

void TABSBTreePageIndex::DropIndex(int32_t session) { DropTree(session); }

void TABSBTreePageIndex::EmptyIndex(int32_t session) {
  CheckRoot(20155);
  EmptyTree(session);
}

namespace {

void EntryOf(TABSBTree& tree, int32_t session, const TABSKeyPath& path, int32_t& pageNo, uint16_t& count) {
  uint8_t key[TABSPageKeyRef::KeySize], ref[TABSPageKeyRef::RefSize];
  tree.ReadEntry(session, path, key, ref);
  pageNo = GetInt32LE(key);
  count = GetUInt16LE(ref);
}

}  // namespace

bool TABSBTreePageIndex::EdgePage(int32_t session, int32_t& pageNo, uint16_t& count, bool first) {
  CheckRoot(first ? 20156 : 20157);
  TABSKeyPath path;
  if (!(first ? First(session, path) : Last(session, path))) return false;
  EntryOf(*this, session, path, pageNo, count);
  return true;
}

bool TABSBTreePageIndex::FirstPage(int32_t session, int32_t& pageNo, uint16_t& count) {
  return EdgePage(session, pageNo, count, true);
}

bool TABSBTreePageIndex::LastPage(int32_t session, int32_t& pageNo, uint16_t& count) {
  return EdgePage(session, pageNo, count, false);
}

// Seeks afresh from the number instead of keeping a path, so the index may change between calls.
// With entries 5 and 9, a step from 7 gives 9 forward and 5 backward. At the end pageNo and count
// keep their values.
bool TABSBTreePageIndex::Step(int32_t session, int32_t& pageNo, uint16_t& count, bool forward) {
  CheckRoot(20158);
  PageKey k(pageNo);
  TABSKeyPath path;
  if (!Seek(session, k.s, forward ? TABSSeekMode::FirstGreater : TABSSeekMode::LastLess, path)) return false;
  EntryOf(*this, session, path, pageNo, count);
  return true;
}

bool TABSBTreePageIndex::NextPage(int32_t session, int32_t& pageNo, uint16_t& count) {
  return Step(session, pageNo, count, true);
}

bool TABSBTreePageIndex::PriorPage(int32_t session, int32_t& pageNo, uint16_t& count) {
  return Step(session, pageNo, count, false);
}

// The seek lands on the next greater page when pageNo is absent: with entries 5 and 9, looking for
// 7 stops at 9. Hence the comparison of the found number; on false, path must not be used and
// count is unchanged.
bool TABSBTreePageIndex::Locate(int32_t session, int32_t pageNo, TABSKeyPath& path, uint16_t& count) {
  PageKey k(pageNo);
  if (!Seek(session, k.s, TABSSeekMode::FirstNotLess, path)) return false;
  int32_t found;
  uint16_t value;
  EntryOf(*this, session, path, found, value);
  if (found != pageNo) return false;
  count = value;
  return true;
}

bool TABSBTreePageIndex::FindPage(int32_t session, int32_t pageNo, uint16_t& count) {
  CheckRoot(20159);
  TABSKeyPath path;
  return Locate(session, pageNo, path, count);
}

void TABSBTreePageIndex::AddToPage(int32_t session, int32_t pageNo, int32_t n) {
  CheckRoot(20117);
  TABSKeyPath path;
  uint16_t count = 0;
  const bool present = Locate(session, pageNo, path, count);
  // An absent page is tested as count 0. The 16-bit limit is checked separately because HasRoom
  // knows only the subclass's own limit.
  if (n < 0 || !HasRoom(count, n) || count + n > 0xFFFF)
    throw EABSException(20106, "Cannot add data item to page. Page is full");
  Store(session, pageNo, count + n, present ? &path : nullptr);
}

void TABSBTreePageIndex::SetPageCount(int32_t session, int32_t pageNo, int32_t count) {
  CheckRoot(20160);
  // Only the 16-bit range is checked here, not HasRoom.
  if (count < 0 || count > 0xFFFF) throw EABSException(20118, "Cannot add data item to page. Page is full");
  TABSKeyPath path;
  uint16_t old = 0;
  const bool present = Locate(session, pageNo, path, old);
  Store(session, pageNo, count, present ? &path : nullptr);
}

// The path in at must come from a lookup with no change to the tree since, because its page and
// entry numbers are used as they are.
void TABSBTreePageIndex::Store(int32_t session, int32_t pageNo, int32_t count, const TABSKeyPath* at) {
  PageKey k(pageNo, count);
  if (!at) {
    if (count == 0) return;
    k.s.Ref = k.ref;
    InsertEntry(session, k.s);
    return;
  }
  if (count == 0) {
    DeleteEntry(session, k.s);
    return;
  }
  TABSPageHold hold = ReadPage(session, at->Leaf().PageNo);
  TABSBTreePage page(hold.Page(), RefSize());
  // Overwrites only the two count bytes, so no entry moves and the tree keeps its shape.
  PutUInt16LE(page.Ref(at->Leaf().EntryNo), static_cast<uint16_t>(count));
  hold->IsDirty = true;
}

void TABSBTreePageIndex::SubtractFromPage(int32_t session, int32_t pageNo, int32_t n) {
  uint16_t count = 0;
  if (!FindPage(session, pageNo, count) || count == 0) throw EABSException(20112, "Index error: page is empty");
  // With a count of 5, taking 5 removes the entry and taking 6 raises.
  if (n > count) throw EABSException(20161, "Index error: page is empty");
  SetPageCount(session, pageNo, count - n);
}

// Looks at two leaves at most, so -1 does not prove that every page is full: leaves in between are
// not searched.
int32_t TABSBTreePageIndex::FindPageWithRoom(int32_t session, int32_t n) {
  CheckRoot(20162);
  int32_t found = -1;
  TABSKeyPath path;
  if (!Last(session, path)) return -1;
  {
    TABSPageHold hold = ReadPage(session, path.Leaf().PageNo);
    TABSBTreePage page(hold.Page(), RefSize());
    for (int32_t i = page.EntryCount() - 1; i >= 0 && found == -1; --i)
      if (HasRoom(GetUInt16LE(page.Ref(i)), n)) found = GetInt32LE(page.Key(i));
  }
  if (found != -1) return found;
  // The result needs no check, since Last has already shown that an entry exists.
  First(session, path);
  TABSPageHold hold = ReadPage(session, path.Leaf().PageNo);
  TABSBTreePage page(hold.Page(), RefSize());
  for (int32_t i = 0; i < page.EntryCount(); ++i)
    if (HasRoom(GetUInt16LE(page.Ref(i)), n)) return GetInt32LE(page.Key(i));
  return -1;
}

bool TABSBTreeRecordPageIndex::FindRecordPage(int32_t session, int64_t n, int32_t& pageNo,
                                              int32_t& ordinalOnPage) {
  CheckRoot(20163);
  if (n < 0) return false;
  bool found = false;
  // n shrinks by each count passed. With counts 3 and 4, n = 5 becomes 2 after the first page,
  // which gives ordinal 2 on the second.
  ForEachEntry(session, [&](const uint8_t* key, const uint8_t* ref) {
    const uint16_t count = GetUInt16LE(ref);
    if (n < count) {
      pageNo = GetInt32LE(key);
      ordinalOnPage = static_cast<int32_t>(n);
      found = true;
      return false;
    }
    n -= count;
    return true;
  });
  return found;
}

int64_t TABSBTreeRecordPageIndex::RecordsBeforePage(int32_t session, int32_t pageNo) {
  CheckRoot(20164);
  int64_t sum = 0;
  ForEachEntry(session, [&](const uint8_t* key, const uint8_t* ref) {
    // Ascending order allows stopping here, and pageNo itself need not be in the index.
    if (GetInt32LE(key) >= pageNo) return false;
    sum += GetUInt16LE(ref);
    return true;
  });
  return sum;
}

int64_t TABSBTreeRecordPageIndex::RecordCount(int32_t session) {
  CheckRoot(20165);
  int64_t sum = 0;
  ForEachEntry(session, [&](const uint8_t*, const uint8_t* ref) {
    sum += GetUInt16LE(ref);
    return true;
  });
  return sum;
}

void TABSBTreeRecordPageIndex::CheckRecordCount(int32_t session, int64_t recordCount) {
  const int64_t sum = RecordCount(session);
  if (sum != recordCount)
    throw EABSException::CreateFmt(
        20292,
        "Invalid table RecordPageIndex or MostUpdated. RecordPageIndex.RecordCount=%d, MostUpdated.RecordCount=%d",
        {static_cast<int32_t>(sum), static_cast<int32_t>(recordCount)});
}

int32_t TABSBTreeBlobPageIndex::GetUsedSpace(int32_t session, int32_t pageNo) {
  uint16_t count = 0;
  return FindPage(session, pageNo, count) ? count : -1;
}

bool TABSBTreeBlobPageIndex::HasRoom(int32_t count, int32_t n) const {
  // The bound is strict: with a data size of 4000, a total of 3997 fits and 3998 does not.
  return count + n < PageManager()->PageDataSize() - 2;
}

}  // namespace tarvelon
