/*
 * Keeps a line edit and one field in step. Data changes reach ShowField, which replaces the text;
 * typing needs BeginEdit to succeed first and then marks the link as modified. Enter and loss of
 * focus go through UpdateRecord, and a refusal there selects the text for correction.
 */
#include "app/dataaware/DBEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>

#include "app/dataaware/DataAware.h"

namespace tarvelon {

TDBEdit::TDBEdit(IMessenger& messenger, QWidget* parent) : QLineEdit(parent), TFieldBinding(messenger) {
  link_.OnDataChange = [this] { ShowField(); };
  link_.OnUpdateData = [this] {
    if (TField* field = link_.Field()) field->SetText(ToFieldText(text(), *field));
  };
  connect(this, &QLineEdit::textEdited, this, [this] { TextEdited(); });
  ApplyMaxLength();
}

void TDBEdit::SetMaxLength(int maxLength) {
  maxLength_ = maxLength;
  ApplyMaxLength();
}

// An explicit limit wins, then the field's, then 32767: with maxLength_ 0, a field limit of 20
// gives 20 and a field limit of 0 gives 32767.
void TDBEdit::ApplyMaxLength() {
  int n = maxLength_;
  if (n <= 0 && link_.Field()) n = link_.Field()->MaxTextLength();
  n = n > 0 ? n : 32767;
  if (n != maxLength()) setMaxLength(n);  // setting it drops the selection
}

void TDBEdit::ShowField() {
  ApplyMaxLength();
  TField* field = link_.Field();
  const QString shown = field ? FromEngineText(field->Text()) : QString();
  if (shown == text()) return;  // keeps the selection the next key replaces
  showing_ = true;
  setText(shown);
  showing_ = false;
}

bool TDBEdit::BeginEdit() {
  if (!link_.CanModify()) return false;
  if (link_.Editing()) return true;
  try {
    return link_.Edit();
  } catch (...) {
    ReportCurrentError(messenger_);
    return false;
  }
}

void TDBEdit::TextEdited() {
  if (showing_) return;
  // Text may also change without a key (paste from the context menu).
  if (!link_.Editing() && !BeginEdit()) {
    // The text has already changed at this point, so a refusal is undone by showing the field
    // again.
    ShowField();
    return;
  }
  link_.SetModified();
}

void TDBEdit::SetEditText(const QString& newText) {
  if (newText == text()) return;
  if (!link_.Editing() && !BeginEdit()) return;
  showing_ = true;
  setText(newText);
  showing_ = false;
  link_.SetModified();
}

bool TDBEdit::UpdateRecord() {
  if (!link_.Modified()) return true;
  try {
    link_.UpdateRecord();
    return true;
  } catch (...) {
    // Reporting may take the focus away; the flag keeps focusOutEvent from submitting the same
    // refused text and reporting it twice.
    reporting_ = true;
    ReportCurrentError(messenger_);
    reporting_ = false;
    return false;
  }
}

void TDBEdit::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // With nothing typed, Esc is left to the base class.
  if (key == Qt::Key_Escape && link_.Modified()) {
    link_.Reset();
    selectAll();
    event->accept();
    return;
  }
  if (key == Qt::Key_Return || key == Qt::Key_Enter) {
    if (!UpdateRecord()) {
      selectAll();
      event->accept();
      return;
    }
    QLineEdit::keyPressEvent(event);
    return;
  }
  const bool changes = (!event->text().isEmpty() && event->text().at(0).isPrint()) || key == Qt::Key_Backspace ||
                       key == Qt::Key_Delete || event->matches(QKeySequence::Paste) ||
                       event->matches(QKeySequence::Cut);
  // Edit state must come before the base class handles the key, because after that the text has
  // already changed.
  if (changes && !BeginEdit()) {
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

void TDBEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // Only leaving for another control counts, not a window or menu taking over.
  if (reporting_ || !LeavesForAnotherControl(*event)) return;
  if (!UpdateRecord()) {
    selectAll();
    setFocus();
  }
}

}  // namespace tarvelon
