#pragma once

#include <stop_token>

#include "read_plan.h"
#include "scan_state.h"
#include "unique_fd.h"

namespace pelorin {

// Walks the directory tree under `root` depth-first in the file system's own
// listing order and folds the bytes of every regular file into state.crc,
// counting them in state.byteCount. Stays on root's mount, never follows a
// symlink and never opens anything but regular files. The first file that
// cannot be opened or read raises state.readError and the stop request; a
// directory that cannot be listed is skipped. Polls `stopRequested` before
// every entry and every block. A root that could not be opened (invalid:
// errno then says why), is not a directory or cannot be listed,
// a way back up the tree that is lost, and running out of memory are
// failures like a file that cannot be read.
//
// Reads as the drive's storage suits (see PlanFor); every plan gives the
// same result.
void ScanFolder(UniqueFd root, TScanState& state, std::stop_source& stopRequested);
void ScanFolder(UniqueFd root, TScanState& state, std::stop_source& stopRequested, const ReadPlan& plan);

// The plan for the drive whose root is open as `root`. May wait on the drive.
[[nodiscard]] ReadPlan PlanForDrive(Descriptor root);

// The same walk and the same reads, with the bytes left unused: the read
// limit that the scan is measured against.
void ReadFolderWithoutCrc(UniqueFd root, TScanState& state, std::stop_source& stopRequested, const ReadPlan& plan);

}  // namespace pelorin
