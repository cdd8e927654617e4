/*
 * Moves a dataset between closed, browsing, editing and inserting, and reports the changes to the
 * links attached through its sources. One buffer, current_, serves the fields as current record
 * and as edit buffer, while before_ keeps the original values during an edit. A typical operation
 * fires its Before handler, calls the Internal hook, updates count, position and state, and then
 * sends the data event and fires the After handler. Events run from dataset to source to link;
 * edit requests run the other way, from link through source to Edit. Navigation goes through
 * CheckBrowseMode first, so a pending edit is posted or cancelled before the position changes.
 */
#include "components/DataSet.h"

#include <algorithm>

namespace tarvelon {

void Abort() { throw EAbort(); }

// ---- TDataSet -------------------------------------------------------------------------

TDataSet::TDataSet() = default;

TDataSet::~TDataSet() {
  state_ = dsInactive;
  // The sources are unhooked while fields_ still exists, because members are destroyed only after
  // this body. Field links thus drop their field pointers before the fields go.
  const std::vector<TDataSource*> sources = sources_;
  sources_.clear();
  for (TDataSource* source : sources) {
    source->dataSet_ = nullptr;
    source->Rebind();
  }
}

void TDataSet::CheckActive() const {
  if (!Active()) DatabaseError("Cannot perform this operation on a closed dataset");
}

void TDataSet::CheckCanModify() const {
  if (!CanModify()) DatabaseError("Cannot modify a read-only dataset");
}

void TDataSet::SetReadOnly(bool readOnly) {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  readOnly_ = readOnly;
}

TField& TDataSet::AddField(std::string fieldName, TFieldType dataType, int32_t size) {
  if (Active()) DatabaseError("Cannot perform this operation on an open dataset");
  if (FindField(fieldName)) DatabaseErrorFmt("Duplicate field name '%s'", {fieldName});
  fields_.push_back(std::unique_ptr<TField>(new TField(*this, std::move(fieldName), dataType, size)));
  // One added field switches the dataset to stored fields for good: from then on BindFields
  // matches by name instead of creating fields, and ReleaseFields keeps them.
  storedFields_ = true;
  return *fields_.back();
}

TField* TDataSet::FindField(std::string_view fieldName) const {
  return FindNamed(fields_, fieldName, [](const TField& f) -> const std::string& { return f.FieldName(); });
}

TField& TDataSet::FieldByName(std::string_view fieldName) const {
  TField* f = FindField(fieldName);
  if (!f) DatabaseErrorFmt("Field '%s' not found", {fieldName});
  return *f;
}

TRecordBuffer TDataSet::EmptyBuffer() const {
  TRecordBuffer values;
  values.reserve(defs_.size());
  for (const TFieldDef& def : defs_) values.emplace_back(CellTypeOf(def.DataType));
  return values;
}

// Gives each field its fieldNo_, the position of its definition counted from 1; 0 means not bound.
// If it raises halfway, Open undoes the partial work through ReleaseFields.
void TDataSet::BindFields() {
  if (!storedFields_) {
    for (size_t i = 0; i < defs_.size(); ++i) {
      const TFieldDef& def = defs_[i];
      if (FindField(def.Name)) DatabaseErrorFmt("Duplicate field name '%s'", {def.Name});
      fields_.push_back(std::unique_ptr<TField>(new TField(*this, def.Name, def.DataType, def.Size)));
      fields_.back()->required_ = def.Required;
      fields_.back()->fieldNo_ = static_cast<int32_t>(i + 1);
    }
    return;
  }
  // Stored fields may stand in another order than the definitions, or cover only some of them. A
  // field whose name is third in defs_ gets number 3 wherever it stands in fields_.
  for (const auto& f : fields_) {
    auto def = std::find_if(defs_.begin(), defs_.end(), [&](const TFieldDef& d) { return SameName(d.Name, f->FieldName()); });
    if (def == defs_.end()) DatabaseErrorFmt("Field '%s' not found", {f->FieldName()});
    if (CellTypeOf(def->DataType) != f->cellType_)
      DatabaseErrorFmt("Type mismatch for field '%s', expecting: %s actual: %s",
                       {f->DisplayLabel(), BaseTypeName(f->cellType_), BaseTypeName(CellTypeOf(def->DataType))});
    f->fieldNo_ = static_cast<int32_t>(def - defs_.begin() + 1);
  }
}

// Generated fields are destroyed here, so pointers to them end with each close. Close therefore
// announces dsInactive first, which makes the field links let go.
void TDataSet::ReleaseFields() {
  if (!storedFields_) {
    fields_.clear();
    return;
  }
  for (const auto& f : fields_) f->fieldNo_ = 0;
}

const TRecordBuffer* TDataSet::ActiveBuffer() const {
  if (!Active() || current_.empty()) return nullptr;
  return &current_;
}

void TDataSet::ReadCurrent() {
  // The record is read into a separate buffer, so a failing hook leaves current_ as it was. With
  // recNo_ 0 the result is an empty buffer, which ActiveBuffer reports as no record.
  TRecordBuffer fresh;
  if (recNo_ > 0) {
    fresh = EmptyBuffer();
    InternalReadRecord(recNo_, fresh);
  }
  current_.swap(fresh);
}

void TDataSet::ReadRecord(int64_t recNo, TRecordBuffer& out) {
  CheckActive();
  if (recNo < 1 || recNo > recordCount_) DatabaseError("Cannot retrieve record");
  TRecordBuffer fresh = EmptyBuffer();
  InternalReadRecord(recNo, fresh);
  // The caller's buffer is touched only after the read has succeeded.
  out.swap(fresh);
}

int64_t TDataSet::RecordCount() const { return Active() ? recordCount_ : 0; }

void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  // Set before the event goes out, because sources and links answer it by reading the state back
  // from the dataset.
  state_ = state;
  DataEvent(deUpdateState);
}

void TDataSet::DataEvent(TDataEvent event, TField* field, int64_t distance) {
  // A copy is walked because a handler may attach or detach a source, which would invalidate
  // iterators into sources_.
  const std::vector<TDataSource*> sources = sources_;
  for (TDataSource* source : sources) source->DataEvent(event, field, distance);
}

void TDataSet::FieldChanged(TField& field) {
  // CheckBrowseMode later relies on this flag to choose between Post and Cancel.
  modified_ = true;
  DataEvent(deFieldChange, &field);
}

void TDataSet::AddSource(TDataSource* source) { sources_.push_back(source); }

void TDataSet::RemoveSource(TDataSource* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void TDataSet::Open() {
  if (Active()) return;
  Fire(BeforeOpen);
  std::vector<TFieldDef> defs;
  // Stands outside the try block: a hook that fails leaves nothing open, so there is nothing to
  // close. From here on the source is open, and a failure before browsing begins must also undo
  // the binding and call InternalClose.
  InternalOpen(defs);
  try {
    defs_ = std::move(defs);
    BindFields();
    recordCount_ = InternalRecordCount();
    recNo_ = recordCount_ > 0 ? 1 : 0;
    ReadCurrent();
  } catch (...) {
    ReleaseFields();
    defs_.clear();
    current_.clear();
    recNo_ = recordCount_ = 0;
    InternalClose();
    throw;
  }
  bof_ = true;
  eof_ = recordCount_ == 0;
  modified_ = false;
  SetState(dsBrowse);
  Fire(AfterOpen);
  if (!IsEmpty()) Fire(AfterScroll);
}

void TDataSet::SetActive(bool active) {
  if (Loading()) {
    streamedActive_ = active;
    return;
  }
  active ? Open() : Close();
}

void TDataSet::Loaded() {
  if (!streamedActive_) return;
  // Cleared before opening, so a failed Open is not repeated by a later call.
  streamedActive_ = false;
  Open();
}

void TDataSet::Close() {
  if (!Active()) return;
  Fire(BeforeClose);
  // The edit is ended in the source while the source is still open. UpdateRecord is not called, so
  // text pending in the links is not written to the fields.
  if (Editing()) InternalCancel(state_ == dsInsert);
  InternalClose();
  current_.clear();
  before_.clear();
  recNo_ = recordCount_ = 0;
  bof_ = eof_ = true;
  modified_ = false;
  // Must come before ReleaseFields: the links become inactive here and give up pointers to fields
  // that may be destroyed next.
  SetState(dsInactive);
  ReleaseFields();
  defs_.clear();
  Fire(AfterClose);
}

void TDataSet::UpdateRecord() {
  if (!Editing()) DatabaseError("Dataset not in edit or insert mode");
  DataEvent(deUpdateRecord);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (!Editing()) return;
  // Has to run before modified_ is tested, since a link that writes its pending text into a field
  // can be what turns the flag on.
  UpdateRecord();
  if (modified_) Post();
  else Cancel();
}

// Reads the target record before changing anything, so a failed read leaves position, flags and
// buffer alone. The links get the signed distance: from record 5 to 2 it is -3.
void TDataSet::MoveTo(int64_t recNo, bool bof, bool eof) {
  const int64_t old = recNo_;
  TRecordBuffer fresh;
  if (recNo > 0) {
    fresh = EmptyBuffer();
    InternalReadRecord(recNo, fresh);
  }
  current_.swap(fresh);
  recNo_ = recNo;
  bof_ = bof;
  eof_ = eof;
  DataEvent(deDataSetScroll, nullptr, recNo - old);
  Fire(AfterScroll);
}

void TDataSet::First() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  MoveTo(recordCount_ > 0 ? 1 : 0, true, recordCount_ == 0);
}

void TDataSet::Last() {
  CheckBrowseMode();
  Fire(BeforeScroll);
  MoveTo(recordCount_, recordCount_ == 0, true);
}

int64_t TDataSet::MoveBy(int64_t distance) {
  CheckBrowseMode();
  Fire(BeforeScroll);
  // Taken after CheckBrowseMode, because a post may have given the record another number.
  const int64_t old = recNo_;
  // recNo_ + distance, kept within 0..count + 1 without overflowing.
  const int64_t wanted = distance > 0 ? (distance > recordCount_ - recNo_ ? recordCount_ + 1 : recNo_ + distance)
                                      : (distance < -recNo_ ? 0 : recNo_ + distance);
  // With 5 records, standing on 3: a distance of 4 gives wanted 6 and target 5, sets Eof and
  // returns 2. A distance of 2 lands on 5 too, but wanted is 5, so Eof stays false. A distance of
  // -3 gives wanted 0, target 1 and Bof.
  const int64_t target = recordCount_ == 0 ? 0 : std::clamp<int64_t>(wanted, 1, recordCount_);
  bool bof = bof_, eof = eof_;
  if (distance > 0) {
    bof = false;
    eof = wanted > recordCount_;
  } else if (distance < 0) {
    eof = false;
    bof = wanted < 1;
  }
  if (recordCount_ == 0) bof = eof = true;
  MoveTo(target, bof, eof);
  return target - old;
}

void TDataSet::SetRecNo(int64_t recNo) {
  CheckBrowseMode();
  const int64_t target = recordCount_ == 0 ? 0 : std::clamp<int64_t>(recNo, 1, recordCount_);
  // Staying on the same record fires no events and keeps Bof and Eof; an actual move clears both,
  // even when it lands on the first or last record.
  if (target == recNo_) return;
  Fire(BeforeScroll);
  MoveTo(target, false, false);
}

void TDataSet::Edit() {
  if (Editing()) return;
  CheckActive();
  if (recordCount_ == 0) {
    Insert();
    return;
  }
  CheckCanModify();
  Fire(BeforeEdit);
  // The hook works on a copy, so if it raises, the dataset goes on browsing unchanged. Values it
  // refreshed go into both before_ and current_, so the later write compares against what the edit
  // really started from.
  TRecordBuffer values = current_;
  InternalEdit(recNo_, values);
  before_ = values;
  current_ = std::move(values);
  modified_ = false;
  SetState(dsEdit);
  DataEvent(deRecordChange);
  Fire(AfterEdit);
}

void TDataSet::BeginInsert(bool append) {
  CheckBrowseMode();
  CheckCanModify();
  Fire(BeforeInsert);
  Fire(BeforeScroll);
  TRecordBuffer values = EmptyBuffer();
  InternalInitRecord(values);
  // Together with editRecNo_ this is what Cancel needs to return to the old record without reading
  // it again. On an empty dataset both stand for no record.
  before_ = std::move(current_);
  current_ = std::move(values);
  editRecNo_ = recNo_;
  appending_ = append;
  // With 5 records and the third current, an insert shows at 3 and an append at 6. In an empty
  // dataset both give 1.
  recNo_ = append ? recordCount_ + 1 : std::max<int64_t>(recNo_, 1);
  bof_ = eof_ = false;
  modified_ = false;
  SetState(dsInsert);
  DataEvent(deDataSetChange);
  Fire(AfterInsert);
  Fire(AfterScroll);
}

void TDataSet::Post() {
  if (!Active()) DatabaseError("Dataset is not opened");
  if (!Editing()) DatabaseError("Dataset is not in insert or edit mode");
  // The links write first so that BeforePost sees the final values. The required check follows
  // BeforePost, which gives the handler a chance to fill in missing ones.
  UpdateRecord();
  Fire(BeforePost);
  for (const auto& f : fields_)
    if (f->Required() && f->FieldNo() > 0 && f->IsNull())
      DatabaseErrorFmt("Field '%s' must have a value", {f->DisplayLabel()});
  // State, position and buffers are untouched until the hook returns, so a refused write leaves
  // the edit open with its values.
  const int64_t landed = state_ == dsEdit ? InternalWriteRecord(recNo_, before_, current_)
                                          : InternalInsertRecord(recNo_, appending_, current_);
  recordCount_ = InternalRecordCount();
  // A number outside the browse order falls back to the old position, limited to the new count. If
  // record 5 of 5 leaves the order, landed is 0, the count is 4 and record 4 becomes current.
  recNo_ = landed >= 1 && landed <= recordCount_ ? landed : std::min(recNo_, recordCount_);
  before_.clear();
  bof_ = eof_ = recordCount_ == 0;
  modified_ = false;
  SetState(dsBrowse);
  // The record now current need not be the one written, so the buffer is read again from the
  // source.
  ReadCurrent();
  DataEvent(deDataSetChange);
  Fire(AfterPost);
}

void TDataSet::Cancel() {
  if (!Editing()) return;
  Fire(BeforeCancel);
  const bool inserting = state_ == dsInsert;
  // Only an insert moves the position, so the scroll events are left out when an edit is
  // cancelled.
  if (inserting) Fire(BeforeScroll);
  InternalCancel(inserting);
  if (inserting) recNo_ = editRecNo_;
  current_ = std::move(before_);
  before_.clear();
  bof_ = eof_ = recordCount_ == 0;
  modified_ = false;
  SetState(dsBrowse);
  DataEvent(deDataSetChange);
  Fire(AfterCancel);
  if (inserting) Fire(AfterScroll);
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (recordCount_ == 0) DatabaseError("Cannot perform this operation on an empty dataset");
  CheckCanModify();
  Fire(BeforeDelete);
  Fire(BeforeScroll);
  // Both Before handlers have run by now, so a handler that refuses the delete leaves the edit in
  // place. The original values come back before the record is deleted.
  if (state_ == dsEdit) {
    InternalCancel(false);
    current_ = std::move(before_);
    before_.clear();
    modified_ = false;
    SetState(dsBrowse);
  }
  InternalDeleteRecord(recNo_);
  recordCount_ = InternalRecordCount();
  // Deleting record 2 of 5 keeps number 2, which is now the record that followed; deleting 5 of 5
  // gives 4, and deleting the only record gives 0.
  recNo_ = std::min(recNo_, recordCount_);
  bof_ = eof_ = recordCount_ == 0;
  ReadCurrent();
  DataEvent(deDataSetChange);
  Fire(AfterDelete);
  Fire(AfterScroll);
}

void TDataSet::Resync(int64_t recNo) {
  CheckActive();
  recordCount_ = InternalRecordCount();
  recNo_ = recordCount_ == 0 ? 0 : std::clamp<int64_t>(recNo, 1, recordCount_);
  bof_ = eof_ = recordCount_ == 0;
  // Overwrites current_, which during an edit would be the edit buffer; this is why the dataset
  // must be browsing.
  ReadCurrent();
  DataEvent(deDataSetChange);
}

void TDataSet::InternalInitRecord(TRecordBuffer&) {}
void TDataSet::InternalEdit(int64_t, TRecordBuffer&) {}
void TDataSet::InternalCancel(bool) {}

// ---- TDataSource ----------------------------------------------------------------------

TDataSource::~TDataSource() {
  if (dataSet_) dataSet_->RemoveSource(this);
  dataSet_ = nullptr;
  const std::vector<TDataLink*> links = links_;
  links_.clear();
  for (TDataLink* link : links) {
    // Cleared before UpdateFlags, so the link finds no source, becomes inactive and never reaches
    // back into this object.
    link->source_ = nullptr;
    link->UpdateFlags();
  }
}

TDataSetState TDataSource::State() const { return enabled_ && dataSet_ ? dataSet_->State() : dsInactive; }

void TDataSource::SetDataSet(TDataSet* dataSet) {
  if (dataSet == dataSet_) return;
  if (dataSet_) dataSet_->RemoveSource(this);
  dataSet_ = dataSet;
  if (dataSet_) dataSet_->AddSource(this);
  Rebind();
}

void TDataSource::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Rebind();
}

void TDataSource::Rebind() {
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links) link->Rebind();
  StateMayHaveChanged();
}

void TDataSource::StateMayHaveChanged() {
  if (State() == lastState_) return;
  // Stored before the handler runs, so a nested call does not report the same change twice.
  // Switching between two browsing datasets reports nothing, as the state is equal.
  lastState_ = State();
  if (OnStateChange) OnStateChange(*this);
}

void TDataSource::Edit() {
  if (autoEdit_ && State() == dsBrowse) dataSet_->Edit();
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int64_t distance) {
  // State events pass even when the source is disabled; links and State() then work out inactive
  // by themselves.
  if (event == deUpdateState) {
    NotifyLinks(event, field, distance);
    StateMayHaveChanged();
    return;
  }
  if (!enabled_) return;
  NotifyLinks(event, field, distance);
  // deUpdateRecord asks for pending text and changes nothing by itself, so it is not reported as a
  // data change.
  if (event != deUpdateRecord && OnDataChange) OnDataChange(*this, event == deFieldChange ? field : nullptr);
}

void TDataSource::NotifyLinks(TDataEvent event, TField* field, int64_t distance) {
  // The copy keeps the loop valid while handlers attach or detach links. The lookup in links_
  // skips a link that an earlier handler removed, and one added meanwhile waits for the next
  // event.
  const std::vector<TDataLink*> links = links_;
  for (TDataLink* link : links)
    if (std::find(links_.begin(), links_.end(), link) != links_.end()) link->Event(event, field, distance);
}

// ---- TDataLink ------------------------------------------------------------------------

TDataLink::~TDataLink() {
  if (source_) source_->links_.erase(std::remove(source_->links_.begin(), source_->links_.end(), this), source_->links_.end());
}

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_) source_->links_.erase(std::remove(source_->links_.begin(), source_->links_.end(), this), source_->links_.end());
  source_ = source;
  if (source_) source_->links_.push_back(this);
  Rebind();
}

bool TDataLink::Edit() {
  if (source_) source_->Edit();
  // No need to ask the dataset: its state event has already run through UpdateFlags by the time
  // source_->Edit() returns.
  return editing_;
}

// Derives both flags from source and dataset and calls a handler only for a flag that differs.
// Each flag is set before its handler, which therefore sees the new value.
void TDataLink::UpdateFlags() {
  const TDataSet* dataSet = DataSet();
  const bool active = source_ && source_->Enabled() && dataSet && dataSet->Active();
  if (active != active_) {
    active_ = active;
    ActiveChanged();
  }
  const bool editing = active_ && dataSet && dataSet->Editing();
  if (editing != editing_) {
    editing_ = editing;
    EditingChanged();
  }
}

void TDataLink::Rebind() {
  // Going from one open dataset to another, UpdateFlags alone would see active before and after
  // and stay silent. Showing the link inactive first makes a field link drop the old dataset's
  // field and look up the new one.
  if (active_) {
    active_ = editing_ = false;
    ActiveChanged();
  }
  UpdateFlags();
}

void TDataLink::Event(TDataEvent event, TField* field, int64_t distance) {
  if (event == deUpdateState) {
    UpdateFlags();
    return;
  }
  // An inactive link hears only state events, the ones that can make it active.
  if (!active_) return;
  switch (event) {
    case deFieldChange: RecordChanged(field); break;
    case deRecordChange: RecordChanged(nullptr); break;
    case deDataSetChange: DataSetChanged(); break;
    case deDataSetScroll: DataSetScrolled(distance); break;
    case deUpdateRecord: UpdateData(); break;
    case deUpdateState: break;
  }
}

// ---- TFieldDataLink -------------------------------------------------------------------

void TFieldDataLink::SetFieldName(std::string fieldName) {
  fieldName_ = std::move(fieldName);
  UpdateField();
}

void TFieldDataLink::UpdateField() {
  // An unknown name gives no field rather than an error. OnDataChange follows in either case, so
  // the control can also react to having no field.
  field_ = Active() && !fieldName_.empty() ? DataSet()->FindField(fieldName_) : nullptr;
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

bool TFieldDataLink::CanModify() const {
  // A bound field implies an active link, so DataSet() is not null when the last test is reached.
  return field_ && field_->FieldNo() > 0 && !field_->ReadOnly() && DataSet()->CanModify();
}

void TFieldDataLink::Reset() {
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::UpdateRecord() {
  if (!modified_ || !field_) return;
  if (OnUpdateData) OnUpdateData();
  // Reached only if the handler did not raise; after a refusal the text stays pending and the next
  // post asks for it again.
  modified_ = false;
}

void TFieldDataLink::RecordChanged(TField* field) {
  // A change to another field must not discard the text still pending in this control; nullptr
  // means the whole record changed and does reset it.
  if (field && field != field_) return;
  Reset();
}

}  // namespace tarvelon
