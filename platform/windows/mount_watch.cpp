#include "mount_watch.h"

namespace pelorin {

// Windows sends every top-level window WM_DEVICECHANGE when a drive comes or
// goes, and the Win32 view takes it there: nothing to open.
MountWatch::MountWatch() noexcept = default;

}  // namespace pelorin
