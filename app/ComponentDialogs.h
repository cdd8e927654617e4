// The Qt windows of the database components (components/ABSComponentDialogs.h):
// the password dialog "Database authentication", the repair question and
// notices as the program's message box, and the progress window "Please
// Wait..." with Cancel. The program installs one TQtComponentDialogs for
// its run. The typed password goes to the caller only; it is never kept,
// logged or shown in the clear.
#pragma once
#include <QDialog>
#include <QString>
#include <memory>
#include <string>

#include "components/ABSComponentDialogs.h"

class QLineEdit;
class QProgressDialog;
class QPushButton;

namespace tarvelon {

// The modal window "Database authentication": the masked edit "Password:"
// with "OK" (the default button) and "Cancel".
class TPasswordDialog : public QDialog {
  Q_OBJECT
 public:
  explicit TPasswordDialog(QWidget* parent = nullptr);
  QLineEdit* PasswordEdit() const { return edit_; }
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 private:
  QLineEdit* edit_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

class TQtComponentDialogs : public IABSComponentDialogs {
 public:
  TQtComponentDialogs();
  ~TQtComponentDialogs() override;

  // OK with text that cp1251 cannot hold counts as Cancel.
  bool AskPassword(std::string& password) override;
  bool Confirm(const std::string& text) override;
  void Inform(const std::string& text) override;
  void Warn(const std::string& text) override;
  void BeginProgress(const std::string& caption, const std::string& text) override;
  bool Progress(int percent) override;
  void EndProgress() override;

  // The open progress window (nullptr when none), for tests.
  QProgressDialog* ProgressWindow() const { return progress_.get(); }

 private:
  std::unique_ptr<QProgressDialog> progress_;
};

}  // namespace tarvelon
