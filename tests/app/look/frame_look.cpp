// Shows the program's windows on data in memory and saves pictures of them,
// to be looked at: the main window with the entry frame after a protocol
// was typed, the control report, the clear question and the About window.
// Not a test; run it under a display (xvfb-run), with QT_SCALE_FACTOR for
// other scalings:
//   frame_look <output folder> [<demo candidate list>]
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <cstdio>

#include "app/AppTexts.h"
#include "app/DataFile.h"
#include "app/MainWindow.h"
#include "app/UkrDialogs.h"
#include "app/dataaware/DBEdit.h"
#include "app/dataaware/DBGrid.h"
#include "app/fmAbout.h"
#include "app/frProtocol.h"
#include "tarvelon_settings.h"
#include "tests/app/Fakes.h"
#include "tests/app/FrameFixture.h"

using namespace tarvelon;
using namespace tarvelon::testing;

namespace {

QString out;

void Save(QWidget* w, const char* name) {
  QApplication::processEvents();
  QTest::qWait(50);
  const QString path = out + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
  if (!w->grab().save(path)) std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
}

void Key(Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); }
void Type(const QString& text) {
  for (QChar c : text) QTest::keyClicks(QApplication::focusWidget(), QString(c));
}

// A messenger that shows nothing and keeps the last text and kind.
class TKeepingMessenger : public TRecordingMessenger {
 public:
  using TRecordingMessenger::TRecordingMessenger;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: frame_look <output folder> [<candidate list>]\n");
    return 2;
  }
  out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);

  std::vector<std::string> names;
  if (argc > 2) {
    QFile list(QString::fromLocal8Bit(argv[2]));
    if (list.open(QIODevice::ReadOnly)) {
      QTextStream in(&list);
      while (!in.atEnd()) {
        const QString line = in.readLine();
        const int tab = line.indexOf(QLatin1Char('\t'));
        if (tab > 0) names.push_back(line.mid(tab + 1).toStdString());
      }
    }
  }
  if (names.empty())
    for (int i = 1; i <= 22; ++i) names.push_back("Кандидат " + std::to_string(i));

  TMemoryFrameTables tables;
  tables.Candidates = names;
  tables.Rules = {
      {"E",
       "Різниця п.1 (кількість виборчих бюлетенів, одержаних ДВК) та суми п.4 (кількість невикористаних бюлетенів) і "
       "п.7 (загальна кількість виборців, які отримали бюлетені) повинна дорівнювати розбіжності у даних №2 (ч.14 "
       "ст.78 Закону України «Про вибори Президента України»).",
       "R2"},
      {"E",
       "п.5 (кількість виборців, які отримали виборчі бюлетені у приміщенні для голосування) не може перевищувати п.2 "
       "(кількість виборців, внесених до списку виборців).",
       "R5"},
      {"W",
       "Розбіжність у даних №2 не дорівнює 0: складіть акт і додайте його до протоколу (ч.14 ст.78 Закону України «Про "
       "вибори Президента України»).",
       "R11"},
      {"W", "п.2 (кількість виборців, внесених до списку виборців) не заповнено.", "R15"},
  };
  TMemoryFrameData data(tables);
  for (const char* sql : {"R2", "R5", "R11", "R15"}) data.Results[sql] = TMemoryFrameData::Value(int32_t{1});
  data.Params["ABOUT"] = Utf8ToAnsi(
      "Програма перевірки протоколу дільничної виборчої комісії про підрахунок голосів виборців.");
  TLog log;
  TKeepingMessenger messenger(log);

  QTemporaryDir folder;
  std::vector<TCandidate> candidates;
  for (size_t i = 0; i < names.size(); ++i) candidates.push_back({static_cast<int32_t>(i + 1), Utf8ToAnsi(names[i])});
  TDataFileHeader header;
  header.version = 1;
  header.date = DataStrToDateTime("31.03.2024 08:00:05");
  header.district = 12;
  header.dataType = 1;
  QFile file(folder.filePath(QStringLiteral("kandidate.dat")));
  if (!file.open(QIODevice::WriteOnly)) return 1;
  const std::string content = EncodeDataFile(header, candidates, settings::DataFileKey());
  file.write(content.data(), static_cast<qint64>(content.size()));
  file.close();

  TfrProtocol* frame = nullptr;
  TMainWindow window(data, messenger, folder.path() + QLatin1Char('/'), [&](TfmMain& owner) {
    auto made = std::make_unique<TfrProtocol>(data, messenger, tables, [&owner] { owner.pCheckActions(); });
    frame = made.get();
    return made;
  });
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) return 1;
  window.activateWindow();
  QTest::qWait(100);
  if (!frame) {
    std::fprintf(stderr, "no frame\n");
    return 1;
  }
  Save(&window, "01_frame_empty");

  // The operator types the protocol from the keyboard alone.
  frame->FocusFirstEntry();
  QApplication::processEvents();
  for (const char* figure : {"1500", "1500", "1410", "40", "380", "1180", "30", "1210", "12", "1198", "20"}) {
    Type(QString::fromLatin1(figure));
    Key(Qt::Key_Return);
  }
  int votes = 100;
  for (size_t i = 0; i < 5; ++i) {
    Type(QString::number(votes));
    votes -= 10;
    Key(Qt::Key_Return);
  }
  frame->dbedPRD_AKT_BAL->setFocus();
  QApplication::processEvents();
  frame->dbedPRD_AKT_BAL->selectAll();
  Type(QStringLiteral("-3"));
  Save(&window, "02_frame_typed");
  frame->sbKandidates->verticalScrollBar()->setValue(frame->sbKandidates->verticalScrollBar()->maximum());
  Save(&window, "03_frame_scrolled");
  frame->sbKandidates->verticalScrollBar()->setValue(0);

  // F7: the report.
  window.Action(acControl)->trigger();
  const TShownMessage report = messenger.shown.back();
  {
    ScrollNextMessageBox = true;
    auto box = CreateUkrMessageDialog(report.text, static_cast<TMsgDlgType>(report.kind), report.buttons);
    box->show();
    Save(box.get(), "04_report");
  }
  {
    auto box = CreateUkrMessageDialog(QString::fromUtf8(texts::kClearQuestion), mtConfirmation, mbYesNo);
    box->show();
    Save(box.get(), "05_clear_question");
  }
  {
    auto box = CreateUkrMessageDialog(QString::fromUtf8(texts::kNoErrorsFound), mtInformation, mbOKOnly);
    box->show();
    Save(box.get(), "06_no_errors");
  }
  {
    TfmAbout about(&window, window.Logic().Desktop());
    about.Label6->setText(QStringLiteral("1.0.0.0"));
    std::string aboutText;
    data.GetParamValue("", "ABOUT", aboutText);
    about.Label9->setText(QString::fromStdString(AnsiToUtf8(aboutText)));
    about.Label10->setText(QStringLiteral("31.03.2024 08:00:05"));
    about.show();
    Save(&about, "07_about");
  }
  std::printf("total %s, report kind %d\n", frame->edPRD_VOTE_TOTAL->text().toUtf8().constData(), report.kind);
  window.Logic().CloseFrame();
  return 0;
}
