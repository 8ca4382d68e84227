#pragma once

#include <stop_token>

#include "read_plan.h"
#include "scan_request.h"
#include "unique_fd.h"

namespace pelorin {

// Walks the tree under request.root depth-first and folds the bytes of every
// regular file into one CRC, counting them in progress.byteCount; returns
// once the outcome is decided. Stays on root's mount, never follows a
// symlink and never opens anything but regular files. The first file that
// cannot be opened or read fails the scan, unless the records go on past
// failures; a directory that cannot be listed is skipped. A root that could
// not be opened, is not a directory or cannot be listed, a way back up the
// tree that is lost, and running out of memory are failures like a file
// that cannot be read. Every plan gives the same result.
[[nodiscard]] ScanResult Scan(ScanRequest request, ScanProgress& progress, const std::stop_token& stop);

// The same walk and the same reads, with the bytes left unused: the read
// limit that the scan is measured against.
[[nodiscard]] ScanResult ReadWithoutCrc(ScanRequest request, ScanProgress& progress, const std::stop_token& stop);

// The plan for the drive whose root is open as `root`. May wait on the drive.
[[nodiscard]] ReadPlan PlanForDrive(Descriptor root);

}  // namespace pelorin
