#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <variant>

#include "bagit.h"
#include "check.h"
#include "csv_report.h"
#include "file_records.h"
#include "manifest.h"
#include "manifest_reader.h"
#include "options.h"
#include "paired_records.h"
#include "report.h"
#include "scan.h"
#include "skipped_directories.h"
#include "sums_writer.h"

namespace pelorin {

// What a run does with what its scan read: says the drive's CRC, writes a
// manifest of it, or checks it against one. The run reads; its sink says.
class RunSink {
 public:
  RunSink() = default;
  virtual ~RunSink() = default;
  RunSink(const RunSink&) = delete;
  RunSink& operator=(const RunSink&) = delete;

  // Before anything is read, with the scan's order and patterns set: made
  // ready; or the status of a run that cannot be, said already.
  virtual std::optional<int> Prepare(const ScanOptions& options, ScanReport& report, ScanRequest& request) = 0;
  // What the scan tells of each file it reads, or nothing.
  virtual FileRecords* Records() noexcept { return nullptr; }
  // The manifest the drive is checked against, if any.
  [[nodiscard]] virtual const Manifest* Checked() const noexcept { return nullptr; }
  // The check itself, where the run is one.
  virtual ManifestCheck* Check() noexcept { return nullptr; }
  // The scan read everything it was meant to: says the result; the status.
  virtual int Finish(const ScanOptions& options, ScanReport& report) = 0;
  // The scan stopped at its budget (a rolling check): says what the files
  // read so far tell; the status. Only a check has a budget.
  virtual int FinishPart(const ScanOptions& /*options*/, ScanReport& /*report*/) { return 1; }
  // The run ends with no result: nothing of it is left behind.
  virtual void Discard() noexcept {}
  // What the sink heard of the run besides its files, put in `report`:
  // asked once the run ended or stopped, before its result is said.
  virtual void Describe(ScanReport& /*report*/) const {}
};

// The drive's CRC, byte count and path; with --expect, whether it matched.
// The directories it could not list are skipped, as the window skips them,
// and named.
class ResultSink final : public RunSink {
 public:
  std::optional<int> Prepare(const ScanOptions& options, ScanReport& report, ScanRequest& request) override;
  int Finish(const ScanOptions& options, ScanReport& report) override;
  void Describe(ScanReport& report) const override;

 private:
  std::shared_ptr<SkippedDirectories> skipped_ = std::make_shared<SkippedDirectories>();
};

// A manifest of every file read (--manifest), a list of their sums
// (--sums), or both from the same read, each hearing of every file; put in
// place once the drive is read; then the drive's result, as ResultSink
// says it.
class ManifestSink final : public RunSink {
 public:
  explicit ManifestSink(const char* version) : version_(version) {}
  std::optional<int> Prepare(const ScanOptions& options, ScanReport& report, ScanRequest& request) override;
  FileRecords* Records() noexcept override;
  int Finish(const ScanOptions& options, ScanReport& report) override;
  void Discard() noexcept override;

 private:
  // Written of all that could be read, without a drive CRC.
  int Incomplete(const ScanOptions& options, ScanReport& report);
  int Unwritten(const ScanOptions& options, ScanReport& report);
  int SumsUnwritten(const ScanOptions& options, ScanReport& report);

  const char* version_;
  std::unique_ptr<ManifestWriter> manifest_;
  std::unique_ptr<SumsWriter> sums_;
  std::unique_ptr<PairedRecords> both_;
};

// The drive checked against a manifest: read in the manifest's order, each
// file looked up by path among its entries, never opened because the
// manifest names it.
class CheckSink final : public RunSink {
 public:
  // `bag`, where the manifest is a bag's, is judged as a whole too.
  explicit CheckSink(const Manifest& expected, const Bag* bag = nullptr)
      : expected_(expected), bag_(bag), check_(expected) {}
  std::optional<int> Prepare(const ScanOptions& options, ScanReport& report, ScanRequest& request) override;
  FileRecords* Records() noexcept override { return &check_; }
  [[nodiscard]] const Manifest* Checked() const noexcept override { return &expected_; }
  ManifestCheck* Check() noexcept override { return &check_; }
  int Finish(const ScanOptions& options, ScanReport& report) override;
  // A part of a cycle has no report: only a whole check's is written.
  int FinishPart(const ScanOptions& options, ScanReport& report) override;
  void Discard() noexcept override {
    if (csv_) csv_->Discard();
  }

 private:
  const Manifest& expected_;
  const Bag* bag_;
  ManifestCheck check_;
  std::unique_ptr<CsvReport> csv_;  // --report's
};

// --report FILE opened before anything is read, so that a place where it
// cannot be made is refused at once; none without --report; the run's
// status where it is refused.
std::variant<std::unique_ptr<CsvReport>, int> OpenReport(const ScanOptions& options, ScanReport& report);
// The check's rows written to `csv` and put in place, whatever differs:
// the run's status where that failed.
std::optional<int> WriteReport(const ScanOptions& options, ScanReport& report, const ManifestCheck& check,
                               CsvReport& csv);

// What differs, as lines or as one JSON object: done where nothing does,
// a mismatch where anything does, a read error where anything could not
// be checked (then the JSON's error names the first such path). `report`
// tells how the run read.
// With a bag, its verdict too: valid, or a mismatch.
// A rolling check's cycle (report.rolling) is said after them; where it is
// not complete, `differences` are of the files checked so far (SoFar).
int PrintDifferences(const ScanOptions& options, Differences differences, const ScanReport& report,
                     const Bag* bag = nullptr);

}  // namespace pelorin
