#pragma once

#include "unique_fd.h"

namespace pelorin {

// Resolves a drive letter to an open descriptor on that drive's root
// directory, or an invalid one when the drive cannot be listed.
class DriveRoots {
 public:
  virtual ~DriveRoots() = default;
  [[nodiscard]] virtual UniqueFd OpenRoot(char drive) const = 0;
};

}  // namespace pelorin
