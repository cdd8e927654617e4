/*
 * Link data changes and both value setters end in ShowField, which derives the check mark from the
 * field's text.
 */
#include "app/dataaware/DBCheckBox.h"

#include "app/dataaware/DataAware.h"

namespace tarvelon {

TDBCheckBox::TDBCheckBox(IMessenger& messenger, QWidget* parent) : QCheckBox(parent), TFieldBinding(messenger) {
  link_.OnDataChange = [this] { ShowField(); };
}

void TDBCheckBox::SetValueChecked(std::string value) {
  valueChecked_ = std::move(value);
  ShowField();
}

void TDBCheckBox::SetValueUnchecked(std::string value) {
  valueUnchecked_ = std::move(value);
  ShowField();
}

void TDBCheckBox::ShowField() {
  TField* field = link_.Field();
  setChecked(field && !field->IsNull() && SameName(field->Text(), valueChecked_));
}

// The base class's own toggle is not called. The text opposite to the shown state goes into the
// field and ShowField then reads it back, so the mark follows what the field holds.
void TDBCheckBox::nextCheckState() {
  TField* field = link_.Field();
  if (!field || !link_.CanModify()) return;
  try {
    if (!link_.Editing() && !link_.Edit()) return;
    field->SetText(isChecked() ? valueUnchecked_ : valueChecked_);
  } catch (...) {
    ReportCurrentError(messenger_);
  }
  ShowField();
}

}  // namespace tarvelon
