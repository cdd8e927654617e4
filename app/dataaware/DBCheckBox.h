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

#include "app/dataaware/DataAware.h"

namespace tarvelon {

class TDBCheckBox : public QCheckBox, public TFieldBinding {
  Q_OBJECT
 public:
  explicit TDBCheckBox(IMessenger& messenger, QWidget* parent = nullptr);

  // The field's texts for the two states; "T" and "F" unless set.
  const std::string& ValueChecked() const { return valueChecked_; }
  void SetValueChecked(std::string value);
  const std::string& ValueUnchecked() const { return valueUnchecked_; }
  void SetValueUnchecked(std::string value);

 protected:
  void nextCheckState() override;

 private:
  void ShowField();

  std::string valueChecked_ = "T";
  std::string valueUnchecked_ = "F";
};

}  // namespace tarvelon
