#pragma once

#include <stop_token>

#include "crc32.h"
#include "read_plan.h"
#include "scan_work.h"
#include "unique_fd.h"

namespace pelorin {

// The walk of one volume behind Scan: with readers on threads of their own
// where they can be had, else on this thread alone. Folds with `fold` into
// work.crc; the first failure is left in `work` and raises `stop`, which
// also ends the scan when anyone else raises it. `openError`: why the root
// could not be opened, where it could not.
void ScanVolume(UniqueFd root, int openError, ScanWork& work, std::stop_source& stop, const ReadPlan& plan,
                CrcFunction fold);

}  // namespace pelorin
