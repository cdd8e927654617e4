// The localized message box: captions, icons, buttons, results, geometry,
// the scroll flag and the clipboard.
#include "app/UkrDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

#include "app/Application.h"

namespace tarvelon {
namespace {

std::unique_ptr<TMessageForm> Build(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons) {
  return std::unique_ptr<TMessageForm>(CreateUkrMessageDialog(text, kind, buttons));
}

QStringList Names(const TMessageForm& form) {
  QStringList names;
  for (const QPushButton* b : form.Buttons()) names << b->objectName();
  return names;
}

// Shows the box through UkrMessageDlg and lets act work on it while it is open.
int ShowAndAct(std::function<void(TMessageForm&)> act, const QString& text, TMsgDlgType kind,
               TMsgDlgButtons buttons, bool scroll = false) {
  QTimer::singleShot(0, [act] {
    auto* form = qobject_cast<TMessageForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    act(*form);
  });
  return scroll ? UkrMessageDlgScroll(text, kind, buttons, 0) : UkrMessageDlg(text, kind, buttons, 0);
}

QString LongReport() {
  QString text;
  for (int i = 1; i <= 60; ++i)
    text += QStringLiteral("Правило %1 порушено: кількість виборців, внесених до списку виборців на виборчій дільниці, не дорівнює сумі кількості виборців, які отримали бюлетені.\n").arg(i);
  return text;
}

TEST(UkrDialogsTest, CaptionAndIconByKind) {
  SetApplicationTitle(QStringLiteral("Вибори Президента України. Тарвелон"));
  struct Case {
    TMsgDlgType kind;
    const char* caption;
    bool icon;
  } cases[] = {
      {mtWarning, "Попередження", true},   {mtError, "Помилка", true},
      {mtInformation, "Інформація", true}, {mtConfirmation, "Підтвердження", true},
      {mtCustom, "Вибори Президента України. Тарвелон", false},
  };
  for (const Case& c : cases) {
    auto form = Build(QStringLiteral("Текст"), c.kind, mbOKOnly);
    EXPECT_EQ(form->windowTitle(), QString::fromUtf8(c.caption));
    // A dialog frame: a close box, but no minimise or maximise box.
    EXPECT_TRUE(form->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    QLabel* image = form->findChild<QLabel*>(QStringLiteral("Image"));
    EXPECT_EQ(image != nullptr, c.icon) << c.caption;
    if (image) {
      EXPECT_EQ(image->size(), QSize(32, 32));
      EXPECT_FALSE(image->pixmap().isNull());
    }
    ASSERT_NE(form->Message, nullptr);
    EXPECT_EQ(form->Message->objectName(), QStringLiteral("Message"));
    EXPECT_TRUE(form->Message->isReadOnly());
    EXPECT_EQ(form->Message->toPlainText(), QStringLiteral("Текст"));
    // Without an icon the text starts at the margin, with one it follows it.
    if (image) {
      EXPECT_GT(form->Message->x(), image->x() + 32);
    }
  }
}

TEST(UkrDialogsTest, AllButtonsInBitOrderWithCaptions) {
  auto form = Build(QStringLiteral("x"), mtInformation, 0xFFF);
  EXPECT_EQ(Names(*form), (QStringList{"Yes", "No", "OK", "Cancel", "Abort", "Retry", "Ignore", "All", "NoToAll",
                                       "YesToAll", "Help", "Clipboard"}));
  QStringList captions;
  for (const QPushButton* b : form->Buttons()) captions << b->text();
  EXPECT_EQ(captions, (QStringList{"&Так", "&Ні", "Закрити", "Скасувати", "&Перервати", "&Повторити", "&Відхилити",
                                   "&Всі", "&Ні для всіх", "Так для &всіх", "&Допомога", "&Копіювати"}));
  // Left to right, equal widths and spacing, centred in the form.
  const auto& b = form->Buttons();
  for (std::size_t i = 1; i < b.size(); ++i) {
    EXPECT_EQ(b[i]->width(), b[0]->width());
    EXPECT_EQ(b[i]->y(), b[0]->y());
    EXPECT_EQ(b[i]->x() - b[i - 1]->x(), b[1]->x() - b[0]->x());
  }
  EXPECT_GE(b[0]->x(), 0);
  EXPECT_LE(std::abs(b[0]->x() - (form->width() - b.back()->geometry().right() - 1)), 1);
  EXPECT_GE(b[0]->y(), form->Message->geometry().bottom());
  EXPECT_LE(b[0]->geometry().bottom(), form->height());
}

TEST(UkrDialogsTest, DefaultAndCancelButtons) {
  struct Case {
    TMsgDlgButtons buttons;
    const char* defaultName;  // "" for none
    const char* cancelName;
  } cases[] = {
      {mbYesNo, "Yes", "No"},
      {mbOKClipboard, "OK", "OK"},
      {mbOKOnly, "OK", "OK"},
      {ButtonSet(mbOK) | ButtonSet(mbCancel), "OK", "Cancel"},
      {mbYesNo | ButtonSet(mbCancel), "Yes", "Cancel"},
      {ButtonSet(mbAbort) | ButtonSet(mbRetry) | ButtonSet(mbIgnore), "Retry", ""},
      {ButtonSet(mbAbort) | ButtonSet(mbIgnore), "", ""},
  };
  for (const Case& c : cases) {
    auto form = Build(QStringLiteral("x"), mtWarning, c.buttons);
    EXPECT_EQ(form->DefaultButton() ? form->DefaultButton()->objectName() : QString(), QString(c.defaultName));
    EXPECT_EQ(form->CancelButton() ? form->CancelButton()->objectName() : QString(), QString(c.cancelName));
    if (form->DefaultButton()) {
      EXPECT_TRUE(form->DefaultButton()->isDefault());
    }
  }
}

TEST(UkrDialogsTest, ButtonsReturnTheirResults) {
  struct Case {
    TMsgDlgBtn button;
    int result;
  } cases[] = {{mbYes, 6}, {mbNo, 7},     {mbOK, 1},       {mbCancel, 2},      {mbAbort, 3},
               {mbRetry, 4}, {mbIgnore, 5}, {mbAll, 8}, {mbNoToAll, 9}, {mbYesToAll, 10}};
  for (const Case& c : cases) {
    const QString name = MsgDlgButtonName(c.button);
    int result = ShowAndAct([name](TMessageForm& f) { f.findChild<QPushButton*>(name)->click(); },
                            QStringLiteral("x"), mtConfirmation, 0xFFF);
    EXPECT_EQ(result, c.result) << name.toStdString();
  }
}

TEST(UkrDialogsTest, EnterEscAndCloseBox) {
  // The default button holds the focus, so Enter presses it.
  auto pressEnter = [](TMessageForm& f) {
    ASSERT_EQ(f.focusWidget(), f.DefaultButton());
    QTest::keyClick(f.focusWidget(), Qt::Key_Return);
  };
  EXPECT_EQ(ShowAndAct(pressEnter, QStringLiteral("x"), mtInformation, 0xFFF), mrOk);
  EXPECT_EQ(ShowAndAct(pressEnter, QStringLiteral("x"), mtConfirmation, mbYesNo | ButtonSet(mbCancel)), mrYes);
  auto pressEsc = [](TMessageForm& f) { QTest::keyClick(&f, Qt::Key_Escape); };
  EXPECT_EQ(ShowAndAct(pressEsc, QStringLiteral("x"), mtConfirmation, mbYesNo), mrNo);
  EXPECT_EQ(ShowAndAct(pressEsc, QStringLiteral("x"), mtError, mbOKOnly), mrOk);
  auto closeBox = [](TMessageForm& f) { f.close(); };
  EXPECT_EQ(ShowAndAct(closeBox, QStringLiteral("x"), mtConfirmation, mbYesNo), mrCancel);
  EXPECT_EQ(ShowAndAct(closeBox, QStringLiteral("x"), mtError, mbOKOnly), mrCancel);
  // Without a cancel button Esc leaves the box open.
  bool stayed = false;
  auto escThenClose = [&stayed](TMessageForm& f) {
    QTest::keyClick(&f, Qt::Key_Escape);
    stayed = f.isVisible();
    f.findChild<QPushButton*>(QStringLiteral("Abort"))->click();
  };
  EXPECT_EQ(ShowAndAct(escThenClose, QStringLiteral("x"), mtWarning, ButtonSet(mbAbort) | ButtonSet(mbIgnore)), mrAbort);
  EXPECT_TRUE(stayed);
}

TEST(UkrDialogsTest, PositionGivenOrCentred) {
  QPoint seen;
  auto look = [&seen] {
    auto* form = qobject_cast<TMessageForm*>(QApplication::activeModalWidget());
    ASSERT_NE(form, nullptr);
    seen = form->pos();
    form->accept();
  };
  QTimer::singleShot(0, look);
  UkrMessageDlgPos(QStringLiteral("x"), mtError, mbOKOnly, 0, 10, 20, QString());
  EXPECT_EQ(seen, QPoint(10, 20));
  auto centred = Build(QStringLiteral("x"), mtError, mbOKOnly);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QTimer::singleShot(0, look);
  UkrMessageDlgPos(QStringLiteral("x"), mtError, mbOKOnly, 0, -1, 20, QString());
  EXPECT_EQ(seen, QPoint(centred->x(), 20));
  EXPECT_LE(std::abs(centred->x() + centred->width() / 2 - screen.width() / 2), 1);
  EXPECT_LE(std::abs(centred->y() + centred->height() / 2 - screen.height() / 2), 1);
}

TEST(UkrDialogsTest, LongTextGetsTheCappedAreaAndScrollsOnlyWhenAsked) {
  ScrollNextMessageBox = false;
  auto plain = Build(LongReport(), mtWarning, mbOKClipboard);
  EXPECT_EQ(plain->Message->size(), QSize(635, 240));
  EXPECT_EQ(plain->Message->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

  ScrollNextMessageBox = true;
  auto scrolling = Build(LongReport(), mtWarning, mbOKClipboard);
  EXPECT_FALSE(ScrollNextMessageBox);  // one shot
  EXPECT_EQ(scrolling->Message->size(), QSize(635, 240));
  EXPECT_EQ(scrolling->Message->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  auto next = Build(LongReport(), mtWarning, mbOKClipboard);
  EXPECT_EQ(next->Message->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

  // A short text, or a long one that is not tall, keeps its measured size.
  auto shortText = Build(QStringLiteral("Коротко."), mtWarning, mbOKOnly);
  EXPECT_LT(shortText->Message->width(), 600);
  auto wideOnly = Build(QString(300, QLatin1Char('w')), mtWarning, mbOKOnly);
  EXPECT_NE(wideOnly->Message->size(), QSize(635, 240));

  // Through the public entries.
  Qt::ScrollBarPolicy seen = Qt::ScrollBarAsNeeded;
  auto look = [&seen](TMessageForm& f) {
    seen = f.Message->verticalScrollBarPolicy();
    f.accept();
  };
  ShowAndAct(look, LongReport(), mtWarning, mbOKClipboard, /*scroll=*/true);
  EXPECT_EQ(seen, Qt::ScrollBarAlwaysOn);
  ShowAndAct(look, LongReport(), mtWarning, mbOKClipboard, /*scroll=*/false);
  EXPECT_EQ(seen, Qt::ScrollBarAlwaysOff);
}

TEST(UkrDialogsTest, TextAreaShowsEveryMeasuredLine) {
  // The text area lays the text out as it was measured: its last line ends
  // inside the area, tabs and line breaks included.
  const char* const texts[] = {
      "Ви дійсно бажаєте закрити програму?",
      "Перший рядок\nДругий рядок\nТретій",
      "a\tb\tc\td",
      "П\nП\tx",
      "Номер\tПрізвище\n1\tБондаренко Олена Василівна\n22\tВакуленко Ярослав Петрович",
  };
  for (const char* text : texts) {
    auto form = Build(QString::fromUtf8(text), mtWarning, mbOKOnly);
    form->show();
    QTextCursor end(form->Message->document());
    end.movePosition(QTextCursor::End);
    EXPECT_LE(form->Message->cursorRect(end).bottom(), form->Message->viewport()->height()) << text;
  }
  // So does a scrolling box whose text is not tall enough to be capped: the
  // scroll bar takes no room from the measured lines (texts of growing
  // length, so that some line ends close to the measured width).
  const QStringList words = QString::fromUtf8("Різниця п.1 та суми п.4 і п.7 повинна дорівнювати розбіжності №2").split(' ');
  QString report = QString::fromUtf8("Параметри повинні відповідати наступним умовам:\n");
  for (int n = 0; n < 60; ++n) {
    report += words[n % words.size()] + QLatin1Char(' ');
    ScrollNextMessageBox = true;
    auto form = Build(report, mtError, mbOKClipboard);
    if (form->Message->height() == 240) break;  // capped: it scrolls by design
    form->show();
    QTextCursor end(form->Message->document());
    end.movePosition(QTextCursor::End);
    EXPECT_LE(form->Message->cursorRect(end).bottom(), form->Message->viewport()->height()) << n << " words";
  }
}

TEST(UkrDialogsTest, ClipboardButtonAndCtrlC) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QString text = QStringLiteral("Рядок 1\nРядок 2");
  const QString dash = QString(27, QLatin1Char('-')) + QLatin1Char('\n');
  const QString whole = dash + QStringLiteral("Попередження\n") + dash + text + QLatin1Char('\n') + dash +
                        QStringLiteral("Закрити   Копіювати   \n") + dash;
  bool stayed = false;
  QString afterButton, afterCtrlC, afterCtrlShiftC;
  auto act = [&](TMessageForm& f) {
    f.findChild<QPushButton*>(QStringLiteral("Clipboard"))->click();
    afterButton = clipboard->text();
    stayed = f.isVisible();
    QTest::keyClick(f.DefaultButton(), Qt::Key_C, Qt::ControlModifier);
    afterCtrlC = clipboard->text();
    clipboard->setText(QStringLiteral("unchanged"));
    QTest::keyClick(f.Message, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(f.DefaultButton(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    afterCtrlShiftC = clipboard->text();
    // Ctrl+C works with the text area focused too.
    QTest::keyClick(f.Message, Qt::Key_C, Qt::ControlModifier);
    f.findChild<QPushButton*>(QStringLiteral("OK"))->click();
  };
  EXPECT_EQ(ShowAndAct(act, text, mtWarning, mbOKClipboard), mrOk);
  EXPECT_TRUE(stayed);
  EXPECT_EQ(afterButton, text);
  EXPECT_EQ(afterCtrlC, whole);
  EXPECT_EQ(afterCtrlShiftC, QStringLiteral("unchanged"));
  EXPECT_EQ(clipboard->text(), whole);
}

}  // namespace
}  // namespace tarvelon
