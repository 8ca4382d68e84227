#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "exclusions.h"
#include "options.h"

namespace pelorin {

// The patterns of --exclude and --exclude-from, in the order given; or
// what is wrong with one, naming the file and line it came from.
std::variant<std::shared_ptr<const Exclusions>, std::string> LoadExclusions(const std::vector<ExcludeSource>& sources);
// The same for a run's options; where one is wrong, it is said (and with
// --json, as the run's one object), and the usage status is the result.
std::variant<std::shared_ptr<const Exclusions>, int> ExclusionsOrRefusal(const ScanOptions& options);

}  // namespace pelorin
