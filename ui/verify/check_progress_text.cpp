/*
 * Builds the one-line status text of a running check from a snapshot of its figures. Bytes, speed
 * and durations each have a formatter that keeps no state, and the line is joined from them piece
 * by piece, with each part that cannot be worked out yet skipped. Decimals are written with a
 * comma.
 */
#include "check_progress_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

#include "check_summary.h"

namespace pelorin {

namespace {

// One decimal, with a comma.
std::string OneDecimal(double value) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), "%.1f", value);
  std::string out = text.data();
  std::replace(out.begin(), out.end(), '.', ',');
  return out;
}

}  // namespace

std::string BytesText(std::uint64_t bytes) {
  constexpr std::array<const char*, 6> kUnits{"kB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1000;
  std::size_t unit = 0;
  // The limit is 999.95 rather than 1000 because one decimal is printed: 999950 bytes are 999.95
  // kB, which would round to "1000,0 kB", so they step up and read "1,0 MB". The last unit has no
  // next one and simply grows.
  while (value >= 999.95 && unit + 1 < kUnits.size()) {
    value /= 1000;
    ++unit;
  }
  return OneDecimal(value) + " " + kUnits[unit];
}

std::string SpeedText(std::uint64_t bytes, double seconds) {
  return OneDecimal(static_cast<double>(bytes) / 1e6 / seconds) + " MB/s";
}

std::string DurationText(double seconds) {
  // Negative input counts as zero and fractions of a second are dropped: 3725.9 gives 1 hour, 2
  // minutes and 5 seconds, "1:02:05".
  const auto whole = static_cast<std::uint64_t>(std::max(0.0, seconds));
  std::array<char, 32> text{};
  const auto hours = static_cast<unsigned long long>(whole / 3600);
  const auto minutes = static_cast<unsigned long long>(whole / 60 % 60);
  const auto rest = static_cast<unsigned long long>(whole % 60);
  if (hours > 0) {
    std::snprintf(text.data(), text.size(), "%llu:%02llu:%02llu", hours, minutes, rest);
  } else {
    std::snprintf(text.data(), text.size(), "%llu:%02llu", minutes, rest);
  }
  return text.data();
}

std::string CheckProgressText(const CheckFigures& figures) {
  if (!figures.listRead) return "Lendo a lista…";
  const char* const kSeparator = " · ";
  std::string text = BytesText(figures.bytesDone);
  if (figures.bytesListed > 0) text += " de " + BytesText(figures.bytesListed);
  text += kSeparator;
  text += CountText(figures.filesDone) + " de " + CountText(figures.filesListed) + " arquivos";
  // The share done by bytes where the list gives them, else by files;
  // never past the whole, as a tree may hold more than its list.
  double share = -1;
  if (figures.bytesListed > 0) {
    share = static_cast<double>(figures.bytesDone) / static_cast<double>(figures.bytesListed);
  } else if (figures.filesListed > 0) {
    share = static_cast<double>(figures.filesDone) / static_cast<double>(figures.filesListed);
  }
  // The -1 that stands for an unknown share passes through this cap unchanged, and the tests below
  // then leave out both percent and time left.
  share = std::min(share, 1.0);
  // Rounded down, so 99.9% done still reads 99% and 100% appears only once the listed amount is
  // reached.
  if (share >= 0) text += kSeparator + std::to_string(static_cast<int>(std::floor(share * 100))) + "%";
  if (figures.seconds > 0) {
    text += kSeparator + SpeedText(figures.bytesDone, figures.seconds);
  }
  text += kSeparator + std::string("decorrido ") + DurationText(figures.seconds);
  // Left: at the rate so far, once there is one to go by.
  if (share > 0 && figures.seconds >= 1)
    text += kSeparator + std::string("faltam ") + DurationText(figures.seconds * (1 - share) / share);
  if (!figures.folder.empty()) text += kSeparator + std::string("em ") + figures.folder;
  return text;
}

}  // namespace pelorin
