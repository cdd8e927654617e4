#include "app/fmAbout.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QIcon>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "app/AppTexts.h"
#include "app/Desktop.h"
#include "tarvelon_deployment.h"

namespace tarvelon {

namespace {
constexpr int kClientWidth = 289;
constexpr int kClientHeight = 299;

// The page's address as the label shows it: without scheme and final slash.
QString ShownAddress(const QString& page) {
  const QUrl url(page);
  QString shown = url.host().isEmpty() ? page : url.host() + url.path();
  if (shown.endsWith(QLatin1Char('/'))) shown.chop(1);
  return shown;
}
}  // namespace

TLinkLabel::TLinkLabel(const QString& text, int tag, QWidget* parent) : QLabel(text, parent), tag_(tag) {
  QFont f = font();
  f.setUnderline(true);
  setFont(f);
  setCursor(Qt::PointingHandCursor);
}

QColor TLinkLabel::Colour() const { return palette().color(QPalette::WindowText); }

void TLinkLabel::SetColour(const QColor& colour) {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, colour);
  setPalette(p);
}

void TLinkLabel::mousePressEvent(QMouseEvent* event) {
  emit Pressed(this);
  event->accept();
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  emit Released(this);
  if (rect().contains(event->position().toPoint())) emit Clicked(this);
  event->accept();
}

QString TfmAbout::PageOfTag(int tag) {
  return QString::fromUtf8(tag == 0 ? deployment::kMakerPage : deployment::kCommissionPage);
}

TfmAbout::TfmAbout(QWidget* owner, IDesktop& desktop) : QDialog(owner), desktop_(desktop) {
  // A dialog frame: caption and close box, no minimise or maximise box.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromUtf8(texts::kActionAbout));
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 8);
  layout->setSpacing(4);
  // The top band: the name between the two logos.
  auto* band = new QWidget(this);
  band->setFixedSize(kClientWidth, 81);
  auto* bandLayout = new QHBoxLayout(band);
  bandLayout->setContentsMargins(4, 4, 4, 4);
  auto logo = [band](const char* file, int width, int height) {
    auto* l = new QLabel(band);
    l->setFixedSize(width, height);
    l->setPixmap(QIcon(QString::fromLatin1(file)).pixmap(QSize(width, height)));
    return l;
  };
  QLabel* leftLogo = logo(":/icons/logo_left.svg", 66, 70);
  leftLogo->setObjectName(QStringLiteral("imLogoLeft"));
  QLabel* rightLogo = logo(":/icons/logo_right.svg", 87, 53);
  rightLogo->setObjectName(QStringLiteral("imLogoRight"));
  QLabel* name = new QLabel(QString::fromUtf8(texts::kAboutProgramName), band);
  name->setObjectName(QStringLiteral("lbName"));
  QFont nameFont(QStringLiteral("Times New Roman"));
  nameFont.setPixelSize(19);
  nameFont.setBold(true);
  name->setFont(nameFont);
  QPalette black = name->palette();
  black.setColor(QPalette::WindowText, Qt::black);
  name->setPalette(black);
  name->setAlignment(Qt::AlignCenter);
  name->setWordWrap(true);
  bandLayout->addWidget(leftLogo, 0, Qt::AlignVCenter);
  bandLayout->addWidget(name, 1);
  bandLayout->addWidget(rightLogo, 0, Qt::AlignVCenter);
  layout->addWidget(band);

  auto* body = new QVBoxLayout();
  body->setContentsMargins(21, 0, 21, 0);
  body->setSpacing(4);
  Label9 = new QLabel(this);
  Label9->setObjectName(QStringLiteral("Label9"));
  Label9->setAlignment(Qt::AlignCenter);
  Label9->setWordWrap(true);
  Label9->setMinimumSize(246, 52);
  body->addWidget(Label9);
  Label10 = new QLabel(QString::fromUtf8(texts::kAboutDesignedDate), this);
  Label10->setObjectName(QStringLiteral("Label10"));
  Label10->setAlignment(Qt::AlignCenter);
  Label10->setMinimumHeight(Label10->sizeHint().height());
  body->addWidget(Label10);

  auto* grid = new QGridLayout();
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(4);
  auto caption = [this](const char* text) {
    auto* l = new QLabel(QString::fromUtf8(text), this);
    QFont bold = l->font();
    bold.setBold(true);
    l->setFont(bold);
    return l;
  };
  Label6 = new QLabel(this);
  Label6->setObjectName(QStringLiteral("Label6"));
  lbMaker = new QLabel(QString::fromUtf8(deployment::kMakerName), this);
  lbMaker->setObjectName(QStringLiteral("lbMaker"));
  lbMaker->setWordWrap(true);
  lbLink0 = new TLinkLabel(ShownAddress(PageOfTag(0)), 0, this);
  lbLink0->setObjectName(QStringLiteral("lbLink0"));
  lbLink1 = new TLinkLabel(ShownAddress(PageOfTag(1)), 1, this);
  lbLink1->setObjectName(QStringLiteral("lbLink1"));
  auto* links = new QVBoxLayout();
  links->setSpacing(2);
  links->addWidget(lbLink0);
  links->addWidget(lbLink1);
  grid->addWidget(caption(texts::kAboutVersion), 0, 0, Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(Label6, 0, 1);
  grid->addWidget(caption(texts::kAboutDeveloper), 1, 0, Qt::AlignLeft | Qt::AlignTop);
  grid->addWidget(lbMaker, 1, 1);
  grid->addWidget(caption(texts::kAboutWebPage), 2, 0, Qt::AlignLeft | Qt::AlignTop);
  grid->addLayout(links, 2, 1);
  grid->setColumnStretch(1, 1);
  body->addLayout(grid);
  layout->addLayout(body);
  layout->addStretch();

  btClose = new QPushButton(QString::fromUtf8(texts::kAboutClose), this);
  btClose->setObjectName(QStringLiteral("btClose"));
  btClose->setDefault(true);
  btClose->setAutoDefault(true);
  connect(btClose, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(btClose, 0, Qt::AlignCenter);

  for (TLinkLabel* link : {lbLink0, lbLink1}) {
    connect(link, &TLinkLabel::Pressed, this, &TfmAbout::LabelMouseDown);
    connect(link, &TLinkLabel::Released, this, &TfmAbout::LabelMouseUp);
    connect(link, &TLinkLabel::Clicked, this, &TfmAbout::LabelClick);
  }
  // The client area is 289 by 299; a long About text makes it taller.
  setFixedSize(kClientWidth, kClientHeight);
  FormCreate();
}

void TfmAbout::showEvent(QShowEvent* event) {
  // The texts are set after creation: the height follows what they need.
  const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kClientWidth)
                                                   : layout()->totalSizeHint().height();
  setFixedSize(kClientWidth, std::max(kClientHeight, needed));
  QDialog::showEvent(event);
}

void TfmAbout::FormCreate() {
  lbLink0->SetColour(Qt::blue);
  lbLink1->SetColour(Qt::blue);
}

void TfmAbout::LabelMouseDown(TLinkLabel* label) { label->SetColour(Qt::red); }

void TfmAbout::LabelMouseUp(TLinkLabel* label) { label->SetColour(QColor(0x80, 0x00, 0x80)); }

void TfmAbout::LabelClick(TLinkLabel* label) { desktop_.OpenUrl(QUrl(PageOfTag(label->Tag()))); }

}  // namespace tarvelon
