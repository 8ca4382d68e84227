#pragma once

#include <memory>
#include <optional>
#include <variant>

#include "exclusions.h"
#include "manifest_reader.h"
#include "manifest_update.h"
#include "options.h"
#include "report.h"
#include "run_sinks.h"

namespace pelorin {

// What --update works from: the manifest it replaces, read and indexed,
// and the run's options with that manifest's order, hash and patterns.
struct UpdatePlan {
  Manifest old;
  ScanOptions options;
  std::shared_ptr<const Exclusions> exclusions;
};

// The plan of an update; or, where it cannot be made (no manifest there,
// one that cannot be read, an order, hash or pattern given that is not the
// manifest's), the usage status, said already.
std::variant<UpdatePlan, int> PlanUpdate(const ScanOptions& options);

// A manifest written anew, as --manifest writes it, where the files the
// old one lists unchanged are known from it rather than read; then what
// changed, beside the drive's result. A file that cannot be read fails the
// update: the old manifest stays as it was, never replaced by one that
// lacks a file.
class UpdateSink final : public RunSink {
 public:
  UpdateSink(const char* version, const Manifest& old) : manifest_(version), old_(old) {}
  std::optional<int> Prepare(const ScanOptions& options, ScanReport& report, ScanRequest& request) override;
  FileRecords* Records() noexcept override { return update_ ? update_.get() : nullptr; }
  int Finish(const ScanOptions& options, ScanReport& report) override;
  void Discard() noexcept override { manifest_.Discard(); }
  void Describe(ScanReport& report) const override { manifest_.Describe(report); }

 private:
  ManifestSink manifest_;
  const Manifest& old_;
  std::unique_ptr<ManifestUpdate> update_;
};

}  // namespace pelorin
