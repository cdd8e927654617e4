/*
 * Carries a cursor's record, index, filter and BLOB operations to the storage layer through a
 * private view, view_. Sync copies the cursor's buffer, position, index, filters and range into
 * that view, and TakePosition brings the position back, so a record operation runs Sync first and
 * takes the position after it. The work goes to a process-wide temporary or memory database or to
 * the session's own, as ProcessTarget decides. In a multi-user file, changes are bracketed by
 * locks noted in tableLocks_ and lockedRecord_. Edits, updates and deletions re-read the stored
 * record into scratch_ to notice what others changed.
 */
#include "components/ABSLocalCursor.h"

#include <algorithm>
#include <cstring>

#include "components/ABSLocalSession.h"
#include "storage/ABSBlobManager.h"
#include "storage/ABSDatabaseData.h"
#include "storage/ABSDatabaseTableLockManager.h"
#include "storage/ABSIndexManager.h"
#include "storage/ABSMemoryDatabaseData.h"
#include "storage/ABSLittleEndian.h"
#include "storage/ABSRecordManager.h"
#include "storage/ABSRecordID.h"
#include "storage/ABSTableData.h"
#include "support/ABSException.h"
#include "values/ABSCollation.h"
#include "values/ABSExpression.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon {

namespace {

// Bytes that follow the data in a record buffer: the record ID starts at the first, and the flag
// takes the last, at offset 6.
constexpr int32_t kBookmarkSize = 7;
// Flag of a record this cursor has just inserted; records that were read or searched for get 0.
constexpr uint8_t kBookmarkInserted = 3;
// Attempts and pauses (ms) of the cursor's table locks.
constexpr int kEditLockAttempts = 900;
// With 900 attempts this lets an edit or deletion wait about 900 * 100 ms = 90 seconds before it
// reports the table as locked.
constexpr uint32_t kEditLockInterval = 100;

}  // namespace

TABSLocalCursor::TABSLocalCursor(TABSLocalSession& session, std::string tableName) : session_(session) {
  TableName = std::move(tableName);
}

// The two steps have separate handlers so that a failing close does not skip leaving the process
// database. Closing comes first because dropping a table created here still needs the engine
// session number.
TABSLocalCursor::~TABSLocalCursor() {
  try {
    CloseTable();
  } catch (const EABSException&) {
    // Closing releases what the cursor held; nothing is left to report to.
  }
  try {
    DisconnectProcess();
  } catch (const EABSException&) {
    // The process database stays; its session number is given up.
  }
}

// Doubles as the check for an open table: methods call it for its exception alone before they use
// table_ or search_.
TABSTableData& TABSLocalCursor::Table() const {
  if (!table_) throw EABSException(31516, "Pointer is nil");
  return *table_;
}

// Temporary is tested first, so it wins when both flags are set. nullptr stands for the session's
// own database.
TABSDatabaseData* TABSLocalCursor::ProcessTarget() const {
  if (Temporary) return &TemporaryDatabase();
  if (InMemory) return &MemoryDatabase();
  return nullptr;
}

// Joins the process database on first use. When the flags have changed since the last call, the
// cursor leaves the database it had joined before joining another, so processSession_ belongs to
// the database returned.
TABSDatabaseData& TABSLocalCursor::Database() const {
  TABSDatabaseData* target = ProcessTarget();
  if (!target) {
    DisconnectProcess();
    return session_.Database();
  }
  if (processDb_ != target) {
    DisconnectProcess();
    processSession_ = target->ConnectSession();
    // Noted only once the connection exists; if ConnectSession raises, the next call tries again.
    processDb_ = target;
  }
  return *target;
}

void TABSLocalCursor::DisconnectProcess() const {
  if (!processDb_) return;
  TABSDatabaseData* db = processDb_;
  // Forgotten before the call, so a disconnect that raises is not repeated by a later call or by
  // the destructor.
  processDb_ = nullptr;
  db->DisconnectSession(processSession_);
  processSession_ = -1;
}

int32_t TABSLocalCursor::EngineSession() const {
  if (ProcessTarget()) {
    // Called for its side effect: it makes sure processSession_ is a number in the current target.
    Database();
    return processSession_;
  }
  return session_.SessionID;
}

bool TABSLocalCursor::IsTemporaryTable() const {
  if (ProcessTarget()) return Temporary;
  return session_.IsTemporary();
}

// The session's transaction does not cover the process databases, so a cursor on one of them
// reports none even while the session is within a transaction.
bool TABSLocalCursor::InTransaction() const { return !ProcessTarget() && session_.InTransaction(); }

TABSDiskDatabaseData& TABSLocalCursor::Disk() const {
  TABSDiskDatabaseData* disk = session_.DiskDatabase();
  if (!disk) throw EABSException(31522, "Pointer is nil");
  return *disk;
}

int32_t TABSLocalCursor::SessionID() const { return EngineSession(); }

// The table name is ignored, as the cursor has just one table. An unknown field returns false and
// leaves layout untouched; otherwise the layout is reset first, so nothing of its former content
// remains.
bool TABSLocalCursor::FindField(std::string_view, std::string_view fieldName, TABSExprFieldLayout& layout) const {
  const int32_t no = FieldDefs.IndexOf(fieldName);
  if (no < 0) return false;
  const TABSFieldDef& def = FieldDefs[no];
  layout = TABSExprFieldLayout{};
  layout.TableName = TableName;
  layout.FieldName = def.Name;
  layout.FieldNo = no;
  layout.Offset = def.BufferOffset;
  layout.FieldType = def.AdvancedFieldType;
  layout.BaseType = def.BaseFieldType;
  layout.DataSize = def.DataSize;
  layout.FieldSize = def.Size;
  layout.SetNullBitOf(no);
  return true;
}

// Supplies BLOB values to expressions. False means that the field is not one this method reads, or
// that there is no buffer; a null BLOB is a valid answer and returns true with a null cell. The
// view is pointed at the given record for the time, because OpenBlobStream takes the reference
// from the view's buffer.
bool TABSLocalCursor::ReadField(const TABSExprFieldLayout& layout, const uint8_t* record, TABSVariant& cell) const {
  if (!table_ || !IsBlobBaseType(layout.BaseType) || layout.FieldNo < 0 || layout.FieldNo >= FieldDefs.Count())
    return false;
  // The stream reads the value the record's reference names; the loaded
  // value leaves the table's cache again unless it was pending there.
  auto* buffer = const_cast<uint8_t*>(record ? record : (CurrentRecordBuffer ? CurrentRecordBuffer : ownBuffer_));
  if (!buffer) return false;
  const int32_t fieldNo = layout.FieldNo;
  if (GetNullBit(buffer, fieldNo)) {
    cell.SetNull();
    return true;
  }
  const TABSFieldDef& def = FieldDefs[fieldNo];
  // Read before the stream loads anything, so it tells whether the value was pending beforehand.
  // Freeing a pending value below would lose a change that is not stored yet.
  const bool pending = GetUInt32LE(buffer + def.BufferOffset + kBlobReferenceSize) != 0;
  auto& view = const_cast<TABSSearchCursor&>(view_);
  uint8_t* const saved = view.CurrentRecordBuffer;
  const int32_t savedSession = view.SessionID;
  view.CurrentRecordBuffer = buffer;
  view.SessionID = EngineSession();
  // The method is const to its callers, so the view's buffer and session come back on each way
  // out, exceptions included.
  struct Restore {
    TABSSearchCursor& view;
    uint8_t* buffer;
    int32_t session;
    ~Restore() {
      view.CurrentRecordBuffer = buffer;
      view.SessionID = session;
    }
  } restore{view, saved, savedSession};
  std::string bytes;
  {
    std::unique_ptr<TABSStream> in = table_->OpenBlobStream(view, 1, fieldNo);
    bytes.resize(static_cast<size_t>(std::max<int64_t>(in->GetSize(), 0)));
    if (!bytes.empty() && in->Read(bytes.data(), static_cast<int64_t>(bytes.size())) !=
                              static_cast<int64_t>(bytes.size())) {
      if (!pending) table_->FreeBlob(buffer, fieldNo);
      throw EABSException::CreateFmt(10392, "Error reading BLOB field '%s'", {def.Name});
    }
  }
  if (!pending) table_->FreeBlob(buffer, fieldNo);
  cell.Clear();
  cell.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), true, layout.BaseType);
  return true;
}

// ---------------------------------------------------------------------------
// State handed to the table view

void TABSLocalCursor::Sync() {
  // EngineSession may join the process database here, so even the first Sync of a cursor gives the
  // view a valid session number.
  view_.SessionID = EngineSession();
  // A batch is shown to the table as a transaction; EndBatch then commits its records together.
  view_.InTransaction = InTransaction() || inBatch_;
  view_.CurrentRecordBuffer = CurrentRecordBuffer ? CurrentRecordBuffer : ownBuffer_;
  view_.Position = Position;
  view_.CurrentIndexID = CurrentIndexID;
  view_.FilterExpression = FilterExpression;
  view_.SecondFilterExpression = SecondFilterExpression;
  if (RecordFilter) {
    // The callback gets the cursor, not the bytes, so the candidate record is first copied into
    // the buffer the cursor reads. Only DataSize() bytes are copied, which leaves the bookmark
    // behind them alone.
    view_.RecordFilter = [this](const uint8_t* record) {
      std::memcpy(view_.CurrentRecordBuffer, record, static_cast<size_t>(DataSize()));
      return RecordFilter(*this);
    };
  } else {
    view_.RecordFilter = nullptr;
  }
  view_.RangeStartKey = RangeStartKey();
  view_.RangeEndKey = RangeEndKey();
  view_.RangeStartKeyColumns = RangeStartKeyColumns;
  view_.RangeEndKeyColumns = RangeEndKeyColumns;
  view_.RangeStartExcluded = RangeStartExcluded;
  view_.RangeEndExcluded = RangeEndExcluded;
  view_.DistinctKeyColumnCount = DistinctKeyColumnCount;
  // The list of shown records belongs to one set of conditions. A cursor
  // syncs once per record it reads: the conditions are compared with the
  // kept ones in place, and copied only when they changed.
  SyncState now;
  now.Filters[0] = FilterExpression;
  now.Filters[1] = SecondFilterExpression;
  now.Numbers[0] = CurrentIndexID;
  now.Numbers[1] = RangeStartKeyColumns;
  now.Numbers[2] = RangeEndKeyColumns;
  now.Numbers[3] = DistinctKeyColumnCount;
  // Packs the yes-or-no conditions into one number. An excluded start key, with no end key and no
  // callback, gives 1 + 8 = 9; the same key included gives 8, so the change is noticed.
  now.Numbers[4] = (RangeStartExcluded ? 1 : 0) | (RangeEndExcluded ? 2 : 0) | (RecordFilter ? 4 : 0) |
                   (RangeStartKey() ? 8 : 0) | (RangeEndKey() ? 16 : 0);
  const size_t keySize = static_cast<size_t>(KeyBufferSize);
  bool same = stateKept_ && now == lastState_;
  auto keptKey = [&](const uint8_t* key, const std::vector<uint8_t>& kept) {
    // The sizes are compared first, so memcmp never reads past the end of a kept key.
    return kept.size() == keySize && std::memcmp(key, kept.data(), keySize) == 0;
  };
  // Keys are compared by content, because a key buffer may be refilled in place and then keeps its
  // address.
  if (same && RangeStartKey()) same = keptKey(RangeStartKey(), lastStartKey_);
  if (same && RangeEndKey()) same = keptKey(RangeEndKey(), lastEndKey_);
  if (!same) {
    // The list was built under other conditions; kept on, it would count and show the wrong
    // records.
    view_.Bitmap.Reset();
    lastState_ = now;
    stateKept_ = true;
    if (RangeStartKey()) lastStartKey_.assign(RangeStartKey(), RangeStartKey() + keySize);
    if (RangeEndKey()) lastEndKey_.assign(RangeEndKey(), RangeEndKey() + keySize);
  }
}

// The return half of Sync. Without it, the next Sync would overwrite the position the view has
// reached with the cursor's old one.
void TABSLocalCursor::TakePosition() { Position = view_.Position; }

// Stamps the buffer with the view's position, from which Write later finds the record to update.
// With 40 data bytes, the ID starts at byte 40 and the flag is byte 46.
void TABSLocalCursor::WriteBookmark(uint8_t flag) {
  uint8_t* buffer = view_.CurrentRecordBuffer;
  if (!buffer) return;
  WriteRecordID(buffer + DataSize(), TABSRecordID{view_.Position.RecordPageNo, view_.Position.RecordSlot});
  buffer[DataSize() + kBookmarkSize - 1] = flag;
}

// Tells whether two records hold the same values outside their BLOB fields. It works on copies,
// since NormalizeRecord changes the bytes it is given and the callers still need theirs. A field
// that is null on both sides counts as equal, whatever its bytes are.
bool TABSLocalCursor::SameData(const uint8_t* a, const uint8_t* b) {
  std::vector<uint8_t> x(a, a + DataSize());
  std::vector<uint8_t> y(b, b + DataSize());
  NormalizeRecord(x.data());
  NormalizeRecord(y.data());
  // A BLOB field's bytes are a reference or a cache handle, not its value.
  for (int32_t i = 0; i < FieldDefs.Count(); ++i) {
    const TABSFieldDef& def = FieldDefs[i];
    if (IsBlobFieldType(def.AdvancedFieldType)) continue;
    if (GetNullBit(x.data(), i) != GetNullBit(y.data(), i)) return false;
    if (!GetNullBit(x.data(), i) &&
        std::memcmp(x.data() + def.BufferOffset, y.data() + def.BufferOffset, static_cast<size_t>(def.DataSize)) != 0)
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Tables

void TABSLocalCursor::CreateTable(TABSFieldDefs& fieldDefs, TABSIndexDefs& indexDefs,
                                  TABSConstraintDefs& constraintDefs) {
  // The cursor may have open the very table that is replaced below, so it is closed first.
  CloseTable();
  NoteDefinitionsChanged();
  TABSDatabaseData& db = Database();
  TABSTableCursor creator;
  creator.TableName = TableName;
  creator.SessionID = EngineSession();
  // An existing table of this name is replaced without a question.
  if (db.TableExists(TableName)) db.GetTableData(TableName)->DeleteTable(creator);
  db.GetTableData(TableName)->CreateTable(creator, fieldDefs, indexDefs, constraintDefs);
}

void TABSLocalCursor::DeleteTable() {
  TABSDatabaseData& db = Database();
  if (!db.TableExists(TableName)) throw EABSException::CreateFmt(31511, "Table '%s' not found", {TableName});
  NoteDefinitionsChanged();
  const bool open = IsOpen();
  if (open) {
    Sync();
    table_->DeleteTable(view_);
    // The table is gone already: with table_ cleared, CloseTable does not try to close it again,
    // but still releases the buffers, filter and range.
    table_ = nullptr;
    search_.reset();
    CloseTable();
    return;
  }
  TABSTableCursor deleter;
  deleter.TableName = TableName;
  deleter.SessionID = EngineSession();
  db.GetTableData(TableName)->DeleteTable(deleter);
}

void TABSLocalCursor::EmptyTable() {
  TABSDatabaseData& db = Database();
  if (!db.TableExists(TableName)) throw EABSException::CreateFmt(31512, "Table '%s' not found", {TableName});
  if (IsOpen()) {
    Sync();
    table_->EmptyTable(view_);
    // The position named a record that no longer exists, so the cursor goes back before the first
    // one.
    view_.SetBeforeFirst();
    TakePosition();
    return;
  }
  TABSTableCursor emptier;
  emptier.TableName = TableName;
  emptier.SessionID = EngineSession();
  db.GetTableData(TableName)->EmptyTable(emptier);
}

void TABSLocalCursor::RenameTable(const std::string& newName) {
  TABSDatabaseData& db = Database();
  if (newName == TableName)
    throw EABSException::CreateFmt(31514, "Cannot rename table '%s' into itself", {TableName});
  // A change of letter case alone is allowed: "orders" and "Orders" are equal in upper case, so
  // the table is not reported as its own duplicate.
  if (AnsiUpperCase(newName) != AnsiUpperCase(TableName) && db.TableExists(newName))
    throw EABSException::CreateFmt(31513, "Table %s already exists", {newName});
  const bool open = IsOpen();
  // The rename is done with this cursor closed. Reopening starts before the first record and
  // without the filter and range, which closing has dropped.
  if (open) CloseTable();
  NoteDefinitionsChanged();
  db.GetTableData(TableName)->RenameTable(newName);
  TableName = newName;
  if (open) OpenTable();
}

void TABSLocalCursor::CopyDefinitions() {
  FieldDefs.Assign(view_.FieldDefs);
  VisibleFieldDefs.Assign(view_.FieldDefs);
  // At first, each visible field stands for the physical field of the same number. Methods that
  // take visible names or numbers go through UnderlyingFieldNo to reach the stored field.
  for (int32_t i = 0; i < VisibleFieldDefs.Count(); ++i) VisibleFieldDefs[i].UnderlyingFieldNo = i;
  IndexDefs.Assign(view_.IndexDefs);
  ConstraintDefs.Assign(view_.ConstraintDefs);
}

void TABSLocalCursor::InitFieldDefs() {
  if (IsOpen()) {
    CopyDefinitions();
    return;
  }
  // A closed table is opened just long enough to fetch its definitions; they outlast the close,
  // because ReleaseState does not touch them.
  OpenTable();
  CopyDefinitions();
  CloseTable();
}

void TABSLocalCursor::OpenTable(TABSFieldDefs* fieldDefs, TABSIndexDefs* indexDefs,
                                TABSConstraintDefs* constraintDefs) {
  if (IsOpen()) return;
  TABSDatabaseData& db = Database();
  if (!db.TableExists(TableName)) {
    // A missing table is created only when CreateIfMissing is set, field definitions were passed
    // and the target is not a disk database. In each other case it is an error.
    if (!CreateIfMissing || !fieldDefs || dynamic_cast<TABSDiskDatabaseData*>(&db))
      throw EABSException::CreateFmt(31515, "Table not found, table name = %s", {TableName});
    TABSIndexDefs noIndexes;
    TABSConstraintDefs noConstraints;
    TABSTableCursor creator;
    creator.TableName = TableName;
    creator.SessionID = EngineSession();
    // A session without temporary files keeps its temporary tables in memory.
    if (auto* temp = dynamic_cast<TABSTemporaryDatabaseData*>(&db); temp && session_.DisableTempFiles)
      if (!temp->FindTableData(TableName)) temp->CreateTableData(TableName, true);
    db.GetTableData(TableName)->CreateTable(creator, *fieldDefs, indexDefs ? *indexDefs : noIndexes,
                                            constraintDefs ? *constraintDefs : noConstraints);
    // Marks the table as this cursor's own, so that CloseTable drops it.
    createdHere_ = true;
  }
  TABSTableData* table = db.GetTableData(TableName);
  view_.TableName = TableName;
  view_.SessionID = EngineSession();
  view_.Exclusive = OpenExclusive;
  table->OpenTable(view_);
  // Set only after the table has opened, so a failed open leaves no pointer that CloseTable would
  // act on.
  table_ = table;
  // A file opened read-only forces the cursor to read-only; a writable file leaves the flag as the
  // caller set it.
  if (auto* disk = dynamic_cast<TABSDiskDatabaseData*>(&db); disk && disk->ReadOnly()) ReadOnly = true;
  search_ = std::make_unique<TABSTableSearch>(*table_);
  CopyDefinitions();
  // Room for the bookmark is added to the view's record: 40 bytes become 47. The size must be set
  // before InitRecord, which clears that many bytes.
  RecordBufferSize = view_.RecordBufferSize + kBookmarkSize;
  KeyBufferSize = RecordBufferSize;  // key buffers are record buffers
  ownBuffer_ = AllocateRecordBuffer();
  // The buffer starts with all fields null and without defaults, as no record is being inserted
  // yet.
  InitRecord(ownBuffer_, false);
  CurrentRecordBuffer = ownBuffer_;
  scratch_.assign(static_cast<size_t>(RecordBufferSize), 0);
  if (!KeyBuffer) KeyBuffer = AllocateKeyBuffer();
  view_.SetBeforeFirst();
  TakePosition();
  // Makes the next Sync drop the list of shown records and note the conditions afresh, even if
  // they look like those of an earlier opening.
  stateKept_ = false;
}

void TABSLocalCursor::CloseTable() {
  // The streams go while the table they were opened on is still there.
  blobs_.clear();
  // The cursor's own state goes whatever the table answers.
  struct Release {
    TABSLocalCursor& cursor;
    ~Release() { cursor.ReleaseState(); }
  } release{*this};
  if (table_) {
    TABSTableData* table = table_;
    // The pointer and the created mark are cleared before the table is asked to close. If that
    // raises, a second call, such as the destructor's, does not close or drop the table again.
    table_ = nullptr;
    search_.reset();
    const bool drop = createdHere_;
    createdHere_ = false;
    table->CloseTable(view_);
    if (drop) {
      // The drop runs through a fresh table cursor, after the view has been closed.
      TABSTableCursor dropper;
      dropper.TableName = TableName;
      dropper.SessionID = EngineSession();
      table->DeleteTable(dropper);
    }
  }
}

void TABSLocalCursor::ReleaseState() {
  filter_.reset();
  FilterExpression = nullptr;
  // Only forgotten: the cursor owns the expression in filter_, not this one.
  SecondFilterExpression = nullptr;
  CancelRange();
  // Only the cursor's own buffer is forgotten here; one that a caller has set stays in place.
  if (CurrentRecordBuffer == ownBuffer_) CurrentRecordBuffer = nullptr;
  if (ownBuffer_) FreeRecordBuffer(ownBuffer_);
  if (KeyBuffer) FreeKeyBuffer(KeyBuffer);
  view_.Bitmap.Reset();
}

// Must be paired with EndAccess. The section belongs to the whole database, so work of other
// cursors that takes the same section waits until it is left.
void TABSLocalCursor::BeginAccess() { Database().CriticalSection().lock(); }
void TABSLocalCursor::EndAccess() { Database().CriticalSection().unlock(); }

// Without multi-user access there is nobody to lock out, so the call succeeds and does nothing.
// Otherwise at least one attempt is made, and a negative delay counts as 0.
bool TABSLocalCursor::LockTable(int32_t lockType, int32_t retries, bool flag, int32_t delayMs) {
  if (!MultiUser()) return true;
  // The cast relies on MultiUser(), which is true only when table_ is a disk table.
  auto& table = static_cast<TABSDiskTableData&>(Table());
  return Disk().SystemFiles().Locks().LockTable(Disk().SessionSlot(EngineSession()),
                                                     table.LocksStartPageNo(), lockType, flag, std::max(retries, 1),
                                                     static_cast<uint32_t>(std::max(delayMs, 0)));
}

bool TABSLocalCursor::UnlockTable(int32_t lockType, bool flag) {
  if (!MultiUser()) return true;
  auto& table = static_cast<TABSDiskTableData&>(Table());
  Disk().SystemFiles().Locks().UnlockTable(Disk().SessionSlot(EngineSession()), table.LocksStartPageNo(),
                                               lockType, flag);
  return true;
}

// The session's file alone does not decide: a cursor of the same session may have a temporary or
// memory table open, and such a table takes no file locks.
bool TABSLocalCursor::MultiUser() const {
  const TABSDiskDatabaseData* disk = session_.DiskDatabase();
  return table_ && disk && disk->MultiUser() && dynamic_cast<TABSDiskTableData*>(table_) != nullptr;
}

// A type already noted is not taken again, so tableLocks_ holds each type at most once and one
// release is enough for it.
bool TABSLocalCursor::TakeTableLock(int32_t lockType, int attempts, uint32_t interval) {
  if (!MultiUser()) return true;
  if (std::find(tableLocks_.begin(), tableLocks_.end(), lockType) != tableLocks_.end()) return true;
  if (!LockTable(lockType, attempts, false, static_cast<int32_t>(interval))) return false;
  tableLocks_.push_back(lockType);
  return true;
}

// Locks the record at the view's position, so Sync must have run before. Asking again for the
// record already held succeeds at once.
bool TABSLocalCursor::TakeRecordLock() {
  if (!MultiUser()) return true;
  const TABSRecordID id{view_.Position.RecordPageNo, view_.Position.RecordSlot};
  if (recordLocked_ && lockedRecord_ == id) return true;
  auto& table = static_cast<TABSDiskTableData&>(Table());
  if (!Disk().SystemFiles().Locks().LockRecord(Disk().SessionSlot(EngineSession()),
                                                   table.LocksStartPageNo(), TABSLockedRecordID{id.PageNo, id.SlotNo},
                                                   TABSDatabaseTableLockManager::kCursorRecordLockInterval,
                                                   TABSDatabaseTableLockManager::kCursorRecordLockAttempts))
    return false;
  recordLocked_ = true;
  lockedRecord_ = id;
  return true;
}

// Takes the table lock first, then the record lock. Within a transaction the lock for modifying
// replaces the requested type. If the record cannot be locked, the table lock is given back,
// unless a transaction keeps it.
int32_t TABSLocalCursor::LockForChange(int32_t lockType) {
  if (!TakeTableLock(InTransaction() ? ltModify : lockType, kEditLockAttempts, kEditLockInterval))
    return ABS_ERR_TABLE_LOCKED;
  if (!TakeRecordLock()) {
    ReleaseLocks(false);
    return ABS_ERR_RECORD_LOCKED;
  }
  return ABS_OK;
}

void TABSLocalCursor::ReleaseTableLock(int32_t lockType) {
  const auto held = std::find(tableLocks_.begin(), tableLocks_.end(), lockType);
  if (!MultiUser() || held == tableLocks_.end()) return;
  // Struck off before unlocking, so an unlock that raises is not tried again by ReleaseLocks.
  tableLocks_.erase(held);
  UnlockTable(lockType, false);
}

// Gives back the record lock, if asked, and then the table locks in the reverse order of taking.
void TABSLocalCursor::ReleaseLocks(bool record) {
  if (!MultiUser()) return;
  auto& table = static_cast<TABSDiskTableData&>(Table());
  TABSDatabaseTableLockManager& locks = Disk().SystemFiles().Locks();
  const int32_t slot = Disk().SessionSlot(EngineSession());
  if (record && recordLocked_) {
    recordLocked_ = false;
    locks.UnlockRecord(slot, table.LocksStartPageNo(), TABSLockedRecordID{lockedRecord_.PageNo, lockedRecord_.SlotNo});
  }
  // Within a transaction the table locks stay held and noted, so the next change finds them in
  // tableLocks_ and does not wait again. The record lock above goes even then.
  if (InTransaction()) return;
  // A commit gives back the session's type 3 and 4 locks itself.
  for (auto type = tableLocks_.rbegin(); type != tableLocks_.rend(); ++type)
    if (locks.List(slot).Find(*type, table.LocksStartPageNo()))
      locks.UnlockTable(slot, table.LocksStartPageNo(), *type);
  // Clears the notes of locks that a commit gave back as well; otherwise TakeTableLock would later
  // take such a lock for held.
  tableLocks_.clear();
}

// Reads the record as it is stored now into scratch_ and not into the shown buffer, so that
// callers can compare the two. False means that the record is gone.
bool TABSLocalCursor::ReReadRecord(const TABSRecordID& id) {
  if (MultiUser() && id.IsValid()) {
    // Another process may have written the page since this one cached it.
    TABSPageManager& pages = Database().PageManager();
    // The page is fetched only to refresh the cached copy, so it is released at once; the read
    // below then finds the new content.
    pages.ReleasePage(pages.GetPage(EngineSession(), id.PageNo, true));
  }
  return search_->ReadRecord(view_, id, scratch_.data());
}

bool TABSLocalCursor::IsRecordLocked() {
  if (!MultiUser()) return false;
  Sync();
  if (!view_.HasCurrentRecord()) return false;
  auto& table = static_cast<TABSDiskTableData&>(Table());
  return Disk().SystemFiles().Locks().IsRecordLocked(
      Disk().SessionSlot(EngineSession()), table.LocksStartPageNo(),
      TABSLockedRecordID{view_.Position.RecordPageNo, view_.Position.RecordSlot});
}

void TABSLocalCursor::RenameField(const std::string& oldName, const std::string& newName) {
  TABSCursor::RenameField(oldName, newName);
  NoteDefinitionsChanged();
  Table().RenameField(oldName, newName);
  // The view has its own definitions. Left as they were, they would bring the old name back with
  // the next CopyDefinitions.
  view_.FieldDefs.Assign(FieldDefs);
}

// For an open table the list is fetched anew from the index manager, which replaces the entries;
// pointers into IndexDefs do not outlast a call. A closed cursor returns the list it had last.
TABSIndexDefs& TABSLocalCursor::GetIndexDefs() {
  if (IsOpen()) IndexDefs.Assign(Table().IndexManager().IndexDefs());
  return IndexDefs;
}

void TABSLocalCursor::AddIndex(TABSIndexDef& def) {
  if (GetIndexDefs().FindDef(def.Name))
    throw EABSException::CreateFmt(31517, "Cannot create index '%s'. Index already exists", {def.Name});
  Sync();
  NoteDefinitionsChanged();
  Table().AddIndex(def, view_);
  // Called for the refresh: afterwards IndexDefs holds the new index with its ObjectID, which
  // FindOrCreateIndex looks up.
  GetIndexDefs();
  view_.IndexDefs.Assign(IndexDefs);
}

void TABSLocalCursor::DeleteIndex(const std::string& indexName) {
  const std::string name = indexName;  // it may name an entry the refresh replaces
  const TABSIndexDef* def = GetIndexDefs().FindDef(name);
  if (!def) throw EABSException::CreateFmt(31518, "Cannot delete index '%s'. Index not found", {name});
  // Copied out now, since the refreshes below replace the entry def points to.
  const int32_t id = def->ObjectID;
  // The cursor leaves the index before it is dropped, so that the following Sync does not hand the
  // view the ID of an index about to go.
  if (id == CurrentIndexID) SetCurrentIndex("");
  Sync();
  NoteDefinitionsChanged();
  Table().DropIndex(id, view_);
  GetIndexDefs();
  view_.IndexDefs.Assign(IndexDefs);
}

// Deletes the first entry until the list is empty. The list is fetched again in each round, as a
// deletion changes it.
void TABSLocalCursor::DeleteAllIndexes() {
  while (GetIndexDefs().Count() > 0) DeleteIndex(std::string(IndexDefs[0].Name));
}

// Creates an index over the given fields. An empty indexName gets a unique name starting with
// "IDX_", which the caller finds in indexName afterwards. Fields A and B with B listed in
// descending give the directions ASC and DESC.
void TABSLocalCursor::CreateIndexByFields(const std::vector<std::string>& fields,
                                          const std::vector<std::string>& descending, std::string& indexName,
                                          bool caseInsensitive, bool unique) {
  TABSIndexDef def;
  def.Name = indexName.empty() ? UniqueName("IDX_") : indexName;
  def.Unique = unique;
  std::vector<std::string> physical, directions, cases;
  for (const std::string& f : fields) {
    const int32_t no = VisibleFieldDefs.IndexOf(f);
    // A visible name is translated to its stored field; a name that is not visible is passed on
    // unchanged for AddIndex to judge.
    physical.push_back(no >= 0 ? FieldDefs[VisibleFieldDefs[no].UnderlyingFieldNo].Name : f);
    directions.push_back(std::find(descending.begin(), descending.end(), f) != descending.end() ? "DESC" : "ASC");
    cases.push_back(caseInsensitive ? "NO_CASE" : "CASE");
  }
  def.SetColumns(physical, directions, cases);
  AddIndex(def);
  indexName = def.Name;
}

// Looks for an index over these columns and directions and returns its ID, or -1 when there is
// none; it creates nothing.
int32_t TABSLocalCursor::IndexForFields(const std::vector<std::string>& fields,
                                       const std::vector<std::string>& descending) {
  std::vector<std::string> names, directions;
  for (const std::string& f : fields) {
    const int32_t no = VisibleFieldDefs.IndexOf(f);
    names.push_back(AnsiUpperCase(no >= 0 ? FieldDefs[VisibleFieldDefs[no].UnderlyingFieldNo].Name : f));
    directions.push_back(std::find(descending.begin(), descending.end(), f) != descending.end() ? "DESC" : "ASC");
  }
  const std::vector<std::string> anyCase(fields.size());  // case-sensitive or not
  return GetIndexDefs().FindIndexFor(&names, &directions, &anyCase, &FieldDefs, EngineSession());
}

bool TABSLocalCursor::FindIndexByFields(const std::vector<std::string>& fields,
                                        const std::vector<std::string>& descending) {
  return IndexForFields(fields, descending) != -1;
}

void TABSLocalCursor::SetIndexByFields(const std::vector<std::string>& fields,
                                       const std::vector<std::string>& descending) {
  // The case entries stay empty, which asks for neither kind: an index with or without regard to
  // letter case will do.
  std::vector<std::string> directions, cases(fields.size());
  for (const std::string& f : fields)
    directions.push_back(std::find(descending.begin(), descending.end(), f) != descending.end() ? "DESC" : "ASC");
  bool created = false;
  const int32_t id = FindOrCreateIndex(fields, directions, cases, created);
  // The lookup by ID works because FindOrCreateIndex has just refreshed IndexDefs.
  SetCurrentIndex(IndexDefs.FindDefByObjectId(id)->Name);
}

int32_t TABSLocalCursor::FindOrCreateIndex(const std::vector<std::string>& fields,
                                           const std::vector<std::string>& directions,
                                           const std::vector<std::string>& cases, bool& created) {
  // Raises when no table is open, before the name lists are built.
  Table();
  created = false;
  std::vector<std::string> names;
  for (const std::string& f : fields) {
    const int32_t no = VisibleFieldDefs.IndexOf(f);
    names.push_back(no >= 0 ? FieldDefs[VisibleFieldDefs[no].UnderlyingFieldNo].Name : f);
  }
  int32_t id = -1;
  if (auto* disk = dynamic_cast<TABSDiskTableData*>(table_)) {
    Sync();
    id = disk->FindOrCreateIndex(view_, names, directions, cases, created);
  } else {
    // A table of "TEMP" or "MEMORY" lives in the process only: its index is
    // an ordinary one of the table.
    id = GetIndexDefs().FindIndexFor(&names, &directions, &cases, &FieldDefs, EngineSession());
    if (id == -1) {
      TABSIndexDef def;
      def.Name = UniqueName("TEMPORARY_INDEX_");
      std::vector<std::string> columnCases;
      // An index needs a definite setting, so a column with no stated preference becomes
      // case-sensitive.
      for (const std::string& c : cases) columnCases.push_back(c == "NO_CASE" ? "NO_CASE" : "CASE");
      def.SetColumns(names, directions, columnCases);
      AddIndex(def);
      id = IndexDefs.FindDef(def.Name)->ObjectID;
      created = true;
    }
  }
  GetIndexDefs();
  view_.IndexDefs.Assign(IndexDefs);
  return id;
}

bool TABSLocalCursor::SetCurrentIndex(const std::string& name) {
  SetIndexName(name);
  // Cached index positions belong to the index used before and would mislead the new one.
  view_.IndexPositionCache.Invalidate();
  // An empty name asks for no index and succeeds; another name fails when it left CurrentIndexID
  // at -1, that is, was not found.
  return name.empty() || CurrentIndexID != -1;
}

// ---------------------------------------------------------------------------
// Records

void TABSLocalCursor::CopyFieldValue(int32_t fieldNo, bool visible, TABSCursor& target, int32_t targetFieldNo) {
  // Copies in one of three ways: BLOB to BLOB through streams, equal type and size as raw bytes,
  // and the rest, nulls included, through a variant that the target stores itself.
  TABSVariant cell;
  GetFieldValue(cell, fieldNo, visible);
  const TABSFieldDef& from = visible ? VisibleFieldDefs[fieldNo] : FieldDefs[fieldNo];
  const TABSFieldDefs& targetDefs = target.FieldDefs;
  if (IsBlobFieldType(from.AdvancedFieldType) && targetFieldNo >= 0 && targetFieldNo < targetDefs.Count() &&
      IsBlobFieldType(targetDefs[targetFieldNo].AdvancedFieldType)) {
    // The stream is opened by the stored field's number, so a visible number is translated first.
    CopyBlobValue(visible ? VisibleFieldDefs[fieldNo].UnderlyingFieldNo : fieldNo, cell.IsNull(), target,
                  targetFieldNo);
    return;
  }
  if (targetFieldNo >= 0 && targetFieldNo < targetDefs.Count() && target.CurrentRecordBuffer && !cell.IsNull()) {
    const TABSFieldDef& to = targetDefs[targetFieldNo];
    if (to.AdvancedFieldType == from.AdvancedFieldType && to.DataSize == from.DataSize) {
      std::memcpy(target.CurrentRecordBuffer + to.BufferOffset, CurrentRecordBuffer + from.BufferOffset,
                  static_cast<size_t>(from.DataSize));
      // The bytes alone do not make the field a value; after InitRecord its null bit is still set.
      SetNullBit(target.CurrentRecordBuffer, targetFieldNo, false);
      return;
    }
  }
  TABSVariant copy;
  copy.Assign(cell, true);
  target.SetFieldValue(copy, targetFieldNo);
}

void TABSLocalCursor::CopyBlobValue(int32_t fieldNo, bool isNull, TABSCursor& target, int32_t targetFieldNo) {
  // Values go through streams: a BLOB field's bytes mean something only to
  // the table that wrote them.
  std::unique_ptr<TABSStream> source;
  // A null value has no source stream; the target is then only cut to length 0.
  if (!isNull) {
    Table();
    Sync();
    source = table_->OpenBlobStream(view_, 1, fieldNo);
  }
  // The value loaded for reading leaves this table's cache with the copy.
  struct Loaded {
    TABSTableData* table;
    uint8_t* buffer;
    int32_t fieldNo;
    ~Loaded() {
      if (!table || !buffer) return;
      try {
        table->FreeBlob(buffer, fieldNo);
      } catch (const EABSException&) {
        // Nothing was loaded that could be freed.
      }
    }
  } loaded{source ? table_ : nullptr, view_.CurrentRecordBuffer, fieldNo};
  TABSStream* sink = target.OpenBlob(targetFieldNo, bsmWrite);
  try {
    sink->SetSize(0);
    if (source) {
      // The value passes in pieces, so its size does not decide the memory needed. With full
      // reads, 150000 bytes go as 65536, 65536 and 18928, and the next read of 0 ends the loop.
      std::vector<uint8_t> chunk(65536);
      for (;;) {
        const int64_t n = source->Read(chunk.data(), static_cast<int64_t>(chunk.size()));
        if (n <= 0) break;
        if (sink->Write(chunk.data(), n) != n) throw EABSException(31527, "Error writing to stream");
      }
    }
  } catch (...) {
    // Throws the target's unfinished stream away; CloseBlob would save the half-copied value into
    // its record.
    target.FreeBlobs(true);
    throw;
  }
  target.CloseBlob(targetFieldNo);
}

// Clears the whole buffer, bookmark and BLOB references included, then marks all fields null.
// Defaults are applied last, since the null bits would otherwise be set over them.
void TABSLocalCursor::InitRecord(uint8_t* buffer, bool applyDefaults) {
  if (!buffer) return;
  std::memset(buffer, 0, static_cast<size_t>(RecordBufferSize));
  for (int32_t i = 0; i < FieldDefs.Count(); ++i) SetNullBit(buffer, i, true);
  // Rows of query results take their values from the query, not defaults.
  if (applyDefaults && table_ && !IsTemporaryTable()) table_->ApplyDefaults(buffer);
}

int64_t TABSLocalCursor::GetRecordCount() {
  Table();
  Sync();
  return search_->GetRecordCount(view_);
}

TABSGetRecordResult TABSLocalCursor::GetRecord(TABSGetRecordMode mode) {
  Table();
  Sync();
  const TABSGetRecordResult result = search_->GetRecord(view_, mode);
  // The position is taken back whatever the result, so the cursor also knows when it has run past
  // an end. The bookmark is written only after a successful read, as the buffer may otherwise hold
  // another record.
  TakePosition();
  if (result == grOK) WriteBookmark(0);
  return result;
}

void TABSLocalCursor::SetRecNo(int64_t recNo) {
  Table();
  Sync();
  search_->SetRecordNo(view_, recNo);
  TakePosition();
  WriteBookmark(0);
}

int64_t TABSLocalCursor::GetRecNo() {
  Table();
  Sync();
  return search_->GetRecordNo(view_);
}

// Orders two bookmarks as the cursor shows them: by key under an index, with equal keys decided by
// record ID, and by record ID alone without an index. If either record cannot be read, the IDs
// decide as well.
int32_t TABSLocalCursor::CompareBookmarks(const void* bookmarkA, const void* bookmarkB) {
  const TABSRecordID a = ReadRecordID(static_cast<const uint8_t*>(bookmarkA));
  const TABSRecordID b = ReadRecordID(static_cast<const uint8_t*>(bookmarkB));
  if (a == b) return 0;
  if (CurrentIndexID != -1 && IsOpen()) {
    std::vector<uint8_t> x(static_cast<size_t>(DataSize())), y(x.size());
    // Held over both reads, so that the two keys come from the same state of the table.
    std::lock_guard guard(Database().CriticalSection());
    if (search_->ReadRecord(view_, a, x.data()) && search_->ReadRecord(view_, b, y.data())) {
      const int c = Table().IndexManager().GetIndex(CurrentIndexID).CompareRecordKeys(x.data(), y.data());
      if (c != 0) return c < 0 ? -1 : 1;
    }
  }
  return CompareRecordIDs(a, b);
}

bool TABSLocalCursor::GotoBookmark(const void* bookmark) {
  Table();
  const TABSCursorPosition kept = Position;
  const TABSRecordID id = ReadRecordID(static_cast<const uint8_t*>(bookmark));
  // Starts from a fresh position with only page and slot filled in, so nothing about the former
  // place is carried over.
  Position = TABSCursorPosition{};
  Position.RecordPageNo = id.PageNo;
  Position.RecordSlot = id.SlotNo;
  if (GetRecord(grmCurrent) == grOK) return true;
  // The failed read may have filled the buffer: the kept record comes back.
  Position = kept;
  // Gives the view the kept position again, since the read below works from the view.
  Sync();
  if (view_.HasCurrentRecord())
    search_->ReadRecord(view_, TABSRecordID{kept.RecordPageNo, kept.RecordSlot}, view_.CurrentRecordBuffer);
  return false;
}

// Reads no record: the cursor stands before the first one, and the next GetRecord fetches from
// there. Last does the same at the other end.
void TABSLocalCursor::First() {
  view_.SetBeforeFirst();
  TakePosition();
}

void TABSLocalCursor::Last() {
  view_.SetAfterLast();
  TakePosition();
}

int32_t TABSLocalCursor::Edit() {
  Table();
  Sync();
  if (IsTemporaryTable()) return LastResult = ABS_ERR_UPDATE_TEMPORARY;
  if (!view_.HasCurrentRecord()) return LastResult = ABS_ERR_UPDATE_DELETED;
  // The locks come before the record is read again; otherwise another session could change it
  // between the comparison and the edit.
  if (const int32_t locked = LockForChange(ltRecordLocksHeld); locked != ABS_OK) return LastResult = locked;
  int32_t result = ABS_OK;
  {
    std::lock_guard guard(Database().CriticalSection());
    const TABSRecordID id{view_.Position.RecordPageNo, view_.Position.RecordSlot};
    uint8_t* shown = view_.CurrentRecordBuffer;
    if (!ReReadRecord(id)) {
      result = ABS_ERR_UPDATE_DELETED;
    } else if (!SameData(scratch_.data(), shown)) {
      // The caller is shown the record as it is now, and the edit is still refused so that the new
      // values can be looked at first. The bookmark behind the data stays, as it is the same
      // record.
      std::memcpy(shown, scratch_.data(), static_cast<size_t>(DataSize()));
      result = ABS_ERR_UPDATE_MODIFIED;
    }
  }
  // A refused edit gives up its record lock. After a successful one the locks stay until Post or
  // Cancel.
  if (result != ABS_OK) ReleaseLocks(true);
  return LastResult = result;
}

void TABSLocalCursor::Cancel(bool) {
  // Drops the streams without saving them. The values already pending in the record buffer are
  // freed below, and then the locks taken by Edit go.
  FreeBlobs(false);
  if (!table_) return;
  if (uint8_t* buffer = CurrentRecordBuffer ? CurrentRecordBuffer : ownBuffer_) table_->FreeRecordBlobs(buffer);
  ReleaseLocks(true);
}

int32_t TABSLocalCursor::Post(bool inserting) {
  Table();
  Sync();
  LastMessage.clear();
  // On failure the record lock from Edit stays held, so the caller can post again or cancel.
  if (!TakeTableLock(InTransaction() ? ltModify : ltCommit,
                     TABSDatabaseTableLockManager::kRecordOperationAttempts,
                     TABSDatabaseTableLockManager::kRecordOperationInterval))
    return LastResult = ABS_ERR_TABLE_LOCKED;
  const int32_t result = Write(inserting);
  // An insert has locked no record, so only an update gives a record lock back.
  ReleaseLocks(!inserting);
  return result;
}

// The short way to append rows to a temporary table, without Sync and table locks. It falls back
// to Post when the table is of another kind, when BLOB streams are open, or when AppendPlainRecord
// declines the record.
int32_t TABSLocalCursor::PostTemporary() {
  // The result of the cast is kept for as long as table_ is the same, so it is not repeated for
  // each row.
  if (plainFor_ != table_) {
    plainTable_ = dynamic_cast<TABSTemporaryTableData*>(table_);
    plainFor_ = table_;
  }
  TABSTemporaryTableData* temporary = plainTable_;
  if (!temporary || !blobs_.empty()) return Post(true);
  // Without Sync, only the buffer is handed over; the rest of the view stays as it was last set.
  view_.CurrentRecordBuffer = CurrentRecordBuffer ? CurrentRecordBuffer : ownBuffer_;
  LastMessage.clear();
  try {
    if (!temporary->AppendPlainRecord(view_)) return Post(true);
  } catch (const EABSException& e) {
    LastMessage = e.Message();
    return LastResult = ABS_ERR_CUSTOM;
  }
  TakePosition();
  WriteBookmark(kBookmarkInserted);
  return LastResult = ABS_OK;
}

int32_t TABSLocalCursor::Write(bool inserting) {
  std::lock_guard guard(Database().CriticalSection());
  uint8_t* buffer = view_.CurrentRecordBuffer;
  try {
    // The record's pending BLOB values go into the buffer first.
    std::vector<int32_t> pending;
    for (const auto& stream : blobs_)
      if (stream->Writable()) pending.push_back(stream->FieldNo());
    // The numbers were collected first because CloseBlob removes entries from blobs_, which would
    // upset a loop running over it.
    for (int32_t fieldNo : pending) CloseBlob(fieldNo);
    if (inserting) {
      table_->PrepareInsert(view_);
      table_->CheckConstraints(view_, true, true);
      if (!table_->InsertRecord(view_)) return LastResult = ABS_ERR_ADD;
      TakePosition();
      WriteBookmark(kBookmarkInserted);
      return LastResult = ABS_OK;
    }
    // An update goes to the record named by the buffer's bookmark, not to the place where the view
    // happens to stand.
    const TABSRecordID id = ReadRecordID(buffer + DataSize());
    view_.SetCurrentRecord(id.PageNo, id.SlotNo);
    if (!ReReadRecord(id))
      return LastResult = ABS_ERR_UPDATE_DELETED;
    // Detects a change made since the edit began: the stored record must still equal the image
    // kept from before it. Without such an image no comparison is made.
    if (BeforeImageBuffer && !SameData(scratch_.data(), BeforeImageBuffer)) return LastResult = ABS_ERR_UPDATE_MODIFIED;
    table_->CheckConstraints(view_, false, true);
    if (!table_->UpdateRecord(view_)) return LastResult = ABS_ERR_UPDATE;
    TakePosition();
    return LastResult = ABS_OK;
  } catch (const EABSException& e) {
    // The exception becomes a result code with its text in LastMessage, so Post goes on to release
    // its locks.
    LastMessage = e.Message();
    return LastResult = ABS_ERR_CUSTOM;
  }
}

int32_t TABSLocalCursor::Delete() {
  Table();
  Sync();
  if (IsTemporaryTable()) return LastResult = ABS_ERR_DELETE_TEMPORARY;
  if (!view_.HasCurrentRecord()) return LastResult = ABS_ERR_DELETE_DELETED;
  // A deletion is completed within this call, so it asks for the commit lock at once, where Edit
  // starts with a weaker claim.
  if (const int32_t locked = LockForChange(ltCommit); locked != ABS_OK) return LastResult = locked;
  const int32_t result = Remove();
  ReleaseLocks(true);
  return result;
}

int32_t TABSLocalCursor::Remove() {
  std::lock_guard guard(Database().CriticalSection());
  const TABSRecordID id{view_.Position.RecordPageNo, view_.Position.RecordSlot};
  if (!ReReadRecord(id))
    return LastResult = ABS_ERR_DELETE_DELETED;
  // The stored record is compared with the one shown, so a record that someone has changed
  // meanwhile is not deleted unseen.
  if (!SameData(scratch_.data(), view_.CurrentRecordBuffer)) return LastResult = ABS_ERR_DELETE_MODIFIED;
  try {
    if (!table_->DeleteRecord(view_)) return LastResult = ABS_ERR_DELETE;
  } catch (const EABSException& e) {
    LastMessage = e.Message();
    return LastResult = ABS_ERR_CUSTOM;
  }
  return LastResult = ABS_OK;
}

void TABSLocalCursor::CheckRecord() {
  Table();
  Sync();
  // Without a current record, the buffer is checked as one to be inserted, otherwise as a change.
  table_->CheckConstraints(view_, !view_.HasCurrentRecord(), false);
}

// ---------------------------------------------------------------------------
// Filters and searches

void TABSLocalCursor::SetFilter(const std::string& text, bool caseInsensitive, bool partialCompare) {
  // Parsed into a new object first: a text that does not parse raises here and leaves the former
  // filter in force.
  auto parsed = std::make_unique<TABSExpression>();
  parsed->ParseFilter(this, text, caseInsensitive, partialCompare);
  filter_ = std::move(parsed);
  FilterExpression = filter_.get();
  ResetBitmap();
  // Sync recognises a filter by its address, and a new expression may get the address of one freed
  // earlier, so the list is dropped explicitly.
  view_.Bitmap.Reset();
}

void TABSLocalCursor::ClearFilter() {
  // The pointer goes before the expression it points to is freed.
  FilterExpression = nullptr;
  filter_.reset();
  ResetBitmap();
  view_.Bitmap.Reset();
}

bool TABSLocalCursor::Locate(const std::string& fieldNames, const std::vector<TABSVariant>& values,
                             bool caseInsensitive, bool partialKey) {
  Table();
  TABSExpression expression;
  // Built before the view is touched, so an unknown field or an unsuitable value raises without
  // moving the cursor.
  expression.BuildLocate(this, fieldNames, values, caseInsensitive, partialKey);
  Sync();
  const bool found = search_->LocateRecord(view_, &expression);
  TakePosition();
  if (found) WriteBookmark(0);
  return found;
}

bool TABSLocalCursor::GotoKey(bool nearest) {
  Table();
  Sync();
  // With keys 10, 20 and 30 in ascending order and 15 in KeyBuffer, nearest finds 20, while an
  // exact search finds nothing. Without a column count, -1 is passed.
  const bool found = search_->FindKey(view_, nearest ? sckAfterOrEqual : sckEqual, KeyBuffer,
                                      KeyColumnCount > 0 ? KeyColumnCount : -1);
  TakePosition();
  if (found) WriteBookmark(0);
  return found;
}

// With a null value, text is a complete condition. Otherwise it is an expression compared with
// value: "Price" and 5 look for a record whose Price equals 5.
bool TABSLocalCursor::FindByExpression(const std::string& text, bool, const TABSVariant& value) {
  Table();
  TABSExpression expression;
  if (value.IsNull()) expression.ParseFilter(this, text, false, false);
  else expression.BuildKeyComparison(this, text, opEQ, value);
  Sync();
  const bool found = search_->LocateRecord(view_, &expression);
  TakePosition();
  if (found) WriteBookmark(0);
  return found;
}

TABSStream* TABSLocalCursor::OpenBlob(int32_t fieldNo, int32_t mode) {
  Table();
  Sync();
  if (fieldNo < 0 || fieldNo >= FieldDefs.Count())
    throw EABSException::CreateFmt(31523, "Invalid field number - FieldNo = %d, FieldCount = %d",
                                   {fieldNo, FieldDefs.Count()});
  if (mode < bsmRead || mode > bsmReadWrite)
    throw EABSException::CreateFmt(31524, "Invalid BLOB stream mode = %d", {mode});
  const auto streamMode = static_cast<TABSBlobStreamMode>(mode);
  // A field may have several reading streams but only one that writes, since each writer would
  // save its own version into the record.
  if (streamMode != bsmRead)
    for (const auto& open : blobs_)
      if (open->FieldNo() == fieldNo && open->Writable())
        throw EABSException::CreateFmt(31525, "BLOB field already opened. FieldNo = %d, FieldName = %s",
                                       {fieldNo, FieldDefs[fieldNo].Name});
  if (streamMode == bsmRead) RefreshBlobReference(fieldNo);
  // The table's modes: 0 write, 1 read only, 2 read and write.
  const int32_t storageMode = streamMode == bsmRead ? 1 : streamMode == bsmWrite ? 0 : 2;
  const bool locked = TakeTableLock(ltRecordOperation, TABSDatabaseTableLockManager::kRecordOperationAttempts,
                                    TABSDatabaseTableLockManager::kRecordOperationInterval);
  if (!locked) throw EABSException(31526, "Table is locked");
  std::unique_ptr<TABSStream> stored;
  try {
    stored = table_->OpenBlobStream(view_, storageMode, fieldNo);
  } catch (...) {
    ReleaseTableLock(ltRecordOperation);
    throw;
  }
  // The lock covers only the opening; it is not held while the caller uses the stream.
  ReleaseTableLock(ltRecordOperation);
  blobs_.push_back(std::make_unique<TABSLocalBLOBStream>(std::move(stored), streamMode, fieldNo));
  // The stream stays owned by blobs_: the pointer is valid until CloseBlob, FreeBlobs or the
  // closing of the table.
  return blobs_.back().get();
}

// An update elsewhere may have given the value a new place since the buffer was read, so the
// reference is fetched again from the stored record before reading.
void TABSLocalCursor::RefreshBlobReference(int32_t fieldNo) {
  uint8_t* buffer = view_.CurrentRecordBuffer;
  // Values of TEMP and MEMORY tables stay where they were written, so a
  // buffer's reference never goes stale there; and a new buffer's zero
  // bookmark would name their first record.
  if (!buffer || !view_.HasCurrentRecord() || !dynamic_cast<TABSDiskTableData*>(table_)) return;
  for (const auto& open : blobs_)
    if (open->Writable()) return;  // changes pending
  const TABSFieldDef& def = FieldDefs[fieldNo];
  uint8_t* at = buffer + def.BufferOffset;
  // A pending value (its handle set) or a buffer of another record stays.
  if (GetUInt32LE(at + kBlobReferenceSize) != 0) return;
  const TABSRecordID id{view_.Position.RecordPageNo, view_.Position.RecordSlot};
  // The bookmark must name the view's record; otherwise another record's reference would be put
  // into this buffer.
  if (!(ReadRecordID(buffer + DataSize()) == id)) return;
  std::lock_guard guard(Database().CriticalSection());
  if (!ReReadRecord(id)) return;
  // Only the reference and the null bit are renewed; the other fields stay as the caller has seen
  // them.
  std::memcpy(at, scratch_.data() + def.BufferOffset, static_cast<size_t>(kBlobReferenceSize));
  SetNullBit(buffer, fieldNo, GetNullBit(scratch_.data(), fieldNo));
}

// Ends each stream open on the field. A writable one is saved into the record buffer, a reading
// one has its loaded value freed; without a table or buffer the streams are just dropped.
void TABSLocalCursor::CloseBlob(int32_t fieldNo) {
  uint8_t* buffer = CurrentRecordBuffer ? CurrentRecordBuffer : ownBuffer_;
  for (auto it = blobs_.begin(); it != blobs_.end();) {
    if ((*it)->FieldNo() != fieldNo) {
      ++it;
      continue;
    }
    // Taken out of the list before saving, so that a save which raises leaves no entry behind.
    std::unique_ptr<TABSLocalBLOBStream> stream = std::move(*it);
    it = blobs_.erase(it);
    if (!table_ || !buffer) continue;
    if (stream->Writable()) table_->SaveBlobStream(buffer, fieldNo, stream->Stored());
    else table_->FreeBlob(buffer, fieldNo);
  }
}

// Discards streams without saving, unlike CloseBlob. With writableOnly set, those opened for
// reading stay.
void TABSLocalCursor::FreeBlobs(bool writableOnly) {
  blobs_.erase(std::remove_if(blobs_.begin(), blobs_.end(),
                              [&](const auto& stream) { return !writableOnly || stream->Writable(); }),
               blobs_.end());
}

// ---------------------------------------------------------------------------
// Batches

void TABSLocalCursor::BeginBatch() {
  // Within a transaction a batch has no effect of its own: the records then belong to the
  // transaction, and the two methods below leave them to it.
  if (!InTransaction()) inBatch_ = true;
}

void TABSLocalCursor::EndBatch() {
  if (InTransaction() || !inBatch_) return;
  // Cleared before the commit, so a commit that raises does not leave the cursor in the batch.
  inBatch_ = false;
  Database().Commit(EngineSession(), false);
}

void TABSLocalCursor::CancelBatch() {
  if (InTransaction() || !inBatch_) return;
  inBatch_ = false;
  // Undoes by engine session, not by cursor, so it takes back what that session has not yet
  // committed in this database.
  Database().Rollback(EngineSession());
}

}  // namespace tarvelon
