// The program's localized modal message box: an icon for its kind, the text
// in a read-only borderless text area that may scroll, and a row of buttons
// with Ukrainian captions. It returns the result of the button that closed it
// (2 when it was closed by its close box). The Clipboard button copies the
// text; Ctrl+C copies the caption, the text and the button captions.
#pragma once
#include <QDialog>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class QPlainTextEdit;
class QPushButton;

namespace tarvelon {

enum TMsgDlgType : int { mtWarning = 0, mtError = 1, mtInformation = 2, mtConfirmation = 3, mtCustom = 4 };

// Button numbers; a set of buttons has bit n for button n.
enum TMsgDlgBtn : int {
  mbYes = 0, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll, mbHelp, mbClipboard
};
using TMsgDlgButtons = uint32_t;
inline constexpr int kMsgDlgButtonCount = 12;
constexpr TMsgDlgButtons ButtonSet(TMsgDlgBtn b) { return TMsgDlgButtons{1} << b; }
inline constexpr TMsgDlgButtons mbOKOnly = ButtonSet(mbOK);                              // 4
inline constexpr TMsgDlgButtons mbYesNo = ButtonSet(mbYes) | ButtonSet(mbNo);            // 3
inline constexpr TMsgDlgButtons mbOKClipboard = ButtonSet(mbOK) | ButtonSet(mbClipboard);  // 2052

// Results.
enum : int {
  mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5,
  mrYes = 6, mrNo = 7, mrAll = 8, mrNoToAll = 9, mrYesToAll = 10
};

// Name, caption and result of a button.
QString MsgDlgButtonName(TMsgDlgBtn b);
QString MsgDlgButtonCaption(TMsgDlgBtn b);
int MsgDlgButtonResult(TMsgDlgBtn b);
// The window caption of a kind (the application title for mtCustom).
QString MsgDlgCaption(TMsgDlgType kind);

// The message form. Build it with CreateUkrMessageDialog.
class TMessageForm : public QDialog {
  Q_OBJECT
 public:
  QPlainTextEdit* Message = nullptr;
  int HelpContext = 0;
  QString HelpFile;

  // The buttons in creation order, and the ones Enter and Esc press (none
  // when not requested).
  const std::vector<QPushButton*>& Buttons() const { return buttons_; }
  QPushButton* DefaultButton() const { return default_; }
  QPushButton* CancelButton() const { return cancel_; }

  // The text area's text as plain text on the clipboard.
  void CopyMessageToClipboard();
  // Divider, caption, divider, text, divider, button captions, divider.
  void CopyDialogToClipboard();
  QString DialogText() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;
  void showEvent(QShowEvent* event) override;

 private:
  friend std::unique_ptr<TMessageForm> CreateUkrMessageDialog(const QString&, TMsgDlgType, TMsgDlgButtons);
  TMessageForm() = default;
  // The requested buttons in a row from (x, y), each width by height, with
  // spacing between; records the default and cancel buttons.
  void AddButtons(TMsgDlgButtons buttons, int x, int y, int width, int height, int spacing);
  bool HandleKey(QKeyEvent* event);
  std::vector<QPushButton*> buttons_;
  QPushButton* default_ = nullptr;
  QPushButton* cancel_ = nullptr;
};

// When set, the next form built gets a vertical scroll bar in its text area;
// building clears it.
extern bool ScrollNextMessageBox;

// Builds the form, centred on the screen, not yet shown: first measures
// every part from the message font, then builds the widgets at those places.
[[nodiscard]] std::unique_ptr<TMessageForm> CreateUkrMessageDialog(const QString& text, TMsgDlgType kind,
                                                                   TMsgDlgButtons buttons);
// Shows the box modally at (x, y) (a negative coordinate keeps the centred
// one) and returns the result.
int UkrMessageDlgPos(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons, int helpContext, int x, int y,
                     const QString& helpFileName);
int UkrMessageDlg(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons, int helpContext);
// As UkrMessageDlg with a vertical scroll bar for long texts.
int UkrMessageDlgScroll(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons, int helpContext);

}  // namespace tarvelon
