// Prints the CRC and byte count that a scan of DIR must give, from the
// tests' independent oracle: "XXXXXXXX BYTES"; with --by-name, a scan with
// --order name. For the end-to-end tests. Usage: oracle_tool [--by-name] DIR
#include <cstdio>
#include <exception>
#include <string_view>

#include "temp_tree.h"

int main(int argc, char** argv) {
  const bool byName = argc == 3 && std::string_view(argv[1]) == "--by-name";
  if (argc != 2 && !byName) return 2;
  try {
    const pelorin::test::Expected expected = pelorin::test::ExpectedScan(argv[argc - 1], byName);
    std::printf("%08X %lld\n", expected.crc, static_cast<long long>(expected.bytes));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "oracle_tool: %s\n", error.what());
    return 1;
  }
  return 0;
}
