/*
 * Builds the identity that ties a run to its journal, and uses it to begin that journal or to look
 * for one left behind. CheckRun and ListRun fill a RunIdentity from the run's settings;
 * BeginRunJournal hands it to the journal, while HasInterruptedRun only reads the kept file and
 * compares its header with the identity's. Whatever goes into an identity therefore decides which
 * earlier run counts as the same one.
 */
#include "run_identity.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <variant>

#include "file_identity.h"
#include "file_time.h"
#include "journal_file.h"
#include "path_separator.h"

namespace pelorin {

// A drive letter wins over the target and is lowered, so 'E' and 'e' both give "e:"; a letter of 0
// means there is none, and the full path is used.
std::string JournalRoot(const std::string& target, char letter) {
  if (letter != 0) return {static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter + 'a' - 'A' : letter), ':'};
  return FullPath(target);
}

// Size and modification time follow the path, so a list edited between runs gets a different name.
// Where the file cannot be identified the path stands alone, and a time that cannot be formatted
// becomes "-".
std::string NamedAsItIs(const std::string& listFile) {
  std::string named = FullPath(listFile);
  if (const std::optional<FileIdentity> file = IdentifyPath(listFile))
    named.append(1, ' ')
        .append(std::to_string(file->size))
        .append(1, ' ')
        .append(FormatFileTime(file->modified).value_or("-"));
  return named;
}

RunIdentity CheckRun(const std::string& root, const std::string& listFile, const Manifest& expected,
                     const std::vector<std::string>& exclusions) {
  RunIdentity run;
  run.kind = "check";
  run.root = root;
  run.order = expected.byName ? "name" : "listing";
  run.manifest = NamedAsItIs(listFile);
  run.hash = expected.hash;
  run.exclusions = exclusions;
  return run;
}

RunIdentity ListRun(const std::string& root, const std::string& manifest, const std::string& sums, bool byName,
                    HashAlgorithm hash, const std::vector<std::string>& exclusions) {
  RunIdentity run;
  // A run that writes both is of kind "manifest"; its sums file is still recorded below.
  run.kind = !manifest.empty() ? "manifest" : "sums";
  run.root = root;
  run.order = byName ? "name" : "listing";
  // "-" is kept as it is, since FullPath would treat it as the name of a file.
  const auto named = [](const std::string& file) { return file == "-" ? file : FullPath(file); };
  if (!manifest.empty()) run.manifest = named(manifest);
  if (!sums.empty()) run.sums = named(sums);
  run.hash = hash;
  run.exclusions = exclusions;
  return run;
}

std::variant<RunJournal::Began, std::string> BeginRunJournal(RunJournal& journal, const RunIdentity& run, bool resume) {
  const std::string directory = JournalFile::Directory();
  // Said when it matters: a resume asked for is refused, and a run stopped
  // says why it cannot be resumed (a user with no home has no journal, and
  // hears of it only then).
  const auto unkept = [&](const std::string& why) -> std::variant<RunJournal::Began, std::string> {
    if (resume) return "cannot resume: " + why;
    journal.NotKept(why);
    return RunJournal::Began::kNew;
  };
  if (directory.empty())
    return unkept(std::string("no directory of this user's for its journal: ") + std::strerror(errno));
  auto began = journal.Begin(directory, run, resume);
  // Without resume, a refusal only costs the run its journal, and it goes on as new; with resume,
  // the refusal is returned to the caller as it stands.
  if (const auto* refused = std::get_if<std::string>(&began); refused != nullptr && !resume) return unkept(*refused);
  return began;
}

namespace {

// The header's lines (up to its "records" line) that name the run's
// kind, root and list.
std::string NamingLines(std::string_view header) {
  std::string lines;
  while (!header.empty()) {
    const std::size_t end = header.find('\n');
    const std::string_view line = header.substr(0, end);
    if (line == "records") break;
    if (line.starts_with("run ") || line.starts_with("root ") || line.starts_with("manifest "))
      lines.append(line).append(1, '\n');
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

bool HasInterruptedRun(const RunIdentity& run, bool listRead) {
  const std::string directory = JournalFile::Directory();
  if (directory.empty()) return false;
  const std::optional<std::string> kept = JournalFile::Read(directory + kPathSeparator + run.FileName());
  if (!kept) return false;
  const std::string header = run.Header();
  // With the list read, the whole header must match. Without it, the order and hash that CheckRun
  // takes from the list are not known yet, so only the version line and the naming lines are
  // compared.
  if (listRead) return kept->starts_with(header);
  // Its first line is the version's, as the header's.
  const std::size_t first = header.find('\n') + 1;
  if (!kept->starts_with(std::string_view(header).substr(0, first))) return false;
  const std::size_t records = kept->find("\nrecords\n");
  if (records == std::string::npos) return false;
  // The + 1 keeps the newline that ends the last header line and leaves out the "records" line and
  // all that follows it.
  return NamingLines(std::string_view(*kept).substr(0, records + 1)) == NamingLines(header);
}

}  // namespace pelorin
