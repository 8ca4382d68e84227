// Prints the drive letter the window gives the file system holding each
// PATH, a line each, all from one reading of the drive table, so that
// letters compared with each other come from one table whatever other
// programs mount meanwhile (nothing, exit 1, where a path is not on a
// drive). For the end-to-end tests, which type that letter as a user would.
#include <cstdio>
#include <string>

#include "drive_table.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const pelorin::DriveTable table = pelorin::DriveTable::Read();
  for (int i = 1; i < argc; ++i) {
    const char letter = table.LetterOf(std::string(argv[i]));
    if (letter == 0) return 1;
    std::printf("%c\n", letter);
  }
  return 0;
}
