// How the program's logic shows its messages. The logic never builds a
// window itself, so tests can record what the user would have seen.
#pragma once
#include <QString>

#include "app/UkrDialogs.h"

namespace tarvelon {

class IMessenger {
 public:
  virtual ~IMessenger() = default;
  // The localized message box; returns the result of the button pressed.
  virtual int MessageDlg(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons) = 0;
  // The same box with a vertical scroll bar in its text area (long reports).
  virtual int MessageDlgScroll(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons) = 0;
  // The platform's standard error box, captioned "Error" with an "OK" button
  // (the data module's messages).
  virtual void StandardError(const QString& text) = 0;
  // The report of an error no handler caught: the error's own text under the
  // application title.
  virtual void DefaultErrorReport(const QString& text) = 0;
};

// The messenger that shows real windows.
class TDialogMessenger : public IMessenger {
 public:
  int MessageDlg(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons) override;
  int MessageDlgScroll(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons) override;
  void StandardError(const QString& text) override;
  void DefaultErrorReport(const QString& text) override;
};

}  // namespace tarvelon
