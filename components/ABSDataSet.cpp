#include "components/ABSDataSet.h"

#include <algorithm>
#include <cstring>

#include "components/ABSDatabase.h"
#include "components/ABSLocalCursor.h"
#include "components/ABSLocalSession.h"
#include "storage/ABSRecordID.h"
#include "support/ABSException.h"
#include "support/ABSFileSystem.h"
#include "values/ABSCollation.h"
#include "values/ABSCursor.h"
#include "values/ABSRecordLayout.h"

namespace tarvelon {

namespace {

TABSQueryProcessorFactory& Factory() {
  static TABSQueryProcessorFactory factory;
  return factory;
}

std::vector<std::string> SplitNames(const std::string& text) {
  std::vector<std::string> names;
  std::string current;
  for (char c : text) {
    if (c == ';') {
      if (!current.empty()) names.push_back(current);
      current.clear();
    } else if (c != ' ' || !current.empty()) {
      current += c;
    }
  }
  while (!current.empty() && current.back() == ' ') current.pop_back();
  if (!current.empty()) names.push_back(current);
  return names;
}

std::string Trimmed(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool SameCell(const TABSVariant& a, const TABSVariant& b) {
  if (a.IsNull() || b.IsNull()) return a.IsNull() == b.IsNull();
  return a.BaseType() == b.BaseType() && a.DataSize() == b.DataSize() && a.GetString() == b.GetString();
}

}  // namespace

void SetQueryProcessorFactory(TABSQueryProcessorFactory factory) { Factory() = std::move(factory); }
const TABSQueryProcessorFactory& QueryProcessorFactory() { return Factory(); }

// ---------------------------------------------------------------------------
// TABSDataSet

TABSDataSet::~TABSDataSet() {
  SetOwner(nullptr);
  FreeBuffers();
  if (database_) database_->DetachDataSet(this);
}

void TABSDataSet::SetDatabaseName(const std::string& name) {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  databaseName_ = name;
  inMemory_ = SameName(name, "MEMORY");
}

void TABSDataSet::SetSessionName(const std::string& name) {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  sessionName_ = name;
}

void TABSDataSet::SetInMemory(bool inMemory) {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  inMemory_ = inMemory;
  if (inMemory) databaseName_ = "MEMORY";
}

TABSDatabase& TABSDataSet::AttachDatabase() {
  if (database_) return *database_;
  if (databaseName_.empty()) DatabaseError("DatabaseName property is blank");
  TABSSession* session = TABSSession::Find(sessionName_);
  if (!session) DatabaseErrorFmt("Invalid session name '%s'", {sessionName_});
  TABSDatabase* db = session->FindDatabase(databaseName_);
  if (!db && session != &TABSSession::Default()) db = TABSSession::Default().FindDatabase(databaseName_);
  if (db) {
    db->Open();
  } else {
    db = &session->OpenDatabase(databaseName_);
    implicitUse_ = true;
  }
  database_ = db;
  db->AttachDataSet(this);
  return *db;
}

void TABSDataSet::DetachDatabase() {
  TABSDatabase* db = database_;
  if (!db) return;
  database_ = nullptr;
  db->DetachDataSet(this);
  if (implicitUse_) {
    implicitUse_ = false;
    // A database that is closing (or going) is not to be closed or freed again from here.
    if (db->closing_) {
      if (db->useCount_ > 0) --db->useCount_;
    } else if (TABSSession* s = db->registered_) {
      s->CloseDatabase(*db);
    }
  }
}

void TABSDataSet::UseDatabase(uint8_t flag) {
  AttachDatabase();
  useFlags_ |= flag;
}

void TABSDataSet::ReleaseDatabase(uint8_t flag) {
  useFlags_ &= static_cast<uint8_t>(~flag);
  if (useFlags_ == 0) DetachDatabase();
}

void TABSDataSet::ForgetDatabase() {
  Close();
  database_ = nullptr;
  implicitUse_ = false;
  useFlags_ = 0;
}

TABSLocalSession& TABSDataSet::Session() const {
  TABSLocalSession* s = database_ ? database_->Session() : nullptr;
  if (!s) DatabaseError("Cannot perform this operation on a closed database");
  return *s;
}

void TABSDataSet::FreeBuffers() {
  if (!cursor_) return;
  for (uint8_t** b : {&readBuffer_, &editBuffer_, &beforeBuffer_})
    if (*b) cursor_->FreeRecordBuffer(*b);
}

void TABSDataSet::InternalOpen(std::vector<TFieldDef>& defs) {
  if (databaseName_.empty()) DatabaseError("DatabaseName property is blank");
  UseDatabase(kUseCursor);
  try {
    cursor_ = OpenCursor();
    if (!cursor_) DatabaseError("Error creating table handle");
    readBuffer_ = cursor_->AllocateRecordBuffer();
    editBuffer_ = cursor_->AllocateRecordBuffer();
    beforeBuffer_ = cursor_->AllocateRecordBuffer();
    cursor_->CurrentRecordBuffer = readBuffer_;
    cellTypes_.clear();
    for (int32_t i = 0; i < cursor_->VisibleFieldDefs.Count(); ++i) {
      const TABSFieldDef& def = cursor_->VisibleFieldDefs[i];
      TFieldDef d;
      d.Name = def.Name;
      d.DataType = DatasetTypeOf(def.AdvancedFieldType);
      d.Size = IsTextBaseType(def.BaseFieldType) ? def.Size : 0;
      defs.push_back(d);
      cellTypes_.push_back(CellTypeOf(d.DataType));
    }
    CursorMoved();
    CursorOpened();
    if (filtered_) ApplyFilter();  // a result cursor may come with conditions of its own
    cursor_->First();
  } catch (...) {
    FreeBuffers();
    if (cursor_) CloseCursor();
    cursor_ = nullptr;
    ReleaseDatabase(kUseCursor);
    throw;
  }
}

void TABSDataSet::InternalClose() {
  CursorMoved();
  if (cursor_) {
    try {
      cursor_->FreeBlobs(false);
    } catch (const Exception&) {
      // Closing frees what the cursor held; nothing to report to.
    }
    FreeBuffers();
    CloseCursor();
    cursor_ = nullptr;
  }
  cellTypes_.clear();
  ReleaseDatabase(kUseCursor);
}

int64_t TABSDataSet::InternalRecordCount() { return cursor_->GetRecordCount(); }

void TABSDataSet::Position(int64_t recNo, uint8_t* buffer) {
  cursor_->CurrentRecordBuffer = buffer;
  if (positioned_ > 0 && (recNo == positioned_ + 1 || recNo == positioned_ - 1)) {
    const int64_t from = positioned_;
    positioned_ = 0;
    if (cursor_->GetRecord(recNo > from ? grmNext : grmPrior) == grOK) {
      positioned_ = recNo;
      return;
    }
  }
  positioned_ = 0;
  cursor_->SetRecNo(recNo);
  if (cursor_->GetRecord(grmCurrent) != grOK) DatabaseError("Cannot retrieve record");
  positioned_ = recNo;
}

void TABSDataSet::ToCells(uint8_t* buffer, TRecordBuffer& values) {
  cursor_->CurrentRecordBuffer = buffer;
  for (int32_t i = 0; i < cursor_->VisibleFieldDefs.Count() && static_cast<size_t>(i) < values.size(); ++i) {
    const TABSFieldDef& def = cursor_->VisibleFieldDefs[i];
    TABSVariant cell(cellTypes_[static_cast<size_t>(i)]);
    if (IsBlobFieldType(def.AdvancedFieldType)) {
      TABSVariant stored;
      cursor_->GetFieldValue(stored, i, true);
      if (!stored.IsNull()) {
        const int32_t no = def.UnderlyingFieldNo >= 0 ? def.UnderlyingFieldNo : i;
        TABSStream* in = cursor_->OpenBlob(no, bsmRead);
        std::vector<uint8_t> bytes(static_cast<size_t>(in->GetSize()));
        if (!bytes.empty()) ReadStreamChecked(*in, bytes.data(), static_cast<int64_t>(bytes.size()), 31601);
        cursor_->CloseBlob(no);
        cell.SetData(bytes.data(), static_cast<int32_t>(bytes.size()), true, cellTypes_[static_cast<size_t>(i)]);
      }
    } else {
      TABSVariant stored;
      cursor_->GetFieldValue(stored, i, true);
      if (!stored.IsNull()) {
        cell.Assign(stored, true);
        if (cell.BaseType() != cellTypes_[static_cast<size_t>(i)]) cell.ConvertTo(cellTypes_[static_cast<size_t>(i)]);
      }
    }
    values[static_cast<size_t>(i)] = std::move(cell);
  }
}

void TABSDataSet::FromCells(const TRecordBuffer& values, const TRecordBuffer* before, uint8_t* buffer) {
  cursor_->CurrentRecordBuffer = buffer;
  for (int32_t i = 0; i < cursor_->VisibleFieldDefs.Count() && static_cast<size_t>(i) < values.size(); ++i) {
    const TABSVariant& value = values[static_cast<size_t>(i)];
    if (before && SameCell(value, (*before)[static_cast<size_t>(i)])) continue;
    const TABSFieldDef& def = cursor_->VisibleFieldDefs[i];
    if (IsBlobFieldType(def.AdvancedFieldType)) {
      const int32_t no = def.UnderlyingFieldNo >= 0 ? def.UnderlyingFieldNo : i;
      if (value.IsNull()) {
        TABSVariant null;
        cursor_->SetFieldValue(null, i, buffer, true);
        continue;
      }
      TABSStream* out = cursor_->OpenBlob(no, bsmWrite);
      out->SetSize(0);
      std::vector<uint8_t> bytes(static_cast<size_t>(value.DataSize()));
      if (!bytes.empty() && value.GetData(bytes.data(), -1))
        WriteStreamChecked(*out, bytes.data(), static_cast<int64_t>(bytes.size()), 31602);
      continue;
    }
    TABSVariant cell;
    cell.Assign(value, true);
    cursor_->SetFieldValue(cell, i, buffer, true);
  }
}

void TABSDataSet::InternalReadRecord(int64_t recNo, TRecordBuffer& values) {
  Position(recNo, readBuffer_);
  ToCells(readBuffer_, values);
}

void TABSDataSet::InternalInitRecord(TRecordBuffer& values) {
  cursor_->Insert();
  cursor_->InitRecord(editBuffer_, true);
  ToCells(editBuffer_, values);
}

void TABSDataSet::InternalEdit(int64_t recNo, TRecordBuffer& values) {
  Position(recNo, editBuffer_);
  const int32_t code = cursor_->Edit();
  std::string message;
  if (auto* local = dynamic_cast<TABSLocalCursor*>(cursor_)) message = local->LastMessage;
  CheckEngineResult(code, message);
  std::memcpy(beforeBuffer_, editBuffer_, static_cast<size_t>(cursor_->RecordBufferSize));
  ToCells(editBuffer_, values);
}

int64_t TABSDataSet::CurrentRecNo() {
  const int64_t no = cursor_->GetRecNo();
  return no < 0 ? 0 : no;
}

int64_t TABSDataSet::InternalWriteRecord(int64_t, const TRecordBuffer& before, const TRecordBuffer& values) {
  CursorMoved();
  std::vector<uint8_t> saved(editBuffer_, editBuffer_ + cursor_->RecordBufferSize);
  auto* local = dynamic_cast<TABSLocalCursor*>(cursor_);
  int32_t code = 0;
  try {
    FromCells(values, &before, editBuffer_);
    if (local) local->BeforeImageBuffer = beforeBuffer_;
    cursor_->CurrentRecordBuffer = editBuffer_;
    code = cursor_->Post(false);
  } catch (...) {
    cursor_->FreeBlobs(true);
    std::memcpy(editBuffer_, saved.data(), saved.size());
    if (local) local->BeforeImageBuffer = nullptr;
    throw;
  }
  if (local) local->BeforeImageBuffer = nullptr;
  if (code != ABS_OK) {
    std::memcpy(editBuffer_, saved.data(), saved.size());
    CheckEngineResult(code, local ? local->LastMessage : std::string());
  }
  return CurrentRecNo();
}

int64_t TABSDataSet::InternalInsertRecord(int64_t, bool, const TRecordBuffer& values) {
  CursorMoved();
  cursor_->InitRecord(editBuffer_, false);
  int32_t code = 0;
  try {
    FromCells(values, nullptr, editBuffer_);
    cursor_->CurrentRecordBuffer = editBuffer_;
    code = cursor_->Post(true);
  } catch (...) {
    cursor_->FreeBlobs(true);
    throw;
  }
  if (code != ABS_OK) {
    auto* local = dynamic_cast<TABSLocalCursor*>(cursor_);
    CheckEngineResult(code, local ? local->LastMessage : std::string());
  }
  return CurrentRecNo();
}

void TABSDataSet::InternalCancel(bool inserting) {
  try {
    cursor_->CurrentRecordBuffer = editBuffer_;
    cursor_->Cancel(inserting);
  } catch (const Exception&) {
    // Cancelling drops the pending change; a failure to release leaves nothing to undo.
  }
}

void TABSDataSet::InternalDeleteRecord(int64_t recNo) {
  Position(recNo, readBuffer_);
  CursorMoved();
  const int32_t code = cursor_->Delete();
  if (code != ABS_OK) {
    auto* local = dynamic_cast<TABSLocalCursor*>(cursor_);
    CheckEngineResult(code, local ? local->LastMessage : std::string());
  }
}

void TABSDataSet::ApplyFilter() {
  CursorMoved();
  if (!cursor_) return;
  if (filtered_ && !Trimmed(filter_).empty())
    cursor_->SetFilter(filter_, (filterOptions_ & foCaseInsensitive) != 0, (filterOptions_ & foNoPartialCompare) == 0);
  else
    cursor_->ClearFilter();
}

void TABSDataSet::SetFilter(const std::string& text) {
  if (text == filter_) return;
  if (!Active() || !filtered_) {
    filter_ = text;
    return;
  }
  CheckBrowseMode();
  const std::string old = filter_;
  filter_ = text;
  try {
    ApplyFilter();
  } catch (...) {
    filter_ = old;
    ApplyFilter();
    throw;
  }
  cursor_->First();
  Resync(1);
}

void TABSDataSet::SetFilterOptions(uint8_t options) {
  if (options == filterOptions_) return;
  const uint8_t old = filterOptions_;
  filterOptions_ = options;
  if (!Active() || !filtered_) return;
  CheckBrowseMode();
  try {
    ApplyFilter();
  } catch (...) {
    filterOptions_ = old;
    ApplyFilter();
    throw;
  }
  cursor_->First();
  Resync(1);
}

void TABSDataSet::SetFiltered(bool filtered) {
  if (filtered == filtered_) return;
  if (!Active()) {
    filtered_ = filtered;
    return;
  }
  CheckBrowseMode();
  filtered_ = filtered;
  try {
    ApplyFilter();
  } catch (...) {
    filtered_ = !filtered;
    ApplyFilter();
    throw;
  }
  cursor_->First();
  Resync(filtered ? 1 : RecNo());
}

bool TABSDataSet::Locate(const std::string& keyFields, const std::vector<TABSVariant>& keyValues, uint8_t options) {
  if (!Active()) DatabaseError("Cannot perform LOCATE on a closed dataset");
  CheckBrowseMode();
  cursor_->CurrentRecordBuffer = readBuffer_;
  CursorMoved();
  if (!cursor_->Locate(keyFields, keyValues, (options & loCaseInsensitive) != 0, (options & loPartialKey) != 0))
    return false;
  const int64_t found = CurrentRecNo();
  if (found > 0) {
    if (found == RecNo()) Resync(found);
    else SetRecNo(found);
  }
  return true;
}

TABSDataSet::TBookmark TABSDataSet::GetBookmark() {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
  if (IsEmpty() || State() == dsInsert) return {};
  Position(RecNo(), readBuffer_);
  const uint8_t* behind = readBuffer_ + cursor_->RecordBufferSize - kBookmarkSize;
  return TBookmark(behind, behind + kBookmarkSize);
}

int64_t TABSDataSet::FindBookmark(const TBookmark& bookmark) {
  if (!Active() || bookmark.size() != static_cast<size_t>(kBookmarkSize)) return 0;
  const TABSRecordID id = ReadRecordID(bookmark.data());
  if (!id.IsValid()) return 0;
  CursorMoved();
  TABSCursorPosition at;
  at.RecordPageNo = id.PageNo;
  at.RecordSlot = id.SlotNo;
  cursor_->RestorePosition(&at);
  cursor_->CurrentRecordBuffer = readBuffer_;
  if (cursor_->GetRecord(grmCurrent) != grOK) return 0;
  return CurrentRecNo();
}

bool TABSDataSet::BookmarkValid(const TBookmark& bookmark) { return FindBookmark(bookmark) > 0; }

void TABSDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
  CheckBrowseMode();
  const int64_t recNo = FindBookmark(bookmark);
  if (recNo <= 0) DatabaseError("Record not found");
  if (recNo == RecNo()) Resync(recNo);
  else SetRecNo(recNo);
}

int32_t TABSDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? -1 : 1);
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
  return cursor_->CompareBookmarks(a.data(), b.data());
}

void TABSDataSet::Refresh() {
  CheckBrowseMode();
  CursorMoved();
  FireEvent(BeforeRefresh);
  Resync(RecNo());
  FireEvent(AfterRefresh);
}

void TABSDataSet::SaveBlobFieldToFile(const std::string& fieldName, const std::string& path) {
  TField& field = FieldByName(fieldName);
  TABSBLOBStream stream(field, TABSBLOBStream::bmRead);
  std::vector<uint8_t> bytes(static_cast<size_t>(stream.GetSize()));
  if (!bytes.empty()) stream.Read(bytes.data(), static_cast<int64_t>(bytes.size()));
  const std::string part = path + ".part";
  std::string error;
  auto file = FileSystem().Open(part, TABSOpenMode{.write = true, .create = true, .truncate = true}, &error);
  if (!file) DatabaseErrorFmt("Cannot create file '%s': %s", {path, error});
  uint64_t done = 0;
  const bool written = bytes.empty() || (file->WriteAt(0, bytes.data(), bytes.size(), &done) && done == bytes.size());
  const bool flushed = written && file->Flush();
  const std::string reason = file->ErrorText();
  file.reset();
  if (!flushed || !FileSystem().Rename(part, path)) {
    FileSystem().Remove(part);
    DatabaseErrorFmt("Cannot write file '%s': %s", {path, reason});
  }
}

// ---------------------------------------------------------------------------
// TABSTable

TABSTable::TABSTable() = default;
TABSTable::~TABSTable() { Close(); }

void TABSTable::SetTableName(const std::string& name) {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  tableName_ = name;
}

void TABSTable::SetIndexName(const std::string& name) {
  if (!Active()) {
    indexName_ = name;
    return;
  }
  CheckBrowseMode();
  CursorMoved();
  if (!cursor_->SetCurrentIndex(name)) DatabaseErrorFmt("Cannot find index %s", {name});
  indexName_ = name;
  cursor_->First();
  Resync(1);
}

TABSCursor* TABSTable::OpenCursor() {
  const std::string name = Trimmed(tableName_);
  if (name.empty()) DatabaseError("Missing TableName property");
  auto cursor = std::make_unique<TABSLocalCursor>(Session(), name);
  cursor->OpenExclusive = Exclusive;
  if (DesignMode() && InMemory()) {
    // At design time a missing in-memory table is built from the stored
    // definitions for as long as the component is open.
    TABSFieldDefs fields;
    TABSIndexDefs indexes;
    BuildDefinitions(fields, indexes);
    cursor->CreateIfMissing = true;
    cursor->OpenTable(&fields, &indexes);
  } else {
    cursor->OpenTable();
  }
  grantedReadOnly_ = ReadOnly() || Database()->ReadOnly || Session().ReadOnly;
  cursor_ = std::move(cursor);
  return cursor_.get();
}

void TABSTable::CursorOpened() {
  if (!indexName_.empty() && !cursor_->SetCurrentIndex(indexName_))
    DatabaseErrorFmt("Cannot find index %s", {indexName_});
}

void TABSTable::CloseCursor() { cursor_.reset(); }

bool TABSTable::Exists() {
  if (cursor_) return true;
  bool exists = false;
  WithCursor(nullptr, false, [&](TABSLocalCursor& c) { exists = c.Session().TableExists(c.TableName); });
  return exists;
}

template <class F>
void TABSTable::WithCursor(const char* operation, bool refuseInTransaction, F&& f) {
  UseDatabase(kUsePrepared);
  CursorMoved();
  try {
    if (refuseInTransaction && Database()->InTransaction())
      DatabaseErrorFmt("Cannot perform '%s' operation on a database in transaction", {operation});
    if (cursor_) {
      f(*cursor_);
    } else {
      const std::string name = Trimmed(tableName_);
      if (name.empty()) DatabaseError("Missing TableName property");
      TABSLocalCursor own(Session(), name);
      f(own);
    }
  } catch (...) {
    ReleaseDatabase(kUsePrepared);
    throw;
  }
  ReleaseDatabase(kUsePrepared);
}

void TABSTable::BuildDefinitions(TABSFieldDefs& fields, TABSIndexDefs& indexes) {
  std::vector<TFieldDef> defs = StoredFieldDefs;
  for (int i = 0; i < FieldCount(); ++i) {
    const TField& f = Fields(i);
    const bool known = std::any_of(defs.begin(), defs.end(), [&](const TFieldDef& d) { return SameName(d.Name, f.FieldName()); });
    if (!known) defs.push_back(TFieldDef{f.FieldName(), f.DataType(), f.Size(), f.Required()});
  }
  for (const TFieldDef& d : defs) {
    TABSFieldDef& def = *fields.AddDef();
    def.Name = d.Name;
    def.SetDataType(FieldTypeFromDatasetType(d.DataType), d.Size);
  }
  indexes.Assign(StoredIndexDefs);
}

void TABSTable::CreateTable() {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  TABSFieldDefs fields;
  TABSIndexDefs indexes;
  BuildDefinitions(fields, indexes);
  TABSConstraintDefs constraints;
  WithCursor("CreateTable", true, [&](TABSLocalCursor& c) { c.CreateTable(fields, indexes, constraints); });
}

void TABSTable::DeleteTable() {
  Close();
  WithCursor("DeleteTable", true, [&](TABSLocalCursor& c) { c.DeleteTable(); });
}

void TABSTable::EmptyTable() {
  if (Active()) CheckBrowseMode();
  WithCursor("EmptyTable", false, [&](TABSLocalCursor& c) { c.EmptyTable(); });
  if (Active()) {
    cursor_->First();
    Resync(1);
  }
}

void TABSTable::RenameTable(const std::string& newName) {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  WithCursor("RenameTable", true, [&](TABSLocalCursor& c) {
    c.OpenTable();
    c.RenameTable(newName);
  });
  tableName_ = newName;
}

void TABSTable::RenameField(const std::string& oldName, const std::string& newName) {
  const bool wasActive = Active();
  WithCursor("RenameField", true, [&](TABSLocalCursor& c) {
    c.OpenTable();
    c.RenameField(oldName, newName);
  });
  if (wasActive) {
    Close();
    Open();
  }
}

void TABSTable::AddIndex(const std::string& name, const std::string& fields, bool unique, const std::string& descFields,
                         const std::string& caseInsFields) {
  if (Trimmed(name).empty()) DatabaseErrorFmt("Invalid index name '%s'", {name});
  const std::vector<std::string> columns = SplitNames(fields);
  if (columns.empty()) DatabaseErrorFmt("Cannot find index field '%s'", {fields});
  const std::vector<std::string> desc = SplitNames(descFields), noCase = SplitNames(caseInsFields);
  auto listed = [](const std::vector<std::string>& list, const std::string& n) {
    return std::any_of(list.begin(), list.end(), [&](const std::string& x) { return SameName(x, n); });
  };
  WithCursor("AddIndex", true, [&](TABSLocalCursor& c) {
    c.OpenTable();
    c.InitFieldDefs();
    std::vector<std::string> directions, cases;
    for (const std::string& col : columns) {
      if (c.FieldDefs.IndexOf(col) < 0) DatabaseErrorFmt("Cannot find index field '%s'", {col});
      directions.push_back(listed(desc, col) ? "DESC" : "ASC");
      cases.push_back(listed(noCase, col) ? "NO_CASE" : "CASE");
    }
    TABSIndexDef def;
    def.Name = name;
    def.Unique = unique ? 1 : 0;
    def.SetColumns(columns, directions, cases);
    if (!c.LockTable(6, 50, false, 100))
      DatabaseErrorFmt("Cannot access table '%s' in exclusive mode. Table is open by another user", {c.TableName});
    try {
      c.AddIndex(def);
    } catch (...) {
      c.UnlockTable(6, false);
      throw;
    }
    c.UnlockTable(6, false);
  });
}

void TABSTable::DeleteIndex(const std::string& name) {
  WithCursor("DeleteIndex", true, [&](TABSLocalCursor& c) {
    c.OpenTable();
    c.InitFieldDefs();
    c.DeleteIndex(name);
  });
}

void TABSTable::SetRange(const std::vector<TABSVariant>& startValues, const std::vector<TABSVariant>& endValues) {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
  CheckBrowseMode();
  const TABSIndexDef* index = cursor_->IsIndexed() ? cursor_->IndexDefs.FindDefByObjectId(cursor_->CurrentIndexID) : nullptr;
  if (!index) DatabaseError("No active index is set for a range");
  auto build = [&](const std::vector<TABSVariant>& values, std::vector<uint8_t>& key) {
    key.assign(static_cast<size_t>(cursor_->KeyBufferSize), 0);
    for (int32_t i = 0; i < cursor_->FieldDefs.Count(); ++i) SetNullBit(key.data(), i, true);
    const size_t n = std::min(values.size(), index->Columns.size());
    for (size_t i = 0; i < n; ++i) {
      const int32_t no = cursor_->FieldDefs.IndexOf(index->Columns[i].FieldName);
      TABSVariant cell;
      cell.Assign(values[i], true);
      cursor_->SetFieldValue(cell, no, key.data());
    }
    return static_cast<int32_t>(n);
  };
  CursorMoved();
  std::vector<uint8_t> start, end;
  const int32_t startColumns = startValues.empty() ? 0 : build(startValues, start);
  const int32_t endColumns = endValues.empty() ? 0 : build(endValues, end);
  cursor_->SetRange(startValues.empty() ? nullptr : start.data(), endValues.empty() ? nullptr : end.data(), false,
                    false, startColumns, endColumns);
  cursor_->First();
  Resync(1);
}

void TABSTable::CancelRange() {
  if (!Active()) return;
  CheckBrowseMode();
  CursorMoved();
  cursor_->CancelRange();
  cursor_->First();
  Resync(1);
}

// ---------------------------------------------------------------------------
// TABSQuery

TABSQuery::~TABSQuery() {
  Close();
  UnPrepare();
}

std::string TABSQuery::SQL() const {
  std::string text;
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) text += "\r\n";
    text += lines_[i];
  }
  return text;
}

void TABSQuery::SetSQL(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(line);
      line.clear();
    } else {
      line += text[i];
    }
  }
  if (!line.empty() || lines.empty()) lines.push_back(line);
  if (text.empty()) lines.clear();
  SetSQLLines(std::move(lines));
}

void TABSQuery::SetSQLLines(std::vector<std::string> lines) {
  Close();
  UnPrepare();
  lines_ = std::move(lines);
  if (!ParamCheck) return;
  // A quoted colon (the three characters ":" in double quotes) is no marker.
  std::string scanned = SQL();
  for (size_t at = scanned.find("\":\""); at != std::string::npos; at = scanned.find("\":\"", at + 3))
    scanned[at + 1] = ' ';
  params_.ParseSQL(scanned);
}

void TABSQuery::CheckText() const {
  const std::string text = SQL();
  if (lines_.empty() || text.size() < 2) DatabaseError("No SQL statement available");
}

void TABSQuery::Prepare() {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  if (processor_) return;
  CheckText();
  UseDatabase(kUsePrepared);
  try {
    if (!QueryProcessorFactory()) DatabaseError("SQL processor is not available");
    processor_ = QueryProcessorFactory()(*this, Session(), RequestLive, InMemory());
    if (!processor_) DatabaseError("SQL processor is not available");
    processor_->SetSQL(SQL());
  } catch (...) {
    processor_.reset();
    ReleaseDatabase(kUsePrepared);
    throw;
  }
}

void TABSQuery::UnPrepare() {
  if (!processor_) return;
  processor_.reset();
  ReleaseDatabase(kUsePrepared);
}

void TABSQuery::DatabaseClosing() {
  Close();
  UnPrepare();
}

void TABSQuery::PassParams() {
  if (DataSource && DataSource->DataSet()) {
    for (int i = 0; i < params_.Count(); ++i) {
      TParam& p = params_.Items(i);
      if (!p.IsNull()) continue;
      TField* f = DataSource->DataSet()->FindField(p.Name());
      if (f && !f->IsNull()) {
        TParam value(p.Name());
        value.SetAsString(f->AsString());
        p.Assign(value);
        p.SetDataType(f->DataType());
      } else if (p.DataType() == ftUnknown) {
        p.SetDataType(ftInteger);
      }
    }
  }
  TABSSQLParams& target = processor_->Params();
  target.Clear();
  for (int i = 0; i < params_.Count(); ++i) {
    const TParam& p = params_.Items(i);
    TABSSQLParam* param = target.AddParam();
    param->Name = p.Name();
    if (p.IsNull()) {
      const TFieldType type = p.DataType() == ftUnknown ? ftInteger : p.DataType();
      static_cast<TABSVariant&>(*param) = TABSVariant(CellTypeOf(type));
    } else {
      param->Assign(p.Value(), true);
    }
  }
}

void TABSQuery::ExecSQL() {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  CheckText();
  const bool wasPrepared = Prepared();
  Prepare();
  try {
    PassParams();
    processor_->ExecSQL();
    rowsAffected_ = processor_->RowsAffected();
  } catch (...) {
    rowsAffected_ = processor_ ? processor_->RowsAffected() : rowsAffected_;
    if (!wasPrepared) UnPrepare();
    throw;
  }
  if (!wasPrepared) UnPrepare();
}

void TABSQuery::Refresh() {
  if (!resultReadOnly_ || !Active()) {
    TABSDataSet::Refresh();
    return;
  }
  CheckBrowseMode();
  FireEvent(BeforeRefresh);
  const int64_t recNo = RecNo();
  Close();
  Open();
  SetRecNo(recNo);
  FireEvent(AfterRefresh);
}

TABSCursor* TABSQuery::OpenCursor() {
  CheckText();
  Prepare();
  PassParams();
  TABSCursor* result = processor_->Open();
  rowsAffected_ = processor_->RowsAffected();
  resultReadOnly_ = !RequestLive || processor_->ResultReadOnly() || ReadOnly() || Database()->ReadOnly;
  if (!result) DatabaseError("Error creating table handle");
  return result;
}

void TABSQuery::CloseCursor() {
  // The result cursor is the processor's: dropping the preparation frees it.
  if (processor_) rowsAffected_ = processor_->RowsAffected();
  processor_.reset();
  ReleaseDatabase(kUsePrepared);
}

// ---------------------------------------------------------------------------
// TABSBLOBStream

TABSBLOBStream::TABSBLOBStream(TField& field, TMode mode) : field_(field), mode_(mode) {
  TDataSet& ds = field.DataSet();
  if (mode != bmRead) {
    if (!ds.CanModify()) DatabaseError("Dataset is in read only mode");
    if (!ds.Editing()) DatabaseError("Dataset not in edit or insert mode");
  }
  if (mode != bmWrite && !field.IsNull()) {
    const TABSVariant value = field.Value();
    data_.resize(static_cast<size_t>(value.DataSize()));
    if (!data_.empty() && !value.GetData(data_.data(), -1)) data_.clear();
  }
}

TABSBLOBStream::~TABSBLOBStream() {
  if (!changed_) return;
  try {
    TABSVariant value(field_.Value().BaseType());
    if (!data_.empty()) value.SetData(data_.data(), static_cast<int32_t>(data_.size()), true, value.BaseType());
    field_.SetValue(value);
  } catch (const Exception&) {
    // The dataset left edit state; the bytes have nowhere to go.
  }
}

int64_t TABSBLOBStream::Read(void* buffer, int64_t count) {
  if (count <= 0 || position_ >= static_cast<int64_t>(data_.size())) return 0;
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(data_.size()) - position_);
  std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TABSBLOBStream::Write(const void* buffer, int64_t count) {
  if (mode_ == bmRead) throw EABSException(31603, "Cannot write to read only stream");
  if (count <= 0) return 0;
  if (position_ + count > static_cast<int64_t>(data_.size())) data_.resize(static_cast<size_t>(position_ + count));
  std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  changed_ = true;
  return count;
}

int64_t TABSBLOBStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = position_;
  else if (origin == TSeekOrigin::soEnd) base = static_cast<int64_t>(data_.size());
  position_ = std::max<int64_t>(0, base + offset);
  return position_;
}

void TABSBLOBStream::SetSize(int64_t newSize) {
  if (mode_ == bmRead) throw EABSException(31604, "Cannot write to read only stream");
  data_.resize(static_cast<size_t>(std::max<int64_t>(0, newSize)));
  position_ = std::min(position_, static_cast<int64_t>(data_.size()));
  changed_ = true;
}

}  // namespace tarvelon
