#include "app/fmMain.h"

#include <QFile>
#include <QFileInfo>
#include <stdexcept>

#include "app/AppTexts.h"
#include "app/Application.h"
#include "app/DataModule.h"
#include "app/Desktop.h"
#include "app/Messenger.h"
#include "app/ProtocolFrame.h"
#include "tarvelon_settings.h"
#include "values/ABSCollation.h"

namespace tarvelon {

namespace {

// In TMainAction order.
const TActionInfo kActions[kMainActionCount] = {
    {"acClear", "Control", texts::kActionClear, 0, "Ctrl+D", false,
     ":/icons/clear.svg", "tbtClear", texts::kButtonClear, true},
    {"acControl", "Control", texts::kActionControl, 1, "F7", false,
     ":/icons/control.svg", "tbtControl", nullptr, false},
    {"acInstrunction", "Control", texts::kActionInstruction, 2, "F2", false,
     ":/icons/instruction.svg", "tbtInstrunction", nullptr, true},
    {"acAbout", "Menu", texts::kActionAbout, 3, "Ctrl+I", true,
     ":/icons/about.svg", "tbtAbout", nullptr, true},
    {"acExit", "Menu", texts::kActionExit, 4, "Alt+X", true,
     ":/icons/exit.svg", "tbtExit", texts::kButtonExit, true},
};

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// An error whose text is for the user (UTF-8).
class TAppError : public std::runtime_error {
 public:
  explicit TAppError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

}  // namespace

TfmMain::TfmMain(IDataModule& data, IMessenger& messenger, QString exeFolder, IMainView& view,
                 TFrameFactory frameFactory)
    : data_(data), messenger_(messenger), exeFolder_(std::move(exeFolder)), view_(view), desktop_(&DefaultDesktop()),
      frameFactory_(std::move(frameFactory)) {
  for (int a = 0; a < kMainActionCount; ++a) enabled_[a] = kActions[a].enabled;
}

TfmMain::~TfmMain() = default;

const TActionInfo& TfmMain::ActionInfo(TMainAction action) { return kActions[action]; }

void TfmMain::FormCreate() {
  try {
    DoFormCreate();
  } catch (const std::exception& e) {
    messenger_.DefaultErrorReport(ErrorText(e));
  }
}

void TfmMain::DoFormCreate() {
  DataFileVersion = -1;
  view_.SetMaximized();
  if (!GetDataFile()) {
    data_.CloseDatabase();
    return;
  }
  SetCaption();
  CloseFrame();
  try {
    if (!frameFactory_) throw TAppError(Utf8(texts::kFrameUnavailable));
    protocolFrame_ = frameFactory_(*this);
    view_.PlaceFrame(protocolFrame_->Widget());
    protocolFrame_->InitFrame();
  } catch (const std::exception& e) {
    messenger_.MessageDlg(Utf8(texts::kInitError) + ErrorText(e), mtError, mbOKOnly);
  }
}

void TfmMain::FormShow() {
  pCheckActions();
  if (!protocolFrame_) return;
  try {
    protocolFrame_->FocusFirstEntry();
  } catch (...) {
    // A field that cannot take the focus is no reason to stop.
  }
}

bool TfmMain::FormCloseQuery() {
  if (messenger_.MessageDlg(Utf8(texts::kCloseQuestion), mtConfirmation, mbYesNo) != mrYes) return false;
  try {
    CloseFrame();
  } catch (const std::exception& e) {
    messenger_.DefaultErrorReport(ErrorText(e));
    return false;
  }
  DeleteInstruction(InstructionPath());
  return true;
}

void TfmMain::SetCaption() {
  const QString caption = QStringLiteral("%1. %2").arg(ApplicationTitle(), CaptionSuffix);
  view_.SetCaption(caption);
  SetApplicationTitle(caption);
}

void TfmMain::ShowHint(const QString& hint) { view_.ShowStatusHint(hint); }

void TfmMain::pCheckActions() {
  const bool enabled = data_.Connected() && protocolFrame_ && protocolFrame_->Initialized();
  enabled_[acClear] = enabled_[acControl] = enabled_[acInstrunction] = enabled;
  view_.ActionsChanged();
}

void TfmMain::CloseFrame() {
  if (!protocolFrame_) return;
  protocolFrame_->pCloseDataSets();
  try {
    protocolFrame_->Release();
  } catch (const std::exception& e) {
    messenger_.MessageDlg(Utf8(texts::kCloseError) + ErrorText(e), mtError, mbOKOnly);
  }
  protocolFrame_.reset();
}

void TfmMain::DeleteInstruction(const QString& fileName) {
  if (fileName.isEmpty() || !QFileInfo(fileName).isFile()) return;
  QFile::remove(fileName);
}

QString TfmMain::InstructionPath() const { return InstructionFilePath(exeFolder_, data_.InstructionFileName()); }

bool TfmMain::CheckDataHash(std::string_view data) { return tarvelon::CheckDataHash(data); }

void TfmMain::DecodeData(std::string_view data, std::string& text) {
  tarvelon::DecodeData(data, settings::DataFileKey(), text);
}

bool TfmMain::ParseDataFile(std::string_view payload, int32_t district, int32_t dataType) {
  return tarvelon::ParseDataFile(payload, district, dataType, data_);
}

bool TfmMain::GetDataFile() {
  const QString path = exeFolder_ + Utf8(texts::kDataFileName);
  if (!QFileInfo(path).isFile()) {
    throw TAppError(Utf8(texts::kDataFileMissingBefore) + path + Utf8(texts::kMissingAfter));
  }
  TDataFileHeader header;
  try {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) throw TAppError(file.errorString());
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) throw TAppError(file.errorString());
    file.close();
    const bool parsed = ReadDataFile(std::string_view(content.constData(), static_cast<std::size_t>(content.size())),
                                     settings::DataFileKey(), header, data_);
    DataFileVersion = header.version;
    DataFileDate = header.date;
    if (!parsed) return false;
    data_.ClearTableData(-1);
    return true;
  } catch (...) {
    // The fields read before the failure keep their values.
    DataFileVersion = header.version;
    DataFileDate = header.date;
    messenger_.MessageDlg(Utf8(texts::kIntegrityBefore) + ApplicationTitle() + Utf8(texts::kIntegrityAfter), mtError,
                          mbOKOnly);
    return false;
  }
}

void TfmMain::acClearExecute() {
  if (protocolFrame_) protocolFrame_->pClearDataSets();
}

void TfmMain::acControlExecute() {
  if (protocolFrame_) protocolFrame_->pFormControl();
}

bool TfmMain::IsOfficeInstalled(const QString& fileName) const { return desktop_->HasApplicationFor(fileName); }

void TfmMain::acInstrunctionExecute() {
  // The document opens in the desktop's application for its type; without
  // one the user is told, as when no office program is installed.
  if (!IsOfficeInstalled(data_.InstructionFileName())) {
    messenger_.MessageDlg(Utf8(texts::kNoOfficeMessage), mtError, mbOKOnly);
    return;
  }
  const QString path = data_.GetMsWordInstruction(1);
  if (path.isEmpty()) return;
  QString reason;
  if (!desktop_->OpenDocument(path, reason))
    messenger_.MessageDlg(Utf8(texts::kWordStartErrorBefore) + reason, mtError, mbOKOnly);
}

void TfmMain::acAboutExecute() {
  const QString dateText =
      DataFileDate > 0 ? QString::fromStdString(DataDateTimeToStr(DataFileDate)) : QString();
  const QString versionText = QString::asprintf("%d.0.0.0", kDataVersion);
  std::string aboutText;
  data_.GetParamValue(std::string(), "ABOUT", aboutText);
  view_.ShowAbout(versionText, dateText, QString::fromStdString(AnsiToUtf8(aboutText)));
}

void TfmMain::acExitExecute() { view_.CloseWindow(); }

void TfmMain::Execute(TMainAction action) {
  if (!enabled_[action]) return;
  // An error no handler of the action caught is reported; the program goes on.
  try {
    switch (action) {
      case acClear: acClearExecute(); break;
      case acControl: acControlExecute(); break;
      case acInstrunction: acInstrunctionExecute(); break;
      case acAbout: acAboutExecute(); break;
      case acExit: acExitExecute(); break;
      default: break;
    }
  } catch (const std::exception& e) {
    messenger_.DefaultErrorReport(ErrorText(e));
  }
}

}  // namespace tarvelon
