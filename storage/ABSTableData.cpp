/*
 * Carries out reading, changing and defining the records of a table for its cursors, on top of the
 * field, constraint, index, record and BLOB managers. The base class holds the navigation and
 * definition logic; the disk class adds page-backed files, table locks, commits and the BLOB
 * store. The first cursor to open a disk table loads the managers from its metadata and the last
 * one to close drops them, so cursors share one set of counters and roots. Record changes run
 * through RecordOperation and definition changes through DefinitionChange. Public methods lock the
 * database's critical section again inside each other, so it has to be recursive.
 */
#include "storage/ABSTableData.h"

#include <algorithm>

#include "storage/ABSBlobManager.h"
#include "storage/ABSDatabaseData.h"
#include "storage/ABSDatabaseFreeSpaceManager.h"
#include "storage/ABSDiskTablePagesCacheManager.h"
#include "storage/ABSIndexManager.h"
#include "storage/ABSLockTypes.h"
#include "storage/ABSMemoryPageManager.h"
#include "storage/ABSRecordManager.h"
#include "support/ABSException.h"
#include "values/ABSCollation.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon {

namespace {

constexpr int16_t kMetadataPageType = 8;
constexpr int16_t kMostUpdatedPageType = 9;
// A metadata image above this cannot be a table's definitions.
constexpr int32_t kMaxMetadataSize = 64 * 1024 * 1024;

// Meaningful only while HasCurrentRecord holds; at either end of the table the position is page
// -1, slot 0.
TABSRecordID CurrentID(const TABSTableCursor& cursor) {
  return TABSRecordID{cursor.Position.RecordPageNo, cursor.Position.RecordSlot};
}

}  // namespace

// ---------------------------------------------------------------------------
// TABSTableData

TABSTableData::TABSTableData(TABSDatabaseData& database, std::string name)
    : db_(database), name_(std::move(name)) {}

TABSTableData::~TABSTableData() = default;

namespace {

// The helper, or the failure of a table whose helpers are not created.
template <class T>
T& Helper(const std::unique_ptr<T>& helper, int32_t code, const char* message) {
  // The code differs between the accessors below, so an error number tells which manager was
  // absent even where the messages are the same.
  if (!helper) throw EABSException(code, message);
  return *helper;
}

}  // namespace

TABSBaseFieldManager& TABSTableData::FieldManager() const { return Helper(fieldManager_, 30239, "Nil pointer occured"); }

TABSBaseConstraintManager& TABSTableData::ConstraintManager() const {
  return Helper(constraintManager_, 30257, "Nil pointer occured");
}

TABSBaseIndexManager& TABSTableData::IndexManager() const { return Helper(indexManager_, 30258, "Pointer is nil"); }

TABSDiskRecordManager& TABSTableData::RecordManager() const { return Helper(recordManager_, 30259, "Pointer is nil"); }

bool TABSTableData::ReadStoredRecord(int32_t session, const TABSRecordID& id, uint8_t* buffer) {
  return RecordManager().ReadRecord(session, id, buffer);
}

// The id is both input and output: NextRecord and PriorRecord start from it, while with fromEnd
// set its incoming value does not choose the record. Forward from an end means the first record,
// backward the last.
bool TABSTableData::StepStoredRecord(int32_t session, TABSRecordID& id, bool fromEnd, bool forward, uint8_t* buffer) {
  TABSDiskRecordManager& records = RecordManager();
  if (fromEnd) return forward ? records.FirstRecord(session, id, buffer) : records.LastRecord(session, id, buffer);
  return forward ? records.NextRecord(session, id, buffer) : records.PriorRecord(session, id, buffer);
}

// Ordinals count from zero in page order; SetRecordNo and GetRecordNo translate to and from
// numbers that start at one.
bool TABSTableData::StoredRecordAtOrdinal(int32_t session, int64_t n, TABSRecordID& id) {
  return RecordManager().RecordAtOrdinal(session, n, id);
}

int64_t TABSTableData::StoredOrdinalOf(int32_t session, const TABSRecordID& id) {
  return RecordManager().OrdinalOf(session, id);
}

// The field manager calls back for object IDs, so that fields, indexes and constraints draw from
// the database's one ID counter.
void TABSTableData::SetFieldDefs(const TABSFieldDefs& defs) {
  FieldManager().SetFieldDefs(defs, [this] { return db_.GetNextObjectID(); });
}

// Works on a copy, leaving the caller's definitions as they were. Root -1 means that no tree
// exists yet; CreateTable builds the trees later by the object IDs given out here.
void TABSTableData::SetIndexDefs(const TABSIndexDefs& defs) {
  TABSIndexDefs copy;
  copy.Assign(defs);
  for (int32_t i = 0; i < copy.Count(); ++i) {
    copy[i].ObjectID = db_.GetNextObjectID();
    copy[i].RootPageNo = -1;
  }
  IndexManager().LoadIndexDefs(copy);
}

// Needs the field manager to be loaded first, as the constraints are set against its definitions.
// A table that is not a disk table passes -1 as its table ID.
void TABSTableData::SetConstraintDefs(const TABSConstraintDefs& defs) {
  const int32_t tableID = dynamic_cast<TABSDiskTableData*>(this) ? static_cast<TABSDiskTableData*>(this)->TableID() : -1;
  ConstraintManager().SetConstraintDefs(defs, name_, tableID, FieldManager().FieldDefs(),
                                        [this] { return db_.GetNextObjectID(); });
}

// The NULL bitmap stands at the start of the buffer, so its size is also the offset of the first
// field.
void TABSTableData::GetRecordLayout(int32_t& firstFieldOffset, int32_t& recordBufferSize) const {
  const TABSFieldDefs& defs = FieldManager().FieldDefs();
  firstFieldOffset = TABSFieldDefs::NullBitmapSize(defs.Count());
  recordBufferSize = defs.RecordBufferSize();
}

// The BLOB operations of the base class raise; a table kind that stores BLOBs has to override
// them, as the disk table does.
void TABSTableData::SaveBlobStream(uint8_t*, int32_t, TABSStream&) {
  throw EABSException(30850, "Not implemented yet");
}

std::unique_ptr<TABSStream> TABSTableData::OpenBlobStream(TABSTableCursor&, int32_t, int32_t) {
  throw EABSException(30853, "Not implemented yet");
}

void TABSTableData::GetBlobData(int32_t, uint8_t*, int32_t, TABSBlobData&) {
  throw EABSException(30854, "Not implemented yet");
}

void TABSTableData::SetBlobData(uint8_t*, int32_t, const TABSBlobData&) {
  throw EABSException(30855, "Not implemented yet");
}

void TABSTableData::ReleaseBlob(uint8_t*, int32_t) { throw EABSException(30856, "Not implemented yet"); }

void TABSTableData::FreeAllBlobs(uint8_t* recordBuffer) {
  const TABSFieldDefs& defs = FieldManager().FieldDefs();
  for (int32_t i = 0; i < defs.Count(); ++i)
    if (IsBlobFieldType(defs[i].AdvancedFieldType)) FreeBlob(recordBuffer, i);
}

// Moves the cursor by one record, or re-reads the current one, and fills its buffer. Without an
// index the step goes through the stored pages; with one, the index finds the neighbour from the
// key of the record the cursor stands on. Running past an end parks the cursor there, so that a
// step back starts from that end.
TABSGetRecordResult TABSTableData::GetRecord(TABSTableCursor& cursor, TABSGetRecordMode mode) {
  std::lock_guard guard(db_.CriticalSection());
  const int32_t session = cursor.SessionID;
  uint8_t* buffer = cursor.CurrentRecordBuffer;
  TABSRecordID id = CurrentID(cursor);
  if (mode == grmCurrent) {
    // A missing or deleted record gives grError here and leaves the position alone, so a later
    // step can still start from it.
    if (!cursor.HasCurrentRecord() || !ReadStoredRecord(session, id, buffer)) return grError;
    return grOK;
  }
  const bool forward = mode == grmNext;
  // Already parked at the end in the direction of travel: answered without touching storage.
  if (cursor.Position.AfterLast && forward) return grEOF;
  if (cursor.Position.BeforeFirst && !forward) return grBOF;
  // Start from an end when there is no record to step from. Before the first record, grmNext takes
  // the first one; after the last, grmPrior takes the last one. A cursor with neither mark and no
  // record page starts from the end that suits the direction.
  const bool fromEnd = cursor.Position.BeforeFirst || cursor.Position.AfterLast || !cursor.HasCurrentRecord();
  // Turns the outcome of a step into a result and, when nothing was found, moves the cursor to the
  // end it ran into.
  auto reached = [&](bool found) {
    if (found) return grOK;
    if (forward) {
      cursor.SetAfterLast();
      return grEOF;
    }
    cursor.SetBeforeFirst();
    return grBOF;
  };

  if (cursor.CurrentIndexID != -1) {
    TABSBTreeRecordIndex& index = IndexManager().GetIndex(cursor.CurrentIndexID);
    TABSIndexReadRequest request;
    request.Mode = mode;
    // The index works on this separate buffer, so the caller's record stays intact when the step
    // ends at EOF, BOF or an error.
    std::vector<uint8_t> stored(static_cast<size_t>(FieldManager().FieldDefs().RecordBufferSize()));
    TABSGetRecordResult result;
    if (fromEnd) {
      // Exactly one of the two flags is set: forward begins at the start of the index, backward at
      // its end.
      request.AtBeginning = forward;
      request.AtEnd = !forward;
      request.RecordBuffer = stored.data();
      result = index.GetRecord(session, request, &cursor.IndexPositionCache);
    } else if (ReadStoredRecord(session, id, stored.data())) {
      // The key is taken from the stored record and not from the caller's buffer, which may hold
      // edits that are not posted yet.
      request.RecordID = id;
      request.RecordBuffer = stored.data();
      result = index.GetRecord(session, request, &cursor.IndexPositionCache);
    } else {
      // The record went: continue from its key values.
      std::copy(buffer, buffer + stored.size(), stored.begin());
      // The buffer has to hold at least RecordBufferSize bytes and still carry the lost record's
      // key values, since the ID alone no longer leads to a key.
      request.RecordID = id;
      request.RecordBuffer = stored.data();
      result = index.FindRecord(session, request, &cursor.IndexPositionCache);
    }
    if (result == grOK) {
      std::copy(stored.begin(), stored.end(), buffer);
      // The index put the ID of the record it found into the request, replacing the starting one.
      cursor.SetCurrentRecord(request.RecordID.PageNo, request.RecordID.SlotNo);
      return grOK;
    }
    if (result == grError) return grError;
    // What remains after grOK and grError is the end of the index, reported by the direction of
    // travel.
    return reached(false);
  }

  // On success the id has been moved to the neighbouring record, which then becomes the current
  // one.
  const bool found = StepStoredRecord(session, id, fromEnd, forward, buffer);
  if (found) cursor.SetCurrentRecord(id.PageNo, id.SlotNo);
  return reached(found);
}

// Record numbers start at one. In page order number 5 is looked up as ordinal 4, and anything
// below 1 is refused before the lookup; with an index the number goes to the index unchanged. The
// position moves only after the record has been read, so a failure leaves the cursor where it was.
void TABSTableData::SetRecordNo(TABSTableCursor& cursor, int64_t recordNo) {
  std::lock_guard guard(db_.CriticalSection());
  TABSRecordID id;
  if (cursor.CurrentIndexID != -1) {
    IndexManager().GetIndex(cursor.CurrentIndexID).SetRecNo(cursor.SessionID, id, recordNo);
  } else if (recordNo < 1 || !StoredRecordAtOrdinal(cursor.SessionID, recordNo - 1, id)) {
    throw EABSException(30260, "Record not found");
  }
  if (!ReadStoredRecord(cursor.SessionID, id, cursor.CurrentRecordBuffer))
    throw EABSException(30261, "Record not found");
  cursor.SetCurrentRecord(id.PageNo, id.SlotNo);
}

// The inverse of SetRecordNo, in the order of the cursor's current index or in page order. It
// returns -1 when there is no current record or it can no longer be found.
int64_t TABSTableData::GetRecordNo(TABSTableCursor& cursor) {
  std::lock_guard guard(db_.CriticalSection());
  if (!cursor.HasCurrentRecord()) return -1;
  const TABSRecordID id = CurrentID(cursor);
  if (cursor.CurrentIndexID != -1) {
    // The index looks for the entry by key as well as by ID, so the stored values are read first;
    // unposted edits in the cursor's buffer would point to the wrong key.
    std::vector<uint8_t> stored(static_cast<size_t>(FieldManager().FieldDefs().RecordBufferSize()));
    if (!ReadStoredRecord(cursor.SessionID, id, stored.data())) return -1;
    return IndexManager().GetIndex(cursor.CurrentIndexID).GetRecNo(cursor.SessionID, id, stored.data());
  }
  const int64_t ordinal = StoredOrdinalOf(cursor.SessionID, id);
  // Ordinal 0 becomes record number 1; a negative ordinal means the record was not found.
  return ordinal < 0 ? -1 : ordinal + 1;
}

// Prefers the value that PrepareInsert remembered for this session, so another session's inserts
// do not show through. If the session has none, strict raises and otherwise the table's own
// counter is returned.
int64_t TABSTableData::GetLastAutoincValue(int32_t session, int32_t fieldNo, bool strict) {
  std::lock_guard guard(db_.CriticalSection());
  const TABSBaseFieldManager& fields = FieldManager();
  const int64_t stored = fields.LastValue(fieldNo);
  const TABSFieldDef& def = fields.FieldDefs()[fieldNo];
  int64_t remembered = 0;
  if (db_.FindSequenceValue(session, def.ObjectID, remembered)) return remembered;
  if (strict)
    throw EABSException::CreateFmt(30240,
                                   "No SequenceLastValue in session for sequence '%s'. Call GetNextVal first",
                                   {def.Name});
  return stored;
}

void TABSTableData::ApplyDefaults(uint8_t* recordBuffer) const { FieldManager().FieldDefs().ApplyDefaults(recordBuffer); }

// Fills the AUTOINC fields of the cursor's buffer before the insert and remembers each value
// handed out for the session under the field's object ID, which is the key GetLastAutoincValue
// looks it up by.
void TABSTableData::PrepareInsert(TABSTableCursor& cursor) {
  std::lock_guard guard(db_.CriticalSection());
  std::vector<TABSSequenceValue> handedOut;
  FieldManager().ApplyAutoinc(cursor.CurrentRecordBuffer, handedOut);
  for (const TABSSequenceValue& v : handedOut) db_.RememberSequenceValue(cursor.SessionID, v.FieldObjectID, v.Value);
}

// Checks the cursor's buffer against the constraints without storing it. The constraint manager
// evaluates the record and calls back into the indexes for unique and primary keys.
bool TABSTableData::CheckConstraints(TABSTableCursor& cursor, bool inserting, bool checkDuplicates, bool raise) {
  std::lock_guard guard(db_.CriticalSection());
  const TABSFieldDefs& fields = FieldManager().FieldDefs();
  const uint8_t* record = cursor.CurrentRecordBuffer;
  std::vector<uint8_t> old;
  // For an update the stored record is fetched, so that the key test can compare old and new. If
  // it cannot be read, old stays empty and the key is tested as for a new record.
  if (!inserting && cursor.HasCurrentRecord()) {
    old.resize(static_cast<size_t>(fields.RecordBufferSize()));
    if (!ReadStoredRecord(cursor.SessionID, CurrentID(cursor), old.data())) old.clear();
  }
  const TABSKeyFreeTest keyIsFree = [&](const TABSConstraintDefUnique& constraint) {
    // The index is looked up by the name of the constraint's target and its columns. With no such
    // index there is nothing to search and the key counts as free.
    TABSBTreeRecordIndex* index = IndexManager().FindConstraintIndex(constraint.TargetObject.Name, constraint.Columns);
    if (!index) return true;
    // The old record goes along because an update that keeps its key would otherwise collide with
    // the record's own entry.
    if (!old.empty()) return index->CanUpdateKey(cursor.SessionID, old.data(), record);
    return index->IsKeyFree(cursor.SessionID, record);
  };
  // An insert has its keys tested whatever checkDuplicates says; the flag matters for updates
  // only.
  return ConstraintManager().CheckRecord(record, fields, inserting || checkDuplicates, keyIsFree, raise);
}

// ---------------------------------------------------------------------------
// TABSDiskTableData

TABSDiskTableData::TABSDiskTableData(TABSDiskDatabaseData& database, std::string name)
    : TABSTableData(database, std::move(name)) {}

TABSDiskTableData::~TABSDiskTableData() {
  // The index objects use the temporary page manager: the helpers go in
  // their order.
  FreeHelpers();
}

// The cast holds because the constructor takes nothing but a disk database.
TABSDiskDatabaseData& TABSDiskTableData::disk() const { return static_cast<TABSDiskDatabaseData&>(db_); }

int32_t TABSDiskTableData::Slot(int32_t session) const { return disk().SessionSlot(session); }

// The caller passes its own error code, so the number tells which operation met a closed table.
void TABSDiskTableData::CheckOpen(int32_t code) const {
  if (!recordManager_ || !indexManager_ || !fieldManager_) throw EABSException(code, "Nil pointer occured");
}

// Gathers the header from the live managers, which hold the current counters while the table is
// open; the stored header may lag behind them inside a transaction.
TABSTableHeader TABSDiskTableData::CurrentHeader() const {
  TABSTableHeader header;
  header.LastAutoincValues = FieldManager().LastValues();
  header.ChangeCounter = RecordManager().ChangeCounter();
  header.RecordCount = static_cast<int32_t>(RecordManager().RecordCount());
  return header;
}

// Builds the record and BLOB managers, and needs the field and index managers to exist. A root
// already known to a live manager wins over the one loaded from the metadata, so a repeated call
// does not go back to an old page index.
void TABSDiskTableData::CreateRecordManager() {
  const int32_t root = recordManager_ ? recordManager_->PageIndexRoot() : pageIndexRoot_;
  recordManager_ = std::make_unique<TABSDiskRecordManager>(disk().DiskPageManager(), tableID_,
                                                           FieldManager().FieldDefs(), root);
  const TABSMainHeader& header = disk().DiskPageManager().MainHeader();
  // Page checks are on only for databases of version 2.99 or later that are not flagged for
  // repair.
  recordManager_->SetPageChecks(header.Version >= 2.99 && !disk().NeedRepair());
  recordManager_->SetCheckCache(disk().MultiUser());
  // The index manager keeps a plain pointer to the record manager, so it must be told about a new
  // one and must be destroyed before it.
  IndexManager().SetRecordManager(recordManager_.get());
  const int32_t blobRoot = blobManager_ ? blobManager_->PageIndexRoot() : blobIndexRoot_;
  blobManager_ = std::make_unique<TABSDiskBlobManager>(disk().DiskPageManager(), tableID_, FieldManager().FieldDefs(),
                                                       blobRoot);
  blobManager_->SetPageChecks(header.Version >= 2.99 && !disk().NeedRepair());
}

// Inside an explicit transaction nothing happens here: the commit belongs to whoever ends the
// transaction.
void TABSDiskTableData::CommitSession(int32_t session, bool inTransaction) {
  if (!inTransaction) db_.Commit(session, false);
}

void TABSDiskTableData::RollbackSession(int32_t session, bool inTransaction) {
  if (!inTransaction) db_.Rollback(session);
}

// Writes under the given session and does not commit; the change counter, record count and AUTOINC
// values become lasting with that session's commit.
void TABSDiskTableData::WriteHeader(int32_t session) {
  const std::vector<uint8_t> bytes = EncodeTableHeader(CurrentHeader());
  mostUpdatedFile_->WriteFile(session, bytes.data(), 0, 0, static_cast<int32_t>(bytes.size()));
}

// Replaces the counters held in memory with the stored ones. Values advanced in memory but not yet
// written are lost by this, which is why InsertRecord raises the AUTOINC counters again.
void TABSDiskTableData::ReadHeader(int32_t session) {
  const int32_t fieldCount = FieldManager().FieldCount();
  const bool checkCache = disk().MultiUser();
  const TABSInternalFileSize size = mostUpdatedFile_->GetSize(session, checkCache);
  // Tested before the buffer is allocated: a negative size would turn into a huge one in the cast,
  // and the upper bound depends on the number of fields.
  if (size.LogicalSize < 0 || size.LogicalSize > TableHeaderRoom(fieldCount))
    throw EABSException(30262, "Invalid table header data");
  std::vector<uint8_t> bytes(static_cast<size_t>(size.LogicalSize));
  mostUpdatedFile_->ReadFile(session, bytes.data(), checkCache, size.LogicalSize);
  const TABSTableHeader header = DecodeTableHeader(bytes.data(), size.LogicalSize, fieldCount);
  FieldManager().SetLastValues(header.LastAutoincValues);
  RecordManager().SetChangeCounter(header.ChangeCounter);
  RecordManager().SetRecordCount(static_cast<uint32_t>(header.RecordCount));
  lastChangeCounter_ = header.ChangeCounter;
}

// Collects definitions and page index roots from the live managers. It has to run after any step
// that may move a root, or the metadata would lead to the wrong tree.
void TABSDiskTableData::WriteMetadata(int32_t session) {
  TABSTableMetadata m;
  m.FieldDefs.Assign(FieldManager().FieldDefs());
  m.IndexDefs.Assign(IndexManager().IndexDefs());
  // The flag is set from the live definitions after Assign, so the encoder sees it whether or not
  // Assign carries it over. Both lists have the same order.
  for (int32_t i = 0; i < m.IndexDefs.Count(); ++i) m.IndexDefs[i].Temporary = IndexManager().IndexDefs()[i].Temporary;
  m.ConstraintDefs.Assign(ConstraintManager().ConstraintDefs());
  m.RecordPageIndexRoot = RecordManager().PageIndexRoot();
  m.BlobPageIndexRoot = BlobManager().PageIndexRoot();
  const std::vector<uint8_t> bytes = EncodeTableMetadata(m);
  metadataFile_->WriteFile(session, bytes.data(), 1, 1, static_cast<int32_t>(bytes.size()));
}

// Also serves a half-finished opening, since resetting an empty pointer does nothing. The field
// manager goes after the managers built on its definitions. It clears exclusive_ too, so a caller
// that means to keep the table open has to save that flag.
void TABSDiskTableData::FreeHelpers() {
  // The index objects read through the record manager: they go first.
  indexManager_.reset();
  blobManager_.reset();
  tempPm_.reset();
  recordManager_.reset();
  constraintManager_.reset();
  fieldManager_.reset();
  metadataFile_.reset();
  mostUpdatedFile_.reset();
  exclusive_ = false;
}

// Takes over the table's IDs and start pages from its entry in the table list; nothing of the
// files' contents is read yet.
void TABSDiskTableData::OpenFiles(const TABSTableListEntry& entry) {
  TABSDiskPageManager& pm = disk().DiskPageManager();
  tableID_ = entry.TableID;
  locksStartPageNo_ = entry.LocksStartPageNo;
  metadataFile_ = std::make_unique<TABSInternalDBTransactedAccessFile>(pm, kMetadataPageType);
  metadataFile_->OpenFile(entry.MetadataStartPageNo);
  mostUpdatedFile_ = std::make_unique<TABSInternalDBTransactedAccessFile>(pm, kMostUpdatedPageType);
  mostUpdatedFile_->OpenFile(entry.MostUpdatedStartPageNo);
}

// Loads everything that an open table needs: list entry, metadata, managers and header. The
// managers are built in order of dependence, fields first and the record manager after the indexes
// it is attached to. On failure what was built is released again, so a table is either fully
// loaded or not at all.
void TABSDiskTableData::OpenHelpers() {
  TABSDiskPageManager& pm = disk().DiskPageManager();
  try {
    TABSTableListFile& list = disk().SystemFiles().Tables();
    list.LoadList();
    OpenFiles(list.GetTable(name_));

    // Another process may have changed the definitions since their pages
    // were cached.
    const bool checkCache = disk().MultiUser();
    const int32_t size = metadataFile_->GetLogicalSize(kSystemSessionID, checkCache);
    // The size comes from the file and decides an allocation, so it is limited first, to 64 * 1024
    // * 1024 = 67108864 bytes.
    if (size <= 0 || size > kMaxMetadataSize) throw EABSException(30263, "Invalid table metadata");
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    metadataFile_->ReadFile(kSystemSessionID, bytes.data(), checkCache, size);
    TABSTableMetadata m;
    DecodeTableMetadata(bytes.data(), size, m);
    // The decoded definitions are checked against the page size before any manager is built from
    // them.
    CheckTableMetadata(m, pm.PageDataSize());

    fieldManager_ = std::make_unique<TABSBaseFieldManager>();
    fieldManager_->LoadFieldDefs(m.FieldDefs);
    constraintManager_ = std::make_unique<TABSBaseConstraintManager>();
    constraintManager_->LoadConstraintDefs(m.ConstraintDefs);
    tempPm_ = std::make_unique<TABSTemporaryPageManager>();
    indexManager_ = std::make_unique<TABSBaseIndexManager>(pm, *tempPm_, fieldManager_->FieldDefs());
    indexManager_->LoadIndexDefs(m.IndexDefs);
    pageIndexRoot_ = m.RecordPageIndexRoot;
    blobIndexRoot_ = m.BlobPageIndexRoot;
    CreateRecordManager();
    // Repair writes pages, so a read-only database only has its header read, even when it is
    // flagged for repair.
    if (disk().NeedRepair() && !disk().ReadOnly()) OpenForRepair();
    else ReadHeader(kSystemSessionID);
  } catch (...) {
    FreeHelpers();
    throw;
  }
}

// Tests the header and the record page index first and returns without writing when they agree. On
// any EABSException it rebuilds the index from the pages in use, corrects the AUTOINC counters and
// stores metadata and header in one commit.
void TABSDiskTableData::OpenForRepair() {
  TABSDiskPageManager& pm = disk().DiskPageManager();
  bool headerRead = false;
  try {
    ReadHeader(kSystemSessionID);
    headerRead = true;
    // Thrown to reach the handler below: a table without a page index root goes the same way as
    // one with a damaged index.
    if (recordManager_->PageIndexRoot() == -1) throw EABSException(30297, "Invalid page number");
    recordManager_->PageIndex().CheckIntegrity(kSystemSessionID);
    recordManager_->PageIndex().CheckRecordCount(kSystemSessionID, recordManager_->RecordCount());
    return;
  } catch (const EABSException&) {
    // Rebuilt below.
  }
  // A record has to be smaller than the data area of a page for the rebuild; a larger one ends the
  // opening with an error.
  if (recordManager_->RecordSize() >= pm.PageDataSize())
    throw EABSException::CreateFmt(30298, "Cannot repair page index for large table. Table name: \"%s\"", {name_});
  try {
    // With no readable header the counters start over and are raised from the records below. A
    // header that was read keeps its counters, which may rightly be above every record still
    // stored.
    if (!headerRead) fieldManager_->ResetAutoincCounters();
    // Only pages that the free space manager reports as used are offered to the rebuild, which
    // keeps freed pages from bringing old records back.
    recordManager_->RebuildPageIndex(kSystemSessionID,
                                     [&](int32_t pageNo) { return pm.FreeSpaceManager().IsPageUsed(pageNo); });
    // No counter stays below a value the records hold.
    recordManager_->ForEachRecord(kSystemSessionID, [&](const TABSRecordID&, const uint8_t* record) {
      fieldManager_->RaiseAutoincCounters(record);
    });
    // The rebuild may have given the page index a new root and changed the record count, so
    // metadata and header are both stored before the commit.
    WriteMetadata(kSystemSessionID);
    WriteHeader(kSystemSessionID);
    pm.Commit(kSystemSessionID);
  } catch (...) {
    pm.Rollback(kSystemSessionID);
    throw;
  }
}

// Creates the table in the file but does not leave it open: the managers built here serve to write
// its first pages and are released on success as well as on failure. A name set in the cursor
// replaces the object's own.
void TABSDiskTableData::CreateTable(TABSTableCursor& cursor, const TABSFieldDefs& fieldDefs,
                                    const TABSIndexDefs& indexDefs, const TABSConstraintDefs& constraintDefs) {
  std::lock_guard guard(db_.CriticalSection());
  if (fieldDefs.Count() == 0) throw EABSException(30241, "Error creating table - no fields were specified");
  CheckBlobFieldDefs(fieldDefs);
  if (!cursor.TableName.empty()) name_ = cursor.TableName;
  TABSDiskPageManager& pm = disk().DiskPageManager();
  try {
    // The system files supply the list entry with the new table's start pages, and the callback
    // fills them.
    disk().SystemFiles().CreateTable(name_, [&](const TABSTableListEntry& entry) {
      OpenFiles(entry);
      fieldManager_ = std::make_unique<TABSBaseFieldManager>();
      constraintManager_ = std::make_unique<TABSBaseConstraintManager>();
      // Fields get their definitions before indexes and constraints, both of which are set up
      // against them.
      TABSTableData::SetFieldDefs(fieldDefs);
      tempPm_ = std::make_unique<TABSTemporaryPageManager>();
      indexManager_ = std::make_unique<TABSBaseIndexManager>(pm, *tempPm_, fieldManager_->FieldDefs());
      TABSTableData::SetIndexDefs(indexDefs);
      TABSTableData::SetConstraintDefs(constraintDefs);
      // An index that calls for a unique or primary key constraint has one.
      const TABSIndexDefs& indexes = indexManager_->IndexDefs();
      for (int32_t i = 0; i < indexes.Count(); ++i) AddIndexConstraint(indexes[i]);
      // Root -1 makes the managers start without a page index; CreatePageIndex below makes one,
      // and for BLOBs only if the table has such fields.
      pageIndexRoot_ = -1;
      blobIndexRoot_ = -1;
      CreateRecordManager();
      WriteHeader(kSystemSessionID);
      recordManager_->CreatePageIndex(kSystemSessionID);
      if (blobManager_->HasBlobFields()) blobManager_->CreatePageIndex(kSystemSessionID);
      for (int32_t i = 0; i < indexes.Count(); ++i)
        indexManager_->GetNewIndex(indexes[i].ObjectID).CreateIndex(kSystemSessionID, false);
      // Written last, because creating the page indexes and the table's indexes settles the root
      // pages that the metadata records.
      WriteMetadata(kSystemSessionID);
    });
  } catch (...) {
    FreeHelpers();
    throw;
  }
  FreeHelpers();
}

// Gives a permanent unique or primary index the constraint that enforces it. Nothing is added if a
// unique or primary key constraint already targets an index of that name, compared without regard
// to case, so a constraint given explicitly is not doubled.
void TABSTableData::AddIndexConstraint(const TABSIndexDef& index, int32_t tableID) {
  if (index.Temporary || (!index.Unique && !index.Primary)) return;
  const TABSConstraintDefs& existing = ConstraintManager().ConstraintDefs();
  for (int32_t c = 0; c < existing.Count(); ++c) {
    const TABSConstraintDef& def = existing[c];
    if ((def.ConstraintType == ctPrimaryKey || def.ConstraintType == ctUnique) &&
        AnsiUpperCase(def.TargetObject.Name) == AnsiUpperCase(index.Name))
      return;
  }
  std::unique_ptr<TABSConstraintDef> made = CreateConstraintDef(index.Primary ? ctPrimaryKey : ctUnique);
  auto& unique = static_cast<TABSConstraintDefUnique&>(*made);
  std::vector<std::string> columns;
  for (const TABSIndexColumn& c : index.Columns) columns.push_back(c.FieldName);
  unique.SetColumns(columns);
  // The target name is what CheckConstraints uses to find the index and what DropIndexDef uses to
  // remove the constraint.
  unique.TargetObject.Name = index.Name;
  unique.TargetObject.ObjectID = index.ObjectID;
  // A constraint of that name may exist already (another index on the same
  // columns): the index's own name then tells them apart.
  if (existing.IndexOf(unique.Name) >= 0) unique.Name += "$" + index.Name;
  ConstraintManager().AddConstraint(unique, name_, tableID, FieldManager().FieldDefs(),
                                    [this] { return db_.GetNextObjectID(); });
}

// Checks that neither this table nor one of the new name has open cursors. The result is a
// leftover, closed object registered under the new name, or null; the caller has to forget it
// after the rename. If the new name leads back to this very object, that is no conflict.
TABSTableData* TABSTableData::RenameTarget(const std::string& newName) {
  if (!cursors_.empty())
    throw EABSException::CreateFmt(30244, "Cannot rename table '%s'. Table is open by another dataset", {name_});
  TABSTableData* stale = db_.FindTableData(newName);
  if (stale == this) stale = nullptr;
  if (stale && stale->IsOpened())
    throw EABSException::CreateFmt(30274, "Cannot rename table '%s'. Table is open by another dataset", {newName});
  return stale;
}

// The new name may belong to the field itself, as in a rename to the same name; only another
// field's name is refused. The index manager is told as well, because index columns refer to
// fields by name.
void TABSTableData::RenameFieldDef(const std::string& oldName, const std::string& newName) {
  TABSFieldDefs& defs = FieldManager().FieldDefs();
  const int32_t index = defs.IndexOf(oldName);
  if (index < 0) throw EABSException::CreateFmt(30255, "Field '%s' not found", {oldName});
  const int32_t other = defs.IndexOf(newName);
  if (other >= 0 && other != index)
    throw EABSException::CreateFmt(30256, "Cannot rename field '%s'. Field '%s' already exists", {oldName, newName});
  defs[index].Name = newName;
  IndexManager().RenameField(oldName, newName);
}

// Creates the index and writes its object ID, root page and stamp back into def for the caller. A
// temporary index without an owner is assigned to the session. The tree is built under the system
// session, so committing it is the caller's part.
void TABSTableData::AddIndexDef(TABSIndexDef& def, int32_t session, int32_t changeStamp, int32_t tableID) {
  TABSBaseIndexManager& indexes = IndexManager();
  if (indexes.IndexDefs().IndexOf(def.Name) >= 0)
    throw EABSException::CreateFmt(31871, "Cannot create index '%s'. Index already exists", {def.Name});
  def.ObjectID = db_.GetNextObjectID();
  def.RootPageNo = -1;
  def.ChangeStamp = changeStamp;
  if (def.Temporary && def.OwnerID == -1) def.OwnerID = session;
  const int32_t id = indexes.CreateIndexByDef(kSystemSessionID, def);
  // The listed definition is the one the index manager keeps, and it holds the root page assigned
  // while the tree was built.
  const TABSIndexDef& listed = *indexes.IndexDefs().FindDefByObjectId(id);
  def.RootPageNo = listed.RootPageNo;
  AddIndexConstraint(listed, tableID);
}

// Returns whether the index was temporary, which tells the caller if the stored metadata has to be
// rewritten.
bool TABSTableData::DropIndexDef(int32_t indexID) {
  TABSBaseIndexManager& indexes = IndexManager();
  const TABSIndexDef* def = indexes.IndexDefs().FindDefByObjectId(indexID);
  if (!def) throw EABSException(30272, "Index not found");
  // Read before the drop, since def points into the list that the drop changes. The constraints go
  // first for the same reason: they are found by the index's name.
  const bool temporary = def->Temporary != 0;
  ConstraintManager().DropIndexConstraints(def->Name);
  indexes.DropIndex(kSystemSessionID, indexID);
  return temporary;
}

// Registers the cursor, takes a shared or exclusive table lock and hands the cursor the
// definitions and buffer size. Only the first cursor loads the managers; later ones join them. The
// cursor starts before the first record, and its record buffer is still to be supplied.
void TABSDiskTableData::OpenTable(TABSTableCursor& cursor) {
  std::lock_guard guard(db_.CriticalSection());
  TABSDiskPageManager& pm = disk().DiskPageManager();
  // During a definition change the tables are locked already, so the lock is not taken a second
  // time.
  const bool lockTables = !changingDefinition_;
  if (lockTables) pm.LockTables();
  try {
    if (std::find(cursors_.begin(), cursors_.end(), &cursor) != cursors_.end())
      throw EABSException::CreateFmt(30266, "Table '%s' is already open by this cursor", {name_});
    // Cursors of this process are checked here without asking the lock manager: exclusive access
    // cannot be gained while others are open, and nobody may join an exclusive holder.
    if (!cursors_.empty() && cursor.Exclusive && !exclusive_)
      throw EABSException::CreateFmt(
          30245, "Cannot access table '%s' in exclusive mode. Table is open by another cursors", {name_});
    if (!cursors_.empty() && exclusive_)
      throw EABSException::CreateFmt(31867, "Cannot open table '%s'. Table is locked", {name_});
    const bool first = cursors_.empty();
    if (first) OpenHelpers();
    TABSDatabaseTableLockManager& locks = disk().SystemFiles().Locks();
    const int32_t type = cursor.Exclusive ? ltExclusive : ltShared;
    if (!locks.LockTable(Slot(cursor.SessionID), locksStartPageNo_, type, false,
                         TABSDatabaseTableLockManager::kOpenTableAttempts,
                         TABSDatabaseTableLockManager::kOpenTableInterval)) {
      // No cursor has been registered yet, so no later CloseTable would release managers loaded
      // for this attempt.
      if (first) FreeHelpers();
      if (cursor.Exclusive)
        throw EABSException::CreateFmt(
            30246, "Cannot access table '%s' in exclusive mode. Table is open by another user", {name_});
      throw EABSException::CreateFmt(30247, "Cannot open table '%s'. Table is locked", {name_});
    }
    cursors_.push_back(&cursor);
    if (first) exclusive_ = cursor.Exclusive;
    cursor.FieldDefs.Assign(fieldManager_->FieldDefs());
    cursor.IndexDefs.Assign(indexManager_->IndexDefs());
    cursor.ConstraintDefs.Assign(constraintManager_->ConstraintDefs());
    cursor.RecordBufferSize = fieldManager_->FieldDefs().RecordBufferSize();
    cursor.SetBeforeFirst();
  } catch (...) {
    if (lockTables) pm.UnlockTables();
    throw;
  }
  if (lockTables) pm.UnlockTables();
}

// Closing a cursor that is not open here does nothing. The last cursor to leave also writes what
// is still owed and releases the managers.
void TABSDiskTableData::CloseTable(TABSTableCursor& cursor) {
  std::lock_guard guard(db_.CriticalSection());
  const auto it = std::find(cursors_.begin(), cursors_.end(), &cursor);
  if (it == cursors_.end()) return;
  cursors_.erase(it);
  // exclusive_ remembers how the table was opened, so the matching lock is released even if the
  // cursor's own flag has been altered since.
  const bool wasExclusive = exclusive_ && cursors_.empty();
  if (disk().IsSessionConnected(cursor.SessionID)) {
    TABSDatabaseTableLockManager& locks = disk().SystemFiles().Locks();
    try {
      locks.UnlockTable(Slot(cursor.SessionID), locksStartPageNo_, cursor.Exclusive || wasExclusive ? ltExclusive
                                                                                                      : ltShared);
    } catch (const EABSException&) {
      // The lock dies with the session at the latest.
    }
  }
  if (cursors_.empty()) {
    // Asked before the BLOB manager is destroyed but reported only at the very end, so the table
    // is fully closed when the error is raised.
    const bool cacheLeft = blobManager_ && blobManager_->CacheEntries() > 0;
    // What sessions owe their commits goes into their pages first.
    try {
      // Called for its effect on pending entries; the returned index is not used.
      recordManager_->PageIndex();
    } catch (const EABSException&) {
      // As below.
    }
    // The counters live in managers about to go. After that BeforeCommit could no longer write
    // these headers, so they are put into each session's pages now.
    for (int32_t session : headerOwed_) {
      try {
        WriteHeader(session);
      } catch (const EABSException&) {
        // The session's commit or rollback decides; the header is re-read.
      }
    }
    headerOwed_.clear();
    FreeHelpers();
    if (cacheLeft) throw EABSException(30852, "Blob cache not released");
  }
}

// The frame around a record operation: lock, re-read the header in multi-user mode, run f, store
// the header if f changes records, commit outside a transaction, unlock. The result of f is handed
// through. Returning false is not a failure here: header and commit still follow, and only an
// exception leads to the rollback.
template <class F>
auto TABSDiskTableData::RecordOperation(TABSTableCursor& cursor, bool changes, F&& f) {
  std::lock_guard guard(db_.CriticalSection());
  CheckOpen(31868);
  const int32_t session = cursor.SessionID;
  const bool multiUser = disk().MultiUser();
  TABSDatabaseTableLockManager& locks = disk().SystemFiles().Locks();
  const int32_t slot = Slot(session);
  TABSDiskTablePagesCacheManager& cache = disk().DiskPageManager().TablePagesCacheManager();
  if (multiUser) {
    // Readers take the operation lock alone, writers the modify lock after it. If the second is
    // refused the first is given back, so a failed attempt leaves no lock behind.
    if (!locks.LockTable(slot, locksStartPageNo_, ltRecordOperation, false,
                         TABSDatabaseTableLockManager::kRecordOperationAttempts,
                         TABSDatabaseTableLockManager::kRecordOperationInterval))
      throw EABSException(30254, "Table is locked");
    if (changes && !locks.LockTable(slot, locksStartPageNo_, ltModify, false,
                                    TABSDatabaseTableLockManager::kRecordOperationAttempts,
                                    TABSDatabaseTableLockManager::kRecordOperationInterval)) {
      locks.UnlockTable(slot, locksStartPageNo_, ltRecordOperation);
      throw EABSException(31869, "Table is locked");
    }
    // The session's cached pages of the table are trusted while the header
    // shows no change by others (ABSDiskTablePagesCacheManager.h).
    cache.TableLocked(session, tableID_, TABSDiskTablePagesCacheManager::kReadLockType);
    cache.BeginTableOperation(session, tableID_);
  }
  // Undoes the steps above in reverse order and does nothing in single-user mode. The modify lock
  // is not among what it releases.
  auto unlock = [&] {
    if (!multiUser) return;
    cache.EndTableOperation(session);
    cache.TableUnlocked(session, tableID_, TABSDiskTablePagesCacheManager::kReadLockType);
    locks.UnlockTable(slot, locksStartPageNo_, ltRecordOperation);
  };
  try {
    if (multiUser) {
      // Never on a commit that a process which died left half-written; the
      // session's own changes made on it must be made again.
      if (disk().DiskPageManager().SettleInterruptedCommit() && disk().DiskPageManager().HasSessionChanges(session))
        throw EABSException(20850,
                            "Cannot change the table. An interrupted commit of another process was undone; repeat "
                            "the change");
      // Read under the lock, so the counters f works with include what other processes committed.
      // The change counter then lets the page cache judge whether its pages of this table are
      // still current.
      ReadHeader(session);
      cache.TableHeaderLoaded(session, tableID_, lastChangeCounter_);
      // Changes of other processes make temporary indexes stale.
      if (changes && indexManager_->RefreshTemporaryIndexes(session, recordManager_->ChangeCounter()))
        tempPm_->Commit(session);
    }
    auto result = f(session);
    if (changes) {
      if (cursor.InTransaction && !multiUser) {
        // Written once, at the session's commit (BeforeCommit). In
        // multi-user mode every operation re-reads it, so it goes at once.
        if (std::find(headerOwed_.begin(), headerOwed_.end(), session) == headerOwed_.end())
          headerOwed_.push_back(session);
      } else {
        // The header goes into the session's pages before the commit, so records and counters
        // become lasting together.
        WriteHeader(session);
        if (!cursor.InTransaction) db_.Commit(session, false);
      }
    }
    unlock();
    return result;
  } catch (...) {
    // Inside a transaction the changes made so far stay, and its owner decides whether to roll
    // back.
    if (changes && !cursor.InTransaction) {
      try {
        db_.Rollback(session);
      } catch (const EABSException&) {
        // The first failure is the one to report.
      }
    }
    try {
      unlock();
    } catch (const EABSException&) {
    }
    throw;
  }
}

// In multi-user mode each step is a locked operation on a fresh header. Failing to get the lock
// (30254) is reported as grError, which lets the caller retry; other errors pass through.
TABSGetRecordResult TABSDiskTableData::GetRecord(TABSTableCursor& cursor, TABSGetRecordMode mode) {
  if (!disk().MultiUser()) return TABSTableData::GetRecord(cursor, mode);
  try {
    return RecordOperation(cursor, false, [&](int32_t) { return TABSTableData::GetRecord(cursor, mode); });
  } catch (const EABSException& e) {
    if (e.NativeError() == 30254) return grError;
    throw;
  }
}

// Run as an operation without changes, so the advanced counter stays in memory. If the stored
// header says 7 and 8 is handed out, the next operation reads 7 again; InsertRecord then finds 8
// in the record and raises the counter before storing it.
void TABSDiskTableData::PrepareInsert(TABSTableCursor& cursor) {
  if (!disk().MultiUser()) return TABSTableData::PrepareInsert(cursor);
  RecordOperation(cursor, false, [&](int32_t) {
    TABSTableData::PrepareInsert(cursor);
    return true;
  });
}

// The record is stored first, because the index entries need its ID. The BLOB scope is finished
// only after record and indexes have both succeeded; an exception leaves it unfinished and goes on
// to the rollback in RecordOperation.
bool TABSDiskTableData::InsertRecord(TABSTableCursor& cursor) {
  return RecordOperation(cursor, true, [&](int32_t session) {
    uint8_t* record = cursor.CurrentRecordBuffer;
    TABSBlobStoreScope blobs(*blobManager_, session, record, nullptr, fieldManager_->FieldDefs().RecordBufferSize());
    // The values handed out for the record stay handed out, also when the
    // header was read again since.
    fieldManager_->RaiseAutoincCounters(record);
    const TABSRecordID id = recordManager_->InsertRecord(session, record);
    cursor.SetCurrentRecord(id.PageNo, id.SlotNo);
    indexManager_->InsertRecord(session, id, record);
    blobs.Finish();
    return true;
  });
}

// Returns false without a current record or when the stored one is gone. The old values are read
// from storage, as the cursor's buffer already holds the new ones.
bool TABSDiskTableData::UpdateRecord(TABSTableCursor& cursor) {
  if (!cursor.HasCurrentRecord()) return false;
  return RecordOperation(cursor, true, [&](int32_t session) {
    const TABSRecordID id = CurrentID(cursor);
    std::vector<uint8_t> old(static_cast<size_t>(fieldManager_->FieldDefs().RecordBufferSize()));
    if (!recordManager_->ReadRecord(session, id, old.data())) return false;
    uint8_t* record = cursor.CurrentRecordBuffer;
    // Unlike in an insert the scope also gets the stored record, so it can see both the old and
    // the new BLOB values.
    TABSBlobStoreScope blobs(*blobManager_, session, record, old.data(), static_cast<int32_t>(old.size()));
    // The indexes are called on both sides of the record write with the same values; the last
    // argument tells the call before the write from the one after it.
    indexManager_->UpdateRecord(session, id, old.data(), record, true);
    if (!recordManager_->UpdateRecord(session, id, record)) return false;
    indexManager_->UpdateRecord(session, id, old.data(), record, false);
    blobs.Finish();
    return true;
  });
}

// Works from the stored record, since the buffer may have been edited. BLOB values and index
// entries go while the record is still there to be read, and the record itself goes last.
bool TABSDiskTableData::DeleteRecord(TABSTableCursor& cursor) {
  if (!cursor.HasCurrentRecord()) return false;
  return RecordOperation(cursor, true, [&](int32_t session) {
    const TABSRecordID id = CurrentID(cursor);
    std::vector<uint8_t> stored(static_cast<size_t>(fieldManager_->FieldDefs().RecordBufferSize()));
    if (!recordManager_->ReadRecord(session, id, stored.data())) return false;
    blobManager_->DeleteRecordBlobs(session, stored.data());
    // Separate from the stored values: this releases what the cursor's own buffer holds.
    FreeRecordBlobs(cursor.CurrentRecordBuffer);
    indexManager_->DeleteRecord(session, id);
    return recordManager_->DeleteRecord(session, id);
  });
}

// Runs as an operation so that in multi-user mode the count comes from a freshly read header.
int64_t TABSDiskTableData::GetRecordCount(TABSTableCursor& cursor) {
  return RecordOperation(cursor, false, [&](int32_t) { return recordManager_->RecordCount(); });
}

int64_t TABSDiskTableData::GetPhysicalRecordLimit(int32_t session) {
  std::lock_guard guard(db_.CriticalSection());
  return RecordManager().PhysicalRecordLimit(session);
}

int64_t TABSDiskTableData::RecordIDToPhysicalNo(int32_t pageNo, uint16_t slot) const {
  return RecordManager().RecordIDToPhysicalNo(TABSRecordID{pageNo, slot});
}

void TABSDiskTableData::PhysicalNoToRecordID(int64_t physicalNo, int32_t& pageNo, uint16_t& slot) const {
  const TABSRecordID id = RecordManager().PhysicalNoToRecordID(physicalNo);
  pageNo = id.PageNo;
  slot = id.SlotNo;
}

// Goes by page order whatever index the cursor uses, and counts from zero: physical number 0 is
// the record that SetRecordNo calls 1 in page order. It returns false if there is no such record,
// without moving the position.
bool TABSDiskTableData::GoToPhysicalRecordNo(TABSTableCursor& cursor, int64_t physicalNo) {
  std::lock_guard guard(db_.CriticalSection());
  TABSRecordID id;
  if (!RecordManager().RecordAtOrdinal(cursor.SessionID, physicalNo, id)) return false;
  if (!RecordManager().ReadRecord(cursor.SessionID, id, cursor.CurrentRecordBuffer)) return false;
  cursor.SetCurrentRecord(id.PageNo, id.SlotNo);
  return true;
}

// The counterpart of GoToPhysicalRecordNo, also counted from zero; -1 stands for no current
// record.
int64_t TABSDiskTableData::GetPhysicalRecordNo(TABSTableCursor& cursor) {
  std::lock_guard guard(db_.CriticalSection());
  if (!cursor.HasCurrentRecord()) return -1;
  return RecordManager().OrdinalOf(cursor.SessionID, CurrentID(cursor));
}

// Brings the managers back in line with storage after a session's rollback. The owed header is
// dropped first, even for a closed table, or a later commit would write counters of changes that
// no longer exist.
void TABSDiskTableData::RollbackTable(int32_t session) {
  std::lock_guard guard(db_.CriticalSection());
  std::erase(headerOwed_, session);
  if (!IsOpened() || !recordManager_) return;
  recordManager_->ForgetSession(session);
  ReadHeader(session);
  // Temporary indexes that took the session's changes are built again.
  tempPm_->Rollback(session);
  indexManager_->RefreshTemporaryIndexes(session, recordManager_->ChangeCounter());
  tempPm_->Commit(session);
}

// Finds an index with these columns, directions and cases or creates one, stamped with the current
// change counter. An object ID is drawn in either case. Only a new index needs its temporary pages
// committed and the cursor's index list refreshed.
int32_t TABSDiskTableData::FindOrCreateIndex(TABSTableCursor& cursor, const std::vector<std::string>& fieldNames,
                                             const std::vector<std::string>& directions,
                                             const std::vector<std::string>& cases, bool& created) {
  std::lock_guard guard(db_.CriticalSection());
  CheckOpen(31899);
  const int32_t id = indexManager_->FindOrCreateIndex(cursor.SessionID, fieldNames, directions, cases,
                                                      recordManager_->ChangeCounter(), db_.GetNextObjectID(), created);
  if (created) {
    tempPm_->Commit(cursor.SessionID);
    cursor.IndexDefs.Assign(indexManager_->IndexDefs());
  }
  return id;
}

TABSDiskBlobManager& TABSDiskTableData::BlobManager() const {
  if (!blobManager_) throw EABSException(30851, "Pointer is nil");
  return *blobManager_;
}

// Does nothing on a closed table or a null buffer, where the accessor would raise.
void TABSDiskTableData::FreeRecordBlobs(uint8_t* recordBuffer) {
  std::lock_guard guard(db_.CriticalSection());
  if (blobManager_ && recordBuffer) blobManager_->ReleaseAllBlobs(recordBuffer);
}

// Accepts only streams of the BLOB manager's own kind; another stream raises 30857.
void TABSDiskTableData::SaveBlobStream(uint8_t* recordBuffer, int32_t fieldNo, TABSStream& stream) {
  std::lock_guard guard(db_.CriticalSection());
  auto* blobStream = dynamic_cast<TABSBlobStream*>(&stream);
  if (!blobStream) throw EABSException(30857, "Not a BLOB stream of the table");
  BlobManager().SaveBlobStream(recordBuffer, fieldNo, *blobStream);
}

void TABSDiskTableData::FreeBlob(uint8_t* recordBuffer, int32_t fieldNo) {
  std::lock_guard guard(db_.CriticalSection());
  BlobManager().FreeBlob(recordBuffer, fieldNo);
}

std::unique_ptr<TABSStream> TABSDiskTableData::OpenBlobStream(TABSTableCursor& cursor, int32_t mode, int32_t fieldNo) {
  std::lock_guard guard(db_.CriticalSection());
  return BlobManager().OpenBlobStream(cursor.SessionID, cursor.CurrentRecordBuffer, mode, fieldNo);
}

void TABSDiskTableData::GetBlobData(int32_t session, uint8_t* recordBuffer, int32_t fieldNo, TABSBlobData& out) {
  std::lock_guard guard(db_.CriticalSection());
  BlobManager().GetBlobData(session, recordBuffer, fieldNo, out);
}

void TABSDiskTableData::SetBlobData(uint8_t* recordBuffer, int32_t fieldNo, const TABSBlobData& data) {
  std::lock_guard guard(db_.CriticalSection());
  BlobManager().SetBlobData(recordBuffer, fieldNo, data);
}

void TABSDiskTableData::ReleaseBlob(uint8_t* recordBuffer, int32_t fieldNo) {
  std::lock_guard guard(db_.CriticalSection());
  BlobManager().ReleaseBlob(recordBuffer, fieldNo);
}

// Puts what the session still owes into its pages just before they are committed: pending page
// index entries, then temporary pages, then the header that RecordOperation postponed. The debt is
// struck off only after the write, so a failed write leaves it standing.
void TABSDiskTableData::BeforeCommit(int32_t session) {
  std::lock_guard guard(db_.CriticalSection());
  if (recordManager_) recordManager_->FlushPending(session);
  if (tempPm_) tempPm_->Commit(session);
  if (std::find(headerOwed_.begin(), headerOwed_.end(), session) == headerOwed_.end()) return;
  if (recordManager_) WriteHeader(session);
  std::erase(headerOwed_, session);
}

// Loads the managers for work that has no cursor. With cursors open it uses theirs, and EndTask
// likewise leaves them in place.
void TABSDiskTableData::BeginTask() {
  std::lock_guard guard(db_.CriticalSection());
  if (!IsOpened()) OpenHelpers();
}

void TABSDiskTableData::EndTask() {
  std::lock_guard guard(db_.CriticalSection());
  if (cursors_.empty()) FreeHelpers();
}

// Runs f as one unit under the tables lock and commits it in the system session. f must write the
// metadata or header it affects. If anything fails, pages are rolled back and the managers are
// loaded again, so memory does not keep definitions that the file has lost.
template <class F>
void TABSDiskTableData::DefinitionChange(F&& f) {
  std::lock_guard guard(db_.CriticalSection());
  CheckOpen(31870);
  TABSDiskPageManager& pm = disk().DiskPageManager();
  pm.LockTables();
  // Tells OpenTable that the tables lock is already held.
  changingDefinition_ = true;
  try {
    // Pending page index entries of the sessions are settled before f changes the structures
    // beneath them.
    recordManager_->PageIndex();
    f();
    pm.Commit(kSystemSessionID);
    if (tempPm_) tempPm_->Commit(kSystemSessionID);
  } catch (...) {
    changingDefinition_ = false;
    try {
      pm.Rollback(kSystemSessionID);
      if (tempPm_) tempPm_->Rollback(kSystemSessionID);
      // The helpers may hold what was rolled back: read them again.
      const bool exclusive = exclusive_;
      // FreeHelpers clears exclusive_ although the cursors stay open, hence the saved copy that is
      // put back after loading.
      FreeHelpers();
      OpenHelpers();
      exclusive_ = exclusive;
    } catch (const EABSException&) {
      // The first failure is the one to report.
    }
    pm.UnlockTables();
    throw;
  }
  changingDefinition_ = false;
  pm.UnlockTables();
}

void TABSDiskTableData::RenameField(const std::string& oldName, const std::string& newName) {
  DefinitionChange([&] {
    RenameFieldDef(oldName, newName);
    WriteMetadata(kSystemSessionID);
  });
}

// A temporary index is kept out of the stored metadata. The change counter passed as its stamp
// later shows whether the index has missed changes.
void TABSDiskTableData::AddIndex(TABSIndexDef& def, TABSTableCursor& cursor) {
  DefinitionChange([&] {
    AddIndexDef(def, cursor.SessionID, recordManager_->ChangeCounter(), tableID_);
    if (!def.Temporary) WriteMetadata(kSystemSessionID);
  });
}

void TABSDiskTableData::DropIndex(int32_t indexID, TABSTableCursor& cursor) {
  (void)cursor;
  DefinitionChange([&] {
    if (!DropIndexDef(indexID)) WriteMetadata(kSystemSessionID);
  });
}

// Removes all records but keeps the definitions. No other cursor may have the table open; a cursor
// that does not have it open is opened exclusively for the duration and gets its own Exclusive
// setting back on every way out.
void TABSDiskTableData::EmptyTable(TABSTableCursor& cursor) {
  std::lock_guard guard(db_.CriticalSection());
  const bool openHere = std::find(cursors_.begin(), cursors_.end(), &cursor) != cursors_.end();
  if (!cursors_.empty() && !(openHere && cursors_.size() == 1))
    throw EABSException::CreateFmt(
        30275, "Cannot access table '%s' in exclusive mode. Table is open by another cursors", {name_});
  const bool wasExclusive = cursor.Exclusive;
  if (!openHere) {
    cursor.Exclusive = true;
    OpenTable(cursor);
  }
  try {
    DefinitionChange([&] {
      fieldManager_->ResetAutoincCounters();
      indexManager_->EmptyAllIndexes(kSystemSessionID);
      // BLOB values are reached through the records, so they are freed before the record pages.
      // The false in both calls is what sets emptying apart from DeleteTable, which passes true.
      blobManager_->FreeAllTableBlobs(kSystemSessionID, *recordManager_, false);
      recordManager_->FreeAllPages(kSystemSessionID, false);
      // Stores the reset AUTOINC counters together with the new record count.
      WriteHeader(kSystemSessionID);
    });
  } catch (...) {
    if (!openHere) {
      CloseTable(cursor);
      cursor.Exclusive = wasExclusive;
    }
    throw;
  }
  if (!openHere) {
    CloseTable(cursor);
    cursor.Exclusive = wasExclusive;
  }
}

// Removes the table with its indexes, BLOB pages and record pages. The given cursor may be the
// only one open and is closed first. The exclusive lock is then taken inside the callback, where
// the list entry supplies the lock page even for a table that was never opened here.
void TABSDiskTableData::DeleteTable(TABSTableCursor& cursor) {
  std::lock_guard guard(db_.CriticalSection());
  const bool openHere = std::find(cursors_.begin(), cursors_.end(), &cursor) != cursors_.end();
  if (!cursors_.empty() && !(openHere && cursors_.size() == 1))
    throw EABSException::CreateFmt(30243, "Cannot delete table '%s'. Table is open by another dataset", {name_});
  if (openHere) CloseTable(cursor);
  TABSDatabaseTableLockManager& locks = disk().SystemFiles().Locks();
  const int32_t slot = Slot(cursor.SessionID);
  bool locked = false;
  try {
    disk().SystemFiles().DeleteTable(name_, [&](const TABSTableListEntry& entry) {
      if (!locks.LockTable(slot, entry.LocksStartPageNo, ltExclusive, false,
                           TABSDatabaseTableLockManager::kOpenTableAttempts,
                           TABSDatabaseTableLockManager::kOpenTableInterval))
        throw EABSException::CreateFmt(
            31873, "Cannot access table '%s' in exclusive mode. Table is open by another user", {name_});
      // Tracks whether the lock is held, so the handler below releases it after a failure but not
      // a second time.
      locked = true;
      changingDefinition_ = true;
      // Loaded only under the exclusive lock, so the roots used for freeing pages cannot be
      // changed by another user in between.
      OpenHelpers();
      indexManager_->DropAllIndexes(kSystemSessionID);
      blobManager_->FreeAllTableBlobs(kSystemSessionID, *recordManager_, true);
      recordManager_->FreeAllPages(kSystemSessionID, true);
      locks.UnlockTable(slot, entry.LocksStartPageNo, ltExclusive);
      locked = false;
    });
  } catch (...) {
    changingDefinition_ = false;
    if (locked) {
      try {
        locks.UnlockTable(slot, locksStartPageNo_, ltExclusive);
      } catch (const EABSException&) {
      }
    }
    FreeHelpers();
    throw;
  }
  changingDefinition_ = false;
  FreeHelpers();
  tableID_ = -1;
  locksStartPageNo_ = -1;
}

// The stored name changes first; only when that has succeeded is a leftover object forgotten and
// this one renamed, so a failure leaves the object under its old name.
void TABSDiskTableData::RenameTable(const std::string& newName) {
  std::lock_guard guard(db_.CriticalSection());
  TABSTableData* stale = RenameTarget(newName);
  disk().SystemFiles().RenameTable(name_, newName);
  // An object left behind by a table of the new name that was deleted.
  if (stale) db_.ForgetTableData(newName);
  name_ = newName;
}

}  // namespace tarvelon
