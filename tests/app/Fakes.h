// Recording stand-ins for the data module, the messenger, the window view
// and the protocol frame.
#pragma once
#include <QString>
#include <QWidget>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/DataModule.h"
#include "app/Messenger.h"
#include "app/ProtocolFrame.h"
#include "app/fmMain.h"

namespace tarvelon::testing {

// Every call lands in the shared log, so the order across fakes shows.
using TLog = std::vector<std::string>;

class TRecordingData : public IDataModule {
 public:
  explicit TRecordingData(TLog& log) : log_(log) {}
  bool connected = true;
  int failInsertAt = -1;  // the 0-based insert that fails
  QString instructionName = QStringLiteral("instr.doc");

  bool TruncateTable(const std::string& table) override {
    log_.push_back("truncate:" + table);
    return connected && !table.empty();
  }
  bool InsertNewRecord(int32_t id, const std::string& name, int32_t kind, int32_t district) override {
    log_.push_back("insert:" + std::to_string(id) + ":" + name + ":" + std::to_string(kind) + ":" +
                   std::to_string(district));
    return connected && inserts_++ != failInsertAt;
  }
  bool ClearTableData(int32_t kind) override {
    log_.push_back("clear:" + std::to_string(kind));
    return connected;
  }
  bool Connected() const override { return connected; }
  void ResultExecSQL(const std::string& sql, const std::vector<TSqlValue>&, TVariant&) override {
    log_.push_back("result:" + sql);
  }
  void ReturnExecSQL(const TVariant&, const std::string& sql, const std::vector<TSqlValue>&, TVariant& result) override {
    log_.push_back("return:" + sql);
  }
  void GetParamValue(const std::string& def, const std::string& code, std::string& value) override {
    log_.push_back("param:" + code);
    auto it = params.find(code);
    value = it == params.end() ? def : it->second;
  }
  int32_t GetVoteTotalCount(int32_t kind) override { return 0; }
  QString GetMsWordInstruction(int32_t insId) override {
    log_.push_back("instruction:" + std::to_string(insId));
    return instructionPath;
  }
  std::map<std::string, std::string> params;  // t_parameter, engine text
  QString instructionPath;                    // what GetMsWordInstruction writes
  void CloseDatabase() override {
    log_.push_back("close-database");
    connected = false;
  }
  int32_t ElectionCode() const override { return 7; }
  QString InstructionFileName() const override { return instructionName; }

 private:
  TLog& log_;
  int inserts_ = 0;
};

struct TShownMessage {
  std::string how;  // "dlg", "standard" or "default"
  QString text;
  int kind = -1;
  TMsgDlgButtons buttons = 0;
};

class TRecordingMessenger : public IMessenger {
 public:
  explicit TRecordingMessenger(TLog& log) : log_(log) {}
  std::vector<TShownMessage> shown;
  std::deque<int> answers;  // results of the next message boxes (mrOk when none)

  int MessageDlg(const QString& text, TMsgDlgType kind, TMsgDlgButtons buttons) override {
    log_.push_back("dlg:" + text.toStdString());
    shown.push_back({"dlg", text, kind, buttons});
    if (answers.empty()) return mrOk;
    int answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void StandardError(const QString& text) override {
    log_.push_back("standard:" + text.toStdString());
    shown.push_back({"standard", text});
  }
  void DefaultErrorReport(const QString& text) override {
    log_.push_back("default:" + text.toStdString());
    shown.push_back({"default", text});
  }

 private:
  TLog& log_;
};

class TRecordingView : public IMainView {
 public:
  explicit TRecordingView(TLog& log) : log_(log) {}
  QString caption;
  QString hint;
  bool maximized = false;
  bool hintShown = false;
  int closed = 0;
  int aboutShown = 0;
  QString aboutVersion, aboutDate;
  QWidget* placed = nullptr;

  void SetCaption(const QString& c) override { caption = c; }
  void SetMaximized() override {
    log_.push_back("maximize");
    maximized = true;
  }
  void ActionsChanged() override {}
  void ShowStatusHint(const QString& h) override {
    hint = h;
    hintShown = !h.isEmpty();
  }
  void PlaceFrame(QWidget* frame) override { placed = frame; }
  void CloseWindow() override { ++closed; }
  void ShowAbout(const QString& version, const QString& date, const QString&) override {
    ++aboutShown;
    aboutVersion = version;
    aboutDate = date;
  }

 private:
  TLog& log_;
};

class TFakeFrame : public IProtocolFrame {
 public:
  explicit TFakeFrame(TLog& log) : log_(log) {}
  ~TFakeFrame() override { log_.push_back("frame-destroyed"); }
  bool failInit = false, failRelease = false, initialized = true;

  QWidget* Widget() override { return &widget_; }
  void InitFrame() override {
    log_.push_back("frame-init");
    if (failInit) throw std::runtime_error("table t_kandidate is missing");
  }
  bool Initialized() const override { return initialized; }
  void pCloseDataSets() override { log_.push_back("frame-close-datasets"); }
  void Release() override {
    log_.push_back("frame-release");
    if (failRelease) throw std::runtime_error("cannot free");
  }
  void pClearDataSets() override { log_.push_back("frame-clear"); }
  void pFormControl() override { log_.push_back("frame-control"); }
  void FocusFirstEntry() override { log_.push_back("frame-focus"); }

 private:
  TLog& log_;
  QWidget widget_;
};

}  // namespace tarvelon::testing
