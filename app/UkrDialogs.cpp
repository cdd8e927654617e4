// The localized message box. Its geometry is derived from the average
// character size of the message font, so the box looks the same at any font
// size: margins, spacings and button sizes are given in quarter character
// widths and eighth character heights.
#include "app/UkrDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <cmath>

#include "app/AppTexts.h"
#include "app/Application.h"

namespace tarvelon {

bool ScrollNextMessageBox = false;

namespace {

struct TButtonInfo {
  const char* name;
  const char* caption;
  int result;
};

const TButtonInfo kButtons[kMsgDlgButtonCount] = {
    {"Yes", "&Так", mrYes},           {"No", "&Ні", mrNo},
    {"OK", "Закрити", mrOk},          {"Cancel", "Скасувати", mrCancel},
    {"Abort", "&Перервати", mrAbort}, {"Retry", "&Повторити", mrRetry},
    {"Ignore", "&Відхилити", mrIgnore}, {"All", "&Всі", mrAll},
    {"NoToAll", "&Ні для всіх", mrNoToAll}, {"YesToAll", "Так для &всіх", mrYesToAll},
    {"Help", "&Допомога", mrNone},    {"Clipboard", "&Копіювати", mrNone},
};

// The widths of the button captions, measured once for the life of the program.
int gButtonWidths[kMsgDlgButtonCount] = {};

// Multiplies and divides, rounding to the nearest integer (halves away from zero).
int MulDiv(int number, int numerator, int denominator) {
  return static_cast<int>(std::llround(static_cast<double>(number) * numerator / denominator));
}

QString WithoutAccelerators(QString caption) { return caption.remove(QLatin1Char('&')); }

QString DividerLine() { return QString(27, QLatin1Char('-')) + QLatin1Char('\n'); }

QRect ScreenGeometry() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

QStyle::StandardPixmap IconOf(TMsgDlgType kind) {
  switch (kind) {
    case mtWarning: return QStyle::SP_MessageBoxWarning;
    case mtError: return QStyle::SP_MessageBoxCritical;
    case mtInformation: return QStyle::SP_MessageBoxInformation;
    default: return QStyle::SP_MessageBoxQuestion;
  }
}

}  // namespace

QString MsgDlgButtonName(TMsgDlgBtn b) { return QString::fromLatin1(kButtons[b].name); }
QString MsgDlgButtonCaption(TMsgDlgBtn b) { return QString::fromUtf8(kButtons[b].caption); }
int MsgDlgButtonResult(TMsgDlgBtn b) { return kButtons[b].result; }

QString MsgDlgCaption(TMsgDlgType kind) {
  switch (kind) {
    case mtWarning: return QString::fromUtf8(texts::kCaptionWarning);
    case mtError: return QString::fromUtf8(texts::kCaptionError);
    case mtInformation: return QString::fromUtf8(texts::kCaptionInformation);
    case mtConfirmation: return QString::fromUtf8(texts::kCaptionConfirmation);
    default: return ApplicationTitle();
  }
}

void TMessageForm::CopyMessageToClipboard() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    QMessageBox::critical(this, ApplicationTitle(), QString::fromUtf8(texts::kClipboardOpenError));
    return;
  }
  clipboard->setText(Message->toPlainText());
}

QString TMessageForm::DialogText() const {
  QString buttons;
  for (const QPushButton* b : buttons_) buttons += WithoutAccelerators(b->text()) + QStringLiteral("   ");
  return DividerLine() + windowTitle() + QLatin1Char('\n') + DividerLine() + Message->toPlainText() +
         QLatin1Char('\n') + DividerLine() + buttons + QLatin1Char('\n') + DividerLine();
}

void TMessageForm::CopyDialogToClipboard() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    QMessageBox::critical(this, ApplicationTitle(), QString::fromUtf8(texts::kClipboardOpenError));
    return;
  }
  clipboard->setText(DialogText());
}

bool TMessageForm::HandleKey(QKeyEvent* event) {
  // Ctrl alone with C copies the whole box; with Shift or Alt it does nothing.
  const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (event->key() == Qt::Key_C && modifiers == Qt::ControlModifier) {
    QApplication::beep();
    CopyDialogToClipboard();
    return true;
  }
  return false;
}

bool TMessageForm::eventFilter(QObject* watched, QEvent* event) {
  // The form sees every key before its controls do.
  if (event->type() == QEvent::KeyPress && HandleKey(static_cast<QKeyEvent*>(event))) return true;
  return QDialog::eventFilter(watched, event);
}

void TMessageForm::keyPressEvent(QKeyEvent* event) {
  if (HandleKey(event)) return;
  if (event->key() == Qt::Key_Escape && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    // Esc presses the cancel button; without one it does nothing.
    if (cancel_) cancel_->click();
    return;
  }
  QDialog::keyPressEvent(event);
}

void TMessageForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The default button starts with the focus, so Enter presses it.
  if (default_) default_->setFocus(Qt::OtherFocusReason);
}

void TMessageForm::reject() {
  // The close box (or Alt+F4) closes without a button.
  done(mrCancel);
}

namespace {

// Where everything of a box goes. Derived from the average character size of
// the font, the text, the kind and the buttons alone; nothing is built.
struct TMessageLayout {
  QString text;  // line breaks made '\n'
  int tabStop = 0;
  int horzMargin = 0, vertMargin = 0;
  bool hasIcon = false;
  int blockWidth = 0, blockHeight = 0;  // icon and text
  int textWidth = 0, textHeight = 0;
  int buttonCount = 0, buttonWidth = 0, buttonHeight = 0, buttonSpacing = 0;
  int groupWidth = 0;  // the row of buttons
  int buttonTop = 0;
  int clientWidth = 0, clientHeight = 0;
};

TMessageLayout MeasureMessage(const QFontMetrics& metrics, const QString& text, TMsgDlgType kind,
                              TMsgDlgButtons buttons) {
  TMessageLayout l;
  // Average character size.
  static const QString kLetters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const int w = metrics.horizontalAdvance(kLetters) / 52;
  const int h = metrics.height();

  l.horzMargin = MulDiv(8, w, 4);
  l.vertMargin = MulDiv(8, h, 8);
  const int horzSpacing = MulDiv(10, w, 4);
  const int vertSpacing = MulDiv(10, h, 8);
  l.buttonWidth = MulDiv(50, w, 4);
  l.buttonHeight = MulDiv(14, h, 8);
  l.buttonSpacing = MulDiv(4, w, 4);

  for (int b = 0; b < kMsgDlgButtonCount; ++b) {
    if (!(buttons & ButtonSet(static_cast<TMsgDlgBtn>(b)))) continue;
    ++l.buttonCount;
    if (gButtonWidths[b] == 0) {
      const QString caption = WithoutAccelerators(MsgDlgButtonCaption(static_cast<TMsgDlgBtn>(b)));
      gButtonWidths[b] = metrics.horizontalAdvance(caption) + 8;
    }
    l.buttonWidth = std::max(l.buttonWidth, gButtonWidths[b]);
  }

  l.text = text;
  l.text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));

  // The text rectangle, word-wrapped within half the screen width; a large
  // text gets the capped area and scrolls. Tabs stop every eight average
  // characters, in the measuring and in the text area alike, so the text
  // area lays the text out in the lines that were measured.
  l.tabStop = 8 * w;
  const QRect measured = metrics.boundingRect(QRect(0, 0, ScreenGeometry().width() / 2, 0),
                                              Qt::TextWordWrap | Qt::TextExpandTabs, l.text, l.tabStop);
  l.textWidth = measured.width();
  l.textHeight = measured.height();
  if (l.textWidth > 600 && l.textHeight > 200) {
    l.textWidth = 635;
    l.textHeight = 240;
  } else if (ScrollNextMessageBox) {
    // The scroll bar takes its width beside the measured lines, so that the
    // text is not wrapped into more lines than the area is high.
    l.textWidth += QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
  }

  l.hasIcon = kind != mtCustom;
  l.blockWidth = l.textWidth;
  l.blockHeight = l.textHeight;
  if (l.hasIcon) {
    l.blockWidth += 32 + horzSpacing;
    l.blockHeight = std::max(l.blockHeight, 32);
  }
  l.groupWidth = l.buttonCount > 0 ? l.buttonCount * l.buttonWidth + (l.buttonCount - 1) * l.buttonSpacing : 0;
  l.clientWidth = std::max(l.blockWidth, l.groupWidth) + 2 * l.horzMargin;
  l.clientHeight = l.blockHeight + l.buttonHeight + vertSpacing + 2 * l.vertMargin;
  l.buttonTop = l.blockHeight + l.vertMargin + vertSpacing;
  return l;
}

QPlainTextEdit* AddMessageText(QWidget& form, const TMessageLayout& l) {
  QPlainTextEdit* message = new QPlainTextEdit(&form);
  message->setObjectName(QStringLiteral("Message"));
  message->setReadOnly(true);
  message->setFrameShape(QFrame::NoFrame);
  message->setFocusPolicy(Qt::ClickFocus);  // not a tab stop
  message->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  message->document()->setDocumentMargin(0);
  message->setTabStopDistance(l.tabStop);
  message->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  message->setVerticalScrollBarPolicy(ScrollNextMessageBox ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  ScrollNextMessageBox = false;
  QPalette palette = message->palette();
  palette.setColor(QPalette::Base, palette.color(QPalette::Button));
  message->setPalette(palette);
  message->setPlainText(l.text);
  int textLeft = l.blockWidth - l.textWidth + l.horzMargin;
  if (form.layoutDirection() == Qt::RightToLeft) textLeft = l.clientWidth - textLeft - l.textWidth;
  message->setGeometry(textLeft, l.vertMargin, l.textWidth, l.textHeight);
  return message;
}

}  // namespace

void TMessageForm::AddButtons(TMsgDlgButtons buttons, int x, int y, int width, int height, int spacing) {
  const TMsgDlgBtn defaultButton = (buttons & ButtonSet(mbOK)) ? mbOK : (buttons & ButtonSet(mbYes)) ? mbYes : mbRetry;
  const TMsgDlgBtn cancelButton = (buttons & ButtonSet(mbCancel)) ? mbCancel : (buttons & ButtonSet(mbNo)) ? mbNo : mbOK;
  for (int b = 0; b < kMsgDlgButtonCount; ++b) {
    const TMsgDlgBtn button = static_cast<TMsgDlgBtn>(b);
    if (!(buttons & ButtonSet(button))) continue;
    QPushButton* push = new QPushButton(MsgDlgButtonCaption(button), this);
    push->setObjectName(MsgDlgButtonName(button));
    push->setGeometry(x, y, width, height);
    if (button == defaultButton) {
      push->setDefault(true);
      default_ = push;
    }
    if (button == cancelButton) cancel_ = push;
    const int result = MsgDlgButtonResult(button);
    if (button == mbHelp) {
      // There is no help system to open a topic in; the box stays open.
    } else if (button == mbClipboard) {
      QObject::connect(push, &QPushButton::clicked, this, [this] { CopyMessageToClipboard(); });
    } else {
      QObject::connect(push, &QPushButton::clicked, this, [this, result] { done(result); });
    }
    buttons_.push_back(push);
    x += width + spacing;
  }
}

std::unique_ptr<TMessageForm> CreateUkrMessageDialog(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons) {
  std::unique_ptr<TMessageForm> form(new TMessageForm());
  form->setLayoutDirection(QGuiApplication::layoutDirection());
  // A dialog frame: caption and close box, no minimise or maximise box.
  form->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::MSWindowsFixedSizeDialogHint |
                       Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  const QFont font = QApplication::font("QMessageBox");
  form->setFont(font);
  const TMessageLayout l = MeasureMessage(QFontMetrics(font), text, kind, buttons);

  const QRect screen = ScreenGeometry();
  form->setFixedSize(l.clientWidth, l.clientHeight);
  form->move(screen.x() + screen.width() / 2 - l.clientWidth / 2,
             screen.y() + screen.height() / 2 - l.clientHeight / 2);
  form->setWindowTitle(MsgDlgCaption(kind));
  if (l.hasIcon) {
    QLabel* image = new QLabel(form.get());
    image->setObjectName(QStringLiteral("Image"));
    image->setGeometry(l.horzMargin, l.vertMargin, 32, 32);
    image->setPixmap(form->style()->standardIcon(IconOf(kind), nullptr, form.get()).pixmap(32, 32));
  }
  form->Message = AddMessageText(*form, l);
  form->AddButtons(buttons, (l.clientWidth - l.groupWidth) / 2, l.buttonTop, l.buttonWidth, l.buttonHeight,
                   l.buttonSpacing);

  for (QWidget* child : form->findChildren<QWidget*>()) child->installEventFilter(form.get());
  return form;
}

int UkrMessageDlgPos(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons, int helpContext, int x, int y,
                     const QString& helpFileName) {
  std::unique_ptr<TMessageForm> form = CreateUkrMessageDialog(text, kind, buttons);
  form->HelpContext = helpContext;
  form->HelpFile = helpFileName;
  if (x >= 0) form->move(x, form->y());
  if (y >= 0) form->move(form->x(), y);
  return form->exec();
}

int UkrMessageDlg(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons, int helpContext) {
  return UkrMessageDlgPos(text, kind, buttons, helpContext, -1, -1, QString());
}

int UkrMessageDlgScroll(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons, int helpContext) {
  ScrollNextMessageBox = true;
  return UkrMessageDlg(text, kind, buttons, helpContext);
}

}  // namespace tarvelon
