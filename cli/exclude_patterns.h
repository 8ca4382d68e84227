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

}  // namespace pelorin
