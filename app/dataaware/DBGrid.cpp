/*
 * Maps a dataset's records to table rows and keeps the view's current cell and the dataset's
 * current record in step. Link events reach the model's Rebuild, Scrolled or CurrentRecordChanged,
 * which emit Qt signals, and CurrentRowChanged makes the grid follow. In the other direction,
 * currentChanged asks the model to move the dataset and returns to the dataset's row when that is
 * refused. A pending insert takes up a row but has no record number yet, so the rows below it are
 * shifted by one against the record numbers.
 */
#include "app/dataaware/DBGrid.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <algorithm>
#include <climits>

#include "app/dataaware/DataAware.h"

namespace tarvelon {

// ---- TDBGridModel ---------------------------------------------------------------------

TDBGridModel::TDBGridModel(IMessenger& messenger, QObject* parent)
    : QAbstractTableModel(parent), messenger_(messenger) {}

void TDBGridModel::SetColumns(std::vector<TDBGridColumn> columns) {
  beginResetModel();
  columns_ = std::move(columns);
  cache_.clear();
  endResetModel();
}

TField* TDBGridModel::ColumnField(int column) const {
  TDataSet* ds = DataSet();
  if (!ds || column < 0 || column >= static_cast<int>(columns_.size())) return nullptr;
  return ds->FindField(columns_[static_cast<size_t>(column)].FieldName);
}

int TDBGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

int TDBGridModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

int TDBGridModel::CurrentRow() const {
  TDataSet* ds = DataSet();
  return ds && ds->RecNo() > 0 ? static_cast<int>(ds->RecNo() - 1) : -1;
}

// Without a pending insert, row n is record n + 1. With one at RecNo 3, rows 0 and 1 are records 1
// and 2, row 2 is the insert and gives 0, and row 3 is record 3.
int64_t TDBGridModel::RecNoOfRow(int row) const {
  TDataSet* ds = DataSet();
  if (!ds || row < 0) return -1;
  if (ds->State() != dsInsert) return row + 1;
  if (row + 1 == ds->RecNo()) return 0;
  return row + 1 > ds->RecNo() ? row : row + 1;
}

// Reads a record on first use and keeps its values until Rebuild or SetColumns clears the cache. A
// failed read gives nullptr, which data shows as an empty cell, and is not cached, so the next
// request tries again. Pointers handed out survive later insertions, since map nodes do not move.
const TRecordBuffer* TDBGridModel::RecordOfRow(int row) const {
  const int64_t recNo = RecNoOfRow(row);
  if (recNo <= 0) return nullptr;
  auto it = cache_.find(recNo);
  if (it == cache_.end()) {
    TRecordBuffer values;
    try {
      DataSet()->ReadRecord(recNo, values);
    } catch (const std::exception&) {
      return nullptr;
    }
    it = cache_.emplace(recNo, std::move(values)).first;
  }
  return &it->second;
}

QVariant TDBGridModel::data(const QModelIndex& index, int role) const {
  TField* field = index.isValid() ? ColumnField(index.column()) : nullptr;
  if (!field) return {};
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(field->IsTextField() ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  // The current row is read from the live field, so changes not yet posted are visible. Other rows
  // use the cached record, where field number 1 is at index 0.
  if (index.row() == CurrentRow()) return FromEngineText(field->Text());
  const TRecordBuffer* values = RecordOfRow(index.row());
  if (!values || field->FieldNo() <= 0 || static_cast<size_t>(field->FieldNo()) > values->size()) return {};
  return FromEngineText((*values)[static_cast<size_t>(field->FieldNo() - 1)].GetString());
}

QVariant TDBGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation == Qt::Horizontal) {
    if (section < 0 || section >= static_cast<int>(columns_.size())) return {};
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignCenter);
    if (role != Qt::DisplayRole) return {};
    TField* field = ColumnField(section);
    return FromEngineText(field ? field->DisplayLabel() : columns_[static_cast<size_t>(section)].FieldName);
  }
  if (role != Qt::DisplayRole) return {};
  TDataSet* ds = DataSet();
  if (!ds || section != CurrentRow()) return QString();
  switch (ds->State()) {
    case dsEdit: return QStringLiteral("I");
    case dsInsert: return QStringLiteral("*");
    default: return QString::fromUtf8("\u25B6");
  }
}

Qt::ItemFlags TDBGridModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  TField* field = ColumnField(index.column());
  TDataSet* ds = DataSet();
  // With AutoEdit off, cells are editable only while the dataset is already being edited.
  const bool autoEdit = DataSource() && (DataSource()->AutoEdit() || (ds && ds->Editing()));
  if (field && autoEdit && !columns_[static_cast<size_t>(index.column())].ReadOnly && field->CanModify())
    f |= Qt::ItemIsEditable;
  return f;
}

bool TDBGridModel::Run(const std::function<void(TDataSet&)>& operation) {
  TDataSet* ds = DataSet();
  if (!ds) return false;
  try {
    operation(*ds);
    return true;
  } catch (...) {
    ReportCurrentError(messenger_);
    // Sent even when the row has not changed: the view may already have moved its current cell and
    // has to be brought back to the dataset's record.
    emit CurrentRowChanged(CurrentRow());
    return false;
  }
}

bool TDBGridModel::MoveToRow(int row) {
  TDataSet* ds = DataSet();
  if (!ds || row < 0 || row >= rows_) return false;
  if (row == CurrentRow()) return true;
  return Run([row](TDataSet& d) {
    // The record of row in the numbering without the pending insert.
    const bool inserting = d.State() == dsInsert;
    int64_t target = inserting && row + 1 > d.RecNo() ? row : row + 1;
    const int64_t count = d.RecordCount();
    d.CheckBrowseMode();
    // An insert that was kept may have pushed the target down. With an insert pending at RecNo 2,
    // row 3 gives target 3; if the new record ends up as number 2, the target becomes 4. A dropped
    // insert leaves the count, and so the target, unchanged. The count must therefore be taken
    // before CheckBrowseMode.
    if (inserting && d.RecordCount() > count && d.RecNo() <= target) ++target;
    d.SetRecNo(target);
  });
}

// The move comes first because it ends an edit pending on another record. The result is the flag
// and not that of Run, since Edit can return false without raising.
bool TDBGridModel::BeginEdit(int row) {
  if (!MoveToRow(row)) return false;
  bool editing = false;
  Run([&](TDataSet& d) { editing = d.Editing() || link_.Edit(); });
  return editing;
}

bool TDBGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  TField* field = index.isValid() && role == Qt::EditRole ? ColumnField(index.column()) : nullptr;
  if (!field || !(flags(index) & Qt::ItemIsEditable)) return false;
  if (!BeginEdit(index.row())) return false;
  return Run([&](TDataSet&) { field->SetText(ToFieldText(value.toString(), *field)); });
}

void TDBGridModel::Rebuild() {
  TDataSet* ds = DataSet();
  const int64_t records = ds ? ds->RecordCount() + (ds->State() == dsInsert ? 1 : 0) : 0;
  const int rows = static_cast<int>(std::min<int64_t>(records, INT_MAX));
  cache_.clear();
  // A model reset would clear the view's current cell, so it is used only when the number of rows
  // changes.
  if (rows == rows_) {
    if (rows > 0) emit dataChanged(index(0, 0), index(rows - 1, std::max(0, columnCount() - 1)));
    emit headerDataChanged(Qt::Vertical, 0, std::max(0, rows - 1));
    emit headerDataChanged(Qt::Horizontal, 0, std::max(0, columnCount() - 1));
  } else {
    beginResetModel();
    rows_ = rows;
    endResetModel();
  }
  lastCurrentRow_ = CurrentRow();
  // Sent without comparing rows, because after a reset the view has no current cell and needs one
  // again.
  emit CurrentRowChanged(lastCurrentRow_);
}

void TDBGridModel::Scrolled() {
  // The whole vertical header is refreshed, since the state marker leaves one row and appears in
  // another.
  if (rows_ > 0) emit headerDataChanged(Qt::Vertical, 0, rows_ - 1);
  const int row = CurrentRow();
  if (row != lastCurrentRow_) {
    lastCurrentRow_ = row;
    emit CurrentRowChanged(row);
  }
}

void TDBGridModel::CurrentRecordChanged() {
  const int row = CurrentRow();
  if (row >= 0 && row < rows_ && columnCount() > 0) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

// ---- TDBGrid --------------------------------------------------------------------------

TDBGrid::TDBGrid(IMessenger& messenger, QWidget* parent) : QTableView(parent), model_(messenger) {
  setModel(&model_);
  setSelectionMode(QAbstractItemView::SingleSelection);
  horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  connect(&model_, &TDBGridModel::CurrentRowChanged, this, [this](int row) { FollowDataSet(row); });
  connect(&model_, &QAbstractItemModel::modelReset, this, [this] { ApplyWidths(); });
}

void TDBGrid::SetColumns(std::vector<TDBGridColumn> columns) {
  model_.SetColumns(std::move(columns));
  ApplyWidths();
}

void TDBGrid::ApplyWidths() {
  const auto& columns = model_.Columns();
  for (size_t i = 0; i < columns.size(); ++i) setColumnWidth(static_cast<int>(i), columns[i].Width);
}

TField* TDBGrid::SelectedField() const { return model_.ColumnField(currentIndex().column()); }

void TDBGrid::CommitEditor() {
  if (state() != EditingState) return;
  QWidget* editor = indexWidget(currentIndex());
  if (!editor) return;
  // The text must be committed before the editor closes; NoHint then closes it without opening
  // another cell.
  commitData(editor);
  closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TDBGrid::FollowDataSet(int row) {
  if (row < 0 || row >= model_.rowCount()) return;
  const QModelIndex current = currentIndex();
  if (current.isValid() && current.row() == row) return;
  // The flag tells currentChanged that the dataset caused this move, so it does not ask the
  // dataset to move again. When a reset has cleared the current cell, the remembered column is
  // used, limited to the last one.
  following_ = true;
  setCurrentIndex(model_.index(row, current.isValid() ? current.column() : std::min(column_, model_.columnCount() - 1)));
  following_ = false;
}

void TDBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QTableView::currentChanged(current, previous);
  if (current.isValid()) column_ = current.column();
  if (following_ || !current.isValid() || current.row() == model_.CurrentRow()) return;
  if (!model_.MoveToRow(current.row())) FollowDataSet(model_.CurrentRow());
}

bool TDBGrid::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
  bool opens = index.isValid() && (model_.flags(index) & Qt::ItemIsEditable) &&
               (trigger == AllEditTriggers || (editTriggers() & trigger));
  if (opens && trigger == AnyKeyPressed) {
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys without printable text do not count as opening an editor, so they leave the dataset's
    // state alone.
    opens = key && !key->text().isEmpty() && key->text().at(0).isPrint();
  }
  // The dataset must accept the edit before an editor appears; otherwise the user could type into
  // a cell that cannot be changed.
  if (opens && !model_.BeginEdit(index.row())) return false;
  return QTableView::edit(index, trigger, event);
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
  TDataSet* ds = model_.DataSet();
  if (!ds || state() == EditingState) {
    QTableView::keyPressEvent(event);
    return;
  }
  const int key = event->key();
  // Other modifiers, such as the keypad one, are masked out so that the keypad's keys work as
  // well.
  const auto modifiers = event->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier);
  if (key == Qt::Key_Insert && modifiers == Qt::NoModifier) {
    model_.Run([](TDataSet& d) { d.Insert(); });
  } else if (key == Qt::Key_Delete && modifiers == Qt::ControlModifier) {
    model_.Run([](TDataSet& d) { d.Delete(); });
  } else if (key == Qt::Key_Escape && ds->Editing()) {
    model_.Run([](TDataSet& d) { d.Cancel(); });
  } else if (key == Qt::Key_Down && modifiers == Qt::NoModifier && ds->CanModify() &&
             model_.CurrentRow() == model_.rowCount() - 1) {
    // On an insert that is still unchanged, Down does nothing but is still accepted, so repeated
    // presses do not pile up empty records.
    if (ds->State() != dsInsert || ds->Modified()) model_.Run([](TDataSet& d) { d.Append(); });
  } else {
    QTableView::keyPressEvent(event);
    return;
  }
  event->accept();
}

void TDBGrid::focusOutEvent(QFocusEvent* event) {
  QTableView::focusOutEvent(event);
  if (!LeavesForAnotherControl(*event)) return;
  QWidget* focus = QApplication::focusWidget();
  // A cell editor is a child of the grid. Without this test, opening one on a new record would
  // cancel the insert.
  if (focus && (focus == this || isAncestorOf(focus))) return;
  TDataSet* ds = model_.DataSet();
  if (ds && ds->State() == dsInsert && !ds->Modified()) model_.Run([](TDataSet& d) { d.Cancel(); });
}

}  // namespace tarvelon
