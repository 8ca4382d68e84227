// Prints the drive letter the window gives the file system holding PATH
// (nothing, exit 1, when it is not a drive). For the end-to-end tests, which
// type that letter as a user would.
#include <cstdio>
#include <string>

#include "drive_table.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const char letter = pelorin::DriveTable::Read().LetterOf(std::string(argv[1]));
  if (letter == 0) return 1;
  std::printf("%c\n", letter);
  return 0;
}
