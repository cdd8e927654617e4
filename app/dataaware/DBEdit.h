// TDBEdit: a line edit bound to one field of a data source's dataset.
//
// It shows the field's text of the current record (empty while the dataset
// is closed or has no record). A key that changes the text first puts the
// dataset into edit state through the data source; when that is refused (a
// read-only field or dataset, AutoEdit off, an aborting BeforeEdit or
// BeforeInsert handler) the key is swallowed. The typed text is written into
// the field when the edit loses the focus, when Enter is pressed, and when
// the dataset posts. A value the field refuses is reported through the
// messenger with the field's message (which names the field's label); the
// edit then keeps the focus and its text, and the dataset stays in edit
// state. Esc drops the typed text and shows the field again.
//
// The data source and the messenger must outlive the edit (or the source
// must be unset first).
#pragma once
#include <QLineEdit>
#include <string>

#include "app/dataaware/DataAware.h"

namespace tarvelon {

class TDBEdit : public QLineEdit, public TFieldBinding {
  Q_OBJECT
 public:
  explicit TDBEdit(IMessenger& messenger, QWidget* parent = nullptr);

  // The most characters the edit takes; 0 (the default) takes the size of a
  // text field and leaves other fields unlimited.
  int MaxLength() const { return maxLength_; }
  void SetMaxLength(int maxLength);

  // Writes typed text into the field. False when the field refused it (the
  // refusal has been reported).
  bool UpdateRecord();
  // Replaces the text as typing would: the dataset is put into edit state
  // first (nothing changes when that is refused) and the text is written
  // into the field with the rest of the typed text.
  void SetEditText(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  // Puts the dataset into edit state; false (reported) when refused.
  bool BeginEdit();
  void ShowField();
  void ApplyMaxLength();
  void TextEdited();

  int maxLength_ = 0;
  bool showing_ = false;
  bool reporting_ = false;
};

}  // namespace tarvelon
