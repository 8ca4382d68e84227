/*
 * Takes over an open journal file, but only once its identity, which IsOwnFile compares, is known.
 */
#include "journal_file.h"

#include <utility>

namespace pelorin {

bool JournalFile::Opened(UniqueFd file, const std::string& path) {
  identity_ = IdentifyFd(file.Get());
  if (!identity_) return false;
  file_ = std::move(file);
  path_ = path;
  entrySynced_ = false;
  return true;
}

}  // namespace pelorin
