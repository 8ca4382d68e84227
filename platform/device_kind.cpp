/*
 * Gives each storage kind a static, lower-case name.
 */
#include "device_kind.h"

namespace pelorin {

const char* DeviceKindName(DeviceKind kind) noexcept {
  switch (kind) {
    case DeviceKind::kRotational:
      return "rotational";
    case DeviceKind::kSolidState:
      return "solid-state";
    case DeviceKind::kNetwork:
      return "network";
    case DeviceKind::kUnknown:
      break;
  }
  // Reached by kUnknown and by any value outside the enumeration.
  return "unknown";
}

}  // namespace pelorin
