#pragma once

#include <optional>
#include <string>
#include <vector>

#include "manifest_reader.h"
#include "options.h"
#include "run_journal.h"

namespace pelorin {

// Begins the journal of a --manifest, --sums or --check run (`expected` is
// the manifest checked against), with the hash each file's record takes:
// kept for a later --resume, or, with --resume,
// taken up from the interrupted run. A run whose journal cannot be kept
// goes on all the same, with a note; a resume that cannot be is refused:
// its message.
// A rolling check always goes on with its cycle's journal, and begins a
// new cycle where there is none to go on with (`newCycle`).
std::optional<std::string> BeginJournal(RunJournal& journal, const ScanOptions& options, const Manifest* expected,
                                        const std::vector<std::string>& exclusions, bool* newCycle = nullptr);
// Where a rolling check keeps the state of its cycle: beside its journal,
// under the journal's name; empty where there is no directory for it.
std::string RollingStatePath(const ScanOptions& options, const Manifest& expected,
                             const std::vector<std::string>& exclusions);

}  // namespace pelorin
