// The dataset layer: datasets, data sources and data links.
//
// TDataSet is the base of every dataset (tables and queries derive from it
// and supply the records through the Internal hooks). A dataset is inactive,
// browsing, editing or inserting. While browsing it stands on one record of
// its browse order, numbered from 1 (RecNo); while editing it works on a copy
// of the current record (the edit buffer) that Post hands to the source and
// Cancel discards; while inserting it works on a new record that shows at the
// insert position.
//
// Events: each Before handler may refuse its operation by raising EAbort
// (Abort()); the EAbort then passes to the caller and nothing has changed.
// Any other exception from a handler or a hook passes to the caller too; an
// operation that fails leaves the state it had (a failed Post stays in edit
// or insert state with the typed values).
//
// Data sources connect a dataset to data links (the bound controls); the
// dataset tells every link of every enabled source about activation, state,
// data and scroll changes, and asks the links to write their pending text
// (UpdateData) before a record is posted.
//
// A dataset is a component (Component.h): setting Active while it is loading
// is only remembered, and applied when loading ends.
//
// Lifetimes: the dataset owns its fields. Sources and links are owned by
// whoever made them; each side forgets the other when it is destroyed. A class
// that derives from TDataSet closes the dataset in its own destructor (the base
// destructor cannot call the hooks any more and only drops the records).
//
// Errors (EDatabaseError, texts exact):
//   "Cannot perform this operation on a closed dataset"  (navigation, editing)
//   "Cannot perform this operation on an open dataset"   (AddField, SetReadOnly)
//   "Cannot modify a read-only dataset"                   (Edit, Insert, Append, Delete)
//   "Cannot perform this operation on an empty dataset"   (Delete)
//   "Dataset is not opened" / "Dataset is not in insert or edit mode" (Post)
//   "Field '%s' must have a value"                        (Post, the label)
//   "Field '%s' not found"                                (FieldByName; Open, stored field without definition)
//   "Duplicate field name '%s'"                           (AddField, Open)
//   "Type mismatch for field '%s', expecting: %s actual: %s" (Open, stored field)
//   "Dataset not in edit or insert mode"                  (UpdateRecord)
//   "Cannot retrieve record"                              (ReadRecord, a number outside the records)
// and EABSException "Unknown DataType: '%s'" (30289) for a field type the layer
// cannot hold (AddField, Open).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "components/Component.h"
#include "components/DBFields.h"
#include "support/ABSException.h"

namespace tarvelon {

class TDataSource;
class TDataLink;

// The silent exception: raised to refuse an operation without a message.
class EAbort : public Exception {
 public:
  EAbort() : Exception("Operation aborted") {}
};
// Raises EAbort.
[[noreturn]] void Abort();

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// What a dataset tells its sources.
enum TDataEvent {
  deFieldChange,    // a field of the current record changed (field given)
  deRecordChange,   // the current record's values changed as a whole
  deDataSetChange,  // records, their number or order changed
  deDataSetScroll,  // the current record moved (distance given)
  deUpdateState,    // the state changed (inactive, browse, edit, insert)
  deUpdateRecord,   // links write their pending text into the fields
};

class TDataSet : public TComponent {
 public:
  using TEvent = std::function<void(TDataSet&)>;

  TDataSet();
  virtual ~TDataSet();
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // ---- events
  TEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  TEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  TEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
  TEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;

  // ---- state
  TDataSetState State() const { return state_; }
  bool Active() const { return state_ != dsInactive; }
  bool Editing() const { return state_ == dsEdit || state_ == dsInsert; }
  // Open: BeforeOpen, the source opens (InternalOpen), fields are bound or
  // created, browse on the first record, AfterOpen, then AfterScroll when
  // there is a record. Nothing happens when already open. On failure the
  // dataset stays closed.
  void Open();
  // Close: BeforeClose, a pending edit or insert is dropped (nothing is
  // posted), the source closes, AfterClose. Nothing happens when closed.
  void Close();
  // Open or Close; while the dataset is loading (Component.h) the value is
  // only remembered, and an Active set then opens the dataset when loading
  // ends.
  void SetActive(bool active);
  // A read-only dataset refuses Edit, Insert, Append and Delete. Set it while
  // the dataset is closed.
  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool readOnly);
  // True when the dataset is open and may be changed.
  bool CanModify() const { return Active() && !readOnly_ && SourceCanModify(); }
  // True when a field was written since the edit or insert began.
  bool Modified() const { return modified_; }

  // ---- fields
  // Stored fields: defined before opening and kept while the dataset lives;
  // opening binds each to the definition of its name. A dataset without
  // stored fields creates one field a definition each time it opens.
  TField& AddField(std::string fieldName, TFieldType dataType, int32_t size = 0);
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField& Fields(int index) const { return *fields_.at(static_cast<size_t>(index)); }
  TField* FindField(std::string_view fieldName) const;
  TField& FieldByName(std::string_view fieldName) const;
  // The definitions of the open dataset (empty while closed).
  const std::vector<TFieldDef>& FieldDefs() const { return defs_; }

  // ---- navigation (each first ends an edit: posted when modified, else
  // cancelled; then BeforeScroll, the move, AfterScroll)
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  // Moves up to distance records; returns how many it moved (negative back).
  int64_t MoveBy(int64_t distance);
  // Bof: at the first record after First or an attempt to move before it (or
  // empty). Eof: at the last record after Last or an attempt to move past it
  // (or empty).
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return recordCount_ == 0; }
  // The records of the browse order (a pending insert not counted).
  int64_t RecordCount() const;
  // The current record's number from 1 (0 when empty); while inserting, the
  // position at which the new record shows.
  int64_t RecNo() const { return recNo_; }
  // Moves to record recNo (clamped to the records there are).
  void SetRecNo(int64_t recNo);

  // ---- editing
  // Edit: the current record into edit state (an empty dataset inserts
  // instead). BeforeEdit, the source starts the edit, AfterEdit. Nothing
  // happens while editing or inserting.
  void Edit();
  // Insert a new record before the current one / Append one after the last.
  // A pending edit ends first; BeforeInsert, BeforeScroll, the new record
  // (InternalInitRecord), AfterInsert, AfterScroll.
  void Insert() { BeginInsert(false); }
  void Append() { BeginInsert(true); }
  // Post: the links write their text, BeforePost, required fields are
  // checked, the source writes (InternalWriteRecord / InternalInsertRecord),
  // browse on the written record, AfterPost.
  void Post();
  // Cancel: BeforeCancel, the edit buffer is discarded (InternalCancel),
  // browse on the record the edit began on, AfterCancel. Nothing happens
  // while browsing.
  void Cancel();
  // Delete: in insert state the same as Cancel; otherwise BeforeDelete,
  // BeforeScroll, the source deletes the current record, browse on the record
  // that followed it (or the new last one), AfterDelete, AfterScroll.
  void Delete();
  // Ends an edit: posted when modified, else cancelled. Raises on a closed dataset.
  void CheckBrowseMode();
  // Asks the links to write their pending text into the fields (while editing).
  void UpdateRecord();

  // ---- reading without moving
  // The values of record recNo (1..RecordCount()) of the browse order, read
  // from the source without events; the edit buffer is not consulted.
  void ReadRecord(int64_t recNo, TRecordBuffer& out);

 protected:
  // Opens the dataset when Active was set while loading.
  void Loaded() override;

  // ---- hooks a derived dataset implements. They are called only in the
  // states named; a hook that fails raises and must leave its source as it was.
  // Opens the source and fills defs with the record's definitions (in record
  // order). A failing hook leaves nothing open.
  virtual void InternalOpen(std::vector<TFieldDef>& defs) = 0;
  // Closes the source; must not raise.
  virtual void InternalClose() = 0;
  virtual int64_t InternalRecordCount() = 0;
  // Reads record recNo (1..count) into values (sized to the definitions).
  virtual void InternalReadRecord(int64_t recNo, TRecordBuffer& values) = 0;
  // Fills the buffer of a new record; the default makes every field NULL.
  virtual void InternalInitRecord(TRecordBuffer& values);
  // Starts editing record recNo; may refresh values (a lock re-reads the
  // record). The default does nothing.
  virtual void InternalEdit(int64_t recNo, TRecordBuffer& values);
  // Writes the edited record recNo (before: its values when the edit began)
  // and returns its number afterwards (0 when it left the browse order).
  virtual int64_t InternalWriteRecord(int64_t recNo, const TRecordBuffer& before,
                                      const TRecordBuffer& values) = 0;
  // Adds a new record that was inserted at position (append: after the last)
  // and returns its number afterwards (0 when it is not in the browse order).
  virtual int64_t InternalInsertRecord(int64_t position, bool append, const TRecordBuffer& values) = 0;
  // Ends an edit or insert without writing; must not raise. Default: nothing.
  virtual void InternalCancel(bool inserting);
  // Deletes record recNo.
  virtual void InternalDeleteRecord(int64_t recNo) = 0;
  // False when the source is read-only. Default: true.
  virtual bool SourceCanModify() const { return true; }

  // After the records changed under the dataset (a filter, a refresh): reads
  // the count again, stands on record recNo (clamped) and tells the links.
  // Browse state only.
  void Resync(int64_t recNo);

 private:
  friend class TField;
  friend class TDataSource;

  // The buffer the fields read: the edit buffer while editing or inserting,
  // the current record otherwise; nullptr when there is no record.
  const TRecordBuffer* ActiveBuffer() const;
  TRecordBuffer* EditBuffer() { return Editing() ? &current_ : nullptr; }
  void FieldChanged(TField& field);
  void CheckActive() const;
  void CheckCanModify() const;
  void BindFields();
  void ReleaseFields();
  // Reads the record recNo_ into the current buffer (empty for none).
  void ReadCurrent();
  void SetState(TDataSetState state);
  void DataEvent(TDataEvent event, TField* field = nullptr, int64_t distance = 0);
  void Fire(const TEvent& event) {
    if (event) event(*this);
  }
  void BeginInsert(bool append);
  // One NULL cell a definition.
  TRecordBuffer EmptyBuffer() const;
  // Stands on recNo (0: none) with the given flags, then tells the links and
  // fires AfterScroll. The caller has fired BeforeScroll.
  void MoveTo(int64_t recNo, bool bof, bool eof);
  void AddSource(TDataSource* source);
  void RemoveSource(TDataSource* source);

  TDataSetState state_ = dsInactive;
  bool readOnly_ = false;
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool appending_ = false;
  int64_t recNo_ = 0;
  int64_t recordCount_ = 0;
  int64_t editRecNo_ = 0;  // the record current before an insert began
  std::vector<TFieldDef> defs_;
  std::vector<std::unique_ptr<TField>> fields_;
  bool storedFields_ = false;
  TRecordBuffer current_;  // the current record, or the edit buffer
  TRecordBuffer before_;   // the current record when an edit began
  std::vector<TDataSource*> sources_;
  bool streamedActive_ = false;  // Active as set while loading
};

// Connects one dataset to any number of data links. AutoEdit (default on)
// lets a link put the dataset into edit state when its control is typed into.
class TDataSource {
 public:
  TDataSource() = default;
  explicit TDataSource(TDataSet* dataSet) { SetDataSet(dataSet); }
  ~TDataSource();
  TDataSource(const TDataSource&) = delete;
  TDataSource& operator=(const TDataSource&) = delete;

  TDataSet* DataSet() const { return dataSet_; }
  void SetDataSet(TDataSet* dataSet);
  // A disabled source tells its links nothing and shows them inactive.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  bool AutoEdit() const { return autoEdit_; }
  void SetAutoEdit(bool autoEdit) { autoEdit_ = autoEdit; }
  // The dataset's state as the links see it (inactive without an enabled dataset).
  TDataSetState State() const;
  // Puts the dataset into edit state when AutoEdit is on and it is browsing.
  void Edit();

  // Called on every state change / data change (field given for one field).
  std::function<void(TDataSource&)> OnStateChange;
  std::function<void(TDataSource&, TField*)> OnDataChange;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, TField* field, int64_t distance);
  // The links see the dataset anew (it, or whether it counts, changed).
  void Rebind();
  void StateMayHaveChanged();
  void NotifyLinks(TDataEvent event, TField* field, int64_t distance);

  TDataSet* dataSet_ = nullptr;
  bool enabled_ = true;
  bool autoEdit_ = true;
  TDataSetState lastState_ = dsInactive;
  std::vector<TDataLink*> links_;
};

// A bound control's connection to a data source. Derive and override the
// notifications of interest. The link's handlers may raise only from
// UpdateData (to refuse a post).
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const { return source_ ? source_->DataSet() : nullptr; }
  // True when the source is enabled and its dataset open.
  bool Active() const { return active_; }
  // True while the dataset edits or inserts.
  bool Editing() const { return editing_; }
  // Asks the source to start editing (AutoEdit); true when the dataset is then
  // editing or inserting. Errors of the dataset (EAbort included) pass.
  bool Edit();

 protected:
  virtual void ActiveChanged() {}
  virtual void EditingChanged() {}
  // Records changed; the default calls RecordChanged(nullptr).
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  // The current record moved; the default calls DataSetChanged().
  virtual void DataSetScrolled(int64_t distance) { DataSetChanged(); }
  // A field of the current record changed (nullptr: the record as a whole).
  virtual void RecordChanged(TField* field) {}
  // Write pending text into the fields; may raise to refuse the post.
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  void Event(TDataEvent event, TField* field, int64_t distance);
  void UpdateFlags();
  // Shows the link inactive, then as it is.
  void Rebind();

  TDataSource* source_ = nullptr;
  bool active_ = false;
  bool editing_ = false;
};

// The link of a control bound to one field. The field is looked up by name
// whenever the link becomes active.
class TFieldDataLink : public TDataLink {
 public:
  const std::string& FieldName() const { return fieldName_; }
  void SetFieldName(std::string fieldName);
  // The bound field (nullptr while inactive or when the name is not found).
  TField* Field() const { return field_; }
  // True when the control holds text not yet written into the field.
  bool Modified() const { return modified_; }
  void SetModified() { modified_ = true; }
  // Forgets the pending text and shows the field again (OnDataChange).
  void Reset();
  // True when the control may be typed into: a field that can be modified
  // and a dataset that is editing or can start to.
  bool CanModify() const;

  // The control shows the field's value.
  std::function<void()> OnDataChange;
  // The control writes its text into the field (may raise).
  std::function<void()> OnUpdateData;

  // Writes the pending text into the field if there is any (may raise).
  void UpdateRecord();

 protected:
  void ActiveChanged() override { UpdateField(); }
  void RecordChanged(TField* field) override;
  void UpdateData() override { UpdateRecord(); }

 private:
  void UpdateField();
  std::string fieldName_;
  TField* field_ = nullptr;
  bool modified_ = false;
};

}  // namespace tarvelon
