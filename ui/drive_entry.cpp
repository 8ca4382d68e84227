/*
 * Builds a picker entry's text from the drive's letter, kind, label and mount point, escaping each
 * name.
 */
#include "drive_entry.h"

#include <cctype>

#include "escape_name.h"

namespace pelorin {

std::string DriveEntryText(const Drive& drive, const LowerCase& lower) {
  std::string text{static_cast<char>(std::tolower(static_cast<unsigned char>(drive.letter))), ':'};
  if (drive.kind == DriveKind::kNetwork && !drive.mount.source.empty()) {
    text += ' ';
    text += EscapeName(drive.mount.source);
    return text;
  }
  text += " [";
  if (!drive.label.empty()) {
    // Lower-cased before escaping, so the escapes themselves keep their case: letter C with label
    // "DATA" gives "c: [data]".
    text += EscapeName(lower(drive.label));
  } else if (drive.mount.mountPoint != std::string{drive.letter, ':', '\\'}) {
    text += EscapeName(drive.mount.mountPoint);  // a drive's root on Windows says nothing more
  }
  text += ']';
  return text;
}

}  // namespace pelorin
