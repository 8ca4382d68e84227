#include "directory_root.h"

#include "bounded_call.h"
#include "disk_space.h"

namespace pelorin {

DiskSpace DirectoryRoot::QueryDiskSpace(char /*drive*/) const {
  // Bounded as a drive's is; the call owns a copy of the path.
  return CallWithin(kDriveAnswerBound, [root = DirectoryRoot(path_)] { return DiskSpaceOf(root.OpenRoot(0).Get()); })
      .value_or(DiskSpace{});
}

}  // namespace pelorin
