// Holds a file open with no sharing, as a program that locks its file
// does, until its standard input closes: a locked file for the end-to-end
// tests. With --share-read-write, as a reader that lets others read and
// write but not delete or rename over it (Go's os.Open) holds it.
#include <windows.h>

#include <cstdio>
#include <cwchar>

#include "detached_thread.h"

namespace {

int Hold(int argc, wchar_t** argv) {
  if (argc != 2 && !(argc == 3 && std::wcscmp(argv[2], L"--share-read-write") == 0)) return 2;
  const DWORD share = argc == 3 ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
  HANDLE file = ::CreateFileW(argv[1], GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  std::puts("held");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  ::CloseHandle(file);
  return 0;
}

}  // namespace

// Ends as the programs it stands beside end under Wine (FinishMain).
int wmain(int argc, wchar_t** argv) { return pelorin::FinishMain(Hold(argc, argv)); }
