#pragma once

#include <optional>
#include <string>

namespace pelorin {

// Puts the whole process, every thread it has and every thread it makes
// after, at the system's idle priority for the processor and for disk
// input: its reads wait while anyone else's are pending, and it runs when
// nothing else would. Call it before the readers start. What could not be
// lowered, in a phrase, or nothing when all of it was; what was lowered
// stays lowered either way.
[[nodiscard]] std::optional<std::string> EnterIdlePriority();

}  // namespace pelorin
