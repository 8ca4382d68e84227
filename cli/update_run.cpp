#include "update_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "directory_root.h"
#include "escape_name.h"
#include "exclude_patterns.h"
#include "exit_status.h"
#include "file_identity.h"
#include "json_output.h"

namespace pelorin {

namespace {

int Refused(const ScanOptions& options, const std::string& path, const std::string& message) {
  ScanReport report;
  report.update = true;
  report.errorPath = path;
  report.errorReason = message;
  PrintFailureJson(options, report);
  return Usage(message);
}

std::string PatternsText(const std::vector<std::string>& patterns) {
  if (patterns.empty()) return "none";
  std::string text;
  for (const std::string& pattern : patterns) text.append(text.empty() ? "" : " ").append(EscapeName(pattern));
  return text;
}

}  // namespace

std::variant<UpdatePlan, int> PlanUpdate(const ScanOptions& options) {
  int error = 0;
  // No manifest is no update: a path mistyped in a timer's unit must not
  // turn every night into a full read that leaves a new manifest behind.
  if (KindOfPath(options.manifest, error) == PathKind::kMissing && error == ENOENT)
    return Refused(options, options.manifest,
                   "no manifest to update: " + EscapeName(options.manifest) + " (make it with --manifest alone)");
  // One that is no regular file (a FIFO, a terminal, /dev/stdin) is never
  // read: it could wait for ever, and an update replaces a file.
  if (const std::optional<FileIdentity> file = IdentifyPath(options.manifest); file && !file->isRegular)
    return Refused(options, options.manifest,
                   "--update needs the manifest in a regular file: " + EscapeName(options.manifest));
  std::variant<Manifest, std::string> read = ReadManifest(options.manifest);
  if (const auto* wrong = std::get_if<std::string>(&read)) return Refused(options, options.manifest, *wrong);
  UpdatePlan plan{std::get<Manifest>(std::move(read)), options, nullptr};
  Manifest& old = plan.old;
  if (old.format != "pelorin-scan" || !old.sized)
    return Refused(options, options.manifest, "only a manifest of pelorin-scan's can be updated");
  // What the manifest was made with, the update keeps; the same given
  // again is no conflict, so a script may always say it.
  if (options.ordered && options.byName != old.byName)
    return Refused(options, options.manifest,
                   std::string("--update keeps the manifest's order (") + (old.byName ? "name" : "listing") +
                       "): --order differs");
  if (options.hash && *options.hash != old.hash)
    return Refused(options, options.manifest,
                   std::string("--update keeps the manifest's hash (") +
                       std::string(old.hash == HashAlgorithm::kNone ? "none" : NameOf(old.hash)) + "): --hash differs");
  if (!options.excludes.empty()) {
    auto given = LoadExclusions(options.excludes);
    if (const auto* wrong = std::get_if<std::string>(&given)) return Refused(options, {}, *wrong);
    if (std::get<std::shared_ptr<const Exclusions>>(given)->Given() != old.exclusions)
      return Refused(
          options, options.manifest,
          "--update keeps the manifest's patterns (" + PatternsText(old.exclusions) + "): --exclude differs");
  }
  auto patterns = ExclusionsOf(old.exclusions);
  if (const auto* wrong = std::get_if<std::string>(&patterns)) return Refused(options, options.manifest, *wrong);
  plan.exclusions = std::get<std::shared_ptr<const Exclusions>>(std::move(patterns));
  if (old.Index()) return Refused(options, options.manifest, "a path is listed twice");
  plan.options.byName = old.byName;
  plan.options.hash = old.hash == HashAlgorithm::kNone ? std::nullopt : std::optional<HashAlgorithm>(old.hash);
  plan.options.excludes.clear();
  return plan;
}

std::optional<int> UpdateSink::Prepare(const ScanOptions& options, ScanReport& report, ScanRequest& request) {
  report.update = true;
  if (const std::optional<int> status = manifest_.Prepare(options, report, request)) return status;
  FileRecords* const written = manifest_.Records();
  update_ = std::make_unique<ManifestUpdate>(*written, old_);
  return std::nullopt;
}

int UpdateSink::Finish(const ScanOptions& options, ScanReport& report) {
  // Never a manifest that lacks a file in place of one that has it.
  if (!update_->UnreadablePaths().empty()) {
    manifest_.Discard();
    report.crc.reset();
    report.unreadable = update_->UnreadablePaths();
    report.errorPath = report.unreadable.front().first;
    report.errorCode = report.unreadable.front().second;
    report.errorPathEscaped = true;
    PrintFailureJson(options, report);
    for (const auto& [path, error] : report.unreadable)
      std::fprintf(stderr, "pelorin-scan: unreadable: %s: %s\n", path.c_str(), std::strerror(error));
    std::fprintf(stderr, "pelorin-scan: %zu unreadable; %s is left as it was\n", report.unreadable.size(),
                 EscapeName(options.manifest).c_str());
    return kReadError;
  }
  if (update_->Failed()) {
    manifest_.Discard();
    report.crc.reset();
    report.errorPath.assign(1, '.');
    report.errorCode = ENOMEM;
    PrintFailureJson(options, report);
    std::fprintf(stderr, "pelorin-scan: %s; %s is left as it was\n", std::strerror(ENOMEM),
                 EscapeName(options.manifest).c_str());
    return kReadError;
  }
  // An empty or unmounted directory is not a drive whose files were all
  // removed: as a check of it, refused, and the manifest kept.
  if (update_->NoPathFound()) {
    manifest_.Discard();
    report.crc.reset();
    report.errorPath.assign(1, '.');
    report.errorReason = "no path of the manifest was found here";
    PrintFailureJson(options, report);
    std::fprintf(stderr,
                 "pelorin-scan: no path of the manifest was found here: is this the drive or directory it was made "
                 "of? %s is left as it was\n",
                 EscapeName(options.manifest).c_str());
    return kReadError;
  }
  report.changes = update_->Finish();
  return manifest_.Finish(options, report);
}

}  // namespace pelorin
