#include "app/ComponentDialogs.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>

#include "app/UkrDialogs.h"
#include "values/ABSCollation.h"

namespace tarvelon {

namespace {
QString FromAnsi(const std::string& text) { return QString::fromStdString(AnsiToUtf8(text)); }
}  // namespace

TPasswordDialog::TPasswordDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PasswordDialog"));
  setWindowTitle(QStringLiteral("Database authentication"));
  setModal(true);
  auto* label = new QLabel(QStringLiteral("Password:"), this);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("edPassword"));
  edit_->setEchoMode(QLineEdit::Password);
  label->setBuddy(edit_);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("btOK"));
  ok_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("btCancel"));
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  auto* grid = new QGridLayout(this);
  grid->addWidget(label, 0, 0);
  grid->addWidget(edit_, 0, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  grid->addLayout(buttons, 1, 0, 1, 2);
  edit_->setFocus();
}

TQtComponentDialogs::TQtComponentDialogs() = default;
TQtComponentDialogs::~TQtComponentDialogs() = default;

bool TQtComponentDialogs::AskPassword(std::string& password) {
  TPasswordDialog dialog(QApplication::activeWindow());
  if (dialog.exec() != QDialog::Accepted) return false;
  QByteArray typed = dialog.PasswordEdit()->text().toUtf8();
  dialog.PasswordEdit()->clear();
  std::string ansi;
  const bool ok = TryUtf8ToAnsi(std::string_view(typed.constData(), static_cast<size_t>(typed.size())), ansi);
  typed.fill('\0');
  if (!ok) return false;
  password.swap(ansi);
  std::fill(ansi.begin(), ansi.end(), '\0');
  return true;
}

bool TQtComponentDialogs::Confirm(const std::string& text) {
  return UkrMessageDlg(FromAnsi(text), mtConfirmation, mbYesNo, 0) == mrYes;
}

void TQtComponentDialogs::Inform(const std::string& text) { UkrMessageDlg(FromAnsi(text), mtInformation, mbOKOnly, 0); }

void TQtComponentDialogs::Warn(const std::string& text) { UkrMessageDlg(FromAnsi(text), mtWarning, mbOKOnly, 0); }

void TQtComponentDialogs::BeginProgress(const std::string& caption, const std::string& text) {
  progress_ = std::make_unique<QProgressDialog>(FromAnsi(text), QStringLiteral("Cancel"), 0, 100);
  progress_->setObjectName(QStringLiteral("ProgressWindow"));
  progress_->setWindowTitle(FromAnsi(caption));
  progress_->setWindowModality(Qt::ApplicationModal);
  progress_->setMinimumDuration(0);
  progress_->setAutoClose(false);
  progress_->setAutoReset(false);
  progress_->setValue(0);
  progress_->show();
  QApplication::processEvents();
}

bool TQtComponentDialogs::Progress(int percent) {
  if (!progress_) return true;
  progress_->setValue(percent);
  QApplication::processEvents();
  return !progress_->wasCanceled();
}

void TQtComponentDialogs::EndProgress() { progress_.reset(); }

}  // namespace tarvelon
