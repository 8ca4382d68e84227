#include <cstdio>
#include <cstdlib>

#include "application.h"
#include "drive_table.h"
#include "scan_state.h"
#include "upelorin.h"

int main(int argc, char** argv) {
  pelorin::TApplication app(argc, argv);
  int status = 0;
  {
    pelorin::Tfprincipal fprincipal(pelorin::DriveTable::Read());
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
