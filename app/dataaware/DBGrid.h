// A grid over a dataset: TDBGridModel, a table model whose rows are the
// dataset's records in browse order (with a pending insert shown at its
// position) and whose columns show chosen fields; TDBGrid, the table view
// that keeps the view's current row and the dataset's current record
// together.
//
// Column titles are the fields' labels, centred; a column may be edited only
// when it is not marked read-only and its field can be modified. Editing a
// cell puts the dataset into edit state (through the data source) on the
// cell's record; the value is written into the field when the cell's editor
// closes, and the record is posted when the current row moves on (a refused
// value or post is reported through the messenger and the row stays).
// Insert inserts a record before the current one, Down on the last row
// appends one, Ctrl+Delete deletes the current record and Esc cancels an
// edit or insert, each through the dataset and so through its Before events:
// an aborting handler refuses the operation silently. An inserted record
// left unchanged is cancelled when the grid loses the focus.
//
// The data source and the messenger must outlive the model and the view.
#pragma once
#include <QAbstractTableModel>
#include <QTableView>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "components/DataSet.h"

namespace tarvelon {

class IMessenger;

struct TDBGridColumn {
  std::string FieldName;
  int Width = 64;         // pixels
  bool ReadOnly = false;  // never edited from the grid
};

class TDBGridModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  explicit TDBGridModel(IMessenger& messenger, QObject* parent = nullptr);

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source) { link_.SetDataSource(source); }
  const std::vector<TDBGridColumn>& Columns() const { return columns_; }
  void SetColumns(std::vector<TDBGridColumn> columns);
  // The field a column shows (nullptr while inactive or when not found).
  TField* ColumnField(int column) const;
  TDataSet* DataSet() const { return link_.Active() ? link_.DataSet() : nullptr; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  // The row of the dataset's current record (or pending insert); -1 when none.
  int CurrentRow() const;
  // Moves the dataset to the record of row (ending a pending edit first).
  // False when that was refused (reported) or there is no such row.
  bool MoveToRow(int row);
  // Moves to row and puts the dataset into edit state there; false when
  // refused (reported unless aborted).
  bool BeginEdit(int row);
  // Runs an operation on the dataset, reporting its refusal; false when it
  // raised.
  bool Run(const std::function<void(TDataSet&)>& operation);

 signals:
  // The dataset's current record moved to row (or the rows were rebuilt).
  void CurrentRowChanged(int row);

 private:
  class TLink : public TDataLink {
   public:
    explicit TLink(TDBGridModel& model) : model_(model) {}

   protected:
    void ActiveChanged() override { model_.Rebuild(); }
    void DataSetChanged() override { model_.Rebuild(); }
    void DataSetScrolled(int64_t) override { model_.Scrolled(); }
    void EditingChanged() override { model_.Scrolled(); }
    void RecordChanged(TField*) override { model_.CurrentRecordChanged(); }

   private:
    TDBGridModel& model_;
  };

  void Rebuild();
  void Scrolled();
  void CurrentRecordChanged();
  // The record number shown in row; 0 for the pending insert.
  int64_t RecNoOfRow(int row) const;
  const TRecordBuffer* RecordOfRow(int row) const;

  IMessenger& messenger_;
  TLink link_{*this};
  std::vector<TDBGridColumn> columns_;
  int rows_ = 0;
  int lastCurrentRow_ = -1;
  mutable std::map<int64_t, TRecordBuffer> cache_;
};

class TDBGrid : public QTableView {
  Q_OBJECT
 public:
  explicit TDBGrid(IMessenger& messenger, QWidget* parent = nullptr);

  TDBGridModel& Model() { return model_; }
  void SetDataSource(TDataSource* source) { model_.SetDataSource(source); }
  // Sets the columns with their widths.
  void SetColumns(std::vector<TDBGridColumn> columns);
  // The field of the current cell's column (nullptr when none).
  TField* SelectedField() const;
  // Writes the text of an open cell editor into its field and closes the
  // editor; nothing when no editor is open. A refused value is reported.
  void CommitEditor();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

 private:
  void FollowDataSet(int row);
  void ApplyWidths();

  TDBGridModel model_;
  bool following_ = false;
  int column_ = 0;  // the column of the last current cell, kept across rebuilds
};

}  // namespace tarvelon
