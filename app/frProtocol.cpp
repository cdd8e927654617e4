/*
 * Builds the protocol entry page, binds it to the protocol and candidate tables, and runs the
 * stored control queries over the entered figures. The constructor defines the tables first and
 * then the widgets bound to them; no table is opened until InitFrame or a refresh does so with a
 * connection present. Key presses pass through eventFilter or the grid's cell editor, which refuse
 * unwanted characters and turn Enter into a move to the next field or candidate. State changes of
 * the two tables are handed to the owner's callback. A control run posts pending edits, gathers
 * messages from the queries and shows them as one text.
 */
#include "app/frProtocol.h"

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include "app/AppTexts.h"
#include "app/DataModule.h"
#include "app/Messenger.h"
#include "app/dataaware/DBCheckBox.h"
#include "app/dataaware/DBEdit.h"
#include "app/dataaware/DBGrid.h"
#include "values/ABSCollation.h"

namespace tarvelon {

namespace {

QString Utf8(const char* text) { return QString::fromUtf8(text); }

// A field of a table component: name, type, size and the label under which
// the component reports it (nullptr: the field name).
struct TFieldLayout {
  const char* name;
  TFieldType type;
  // Zero for the integer fields; for the string fields, the length handed to AddField.
  int32_t size;
  const char* label;
};

// t_protocol_dvk in the table's field order.
const TFieldLayout kProtocolFields[] = {
    {"PRD_ID", ftInteger, 0, "Системний код оперативного повідомлення протоколу ДВК"},
    {"PRD_TYPE", ftInteger, 0, nullptr},
    {"PRD_BAL_IN", ftInteger, 0, "1 Кількість виб бюлетенів одержаних ДВК"},
    {"PRD_BAL_UNUSED", ftInteger, 0, "3 Кількість невикористаних бюлетенів"},
    {"PRD_LIST_VOTER", ftInteger, 0, "5 Кількість виборців внесених до списків виборців"},
    {"PRD_ADDLIST_VOTER", ftInteger, 0, "6 Кількість виборців внесених до витягів із списків виборців"},
    {"PRD_IN_VOTER", ftInteger, 0, "7 Кількість виборців що отримали бюлетені в приміщенні для голосування"},
    {"PRD_OUT_VOTER", ftInteger, 0, "8 Кількість виборців що отримали бюлетені за місцем перебування"},
    {"PRD_BAL_VOTER", ftInteger, 0, "9 Сумарна кількість виборців що отримали бюлетені на ВД"},
    {"PRD_BAL_NOCALC", ftInteger, 0, "10 Кількість виборчих бюлетенів що не підлягають врахуванню"},
    {"PRD_VOTER_ELECT", ftInteger, 0, "13 Кількість виборців що взяли участь у голосуванні"},
    {"PRD_BAL_VOID", ftInteger, 0, "14 Кількість бюлетенів визнаних недійсними"},
    {"PRD_TVO_BAL_TOTAL", ftInteger, 0,
     "Кількість бюлетенів, отриманих в ОВК відповідно до витягу (або виготовлених в ДВК)"},
    {"PRD_ISRECALC", ftString, 1, "Ознака повторного перерахунку голосів"},
    {"PRD_VOTING_INVALID", ftString, 1, "Ознака визнання голосування недійсним"},
    {"PRD_AKT_BALOVKVD", ftInteger, 0, "Розбаланс між передано ОВК та ВД  сума актів ст.73 ч.10,ст.75 ч.5"},
    {"PRD_AKT_BAL", ftInteger, 0, "Розбаланс по кількості бюлетенів згідно суми по акту ст.78 ч.14"},
    {"PRD_AKT_GETBAL", ftInteger, 0, "Розбаланс по отримали бюлетені згідно ст.78 ч.11"},
    {"PRD_AKT_VOTER", ftInteger, 0, "Розбаланс по голосах згідно суми по акту ст.78 ч.30"},
    {"PRD_ELECTION", ftInteger, 0, "Системний код виборів"},
    {"PRD_TVO", ftInteger, 0, "Код ТВО"},
};

// BuildPage measures these labels as column titles, so a longer label can widen a grid column and
// with it the page's minimum width.
const TFieldLayout kCandidateFields[] = {
    {"KND_ID", ftInteger, 0, "№"},
    {"KND_FULL_NAME", ftString, 250, "ПІБ кандидата на пост Президента України"},
    {"KND_VOTE_COUNT", ftInteger, 0, "Кількість голосів \"ЗА\""},
    {"KND_ELECTION", ftInteger, 0, "Системний код виборів"},
    {"KND_TVO", ftInteger, 0, "Код ТВО"},
};

// pCheckControlBalance reads CNT_SQL, CNT_MESSAGE and CNT_TYPE from this table, and its filter
// uses CNT_ST, so these names must stay in step with that code.
const TFieldLayout kControlFields[] = {
    {"CNT_ID", ftInteger, 0, "№"},
    {"CNT_TYPE", ftString, 1, "Тип контролю \"Помилка\"/\"Попередження\""},
    {"CNT_RPD", ftInteger, 0, "Зовнішній ключ на таблицю протоколів"},
    {"CNT_MESSAGE", ftString, 2000, "Текст повідомлення контролю"},
    {"CNT_NAME", ftString, 500, "Коротка назва контролю"},
    {"CNT_SQL", ftString, 1000, "SQL-запит контролю"},
    {"CNT_ST", ftString, 1, "Статус контроля"},
    {"CNT_ELECTION", ftInteger, 0, "Системний код виборів"},
    {"CNT_TVO", ftInteger, 0, "Код ТВО"},
};

// N is deduced from the array, so a field added to a layout table is picked up without changing a
// count. Fields are added in array order.
template <size_t N>
void AddFields(TDataSet& table, const TFieldLayout (&layouts)[N]) {
  for (const TFieldLayout& f : layouts) {
    TField& field = table.AddField(f.name, f.type, f.size);
    // The labels are UTF-8 in this source and are converted to ANSI for the table. A field with no
    // label keeps the one it has.
    if (f.label) field.SetDisplayLabel(Utf8ToAnsi(f.label));
  }
}

// Layout of the items group (device-independent pixels).
constexpr int kCaptionLeft = 8;
constexpr int kCaptionWidth = 392;
// The columns stand kColumnStep apart: 408, 408 + 68 = 476 and 476 + 68 = 544. Moving one of them
// means moving the others too. A caption of 392 pixels starting at 8 ends at 400, which leaves a
// gap of 8 before the edits.
constexpr int kItemLeft = 408;
constexpr int kAktLeft = 476;
constexpr int kAktCaptionLeft = 544;
constexpr int kEditWidth = 61;
constexpr int kEditHeight = 21;
constexpr int kColumnStep = 68;
constexpr int kGroupLeft = 4;
constexpr int kCandidateGroupTop = 424;
// Height of the group before candidateExtra_ is added. The grid gets 68 - 15 - 4 = 49 pixels of
// it.
constexpr int kCandidateGroupHeight = 68;
constexpr int kCandidateRowHeight = 18;
constexpr int kGridTop = 15;
constexpr int kGridBottomMargin = 4;
constexpr int kScrollLine = 8;  // pixels a scroll line moves

// Qt gives the main Enter key and the one on the keypad different codes.
bool IsEnter(const QKeyEvent* e) { return e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter; }

// The character a key press types; a null character for keys that type none.
QChar TypedChar(const QKeyEvent* e) { return e->text().isEmpty() ? QChar() : e->text().at(0); }

// The value of a result compared with 0: true when it is above 0. Text is
// read as a number first; text that is no number raises.
bool AboveZero(const TVariant& value) {
  struct TVisit {
    // A result without a value counts as not above zero, so its control adds no message.
    bool operator()(std::monostate) const { return false; }
    bool operator()(int32_t v) const { return v > 0; }
    bool operator()(int64_t v) const { return v > 0; }
    bool operator()(bool v) const { return v; }
    bool operator()(double v) const { return v > 0; }
    bool operator()(const std::string& v) const {
      QString text = QString::fromStdString(AnsiToUtf8(v)).trimmed();
      // A decimal comma is read as a point: "0,5" becomes 0.5 and counts as above zero. Text
      // holding both marks, such as "1.234,5", becomes "1.234.5" and raises, as does empty text.
      text.replace(QLatin1Char(','), QLatin1Char('.'));
      bool ok = false;
      const double number = text.toDouble(&ok);
      if (!ok || std::isnan(number)) throw std::runtime_error("Could not convert variant of type (String) into type (Double)");
      return number > 0;
    }
  };
  return std::visit(TVisit{}, value);
}

}  // namespace

// The cell editor of the candidate grid: takes only the characters the grid
// accepts, and on Enter writes its text, closes and lets the frame move on.
class TVoteDelegate : public QStyledItemDelegate {
 public:
  TVoteDelegate(std::function<bool(QChar)> accepts, std::function<void()> enter, QObject* parent)
      : QStyledItemDelegate(parent), accepts_(std::move(accepts)), enter_(std::move(enter)) {}

 protected:
  // The item view installs its delegate as event filter on the open editor, so keys typed there
  // arrive here and not in the frame's own eventFilter.
  bool eventFilter(QObject* object, QEvent* event) override {
    QWidget* editor = qobject_cast<QWidget*>(object);
    if (editor && event->type() == QEvent::KeyPress) {
      auto* key = static_cast<QKeyEvent*>(event);
      if (IsEnter(key)) {
        // The order matters: the text is written while the edited candidate is still the current
        // record, then the editor closes, and only then does enter_ move to the next record.
        // Returning true keeps the base class from handling the same Enter again.
        emit commitData(editor);
        emit closeEditor(editor, QAbstractItemDelegate::NoHint);
        enter_();
        return true;
      }
      const QChar c = TypedChar(key);
      // Keys that type nothing printable, such as Backspace and the arrows, are not tested and go
      // on to the base class.
      if (!c.isNull() && c.isPrint() && !accepts_(c)) return true;
    }
    return QStyledItemDelegate::eventFilter(object, event);
  }

 private:
  std::function<bool(QChar)> accepts_;
  std::function<void()> enter_;
};

TfrProtocol::TfrProtocol(IDataModule& data, IMessenger& messenger, IFrameTables& tables,
                         std::function<void()> checkActions, QWidget* parent)
    : QWidget(parent), data_(data), messenger_(messenger), tables_(tables), checkActions_(std::move(checkActions)) {
  setObjectName(QStringLiteral("frProtocol"));
  setMinimumSize(870, 530);
  // Must come before BuildPage, whose controls bind to the data sources connected here.
  DefineTables();
  BuildPage();
}

TfrProtocol::~TfrProtocol() {
  // The controls let go of the sources before the tables go.
  dsProtocol.OnStateChange = nullptr;
  // With both state handlers removed, no state change during the unbinding below can call the
  // owner, which may itself be closing down.
  dsKandidates.OnStateChange = nullptr;
  // The child widgets are deleted by the QWidget destructor, after this class's own members are
  // gone, so their bindings are cut here while the data sources still exist.
  for (QObject* child : findChildren<QObject*>()) {
    if (auto* binding = dynamic_cast<TFieldBinding*>(child)) binding->SetDataSource(nullptr);
  }
  if (dbGridKandidates) dbGridKandidates->SetDataSource(nullptr);
  // The AfterScroll handler captures this frame and writes to one of its edits, so it must not
  // remain on the table once the frame goes.
  if (taKandidates_) {
    taKandidates_->BeforeInsert = nullptr;
    taKandidates_->BeforeDelete = nullptr;
    taKandidates_->AfterScroll = nullptr;
  }
}

void TfrProtocol::DefineTables() {
  taProtocol_ = tables_.CreateTable("t_protocol_dvk", false);
  taKandidates_ = tables_.CreateTable("t_kandidate", false);
  taControlList_ = tables_.CreateTable("t_control_list", true);
  AddFields(*taProtocol_, kProtocolFields);
  AddFields(*taKandidates_, kCandidateFields);
  AddFields(*taControlList_, kControlFields);
  // Both filters are set before any table is opened. The protocol table shows the rows of type 1,
  // and the control list the controls whose status is 'A'.
  tables_.SetFilter(*taProtocol_, "PRD_TYPE = 1");
  tables_.SetFilter(*taControlList_, "CNT_ST = 'A'");
  // Candidates can be neither inserted nor deleted from the frame.
  taKandidates_->BeforeInsert = [](TDataSet&) { Abort(); };
  taKandidates_->BeforeDelete = [](TDataSet&) { Abort(); };
  // Each move to another candidate record refreshes the displayed vote total.
  taKandidates_->AfterScroll = [this](TDataSet&) { taKandidatesAfterScroll(); };
  dsProtocol.SetDataSet(taProtocol_.get());
  dsKandidates.SetDataSet(taKandidates_.get());
  dsControlList.SetDataSet(taControlList_.get());
  // Assigned after the tables are attached, so that attaching them cannot reach the owner while
  // the frame is still being constructed.
  dsProtocol.OnStateChange = [this](TDataSource&) { DataSetStateChange(); };
  dsKandidates.OnStateChange = [this](TDataSource&) { DataSetStateChange(); };
}

// Makes an edit bound to one protocol field and enters it in one of two lists. Membership in
// discrepancyEdits_ is what later allows a minus sign in eventFilter. The object name is "dbed"
// plus the field name, and dbControlKeyDown recognises the discrepancy edits by the "AKT" in it.
TDBEdit* TfrProtocol::AddEdit(QWidget* parent, const char* field, int left, int top, bool discrepancy) {
  auto* edit = new TDBEdit(messenger_, parent);
  edit->setObjectName(QStringLiteral("dbed") + QString::fromLatin1(field));
  edit->SetDataSource(&dsProtocol);
  edit->SetDataField(field);
  // Five characters hold up to 99999, or down to -9999 in a discrepancy edit, where the minus
  // takes one place.
  edit->SetMaxLength(5);
  edit->setGeometry(left, top, kEditWidth, kEditHeight);
  // The discrepancy edits are reached with the mouse only.
  if (discrepancy) edit->setFocusPolicy(Qt::ClickFocus);
  edit->installEventFilter(this);
  (discrepancy ? discrepancyEdits_ : itemEdits_).push_back(edit);
  return edit;
}

// Creates the widgets from top to bottom with fixed positions inside the groups, then sets the tab
// order, derives the minimum width from what was placed and lets LayoutGroups set the final sizes.
// Nothing here reads a record.
void TfrProtocol::BuildPage() {
  QFont normal = font();
  normal.setBold(false);
  QFont bold = normal;
  bold.setBold(true);
  // A width of 0 gives a one-line label of its natural size; a positive width wraps the text.
  // Without a hint the caption serves as tool tip and status tip.
  auto label = [&](QWidget* parent, const char* caption, const char* hint, int left, int top, int width) {
    auto* l = new QLabel(Utf8(caption), parent);
    l->setFont(normal);
    l->setToolTip(Utf8(hint ? hint : caption));
    l->setStatusTip(Utf8(hint ? hint : caption));
    l->setWordWrap(width > 0);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (width > 0) {
      // The width is fixed first, so that adjustSize works out the height of the wrapped text.
      l->setFixedWidth(width);
      l->adjustSize();
      l->move(left, top);
    } else {
      l->adjustSize();
      l->move(left, top);
    }
    return l;
  };
  auto group = [&](QWidget* parent, const char* caption, int top, int height) {
    auto* g = new QGroupBox(Utf8(caption), parent);
    g->setFont(bold);
    // The width of 862 is provisional, as LayoutGroups stretches the groups to the content's
    // width. The height stays, except for the candidate group.
    g->setGeometry(kGroupLeft, top, 862, height);
    return g;
  };

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  pcRegion = new QTabWidget(this);
  pcRegion->setObjectName(QStringLiteral("pcRegion"));
  layout->addWidget(pcRegion);
  tbTrRegion = new QWidget;
  tbTrRegion->setObjectName(QStringLiteral("tbTrRegion"));
  pcRegion->addTab(tbTrRegion, Utf8(texts::kPageCaption));
  auto* pageLayout = new QVBoxLayout(tbTrRegion);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  sbKandidates = new QScrollArea(tbTrRegion);
  sbKandidates->setObjectName(QStringLiteral("sbKandidates"));
  // The content follows the size of the box but never goes below its own minimum size. The
  // minimums set at the end of BuildPage and in ApplyScrollRange therefore decide when the box can
  // scroll.
  sbKandidates->setWidgetResizable(true);
  sbKandidates->verticalScrollBar()->setSingleStep(kScrollLine);
  sbKandidates->horizontalScrollBar()->setSingleStep(kScrollLine);
  sbKandidates->installEventFilter(this);
  pageLayout->addWidget(sbKandidates);
  scrollContent_ = new QWidget;
  scrollContent_->setObjectName(QStringLiteral("sbKandidatesContent"));
  scrollContent_->installEventFilter(this);
  sbKandidates->setWidget(scrollContent_);

  // 1. The extract figure.
  gbPreliminary = group(scrollContent_, texts::kGroupPreliminary, 4, 54);
  gbPreliminary->setObjectName(QStringLiteral("gbPreliminary"));
  QLabel* extract = label(gbPreliminary, texts::kTvoBalTotalCaption, nullptr, kCaptionLeft, 23, 0);
  extract->setFont(bold);
  QPalette red = extract->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  extract->setPalette(red);
  // The label was measured in the normal font. Bold text is wider, so the size is taken again
  // before the edit is placed to its right.
  extract->adjustSize();
  // The edit stands in the first column of the items' grid right of the caption.
  int extractLeft = kItemLeft;
  while (extractLeft < extract->x() + extract->width() + 8) extractLeft += kColumnStep;
  // With a caption 500 pixels wide, for example, the edit must start at 8 + 500 + 8 = 516 or
  // later, so the loop passes 408 and 476 and stops at 544.
  dbedPRD_TVO_BAL_TOTAL = AddEdit(gbPreliminary, "PRD_TVO_BAL_TOTAL", extractLeft, 20, false);
  dbedPRD_TVO_BAL_TOTAL->setFont(normal);

  // 2. The items of the protocol.
  gbItems = group(scrollContent_, texts::kGroupItems, 64, 353);
  gbItems->setObjectName(QStringLiteral("gbItems"));
  struct TRow {
    int top;
    const char* caption;
    const char* hint;
    const char* field;
    // Address of the frame's member pointer that receives the new edit.
    TDBEdit** edit;
  };
  const TRow rows[] = {
      {20, texts::kItem1Caption, texts::kItem1Hint, "PRD_BAL_IN", &dbedPRD_BAL_IN},
      {68, texts::kItem2Caption, nullptr, "PRD_LIST_VOTER", &dbedPRD_LIST_VOTER},
      {92, texts::kItem3Caption, nullptr, "PRD_ADDLIST_VOTER", &dbedPRD_ADDLIST_VOTER},
      {116, texts::kItem4Caption, nullptr, "PRD_BAL_UNUSED", &dbedPRD_BAL_UNUSED},
      {140, texts::kItem5Caption, nullptr, "PRD_IN_VOTER", &dbedPRD_IN_VOTER},
      {172, texts::kItem6Caption, nullptr, "PRD_OUT_VOTER", &dbedPRD_OUT_VOTER},
      {204, texts::kItem7Caption, nullptr, "PRD_BAL_VOTER", &dbedPRD_BAL_VOTER},
      {228, texts::kItem8Caption, nullptr, "PRD_BAL_NOCALC", &dbedPRD_BAL_NOCALC},
      {252, texts::kItem9Caption, nullptr, "PRD_VOTER_ELECT", &dbedPRD_VOTER_ELECT},
      {276, texts::kItem10Caption, nullptr, "PRD_BAL_VOID", &dbedPRD_BAL_VOID},
  };
  for (const TRow& row : rows) {
    // Three pixels lower than the edit, to bring the caption's text level with the figure.
    label(gbItems, row.caption, row.hint, kCaptionLeft, row.top + 3, kCaptionWidth);
    *row.edit = AddEdit(gbItems, row.field, kItemLeft, row.top, false);
  }
  label(gbItems, texts::kItem11Caption, nullptr, kCaptionLeft, 303, kCaptionWidth);
  // A plain line edit bound to no field: its text comes from InitFrame and
  // taKandidatesAfterScroll.
  edPRD_VOTE_TOTAL = new QLineEdit(gbItems);
  edPRD_VOTE_TOTAL->setObjectName(QStringLiteral("edPRD_VOTE_TOTAL"));
  edPRD_VOTE_TOTAL->setFont(normal);
  edPRD_VOTE_TOTAL->setReadOnly(true);
  edPRD_VOTE_TOTAL->setFocusPolicy(Qt::ClickFocus);
  QPalette grey = edPRD_VOTE_TOTAL->palette();
  grey.setColor(QPalette::Base, QColor(0xC0, 0xC0, 0xC0));
  edPRD_VOTE_TOTAL->setPalette(grey);
  edPRD_VOTE_TOTAL->setGeometry(kItemLeft, 300, kEditWidth, kEditHeight);
  edPRD_VOTE_TOTAL->installEventFilter(this);

  dbckPRD_ISRECALC = new TDBCheckBox(messenger_, gbItems);
  dbckPRD_ISRECALC->setObjectName(QStringLiteral("dbckPRD_ISRECALC"));
  dbckPRD_ISRECALC->setText(Utf8(texts::kIsRecalcCaption));
  dbckPRD_ISRECALC->SetDataSource(&dsProtocol);
  dbckPRD_ISRECALC->SetDataField("PRD_ISRECALC");
  dbckPRD_ISRECALC->setGeometry(kCaptionLeft, 344, kItemLeft + 13 - kCaptionLeft, 17);
  // Bound to its field but disabled and hidden, so the value cannot be changed from this page.
  // Being hidden, it is also left out of the width measured below.
  dbckPRD_ISRECALC->setEnabled(false);
  dbckPRD_ISRECALC->setVisible(false);
  dbckPRD_VOTING_INVALID = new TDBCheckBox(messenger_, gbItems);
  dbckPRD_VOTING_INVALID->setObjectName(QStringLiteral("dbckPRD_VOTING_INVALID"));
  dbckPRD_VOTING_INVALID->setText(Utf8(texts::kVotingInvalidCaption));
  dbckPRD_VOTING_INVALID->SetDataSource(&dsProtocol);
  dbckPRD_VOTING_INVALID->SetDataField("PRD_VOTING_INVALID");
  // The caption stands left of the box, the box in the items' column.
  dbckPRD_VOTING_INVALID->setLayoutDirection(Qt::RightToLeft);
  // The width is 408 + 13 - 8 = 413, so the right edge falls at 421 and a box 13 pixels wide
  // starts at 408, in line with the item edits.
  dbckPRD_VOTING_INVALID->setGeometry(kCaptionLeft, 328, kItemLeft + 13 - kCaptionLeft, 17);
  for (QWidget* w : std::initializer_list<QWidget*>{dbckPRD_ISRECALC, dbckPRD_VOTING_INVALID}) w->setFont(normal);

  struct TAkt {
    int top;
    const char* caption;
    const char* field;
    TDBEdit** edit;
  };
  // The tops 20, 204 and 252 put these edits beside the items PRD_BAL_IN, PRD_BAL_VOTER and
  // PRD_VOTER_ELECT; 44 falls in the gap below the first item.
  const TAkt akts[] = {
      {20, texts::kAkt1Caption, "PRD_AKT_BALOVKVD", &dbedPRD_AKT_BALOVKVD},
      {44, texts::kAkt2Caption, "PRD_AKT_BAL", &dbedPRD_AKT_BAL},
      {204, texts::kAkt3Caption, "PRD_AKT_GETBAL", &dbedPRD_AKT_GETBAL},
      {252, texts::kAkt4Caption, "PRD_AKT_VOTER", &dbedPRD_AKT_VOTER},
  };
  for (const TAkt& akt : akts) {
    *akt.edit = AddEdit(gbItems, akt.field, kAktLeft, akt.top, true);
    label(gbItems, akt.caption, nullptr, kAktCaptionLeft, akt.top + 3, 0);
  }
  // Children of the group boxes inherit the bold font, so the edits are set back to the normal
  // one.
  for (TDBEdit* e : itemEdits_) e->setFont(normal);
  for (TDBEdit* e : discrepancyEdits_) e->setFont(normal);

  // 3. The candidates.
  gbKandidates = group(scrollContent_, texts::kGroupCandidates, kCandidateGroupTop, kCandidateGroupHeight);
  gbKandidates->setObjectName(QStringLiteral("gbKandidates"));
  dbGridKandidates = new TDBGrid(messenger_, gbKandidates);
  dbGridKandidates->setObjectName(QStringLiteral("dbGridKandidates"));
  dbGridKandidates->setFont(normal);
  dbGridKandidates->SetDataSource(&dsKandidates);
  {
    // The designed widths, wider only where the platform font needs more
    // room for a column's title.
    std::vector<TDBGridColumn> columns = {
        {"KND_ID", 40, true}, {"KND_FULL_NAME", 500, true}, {"KND_VOTE_COUNT", 130, false}};
    // The widths above act as minimums. With a header margin of 4, margins is 2 * 4 + 4 = 12, so a
    // vote title measuring 140 pixels widens its column from 130 to 152.
    const QFontMetrics metrics(dbGridKandidates->horizontalHeader()->font());
    const int margins = 2 * dbGridKandidates->style()->pixelMetric(QStyle::PM_HeaderMargin) + 4;
    for (TDBGridColumn& column : columns)
      for (const TFieldLayout& f : kCandidateFields)
        if (column.FieldName == f.name)
          column.Width = std::max(column.Width, metrics.horizontalAdvance(Utf8(f.label)) + margins);
    // The vote column has to stay last, because dbControlKeyDown finds it as the last column of
    // the model.
    dbGridKandidates->SetColumns(std::move(columns));
  }
  // The grid is made taller as candidates are added, and the surrounding box does the scrolling.
  dbGridKandidates->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  dbGridKandidates->setTabKeyNavigation(true);
  dbGridKandidates->setShowGrid(true);
  dbGridKandidates->verticalHeader()->setMinimumSectionSize(kCandidateRowHeight);
  // SetFrameHeight multiplies the number of candidates by this same row height, so the rows must
  // be fixed at it for the grid to fit.
  dbGridKandidates->verticalHeader()->setDefaultSectionSize(kCandidateRowHeight);
  dbGridKandidates->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  dbGridKandidates->verticalHeader()->setFixedWidth(14);
  dbGridKandidates->horizontalHeader()->setHighlightSections(false);
  dbGridKandidates->installEventFilter(this);
  // The delegate covers keys typed in an open cell editor; the filter installed just above covers
  // keys that reach the grid itself. Both use the same two methods, so the rules agree.
  voteDelegate_ = new TVoteDelegate([this](QChar c) { return GridAccepts(c); }, [this] { dbGridKeyDown(); },
                                    dbGridKandidates);
  dbGridKandidates->setItemDelegate(voteDelegate_);

  // Tab order.
  const std::vector<QWidget*> order = {
      dbedPRD_TVO_BAL_TOTAL, dbedPRD_BAL_IN,      dbedPRD_LIST_VOTER,     dbedPRD_ADDLIST_VOTER, dbedPRD_BAL_UNUSED,
      dbedPRD_IN_VOTER,      dbedPRD_OUT_VOTER,   dbedPRD_BAL_VOTER,      dbedPRD_BAL_NOCALC,    dbedPRD_VOTER_ELECT,
      dbedPRD_BAL_VOID,      dbckPRD_ISRECALC,    dbckPRD_VOTING_INVALID, dbedPRD_AKT_BALOVKVD,  dbedPRD_AKT_BAL,
      dbedPRD_AKT_GETBAL,    dbedPRD_AKT_VOTER,   edPRD_VOTE_TOTAL,       dbGridKandidates};
  // Links each widget to the one before it. Enter follows the same chain through NextEntryControl,
  // so a change of order here also changes where Enter leads.
  for (size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);

  // Connected after the page was added, since adding the first tab already changes the current
  // page and would run pcRegionChange on a half-built frame.
  connect(pcRegion, &QTabWidget::currentChanged, this, [this] { pcRegionChange(); });
  // The box scrolls sideways only when the widest row no longer fits.
  int right = 0;
  // isHidden tests the hide flag, not whether the widget is on screen, so the measuring works
  // before the page is shown and still leaves out the hidden check box.
  for (QGroupBox* g : {gbPreliminary, gbItems})
    for (QWidget* child : g->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!child->isHidden()) right = std::max(right, child->geometry().right());
  int gridWidth = dbGridKandidates->verticalHeader()->width() + 4;
  for (const TDBGridColumn& column : dbGridKandidates->Model().Columns()) gridWidth += column.Width;
  // With the designed columns the grid needs 14 + 4 + 40 + 500 + 130 = 688 pixels, which gives 696
  // with the left margin.
  right = std::max(right, kCaptionLeft + gridWidth);
  // QRect::right is the last pixel inside the rectangle, hence the 1. If right is 900, the minimum
  // width is 4 + 900 + 1 + 16 = 921.
  scrollContent_->setMinimumWidth(kGroupLeft + right + 1 + 2 * kCaptionLeft);
  LayoutGroups();
}

// Runs on each resize of the content and whenever the candidate area changes height. The minimum
// width is considered too, because the content may not yet have been resized to it.
void TfrProtocol::LayoutGroups() {
  const int width = std::max(scrollContent_->width(), scrollContent_->minimumWidth()) - 2 * kGroupLeft;
  for (QGroupBox* g : {gbPreliminary, gbItems, gbKandidates}) g->resize(width, g->height());
  // This sets the height the loop above left unchanged. For three candidates candidateExtra_ is
  // 36, so the group is 104 pixels high and the grid 104 - 15 - 4 = 85.
  gbKandidates->resize(width, kCandidateGroupHeight + candidateExtra_);
  // The grid is anchored to the group's bottom: it grows with the group.
  dbGridKandidates->setGeometry(kCaptionLeft, kGridTop, width - 2 * kCaptionLeft,
                                gbKandidates->height() - kGridTop - kGridBottomMargin);
}

// Makes the content at least as high as the box plus the growth of the candidate group. A box of
// 500 with 36 extra pixels gives 536. It reads the group's current height, so LayoutGroups must
// have run first.
void TfrProtocol::ApplyScrollRange() {
  scrollRange_ = sbKandidates->height() + gbKandidates->height() - kCandidateGroupHeight;
  scrollContent_->setMinimumHeight(scrollRange_);
}

void TfrProtocol::InitFrame() {
  ClearControlMessages();
  ControlDialogKind = mtCustom;
  pcRegion->setCurrentWidget(tbTrRegion);
  // Set before the tables open, so that a scroll caused by opening can replace it. Without a
  // connection the zero stays.
  edPRD_VOTE_TOTAL->setText(QStringLiteral("0"));
  pRefreshDataSetList();
  // Needs the candidate count, and so comes after the tables have been opened.
  SetFrameHeight();
  initialized_ = true;
}

// Closing and opening again makes both tables read their rows anew. Without a connection nothing
// happens, and whatever is open stays as it is.
void TfrProtocol::pRefreshDataSetList() {
  if (!data_.Connected()) return;
  pCloseDataSets();
  taProtocol_->Open();
  taKandidates_->Open();
}

// The control list is not closed here, because pCheckControlBalance opens and closes it within a
// single run.
void TfrProtocol::pCloseDataSets() {
  taProtocol_->Close();
  taKandidates_->Close();
}

void TfrProtocol::Release() { pCloseDataSets(); }

// Covers the protocol and candidate tables; an edit in the control list does not count.
bool TfrProtocol::IsEditing() const {
  return data_.Connected() && (taProtocol_->Editing() || taKandidates_->Editing());
}

// Returns false when neither table is being edited, true once the edits are posted. An exception
// from Post goes on to the caller.
bool TfrProtocol::pSaveDataSets() {
  if (!IsEditing()) return false;
  // A number typed into the grid's cell editor belongs to the candidate row.
  dbGridKandidates->CommitEditor();
  // Each table is tested on its own, since IsEditing only tells that at least one of the two has a
  // pending edit.
  for (TDataSet* table : tables_.DataSets())
    if (table->Editing()) table->Post();
  return true;
}

void TfrProtocol::pcRegionChanging() {
  // The page cannot change while the frame has one page; the pending edit
  // would be posted first.
  pSaveDataSets();
}

void TfrProtocol::pcRegionChange() {
  if (pcRegion->currentWidget() == tbTrRegion) {
    if (data_.Connected()) {
      // The filter is set while the table is closed and takes effect when it opens again. The
      // candidate table is left as it is.
      taProtocol_->Close();
      tables_.SetFilter(*taProtocol_, "PRD_TYPE = 1");
      taProtocol_->Open();
      initialized_ = true;
    }
    sbKandidates->verticalScrollBar()->setValue(0);
  }
  if (checkActions_) checkActions_();
}

void TfrProtocol::DataSetStateChange() {
  // Calling an empty std::function throws, so a frame made without a callback must skip this.
  if (checkActions_) checkActions_();
}

void TfrProtocol::taKandidatesAfterScroll() {
  // The total is asked of the data module rather than added up from the grid, and is refreshed on
  // record moves, not while a figure is being typed.
  edPRD_VOTE_TOTAL->setText(QString::number(data_.GetVoteTotalCount(1)));
}

void TfrProtocol::pClearDataSets() {
  if (messenger_.MessageDlg(Utf8(texts::kClearQuestion), mtConfirmation, mbYesNo) != mrYes) return;
  // Page indexes start at 0 and the argument at 1, so the only page passes 1. The tables are
  // reopened only when clearing reports success.
  if (data_.ClearTableData(pcRegion->currentIndex() + 1)) pRefreshDataSetList();
}

void TfrProtocol::SetFrameHeight() {
  // One extra row is the fallback for a missing connection, a table not in browse state and up to
  // one record. Otherwise every record after the first adds 18 pixels: 2 candidates give 18, 39
  // give 38 * 18 = 684. Call this while no candidate is being edited, or the fallback is used.
  int extra = kCandidateRowHeight;
  if (data_.Connected() && taKandidates_->State() == dsBrowse && taKandidates_->RecordCount() > 1)
    extra = static_cast<int>(taKandidates_->RecordCount() - 1) * kCandidateRowHeight;
  candidateExtra_ = extra;
  LayoutGroups();
  ApplyScrollRange();
}

void TfrProtocol::FocusFirstEntry() {
  // isVisibleTo asks whether the edit would show along with its window, so this also works before
  // the window itself is shown.
  if (!dbedPRD_TVO_BAL_TOTAL->isEnabled() || !dbedPRD_TVO_BAL_TOTAL->isVisibleTo(window())) return;
  // Entered as by Tab: the figure is selected, so typing replaces it.
  dbedPRD_TVO_BAL_TOTAL->setFocus(Qt::TabFocusReason);
  dbedPRD_TVO_BAL_TOTAL->selectAll();
}

// Follows the window's focus chain from the given widget to the next edit or the grid that is in
// this frame, enabled, shown and reachable by Tab. Check boxes are passed over. Returns null when
// the walk comes back to its start without a find.
QWidget* TfrProtocol::NextEntryControl(QWidget* from) const {
  QWidget* w = from;
  // The focus chain is a ring over the window; once round is enough.
  for (int guard = 0; guard < 10000; ++guard) {
    w = w->nextInFocusChain();
    if (!w || w == from) return nullptr;
    if (!isAncestorOf(w) || !w->isEnabled() || !w->isVisibleTo(window())) continue;
    // TabFocus is one bit of the policy. The discrepancy edits and the vote total have ClickFocus,
    // which lacks it, so after PRD_BAL_VOID the next stop is the grid.
    if ((w->focusPolicy() & Qt::TabFocus) != Qt::TabFocus) continue;
    if (qobject_cast<TDBEdit*>(w) || w == dbGridKandidates) return w;
  }
  return nullptr;
}

// Leads from a discrepancy edit back to the item where entry continues. The target is not taken
// directly: it must turn up on the walk through NextEntryControl, which proves that it is enabled
// and shown. On false, next is left untouched.
bool TfrProtocol::GetNextControlAfterAkt(QWidget* control, QWidget*& next) {
  QWidget* target = nullptr;
  if (control == dbedPRD_AKT_BALOVKVD || control == dbedPRD_AKT_BAL)
    target = dbedPRD_LIST_VOTER;
  else if (control == dbedPRD_AKT_GETBAL)
    target = dbedPRD_BAL_NOCALC;
  else if (control == dbedPRD_AKT_VOTER)
    target = dbedPRD_BAL_VOID;
  if (!target) return false;
  QWidget* w = control;
  // The walk may pass the grid and go round the window before it reaches an item higher up the
  // page. The limit ends it when the target cannot be reached.
  for (int guard = 0; guard < 64; ++guard) {
    w = NextEntryControl(w);
    if (!w) return false;
    if (w == target) {
      next = w;
      return true;
    }
  }
  return false;
}

namespace {
// Gives control the focus with its whole text selected, so that what is
// typed next replaces the figure shown. The line edit selects itself when
// its window is active; the selection is made here as well, since a window
// that is not active (no window manager) gets no focus-in event.
void FocusEntry(QWidget* control) {
  control->setFocus(Qt::TabFocusReason);
  if (auto* edit = qobject_cast<QLineEdit*>(control)) edit->selectAll();
}
}  // namespace

void TfrProtocol::dbControlKeyDown(QWidget* control) {
  // The move starts from the widget that has the focus; control is used only when no widget has
  // it, as in a window that is not active.
  QWidget* active = QApplication::focusWidget();
  if (!active) active = control;
  // With the focus on the tab bar rather than inside the page, Enter moves nothing.
  if (active == pcRegion || (pcRegion && pcRegion->isAncestorOf(active) && !tbTrRegion->isAncestorOf(active)))
    return;
  // Relies on the object names given by AddEdit. When the target cannot be reached, the focus
  // stays where it is.
  if (active->objectName().contains(QLatin1String("AKT"))) {
    QWidget* next = nullptr;
    if (GetNextControlAfterAkt(active, next)) FocusEntry(next);
    return;
  }
  QWidget* next = NextEntryControl(active);
  if (!next) return;
  FocusEntry(next);
  if (next == dbGridKandidates && taKandidates_->Active()) {
    // The vote column of the first candidate.
    const int column = dbGridKandidates->Model().columnCount() - 1;
    const QModelIndex current = dbGridKandidates->currentIndex();
    // The row is -1 while no cell is current, hence the maximum with 0. First then moves the table
    // to the first candidate, whichever row was current before.
    dbGridKandidates->setCurrentIndex(dbGridKandidates->Model().index(std::max(0, current.row()), column));
    taKandidates_->First();
  }
}

// Checked on key release, because the key press filter sees the typed character but not where it
// lands. "-12" stays, while "12-3" (minus not in front) and "--5" (two of them) are replaced by
// "0".
void TfrProtocol::dbControl2KeyUp(TDBEdit* edit) {
  const QString text = edit->text();
  if (text.indexOf(QLatin1Char('-')) > 0 || text.count(QLatin1Char('-')) > 1) edit->SetEditText(QStringLiteral("0"));
}

bool TfrProtocol::GridAccepts(QChar c) const {
  TField* field = dbGridKandidates->SelectedField();
  // The restriction applies to the vote column alone; with another column or no field selected,
  // every character is let through.
  if (!field || field->FieldName() != "KND_VOTE_COUNT") return true;
  // isDigit is also true for the digits of other scripts, so the range is limited to ASCII.
  return c.isDigit() && c.unicode() < 128;
}

// Shared by the grid and its cell editor. At the end of the table Enter does nothing; it does not
// return to the first candidate.
void TfrProtocol::dbGridKeyDown() {
  if (taKandidates_->Active() && !taKandidates_->Eof()) taKandidates_->Next();
}

bool TfrProtocol::ScrollBoxMouseWheel(QObject* watched, QWheelEvent* event) {
  // Only over the scroll box itself; over a child control the wheel is the
  // control's, and the box does not scroll.
  if (scrollContent_->childAt(event->position().toPoint()) != nullptr) return true;
  int delta = event->angleDelta().y();
  // A sideways wheel reports its movement in x and leaves y at zero.
  if (delta == 0) delta = event->angleDelta().x();
  // A wheel notch is 120 units. Smaller movements give zero steps and are dropped, not added up.
  const int steps = delta / 120;
  if (steps == 0) return true;
  const bool horizontal = (event->modifiers() & Qt::ShiftModifier) != 0;
  QScrollBar* bar = horizontal ? sbKandidates->horizontalScrollBar() : sbKandidates->verticalScrollBar();
  // Towards the user (negative) scrolls down or right.
  const int lines = -steps * QApplication::wheelScrollLines() * 5;
  // One notch towards the user with 3 lines per notch gives 1 * 3 * 5 = 15 lines of 8 pixels, so
  // the box moves by 120. The scroll bar keeps the value within its range.
  bar->setValue(bar->value() + lines * bar->singleStep());
  return true;
}

// Sorts the events by the widget watched: wheel and resize for the content, resize for the scroll
// box, keys for the grid and the edits. Returning true swallows an event; false lets the widget
// handle it.
bool TfrProtocol::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == scrollContent_) {
    if (type == QEvent::Wheel) return ScrollBoxMouseWheel(watched, static_cast<QWheelEvent*>(event));
    // A new content size changes the widths of the groups, while a new box size, handled below,
    // changes the minimum height.
    if (type == QEvent::Resize) LayoutGroups();
    return QWidget::eventFilter(watched, event);
  }
  if (watched == sbKandidates) {
    if (type == QEvent::Resize) ApplyScrollRange();
    return QWidget::eventFilter(watched, event);
  }
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return QWidget::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  if (watched == dbGridKandidates) {
    if (type != QEvent::KeyPress) return false;
    if (IsEnter(key)) {
      dbGridKeyDown();
      return true;
    }
    const QChar c = TypedChar(key);
    // Only printable characters are refused, so arrows, Tab and Escape still reach the grid.
    return !c.isNull() && c.isPrint() && !GridAccepts(c);
  }
  auto* edit = qobject_cast<QLineEdit*>(watched);
  if (!edit) return QWidget::eventFilter(watched, event);
  const bool discrepancy =
      std::find(discrepancyEdits_.begin(), discrepancyEdits_.end(), watched) != discrepancyEdits_.end();
  if (type == QEvent::KeyRelease) {
    // The cast holds because discrepancyEdits_ contains nothing but edits made by AddEdit.
    if (discrepancy) dbControl2KeyUp(static_cast<TDBEdit*>(edit));
    return false;
  }
  if (IsEnter(key)) {
    // The read-only total takes no part in the entry order, so Enter there is left to the edit
    // itself.
    if (edit == edPRD_VOTE_TOTAL) return false;
    dbControlKeyDown(edit);
    return true;
  }
  // Only digits (and a minus in a discrepancy edit) are typed; a paste could
  // bring any text and is refused like the characters it holds.
  if (key->matches(QKeySequence::Paste)) return true;
  const QChar c = TypedChar(key);
  if (c.isNull() || !c.isPrint()) return false;
  const bool accepted = (c.isDigit() && c.unicode() < 128) || (discrepancy && c == QLatin1Char('-'));
  return !accepted;
}

void TfrProtocol::pFormControl() {
  // Pending edits are posted first, so that the control queries can see the figures just entered.
  if (IsEditing()) pSaveDataSets();
  pCheckControlBalance();
  QString text;
  GetErrorText(text);
  // The text already holds the messages. ControlDialogKind is not reset here, and the dialog below
  // still needs it.
  ClearControlMessages();
  if (!text.isEmpty())
    messenger_.MessageDlgScroll(text, ControlDialogKind, mbOKClipboard);
  else
    messenger_.MessageDlg(Utf8(texts::kNoErrorsFound), mtInformation, mbOKOnly);
}

// Runs the query of each control that the filter admits and takes a result above zero as a
// violation. Results of 0, 2 and no value from three controls, for example, leave one message,
// that of the second.
void TfrProtocol::pCheckControlBalance() {
  ClearControlMessages();
  ControlDialogKind = mtWarning;
  try {
    taControlList_->Close();
    if (data_.Connected()) {
      // Closes the table on every way out of the block. If a query throws, the destructor runs
      // before the catch handler shows its message.
      struct TCloser {
        TDataSet& table;
        ~TCloser() { table.Close(); }
      } closer{*taControlList_};
      taControlList_->Open();
      taControlList_->First();
      // The fields are looked up once; after each Next they give the values of the new current
      // row.
      TField& sqlField = taControlList_->FieldByName("CNT_SQL");
      TField& messageField = taControlList_->FieldByName("CNT_MESSAGE");
      TField& typeField = taControlList_->FieldByName("CNT_TYPE");
      while (!taControlList_->Eof()) {
        const std::string sql = sqlField.AsString();
        TVariant result;
        data_.ReturnExecSQL(TVariant(int32_t{1}), sql, {}, result);
        if (AboveZero(result)) {
          ControlMessages.push_back(QString::fromStdString(AnsiToUtf8(messageField.AsString())));
          // The kind starts as a warning and is only ever raised: a single violated control of
          // type "E" turns the whole report into an error, whatever follows.
          if (typeField.AsString() == "E") ControlDialogKind = mtError;
        }
        taControlList_->Next();
      }
    }
  } catch (...) {
    messenger_.MessageDlg(Utf8(texts::kControlRunError), mtError, mbOKOnly);
  }
}

// Puts a line of dashes between the messages and below the header, so messages A and B give
// header, dashes, A, dashes, B. With no messages the text stays empty, which pFormControl takes as
// nothing to report.
void TfrProtocol::GetErrorText(QString& text) const {
  const QString crlf = QStringLiteral("\r\n");
  const QString dashes = Utf8(texts::kControlDashes);
  text.clear();
  for (const QString& message : ControlMessages) {
    if (text.isEmpty())
      text = message;
    else
      text += crlf + dashes + crlf + message;
  }
  if (!text.isEmpty()) text = Utf8(texts::kControlHeader) + crlf + dashes + crlf + text;
}

}  // namespace tarvelon
