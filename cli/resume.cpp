#include "resume.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <variant>

#include "escape_name.h"
#include "file_identity.h"
#include "file_time.h"
#include "journal_file.h"

namespace pelorin {

namespace {

// A manifest read by the run, named with its size and time: one replaced
// since is another run's.
std::string NamedAsItIs(const std::string& manifest) {
  std::string named = FullPath(manifest);
  if (const std::optional<FileIdentity> file = IdentifyPath(manifest))
    named.append(1, ' ')
        .append(std::to_string(file->size))
        .append(1, ' ')
        .append(FormatFileTime(file->modified).value_or("-"));
  return named;
}

// The run as its journal names it.
RunIdentity IdentityOf(const ScanOptions& options, const Manifest* expected,
                       const std::vector<std::string>& exclusions) {
  RunIdentity run;
  run.kind = expected != nullptr         ? "check"
             : options.update            ? "update"
             : !options.manifest.empty() ? "manifest"
                                         : "sums";
  const char letter = DriveLetterOf(options.target);
  if (letter != 0) {
    run.root.assign(1, static_cast<char>(letter + 'a' - 'A')).append(1, ':');
  } else {
    run.root = FullPath(options.target);
  }
  run.order = (expected != nullptr ? expected->byName : options.byName) ? "name" : "listing";
  if (expected != nullptr) {
    run.manifest = NamedAsItIs(options.check);
    run.hash = expected->hash;
  } else if (options.update) {
    // The manifest updated is the one read, named as a checked one is: what
    // the interrupted run kept of it holds only while it is the same.
    run.manifest = NamedAsItIs(options.manifest);
    run.hash = options.hash.value_or(HashAlgorithm::kNone);
  } else {
    const auto named = [](const std::string& file) { return file == "-" ? file : FullPath(file); };
    if (!options.manifest.empty()) run.manifest = named(options.manifest);
    if (!options.sums.empty()) run.sums = named(options.sums);
    run.hash = options.hash.value_or(HashAlgorithm::kNone);
  }
  run.exclusions = exclusions;
  return run;
}

}  // namespace

std::optional<std::string> BeginJournal(RunJournal& journal, const ScanOptions& options, const Manifest* expected,
                                        const std::vector<std::string>& exclusions) {
  const std::string directory = JournalFile::Directory();
  // Said when it matters: a resume asked for is refused, and a run stopped
  // says why it cannot be resumed (a user with no home has no journal, and
  // hears of it only then).
  const auto unkept = [&](const std::string& why) -> std::optional<std::string> {
    if (options.resume) return "cannot resume: " + why;
    journal.NotKept(why);
    return std::nullopt;
  };
  if (directory.empty())
    return unkept(std::string("no directory of this user's for its journal: ") + std::strerror(errno));
  const auto began = journal.Begin(directory, IdentityOf(options, expected, exclusions), options.resume);
  if (const auto* refused = std::get_if<std::string>(&began)) {
    if (options.resume) return *refused;
    return unkept(*refused);
  }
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
