// The control check and the program's start on the demo database the build
// makes, through the engine's SQL processor (offscreen platform): F7's
// pCheckControlBalance from the first rule to the report text, with the
// demo's 16 rules and with 50 (the demo's repeated), on a correct protocol
// of 22 candidates; and from the program's start steps to the shown main
// window with the frame filled, on a copy of the demo folder.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "app/MainWindow.h"
#include "app/ProgramStart.h"
#include "app/dmData.h"
#include "app/fmMain.h"
#include "app/frProtocol.h"
#include "components/ABSSQLQueryProcessor.h"
#include "tests/app/Fakes.h"

namespace tarvelon::testing {
namespace {

// A copy of the demo folder (protocol.abs and kandidate.dat).
QString DemoFolder(QTemporaryDir& dir) {
  const QString folder = dir.path() + QLatin1Char('/');
  QFile::remove(folder + "protocol.abs");
  QFile::remove(folder + "kandidate.dat");
  std::filesystem::copy_file(TARVELON_DEMO_DATABASE, (folder + "protocol.abs").toStdString());
  std::filesystem::copy_file(TARVELON_DEMO_KANDIDATE_FILE, (folder + "kandidate.dat").toStdString());
  return folder;
}

void BM_ControlCheckDemo(benchmark::State& state) {
  InstallSQLQueryProcessor();
  QTemporaryDir dir;
  const QString folder = DemoFolder(dir);
  TLog log;
  TRecordingMessenger messenger(log);
  TdmData data(messenger, folder);
  TRecordingView view(log);
  TfmMain start(data, messenger, folder, view);
  if (!data.Connected() || !start.GetDataFile()) {
    state.SkipWithError("the demo database does not open");
    return;
  }
  // A correct protocol; the rules repeated up to the count asked.
  data.RunExecSQL(
      "UPDATE t_protocol_dvk SET PRD_TVO_BAL_TOTAL = 1000, PRD_BAL_IN = 1000, PRD_LIST_VOTER = 900, "
      "PRD_ADDLIST_VOTER = 20, PRD_BAL_UNUSED = 200, PRD_IN_VOTER = 780, PRD_OUT_VOTER = 20, PRD_BAL_VOTER = 800, "
      "PRD_BAL_NOCALC = 5, PRD_VOTER_ELECT = 795, PRD_BAL_VOID = 15 WHERE PRD_TYPE = 1",
      {});
  data.RunExecSQL("UPDATE t_kandidate SET KND_VOTE_COUNT = 780 WHERE KND_ID = 1", {});
  for (int64_t id = 17; id <= state.range(0); ++id)
    data.RunExecSQL(
        "INSERT INTO t_control_list (CNT_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, "
        "CNT_TVO) SELECT :NEW_ID, CNT_TYPE, CNT_RPD, CNT_MESSAGE, CNT_NAME, CNT_SQL, CNT_ST, CNT_ELECTION, CNT_TVO "
        "FROM t_control_list WHERE CNT_ID = :OLD_ID",
        {int32_t(id), int32_t((id - 1) % 16 + 1)});
  TfrProtocol frame(data, messenger, data, nullptr);
  frame.InitFrame();
  for (auto _ : state) {
    frame.pCheckControlBalance();
    QString text;
    frame.GetErrorText(text);
    frame.ClearControlMessages();
    benchmark::DoNotOptimize(text);
  }
  state.counters["rules"] = static_cast<double>(state.range(0));
  frame.pCloseDataSets();
  SetQueryProcessorFactory(nullptr);
}
BENCHMARK(BM_ControlCheckDemo)->Name("ControlCheck/demo")->Arg(16)->Arg(50)->Unit(benchmark::kMillisecond);

void BM_StartToWindowDemo(benchmark::State& state) {
  InstallSQLQueryProcessor();
  QTemporaryDir dir;
  for (auto _ : state) {
    state.PauseTiming();
    const QString folder = DemoFolder(dir);
    state.ResumeTiming();
    TLog log;
    TRecordingMessenger messenger(log);
    TProgramStart start;
    start.messenger = &messenger;
    start.exeFolder = folder;
    TdmData* module = nullptr;
    start.createDataModule = [&] {
      auto made = std::make_unique<TdmData>(messenger, folder);
      module = made.get();
      return made;
    };
    start.runMainWindow = [&](IDataModule& data) {
      TMainWindow window(data, messenger, folder, [&](TfmMain& owner) {
        return std::make_unique<TfrProtocol>(data, messenger, *module, [&owner] { owner.pCheckActions(); });
      });
      window.show();
      QApplication::processEvents();
      benchmark::DoNotOptimize(window.Logic().ProtocolFrame());
      state.PauseTiming();
      window.Logic().CloseFrame();
      state.ResumeTiming();
      return 0;
    };
    RunProgram(start);
    if (!messenger.shown.empty()) {
      state.SkipWithError("the start reported a message");
      break;
    }
  }
  SetQueryProcessorFactory(nullptr);
}
BENCHMARK(BM_StartToWindowDemo)->Name("StartToWindow/demo")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvelon::testing
