#include "app/Messenger.h"

#include <QMessageBox>
#include <QPushButton>

#include "app/AppTexts.h"
#include "app/Application.h"

namespace tarvelon {

namespace {
void ShowStandardBox(const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::Critical, caption, text);
  box.addButton(QString::fromUtf8(texts::kStandardOkCaption), QMessageBox::AcceptRole);
  box.exec();
}
}  // namespace

int TDialogMessenger::MessageDlg(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons) {
  return UkrMessageDlg(text, kind, buttons, 0);
}

int TDialogMessenger::MessageDlgScroll(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons) {
  return UkrMessageDlgScroll(text, kind, buttons, 0);
}

void TDialogMessenger::StandardError(const QString& text) {
  ShowStandardBox(QString::fromUtf8(texts::kStandardErrorCaption), text);
}

void TDialogMessenger::DefaultErrorReport(const QString& text) { ShowStandardBox(ApplicationTitle(), text); }

}  // namespace tarvelon
