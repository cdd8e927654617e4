// The windows the database components may show: the password prompt, the
// repair question, the old-format notice, a warning and the repair progress.
// The components hold no window code; the program installs an
// implementation (Qt windows) at start-up, tools and tests install none or a
// scripted one. Without an installed implementation every question is
// answered "no", nothing is shown and progress cannot be cancelled, so a
// database opened without dialogs behaves as in SilentMode.
//
// All texts are single-byte cp1251, as everywhere in the components; the
// implementation converts them at its edge. A password handed back is the
// caller's to keep; the implementation must not store, log or show it.
#pragma once
#include <string>

namespace tarvelon {

class IABSComponentDialogs {
 public:
  virtual ~IABSComponentDialogs() = default;
  // The modal window "Database authentication" with the masked edit
  // "Password:", "OK" and "Cancel". True on OK with the typed text in password.
  virtual bool AskPassword(std::string& password) = 0;
  // A confirmation with Yes and No; true for Yes.
  virtual bool Confirm(const std::string& text) = 0;
  // An information box with OK.
  virtual void Inform(const std::string& text) = 0;
  // A warning box with OK.
  virtual void Warn(const std::string& text) = 0;
  // The progress window with a caption, a text and a Cancel button. Progress
  // answers false once Cancel was pressed. EndProgress closes the window.
  virtual void BeginProgress(const std::string& caption, const std::string& text) = 0;
  virtual bool Progress(int percent) = 0;
  virtual void EndProgress() = 0;
};

// The installed implementation, nullptr when none is.
IABSComponentDialogs* ComponentDialogs();
// Installs dialogs (nullptr removes them). The object stays the caller's and
// must outlive its installation.
void SetComponentDialogs(IABSComponentDialogs* dialogs);

}  // namespace tarvelon
