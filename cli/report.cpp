/*
 * Words a run's results as plain text for a reader. Nothing here prints or changes what it is
 * given: each function returns finished text, and the callers choose between standard output and
 * standard error. A scan goes through ResultText, which puts an update's changes first, while a
 * check goes through DifferencesText, with BagText after it for a bag. The verdict lists come
 * before their summary, so the last lines tell the outcome.
 */
#include "report.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "bagit.h"
#include "check.h"
#include "crc32.h"
#include "text.h"

namespace pelorin {

// Zero means that no errno was recorded; strerror would word it as a success, which misleads in an
// error line.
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
      // Leaves the switch for the return below it, so a value outside the enumerators also gives
      // "fixed". With no default label, a compiler can still warn of a kind added later.
      break;
  }
  return "fixed";
}

namespace {

// What an update changed: a line a file (named as the manifest names it,
// escaped already), then a summary that says what it cannot see.
std::string ChangesText(const ManifestChanges& changes) {
  std::string text;
  // Appends to `text` by reference, so the order of the four calls below is the order of the
  // output. An empty list adds no line. The paths go in as they are, since escaping them again
  // would alter them.
  const auto lines = [&text](const char* verdict, const std::vector<std::string>& paths) {
    for (const std::string& path : paths) text.append(verdict).append(": ").append(path).append(1, '\n');
  };
  lines("modified", changes.modified);
  lines("touched", changes.touched);
  lines("new", changes.added);
  lines("removed", changes.removed);
  text += "updated: " + std::to_string(changes.modified.size()) + " modified, " +
          std::to_string(changes.touched.size()) + " touched (a new time, the same bytes), " +
          std::to_string(changes.added.size()) + " new, " + std::to_string(changes.removed.size()) + " removed, " +
          std::to_string(changes.unchanged) +
          " unchanged and not read; an update never reads an unchanged file, so only a full --check finds "
          "damage\n";
  return text;
}

}  // namespace

// Needs report.crc to hold a value, as it is dereferenced unasked. ManifestSink::Incomplete, which
// resets the CRC, therefore never comes here.
std::string ResultText(const ScanReport& report) {
  std::string text = report.changes ? ChangesText(*report.changes) : std::string();
  text += FormatCrc(*report.crc) + "  " + std::to_string(report.bytes) + "  " + EscapeName(report.path) + "\n";
  // Without an expected CRC there is no verdict line at all. SayResult makes the same comparison
  // for the exit status, so the two must stay in step.
  if (report.expected) {
    text += *report.crc == *report.expected ? "OK\n" : "MISMATCH (expected " + FormatCrc(*report.expected) + ")\n";
  }
  return text;
}

// Escapes errorPath itself and does not look at errorPathEscaped, so it takes the path as it is on
// the drive, not one already escaped.
std::string ErrorText(const ScanReport& report) {
  return "read error: " + EscapeName(report.errorPath) + ": " + FailureReason(report.errorCode);
}

std::string DriveListLine(const Drive& drive, std::optional<std::int64_t> usedSpace) {
  // The columns take 26 characters while their fields fit: "removable", the longest kind, fills
  // its nine exactly. A longer size would push the rest along, and snprintf cuts the text at the
  // array's end.
  std::array<char, 64> head{};
  // The letter must be upper case: 'C' (67) plus 32 gives 'c' (99). The string HumanBytes returns
  // lives until the whole call ends, so its c_str() holds while snprintf reads it.
  std::snprintf(head.data(), head.size(), "%c:  %-9s  %9s  ", drive.letter + ('a' - 'A'), DriveKindName(drive.kind),
                usedSpace ? HumanBytes(static_cast<double>(*usedSpace)).c_str() : "unknown");
  std::string line = head.data();
  // A network drive reads "SOURCE on MOUNTPOINT" and its label is not shown; another drive reads
  // "[LABEL] MOUNTPOINT", or the mount point alone where the label is empty.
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

namespace {

// Counts for a check that ran to its end. With a CRC alone, new files are counted here only where
// they are a difference; otherwise DifferencesText tells of them in a clause of its own.
std::string Counts(const Differences& differences) {
  // A list with a CRC alone tells no damage from an edit, nor a move.
  if (differences.byCrcAlone)
    return std::to_string(differences.changed.size()) + " changed, " + std::to_string(differences.missing.size()) +
           " missing" + (differences.newDiffers ? ", " + std::to_string(differences.added.size()) + " new" : "");
  // Ends in a comma and a space so that the optional "changed" count can slip in before "moved":
  // "1 damaged, 2 modified, 3 changed, 0 moved, ...".
  std::string text = std::to_string(differences.damaged.size()) + " damaged, " +
                     std::to_string(differences.modified.size()) + " modified, ";
  // Only a manifest without times has files it cannot tell apart so.
  if (!differences.changed.empty()) text += std::to_string(differences.changed.size()) + " changed, ";
  return text + std::to_string(differences.moved.size()) + " moved, " + std::to_string(differences.missing.size()) +
         " missing, " + std::to_string(differences.added.size()) + " new";
}

}  // namespace

namespace {

// What a check stopped part way found among the files it checked.
std::string CountsSoFar(const Differences& differences) {
  std::string text;
  if (!differences.byCrcAlone)
    text = std::to_string(differences.damaged.size()) + " damaged, " + std::to_string(differences.modified.size()) +
           " modified, ";
  // With a CRC alone "changed" takes the place of "damaged" and "modified", so it is said even at
  // zero; otherwise only where there is something to count.
  if (differences.byCrcAlone || !differences.changed.empty())
    text += std::to_string(differences.changed.size()) + " changed, ";
  text += std::to_string(differences.added.size()) + " new";
  if (!differences.unreadable.empty()) text += ", " + std::to_string(differences.unreadable.size()) + " unreadable";
  if (!differences.unchecked.empty()) text += ", " + std::to_string(differences.unchecked.size()) + " unchecked";
  return text + " among the files checked so far in this cycle";
}

}  // namespace

// Builds one line for each path, then a single summary line whose extra clauses are joined with ";
// " and closed by the newline near the end.
std::string DifferencesText(const Differences& differences, bool listNew, bool soFar) {
  std::string text;
  for (const std::string& path : differences.damaged) text += "damaged: " + ShownPath(path) + "\n";
  for (const std::string& path : differences.modified) text += "modified: " + ShownPath(path) + "\n";
  for (const std::string& path : differences.changed) text += "changed: " + ShownPath(path) + "\n";
  for (const MovedFile& file : differences.moved)
    text += "moved: " + ShownPath(file.from) + " -> " + ShownPath(file.to) + "\n";
  for (const std::string& path : differences.missing) text += "missing: " + ShownPath(path) + "\n";
  if (differences.newDiffers || listNew)
    for (const std::string& path : differences.added) text += "new: " + ShownPath(path) + "\n";
  for (const UnreadablePath& file : differences.unreadable)
    text += "unreadable: " + ShownPath(file.path) + ": " + std::strerror(file.error) + "\n";
  for (const std::string& path : differences.unchecked)
    text += "unchecked: " + ShownPath(path) + " (" + differences.WhyUnchecked() + ")\n";
  const std::string files = std::to_string(differences.files) + " files";
  // The order of these cases matters. A check stopped part way, or one with unread files, may have
  // found no difference, and must be caught before the "all files match" case.
  if (soFar) {
    text += CountsSoFar(differences);
  } else if (!differences.Complete()) {
    text += Counts(differences) + ", " + std::to_string(differences.unreadable.size()) + " unreadable, " +
            std::to_string(differences.unchecked.size()) + " unchecked, of " + files +
            ": not everything could be checked";
  } else if (differences.None()) {
    text += "all " + files + " match";
    if (differences.sameOrder == false) text += "; the same files, listed in another order (another drive CRC)";
  } else {
    text += Counts(differences) + ", of " + files;
  }
  // New files that are no difference are still told of: one of them gives "; 1 file here not in
  // the list (--new names them)". With listNew they were named above, so the hint is dropped.
  if (!differences.newDiffers && !differences.added.empty()) {
    const std::size_t count = differences.added.size();
    text += "; " + std::to_string(count) + (count == 1 ? " file" : " files") + " here not in the list";
    if (!listNew) text += " (--new names them)";
  }
  if (differences.otherForm > 0)
    text += "; " + std::to_string(differences.otherForm) +
            (differences.otherForm == 1 ? " name differs" : " names differ") + " only in Unicode form";
  text += "\n";
  if (differences.noPathInCommon)
    text += "no path of the manifest was found here: is this the drive or directory it was made of?\n";
  return text;
}

// Only verdict.valid decides the closing word: warnings and files still to fetch are listed
// whatever the verdict.
std::string BagText(const Bag& bag, const BagVerdict& verdict) {
  std::string text;
  for (const std::string& warning : bag.warnings) text += "bag: warning: " + warning + "\n";
  for (const Bag::Fetch& fetch : bag.fetch)
    text += "bag: to fetch: " + ShownPath(fetch.path) + " (" + fetch.length + " bytes) from " + fetch.url +
            ", not fetched\n";
  for (const std::string& problem : verdict.problems) text += "bag: " + problem + "\n";
  text += "bag " + bag.version + (verdict.valid ? " valid" : " invalid") + ", by " + bag.checked + "\n";
  return text;
}

}  // namespace pelorin
