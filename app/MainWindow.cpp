#include "app/MainWindow.h"

#include <algorithm>

#include <QAction>
#include <QCloseEvent>
#include <QDialog>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/AppTexts.h"
#include "app/fmAbout.h"

namespace tarvelon {

namespace {

constexpr int kDesignedWidth = 880;
constexpr int kDesignedHeight = 780;

void AddSeparator(QToolBar* bar) {
  // A gap of 8 pixels with the platform's separator line.
  QAction* separator = bar->addSeparator();
  if (QWidget* w = bar->widgetForAction(separator)) w->setFixedWidth(8);
}

}  // namespace

TMainWindow::TMainWindow(IDataModule& data, IMessenger& messenger, const QString& exeFolder,
                         TfmMain::TFrameFactory frameFactory) {
  setWindowTitle(QString::fromUtf8(texts::kMainCaption));
  // The designed 8-point font, in the platform's family.
  QFont designed = font();
  designed.setPointSize(8);
  setFont(designed);
  setMinimumSize(kDesignedWidth, kDesignedHeight);
  resize(kDesignedWidth, kDesignedHeight);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(kDesignedWidth / 2, kDesignedHeight / 2));
  }

  for (int a = 0; a < kMainActionCount; ++a) {
    const TActionInfo& info = TfmMain::ActionInfo(static_cast<TMainAction>(a));
    QAction* action = new QAction(QIcon(QString::fromLatin1(info.iconFile)), QString::fromUtf8(info.caption), this);
    action->setObjectName(QString::fromLatin1(info.name));
    action->setProperty("category", QString::fromLatin1(info.category));
    action->setToolTip(QString::fromUtf8(info.caption));
    action->setStatusTip(QString::fromUtf8(info.caption));
    action->setShortcut(QKeySequence(QString::fromLatin1(info.shortcut), QKeySequence::PortableText));
    action->setShortcutContext(Qt::WindowShortcut);
    action->setEnabled(info.enabled);
    if (info.buttonText) action->setIconText(QString::fromUtf8(info.buttonText));
    const TMainAction which = static_cast<TMainAction>(a);
    connect(action, &QAction::triggered, this, [this, which] { logic_->Execute(which); });
    addAction(action);
    actions_[a] = action;
  }

  tbMenu_ = new QToolBar(this);
  tbMenu_->setObjectName(QStringLiteral("tbMenu"));
  tbMenu_->setMovable(false);
  tbMenu_->setFloatable(false);
  tbMenu_->setFixedHeight(57);
  tbMenu_->setIconSize(QSize(32, 32));
  tbMenu_->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  tbMenu_->setContextMenuPolicy(Qt::PreventContextMenu);
  tbMenu_->setStyleSheet(QStringLiteral("QToolBar#tbMenu { border-top: 1px solid palette(mid); "
                                        "border-bottom: 1px solid palette(mid); }"));
  AddSeparator(tbMenu_);
  // All buttons share one size, 124 by 52 as designed; like a toolbar that
  // shows captions, the common width grows to fit the widest caption.
  int buttonWidth = 124;
  std::array<QWidget*, kMainActionCount> buttons{};
  for (int a = 0; a < kMainActionCount; ++a) {
    tbMenu_->addAction(actions_[a]);
    const TActionInfo& info = TfmMain::ActionInfo(static_cast<TMainAction>(a));
    if (QWidget* button = tbMenu_->widgetForAction(actions_[a])) {
      button->setObjectName(QString::fromLatin1(info.buttonName));
      buttonWidth = std::max(buttonWidth, button->sizeHint().width());
      buttons[a] = button;
    }
    if (info.separatorAfter) AddSeparator(tbMenu_);
  }
  for (QWidget* button : buttons)
    if (button) button->setFixedSize(buttonWidth, 52);
  addToolBar(Qt::TopToolBarArea, tbMenu_);

  pnFrame_ = new QWidget(this);
  pnFrame_->setObjectName(QStringLiteral("pnFrame"));
  QVBoxLayout* layout = new QVBoxLayout(pnFrame_);
  layout->setContentsMargins(0, 0, 0, 0);
  setCentralWidget(pnFrame_);

  QStatusBar* bar = new QStatusBar(this);
  bar->setObjectName(QStringLiteral("sbStatusBar"));
  bar->setFixedHeight(19);
  bar->setSizeGripEnabled(false);
  setStatusBar(bar);

  logic_ = std::make_unique<TfmMain>(data, messenger, exeFolder, *this, std::move(frameFactory));
  logic_->FormCreate();
}

TMainWindow::~TMainWindow() = default;

void TMainWindow::SetCaption(const QString& caption) { setWindowTitle(caption); }

void TMainWindow::SetMaximized() { setWindowState(windowState() | Qt::WindowMaximized); }

void TMainWindow::ActionsChanged() {
  for (int a = 0; a < kMainActionCount; ++a) actions_[a]->setEnabled(logic_->ActionEnabled(static_cast<TMainAction>(a)));
}

void TMainWindow::ShowStatusHint(const QString& hint) {
  if (hint.isEmpty())
    statusBar()->clearMessage();
  else
    statusBar()->showMessage(hint);
}

void TMainWindow::PlaceFrame(QWidget* frame) {
  if (frame) pnFrame_->layout()->addWidget(frame);
}

void TMainWindow::CloseWindow() { close(); }

void TMainWindow::ShowAbout(const QString& versionText, const QString& dateText, const QString& aboutText) {
  TfmAbout about(this, logic_->Desktop());
  about.Label6->setText(versionText);
  about.Label9->setText(aboutText);
  about.Label10->setText(dateText);
  about.exec();
}

bool TMainWindow::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    if (logic_) logic_->ShowHint(static_cast<QStatusTipEvent*>(event)->tip());
    return true;
  }
  return QMainWindow::event(event);
}

void TMainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (!shown_) {
    shown_ = true;
    logic_->FormShow();
  }
}

void TMainWindow::closeEvent(QCloseEvent* event) {
  if (logic_->FormCloseQuery())
    event->accept();
  else
    event->ignore();
}

}  // namespace tarvelon
