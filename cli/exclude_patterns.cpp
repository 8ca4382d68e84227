/*
 * Builds one set of exclusions from patterns given directly and from files of them, one pattern a
 * line. LoadExclusions stops at the first wrong one and returns its message; ExclusionsOrRefusal
 * says that message and turns it into an exit status.
 */
#include "exclude_patterns.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

#include "escape_name.h"
#include "exit_status.h"
#include "scan_report.h"

namespace pelorin {

std::variant<std::shared_ptr<const Exclusions>, std::string> LoadExclusions(const std::vector<ExcludeSource>& sources) {
  auto exclusions = std::make_shared<Exclusions>();
  for (const ExcludeSource& source : sources) {
    if (!source.fromFile) {
      if (std::optional<std::string> wrong = exclusions->Add(source.text))
        return "--exclude " + EscapeName(source.text) + ": " + *wrong;
      continue;
    }
    // Opened as binary, so that a line's end is the same on every platform; a '\r' before it is
    // taken off below.
    std::ifstream in(source.text, std::ios::binary);
    if (!in) return EscapeName(source.text) + ": cannot be read: " + std::strerror(errno);
    std::string line;
    // Every line is counted, empty ones too, so the number in a message is the one an editor
    // shows.
    for (std::size_t number = 1; std::getline(in, line); ++number) {
      if (line.ends_with('\r')) line.pop_back();  // written on Windows
      if (std::optional<std::string> wrong = exclusions->Add(line))
        return EscapeName(source.text) + ":" + std::to_string(number) + ": " + *wrong;
    }
    // getline ends the loop alike at the file's end and at a read error; without this test a file
    // read in part would pass for a whole one, and its later patterns would be lost.
    if (in.bad()) return EscapeName(source.text) + ": cannot be read: " + std::strerror(errno);
  }
  return exclusions;
}

std::variant<std::shared_ptr<const Exclusions>, int> ExclusionsOrRefusal(const ScanOptions& options) {
  auto patterns = LoadExclusions(options.excludes);
  if (const auto* wrong = std::get_if<std::string>(&patterns)) {
    ScanReport report;
    report.errorReason = *wrong;
    PrintFailureJson(options, report);
    return Usage(*wrong);
  }
  return std::get<std::shared_ptr<const Exclusions>>(std::move(patterns));
}

}  // namespace pelorin
