/*
 * Turns table records into byte keys and keeps them in a B+-tree whose entries pair a key with a
 * record identifier. A layout built from the index definition gives every column a fixed offset in
 * two forms: the stored key, where long text may be cut, and the full key, used when cut text
 * ties. Inserts, deletes, lookups and scans wrap a record buffer in a Search, let the inherited
 * tree code descend with it, and read records back through the reader. OpenIndex or CreateIndex
 * must run first, because operations on the tree need both the layout and a root page.
 */
#include "storage/ABSBTreeRecordIndex.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "storage/ABSDatabaseHeader.h"
#include "support/ABSException.h"
#include "values/ABSCompare.h"
#include "values/ABSExprNodes.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon {

// ---------------------------------------------------------------------------
// TABSRecordKeyRef

TABSRecordKeyRef::TABSRecordKeyRef(const TABSFieldDefs& fields, const TABSIndexDef& def) {
  // Both offsets advance by marker-inclusive sizes. A 20-byte text column indexed on 5 bytes
  // followed by a 4-byte column gives parts of 8 and 5 in the key (offsets 0 and 8, size 13), and
  // of 21 and 5 in the full key (offsets 0 and 21, size 26).
  int32_t keyOffset = 0;
  int32_t fullOffset = 0;
  for (const TABSIndexColumn& column : def.Columns) {
    const int32_t fieldNo = fields.IndexOf(column.FieldName);
    if (fieldNo < 0) throw EABSException::CreateFmt(20043, "Cannot find index field '%s'", {column.FieldName});
    const TABSFieldDef& field = fields[fieldNo];
    if (IsBlobBaseType(field.BaseFieldType))
      throw EABSException::CreateFmt(
          20295,
          "Cannot index BLOB field '%s'. Direct indexing of BLOB fields is not supported yet, please use "
          "CAST(blob_field, string) function to convert BLOB field to a string expression before indexing.",
          {column.FieldName});
    TABSRecordKeyColumn c;
    c.FieldNo = fieldNo;
    c.BufferOffset = field.BufferOffset;
    c.DataType = field.BaseFieldType;
    c.Descending = column.Descending != 0;
    c.CaseInsensitive = column.CaseInsensitive != 0;
    // The extra byte is the NULL marker in front of the value.
    c.FullSize = field.StoredSize + 1;
    int32_t prefix = column.IndexedLength;
    // A wide character takes two bytes, so an odd length is rounded down, 7 to 6, to keep the cut
    // from splitting a character.
    if (IsWideBaseType(field.BaseFieldType)) prefix &= ~1;
    // A length of zero or less, or one that covers the whole field, stores the column uncut, so no
    // tie on it needs the records.
    c.IsPrefix = IsTextBaseType(field.BaseFieldType) && prefix > 0 && prefix < field.StoredSize;
    c.PartSize = c.IsPrefix ? prefix + 3 : c.FullSize;
    c.KeyOffset = keyOffset;
    c.FullOffset = fullOffset;
    keyOffset += c.PartSize;
    fullOffset += c.FullSize;
    hasPrefix_ = hasPrefix_ || c.IsPrefix;
    columns_.push_back(c);
  }
  // Both sums are tested because either can be the larger: cutting a 20-byte text to 19 bytes
  // takes 22 bytes in the key against 21 in the full key. Past 65535 the casts below would drop
  // high bits.
  if (keyOffset > 0xFFFF || fullOffset > 0xFFFF)
    throw EABSException::CreateFmt(20148, "Index key is too large: KeySize=%d", {fullOffset});
  keySize_ = static_cast<uint16_t>(keyOffset);
  fullKeySize_ = static_cast<uint16_t>(fullOffset);
  // Lets CompareKeys in the header skip the column loop. A descending column is left out because
  // that shortcut does not negate its result.
  singleInt32_ = columns_.size() == 1 && !columns_[0].Descending &&
                 (columns_[0].DataType == bftInteger || columns_[0].DataType == bftDate ||
                  columns_[0].DataType == bftTime);
}

namespace {

// Characters of a text value within size bytes.
bool LongerThan(const uint8_t* value, int32_t size, int32_t prefixBytes, bool wide) {
  // Text that fills its field has no terminator, so the field size then serves as the length. With
  // a 5-byte prefix, "ABCDE" is not longer and "ABCDEFG" is.
  if (!wide) {
    const void* end = std::memchr(value, 0, static_cast<size_t>(size));
    const int32_t length = end ? static_cast<int32_t>(static_cast<const uint8_t*>(end) - value) : size;
    return length > prefixBytes;
  }
  // Counts two-byte units up to a zero unit. The bound units * 2 + 1 < size keeps both bytes of
  // the unit inside the field, even when size is odd.
  int32_t units = 0;
  while (units * 2 + 1 < size && (value[units * 2] | value[units * 2 + 1]) != 0) ++units;
  return units * 2 > prefixBytes;
}

}  // namespace

void TABSRecordKeyRef::MakeKey(const uint8_t* record, uint8_t* key) const {
  for (const TABSRecordKeyColumn& c : columns_) {
    uint8_t* part = key + c.KeyOffset;
    // Clearing first gives NULL parts and the last byte of a prefix part a fixed content, whatever
    // the caller's buffer held before.
    std::memset(part, 0, static_cast<size_t>(c.PartSize));
    if (GetNullBit(record, c.FieldNo)) {
      part[0] = 1;
      continue;
    }
    const uint8_t* value = record + c.BufferOffset;
    if (c.IsPrefix) {
      // The three bytes taken off are the marker, the longer-than-prefix flag and the closing
      // zero, so a part of 8 holds 5 bytes of text.
      const int32_t prefix = c.PartSize - 3;
      std::memcpy(part + 1, value, static_cast<size_t>(prefix));
      part[1 + prefix] = LongerThan(value, c.FullSize - 1, prefix, IsWideBaseType(c.DataType)) ? 1 : 0;
    } else {
      std::memcpy(part + 1, value, static_cast<size_t>(c.PartSize - 1));
    }
  }
}

void TABSRecordKeyRef::MakeFullKey(const uint8_t* record, uint8_t* fullKey) const {
  for (const TABSRecordKeyColumn& c : columns_) {
    uint8_t* part = fullKey + c.FullOffset;
    if (GetNullBit(record, c.FieldNo)) {
      std::memset(part, 0, static_cast<size_t>(c.FullSize));
      part[0] = 1;
      continue;
    }
    // No clearing is needed here, since the marker and the copy together overwrite the whole part.
    part[0] = 0;
    std::memcpy(part + 1, record + c.BufferOffset, static_cast<size_t>(c.FullSize - 1));
  }
}

int TABSRecordKeyRef::CompareParts(const uint8_t* a, const uint8_t* b, int32_t columns, bool full) const {
  // A negative count means all columns and a count above the number of columns is capped. With 0
  // no part is compared and the keys come out equal.
  const size_t n = columns < 0 ? columns_.size() : std::min(columns_.size(), static_cast<size_t>(columns));
  for (size_t i = 0; i < n; ++i) {
    const TABSRecordKeyColumn& c = columns_[i];
    const int32_t offset = full ? c.FullOffset : c.KeyOffset;
    const uint8_t* pa = a + offset;
    const uint8_t* pb = b + offset;
    const bool prefix = c.IsPrefix && !full;
    // Length of the value alone: the marker is taken off, and for a prefix part the flag and the
    // zero byte too, so that neither is compared as text.
    const int32_t size = prefix ? c.PartSize - 3 : (full ? c.FullSize : c.PartSize) - 1;
    int r;
    // A NULL on either side goes to the general comparison instead, because the zeroed bytes of a
    // NULL part would read as the number 0.
    if (pa[0] == 0 && pb[0] == 0 && (c.DataType == bftInteger || c.DataType == bftDate || c.DataType == bftTime)) {
      // The common 32-bit keys without the general value comparison.
      const int32_t x = GetInt32LE(pa + 1), y = GetInt32LE(pb + 1);
      r = x < y ? -1 : (x > y ? 1 : 0);
    } else {
      r = tarvelon::CompareKeys(pa + 1, pb + 1, c.DataType, c.DataType, pa[0] != 0, pb[0] != 0, c.CaseInsensitive,
                                -1, size, size);
    }
    // The negation covers NULLs as well, so they come last in a descending column.
    if (c.Descending) r = -r;
    if (r != 0) return r;
    // Stops before the later columns, because they may not decide while this one is open. With a
    // 5-byte prefix, "ABCDE" and "ABCDEFG" give 2, as one flag is set; two values of exactly
    // "ABCDE" have both flags clear and the loop goes on.
    if (prefix && pa[0] == 0 && pb[0] == 0 && (pa[1 + size] != 0 || pb[1 + size] != 0)) return 2;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// TABSBTreeRecordIndex

// The search key of one record buffer.
struct TABSBTreeRecordIndex::Search {
  // The key: in the inline room when it fits, else on the heap.
  struct Key {
    uint8_t room[64];
    std::vector<uint8_t> heap;
    uint8_t* bytes = room;
    // Keys of up to 64 bytes need no allocation, which matters because a Search is built for each
    // operation.
    explicit Key(size_t size) {
      if (size > sizeof room) {
        heap.resize(size);
        bytes = heap.data();
      }
    }
    // bytes may point into this object's own room, so a copy would keep pointing at the original.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    uint8_t* data() { return bytes; }
  } key;
  uint8_t ref[kRecordIDSize];
  TABSSearchKey s;

  // The search key holds plain pointers: to key and ref in this object and, through Context, to
  // the caller's record buffer. Both must stay alive and unchanged while the tree uses it. Without
  // an id, Ref is left unset and the search goes by key alone.
  Search(const TABSRecordKeyRef& layout, const uint8_t* record, const TABSRecordID* id, int32_t columns = -1,
         bool exact = true)
      : key(layout.KeySize()) {
    layout.MakeKey(record, key.data());
    s.Key = key.data();
    if (id) {
      WriteRecordID(ref, *id);
      s.Ref = ref;
    }
    s.Columns = columns;
    s.Exact = exact;
    s.Context = record;
  }
};

// The key size starts at 0 because it is known only once the layout is built; OpenIndex sets it.
TABSBTreeRecordIndex::TABSBTreeRecordIndex(TABSPageManager* pageManager, const TABSFieldDefs* fields,
                                           TABSIndexDef* def, TABSIndexRecordReader* reader)
    : TABSBTree(pageManager, ptTableIndex, 0, kRecordIDSize),
      fields_(fields),
      def_(def),
      reader_(reader),
      recordSize_(fields->RecordBufferSize()) {
  SetRootPageNo(def->RootPageNo);
}

TABSBTreeRecordIndex::~TABSBTreeRecordIndex() = default;

void TABSBTreeRecordIndex::OpenIndex() {
  // The layout is built and checked in a local first, so an exception leaves the index with the
  // layout it had.
  auto layout = std::make_unique<TABSRecordKeyRef>(*fields_, *def_);
  // Every page must take two entries, or splits could not make room.
  const int32_t data = PageManager()->PageDataSize();
  // With the 13-byte key of a cut text and an integer, two entries take 2 * (13 + 6) = 38 bytes
  // plus the page header.
  if (2 * (layout->KeySize() + kRecordIDSize) + kBTreeHeaderSize > data)
    throw EABSException::CreateFmt(20116, "Index key is too large for the page: KeySize=%d, PageDataSize=%d",
                                   {static_cast<int32_t>(layout->KeySize()), data});
  layout_ = std::move(layout);
  SetSizes(layout_->KeySize(), kRecordIDSize);
  SetRootPageNo(def_->RootPageNo);
}

void TABSBTreeRecordIndex::CreateIndex(int32_t session, bool fill, TABSIndexDef* storedDef) {
  OpenIndex();
  const int32_t root = CreateTree(session);
  // The root is recorded in the definitions before the fill starts.
  def_->RootPageNo = root;
  if (storedDef) storedDef->RootPageNo = root;
  if (fill)
    reader_->ForEachRecord(session, [&](const TABSRecordID& id, const uint8_t* record) {
      InsertRecord(session, id, record);
    });
}

// Each caller passes its own code, so the number tells which operation was tried even though the
// text is the same.
void TABSBTreeRecordIndex::CheckRoot(int32_t code) const {
  if (!layout_ || RootPageNo() == -1) throw EABSException(code, "Invalid page number");
}

void TABSBTreeRecordIndex::DropIndex(int32_t session) {
  CheckRoot(20125);
  DropTree(session);
  // Reset only after the pages are gone, so a failing DropTree leaves the definition pointing at
  // its root.
  def_->RootPageNo = -1;
}

void TABSBTreeRecordIndex::EmptyIndex(int32_t session) {
  CheckRoot(20126);
  EmptyTree(session);
}

void TABSBTreeRecordIndex::RebuildIndex(int32_t session) {
  // DropIndex refuses to run without a layout, so an index that was not opened yet is opened
  // first. An index without a root skips the drop and is simply created.
  if (!layout_) OpenIndex();
  if (RootPageNo() != -1) DropIndex(session);
  CreateIndex(session, true);
}

// The result can be 2 for a tie on a cut column, which only the full records can settle (see
// SettlePrefixTie).
int TABSBTreeRecordIndex::CompareKeyParts(const TABSSearchKey& key, const uint8_t* stored) const {
  return layout_->CompareKeys(key.Key, stored, key.Columns);
}

int TABSBTreeRecordIndex::CompareRefs(const uint8_t* a, const uint8_t* b) const {
  return CompareRecordIDs(ReadRecordID(a), ReadRecordID(b));
}

// Compares the full keys of both sides. The search side comes from the caller's buffer when
// Context is set, so that record need not be readable yet; otherwise it is read by its identifier.
// With neither there is nothing to settle by, and the keys count as equal.
int TABSBTreeRecordIndex::SettlePrefixTie(int32_t session, const TABSSearchKey& key, const uint8_t*,
                                          const uint8_t* storedRef) {
  std::vector<uint8_t> record(static_cast<size_t>(std::max(recordSize_, 1)));
  std::vector<uint8_t> mine(layout_->FullKeySize()), theirs(layout_->FullKeySize());
  if (key.Context) {
    layout_->MakeFullKey(static_cast<const uint8_t*>(key.Context), mine.data());
  } else if (key.Ref) {
    if (!reader_->ReadRecord(session, ReadRecordID(key.Ref), record.data()))
      throw EABSException(20170, "Cannot retrieve record for index");
    layout_->MakeFullKey(record.data(), mine.data());
  } else {
    return 0;
  }
  // The same buffer may have held the search side's record, which is why its full key was
  // extracted before this read.
  if (!storedRef || !reader_->ReadRecord(session, ReadRecordID(storedRef), record.data()))
    throw EABSException(20149, "Cannot retrieve record for index");
  layout_->MakeFullKey(record.data(), theirs.data());
  return layout_->CompareFullKeys(mine.data(), theirs.data(), key.Columns);
}

int TABSBTreeRecordIndex::CompareStoredKeys(int32_t session, const uint8_t* a, const uint8_t* aRef,
                                            const uint8_t* b, const uint8_t* bRef) {
  return TABSBTree::CompareStoredKeys(session, a, aRef, b, bRef);
}

void TABSBTreeRecordIndex::InsertRecord(int32_t session, const TABSRecordID& id, const uint8_t* record) {
  CheckRoot(20119);
  Search search(*layout_, record, &id);
  InsertEntry(session, search.s);
}

// The entry is sought by key and identifier, so the buffer must hold the indexed values that the
// entry was made from.
void TABSBTreeRecordIndex::DeleteRecord(int32_t session, const TABSRecordID& id, const uint8_t* record) {
  CheckRoot(20120);
  Search search(*layout_, record, &id);
  if (!DeleteEntry(session, search.s))
    throw EABSException(20027, "Index error: cannot delete entry. Entry not found");
}

// Meant to be called twice for one change, with before set and then without it, passing the same
// two buffers both times so that both calls decide alike.
void TABSBTreeRecordIndex::UpdateRecord(int32_t session, const TABSRecordID& id, const uint8_t* oldRecord,
                                        const uint8_t* newRecord, bool before) {
  CheckRoot(20127);
  // Full keys are compared because a change behind the prefix still moves the entry: with 5 bytes
  // indexed, "ABCDEFG" and "ABCDEXY" have the same stored key but a different place in the order.
  if (CompareRecordKeys(oldRecord, newRecord) == 0) return;
  if (!before) {
    InsertRecord(session, id, newRecord);
    return;
  }
  Search search(*layout_, oldRecord, &id);
  if (!DeleteEntry(session, search.s))
    throw EABSException(20250, "Index error: cannot delete entry. Entry not found");
}

int TABSBTreeRecordIndex::CompareRecordKeys(const uint8_t* a, const uint8_t* b, int32_t columns) const {
  std::vector<uint8_t> ka(layout_->FullKeySize()), kb(layout_->FullKeySize());
  layout_->MakeFullKey(a, ka.data());
  layout_->MakeFullKey(b, kb.data());
  return layout_->CompareFullKeys(ka.data(), kb.data(), columns);
}

bool TABSBTreeRecordIndex::FindEntry(int32_t session, const TABSRecordID& id, TABSKeyPath& path,
                                     const uint8_t* record) {
  CheckRoot(20293);
  Search search(*layout_, record, &id);
  // Key and identifier together lead to the record's own entry or, when it is absent, to the next
  // one in order. Among equal keys with identifiers A and C, a search for B stops at C.
  if (!Seek(session, search.s, TABSSeekMode::FirstNotLess, path)) return false;
  uint8_t ref[kRecordIDSize];
  std::vector<uint8_t> key(std::max<size_t>(KeySize(), 1));
  ReadEntry(session, path, key.data(), ref);
  // The path is cleared so that the caller is not left positioned on a neighbour.
  if (ReadRecordID(ref) != id) {
    path.Clear();
    return false;
  }
  return true;
}

TABSGetRecordResult TABSBTreeRecordIndex::ReadAt(int32_t session, const TABSKeyPath& path,
                                                 TABSIndexReadRequest& request, TABSIndexPositionCache* cache) {
  uint8_t ref[kRecordIDSize];
  ReadEntry(session, path, nullptr, ref);
  const TABSRecordID id = ReadRecordID(ref);
  if (!reader_->ReadRecord(session, id, request.RecordBuffer))
    throw EABSException(20171, "Cannot retrieve record for index");
  // Set after the read has succeeded, so a failed read leaves the request's identifier as it was.
  request.RecordID = id;
  // The cache gets its own copy of the path with the index, record and change stamp, the three
  // values GetRecord matches before it reuses a position.
  if (cache)
    cache->Store(std::make_unique<TABSKeyPath>(path), def_->ObjectID, {id.PageNo, id.SlotNo}, def_->ChangeStamp);
  return grOK;
}

TABSGetRecordResult TABSBTreeRecordIndex::GetRecord(int32_t session, TABSIndexReadRequest& request,
                                                    TABSIndexPositionCache* cache) {
  if (request.Mode == grmCurrent) throw EABSException(20053, "Invalid 'get record' mode for index: grmCurrent");
  CheckRoot(20121);
  const bool forward = request.Mode == grmNext;
  TABSKeyPath path;
  if (request.AtBeginning || request.AtEnd) {
    // Stepping back from the beginning or forward from the end leaves the index at once, without
    // reading the tree.
    if (request.AtBeginning != forward) return forward ? grEOF : grBOF;
    if (!(forward ? First(session, path) : Last(session, path))) return forward ? grEOF : grBOF;
    return ReadAt(session, path, request, cache);
  }
  const TABSCachedRecordID cached{request.RecordID.PageNo, request.RecordID.SlotNo};
  // A cached path of another type makes the cast yield null, and the entry is then looked up
  // again.
  const auto* kept = cache && cache->Matches(def_->ObjectID, cached, def_->ChangeStamp)
                         ? dynamic_cast<const TABSKeyPath*>(cache->KeyPath.get())
                         : nullptr;
  // Works on a copy, so stepping does not alter the cached path. Without a cached one,
  // RecordBuffer must still hold the current record, because its key leads to the entry; ReadAt
  // overwrites it afterwards.
  if (kept) path = *kept;
  else if (!FindEntry(session, request.RecordID, path, request.RecordBuffer)) return grError;
  if (!(forward ? Next(session, path) : Prior(session, path))) return forward ? grEOF : grBOF;
  return ReadAt(session, path, request, cache);
}

TABSGetRecordResult TABSBTreeRecordIndex::FindRecord(int32_t session, TABSIndexReadRequest& request,
                                                     TABSIndexPositionCache* cache) {
  if (request.Mode == grmCurrent) throw EABSException(20150, "Invalid 'get record' mode for index: grmCurrent");
  CheckRoot(20122);
  const bool forward = request.Mode == grmNext;
  // No identifier is given, so the whole run of equal keys is skipped. Among keys 3, 5, 5, 8 a
  // buffer holding 5 leads to 8 forwards and to 3 backwards.
  Search search(*layout_, request.RecordBuffer, nullptr);
  TABSKeyPath path;
  if (!Seek(session, search.s, forward ? TABSSeekMode::FirstGreater : TABSSeekMode::LastLess, path))
    return forward ? grEOF : grBOF;
  return ReadAt(session, path, request, cache);
}

int64_t TABSBTreeRecordIndex::GetRecNo(int32_t session, const TABSRecordID& id, const uint8_t* record) {
  TABSKeyPath path;
  if (!FindEntry(session, id, path, record)) return -1;
  // The number of entries in front is zero-based, so the first entry gets 1.
  return EntriesBefore(session, path) + 1;
}

void TABSBTreeRecordIndex::SetRecNo(int32_t session, TABSRecordID& id, int64_t recNo) {
  CheckRoot(20124);
  if (IsEmpty(session)) throw EABSException(20074, "Cannot retrieve record from empty index");
  if (recNo < 1) throw EABSException(20113, "Cannot set RecNo greater than RecordCount");
  TABSKeyPath path;
  // Ordinals in the tree start at 0, so record number 1 asks for ordinal 0.
  if (!EntryAtOrdinal(session, recNo - 1, path))
    throw EABSException(20075, "Cannot set RecNo greater than RecordCount");
  uint8_t ref[kRecordIDSize];
  ReadEntry(session, path, nullptr, ref);
  id = ReadRecordID(ref);
}

void TABSBTreeRecordIndex::RemoveDuplicates(int32_t session, std::vector<TABSRecordID>& ids, int32_t columns) {
  if (!layout_) OpenIndex();
  const size_t fullSize = layout_->FullKeySize();
  // One block holds all full keys, that of ids[i] at i * fullSize, so each record is read once and
  // not again for every comparison of the sort.
  std::vector<uint8_t> keys(std::max<size_t>(fullSize * ids.size(), 1));
  std::vector<uint8_t> record(static_cast<size_t>(std::max(recordSize_, 1)));
  for (size_t i = 0; i < ids.size(); ++i) {
    if (!reader_->ReadRecord(session, ids[i], record.data()))
      throw EABSException(20146, "Cannot retrieve record for index");
    layout_->MakeFullKey(record.data(), keys.data() + i * fullSize);
  }
  std::vector<size_t> order(ids.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // Sorts positions, not identifiers, so that keys and ids stay matched. Equal keys fall back to
  // the identifier, which makes the lowest one the survivor.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const int c = layout_->CompareFullKeys(keys.data() + a * fullSize, keys.data() + b * fullSize);
    return c != 0 ? c < 0 : CompareRecordIDs(ids[a], ids[b]) < 0;
  });
  std::vector<TABSRecordID> kept;
  size_t last = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    // Sorting on all parts puts records with equal leading parts side by side, so comparing with
    // the last one kept is enough. With one column, (A,2), (A,1), (B,1) is sorted to (A,1), (A,2),
    // (B,1) and leaves (A,1) and (B,1).
    if (!kept.empty() &&
        layout_->CompareFullKeys(keys.data() + order[i] * fullSize, keys.data() + last * fullSize, columns) == 0)
      continue;
    kept.push_back(ids[order[i]]);
    last = order[i];
  }
  // The caller's list is replaced only here, so a record that cannot be read leaves it untouched.
  ids = std::move(kept);
}

int TABSBTreeRecordIndex::BoundDirection(int kind) {
  switch (kind) {
    case sckAfter: case sckAfterOrEqual: return -1;
    case sckBefore: case sckBeforeOrEqual: return 1;
    default: return 0;
  }
}

// c is the entry compared with the bound, not the reverse: entry 8 against bound 5 gives 1 and
// passes ">" and ">=".
bool TABSBTreeRecordIndex::SatisfiesKind(int c, int kind) {
  switch (kind) {
    case sckEqual: return c == 0;
    case sckBefore: return c < 0;
    case sckAfter: return c > 0;
    case sckBeforeOrEqual: return c <= 0;
    case sckAfterOrEqual: return c >= 0;
    default: return false;
  }
}

// Positions path at the first (forward) or last entry that satisfies the
// bound; false when none does.
static bool PositionAt(TABSBTree& tree, int32_t session, const TABSIndexBound* bound, bool forward,
                       TABSKeyPath& path,
                       const std::function<int(const TABSKeyPath&, const TABSIndexBound&)>& compare,
                       const std::function<bool(const TABSIndexBound&, TABSSeekMode, TABSKeyPath&)>& seek) {
  if (!bound) return forward ? tree.First(session, path) : tree.Last(session, path);
  bool found;
  switch (bound->Kind) {
    case sckEqual: found = seek(*bound, forward ? TABSSeekMode::FirstNotLess : TABSSeekMode::LastNotGreater, path); break;
    // Entries that pass ">" run up to the end of the index, so going backwards the very last entry
    // is the candidate. The "<" cases mirror this with the first entry.
    case sckAfter: found = forward ? seek(*bound, TABSSeekMode::FirstGreater, path) : tree.Last(session, path); break;
    case sckAfterOrEqual: found = forward ? seek(*bound, TABSSeekMode::FirstNotLess, path) : tree.Last(session, path); break;
    case sckBefore: found = forward ? tree.First(session, path) : seek(*bound, TABSSeekMode::LastLess, path); break;
    case sckBeforeOrEqual: found = forward ? tree.First(session, path) : seek(*bound, TABSSeekMode::LastNotGreater, path); break;
    default: found = false;
  }
  // A seek or an end of the tree gives only a candidate. Looking for 5 among 3 and 8 stops at 8,
  // which fails "=" and means that no entry fits.
  if (found && !TABSBTreeRecordIndex::SatisfiesKind(compare(path, *bound), bound->Kind)) found = false;
  if (!found) path.Clear();
  return found;
}

bool TABSBTreeRecordIndex::ScanNext(int32_t session, bool restart, TABSIndexScanState& state, TABSRecordID& id,
                                    uint8_t* record, const TABSIndexBound* lower, const TABSIndexBound* upper,
                                    bool forward) {
  CheckRoot(20151);
  state.EntryKey.resize(std::max<size_t>(KeySize(), 1));
  auto compare = [&](const TABSKeyPath& path, const TABSIndexBound& bound) {
    ReadEntry(session, path, state.EntryKey.data(), nullptr);
    Search search(*layout_, bound.RecordBuffer, nullptr, bound.Columns, false);
    const int c = layout_->CompareKeys(state.EntryKey.data(), search.key.data(), bound.Columns);
    // A tie on a cut column counts as equal here, so an "=" bound of "ABCDEFG" on a 5-byte prefix
    // also accepts an entry for "ABCDEXY".
    return c == 2 ? 0 : c;
  };
  auto seek = [&](const TABSIndexBound& bound, TABSSeekMode mode, TABSKeyPath& path) {
    Search search(*layout_, bound.RecordBuffer, nullptr, bound.Columns, false);
    return Seek(session, search.s, mode, path);
  };
  // Whether the path's entry is still inside the far bound (one that every
  // entry passes until the first that fails, in the scan's direction).
  uint8_t ref[kRecordIDSize];
  // Also fills ref, from which the identifier is taken at the end, so it has to run for each entry
  // before that entry is returned.
  auto inside = [&]() {
    ReadEntry(session, state.Path, state.EntryKey.data(), ref);
    if (!state.StopByKey) return true;
    int c = layout_->CompareKeys(state.EntryKey.data(), state.StopKey.data(), state.StopColumns);
    if (c == 2) c = 0;
    return SatisfiesKind(c, state.StopKind);
  };
  if (restart || !state.Started) {
    state.Started = true;
    // Marked finished in advance, so each early return below leaves the scan over; the flag is
    // cleared once the first entry has passed.
    state.Finished = true;
    const TABSIndexBound* from = forward ? lower : upper;
    const TABSIndexBound* to = forward ? upper : lower;
    if (!PositionAt(*this, session, from, forward, state.Path, compare, seek)) return false;
    // A far bound can be tested entry by entry when the first failure ends the range, as "<" does
    // going forwards, ">" going backwards, and "=". For others, or an open end, the last fitting
    // entry is located now and kept in Stop.
    state.StopByKey = to && (to->Kind == sckEqual || BoundDirection(to->Kind) == (forward ? 1 : -1));
    if (state.StopByKey) {
      state.StopKey.resize(std::max<size_t>(KeySize(), 1));
      // The state keeps its own copy of the key, and later calls go by the state instead of the
      // bounds. The direction is still read on each call and must stay the same throughout a scan.
      layout_->MakeKey(to->RecordBuffer, state.StopKey.data());
      state.StopKind = to->Kind;
      state.StopColumns = to->Columns;
    } else {
      if (!PositionAt(*this, session, to, !forward, state.Stop, compare, seek)) return false;
      const int order = state.Path.Compare(state.Stop);
      // The start lies beyond the stop position, so the range is empty.
      if (forward ? order > 0 : order < 0) return false;
    }
    if (!inside()) return false;
    state.Finished = false;
  } else {
    if (state.Finished) return false;
    // Equality with Stop is tested before moving, since a step would carry the path past it. Over
    // 3, 5, 8 from ">= 5" with an open end, Stop is at 8: the scan yields 5 and 8, then finishes.
    // With "< 7" above, a scan from 3 yields 3 and 5 and finishes when 8 fails the key test.
    if ((!state.StopByKey && state.Path.Compare(state.Stop) == 0) ||
        !(forward ? Next(session, state.Path) : Prior(session, state.Path)) || !inside()) {
      state.Finished = true;
      return false;
    }
  }
  id = ReadRecordID(ref);
  if (record && !reader_->ReadRecord(session, id, record))
    throw EABSException(20147, "Cannot retrieve record for index");
  return true;
}

int64_t TABSBTreeRecordIndex::EstimateRange(int32_t session, const TABSIndexBound* lower,
                                            const TABSIndexBound* upper, int64_t total) {
  CheckRoot(20152);
  if (total <= 0 || IsEmpty(session)) return 0;
  // Gives the share of the index lying in front of a bound; the difference of two shares times
  // total is the estimate. Shares of 0.25 and 0.75 with a total of 1000 give 500.
  auto position = [&](const TABSIndexBound* bound, bool isUpper) -> double {
    if (!bound) return isUpper ? 1.0 : 0.0;
    Search search(*layout_, bound->RecordBuffer, nullptr, bound->Columns, false);
    TABSSeekMode mode;
    switch (bound->Kind) {
      case sckAfter: mode = TABSSeekMode::FirstGreater; break;
      // An upper end is placed at the first entry outside the range: for "<" the first not less,
      // for "<=" the first greater. For "=" the two ends enclose the run of equal keys.
      case sckBefore: mode = TABSSeekMode::FirstNotLess; break;
      case sckBeforeOrEqual: mode = TABSSeekMode::FirstGreater; break;
      case sckEqual: mode = isUpper ? TABSSeekMode::FirstGreater : TABSSeekMode::FirstNotLess; break;
      default: mode = TABSSeekMode::FirstNotLess; break;
    }
    // A bound facing the wrong way for its end does not narrow that end.
    if ((bound->Kind == sckBefore || bound->Kind == sckBeforeOrEqual) && !isUpper) return 0.0;
    if ((bound->Kind == sckAfter || bound->Kind == sckAfterOrEqual) && isUpper) return 1.0;
    TABSKeyPath path;
    // No entry lies at or after the bound, so the whole index is in front of it.
    if (!Seek(session, search.s, mode, path)) return 1.0;
    return path.ApproximatePosition();
  };
  const double span = position(upper, true) - position(lower, false);
  const int64_t estimate = static_cast<int64_t>(std::llround(span * static_cast<double>(total)));
  // Bounds that cross give a negative span, which becomes 0.
  return std::clamp<int64_t>(estimate, 0, total);
}

bool TABSBTreeRecordIndex::IsKeyFree(int32_t session, const uint8_t* record) {
  if (!def_->Unique && !def_->Primary) return true;
  CheckRoot(20123);
  // Searched without an identifier, so an entry of any record with this key counts as taken.
  Search search(*layout_, record, nullptr);
  TABSKeyPath path;
  // A free key is mostly inserted next: the descent's place is kept for it.
  Search::Key key(KeySize());
  uint8_t ref[kRecordIDSize];
  if (!SeekForInsert(session, search.s, path, !layout_->HasPrefixParts(), key.data(), ref)) return true;
  int c = layout_->CompareKeys(search.key.data(), key.data());
  // The stored bytes alone cannot tell "ABCDEFG" from "ABCDEXY" on a 5-byte prefix, so the stored
  // record is read and its full key compared with that of the given buffer.
  if (c == 2) c = SettlePrefixTie(session, search.s, key.data(), ref);
  // The key is taken, so no insert is expected and the kept place is dropped.
  if (c == 0) ForgetInsertPosition();
  return c != 0;
}

bool TABSBTreeRecordIndex::CanUpdateKey(int32_t session, const uint8_t* oldRecord, const uint8_t* newRecord) {
  // Must come first: with an unchanged key, IsKeyFree would find the record's own entry and report
  // the key as taken.
  if (CompareRecordKeys(oldRecord, newRecord) == 0) return true;
  return IsKeyFree(session, newRecord);
}

void TABSBTreeRecordIndex::EntriesPerNode(int32_t& perNode, int32_t& remainder) const {
  const int32_t data = PageManager()->PageDataSize();
  // With a 13-byte key an entry counts 17 bytes, so 4000 bytes of page data give 235 entries and a
  // remainder of 5.
  const int32_t size = (layout_ ? layout_->KeySize() : KeySize()) + kBTreeChildSize;
  perNode = data / size;
  remainder = data % size;
}

// Checks the path against the pages as they are now instead of relying on it: the root must match,
// each entry number must exist, each child link must lead to the next level's page, and the leaf
// must be the last level. A mismatch returns false and leaves id alone.
bool TABSBTreeRecordIndex::GetRecordAtPath(int32_t session, const TABSKeyPath& path, TABSRecordID& id) {
  CheckRoot(20153);
  if (path.Depth <= 0 || path.Levels[0].PageNo != RootPageNo()) return false;
  for (int32_t level = 0; level < path.Depth; ++level) {
    // The hold has to outlive the page view built on it in the next line.
    TABSPageHold hold = ReadPage(session, path.Levels[level].PageNo);
    TABSBTreePage page(hold.Page(), RefSize());
    const int32_t entry = path.Levels[level].EntryNo;
    if (entry < 0 || entry >= page.EntryCount()) return false;
    if (page.IsLeaf()) {
      if (level != path.Depth - 1) return false;
      id = ReadRecordID(page.Ref(entry));
      return true;
    }
    if (level + 1 >= path.Depth || page.Child(entry) != path.Levels[level + 1].PageNo) return false;
  }
  return false;
}

// Counts by visiting the entries, so the cost grows with the size of the index.
int64_t TABSBTreeRecordIndex::EntryCount(int32_t session) {
  CheckRoot(20154);
  int64_t count = 0;
  ForEachEntry(session, [&](const uint8_t*, const uint8_t*) {
    ++count;
    return true;
  });
  return count;
}

}  // namespace tarvelon
