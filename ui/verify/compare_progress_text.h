#pragma once

#include <cstdint>
#include <string>

namespace pelorin {

// What a running compare has done, as the window polls it: each tree's
// bytes and files so far. Neither tree is listed beforehand, and listing
// the first only to know its size would walk it twice, so there is no
// total to give a share of.
struct CompareFigures {
  std::uint64_t firstBytes = 0;
  std::uint64_t firstFiles = 0;
  std::uint64_t secondBytes = 0;
  std::uint64_t secondFiles = 0;
  double seconds = 0;  // since the compare began
  std::string folder;  // of the first tree, being read, escaped; empty where none yet
};

// The compare's progress line, in the check's words: "original: 12,3 MB,
// 120 arquivos · cópia: 12,0 MB, 118 arquivos · 48,6 MB/s · decorrido 0:12
// · em fotos/2024", the speed of both drives together. Done counts only:
// no percent and no time left, which would be guessed.
[[nodiscard]] std::string CompareProgressText(const CompareFigures& figures);

}  // namespace pelorin
