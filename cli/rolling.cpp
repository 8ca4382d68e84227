/*
 * Carries a rolling check's cycle from one run to the next and words how far it has come. The
 * state is loaded from its file and saved back whole, while the journal supplies what earlier runs
 * read of each file. HearCycleKept feeds those readings into the check, so it must run before
 * CountChecked if their files are to be counted. CycleOf then sets the state's counts against the
 * manifest, and RollingText puts the result into words.
 */
#include "rolling.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "file_identity.h"
#include "file_records.h"
#include "journal_file.h"
#include "output_file.h"
#include "recheck.h"
#include "text.h"

namespace pelorin {

std::optional<RollingState> LoadRollingState(const std::string& path) {
  const std::optional<std::string> text = JournalFile::Read(path);
  if (!text) return std::nullopt;
  return RollingState::Parse(*text);
}

bool SaveRollingState(const std::string& path, const RollingState& state) {
  OutputFile file;
  if (!file.Open(path)) return false;
  const std::string text = state.Text();
  // A short write discards the new file, so the old state stays. Buffered bytes can still fail to
  // reach the disk later, which is why Commit's own result is returned.
  if (std::fwrite(text.data(), 1, text.size(), file.Stream()) != text.size()) {
    file.Discard();
    return false;
  }
  return file.Commit();
}

// Reads no file's content: it looks up each entry not heard of yet and reports the journal's CRC
// and digest as if just read. An entry already heard of is passed over, so this run's own reading
// stands.
void HearCycleKept(ManifestCheck& check, const Manifest& expected, const RunJournal& journal, Descriptor root) {
  if (!journal.Resuming()) return;  // nothing checked before this run
  for (std::size_t place = 0; place < expected.entries.size(); ++place) {
    if (check.HeardAt(place)) continue;
    const std::string_view path = expected.PathOf(expected.entries[place]);
    // The manifest keeps paths escaped, so the name is unescaped for the file system alone; the
    // journal and the check are given the escaped form.
    const std::optional<FileIdentity> file = IdentifyAt(root, UnescapedPath(path).c_str());
    if (!file || !file->isRegular) continue;  // gone or replaced: the cycle checks it again
    const FileVersion version = VersionOf(*file);
    // A file whose size or version no longer fits the record stays unheard, and so is not counted
    // as checked.
    if (const std::optional<KnownFile> known = journal.Known(path, file->size, version))
      check.Found(path, file->size, known->crc, version.modified, known->digest);
  }
}

CycleChecked CountChecked(const ManifestCheck& check, const Manifest& expected) {
  CycleChecked checked;
  for (std::size_t place = 0; place < expected.entries.size(); ++place) {
    if (!check.HeardAt(place)) continue;
    ++checked.files;
    // Takes the size the manifest lists, not the file's present one, so this sum cannot pass the
    // manifest's total. With entries of 100, 200 and 300 bytes and the first two heard of, it is
    // 300.
    checked.bytes += expected.entries[place].size;
    if (check.SameAt(place)) ++checked.same;
  }
  return checked;
}

// Uses the wall clock because the times are kept across runs and shown as dates.
std::int64_t SecondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

RollingCycle CycleOf(const RollingState& state, const Manifest& expected, bool complete) {
  RollingCycle cycle;
  cycle.complete = complete;
  cycle.filesChecked = state.filesChecked;
  cycle.bytesChecked = state.bytesChecked;
  cycle.files = expected.entries.size();
  for (const Manifest::Entry& entry : expected.entries) cycle.bytes += entry.size;
  // New files count as checked too, but never past the whole.
  if (complete) {
    // A completed cycle is whole by definition, even if its counts fall short of the manifest's.
    cycle.coverage = 1;
  } else if (cycle.bytes > 0) {
    // Bytes are the measure where sizes are known: 250 of 1000 gives 0.25, and 1100 of 1000 is
    // held at 1. If the sizes add up to zero, files are counted instead, which also avoids
    // dividing by zero.
    cycle.coverage = std::min(1.0, static_cast<double>(cycle.bytesChecked) / static_cast<double>(cycle.bytes));
  } else if (cycle.files > 0) {
    cycle.coverage = std::min(1.0, static_cast<double>(cycle.filesChecked) / static_cast<double>(cycle.files));
  }
  cycle.cycleStarted = state.cycleStarted;
  cycle.lastComplete = state.lastComplete;
  return cycle;
}

std::string RollingText(const RollingCycle& cycle) {
  std::string text = "rolling check: ";
  const std::string began = UtcText(cycle.cycleStarted);
  if (cycle.complete) {
    text += "cycle complete: " + std::to_string(cycle.filesChecked) + " files (" +
            HumanBytes(static_cast<double>(cycle.bytesChecked)) + ") checked since " + began +
            "; the next run begins a new cycle\n";
  } else {
    char percent[16];
    // Rounds to one decimal, so a coverage of 0.9996 shows as "100.0%" though the cycle is not
    // complete.
    std::snprintf(percent, sizeof percent, "%.1f%%", 100 * cycle.coverage);
    // A list without sizes knows its files alone.
    const std::string ofBytes = cycle.bytes > 0 ? " of " + HumanBytes(static_cast<double>(cycle.bytes)) : "";
    text += "budget reached: " + std::to_string(cycle.filesChecked) + " of " + std::to_string(cycle.files) +
            " files, " + HumanBytes(static_cast<double>(cycle.bytesChecked)) + ofBytes + " (" + percent +
            "), checked in the cycle begun " + began + "; the next run goes on with it\n";
  }
  text += cycle.lastComplete ? "rolling check: last full cycle completed " + UtcText(*cycle.lastComplete) + "\n"
                             : std::string("rolling check: no full cycle completed yet\n");
  return text;
}

std::string UtcText(std::int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds(seconds)};
  // Floor rounds towards the past, which keeps the time of day from going negative before 1970: -1
  // gives 1969-12-31T23:59:59Z, and 90061 gives 1970-01-02T01:01:01Z.
  const sys_days day = floor<days>(time);
  const year_month_day date(day);
  const hh_mm_ss clock(time - day);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

}  // namespace pelorin
