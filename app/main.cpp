// The program tarvelon. It reads no command line and no environment; its two
// files lie beside the executable.
#include <QApplication>

#include "app/Application.h"
#include "app/ComponentDialogs.h"
#include "app/MainWindow.h"
#include "app/Messenger.h"
#include "app/ProgramStart.h"
#include "app/dmData.h"
#include "app/frProtocol.h"
#include "components/ABSSQLQueryProcessor.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The database components ask through the program's windows.
  tarvelon::TQtComponentDialogs componentDialogs;
  tarvelon::SetComponentDialogs(&componentDialogs);
  // Every query of the program runs through the engine's SQL processor.
  tarvelon::InstallSQLQueryProcessor();
  tarvelon::TDialogMessenger messenger;
  tarvelon::TProgramStart start;
  start.messenger = &messenger;
  start.exeFolder = tarvelon::ExecutableFolder();
  tarvelon::TdmData* module = nullptr;
  start.createDataModule = [&] {
    auto made = std::make_unique<tarvelon::TdmData>(messenger, start.exeFolder);
    module = made.get();
    return made;
  };
  start.runMainWindow = [&](tarvelon::IDataModule& data) {
    // The entry frame works on the data module's database.
    auto frames = [&](tarvelon::TfmMain& owner) {
      return std::make_unique<tarvelon::TfrProtocol>(data, messenger, *module, [&owner] { owner.pCheckActions(); });
    };
    tarvelon::TMainWindow window(data, messenger, start.exeFolder, frames);
    window.show();
    return QApplication::exec();
  };
  const int code = tarvelon::RunProgram(start);
  tarvelon::SetComponentDialogs(nullptr);
  return code;
}
