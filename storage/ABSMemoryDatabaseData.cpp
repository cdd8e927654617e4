#include "storage/ABSMemoryDatabaseData.h"

#include <algorithm>

#include "storage/ABSIndexManager.h"
#include "support/ABSException.h"
#include "values/ABSRecordLayout.h"
#include "values/ABSTypes.h"

namespace tarvelon {

namespace {

TABSRecordID CurrentID(const TABSTableCursor& cursor) {
  return TABSRecordID{cursor.Position.RecordPageNo, cursor.Position.RecordSlot};
}

// The indexes of a table outside the file read its records from the
// table's record store.
class TABSSourceIndexManager final : public TABSBaseIndexManager {
 public:
  TABSSourceIndexManager(TABSPageManager& pm, const TABSFieldDefs& fields, std::function<TABSRecordSource&()> source)
      : TABSBaseIndexManager(pm, pm, fields), source_(std::move(source)) {}
  bool ReadRecord(int32_t, const TABSRecordID& id, uint8_t* buffer) override { return source_().ReadRecord(id, buffer); }
  void ForEachRecord(int32_t, const std::function<void(const TABSRecordID&, const uint8_t*)>& visit) override {
    source_().ForEachRecord(visit);
  }

 private:
  std::function<TABSRecordSource&()> source_;
};

}  // namespace

// ---------------------------------------------------------------------------
// TABSProcessDatabaseData

TABSProcessDatabaseData::TABSProcessDatabaseData(std::string name) : name_(std::move(name)) {}

TABSProcessDatabaseData::~TABSProcessDatabaseData() = default;

void TABSProcessDatabaseData::GetTableNames(std::vector<std::string>& names) {
  std::lock_guard guard(lock_);
  names.clear();
  for (const auto& t : tables_)
    if (t->IsOpened()) names.push_back(t->TableName());
}

int32_t TABSProcessDatabaseData::GetNextObjectID() {
  std::lock_guard guard(lock_);
  return nextObjectID_++;
}

void TABSProcessDatabaseData::Commit(int32_t session, bool flush) {
  std::lock_guard guard(lock_);
  for (const auto& t : tables_)
    if (t->IsOpened()) static_cast<TABSProcessTableData&>(*t).TablePageManager().Commit(session);
  if (flush) FlushFileBuffers();
}

void TABSProcessDatabaseData::Rollback(int32_t session) {
  std::lock_guard guard(lock_);
  for (const auto& t : tables_)
    if (t->IsOpened()) static_cast<TABSProcessTableData&>(*t).TablePageManager().Rollback(session);
}

// ---------------------------------------------------------------------------
// TABSProcessTableData

TABSProcessTableData::TABSProcessTableData(TABSProcessDatabaseData& database, std::string name)
    : TABSTableData(database, std::move(name)) {}

// The storage kind's records went with the subclass; the indexes that read
// them go first here.
TABSProcessTableData::~TABSProcessTableData() { indexManager_.reset(); }

void TABSProcessTableData::FreeHelpers() {
  indexManager_.reset();
  blobs_.reset();
  FreeRecords();
  constraintManager_.reset();
  fieldManager_.reset();
  pm_.reset();
}

void TABSProcessTableData::CheckCreated(int32_t code) const {
  if (!fieldManager_ || !indexManager_ || !pm_) throw EABSException(code, "Nil pointer occured");
}

TABSProcessBlobStore& TABSProcessTableData::BlobStore() const {
  if (!blobs_) throw EABSException(31568, "Nil pointer occured");
  return *blobs_;
}

template <class F>
void TABSProcessTableData::WithStoredBlobs(uint8_t* record, F&& store) {
  TABSProcessBlobStore& blobs = BlobStore();
  const size_t size = static_cast<size_t>(FieldManager().FieldDefs().RecordBufferSize());
  const std::vector<uint8_t> before(record, record + size);
  std::vector<int32_t> stored;
  try {
    blobs.StoreRecordBlobs(record, stored);
    std::vector<uint8_t> image(size);
    blobs.StoredImage(record, image.data());
    store(image.data());
  } catch (...) {
    blobs.Undo(record, before);
    throw;
  }
  blobs.Finish(record, stored);
}

void TABSProcessTableData::FreeRecordBlobs(uint8_t* recordBuffer) {
  std::lock_guard guard(db_.CriticalSection());
  if (blobs_ && recordBuffer) blobs_->ReleaseAllBlobs(recordBuffer);
}

void TABSProcessTableData::SaveBlobStream(uint8_t* recordBuffer, int32_t fieldNo, TABSStream& stream) {
  std::lock_guard guard(db_.CriticalSection());
  auto* blobStream = dynamic_cast<TABSBlobStream*>(&stream);
  if (!blobStream) throw EABSException(31569, "Not a BLOB stream of the table");
  BlobStore().SaveBlobStream(recordBuffer, fieldNo, *blobStream);
}

void TABSProcessTableData::FreeBlob(uint8_t* recordBuffer, int32_t fieldNo) {
  std::lock_guard guard(db_.CriticalSection());
  BlobStore().FreeBlob(recordBuffer, fieldNo);
}

std::unique_ptr<TABSStream> TABSProcessTableData::OpenBlobStream(TABSTableCursor& cursor, int32_t mode,
                                                                 int32_t fieldNo) {
  std::lock_guard guard(db_.CriticalSection());
  return BlobStore().OpenBlobStream(cursor.CurrentRecordBuffer, mode, fieldNo);
}

void TABSProcessTableData::GetBlobData(int32_t, uint8_t* recordBuffer, int32_t fieldNo, TABSBlobData& out) {
  std::lock_guard guard(db_.CriticalSection());
  BlobStore().GetBlobData(recordBuffer, fieldNo, out);
}

void TABSProcessTableData::SetBlobData(uint8_t* recordBuffer, int32_t fieldNo, const TABSBlobData& data) {
  std::lock_guard guard(db_.CriticalSection());
  BlobStore().SetBlobData(recordBuffer, fieldNo, data);
}

void TABSProcessTableData::ReleaseBlob(uint8_t* recordBuffer, int32_t fieldNo) {
  std::lock_guard guard(db_.CriticalSection());
  BlobStore().ReleaseBlob(recordBuffer, fieldNo);
}

bool TABSProcessTableData::ReadStoredRecord(int32_t, const TABSRecordID& id, uint8_t* buffer) {
  return Records().ReadRecord(id, buffer);
}

void TABSProcessTableData::CommitSession(int32_t session, bool inTransaction) {
  if (!inTransaction && pm_) pm_->Commit(session);
}

void TABSProcessTableData::RollbackSession(int32_t session, bool inTransaction) {
  if (!inTransaction && pm_) pm_->Rollback(session);
}

void TABSProcessTableData::CreateTable(TABSTableCursor&, const TABSFieldDefs& fieldDefs,
                                       const TABSIndexDefs& indexDefs, const TABSConstraintDefs& constraintDefs) {
  std::lock_guard guard(db_.CriticalSection());
  if (fieldDefs.Count() == 0) throw EABSException(31921, "Error creating table - no fields were specified");
  if (IsCreated()) throw EABSException::CreateFmt(31922, "Cannot create table. Table '%s' already exists", {name_});
  try {
    fieldManager_ = std::make_unique<TABSBaseFieldManager>();
    constraintManager_ = std::make_unique<TABSBaseConstraintManager>();
    TABSTableData::SetFieldDefs(fieldDefs);
    CreateRecordManager();
    blobs_ = std::make_unique<TABSProcessBlobStore>(fieldManager_->FieldDefs(), BlobsInMemory());
    indexManager_ = std::make_unique<TABSSourceIndexManager>(*pm_, fieldManager_->FieldDefs(),
                                                             [this]() -> TABSRecordSource& { return Records(); });
    TABSTableData::SetIndexDefs(indexDefs);
    TABSTableData::SetConstraintDefs(constraintDefs);
    const TABSIndexDefs& indexes = indexManager_->IndexDefs();
    for (int32_t i = 0; i < indexes.Count(); ++i) AddIndexConstraint(indexes[i], -1);
    for (int32_t i = 0; i < indexes.Count(); ++i)
      indexManager_->GetNewIndex(indexes[i].ObjectID).CreateIndex(kSystemSessionID, false);
    pm_->Commit(kSystemSessionID);
  } catch (...) {
    FreeHelpers();
    throw;
  }
}

void TABSProcessTableData::DeleteTable(TABSTableCursor& cursor) {
  std::lock_guard guard(db_.CriticalSection());
  const bool openHere = std::find(cursors_.begin(), cursors_.end(), &cursor) != cursors_.end();
  if (!cursors_.empty() && !(openHere && cursors_.size() == 1))
    throw EABSException::CreateFmt(31923, "Cannot delete table '%s'. Table is open by another dataset", {name_});
  if (openHere) CloseTable(cursor);
  FreeHelpers();
}

void TABSProcessTableData::EmptyTable(TABSTableCursor& cursor) {
  std::lock_guard guard(db_.CriticalSection());
  CheckCreated(31933);
  const bool openHere = std::find(cursors_.begin(), cursors_.end(), &cursor) != cursors_.end();
  if (!cursors_.empty() && !(openHere && cursors_.size() == 1))
    throw EABSException::CreateFmt(
        31924, "Cannot access table '%s' in exclusive mode. Table is open by another cursors", {name_});
  DefinitionChange([&] {
    fieldManager_->ResetAutoincCounters();
    indexManager_->EmptyAllIndexes(kSystemSessionID);
  });
  ClearRecords();
  if (blobs_) blobs_->Clear();
  if (openHere) cursor.SetBeforeFirst();
}

void TABSProcessTableData::RenameTable(const std::string& newName) {
  std::lock_guard guard(db_.CriticalSection());
  // An object of the new name without a table.
  if (RenameTarget(newName)) process().ForgetTable(newName);
  name_ = newName;
}

void TABSProcessTableData::OpenTable(TABSTableCursor& cursor) {
  std::lock_guard guard(db_.CriticalSection());
  if (!IsCreated()) throw EABSException::CreateFmt(31927, "Table '%s' not exists.", {name_});
  if (std::find(cursors_.begin(), cursors_.end(), &cursor) != cursors_.end())
    throw EABSException::CreateFmt(31928, "Table '%s' is already open by this cursor", {name_});
  cursors_.push_back(&cursor);
  cursor.FieldDefs.Assign(fieldManager_->FieldDefs());
  cursor.IndexDefs.Assign(indexManager_->IndexDefs());
  cursor.ConstraintDefs.Assign(constraintManager_->ConstraintDefs());
  cursor.RecordBufferSize = fieldManager_->FieldDefs().RecordBufferSize();
  cursor.SetBeforeFirst();
}

void TABSProcessTableData::CloseTable(TABSTableCursor& cursor) {
  std::lock_guard guard(db_.CriticalSection());
  std::erase(cursors_, &cursor);
}

template <class F>
void TABSProcessTableData::DefinitionChange(F&& change) {
  CheckCreated(31934);
  try {
    change();
    pm_->Commit(kSystemSessionID);
  } catch (...) {
    try {
      pm_->Rollback(kSystemSessionID);
      indexManager_->CloseIndexes();
    } catch (const EABSException&) {
      // The first failure is the one to report.
    }
    throw;
  }
}

template <class F>
bool TABSProcessTableData::RecordChange(TABSTableCursor& cursor, F&& change) {
  std::lock_guard guard(db_.CriticalSection());
  CheckCreated(31935);
  TABSIndexDefs& defs = indexManager_->IndexDefs();
  std::vector<int32_t> roots;
  for (int32_t i = 0; i < defs.Count(); ++i) roots.push_back(defs[i].RootPageNo);
  std::function<void()> undo;
  try {
    const bool done = change(cursor.SessionID, undo);
    pm_->Commit(cursor.SessionID);
    return done;
  } catch (...) {
    try {
      pm_->Rollback(cursor.SessionID);
      for (int32_t i = 0; i < defs.Count(); ++i) defs[i].RootPageNo = roots[static_cast<size_t>(i)];
      indexManager_->CloseIndexes();
      if (undo) undo();
    } catch (const EABSException&) {
      // The first failure is the one to report.
    }
    throw;
  }
}

bool TABSProcessTableData::InsertRecord(TABSTableCursor& cursor) {
  return RecordChange(cursor, [&](int32_t session, std::function<void()>& undo) {
    TABSRecordID id;
    WithStoredBlobs(cursor.CurrentRecordBuffer, [&](const uint8_t* image) {
      id = TABSRecordID{StoreRecord(image), 0};
      undo = [this, id] { UnstoreRecord(id.PageNo); };
      indexManager_->InsertRecord(session, id, image);
    });
    cursor.SetCurrentRecord(id.PageNo, id.SlotNo);
    return true;
  });
}

void TABSProcessTableData::RenameField(const std::string& oldName, const std::string& newName) {
  std::lock_guard guard(db_.CriticalSection());
  DefinitionChange([&] { RenameFieldDef(oldName, newName); });
}

void TABSProcessTableData::AddIndex(TABSIndexDef& def, TABSTableCursor& cursor) {
  std::lock_guard guard(db_.CriticalSection());
  DefinitionChange([&] { AddIndexDef(def, cursor.SessionID, 0, -1); });
}

void TABSProcessTableData::DropIndex(int32_t indexID, TABSTableCursor&) {
  std::lock_guard guard(db_.CriticalSection());
  DefinitionChange([&] { DropIndexDef(indexID); });
}

void TABSProcessTableData::PhysicalNoToRecordID(int64_t physicalNo, int32_t& pageNo, uint16_t& slot) const {
  pageNo = physicalNo < 0 || physicalNo > INT32_MAX ? -1 : static_cast<int32_t>(physicalNo);
  slot = 0;
}

bool TABSProcessTableData::GoToPhysicalRecordNo(TABSTableCursor& cursor, int64_t physicalNo) {
  std::lock_guard guard(db_.CriticalSection());
  CheckCreated(31936);
  TABSRecordID id;
  if (!StoredRecordAtOrdinal(cursor.SessionID, physicalNo, id)) return false;
  if (!ReadStoredRecord(cursor.SessionID, id, cursor.CurrentRecordBuffer)) return false;
  cursor.SetCurrentRecord(id.PageNo, id.SlotNo);
  return true;
}

int64_t TABSProcessTableData::GetPhysicalRecordNo(TABSTableCursor& cursor) {
  std::lock_guard guard(db_.CriticalSection());
  CheckCreated(31937);
  if (!cursor.HasCurrentRecord()) return -1;
  return StoredOrdinalOf(cursor.SessionID, CurrentID(cursor));
}

// ---------------------------------------------------------------------------
// TABSTemporaryTableData

TABSTemporaryTableData::TABSTemporaryTableData(TABSProcessDatabaseData& database, std::string name,
                                               bool inMemoryOnly)
    : TABSProcessTableData(database, std::move(name)), inMemoryOnly_(inMemoryOnly) {}

TABSTemporaryTableData::~TABSTemporaryTableData() = default;

TABSTemporaryRecordManager& TABSTemporaryTableData::TemporaryRecords() const {
  if (!records_) throw EABSException(31938, "Nil pointer occured");
  return *records_;
}

void TABSTemporaryTableData::CreateRecordManager() {
  records_ = std::make_unique<TABSTemporaryRecordManager>(FieldManager().FieldDefs().RecordBufferSize(),
                                                          inMemoryOnly_);
  if (!pm_) pm_ = std::make_unique<TABSTemporaryPageManager>(inMemoryOnly_);
}

int64_t TABSTemporaryTableData::GetPhysicalRecordLimit(int32_t) {
  std::lock_guard guard(db_.CriticalSection());
  return std::max<int64_t>(TemporaryRecords().RecordCount(), 1);
}

int32_t TABSTemporaryTableData::StoreRecord(const uint8_t* record) {
  return static_cast<int32_t>(TemporaryRecords().InsertRecord(record));
}

void TABSTemporaryTableData::UnstoreRecord(int32_t) { TemporaryRecords().RemoveLastRecord(); }

bool TABSTemporaryTableData::DeleteRecord(TABSTableCursor&) { return false; }
bool TABSTemporaryTableData::UpdateRecord(TABSTableCursor&) { return false; }

int64_t TABSTemporaryTableData::GetRecordCount(TABSTableCursor&) {
  std::lock_guard guard(db_.CriticalSection());
  return TemporaryRecords().RecordCount();
}

bool TABSTemporaryTableData::StepStoredRecord(int32_t, TABSRecordID& id, bool fromEnd, bool forward,
                                              uint8_t* buffer) {
  const int64_t count = TemporaryRecords().RecordCount();
  int64_t next;
  if (fromEnd) next = forward ? 0 : count - 1;
  else next = static_cast<int64_t>(id.PageNo) + (forward ? 1 : -1);
  if (next < 0 || next >= count) return false;
  id = TABSRecordID{static_cast<int32_t>(next), 0};
  return records_->ReadRecord(next, buffer);
}

bool TABSTemporaryTableData::StoredRecordAtOrdinal(int32_t, int64_t n, TABSRecordID& id) {
  if (n < 0 || n >= TemporaryRecords().RecordCount()) return false;
  id = TABSRecordID{static_cast<int32_t>(n), 0};
  return true;
}

int64_t TABSTemporaryTableData::StoredOrdinalOf(int32_t, const TABSRecordID& id) {
  return id.PageNo >= 0 && id.PageNo < TemporaryRecords().RecordCount() ? id.PageNo : -1;
}

// ---------------------------------------------------------------------------
// TABSMemoryTableData

TABSMemoryTableData::TABSMemoryTableData(TABSProcessDatabaseData& database, std::string name)
    : TABSProcessTableData(database, std::move(name)) {}

TABSMemoryTableData::~TABSMemoryTableData() = default;

TABSMemoryRecordManager& TABSMemoryTableData::MemoryRecords() const {
  if (!records_) throw EABSException(31939, "Nil pointer occured");
  return *records_;
}

void TABSMemoryTableData::CreateRecordManager() {
  records_ = std::make_unique<TABSMemoryRecordManager>(FieldManager().FieldDefs().RecordBufferSize());
  if (!pm_) pm_ = std::make_unique<TABSMemoryPageManager>();
}

int64_t TABSMemoryTableData::GetPhysicalRecordLimit(int32_t) {
  std::lock_guard guard(db_.CriticalSection());
  return std::max<int64_t>(MemoryRecords().UsedSlots(), 1);
}

int32_t TABSMemoryTableData::StoreRecord(const uint8_t* record) { return MemoryRecords().InsertRecord(record); }

void TABSMemoryTableData::UnstoreRecord(int32_t slot) { MemoryRecords().DeleteRecord(slot); }

bool TABSMemoryTableData::UpdateRecord(TABSTableCursor& cursor) {
  if (!cursor.HasCurrentRecord()) return false;
  return RecordChange(cursor, [&](int32_t session, std::function<void()>& undo) {
    const TABSRecordID id = CurrentID(cursor);
    std::vector<uint8_t> old(static_cast<size_t>(records_->RecordSize()));
    if (!records_->ReadRecord(id.PageNo, old.data())) return false;
    WithStoredBlobs(cursor.CurrentRecordBuffer, [&](const uint8_t* image) {
      indexManager_->UpdateRecord(session, id, old.data(), image, true);
      records_->UpdateRecord(id.PageNo, image);
      undo = [this, id, old] { records_->UpdateRecord(id.PageNo, old.data()); };
      indexManager_->UpdateRecord(session, id, old.data(), image, false);
    });
    return true;
  });
}

bool TABSMemoryTableData::DeleteRecord(TABSTableCursor& cursor) {
  if (!cursor.HasCurrentRecord()) return false;
  return RecordChange(cursor, [&](int32_t session, std::function<void()>&) {
    const TABSRecordID id = CurrentID(cursor);
    if (!records_->IsLive(id.PageNo)) return false;
    indexManager_->DeleteRecord(session, id);
    return records_->DeleteRecord(id.PageNo);
  });
}

int64_t TABSMemoryTableData::GetRecordCount(TABSTableCursor&) {
  std::lock_guard guard(db_.CriticalSection());
  return MemoryRecords().RecordCount();
}

bool TABSMemoryTableData::StepStoredRecord(int32_t, TABSRecordID& id, bool fromEnd, bool forward,
                                           uint8_t* buffer) {
  TABSMemoryRecordManager& records = MemoryRecords();
  int32_t slot = id.PageNo;
  bool found;
  if (fromEnd) found = forward ? records.FirstRecord(slot) : records.LastRecord(slot);
  else found = forward ? records.NextRecord(slot) : records.PriorRecord(slot);
  if (!found) return false;
  id = TABSRecordID{slot, 0};
  return records.ReadRecord(slot, buffer);
}

bool TABSMemoryTableData::StoredRecordAtOrdinal(int32_t, int64_t n, TABSRecordID& id) {
  int32_t slot;
  if (!MemoryRecords().SlotAtOrdinal(n, slot)) return false;
  id = TABSRecordID{slot, 0};
  return true;
}

int64_t TABSMemoryTableData::StoredOrdinalOf(int32_t, const TABSRecordID& id) {
  return MemoryRecords().OrdinalOf(id.PageNo);
}

// ---------------------------------------------------------------------------
// The databases

TABSTableData* TABSTemporaryDatabaseData::CreateTableData(std::string_view name) {
  return CreateTableData(name, false);
}

TABSTableData* TABSTemporaryDatabaseData::CreateTableData(std::string_view name, bool inMemoryOnly) {
  std::lock_guard guard(lock_);
  // Temporary tables come and go by the thousand under names used once: the
  // objects of those deleted and no longer open go, so that the list does
  // not grow for ever.
  std::erase_if(tables_, [](const std::unique_ptr<TABSTableData>& t) { return !t->IsOpened() && t->Cursors().empty(); });
  return RememberTableData(
      std::make_unique<TABSTemporaryTableData>(*this, std::string(name), inMemoryOnly_ || inMemoryOnly));
}

TABSTableData* TABSMemoryDatabaseData::CreateTableData(std::string_view name) {
  std::lock_guard guard(lock_);
  return RememberTableData(std::make_unique<TABSMemoryTableData>(*this, std::string(name)));
}

TABSTemporaryDatabaseData& TemporaryDatabase() {
  static TABSTemporaryDatabaseData database;
  return database;
}

TABSMemoryDatabaseData& MemoryDatabase() {
  static TABSMemoryDatabaseData database;
  return database;
}

}  // namespace tarvelon
