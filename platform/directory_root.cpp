#include "directory_root.h"

#include <fcntl.h>

namespace pelorin {

UniqueFd DirectoryRoot::OpenRoot(char /*drive*/) const {
  return UniqueFd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace pelorin
