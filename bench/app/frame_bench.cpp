// The entry frame's control check and the window's start, on tables in
// memory (offscreen platform). The rules' statements are answered at once,
// so the figures are the frame's own share: reading the rule table, the
// comparisons and the report text.
#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

#include "app/DataFile.h"
#include "app/MainWindow.h"
#include "app/frProtocol.h"
#include "tarvelon_settings.h"
#include "tests/app/Fakes.h"
#include "tests/app/FrameFixture.h"

namespace tarvelon::testing {
namespace {

std::vector<std::string> Candidates() {
  std::vector<std::string> names;
  for (int i = 1; i <= 22; ++i) names.push_back("Кандидат " + std::to_string(i));
  return names;
}

// The demo's sixteen rules (nine errors, seven warnings), repeated to count,
// each firing, with messages as long as the demo's.
void AddRules(TMemoryFrameTables& tables, TMemoryFrameData& data, int count) {
  const std::string message =
      "Різниця п.1 (кількість виборчих бюлетенів, одержаних ДВК) та суми п.4 (кількість невикористаних бюлетенів) і "
      "п.7 (загальна кількість виборців, які отримали бюлетені) повинна дорівнювати розбіжності у даних №2.";
  for (int i = 0; i < count; ++i) {
    const std::string sql = "RULE " + std::to_string(i);
    tables.Rules.push_back({i % 16 < 9 ? "E" : "W", message, sql, "A"});
    data.Results[sql] = TMemoryFrameData::Value(int32_t{1});
  }
}

void BM_ControlCheck(benchmark::State& state) {
  TMemoryFrameTables tables;
  tables.Candidates = Candidates();
  TMemoryFrameData data(tables);
  AddRules(tables, data, static_cast<int>(state.range(0)));
  TLog log;
  TRecordingMessenger messenger(log);
  TfrProtocol frame(data, messenger, tables, nullptr);
  frame.InitFrame();
  for (auto _ : state) {
    frame.pCheckControlBalance();
    QString text;
    frame.GetErrorText(text);
    frame.ClearControlMessages();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_ControlCheck)->Name("ControlCheck/ours")->Arg(16)->Arg(50)->Unit(benchmark::kMicrosecond);

void BM_StartToWindow(benchmark::State& state) {
  QTemporaryDir dir;
  std::vector<TCandidate> candidates;
  for (int i = 1; i <= 22; ++i) candidates.push_back({i, "Candidate " + std::to_string(i)});
  TDataFileHeader header;
  header.version = 1;
  header.date = DataStrToDateTime("31.03.2024 08:00:05");
  header.district = 12;
  header.dataType = 1;
  QFile file(dir.filePath(QStringLiteral("kandidate.dat")));
  if (!file.open(QIODevice::WriteOnly)) {
    state.SkipWithError("cannot write the data file");
    return;
  }
  const std::string content = EncodeDataFile(header, candidates, settings::DataFileKey());
  file.write(content.data(), static_cast<qint64>(content.size()));
  file.close();
  for (auto _ : state) {
    TMemoryFrameTables tables;
    tables.Candidates = Candidates();
    TMemoryFrameData data(tables);
    TLog log;
    TRecordingMessenger messenger(log);
    TMainWindow window(data, messenger, dir.path() + QLatin1Char('/'), [&](TfmMain& owner) {
      return std::make_unique<TfrProtocol>(data, messenger, tables, [&owner] { owner.pCheckActions(); });
    });
    window.show();
    QApplication::processEvents();
    benchmark::DoNotOptimize(window.Logic().ProtocolFrame());
    state.PauseTiming();
    window.Logic().CloseFrame();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartToWindow)->Name("StartToWindow/ours")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvelon::testing

// The benchmarks run inside one QApplication on the offscreen platform.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
