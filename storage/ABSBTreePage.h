// B-tree pages and the page algorithms every B-tree of the engine shares.
//
// Page format. A B-tree page is a database page of type 12 ("TableIndex
// Page"); the tree uses its data area, which begins with an 18-byte header,
// little-endian:
//   0 uint8 IsRoot, 1 uint8 IsLeaf, 2 int32 LeftPageNo, 6 int32 RightPageNo
//   (-1 for none), 10 uint8 RootMark, 11 uint8 EntryExtraFlag (always 0),
//   12 uint16 KeySize, 14 uint16 EntryCount, 16 uint16 ExtraHeaderSize
//   (always 0).
// Entries follow without gaps in entry order: on a leaf the key and the
// reference (RefSize bytes), on a node the key and the int32 child page
// number, the key being the child's first key when the entry was made (the
// key of a node's entry 0 is never compared). With D the data size of the
// page: a page can take one more entry when (n + 1) * size + 18 <= D, it
// overflows when n * size + 18 > D, underflows when n * size < (D - 18) / 2,
// and fits into a sibling when (n + m) * size + 18 < D.
//
// Order. Entries order by key and, among equal keys, by reference. Every
// node entry's key is not greater than the first key of its child, the
// entries of a child are below the first entry of the next child, and no
// entry left of a node entry has a greater key than that entry. A page other
// than the root never stays empty: it merges into a neighbour even when the
// neighbour is full.
//
// Damage. Every page read is checked before use: its type, its header
// (KeySize must be the tree's, EntryCount must fit the page, the flags 0 or
// 1, ExtraHeaderSize and EntryExtraFlag 0), its child and neighbour numbers
// (-1 or inside the file), and every walk is bounded by the number of pages
// in the file; a damaged tree raises "Index integrity error. PageNo=%d
// EntryNo=%d" (20131 to 20138, 20166, 20168, 20169), a page number outside
// the file "Index error: invalid page number" (20140), a neighbour link that
// disagrees with the parent or a neighbour that does not link back "Index
// integrity error. Invlaid leaf link. PageNo=%d EntryNo=%d" (20167, 20114,
// 20115), a walk longer than the file "Index integrity error. Circular
// links. PageNo=%d EntryNo=%d" (20139, 20142 to 20144), at the first read
// that meets it.
//
// No page stays held between operations: each operation takes its pages from
// the page manager and gives them back before it returns, also when it
// raises.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "storage/ABSKeyPath.h"
#include "storage/ABSLittleEndian.h"
#include "storage/ABSPage.h"
#include "storage/ABSPageManager.h"

namespace tarvelon {

inline constexpr int32_t kBTreeHeaderSize = 18;
inline constexpr int32_t kBTreeChildSize = 4;

// What differs between the two kinds of B-tree page. A leaf entry carries
// the tree's reference, a node entry a child page number; a search in a leaf
// compares every entry, a search in a node starts at entry 1 (the key of
// entry 0 is never compared).
class TABSBTreePageController {
 public:
  virtual ~TABSBTreePageController() = default;
  virtual bool IsLeaf() const = 0;
  // The first entry a search in the page compares.
  virtual int32_t FirstComparedEntry() const = 0;
};

class TABSBTreeLeafController final : public TABSBTreePageController {
 public:
  bool IsLeaf() const override { return true; }
  int32_t FirstComparedEntry() const override { return 0; }
};

class TABSBTreeNodeController final : public TABSBTreePageController {
 public:
  bool IsLeaf() const override { return false; }
  int32_t FirstComparedEntry() const override { return 1; }
};

// One B-tree page: the header fields and the entries in its buffer. Does not
// own the page. What depends on the page's kind goes to the leaf or the node
// controller by IsLeaf.
class TABSBTreePage {
 public:
  TABSBTreePage(TABSPage* page, uint16_t refSize) : page_(page), refSize_(refSize) {}

  TABSPage* Page() const { return page_; }
  int32_t PageNo() const { return page_->PageNo; }
  uint8_t* Data() const { return page_->Data(); }
  int32_t DataSize() const { return static_cast<int32_t>(page_->DataSize()); }

  bool IsRoot() const { return Data()[0] != 0; }
  void SetIsRoot(bool v) { Data()[0] = v ? 1 : 0; }
  bool IsLeaf() const { return Data()[1] != 0; }
  void SetIsLeaf(bool v) { Data()[1] = v ? 1 : 0; }
  int32_t LeftPageNo() const { return GetInt32LE(Data() + 2); }
  void SetLeftPageNo(int32_t v) { PutInt32LE(Data() + 2, v); }
  int32_t RightPageNo() const { return GetInt32LE(Data() + 6); }
  void SetRightPageNo(int32_t v) { PutInt32LE(Data() + 6, v); }
  uint8_t RootMark() const { return Data()[10]; }
  uint8_t EntryExtraFlag() const { return Data()[11]; }
  uint16_t KeySize() const { return GetUInt16LE(Data() + 12); }
  int32_t EntryCount() const { return GetUInt16LE(Data() + 14); }
  void SetEntryCount(int32_t n) { PutUInt16LE(Data() + 14, static_cast<uint16_t>(n)); }
  uint16_t ExtraHeaderSize() const { return GetUInt16LE(Data() + 16); }

  // The leaf or the node controller, by IsLeaf.
  const TABSBTreePageController& Controller() const;
  // KeySize + RefSize on a leaf, KeySize + 4 on a node.
  int32_t EntrySize() const { return KeySize() + (IsLeaf() ? refSize_ : kBTreeChildSize); }
  uint8_t* Entry(int32_t i) const { return Data() + kBTreeHeaderSize + i * EntrySize(); }
  uint8_t* Key(int32_t i) const { return Entry(i); }
  // Leaf only: the reference of entry i.
  uint8_t* Ref(int32_t i) const { return Entry(i) + KeySize(); }
  // Node only: the child page of entry i.
  int32_t Child(int32_t i) const { return GetInt32LE(Entry(i) + KeySize()); }
  void SetChild(int32_t i, int32_t pageNo) { PutInt32LE(Entry(i) + KeySize(), pageNo); }

  // Writes a fresh header: no neighbours, no entries.
  void Init(bool isRoot, bool isLeaf, uint16_t keySize, uint8_t rootMark);
  // Checks the header against the tree (see Damage above); raises 20131 to
  // 20135. overflowing admits the one extra entry of a page about to split.
  void Validate(uint16_t keySize, int32_t totalPageCount, bool overflowing = false) const;

  bool CanTakeEntry() const;
  bool Overflows() const;
  bool Underflows() const;
  bool FitsInto(const TABSBTreePage& sibling) const;

  // Inserts the entry (KeySize bytes of key, then the reference or the
  // child) at i, shifting later entries up; the buffer is enlarged by one
  // entry when the page would overflow, so that it can be split.
  void InsertEntry(int32_t i, const uint8_t* key, const uint8_t* refOrChild);
  // Removes entry i, shifting later entries down; an empty page raises
  // "Index error: page is empty" (20025).
  void DeleteEntry(int32_t i);
  // Moves the entries from `from` on to the end of target (whose header is
  // already written) and drops them here.
  void MoveEntriesTo(int32_t from, TABSBTreePage& target);

 private:
  TABSPage* page_;
  uint16_t refSize_;
};

// How a tree compares a search key with a stored entry. A search key is the
// tree's key form plus optionally a reference (tie-break among equal keys)
// and a key layout's own context.
struct TABSSearchKey {
  const uint8_t* Key = nullptr;  // KeySize bytes
  const uint8_t* Ref = nullptr;  // RefSize bytes, or nullptr: no tie-break
  int32_t Columns = -1;          // leading key parts compared; -1 all
  bool Exact = true;             // settle ties on truncated prefix parts
  const void* Context = nullptr;
};

// Where a positioning lands: the first entry not less than the key, the
// first entry greater, the last entry not greater, or the last entry less.
enum class TABSSeekMode { FirstNotLess, FirstGreater, LastNotGreater, LastLess };

// The algorithms of one B+-tree over pages of one page manager: descent,
// insertion with splits at the middle (the root keeps its page number),
// deletion with merges and root collapse, walking, ordinals, the integrity
// check. The key layout is the subclass's: it compares keys and references.
// Every operation but CreateTree needs the root (RootPageNo -1 raises "Index
// error: invalid page number" (20140)) and may raise the damage errors above;
// a failure part-way leaves the session's changed pages for its rollback.
class TABSBTree {
 public:
  // pageType is the page type of every page of the tree.
  TABSBTree(TABSPageManager* pageManager, int16_t pageType, uint16_t keySize, uint16_t refSize);
  virtual ~TABSBTree() = default;
  TABSBTree(const TABSBTree&) = delete;
  TABSBTree& operator=(const TABSBTree&) = delete;

  TABSPageManager* PageManager() const { return pm_; }
  uint16_t KeySize() const { return keySize_; }
  uint16_t RefSize() const { return refSize_; }
  int32_t RootPageNo() const { return rootPageNo_; }
  void SetRootPageNo(int32_t pageNo) {
    rootPageNo_ = pageNo;
    hint_.Valid = false;
  }

  // Allocates the root as an empty leaf and returns its number.
  int32_t CreateTree(int32_t session);
  // Frees every page, the root included; RootPageNo becomes -1.
  void DropTree(int32_t session);
  // Frees every page but the root, which becomes an empty leaf again.
  void EmptyTree(int32_t session);

  // Inserts (key, ref) at its place; path (optional) ends on the new entry.
  // Starts from the place SeekForInsert remembered when that is still
  // current (same session, same key, no change of the tree or its pages
  // since), else descends.
  void InsertEntry(int32_t session, const TABSSearchKey& key, TABSKeyPath* path = nullptr);
  // Seek(FirstNotLess) for a check that no entry has the key (key.Ref
  // unset, all key parts); when it returns true, entryKey (KeySize bytes)
  // and entryRef (RefSize bytes) hold the entry found. With remember, the leaf place the descent found
  // is kept for the session's next InsertEntry of the same key bytes: the
  // caller must ask for it only for keys whose order is decided by their
  // bytes alone (no truncated prefix parts), and must call
  // ForgetInsertPosition when an entry with an equal key turns up. Nothing
  // is kept for a multi-user page manager.
  bool SeekForInsert(int32_t session, const TABSSearchKey& key, TABSKeyPath& path, bool remember,
                     uint8_t* entryKey, uint8_t* entryRef);
  void ForgetInsertPosition() { hint_.Valid = false; }
  // Removes the entry with the key (and, when key.Ref is set, that
  // reference); false when there is none.
  bool DeleteEntry(int32_t session, const TABSSearchKey& key);

  // Positions path; false when no entry qualifies (path then empty).
  bool First(int32_t session, TABSKeyPath& path);
  bool Last(int32_t session, TABSKeyPath& path);
  bool Seek(int32_t session, const TABSSearchKey& key, TABSSeekMode mode, TABSKeyPath& path);
  // Moves one entry; false at the end (the path is then left unchanged).
  bool Next(int32_t session, TABSKeyPath& path);
  bool Prior(int32_t session, TABSKeyPath& path);
  // Copies the key and/or the reference of the path's entry (nullptr: skip).
  void ReadEntry(int32_t session, const TABSKeyPath& path, uint8_t* key, uint8_t* ref);

  // Entries in the tree before the path's entry.
  int64_t EntriesBefore(int32_t session, const TABSKeyPath& path);
  // The path of the entry with that 0-based ordinal; false beyond the end.
  bool EntryAtOrdinal(int32_t session, int64_t ordinal, TABSKeyPath& path);
  bool IsEmpty(int32_t session);

  // Walks the whole tree (see the order rules above) and returns the number
  // of leaf entries. Raises "Index integrity error. PageNo=%d EntryNo=%d"
  // (20028 to 20031, 20194), "Index integrity error. Circular links.
  // PageNo=%d EntryNo=%d" (20032) or "Index integrity error. Invlaid leaf
  // link. PageNo=%d EntryNo=%d" (20033, 20034).
  int64_t CheckIntegrity(int32_t session);

  // Calls visit for every leaf entry in order; stops when visit returns
  // false.
  void ForEachEntry(int32_t session, const std::function<bool(const uint8_t* key, const uint8_t* ref)>& visit);

 protected:
  // -1, 0 or 1 for the leading key parts of key against a stored key; 2 when
  // the parts tie on a truncated prefix part (settled by SettlePrefixTie when
  // key.Exact, equal otherwise).
  virtual int CompareKeyParts(const TABSSearchKey& key, const uint8_t* stored) const = 0;
  // Settles a prefix tie of key against the stored entry whose reference is
  // storedRef: -1, 0 or 1.
  virtual int SettlePrefixTie(int32_t session, const TABSSearchKey& key, const uint8_t* stored,
                              const uint8_t* storedRef);
  virtual int CompareRefs(const uint8_t* a, const uint8_t* b) const = 0;
  // Two stored entries (for the integrity check): -1, 0 or 1 by key only.
  virtual int CompareStoredKeys(int32_t session, const uint8_t* a, const uint8_t* aRef, const uint8_t* b,
                                const uint8_t* bRef);

  // Key and reference sizes, for layouts known only after construction.
  void SetSizes(uint16_t keySize, uint16_t refSize) {
    hint_.Valid = false;
    keySize_ = keySize;
    refSize_ = refSize;
  }
  // The page, read and checked (page type, header); raises on damage, "Index
  // error: invalid page number. PageNo=%d" (20140) for a page outside the file.
  // overflowing: the page holds the extra entry of an insertion to split.
  TABSPageHold ReadPage(int32_t session, int32_t pageNo, bool overflowing = false);
  // The number of pages of the file (a bound for every walk).
  int32_t PageCountBound(int32_t pageNo = -1);

 private:
  struct Impl;
  friend struct Impl;

  TABSPageManager* pm_;
  int16_t pageType_;
  uint16_t keySize_;
  uint16_t refSize_;
  int32_t rootPageNo_ = -1;
  // The place of a key found free (SeekForInsert): the leaf position of the
  // descent, valid while Changes and Generation stay as they were.
  struct InsertHint {
    bool Valid = false;
    int32_t Session = kInvalidSessionID;
    uint64_t Changes = 0;
    uint64_t Generation = 0;
    TABSKeyPath Path;
    std::vector<uint8_t> Key;
  };
  // Counts the operations that change the tree.
  uint64_t changes_ = 0;
  InsertHint hint_;
  // The file's page count as last asked; asked again only when a page
  // number reaches it (asking costs a header read).
  int32_t knownPageCount_ = 0;
};

}  // namespace tarvelon
