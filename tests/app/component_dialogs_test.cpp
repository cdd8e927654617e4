// The Qt windows of the database components: the password dialog driven
// with keys (alone and while a database opens with a wrong password) and
// the progress window with its Cancel button.
#include "app/ComponentDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

#include "components/ABSDatabase.h"

namespace tarvelon {
namespace {

// Runs act on the password dialog once it is open.
void WhenPasswordDialogOpens(std::function<void(TPasswordDialog&)> act) {
  // The zero timer is queued before the blocking dialog call and fires inside the dialog's own
  // event loop, so a test has to call this first and open the dialog afterwards. ASSERT_NE leaves
  // just this lambda: with no password dialog on top, act does not run and the test goes on.
  QTimer::singleShot(0, [act] {
    auto* dialog = qobject_cast<TPasswordDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    act(*dialog);
  });
}

TEST(ComponentDialogsTest, PasswordDialogIsMaskedAndAnswersOkOrCancel) {
  TQtComponentDialogs dialogs;
  WhenPasswordDialogOpens([](TPasswordDialog& d) {
    EXPECT_EQ(d.windowTitle(), QStringLiteral("Database authentication"));
    EXPECT_EQ(d.PasswordEdit()->echoMode(), QLineEdit::Password);
    auto* label = d.findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), QStringLiteral("Password:"));
    EXPECT_EQ(d.OkButton()->text(), QStringLiteral("OK"));
    EXPECT_EQ(d.CancelButton()->text(), QStringLiteral("Cancel"));
    d.PasswordEdit()->insert(QStringLiteral("пароль"));  // the key simulator knows no Cyrillic keys
    QTest::keyClicks(d.PasswordEdit(), QStringLiteral("1"));
    QTest::mouseClick(d.OkButton(), Qt::LeftButton);
  });
  std::string password;
  ASSERT_TRUE(dialogs.AskPassword(password));
  // The literal is split because a hex escape takes in as many hex digits as follow; written
  // together, \xFC1 would be one number.
  EXPECT_EQ(password, "\xEF\xE0\xF0\xEE\xEB\xFC" "1") << "typed text arrives in cp1251";

  WhenPasswordDialogOpens([](TPasswordDialog& d) {
    QTest::keyClicks(d.PasswordEdit(), QStringLiteral("x"));
    QTest::keyClick(&d, Qt::Key_Escape);
  });
  // A preset value shows that Cancel leaves the caller's string as it was, not merely that it
  // returns false.
  password = "kept";
  EXPECT_FALSE(dialogs.AskPassword(password));
  EXPECT_EQ(password, "kept");
}

TEST(ComponentDialogsTest, AWrongPasswordOpensTheDialogAndTheTypedOneOpensTheDatabase) {
  QTemporaryDir dir;
  TABSDatabase db;
  db.SetDatabaseName("dialogs");
  db.SetDatabaseFileName(dir.filePath(QStringLiteral("p.abs")).toStdString());
  db.SetPassword("secret");
  db.CreateDatabase();
  // The file keeps the password it was created with, so this changes just what the next Open
  // tries.
  db.SetPassword("wrong");
  TQtComponentDialogs dialogs;
  SetComponentDialogs(&dialogs);
  int shown = 0;
  // A named std::function can capture itself by reference and arm itself again. It must stay alive
  // until Open returns, because the callbacks run inside that call.
  std::function<void(TPasswordDialog&)> answer = [&](TPasswordDialog& d) {
    // First a wrong answer, then the right one with Enter.
    QTest::keyClicks(d.PasswordEdit(), ++shown == 1 ? QStringLiteral("again") : QStringLiteral("secret"));
    // The first pass arms a callback for the dialog that the wrong answer brings back. The second
    // pass arms none, so shown ends at 2.
    if (shown == 1) WhenPasswordDialogOpens(answer);
    QTest::keyClick(d.PasswordEdit(), Qt::Key_Return);
  };
  WhenPasswordDialogOpens(answer);
  db.Open();
  // The installed pointer refers to a local object, so it is taken back before the test ends.
  SetComponentDialogs(nullptr);
  EXPECT_EQ(shown, 2);
  EXPECT_TRUE(db.Connected());
}

TEST(ComponentDialogsTest, ProgressWindowShowsTheTextsAndCancels) {
  TQtComponentDialogs dialogs;
  dialogs.BeginProgress("Please Wait...", "Repairing Database...");
  QProgressDialog* window = dialogs.ProgressWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Please Wait..."));
  EXPECT_EQ(window->labelText(), QStringLiteral("Repairing Database..."));
  EXPECT_TRUE(dialogs.Progress(40));
  EXPECT_EQ(window->value(), 40);
  window->cancel();
  // The return value is how a running operation learns of the cancel: true at 40, false at the
  // next step.
  EXPECT_FALSE(dialogs.Progress(60));
  // From here on the window pointer taken above must not be used.
  dialogs.EndProgress();
  EXPECT_EQ(dialogs.ProgressWindow(), nullptr);
}

}  // namespace
}  // namespace tarvelon
