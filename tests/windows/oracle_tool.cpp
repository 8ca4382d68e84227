// The tests' oracle as a command under Wine: the CRC-32 and byte count of
// everything under a directory, as "CRC BYTES".
#include <cstdio>
#include <string>

#include "detached_thread.h"
#include "windows_tree.h"

namespace {

int Oracle(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  std::wstring root = argv[1];
  if (root.rfind(L"\\\\?\\", 0) != 0) root = L"\\\\?\\" + root;
  while (root.size() > 7 && root.back() == L'\\') root.pop_back();  // "\\?\P:\" stays a root
  const pelorin::test::Expected expected = pelorin::test::ExpectedScan(root);
  std::printf("%08X %lld\n", static_cast<unsigned>(expected.crc), static_cast<long long>(expected.bytes));
  return 0;
}

}  // namespace

// Ends as the programs it checks end under Wine (FinishMain).
int wmain(int argc, wchar_t** argv) { return pelorin::FinishMain(Oracle(argc, argv)); }
