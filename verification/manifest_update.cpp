/*
 * Stands between a scan and another FileRecords, comparing what the scan reports with an old
 * manifest. Known answers whether a file's old CRC can serve without a read; the file's result
 * then comes in through one of the reporting methods, which put it through Heard for judging
 * before handing it on. Heard marks the old entry in heard_, whose indexes match those of
 * old_.entries, and Finish lists the entries left unmarked as removed. So Finish and NoPathFound
 * give a true answer only after the last file has been reported.
 */
#include "manifest_update.h"

#include <algorithm>
#include <new>
#include <utility>

namespace pelorin {

// The order of the tests matters, as an equal size and time settle the verdict before the CRC is
// looked at. Against an entry of size 10, time T and CRC A, a file of size 10 and time T is
// unchanged even with CRC B; at another time it is touched with CRC A and modified with CRC B. A
// file of size 12 is modified whatever its CRC.
UpdateVerdict JudgeUpdate(const Manifest::Entry* entry, std::uint64_t size, FileTime modified,
                          std::uint32_t crc) noexcept {
  if (entry == nullptr) return UpdateVerdict::kAdded;
  if (entry->size == size && entry->modified == modified) return UpdateVerdict::kUnchanged;
  // Read again, and found the same: only its time moved (touch, a copy
  // that kept the bytes).
  if (entry->size == size && entry->crc == crc) return UpdateVerdict::kTouched;
  return UpdateVerdict::kModified;
}

ManifestUpdate::ManifestUpdate(FileRecords& records, const Manifest& old)
    : records_(records), old_(old), heard_(old.entries.size(), false) {}

std::optional<KnownFile> ManifestUpdate::Known(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                                               std::uint64_t size, const FileVersion& version) const noexcept {
  try {
    // askedPaths_ changes even though this method is const, and the reader threads share it, so
    // the lock covers both building the path and looking it up.
    const std::lock_guard lock(mutex_);
    const std::optional<std::size_t> found = old_.Find(askedPaths_.Of(directory, name));
    if (!found) return std::nullopt;
    const Manifest::Entry& entry = old_.entries[*found];
    // A manifest of another tool's, or of a time it could not hold, gives
    // no time: such a file is read.
    if (entry.modified == Manifest::kNoTime || entry.size != size || entry.modified != version.modified)
      return std::nullopt;
    return KnownFile{entry.crc, old_.DigestOf(*found)};
  } catch (const std::bad_alloc&) {
    return std::nullopt;  // read: never wrong, only slower
  }
}

void ManifestUpdate::Heard(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                           std::uint32_t crc, FileTime modified) noexcept {
  try {
    const std::string_view path = heardPaths_.Of(directory, name);
    const std::optional<std::size_t> found = old_.Find(path);
    // Marked whatever the verdict turns out to be, so that a modified or touched file is not
    // listed as removed as well.
    if (found) heard_[*found] = true;
    const Manifest::Entry* entry = found ? &old_.entries[*found] : nullptr;
    const UpdateVerdict verdict = JudgeUpdate(entry, size, modified, crc);
    if (verdict == UpdateVerdict::kUnchanged) {
      ++changes_.unchanged;
      changes_.unchangedBytes += size;
      return;
    }
    // Unchanged files have returned by now, so the last branch is left with kAdded alone.
    std::vector<std::string>& named = verdict == UpdateVerdict::kModified  ? changes_.modified
                                      : verdict == UpdateVerdict::kTouched ? changes_.touched
                                                                           : changes_.added;
    named.emplace_back(path);
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
}

void ManifestUpdate::FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                              std::uint64_t size, std::uint32_t crc, FileTime modified) noexcept {
  Heard(directory, name, size, crc, modified);
  records_.FileRead(directory, name, size, crc, modified);
}

void ManifestUpdate::FileReadAs(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                                std::uint64_t size, std::uint32_t crc, const Digest& digest,
                                const FileVersion& version) noexcept {
  Heard(directory, name, size, crc, version.modified);
  records_.FileReadAs(directory, name, size, crc, digest, version);
}

void ManifestUpdate::FilePrepared(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                                  std::uint64_t size, std::uint32_t crc, const Digest& digest,
                                  const FileVersion& version, PreparedRecord& record) noexcept {
  Heard(directory, name, size, crc, version.modified);
  records_.FilePrepared(directory, name, size, crc, digest, version, record);
}

void ManifestUpdate::Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                                bool isDirectory, int error) noexcept {
  // Still there, if unreadable: not removed. (The update then fails, and
  // the old manifest stays.)
  try {
    const std::string_view path = heardPaths_.Of(directory, name);
    // A directory marks no entry, even one of the same path, but still goes into unreadable_
    // below.
    if (const std::optional<std::size_t> found = old_.Find(path); found && !isDirectory) heard_[*found] = true;
    unreadable_.emplace_back(path, error);
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
  records_.Unreadable(directory, name, isDirectory, error);
}

bool ManifestUpdate::NoPathFound() const noexcept {
  // An old manifest without entries gives false: there was nothing to find, and each file heard of
  // is simply added.
  return !heard_.empty() && std::find(heard_.begin(), heard_.end(), true) == heard_.end();
}

ManifestChanges ManifestUpdate::Finish() {
  // The lists are moved out, not copied, so this is to be called once.
  ManifestChanges changes = std::move(changes_);
  for (std::size_t i = 0; i < old_.entries.size(); ++i)
    if (!heard_[i]) changes.removed.emplace_back(old_.PathOf(old_.entries[i]));
  return changes;
}

}  // namespace pelorin
