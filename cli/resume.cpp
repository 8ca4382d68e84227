#include "resume.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>

#include "journal_file.h"
#include "path_separator.h"
#include "run_identity.h"

namespace pelorin {

namespace {

// The run as its journal names it, as the window names it too.
RunIdentity IdentityOf(const ScanOptions& options, const Manifest* expected,
                       const std::vector<std::string>& exclusions) {
  const std::string root = JournalRoot(options.target, DriveLetterOf(options.target));
  if (expected != nullptr) {
    RunIdentity run = CheckRun(root, options.check, *expected, exclusions);
    // A rolling check's cycle is a journal of its own: a plain check of the
    // same drive neither takes it up nor clobbers it, nor does a rolling
    // check of it against another manifest. The manifest is named by its
    // path alone: rewritten in place (--update), it keeps its cycle, as
    // each file the cycle read is judged against the line it has now.
    if (options.Rolling()) {
      run.kind = "rolling";
      run.manifest = FullPath(options.check);
    }
    return run;
  }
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

std::string RollingStatePath(const ScanOptions& options, const Manifest& expected,
                             const std::vector<std::string>& exclusions) {
  const std::string directory = JournalFile::Directory();
  if (directory.empty()) return {};
  std::string name = IdentityOf(options, &expected, exclusions).FileName();
  name.resize(name.rfind('.'));
  return directory + kPathSeparator + name + ".state";
}

namespace {

// A rolling check's journal: its cycle's, gone on with; where that cannot
// be (the manifest replaced since, the journal unreadable), a new cycle.
std::optional<std::string> BeginCycle(RunJournal& journal, const ScanOptions& options, const Manifest* expected,
                                      const std::vector<std::string>& exclusions, bool* newCycle) {
  const std::string directory = JournalFile::Directory();
  if (directory.empty())
    return std::string("a rolling check keeps its cycle in a directory of this user's, and there is none: ") +
           std::strerror(errno);
  const RunIdentity run = IdentityOf(options, expected, exclusions);
  auto began = journal.Begin(directory, run, true);
  if (const auto* refused = std::get_if<std::string>(&began)) {
    if (!options.quiet)
      std::fprintf(stderr, "pelorin-scan: note: the cycle's journal cannot be gone on with (%s): a new cycle begins\n",
                   refused->c_str());
    began = journal.Begin(directory, run, false);
    if (const auto* failed = std::get_if<std::string>(&began)) return *failed;
  }
  if (newCycle != nullptr) *newCycle = std::get<RunJournal::Began>(began) != RunJournal::Began::kResumed;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> BeginJournal(RunJournal& journal, const ScanOptions& options, const Manifest* expected,
                                        const std::vector<std::string>& exclusions, bool* newCycle) {
  if (expected != nullptr && options.Rolling()) return BeginCycle(journal, options, expected, exclusions, newCycle);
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
