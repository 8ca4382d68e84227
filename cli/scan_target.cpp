#include "scan_target.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "bounded_call.h"
#include "directory_root.h"
#include "drive_table.h"
#include "escape_name.h"
#include "exit_status.h"

namespace pelorin {

namespace {

struct PathLook {
  PathKind kind = PathKind::kMissing;
  int error = 0;
};

// What `path` is, asked within the bound a drive gets: a path that does
// not answer is missing with ETIMEDOUT. Nothing where a stop signal came
// first.
std::optional<PathLook> LookWithin(const std::string& path, StopSignals& stopSignals) {
  const auto lookAt = [path] {
    PathLook look;
    look.kind = KindOfPath(path, look.error);
    return look;
  };
  BackgroundCall<PathLook> call(lookAt);
  if (!call.Started()) return lookAt();  // no thread to be had: asked here, unbounded
  const auto deadline = std::chrono::steady_clock::now() + kDriveAnswerBound;
  for (;;) {
    const auto slice = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    if (std::optional<PathLook> look = call.WaitUntil(slice)) return look;
    if (stopSignals.Wait(std::chrono::milliseconds(0))) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return PathLook{PathKind::kMissing, ETIMEDOUT};
  }
}

// A drive or directory that cannot be scanned at all: said on standard
// error, and with --json also as the one JSON object on standard output.
int Unscannable(const ScanOptions& options, ScanReport& report, int error, const std::string& message) {
  report.errorPath.assign(1, '.');  // the root itself
  report.errorCode = error;
  PrintFailureJson(options, report);
  return Usage(message);
}

}  // namespace

std::variant<ScanTarget, int> FindTarget(const ScanOptions& options, StopSignals& stopSignals, ScanReport& report) {
  if (const char letter = DriveLetterOf(options.target); letter != 0) {
    auto table = std::make_shared<const DriveTable>(DriveTable::Read());
    const Drive* drive = table->Find(letter);
    report.drive = std::string(1, static_cast<char>(letter + 'a' - 'A')) + ":";
    if (drive == nullptr) return Unscannable(options, report, ENOENT, "no such drive: " + report.drive);
    report.path = drive->mount.mountPoint;
    return ScanTarget{std::move(table), letter};
  }
  const std::optional<PathLook> look = LookWithin(options.target, stopSignals);
  if (!look) {
    PrintStoppedJson(options, report);
    return kInterrupted;
  }
  const PathKind kind = look->kind;
  const int error = look->error;
  report.path = options.target;
  // Not there, or there but out of reach: the system's reason.
  if (kind == PathKind::kMissing && (error == ENOENT || error == 0))
    return Unscannable(options, report, ENOENT, "no such drive or directory: " + EscapeName(options.target));
  if (kind == PathKind::kMissing)
    return Unscannable(options, report, error, EscapeName(options.target) + ": " + std::strerror(error));
  if (kind != PathKind::kDirectory)
    return Unscannable(options, report, ENOTDIR, "not a directory: " + EscapeName(options.target));
  return ScanTarget{std::make_shared<DirectoryRoot>(options.target), 'C'};
}

}  // namespace pelorin
