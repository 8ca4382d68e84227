/*
 * Builds the status line of a running compare out of the check's own formatters, so both read
 * alike. The two sides are written in the same form, and the optional parts follow.
 */
#include "compare_progress_text.h"

#include "check_progress_text.h"
#include "check_summary.h"

namespace pelorin {

namespace {

std::string SideText(std::uint64_t bytes, std::uint64_t files) {
  return BytesText(bytes) + ", " + CountText(files) + (files == 1 ? " arquivo" : " arquivos");
}

}  // namespace

std::string CompareProgressText(const CompareFigures& figures) {
  const char* const kSeparator = " · ";
  std::string text = "original: " + SideText(figures.firstBytes, figures.firstFiles);
  text += kSeparator + std::string("cópia: ") + SideText(figures.secondBytes, figures.secondFiles);
  // With no time elapsed yet the speed would be a division by zero, so it is left out.
  if (figures.seconds > 0) text += kSeparator + SpeedText(figures.firstBytes + figures.secondBytes, figures.seconds);
  text += kSeparator + std::string("decorrido ") + DurationText(figures.seconds);
  if (!figures.folder.empty()) text += kSeparator + std::string("em ") + figures.folder;
  return text;
}

}  // namespace pelorin
