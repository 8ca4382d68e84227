#include "resume.h"

#include <cstdio>
#include <variant>

#include "run_identity.h"

namespace pelorin {

namespace {

// The run as its journal names it, as the window names it too.
RunIdentity IdentityOf(const ScanOptions& options, const Manifest* expected,
                       const std::vector<std::string>& exclusions) {
  const std::string root = JournalRoot(options.target, DriveLetterOf(options.target));
  if (expected != nullptr) return CheckRun(root, options.check, *expected, exclusions);
  RunIdentity run = ListRun(root, options.manifest, options.sums, options.byName,
                            options.hash.value_or(HashAlgorithm::kNone), exclusions);
  if (options.update) {
    // The manifest updated is the one read, named as a checked one is: what
    // the interrupted run kept of it holds only while it is the same.
    run.kind = "update";
    run.manifest = NamedAsItIs(options.manifest);
  }
  return run;
}

}  // namespace

std::optional<std::string> BeginJournal(RunJournal& journal, const ScanOptions& options, const Manifest* expected,
                                        const std::vector<std::string>& exclusions) {
  const auto began = BeginRunJournal(journal, IdentityOf(options, expected, exclusions), options.resume);
  if (const auto* refused = std::get_if<std::string>(&began)) return *refused;
  if (options.quiet) return std::nullopt;
  switch (std::get<RunJournal::Began>(began)) {
    case RunJournal::Began::kNothingToResume:
      std::fputs("pelorin-scan: note: no interrupted run of this command to resume: it starts from the beginning\n",
                 stderr);
      break;
    case RunJournal::Began::kCutShort:
      std::fputs(
          "pelorin-scan: note: the interrupted run's journal was cut short as it began (power lost?): "
          "it starts from the beginning\n",
          stderr);
      break;
    case RunJournal::Began::kOlder:
      std::fputs(
          "pelorin-scan: note: the interrupted run's journal is of an older pelorin-scan: it starts from "
          "the beginning\n",
          stderr);
      break;
    case RunJournal::Began::kNew:
    case RunJournal::Began::kResumed:
      break;
  }
  return std::nullopt;
}

}  // namespace pelorin
