#pragma once

#include "options.h"

namespace pelorin {

// pelorin-scan --compare FIRST SECOND: both read at once in name order and
// compared by path, said as a check of a manifest of FIRST against SECOND
// would say it (and its --report written), with that check's status.
int CompareRun(const ScanOptions& options);

}  // namespace pelorin
