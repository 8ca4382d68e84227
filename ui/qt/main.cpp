#include <array>
#include <cstdio>
#include <cstdlib>

#include "application.h"
#include "scan_state.h"
#include "upelorin.h"
#include "watched_drives.h"

int main(int /*argc*/, char** argv) {
  // The program reads no command line: Qt is given the program's name alone,
  // so that no option of Qt's retitles or rearranges the window. The
  // environment still chooses the platform plugin.
  int qtArgc = 1;
  std::array<char*, 2> qtArgv = {argv[0], nullptr};
  pelorin::TApplication app(qtArgc, qtArgv.data());
  int status = 0;
  {
    pelorin::Tfprincipal fprincipal(pelorin::WatchDrives());
    fprincipal.show();
    status = pelorin::TApplication::exec();
    // Closing the window ends the program without waiting for a running
    // scan: its worker ends with the process, and nothing it owns is torn
    // down under it.
    if (pelorin::ScanState.worker && !pelorin::ScanState.worker->Finished()) {
      std::fflush(nullptr);
      std::_Exit(status);
    }
  }
  return status;
}
