// Prints the CRC and byte count that a scan of DIR must give, from the
// tests' independent oracle: "XXXXXXXX BYTES". For the end-to-end tests.
#include <cstdio>
#include <exception>

#include "temp_tree.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  try {
    const pelorin::test::Expected expected = pelorin::test::ExpectedScan(argv[1]);
    std::printf("%08X %lld\n", expected.crc, static_cast<long long>(expected.bytes));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "oracle_tool: %s\n", error.what());
    return 1;
  }
  return 0;
}
