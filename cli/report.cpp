#include "report.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "crc32.h"
#include "text.h"

namespace pelorin {

std::string FailureReason(int errorCode) { return errorCode != 0 ? std::strerror(errorCode) : "unknown error"; }

const char* DriveKindName(DriveKind kind) {
  switch (kind) {
    case DriveKind::kRemovable:
      return "removable";
    case DriveKind::kNetwork:
      return "network";
    case DriveKind::kCdRom:
      return "cd-rom";
    case DriveKind::kRamDisk:
      return "ram";
    case DriveKind::kFixed:
      break;
  }
  return "fixed";
}

std::string ResultText(const ScanReport& report) {
  std::string text =
      FormatCrc(*report.crc) + "  " + std::to_string(report.bytes) + "  " + EscapeName(report.path) + "\n";
  if (report.expected) {
    text += *report.crc == *report.expected ? "OK\n" : "MISMATCH (expected " + FormatCrc(*report.expected) + ")\n";
  }
  return text;
}

std::string ErrorText(const ScanReport& report) {
  return "read error: " + EscapeName(report.errorPath) + ": " + FailureReason(report.errorCode);
}

std::string DriveListLine(const Drive& drive, std::optional<std::int64_t> usedSpace) {
  std::array<char, 64> head{};
  std::snprintf(head.data(), head.size(), "%c:  %-9s  %9s  ", drive.letter + ('a' - 'A'), DriveKindName(drive.kind),
                usedSpace ? HumanBytes(static_cast<double>(*usedSpace)).c_str() : "unknown");
  std::string line = head.data();
  if (drive.kind == DriveKind::kNetwork) {
    line += EscapeName(drive.mount.source);
    line += " on ";
  } else if (!drive.label.empty()) {
    line += '[';
    line += EscapeName(drive.label);
    line += "] ";
  }
  line += EscapeName(drive.mount.mountPoint);
  line += '\n';
  return line;
}

}  // namespace pelorin
