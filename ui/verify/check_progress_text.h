#pragma once

#include <cstdint>
#include <string>

namespace pelorin {

// What a running check has done, as the window polls it.
struct CheckFigures {
  bool listRead = false;
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesListed = 0;  // 0 where the list gives no sizes
  std::uint64_t filesDone = 0;
  std::uint64_t filesListed = 0;
  double seconds = 0;  // since the check began
  std::string folder;  // being read, escaped; empty where none yet
};

// The progress line: bytes and files done of the list's, percent, speed,
// time elapsed and left, and the folder, in Portuguese ("12,3 MB de 45,6 MB
// · 120 de 1 000 arquivos · 27% · 85,3 MB/s · decorrido 0:12 · faltam 0:33
// · em fotos/2024"). What cannot be known yet is left out, never guessed.
[[nodiscard]] std::string CheckProgressText(const CheckFigures& figures);

// Bytes in decimal units with a decimal comma: "0 B", "999 B", "1,5 kB",
// "12,3 MB", "4,0 TB".
[[nodiscard]] std::string BytesText(std::uint64_t bytes);
// Bytes over seconds (more than 0) in MB/s with one decimal: "85,3 MB/s".
[[nodiscard]] std::string SpeedText(std::uint64_t bytes, double seconds);
// A duration as "m:ss", or "h:mm:ss" from an hour on.
[[nodiscard]] std::string DurationText(double seconds);

}  // namespace pelorin
