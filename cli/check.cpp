/*
 * Holds the files a scan comes upon against a manifest's entries and words the outcome as text or
 * JSON. FileRead and Unreadable take what the scan reports, one file at a time, and mark the
 * entry's state in `seen_` or note the path in a list. Finish, called once the scan is over, turns
 * the entries still unmarked into missing files and gathers the lists. Compare takes the same way
 * for two manifests, without a drive.
 */
#include "check.h"

#include <cstring>
#include <new>

#include "text.h"

namespace pelorin {

// `seen_` runs parallel to the manifest's entries, so the place Find gives serves as the index
// into both; the entries must not be added to or reordered while the check lasts.
ManifestCheck::ManifestCheck(const Manifest& expected)
    : expected_(expected), seen_(expected.entries.size(), Seen::kNot) {}

namespace {

// Each directory above `path`, from the innermost: "a/b/c" gives "a/b", then "a".
template <typename Visit>
bool AnyAbove(std::string_view path, Visit visit) {
  // For "a/b/c" the slashes at 3 and 1 are visited, and the search from 0 then finds none. A slash
  // at 0 ends the loop, as `slash - 1` would wrap around to the end of the path.
  for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    if (visit(path.substr(0, slash))) return true;
  }
  return false;
}

}  // namespace

// Either the path itself or a directory above it is enough: with "photos" in the set,
// "photos/a.jpg" is lacking too.
bool ManifestCheck::Lacking(std::string_view path) const {
  const auto& lacking = expected_.lacking;
  if (lacking.empty()) return false;
  const auto listed = [&](std::string_view candidate) { return lacking.contains(std::string(candidate)); };
  return listed(path) || AnyAbove(path, listed);
}

bool ManifestCheck::BelowUnreadable(std::string_view path) const {
  if (unreadableDirectories_.empty()) return false;
  return AnyAbove(path, [&](std::string_view above) { return unreadableDirectories_.contains(std::string(above)); });
}

// The first verdict on an entry stands. A path that comes again, or one already marked unreadable,
// goes to the added list and leaves the entry's state alone.
void ManifestCheck::Found(std::string_view path, std::uint64_t size, std::uint32_t crc) {
  const std::optional<std::size_t> place = expected_.Find(path);
  if (!place || seen_[*place] != Seen::kNot) {
    // Where the manifest's own scan could not read it, it has no CRC to
    // check against: said so, never called new.
    (!place && Lacking(path) ? unchecked_ : added_).emplace_back(path);
    return;
  }
  const Manifest::Entry& entry = expected_.entries[*place];
  seen_[*place] = entry.size == size && entry.crc == crc ? Seen::kSame : Seen::kChanged;
}

void ManifestCheck::FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                             std::uint64_t size, std::uint32_t crc) noexcept {
  // Once memory has run out, what has been gathered has gaps, so later files are passed over. The
  // exception is caught here because leaving a noexcept function would end the program.
  if (failed_) return;
  try {
    Found(paths_.Of(directory, name), size, crc);
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
}

void ManifestCheck::Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                               bool isDirectory, int error) noexcept {
  if (failed_) return;
  try {
    const std::string_view path = paths_.Of(directory, name);
    if (isDirectory) {
      // The set keeps the path without a slash at its end, as AnyAbove cuts its candidates that
      // way; only the path shown to the user gets the "/" that marks a directory.
      unreadableDirectories_.emplace(path);
      unreadable_.push_back({std::string(path) + "/", error});
      return;
    }
    unreadable_.push_back({std::string(path), error});
    // A file that has its verdict already keeps it. The mark keeps Finish from calling an
    // unreadable file missing as well; one that the manifest does not list is named as unreadable
    // only.
    if (const std::optional<std::size_t> place = expected_.Find(path); place && seen_[*place] == Seen::kNot)
      seen_[*place] = Seen::kUnreadable;
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
}

bool ManifestCheck::IsOwnFile(const FileIdentity& file) const noexcept { return own_ && own_->SameObject(file); }

// Walks the entries in the manifest's order, so the changed and missing lists keep it, while the
// added ones stay in the order found. Where the manifest is not complete or something was
// unreadable, `sameOrder` is true without comparing, so no other order is claimed from partial
// reads.
Differences ManifestCheck::Finish(std::uint32_t driveCrc, std::uint64_t driveBytes) const {
  Differences differences;
  differences.files = expected_.entries.size();
  for (std::size_t i = 0; i < seen_.size(); ++i) {
    if (seen_[i] == Seen::kSame || seen_[i] == Seen::kUnreadable) continue;
    // Below a directory that could not be read: that directory is named.
    if (seen_[i] == Seen::kNot && BelowUnreadable(expected_.PathOf(expected_.entries[i]))) continue;
    // Same and unreadable entries were skipped above, so what is not changed here was never found.
    std::vector<std::string>& list = seen_[i] == Seen::kChanged ? differences.changed : differences.missing;
    list.emplace_back(expected_.PathOf(expected_.entries[i]));
  }
  differences.added = added_;
  differences.unreadable = unreadable_;
  differences.unchecked = unchecked_;
  // Only whole reads of both have a drive CRC to compare.
  differences.sameOrder = !expected_.complete || !unreadable_.empty() ||
                          (expected_.driveCrc == driveCrc && expected_.driveBytes == driveBytes);
  return differences;
}

// Feeds the second manifest's entries to Found as if a scan had read them, so both kinds of
// comparison follow the same rules.
Differences Compare(const Manifest& expected, const Manifest& found) {
  ManifestCheck check(expected);
  for (const Manifest::Entry& entry : found.entries) check.Found(found.PathOf(entry), entry.size, entry.crc);
  return check.Finish(found.driveCrc, found.driveBytes);
}

std::string DifferencesText(const Differences& differences) {
  std::string text;
  for (const std::string& path : differences.changed) text += "changed: " + path + "\n";
  for (const std::string& path : differences.missing) text += "missing: " + path + "\n";
  for (const std::string& path : differences.added) text += "new: " + path + "\n";
  for (const UnreadablePath& file : differences.unreadable)
    text += "unreadable: " + file.path + ": " + std::strerror(file.error) + "\n";
  for (const std::string& path : differences.unchecked) text += "unchecked: " + path + " (no CRC in the manifest)\n";
  // Asked before None(), so that a check that is not complete ends with its counts and never with
  // the line that all files match.
  if (!differences.Complete()) {
    text += std::to_string(differences.changed.size()) + " changed, " + std::to_string(differences.missing.size()) +
            " missing, " + std::to_string(differences.added.size()) + " new, " +
            std::to_string(differences.unreadable.size()) + " unreadable, " +
            std::to_string(differences.unchecked.size()) + " unchecked, of " + std::to_string(differences.files) +
            " files: not everything could be checked\n";
  } else if (differences.None()) {
    text += "all " + std::to_string(differences.files) + " files match";
    text += differences.sameOrder ? "\n" : "; the same files, listed in another order (another drive CRC)\n";
  } else {
    text += std::to_string(differences.changed.size()) + " changed, " + std::to_string(differences.missing.size()) +
            " missing, " + std::to_string(differences.added.size()) + " new, of " + std::to_string(differences.files) +
            " files\n";
  }
  return text;
}

// Gives one object on one line, its paths put through JsonString. "error" is null here whatever
// the differences are, as files that differ are a result and not a failure.
std::string DifferencesJson(const Differences& differences) {
  auto list = [](const std::vector<std::string>& paths) {
    std::string json = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) json += (i > 0 ? ", " : "") + JsonString(paths[i]);
    return json + "]";
  };
  std::string unreadable = "[";
  for (const UnreadablePath& file : differences.unreadable) {
    // The text starts as "[", one character long, so a length above 1 means an entry is already
    // there and a comma is due.
    unreadable += (unreadable.size() > 1 ? ", " : "") + std::string("{\"path\": ") + JsonString(file.path) +
                  ", \"reason\": " + JsonString(std::strerror(file.error)) +
                  ", \"errno\": " + std::to_string(file.error) + "}";
  }
  unreadable += "]";
  return "{\"files\": " + std::to_string(differences.files) + ", \"changed\": " + list(differences.changed) +
         ", \"missing\": " + list(differences.missing) + ", \"new\": " + list(differences.added) +
         ", \"unreadable\": " + unreadable + ", \"unchecked\": " + list(differences.unchecked) +
         ", \"same_order\": " + (differences.sameOrder ? "true" : "false") + ", \"error\": null}\n";
}

}  // namespace pelorin
