// TfmMain: the logic of the program's main window. It reads the candidate
// data file into the database when the window is created, hosts the protocol
// entry frame, keeps the enabled state of the toolbar's actions, shows hints
// and asks before the program closes. It draws nothing itself: a view (the
// Qt window, or a test's recorder) presents what it decides.
#pragma once
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/DataFile.h"

class QWidget;

namespace tarvelon {

class IDataModule;
class IDesktop;
class IMessenger;
class IProtocolFrame;

enum TMainAction : int { acClear = 0, acControl, acInstrunction, acAbout, acExit, kMainActionCount };

// An action of the toolbar and its button: made once, presented by the view.
struct TActionInfo {
  const char* name;
  const char* category;
  const char* caption;  // also the hint
  int imageIndex;
  const char* shortcut;  // in QKeySequence's portable form
  bool enabled;
  const char* iconFile;    // a Qt resource
  const char* buttonName;  // the toolbar button's object name
  const char* buttonText;  // the button's own caption; nullptr: the action's
  bool separatorAfter;     // a separator follows the button
};

// What the window shows.
class IMainView {
 public:
  virtual ~IMainView() = default;
  virtual void SetCaption(const QString& caption) = 0;
  virtual void SetMaximized() = 0;
  // The enabled state of an action changed.
  virtual void ActionsChanged() = 0;
  // Shows hint in the status bar's simple panel; an empty hint switches the
  // simple panel off.
  virtual void ShowStatusHint(const QString& hint) = 0;
  // Places the frame's widget in the client panel, filling it.
  virtual void PlaceFrame(QWidget* frame) = 0;
  virtual void CloseWindow() = 0;
  virtual void ShowAbout(const QString& versionText, const QString& dateText, const QString& aboutText) = 0;
};

class TfmMain {
 public:
  // Makes the entry frame for its window; the frame reports its state
  // changes to owner.pCheckActions().
  using TFrameFactory = std::function<std::unique_ptr<IProtocolFrame>(TfmMain& owner)>;

  // exeFolder is the executable's folder with its trailing separator.
  TfmMain(IDataModule& data, IMessenger& messenger, QString exeFolder, IMainView& view,
          TFrameFactory frameFactory = nullptr);
  ~TfmMain();
  TfmMain(const TfmMain&) = delete;
  TfmMain& operator=(const TfmMain&) = delete;

  // Window events. FormCreate reports an error that escapes it as an error
  // no handler caught; the window lives on.
  void FormCreate();
  void FormShow();
  // True when the window may close.
  bool FormCloseQuery();

  // The desktop that opens the instruction (the session's unless set; must
  // outlive the window).
  void SetDesktop(IDesktop& desktop) { desktop_ = &desktop; }
  IDesktop& Desktop() const { return *desktop_; }

  void SetCaption();
  void ShowHint(const QString& hint);
  void pCheckActions();
  void CloseFrame();
  // Deletes the file if there is one; a failed deletion is ignored.
  static void DeleteInstruction(const QString& fileName);
  // The instruction document beside the executable; empty when the data
  // module's file name is empty or would lead out of the folder.
  QString InstructionPath() const;

  // The candidate data file (see app/DataFile.h).
  bool GetDataFile();
  static bool CheckDataHash(std::string_view data);
  static void DecodeData(std::string_view data, std::string& text);
  bool ParseDataFile(std::string_view payload, int32_t district, int32_t dataType);

  // True when the desktop has an application for documents of the type of
  // fileName (where the instruction document is opened).
  bool IsOfficeInstalled(const QString& fileName) const;

  void acClearExecute();
  void acControlExecute();
  void acInstrunctionExecute();
  void acAboutExecute();
  void acExitExecute();
  void Execute(TMainAction action);

  static const TActionInfo& ActionInfo(TMainAction action);
  bool ActionEnabled(TMainAction action) const { return enabled_[action]; }

  IProtocolFrame* ProtocolFrame() const { return protocolFrame_.get(); }
  int32_t DataFileVersion = -1;
  double DataFileDate = 0;
  QString CaptionSuffix;

 private:
  void DoFormCreate();

  IDataModule& data_;
  IMessenger& messenger_;
  QString exeFolder_;
  IMainView& view_;
  IDesktop* desktop_;
  TFrameFactory frameFactory_;
  std::unique_ptr<IProtocolFrame> protocolFrame_;
  std::array<bool, kMainActionCount> enabled_{};
};

}  // namespace tarvelon
