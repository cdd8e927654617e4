// TDBCheckBox: a check box bound to one field of a data source's dataset.
//
// It is checked when the field's text equals ValueChecked (letter case
// ignored) and unchecked otherwise (NULL included). Clicking it (or Space)
// puts the dataset into edit state through the data source and writes
// ValueChecked or ValueUnchecked into the field at once; when the edit is
// refused or the field refuses the value, the box keeps its state (a refusal
// other than an abort is reported through the messenger).
//
// The data source and the messenger must outlive the box (or the source must
// be unset first).
#pragma once
#include <QCheckBox>
#include <string>

#include "components/DataSet.h"

namespace tarvelon {

class IMessenger;

class TDBCheckBox : public QCheckBox {
  Q_OBJECT
 public:
  explicit TDBCheckBox(IMessenger& messenger, QWidget* parent = nullptr);

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source) { link_.SetDataSource(source); }
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(std::string fieldName) { link_.SetFieldName(std::move(fieldName)); }
  TField* Field() const { return link_.Field(); }
  // The field's texts for the two states; "T" and "F" unless set.
  const std::string& ValueChecked() const { return valueChecked_; }
  void SetValueChecked(std::string value);
  const std::string& ValueUnchecked() const { return valueUnchecked_; }
  void SetValueUnchecked(std::string value);

 protected:
  void nextCheckState() override;

 private:
  void ShowField();

  IMessenger& messenger_;
  TFieldDataLink link_;
  std::string valueChecked_ = "T";
  std::string valueUnchecked_ = "F";
};

}  // namespace tarvelon
