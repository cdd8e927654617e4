// TfrProtocol: the protocol entry frame. The operator types the ballots
// received, the eleven items of the protocol, four discrepancy figures, the
// flag that the vote was declared invalid, and each candidate's votes; every
// entry field is bound to the current row of t_protocol_dvk (type 1) or of
// t_kandidate. The frame fixes which keys each field takes and where Enter
// moves the focus, keeps the sum of the candidates' votes on screen, grows
// its candidate grid to the number of candidates, and holds the control
// check (F7): every active rule of t_control_list is run and the fired
// rules' texts are reported.
//
// Ownership: the frame owns its three table components (made by the
// IFrameTables it is given) and their data sources. The data module, the
// messenger and the tables' maker must outlive the frame.
//
// Errors: the constructor raises when a table component cannot be made.
// InitFrame, pRefreshDataSetList and pSaveDataSets let the tables' errors
// pass (a failing post, a table that will not open); pCheckControlBalance
// reports its own with the check's message; pClearDataSets leaves reporting
// to the data module.
#pragma once
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

#include "app/FrameTables.h"
#include "app/ProtocolFrame.h"
#include "app/UkrDialogs.h"
#include "components/DataSet.h"

class QGroupBox;
class QLabel;
class QLineEdit;
class QScrollArea;
class QTabWidget;

namespace tarvelon {

class IDataModule;
class IMessenger;
class TDBCheckBox;
class TDBEdit;
class TDBGrid;
class TVoteDelegate;

class TfrProtocol : public QWidget, public IProtocolFrame {
  Q_OBJECT
 public:
  // checkActions is the main window's pCheckActions, called on every state
  // change of the protocol and candidate tables and when the page changes.
  TfrProtocol(IDataModule& data, IMessenger& messenger, IFrameTables& tables, std::function<void()> checkActions,
              QWidget* parent = nullptr);
  ~TfrProtocol() override;

  // IProtocolFrame
  QWidget* Widget() override { return this; }
  void InitFrame() override;
  bool Initialized() const override { return initialized_; }
  void pCloseDataSets() override;
  void Release() override;
  void pClearDataSets() override;
  void pFormControl() override;
  void FocusFirstEntry() override;

  void pRefreshDataSetList();
  // Posts every table of the database in edit or insert state (an open cell
  // editor of the grid first writes its text); false when nothing was being
  // edited. A refused post raises.
  bool pSaveDataSets();
  bool IsEditing() const;
  void SetFrameHeight();
  // The focus target after Enter in a discrepancy edit; false when none.
  bool GetNextControlAfterAkt(QWidget* control, QWidget*& next);

  // The control check.
  void pCheckControlBalance();
  void GetErrorText(QString& text) const;
  void ClearControlMessages() { ControlMessages.clear(); }
  QStringList ControlMessages;
  TMsgDlgType ControlDialogKind = mtCustom;

  // Components, named as the operator's documentation names them.
  TDataSet* taProtocol() const { return taProtocol_.get(); }
  TDataSet* taKandidates() const { return taKandidates_.get(); }
  TDataSet* taControlList() const { return taControlList_.get(); }
  QTabWidget* pcRegion = nullptr;
  QWidget* tbTrRegion = nullptr;
  QScrollArea* sbKandidates = nullptr;
  QGroupBox* gbPreliminary = nullptr;
  QGroupBox* gbItems = nullptr;
  QGroupBox* gbKandidates = nullptr;
  TDBEdit* dbedPRD_TVO_BAL_TOTAL = nullptr;
  TDBEdit* dbedPRD_BAL_IN = nullptr;
  TDBEdit* dbedPRD_LIST_VOTER = nullptr;
  TDBEdit* dbedPRD_ADDLIST_VOTER = nullptr;
  TDBEdit* dbedPRD_BAL_UNUSED = nullptr;
  TDBEdit* dbedPRD_IN_VOTER = nullptr;
  TDBEdit* dbedPRD_OUT_VOTER = nullptr;
  TDBEdit* dbedPRD_BAL_VOTER = nullptr;
  TDBEdit* dbedPRD_BAL_NOCALC = nullptr;
  TDBEdit* dbedPRD_VOTER_ELECT = nullptr;
  TDBEdit* dbedPRD_BAL_VOID = nullptr;
  TDBEdit* dbedPRD_AKT_BALOVKVD = nullptr;
  TDBEdit* dbedPRD_AKT_BAL = nullptr;
  TDBEdit* dbedPRD_AKT_GETBAL = nullptr;
  TDBEdit* dbedPRD_AKT_VOTER = nullptr;
  QLineEdit* edPRD_VOTE_TOTAL = nullptr;
  TDBCheckBox* dbckPRD_VOTING_INVALID = nullptr;
  TDBCheckBox* dbckPRD_ISRECALC = nullptr;
  TDBGrid* dbGridKandidates = nullptr;

  // The vertical range of the scroll box as last set (pixels).
  int ScrollRange() const { return scrollRange_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildPage();
  void DefineTables();
  TDBEdit* AddEdit(QWidget* parent, const char* field, int left, int top, bool discrepancy);
  void pcRegionChanging();
  void pcRegionChange();
  void DataSetStateChange();
  void taKandidatesAfterScroll();
  void dbControlKeyDown(QWidget* control);
  void dbControl2KeyUp(TDBEdit* edit);
  void dbGridKeyDown();
  // True when the character may be typed into the grid's current cell.
  bool GridAccepts(QChar c) const;
  bool ScrollBoxMouseWheel(QObject* watched, QWheelEvent* event);
  // The next control after from in tab order that can take the focus, is a
  // tab stop and is a bound edit or the grid (wrapping around); nullptr when
  // there is none.
  QWidget* NextEntryControl(QWidget* from) const;
  void ApplyScrollRange();
  void LayoutGroups();

  IDataModule& data_;
  IMessenger& messenger_;
  IFrameTables& tables_;
  std::function<void()> checkActions_;
  std::unique_ptr<TDataSet> taProtocol_, taKandidates_, taControlList_;
  TDataSource dsProtocol, dsKandidates, dsControlList;
  QWidget* scrollContent_ = nullptr;
  TVoteDelegate* voteDelegate_ = nullptr;
  std::vector<TDBEdit*> itemEdits_;         // the eleven items and the extract figure
  std::vector<TDBEdit*> discrepancyEdits_;  // the four discrepancy edits
  bool initialized_ = false;
  int candidateExtra_ = 0;  // what SetFrameHeight added to the candidate group
  int scrollRange_ = 0;
};

}  // namespace tarvelon
