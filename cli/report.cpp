#include "report.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "check.h"
#include "crc32.h"
#include "text.h"

namespace pelorin {

namespace {

std::string Reason(int errorCode) { return errorCode != 0 ? std::strerror(errorCode) : "unknown error"; }

const char* KindName(DriveKind kind) {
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

// Paths as a manifest names them, each with its reason: a JSON array.
std::string PathsJson(const std::vector<std::pair<std::string, int>>& paths) {
  std::string json = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const auto& [path, error] = paths[i];
    json += (i > 0 ? ", " : "") + std::string("{\"path\": ") + JsonString(path) +
            ", \"reason\": " + JsonString(Reason(error)) + ", \"errno\": " + std::to_string(error) + "}";
  }
  return json + "]";
}

}  // namespace

std::string ResultText(const ScanReport& report) {
  std::string text =
      FormatCrc(*report.crc) + "  " + std::to_string(report.bytes) + "  " + EscapeName(report.path) + "\n";
  if (report.expected) {
    text += *report.crc == *report.expected ? "OK\n" : "MISMATCH (expected " + FormatCrc(*report.expected) + ")\n";
  }
  return text;
}

std::string ErrorJson(const ScanReport& report) {
  std::string json =
      "{\"path\": " + JsonString(report.errorPathEscaped ? report.errorPath : EscapeName(report.errorPath));
  json += ", \"reason\": " + JsonString(report.errorReason.empty() ? Reason(report.errorCode) : report.errorReason);
  json += ", \"errno\": " + std::to_string(report.errorCode);
  if (report.writing) json += ", \"writing\": true";
  return json + "}";
}

std::string ErrorText(const ScanReport& report) {
  return "read error: " + EscapeName(report.errorPath) + ": " + Reason(report.errorCode);
}

std::string ResultJson(const ScanReport& report) {
  std::array<char, 32> seconds{};
  std::snprintf(seconds.data(), seconds.size(), "%.3f", report.seconds);
  std::string json = "{\"crc\": ";
  json += report.crc ? JsonString(FormatCrc(*report.crc)) : "null";
  json += ", \"bytes\": " + std::to_string(report.bytes);
  json += ", \"seconds\": " + std::string(seconds.data());
  json += ", \"path\": " + JsonString(EscapeName(report.path));
  json += ", \"drive\": " + (report.drive.empty() ? std::string("null") : JsonString(report.drive));
  json += ", \"through_cache\": " + std::string(report.throughCache ? "true" : "false");
  json += ", \"stopped\": " + std::string(report.stopped ? "true" : "false");
  json += ", \"error\": " + (report.crc && !report.writing ? std::string("null") : ErrorJson(report));
  json += ", \"unreadable\": " + PathsJson(report.unreadable);
  json += ", \"skipped\": " + PathsJson(report.skipped);
  json += ", \"exclude\": [";
  for (std::size_t i = 0; i < report.exclusions.size(); ++i)
    json += (i > 0 ? ", " : "") + JsonString(report.exclusions[i]);
  json += "]";
  json += ", \"expected\": " + (report.expected ? JsonString(FormatCrc(*report.expected)) : std::string("null"));
  // Whether it matched is known only of a CRC that was had.
  json +=
      ", \"match\": " + (report.expected && report.crc ? std::string(*report.crc == *report.expected ? "true" : "false")
                                                       : std::string("null"));
  return json + "}\n";
}

std::string CheckFailureJson(const ScanReport& report) {
  return CheckJson(nullptr, report.throughCache, report.stopped, ErrorJson(report));
}

std::string DriveListLine(const Drive& drive, std::optional<std::int64_t> usedSpace) {
  std::array<char, 64> head{};
  std::snprintf(head.data(), head.size(), "%c:  %-9s  %9s  ", drive.letter + ('a' - 'A'), KindName(drive.kind),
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

std::string DriveListJson(const Drive& drive, std::optional<std::int64_t> usedSpace) {
  std::string json = "{\"drive\": " + JsonString(std::string{static_cast<char>(drive.letter + ('a' - 'A')), ':'});
  json += ", \"kind\": " + JsonString(KindName(drive.kind));
  json += ", \"used\": " + (usedSpace ? std::to_string(*usedSpace) : std::string("null"));
  json += ", \"label\": " + (drive.label.empty() ? std::string("null") : JsonString(EscapeName(drive.label)));
  json += ", \"mount\": " + JsonString(EscapeName(drive.mount.mountPoint));
  json += ", \"source\": " +
          (drive.kind == DriveKind::kNetwork ? JsonString(EscapeName(drive.mount.source)) : std::string("null"));
  return json + "}";
}

}  // namespace pelorin
