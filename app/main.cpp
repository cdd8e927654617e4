// The program tarvelon. It reads no command line and no environment; its two
// files lie beside the executable.
#include <QApplication>

#include "app/Application.h"
#include "app/ComponentDialogs.h"
#include "app/MainWindow.h"
#include "app/Messenger.h"
#include "app/ProgramStart.h"
#include "app/dmData.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  // The database components ask through the program's windows.
  tarvelon::TQtComponentDialogs componentDialogs;
  tarvelon::SetComponentDialogs(&componentDialogs);
  tarvelon::TDialogMessenger messenger;
  tarvelon::TProgramStart start;
  start.messenger = &messenger;
  start.exeFolder = tarvelon::ExecutableFolder();
  start.createDataModule = [&] { return std::make_unique<tarvelon::TdmData>(messenger, start.exeFolder); };
  start.runMainWindow = [&](tarvelon::IDataModule& data) {
    tarvelon::TMainWindow window(data, messenger, start.exeFolder);
    window.show();
    return QApplication::exec();
  };
  const int code = tarvelon::RunProgram(start);
  tarvelon::SetComponentDialogs(nullptr);
  return code;
}
