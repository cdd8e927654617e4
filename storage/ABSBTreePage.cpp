/*
 * Keeps a B-tree of fixed-size entries in pages: leaves hold key and reference, nodes hold key and
 * child page number, and the pages of a level are linked left and right. An operation builds a
 * short-lived Impl, descends from the root while recording page, entry and count per level in a
 * key path, changes the leaf, then climbs that path to split or merge. The root keeps its page
 * number through splits and merges. Pages come through ReadPage, which validates them. Operations
 * that change the tree raise changes_ and invalidate the insert hint, so a remembered position
 * cannot outlive a change.
 */
#include "storage/ABSBTreePage.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_set>
#include <vector>

#include "support/ABSException.h"

namespace tarvelon {

namespace {

// An entryNo of -1 means that the page as a whole is at fault. The code narrows down which check
// failed, since the text is the same for all callers.
[[noreturn]] void Damaged(int32_t code, int32_t pageNo, int32_t entryNo) {
  throw EABSException::CreateFmt(code, "Index integrity error. PageNo=%d EntryNo=%d", {pageNo, entryNo});
}

[[noreturn]] void Circular(int32_t code, int32_t pageNo, int32_t entryNo) {
  throw EABSException::CreateFmt(code, "Index integrity error. Circular links. PageNo=%d EntryNo=%d",
                                 {pageNo, entryNo});
}

}  // namespace

// ---------------------------------------------------------------------------
// TABSBTreePage

namespace {
const TABSBTreeLeafController kLeafController;
const TABSBTreeNodeController kNodeController;
}  // namespace

const TABSBTreePageController& TABSBTreePage::Controller() const {
  if (IsLeaf()) return kLeafController;
  return kNodeController;
}

// Only the header is cleared; callers that want an empty body clear it first, as Add and EmptyTree
// do. The links need an explicit -1 after the clearing, because zero is a valid page number.
void TABSBTreePage::Init(bool isRoot, bool isLeaf, uint16_t keySize, uint8_t rootMark) {
  std::memset(Data(), 0, kBTreeHeaderSize);
  SetIsRoot(isRoot);
  SetIsLeaf(isLeaf);
  SetLeftPageNo(-1);
  SetRightPageNo(-1);
  Data()[10] = rootMark;
  PutUInt16LE(Data() + 12, keySize);
}

// Entry offsets are computed from the sizes and counts checked here, so this has to pass before an
// entry is addressed. A link must be -1 or the number of another page below totalPageCount.
void TABSBTreePage::Validate(uint16_t keySize, int32_t totalPageCount, bool overflowing) const {
  const uint8_t* d = Data();
  const int32_t no = PageNo();
  if (page_->HasHeader() && page_->PageType() != ptTableIndex) Damaged(20131, no, -1);
  if (d[0] > 1 || d[1] > 1 || EntryExtraFlag() != 0 || ExtraHeaderSize() != 0) Damaged(20132, no, -1);
  if (KeySize() != keySize) Damaged(20133, no, -1);
  // A page waiting for Split holds one entry more than fits, so one entry's size is allowed on
  // top. The sum below is taken in 64 bits, so that a huge count from a damaged page cannot wrap.
  const int64_t room = DataSize() + (overflowing ? EntrySize() : 0);
  if (static_cast<int64_t>(EntryCount()) * EntrySize() + kBTreeHeaderSize > room) Damaged(20134, no, EntryCount());
  auto linkOk = [&](int32_t p) { return p == -1 || (p >= 0 && p < totalPageCount && p != no); };
  if (!linkOk(LeftPageNo()) || !linkOk(RightPageNo())) Damaged(20135, no, -1);
}

bool TABSBTreePage::CanTakeEntry() const {
  return (EntryCount() + 1) * EntrySize() + kBTreeHeaderSize + ExtraHeaderSize() <= DataSize();
}

bool TABSBTreePage::Overflows() const {
  return EntryCount() * EntrySize() + kBTreeHeaderSize + ExtraHeaderSize() > DataSize();
}

// The limit is half the room for entries, rounded down. With 1000 bytes of room and 12-byte
// entries, 41 entries (492 bytes) underflow and 42 (504 bytes) do not.
bool TABSBTreePage::Underflows() const {
  return EntryCount() * EntrySize() < (DataSize() - ExtraHeaderSize() - kBTreeHeaderSize) / 2;
}

// The comparison is strict: a merge that would fill the sibling to its last byte is refused, while
// CanTakeEntry accepts an insertion that does so.
bool TABSBTreePage::FitsInto(const TABSBTreePage& sibling) const {
  return (EntryCount() + sibling.EntryCount()) * EntrySize() + kBTreeHeaderSize + ExtraHeaderSize() <
         sibling.DataSize();
}

// Accepts i from 0 to the entry count, the latter appending. A full page is not refused: its
// buffer grows to hold the extra entry, and the caller must then test Overflows and split the
// page.
void TABSBTreePage::InsertEntry(int32_t i, const uint8_t* key, const uint8_t* refOrChild) {
  const int32_t n = EntryCount();
  const int32_t size = EntrySize();
  // DataSize leaves out the page header but the buffer includes it, so the difference is added
  // back for pages that have one.
  const uint32_t needed = static_cast<uint32_t>(page_->HasHeader() ? page_->PageSize() - DataSize() : 0) +
                          static_cast<uint32_t>(kBTreeHeaderSize + (n + 1) * size);
  if (!CanTakeEntry() && needed > page_->PageSize()) page_->ResizeBuffer(needed);
  // The address is taken only after a possible resize, which may move the buffer.
  uint8_t* at = Entry(i);
  std::memmove(at + size, at, static_cast<size_t>((n - i) * size));
  std::memcpy(at, key, KeySize());
  std::memcpy(at + KeySize(), refOrChild, static_cast<size_t>(size - KeySize()));
  SetEntryCount(n + 1);
}

// Closes the gap and clears the slot that falls free. With 5 entries and i = 1, entries 2 to 4
// move down one place and slot 4 is zeroed.
void TABSBTreePage::DeleteEntry(int32_t i) {
  const int32_t n = EntryCount();
  if (n <= 0) throw EABSException(20025, "Index error: page is empty");
  const int32_t size = EntrySize();
  uint8_t* at = Entry(i);
  std::memmove(at, at + size, static_cast<size_t>((n - i - 1) * size));
  std::memset(Entry(n - 1), 0, static_cast<size_t>(size));
  SetEntryCount(n - 1);
}

// Appends entries from..n-1 behind the target's own and cuts this page back to from entries. The
// target's room is not checked, so callers make sure of it. Both pages must be of the same kind,
// since this page's entry size is used for the copy while the target computes its own offset.
void TABSBTreePage::MoveEntriesTo(int32_t from, TABSBTreePage& target) {
  const int32_t n = EntryCount();
  const int32_t moved = n - from;
  if (moved <= 0) return;
  const int32_t size = EntrySize();
  const int32_t m = target.EntryCount();
  std::memcpy(target.Entry(m), Entry(from), static_cast<size_t>(moved * size));
  target.SetEntryCount(m + moved);
  std::memset(Entry(from), 0, static_cast<size_t>(moved * size));
  SetEntryCount(from);
}

// ---------------------------------------------------------------------------
// TABSBTree

// A held page together with its B-tree view.
struct THeld {
  // Must stay declared before page: members are initialised in this order, and page is built from
  // the hold that has already been moved in.
  TABSPageHold hold;
  TABSBTreePage page;
  THeld(TABSPageHold h, uint16_t refSize) : hold(std::move(h)), page(hold.Page(), refSize) {}
  TABSBTreePage* operator->() { return &page; }
  // Changing bytes through the view does not mark the page, so code that alters a page has to call
  // this or reach the page through a helper that does.
  void Dirty() { hold->IsDirty = true; }
};

// One instance serves one public call and carries its session. Its members are shared by the
// nested steps of that call and vanish with it.
struct TABSBTree::Impl {
  TABSBTree& t;
  int32_t session;
  // The edge entry GoRight compares with, kept for the operation's descents.
  std::vector<uint8_t> edgeKey{}, edgeRef{};
  // The leaf GoRight read last during a descent, held until the descent
  // reaches it or ends: the descent mostly goes on into that very child.
  std::optional<THeld> edgeLeaf{};

  // Set overflowing only for a page that InsertEntry has just overfilled; otherwise such a page
  // fails validation as damaged.
  THeld Get(int32_t pageNo, bool overflowing = false) {
    return THeld(t.ReadPage(session, pageNo, overflowing), t.refSize_);
  }

  // Pages start without the root flag, which CreateTree sets afterwards. Split passes on the root
  // mark of the page it divides, so a child that CollapseRoot later copies over the root still
  // carries the mark.
  THeld Add(bool isLeaf, uint8_t rootMark) {
    TABSPageHold hold(t.pm_->AddPage(session, t.pageType_));
    THeld h(std::move(hold), t.refSize_);
    std::memset(h->Data(), 0, static_cast<size_t>(h->DataSize()));
    h->Init(false, isLeaf, t.keySize_, rootMark);
    return h;
  }

  // The first (or last) leaf entry of the subtree under pageNo.
  // keep (optional) receives the leaf, still held.
  void EdgeEntry(int32_t pageNo, bool first, std::vector<uint8_t>& key, std::vector<uint8_t>& ref,
                 std::optional<THeld>* keep = nullptr) {
    // A node's key may be lower than the real first key below it, so the walk goes down to the
    // leaf for the true entry. The depth bound ends a walk that circular child numbers would keep
    // going.
    for (int32_t depth = 0; depth < kMaxKeyPathDepth; ++depth) {
      THeld h = Get(pageNo);
      const int32_t n = h->EntryCount();
      if (n == 0) Damaged(20137, pageNo, 0);
      const int32_t i = first ? 0 : n - 1;
      if (h->IsLeaf()) {
        key.assign(h->Key(i), h->Key(i) + t.keySize_);
        ref.assign(h->Ref(i), h->Ref(i) + t.refSize_);
        if (keep) keep->emplace(std::move(h));
        return;
      }
      pageNo = h->Child(i);
    }
    Damaged(20138, pageNo, -1);
  }

  // Negative means that s sorts before entry i, positive after it. References decide only between
  // equal keys and only if s has one; without it, every entry of an equal key compares as 0.
  int CompareLeaf(const TABSSearchKey& s, TABSBTreePage& p, int32_t i) {
    int c = t.CompareKeyParts(s, p.Key(i));
    // A result of 2 is a tie that the compared key parts leave open. An exact search has it
    // settled with the stored reference; otherwise it counts as equal.
    if (c == 2) c = s.Exact ? t.SettlePrefixTie(session, s, p.Key(i), p.Ref(i)) : 0;
    if (c == 0 && s.Ref) c = t.CompareRefs(s.Ref, p.Ref(i));
    return c;
  }

  // Whether node entry i's key equals s's (references aside).
  bool KeyTies(const TABSSearchKey& s, TABSBTreePage& p, int32_t i) {
    // An unsettled tie of an exact search is not counted here, because settling it needs a leaf
    // entry. GoRight does that.
    int c = t.CompareKeyParts(s, p.Key(i));
    if (c == 2 && !s.Exact) c = 0;
    return c == 0;
  }

  // Whether the entries wanted by (s, mode) lie at or right of node entry i.
  bool GoRight(const TABSSearchKey& s, bool greater, TABSBTreePage& p, int32_t i) {
    int c = t.CompareKeyParts(s, p.Key(i));
    if (c == 2 && !s.Exact) c = 0;
    if (c == 1) return true;
    if (c < 0) return false;
    // Node entries store no reference, so a tie can be decided only by the first leaf entry of the
    // child's subtree.
    if (s.Ref || c == 2) {
      std::vector<uint8_t>& key = edgeKey;
      std::vector<uint8_t>& ref = edgeRef;
      // The previously held leaf is let go before another is fetched, so at most one edge leaf is
      // held.
      edgeLeaf.reset();
      EdgeEntry(p.Child(i), true, key, ref, &edgeLeaf);
      int c2 = t.CompareKeyParts(s, key.data());
      if (c2 == 2) c2 = s.Exact ? t.SettlePrefixTie(session, s, key.data(), ref.data()) : 0;
      if (c2 == 0 && s.Ref) c2 = t.CompareRefs(s.Ref, ref.data());
      return greater ? c2 >= 0 : c2 > 0;
    }
    // With equal keys and no reference, equal entries may begin in the child to the left, so a
    // search for the first of them stays left, and a search for the first greater entry goes
    // right.
    return greater;
  }

  // Descends to the leaf position of the first entry not less than (or
  // greater than) s; the leaf level may end one past the page's last entry.
  // leafOut (optional) receives the leaf, still held.
  void Descend(const TABSSearchKey& s, bool greater, TABSKeyPath& path, std::optional<THeld>* leafOut = nullptr) {
    path.Clear();
    edgeLeaf.reset();
    int32_t pageNo = t.rootPageNo_;
    for (;;) {
      std::optional<THeld> reached;
      // The kept edge leaf can match only when the chosen child is itself a leaf. In all other
      // cases it is dropped and the page is read normally.
      if (edgeLeaf && edgeLeaf->page.PageNo() == pageNo) reached.swap(edgeLeaf);
      edgeLeaf.reset();
      THeld h = reached ? std::move(*reached) : Get(pageNo);
      reached.reset();
      const int32_t n = h->EntryCount();
      if (h->IsLeaf()) {
        int32_t lo = h->Controller().FirstComparedEntry(), hi = n;  // first i with the entry wanted
        // New entries mostly go after the last one (ascending keys, a new
        // record among equal keys): that entry is tried first.
        if (lo < hi) {
          // If the entry wanted lies behind the last one, the search is over with lo = n.
          // Otherwise the last entry itself remains the upper candidate, which is why hi drops by
          // one and not further. With keys 10, 20, 30, searching for 40 gives position 3 after one
          // comparison.
          const int c = CompareLeaf(s, h.page, hi - 1);
          if (greater ? c >= 0 : c > 0) lo = hi;
          else hi -= 1;
        }
        // Finds the first entry that is not passed over. In 10, 20, 30, a search for 20 ends at 1
        // when equal entries are wanted and at 2 when greater ones are.
        while (lo < hi) {
          const int32_t mid = (lo + hi) / 2;
          const int c = CompareLeaf(s, h.page, mid);
          if (greater ? c >= 0 : c > 0) lo = mid + 1;
          else hi = mid;
        }
        path.Push(pageNo, lo, n);
        if (leafOut) leafOut->emplace(std::move(h));
        return;
      }
      if (n == 0) Damaged(20168, pageNo, 0);
      // Child 0 is the answer if no compared entry sends the search right, so keys below every
      // separator land there. With keys 5, 20, 20, 30 and comparison from entry 1, a search for 20
      // without a reference takes child 0 for the first entry not less, and child 2 for the first
      // greater.
      int32_t lo = h->Controller().FirstComparedEntry(), hi = n - 1, child = 0;  // last such i with GoRight
      // Without a reference, ties cost no descent, so the shortcut is switched off from the start.
      bool triedLastTie = !s.Ref;
      while (lo <= hi) {
        const int32_t mid = (lo + hi) / 2;
        if (!triedLastTie && KeyTies(s, h.page, mid)) {
          // Entries whose keys equal s's lie together and are told apart
          // by the first reference of their subtree, which costs a descent
          // each. A new record's reference mostly sorts after theirs, so
          // the last of them is tried first.
          triedLastTie = true;
          // Binary search for the end of the run of ties. With mid = 3, hi = 6 and ties at 3 to 5,
          // it tests 5, which ties, then 6, which does not, and ends with last = 5. Rounding up
          // keeps m above last, so that each round makes progress.
          int32_t last = mid, end = hi;
          while (last < end) {
            const int32_t m = last + (end - last + 1) / 2;
            if (KeyTies(s, h.page, m)) last = m;
            else end = m - 1;
          }
          if (GoRight(s, greater, h.page, last)) {
            child = last;
            lo = last + 1;
          } else {
            hi = last - 1;
          }
          continue;
        }
        if (GoRight(s, greater, h.page, mid)) {
          child = mid;
          lo = mid + 1;
        } else {
          hi = mid - 1;
        }
      }
      // The entry count is recorded with the position, so that Step can tell from the path alone
      // whether a page has a further entry.
      path.Push(pageNo, child, n);
      pageNo = h->Child(child);
    }
  }

  // Leftmost or rightmost path.
  bool Edge(TABSKeyPath& path, bool first) {
    path.Clear();
    int32_t pageNo = t.rootPageNo_;
    for (;;) {
      THeld h = Get(pageNo);
      const int32_t n = h->EntryCount();
      // Only a root that is a leaf may be empty. Rebalance merges other pages away when they lose
      // their last entry, so an empty page deeper down means damage.
      if (n == 0) {
        if (h->IsLeaf() && path.Depth == 0) {
          path.Clear();
          return false;
        }
        Damaged(20169, pageNo, 0);
      }
      const int32_t i = first ? 0 : n - 1;
      path.Push(pageNo, i, n);
      if (h->IsLeaf()) return true;
      pageNo = h->Child(i);
    }
  }

  // Climbs to the deepest level that still has an entry in the wanted direction, moves there by
  // one, then rebuilds the levels below. Returns false with the path unchanged at the end of the
  // tree. It relies on the counts in the path, so a path taken before a change to the tree must
  // not be used.
  bool Step(TABSKeyPath& path, bool forward) {
    if (path.Depth <= 0) throw EABSException(20128, "Index error: invalid position");
    int32_t level = path.Depth - 1;
    for (; level >= 0; --level) {
      const TABSKeyPathLevel& l = path.Levels[level];
      if (forward ? l.EntryNo < l.EntryCount - 1 : l.EntryNo > 0) break;
    }
    if (level < 0) return false;
    if (level == path.Depth - 1) {  // on the same leaf
      path.Levels[level].EntryNo += forward ? 1 : -1;
      path.CurrentLevel = level;
      return true;
    }
    // Works on a copy, so that an exception halfway leaves the caller's path as it was.
    TABSKeyPath next = path;
    next.Levels[level].EntryNo += forward ? 1 : -1;
    for (int32_t l = level + 1; l < next.Depth; ++l) {
      int32_t link, expected;
      {
        THeld h = Get(next.Levels[l].PageNo);
        link = forward ? h->RightPageNo() : h->LeftPageNo();
      }
      if (link == -1) throw EABSException(forward ? 20070 : 20071, "Index error: invalid page number");
      {
        // The neighbour must be the child the level above now names, so that
        // a damaged link cannot send a walk round in circles.
        THeld parent = Get(next.Levels[l - 1].PageNo);
        const int32_t entry = next.Levels[l - 1].EntryNo;
        if (parent->IsLeaf()) throw EABSException(20020, "Internal index error");
        if (entry < 0 || entry >= parent->EntryCount()) Damaged(20166, parent->PageNo(), entry);
        expected = parent->Child(entry);
      }
      if (link != expected)
        throw EABSException::CreateFmt(20167, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d",
                                       {next.Levels[l].PageNo, next.Levels[l].EntryNo});
      THeld n = Get(link);
      const int32_t count = n->EntryCount();
      if (count == 0) Damaged(20136, link, 0);
      // The neighbour is entered at the end nearest to where the walk came from. Going forward
      // from entry 4 of 5 under root entry 1 gives root entry 2 and leaf entry 0.
      next.Levels[l] = {link, forward ? 0 : count - 1, count};
    }
    path = next;
    path.CurrentLevel = path.Depth - 1;
    return true;
  }

  // Moves a leaf position one past the end (or at -1) onto a real entry.
  bool Normalize(TABSKeyPath& path) {
    // A descent can stop behind the last entry of a leaf although the entry wanted is the first of
    // the next one. In a leaf of 4 entries, position 4 is set back to 3 and then stepped forward
    // onto entry 0 of the right neighbour. If there is no such entry, the path is cleared and the
    // result is false.
    TABSKeyPathLevel& leaf = path.Leaf();
    if (leaf.EntryCount == 0) {
      path.Clear();
      return false;
    }
    if (leaf.EntryNo >= leaf.EntryCount) {
      leaf.EntryNo = leaf.EntryCount - 1;
      if (!Step(path, true)) {
        path.Clear();
        return false;
      }
    } else if (leaf.EntryNo < 0) {
      leaf.EntryNo = 0;
      if (!Step(path, false)) {
        path.Clear();
        return false;
      }
    }
    return true;
  }

  // Splits the overflowing page at path level `level`.
  void Split(TABSKeyPath& path, int32_t level) {
    // The page holds one entry too many. The upper half moves to a new page, which is then entered
    // in the parent; that may overfill the parent and repeat the split one level up. The path is
    // not updated, so it is stale afterwards.
    THeld p = Get(path.Levels[level].PageNo, true);
    const int32_t n = p->EntryCount();
    // With 7 entries, 3 stay on the left and 4 go right.
    const int32_t half = n / 2;
    // The root cannot move, since the tree is found by its page number. Its entries go to two new
    // pages and it becomes a node above them, which makes the tree one level deeper.
    if (level == 0) {
      THeld left = Add(p->IsLeaf(), p->RootMark());
      THeld right = Add(p->IsLeaf(), p->RootMark());
      p->MoveEntriesTo(half, right.page);
      p->MoveEntriesTo(0, left.page);
      left->SetRightPageNo(right->PageNo());
      right->SetLeftPageNo(left->PageNo());
      // The kind may change only after the entries have left, because the entry size depends on
      // it, and it must change before the two child entries go in.
      p->SetIsLeaf(false);
      p->SetEntryCount(0);
      uint8_t child[4];
      PutInt32LE(child, left->PageNo());
      p->InsertEntry(0, left->Key(0), child);
      PutInt32LE(child, right->PageNo());
      p->InsertEntry(1, right->Key(0), child);
      Restore(p);
      return;
    }
    THeld fresh = Add(p->IsLeaf(), p->RootMark());
    p->MoveEntriesTo(half, fresh.page);
    const int32_t oldRight = p->RightPageNo();
    fresh->SetLeftPageNo(p->PageNo());
    fresh->SetRightPageNo(oldRight);
    // The new page stands between the split page and its old right neighbour, whose back link
    // would otherwise fail the checks in Rebalance and CheckIntegrity.
    if (oldRight != -1) {
      THeld r = Get(oldRight);
      r->SetLeftPageNo(fresh->PageNo());
      r.Dirty();
    }
    p->SetRightPageNo(fresh->PageNo());
    Restore(p);
    const int32_t freshNo = fresh->PageNo();
    // The separator is copied out, because the new page is released before the parent is read.
    std::vector<uint8_t> key(fresh->Key(0), fresh->Key(0) + t.keySize_);
    fresh.hold.Release();
    p.hold.Release();
    THeld parent = Get(path.Levels[level - 1].PageNo);
    uint8_t child[4];
    PutInt32LE(child, freshNo);
    // The new page follows the split one directly, so its entry goes right behind the entry that
    // the path took.
    parent->InsertEntry(path.Levels[level - 1].EntryNo + 1, key.data(), child);
    parent.Dirty();
    const bool overflow = parent->Overflows();
    // The enlarged buffer stays for now: it still holds the extra entry that the next Split has to
    // move out.
    if (overflow) Restore(parent, false);
    parent.hold.Release();
    if (overflow) Split(path, level - 1);
  }

  // Marks a page changed and gives a buffer enlarged for an overflowing
  // insertion back its page size (the page no longer overflows).
  void Restore(THeld& h, bool shrink = true) {
    h.Dirty();
    if (shrink) h.hold->ResizeBuffer(h.hold->PageSize());
  }

  // The page holding the separator for the subtree at path level `level`
  // (the deepest level above with an entry number > 0), or -1.
  int32_t LeftSeparatorLevel(const TABSKeyPath& path, int32_t level) {
    // On levels where the path took entry 0, the subtree begins at the same place as the one above
    // it, so its lower bound is found further up. The result -1 means that the path runs along the
    // left edge of the tree.
    for (int32_t a = level - 1; a >= 0; --a)
      if (path.Levels[a].EntryNo > 0) return a;
    return -1;
  }

  void SetKey(int32_t pageNo, int32_t entry, const uint8_t* key) {
    THeld h = Get(pageNo);
    std::memcpy(h->Key(entry), key, t.keySize_);
    h.Dirty();
  }

  void FreePage(int32_t pageNo) { t.pm_->DeletePage(session, pageNo); }

  // Links the neighbours of a page that goes to each other.
  void Unlink(int32_t leftNo, int32_t rightNo) {
    // Rebalance also relies on this for the dirty mark of the page that received the merged
    // entries, which is one of the two neighbours.
    if (leftNo != -1) {
      THeld l = Get(leftNo);
      l->SetRightPageNo(rightNo);
      l.Dirty();
    }
    if (rightNo != -1) {
      THeld r = Get(rightNo);
      r->SetLeftPageNo(leftNo);
      r.Dirty();
    }
  }

  // After an entry was removed from the page at path level `level`.
  void Rebalance(TABSKeyPath& path, int32_t level) {
    // A root has no neighbours to merge with and may be small, so the only thing left is to remove
    // a level if it has a single child.
    if (level == 0) {
      CollapseRoot();
      return;
    }
    THeld p = Get(path.Levels[level].PageNo);
    const int32_t n = p->EntryCount();
    // An underfull page is merged or left as it is; entries are never borrowed from a neighbour.
    // An empty page goes on even if the size test would pass it.
    if (n > 0 && !p->Underflows()) return;
    const int32_t leftNo = p->LeftPageNo();
    const int32_t rightNo = p->RightPageNo();
    const int32_t pageNo = p->PageNo();
    const int32_t parentLevel = level - 1;
    const int32_t j = path.Levels[parentLevel].EntryNo;
    bool merged = false;
    // A neighbour must be of the page's kind and link back to it.
    auto checkNeighbour = [&](THeld& h, bool left) {
      if (h->IsLeaf() != p->IsLeaf() || (left ? h->RightPageNo() : h->LeftPageNo()) != pageNo)
        throw EABSException::CreateFmt(left ? 20114 : 20115,
                                       "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d",
                                       {h->PageNo(), -1});
    };
    if (leftNo != -1) {
      THeld l = Get(leftNo);
      checkNeighbour(l, true);
      // Neighbours come from the level links, so the left one may belong to another parent. Entry
      // j of this page's own parent is the one deleted later in either case.
      if (n == 0 || p->FitsInto(l.page)) {
        p->MoveEntriesTo(0, l.page);
        l.hold.Release();
        Unlink(leftNo, rightNo);
        merged = true;
      }
    }
    if (!merged && rightNo != -1) {
      THeld r = Get(rightNo);
      checkNeighbour(r, false);
      if (n == 0 || p->FitsInto(r.page)) {
        std::vector<uint8_t> firstKey;
        if (n > 0) {
          std::vector<uint8_t> ref;
          if (p->IsLeaf()) firstKey.assign(p->Key(0), p->Key(0) + t.keySize_);
          else EdgeEntry(pageNo, true, firstKey, ref);
        }
        // r's entries go behind ours, then all of them back to r.
        const int32_t m = r->EntryCount();
        const int32_t size = r->EntrySize();
        // MoveEntriesTo only appends, so the neighbour's entries are set aside and its count is
        // zeroed to let the lower ones go first. Entries 1, 2 merged into 5, 6, 7 give 1, 2, 5, 6,
        // 7.
        std::vector<uint8_t> tail(r->Entry(0), r->Entry(0) + static_cast<size_t>(m) * size);
        r->SetEntryCount(0);
        p->MoveEntriesTo(0, r.page);
        std::memcpy(r->Entry(r->EntryCount()), tail.data(), tail.size());
        r->SetEntryCount(r->EntryCount() + m);
        r.hold.Release();
        Unlink(leftNo, rightNo);
        // Must run while the parent still has entry j, because it finds the neighbour by the entry
        // numbers in the path.
        if (n > 0) LowerRightSeparator(path, level, firstKey.data());
        merged = true;
      }
    }
    if (!merged) return;
    // The emptied page is released before it is deleted. Its number was saved earlier for that.
    p.hold.Release();
    FreePage(pageNo);
    {
      THeld q = Get(path.Levels[parentLevel].PageNo);
      q->DeleteEntry(j);
      q.Dirty();
      path.Levels[parentLevel].EntryCount = q->EntryCount();
      if (j == 0 && q->EntryCount() > 0 && parentLevel > 0) {
        // Losing entry 0 means that the subtree now starts at a higher key, since what lay before
        // it went to another page. If a is -1, no separator bounds the subtree and nothing above
        // needs changing.
        const int32_t a = LeftSeparatorLevel(path, parentLevel);
        std::vector<uint8_t> key(q->Key(0), q->Key(0) + t.keySize_);
        q.hold.Release();
        // The separator of q's subtree, and the first-entry keys on the way
        // down to q, take q's new first key.
        if (a >= 0) {
          SetKey(path.Levels[a].PageNo, path.Levels[a].EntryNo, key.data());
          for (int32_t l = a + 1; l < parentLevel; ++l) SetKey(path.Levels[l].PageNo, 0, key.data());
        }
      }
    }
    // The parent has one entry fewer and may underflow in turn. The recursion climbs one level per
    // merge and ends at the root.
    Rebalance(path, parentLevel);
  }

  // The entries of the page at `level` moved in front of its right
  // neighbour: every separator of that neighbour above it is lowered to key.
  void LowerRightSeparator(TABSKeyPath& path, int32_t level, const uint8_t* key) {
    // The deepest level above whose page has an entry after the path's.
    int32_t a = level - 1;
    // The right neighbour may hang under another parent. The deepest level with a further entry is
    // where the paths to the two pages part; from there the neighbour is reached by that next
    // entry and then by first entries.
    for (; a >= 0; --a) {
      THeld h = Get(path.Levels[a].PageNo);
      if (path.Levels[a].EntryNo < h->EntryCount() - 1) break;
    }
    if (a < 0) return;
    int32_t pageNo = path.Levels[a].PageNo;
    int32_t entry = path.Levels[a].EntryNo + 1;
    for (int32_t l = a; l < level; ++l) {
      THeld h = Get(pageNo);
      // Keys are only ever lowered here. One that is already low enough still bounds its subtree
      // and stays.
      if (t.CompareStoredKeys(session, h->Key(entry), nullptr, key, nullptr) > 0) {
        std::memcpy(h->Key(entry), key, t.keySize_);
        h.Dirty();
      }
      pageNo = h->Child(entry);
      entry = 0;
    }
  }

  void CollapseRoot() {
    // A node root with one child takes over that child's content, and the child's page is freed.
    // This repeats because the new content may again be a node with one child.
    for (int32_t guard = 0; guard < kMaxKeyPathDepth; ++guard) {
      THeld root = Get(t.rootPageNo_);
      if (root->IsLeaf() || root->EntryCount() != 1) return;
      const int32_t childNo = root->Child(0);
      THeld child = Get(childNo);
      // The size is taken from the child before the root is overwritten. The copy includes the
      // header, so the root also takes on the child's kind and count.
      const size_t used = static_cast<size_t>(kBTreeHeaderSize + child->EntryCount() * child->EntrySize());
      std::memset(root->Data(), 0, static_cast<size_t>(root->DataSize()));
      std::memcpy(root->Data(), child->Data(), used);
      // The copied header describes a child page, so the root flag has to be restored. The root is
      // alone on its level and has no neighbours.
      root->SetIsRoot(true);
      root->SetLeftPageNo(-1);
      root->SetRightPageNo(-1);
      root.Dirty();
      child.hold.Release();
      FreePage(childNo);
    }
  }

  // Every page number of the subtree (bounded by the file's page count).
  void Collect(int32_t pageNo, int32_t depth, std::vector<int32_t>& out, std::unordered_set<int32_t>& seen) {
    // Callers gather every number before freeing the first page, since a freed page could no
    // longer be read for its children. A page met twice is reported and not listed again, so no
    // page is freed twice.
    if (depth >= kMaxKeyPathDepth) Damaged(20129, pageNo, -1);
    if (!seen.insert(pageNo).second) Circular(20139, pageNo, -1);
    out.push_back(pageNo);
    std::vector<int32_t> children;
    {
      // The child numbers are copied so that this page is released before the recursion.
      THeld h = Get(pageNo);
      if (h->IsLeaf()) return;
      for (int32_t i = 0; i < h->EntryCount(); ++i) children.push_back(h->Child(i));
    }
    for (int32_t c : children) Collect(c, depth + 1, out, seen);
  }
};

TABSBTree::TABSBTree(TABSPageManager* pageManager, int16_t pageType, uint16_t keySize, uint16_t refSize)
    : pm_(pageManager), pageType_(pageType), keySize_(keySize), refSize_(refSize) {}

// Pages of the tree are read through here, so range, page type and header are checked before a
// caller sees the page. The returned hold keeps the page for as long as the caller keeps it.
TABSPageHold TABSBTree::ReadPage(int32_t session, int32_t pageNo, bool overflowing) {
  if (pageNo < 0 || pageNo >= PageCountBound(pageNo))
    throw EABSException::CreateFmt(20140, "Index error: invalid page number. PageNo=%d", {pageNo});
  // Other processes of a multi-user file may have changed the page since it
  // was cached.
  TABSPageHold hold(pm_->GetPage(session, pageNo, pm_->MultiUser(), pageType_));
  TABSBTreePage page(hold.Page(), refSize_);
  // A link may name a page added after the count was cached. Looking up the larger link refreshes
  // the count first, so that Validate does not take such a link for damage.
  PageCountBound(std::max(page.LeftPageNo(), page.RightPageNo()));
  page.Validate(keySize_, knownPageCount_, overflowing);
  return hold;
}

// The count is cached and asked for again only when a number reaches it: with 40 known pages, page
// 39 uses the cached value and page 40 fetches a new one.
int32_t TABSBTree::PageCountBound(int32_t pageNo) {
  if (knownPageCount_ <= 0 || pageNo >= knownPageCount_) knownPageCount_ = pm_->GetTotalPageCount();
  return knownPageCount_;
}

// Treats ties that the stored key parts leave open as equal, without looking at the arguments.
int TABSBTree::SettlePrefixTie(int32_t, const TABSSearchKey&, const uint8_t*, const uint8_t*) { return 0; }

// The references serve only to settle a tie of the key parts and only when both are given; they
// are not compared themselves. Callers that want a full order add CompareRefs, as CheckIntegrity
// does.
int TABSBTree::CompareStoredKeys(int32_t session, const uint8_t* a, const uint8_t* aRef, const uint8_t* b,
                                 const uint8_t* bRef) {
  TABSSearchKey s;
  s.Key = a;
  s.Ref = aRef;
  s.Exact = aRef && bRef;
  int c = CompareKeyParts(s, b);
  if (c == 2) c = s.Exact ? SettlePrefixTie(session, s, b, bRef) : 0;
  return c;
}

// The tree starts as a single empty leaf that is also the root.
int32_t TABSBTree::CreateTree(int32_t session) {
  hint_.Valid = false;
  ++changes_;
  Impl impl{*this, session};
  THeld root = impl.Add(true, 1);
  root->SetIsRoot(true);
  rootPageNo_ = root->PageNo();
  return rootPageNo_;
}

// Does nothing for a tree without a root page. The root number is reset only after all pages are
// freed.
void TABSBTree::DropTree(int32_t session) {
  hint_.Valid = false;
  ++changes_;
  if (rootPageNo_ == -1) return;
  Impl impl{*this, session};
  std::vector<int32_t> pages;
  std::unordered_set<int32_t> seen;
  impl.Collect(rootPageNo_, 0, pages, seen);
  for (int32_t p : pages) impl.FreePage(p);
  rootPageNo_ = -1;
}

// The root page is kept and turned back into an empty leaf, so its number and its root mark stay
// valid for whoever stored them.
void TABSBTree::EmptyTree(int32_t session) {
  hint_.Valid = false;
  ++changes_;
  Impl impl{*this, session};
  std::vector<int32_t> pages;
  std::unordered_set<int32_t> seen;
  impl.Collect(rootPageNo_, 0, pages, seen);
  for (int32_t p : pages)
    if (p != rootPageNo_) impl.FreePage(p);
  THeld root = impl.Get(rootPageNo_);
  const uint8_t mark = root->RootMark();
  std::memset(root->Data(), 0, static_cast<size_t>(root->DataSize()));
  root->Init(true, true, keySize_, mark);
  root.Dirty();
}

// Finds the first entry not less than key and copies it out, so that the caller can look for a
// duplicate before inserting. Returns false if there is no such entry. With remember set, the
// position may be kept for the InsertEntry that follows.
bool TABSBTree::SeekForInsert(int32_t session, const TABSSearchKey& key, TABSKeyPath& path, bool remember,
                              uint8_t* entryKey, uint8_t* entryRef) {
  hint_.Valid = false;
  Impl impl{*this, session};
  std::optional<THeld> leaf;
  impl.Descend(key, false, path, &leaf);
  if (remember && !key.Ref && key.Columns < 0 && !pm_->MultiUser()) {
    // With no stored entry of an equal key, the first entry not less than
    // the key is also the first greater than the key with any reference:
    // the place InsertEntry's descent would find.
    hint_.Session = session;
    hint_.Changes = changes_;
    hint_.Generation = pm_->Generation();
    // The path is saved before Normalize can move it to the next leaf, since the insertion belongs
    // behind the last entry of the leaf reached by the descent.
    hint_.Path = path;
    hint_.Key.assign(key.Key, key.Key + keySize_);
    hint_.Valid = true;
  }
  // The leaf is still held from the descent, so the entry is copied without reading the page
  // again. Only a position behind the last entry needs the longer way below.
  const TABSKeyPathLevel& at = path.Leaf();
  if (at.EntryNo < at.EntryCount) {
    std::memcpy(entryKey, (*leaf)->Key(at.EntryNo), keySize_);
    std::memcpy(entryRef, (*leaf)->Ref(at.EntryNo), refSize_);
    return true;
  }
  leaf.reset();
  if (!impl.Normalize(path)) return false;
  ReadEntry(session, path, entryKey, entryRef);
  return true;
}

// Key must supply keySize_ bytes and Ref the reference, because both are stored as they are.
// Duplicates are not refused here. If path is given, it ends up on the new entry.
void TABSBTree::InsertEntry(int32_t session, const TABSSearchKey& key, TABSKeyPath* path) {
  Impl impl{*this, session};
  TABSKeyPath local;
  // The hint replaces the descent only if session, change counter, page generation and all key
  // bytes match. Valid is tested first, and the hint is used up by this call whether it matches or
  // not.
  const bool hinted = hint_.Valid && hint_.Session == session && hint_.Changes == changes_ &&
                      hint_.Generation == pm_->Generation() && key.Columns < 0 && hint_.Path.Depth > 0 &&
                      std::memcmp(hint_.Key.data(), key.Key, keySize_) == 0;
  hint_.Valid = false;
  ++changes_;
  std::optional<THeld> held;
  if (hinted) {
    local = hint_.Path;
    // The leaf must still be as the descent saw it.
    THeld leaf = impl.Get(local.Leaf().PageNo);
    if (leaf->IsLeaf() && leaf->EntryCount() == local.Leaf().EntryCount &&
        local.Leaf().EntryNo <= local.Leaf().EntryCount)
      held.emplace(std::move(leaf));
  }
  if (!held) {
    // Searching for the first greater entry puts the new one behind any that compare equal.
    impl.Descend(key, true, local);
    held.emplace(impl.Get(local.Leaf().PageNo));
  }
  bool overflow;
  {
    // The leaf is released at the end of this block, before the ancestors are changed and before
    // Split reads the page again as overflowing.
    THeld leaf = std::move(*held);
    held.reset();
    leaf->InsertEntry(local.Leaf().EntryNo, key.Key, key.Ref);
    leaf.Dirty();
    overflow = leaf->Overflows();
  }
  // A new first entry of a subtree lowers the keys of the node entries
  // leading to it that are first entries themselves (their keys are not
  // compared in descents, but must stay not greater than their child's first
  // key for when a merge makes them separators).
  if (local.Leaf().EntryNo == 0)
    for (int32_t level = local.Depth - 2; level >= 0; --level) {
      // This has to come before Split, which takes separators from first entries and shifts the
      // entries that the path names.
      THeld node = impl.Get(local.Levels[level].PageNo);
      const int32_t entry = local.Levels[level].EntryNo;
      if (CompareStoredKeys(session, node->Key(entry), nullptr, key.Key, nullptr) > 0) {
        std::memcpy(node->Key(entry), key.Key, keySize_);
        node.Dirty();
      }
      // Reached through a later entry, the subtree is not the first of its page, so the new key is
      // not the lowest of any page further up.
      if (entry != 0) break;
    }
  if (overflow) impl.Split(local, local.Depth - 1);
  if (path) {
    // A split makes the recorded path useless, so the entry is looked up again. Otherwise the path
    // already names the new entry and only the leaf's count has grown.
    if (overflow) impl.Descend(key, false, *path);
    else {
      *path = local;
      path->Leaf().EntryCount += 1;
    }
    impl.Normalize(*path);
  }
}

// Returns false if no entry matches. A key without a reference removes the first entry with an
// equal key. Separators are not raised: if 20 goes from a leaf with 20 and 25, a separator of 20
// is still not above 25.
bool TABSBTree::DeleteEntry(int32_t session, const TABSSearchKey& key) {
  hint_.Valid = false;
  ++changes_;
  Impl impl{*this, session};
  TABSKeyPath path;
  impl.Descend(key, false, path);
  // The match may be the first entry of the next leaf when the descent stopped at the end of the
  // one before.
  if (!impl.Normalize(path)) return false;
  {
    THeld leaf = impl.Get(path.Leaf().PageNo);
    if (impl.CompareLeaf(key, leaf.page, path.Leaf().EntryNo) != 0) return false;
    leaf->DeleteEntry(path.Leaf().EntryNo);
    leaf.Dirty();
    path.Leaf().EntryCount = leaf->EntryCount();
  }
  impl.Rebalance(path, path.Depth - 1);
  return true;
}

bool TABSBTree::First(int32_t session, TABSKeyPath& path) { return Impl{*this, session}.Edge(path, true); }

bool TABSBTree::Last(int32_t session, TABSKeyPath& path) { return Impl{*this, session}.Edge(path, false); }

// Two descents serve four modes; the "last" modes step back by one from the matching "first"
// position. For key 20 in 10, 20, 20, 30 the positions are 1 for FirstNotLess, 3 for FirstGreater,
// 2 for LastNotGreater and 0 for LastLess. Normalize carries a position of -1 over to the leaf on
// the left.
bool TABSBTree::Seek(int32_t session, const TABSSearchKey& key, TABSSeekMode mode, TABSKeyPath& path) {
  Impl impl{*this, session};
  const bool greater = mode == TABSSeekMode::FirstGreater || mode == TABSSeekMode::LastNotGreater;
  impl.Descend(key, greater, path);
  if (mode == TABSSeekMode::LastNotGreater || mode == TABSSeekMode::LastLess) path.Leaf().EntryNo -= 1;
  return impl.Normalize(path);
}

bool TABSBTree::Next(int32_t session, TABSKeyPath& path) { return Impl{*this, session}.Step(path, true); }

bool TABSBTree::Prior(int32_t session, TABSKeyPath& path) { return Impl{*this, session}.Step(path, false); }

// Either output may be null if it is not wanted. The position is checked against the page as it is
// now, so a path that has gone out of range raises an error.
void TABSBTree::ReadEntry(int32_t session, const TABSKeyPath& path, uint8_t* key, uint8_t* ref) {
  Impl impl{*this, session};
  const TABSKeyPathLevel& leafLevel = path.Leaf();
  THeld leaf = impl.Get(leafLevel.PageNo);
  if (!leaf->IsLeaf() || leafLevel.EntryNo < 0 || leafLevel.EntryNo >= leaf->EntryCount())
    throw EABSException(20141, "Index error: invalid position");
  if (key) std::memcpy(key, leaf->Key(leafLevel.EntryNo), keySize_);
  if (ref) std::memcpy(ref, leaf->Ref(leafLevel.EntryNo), refSize_);
}

// Adds the counts of all leaves to the left, so the cost grows with the distance from the start.
// Entry 2 of the third leaf, after leaves of 5 and 4 entries, gives 2 + 4 + 5 = 11.
int64_t TABSBTree::EntriesBefore(int32_t session, const TABSKeyPath& path) {
  Impl impl{*this, session};
  // The largest number forces a fresh page count. A chain with more steps than the file has pages
  // must run in a circle.
  const int32_t total = PageCountBound(INT32_MAX);
  int64_t count = path.Leaf().EntryNo;
  int32_t pageNo;
  {
    THeld leaf = impl.Get(path.Leaf().PageNo);
    pageNo = leaf->LeftPageNo();
  }
  for (int32_t steps = 0; pageNo != -1; ++steps) {
    if (steps > total) Circular(20142, pageNo, -1);
    THeld h = impl.Get(pageNo);
    count += h->EntryCount();
    pageNo = h->LeftPageNo();
  }
  return count;
}

// Ordinals count from 0; one that is negative or past the end gives false. With leaves of 3 and 4
// entries, ordinal 5 becomes 2 in the second leaf.
bool TABSBTree::EntryAtOrdinal(int32_t session, int64_t ordinal, TABSKeyPath& path) {
  Impl impl{*this, session};
  if (ordinal < 0 || !impl.Edge(path, true)) return false;
  const int32_t total = PageCountBound(INT32_MAX);
  int32_t pageNo = path.Leaf().PageNo;
  for (int32_t steps = 0; pageNo != -1; ++steps) {
    if (steps > total) Circular(20143, pageNo, -1);
    THeld h = impl.Get(pageNo);
    const int32_t n = h->EntryCount();
    if (ordinal < n) {
      // The chain of leaves gives no parent entries, which Next and Prior need in a path. So the
      // entry's key and reference are copied and sought from the root to build a full path.
      std::vector<uint8_t> key(h->Key(static_cast<int32_t>(ordinal)), h->Key(static_cast<int32_t>(ordinal)) + keySize_);
      std::vector<uint8_t> ref(h->Ref(static_cast<int32_t>(ordinal)), h->Ref(static_cast<int32_t>(ordinal)) + refSize_);
      h.hold.Release();
      TABSSearchKey s;
      s.Key = key.data();
      s.Ref = ref.data();
      return Seek(session, s, TABSSeekMode::FirstNotLess, path);
    }
    ordinal -= n;
    pageNo = h->RightPageNo();
  }
  path.Clear();
  return false;
}

// Looking at the root is enough, since a tree whose entries are all deleted shrinks back to an
// empty root leaf.
bool TABSBTree::IsEmpty(int32_t session) {
  Impl impl{*this, session};
  THeld root = impl.Get(rootPageNo_);
  return root->EntryCount() == 0;
}

// Visits the leaves from left to right until visit returns false. The pointers passed lead into
// the page held at that moment, so a visitor that needs the bytes later must copy them.
void TABSBTree::ForEachEntry(int32_t session,
                             const std::function<bool(const uint8_t* key, const uint8_t* ref)>& visit) {
  Impl impl{*this, session};
  TABSKeyPath path;
  if (!impl.Edge(path, true)) return;
  const int32_t total = PageCountBound(INT32_MAX);
  int32_t pageNo = path.Leaf().PageNo;
  for (int32_t steps = 0; pageNo != -1; ++steps) {
    if (steps > total) Circular(20144, pageNo, -1);
    THeld h = impl.Get(pageNo);
    if (!h->IsLeaf()) Damaged(20145, pageNo, -1);
    for (int32_t i = 0; i < h->EntryCount(); ++i)
      if (!visit(h->Key(i), h->Ref(i))) return;
    pageNo = h->RightPageNo();
  }
}

// Walks the whole tree depth first from left to right, throws at the first rule that is broken and
// otherwise returns the number of leaf entries.
int64_t TABSBTree::CheckIntegrity(int32_t session) {
  Impl impl{*this, session};
  struct Walk {
    TABSBTree& t;
    Impl& impl;
    int32_t session;
    std::unordered_set<int32_t> seen;
    // In a left-to-right walk, the page seen last on a level must be the left neighbour of the
    // next one seen there, so both links can be checked against it.
    std::vector<int32_t> lastAtLevel;  // page visited last on each level
    // Kept from leaf to leaf, so that the order is also checked across page borders.
    std::vector<uint8_t> lastKey, lastRef;
    bool haveLast = false;
    int64_t entries = 0;
    int32_t leafLevel = -1;

    void Visit(int32_t pageNo, int32_t level, const uint8_t* parentKey) {
      if (level >= kMaxKeyPathDepth) Damaged(20031, pageNo, -1);
      if (!seen.insert(pageNo).second) Circular(20032, pageNo, -1);
      THeld h = impl.Get(pageNo);
      const int32_t n = h->EntryCount();
      if (static_cast<int32_t>(lastAtLevel.size()) <= level) lastAtLevel.resize(static_cast<size_t>(level) + 1, -1);
      const int32_t prev = lastAtLevel[static_cast<size_t>(level)];
      if (h->LeftPageNo() != prev)
        throw EABSException::CreateFmt(20033, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d",
                                       {pageNo, 0});
      if (prev != -1) {
        THeld p = impl.Get(prev);
        if (p->RightPageNo() != pageNo)
          throw EABSException::CreateFmt(20034, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d",
                                         {prev, p->EntryCount()});
      }
      lastAtLevel[static_cast<size_t>(level)] = pageNo;
      if (level > 0 && (n == 0 || h->IsRoot())) Damaged(20194, pageNo, 0);
      // A parent's key may be lower than the first key below it but not higher. For a node the
      // real first key is read from the leaf.
      if (parentKey && n > 0) {
        std::vector<uint8_t> key, ref;
        if (h->IsLeaf()) key.assign(h->Key(0), h->Key(0) + t.keySize_);
        else impl.EdgeEntry(pageNo, true, key, ref);
        if (t.CompareStoredKeys(session, parentKey, nullptr, key.data(), nullptr) > 0) Damaged(20030, pageNo, 0);
      }
      if (h->IsLeaf()) {
        if (leafLevel == -1) leafLevel = level;
        // All leaves must lie at the depth of the first one found.
        if (leafLevel != level) Damaged(20031, pageNo, -1);
        for (int32_t i = 0; i < n; ++i) {
          if (haveLast) {
            int c = t.CompareStoredKeys(session, lastKey.data(), lastRef.data(), h->Key(i), h->Ref(i));
            // The comparison before this uses references only for open ties, so equal keys are put
            // in order by reference here. Entries equal in both are accepted.
            if (c == 0) c = t.CompareRefs(lastRef.data(), h->Ref(i));
            if (c > 0) Damaged(20028, pageNo, i);
          }
          lastKey.assign(h->Key(i), h->Key(i) + t.keySize_);
          lastRef.assign(h->Ref(i), h->Ref(i) + t.refSize_);
          haveLast = true;
        }
        entries += n;
        return;
      }
      if (n == 0) Damaged(20194, pageNo, 0);
      // Whole entries are copied, child numbers included, so that the page need not be held during
      // the recursion.
      std::vector<uint8_t> keys(h->Key(0), h->Key(0) + static_cast<size_t>(n) * h->EntrySize());
      const int32_t size = h->EntrySize();
      h.hold.Release();
      for (int32_t i = 0; i < n; ++i) {
        const uint8_t* entry = keys.data() + static_cast<size_t>(i) * size;
        // The key of entry 0 is left out, because descents do not compare it.
        if (i >= 2 && t.CompareStoredKeys(session, entry - size, nullptr, entry, nullptr) > 0)
          Damaged(20029, pageNo, i);
        // Everything left of a separator is not above its key.
        if (i >= 1 && haveLast && t.CompareStoredKeys(session, lastKey.data(), nullptr, entry, nullptr) > 0)
          Damaged(20029, pageNo, i);
        // The entry passed as parent key points into this call's copy, which lives until the visit
        // returns.
        Visit(GetInt32LE(entry + t.keySize_), level + 1, entry);
      }
    }
  } walk{*this, impl, session, {}, {}, {}, {}, false, 0, -1};
  walk.Visit(rootPageNo_, 0, nullptr);
  // The last page of each level has no successor to check its right link, so that link must be -1.
  for (size_t level = 0; level < walk.lastAtLevel.size(); ++level) {
    THeld h = impl.Get(walk.lastAtLevel[level]);
    if (h->RightPageNo() != -1)
      throw EABSException::CreateFmt(20034, "Index integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d",
                                     {h->PageNo(), h->EntryCount()});
  }
  return walk.entries;
}

}  // namespace tarvelon
