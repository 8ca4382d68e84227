#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "digest.h"
#include "manifest_reader.h"
#include "run_journal.h"

namespace pelorin {

// How a run's journal names the drive or directory it reads: "d:" for a
// drive `letter` (0 where `target` names a directory), else the
// directory's full path.
[[nodiscard]] std::string JournalRoot(const std::string& target, char letter);

// A list read by a run, named with its size and time: one replaced since
// is another run's.
[[nodiscard]] std::string NamedAsItIs(const std::string& listFile);

// The check of `root` (as JournalRoot names it) against the list at
// `listFile`, with the patterns the list gave: named with the list's size
// and time, so that a list replaced since is another run's. The same for
// pelorin-scan --check and the window, so that either resumes the other's.
[[nodiscard]] RunIdentity CheckRun(const std::string& root, const std::string& listFile, const Manifest& expected,
                                   const std::vector<std::string>& exclusions);

// A manifest written to `manifest` (or a list of sums to `sums`; either
// may be empty, "-" for standard output) of `root`.
[[nodiscard]] RunIdentity ListRun(const std::string& root, const std::string& manifest, const std::string& sums,
                                  bool byName, HashAlgorithm hash, const std::vector<std::string>& exclusions);

// Begins `journal` for `run` in this user's journal directory, going on
// with the interrupted run's where `resume` asks: a message where a resume
// cannot be, else how it began. A run whose journal cannot be kept goes on
// without one (kNew), and WhyNotKept says why.
[[nodiscard]] std::variant<RunJournal::Began, std::string> BeginRunJournal(RunJournal& journal, const RunIdentity& run,
                                                                           bool resume);

// Whether this user's journal directory holds an interrupted run of `run`
// to go on with: a journal of its name and version whose header is its
// own. With `listRead` false, for a check whose list is not read yet, only
// its kind, root and list (named by size and time) are compared: the
// rest follows from the list.
[[nodiscard]] bool HasInterruptedRun(const RunIdentity& run, bool listRead);

}  // namespace pelorin
