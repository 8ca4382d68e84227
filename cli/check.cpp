#include "check.h"

#include <new>

#include "text.h"

namespace pelorin {

ManifestCheck::ManifestCheck(const Manifest& expected)
    : expected_(expected), seen_(expected.entries.size(), Seen::kNot) {}

void ManifestCheck::Found(std::string_view path, std::uint64_t size, std::uint32_t crc) {
  const std::optional<std::size_t> place = expected_.Find(path);
  if (!place || seen_[*place] != Seen::kNot) {
    added_.emplace_back(path);
    return;
  }
  const Manifest::Entry& entry = expected_.entries[*place];
  seen_[*place] = entry.size == size && entry.crc == crc ? Seen::kSame : Seen::kChanged;
}

void ManifestCheck::FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                             std::uint64_t size, std::uint32_t crc) noexcept {
  if (failed_) return;
  try {
    Found(paths_.Of(directory, name), size, crc);
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
}

bool ManifestCheck::IsOwnFile(const FileIdentity& file) const noexcept { return own_ && own_->SameObject(file); }

Differences ManifestCheck::Finish(std::uint32_t driveCrc, std::uint64_t driveBytes) const {
  Differences differences;
  differences.files = expected_.entries.size();
  for (std::size_t i = 0; i < seen_.size(); ++i) {
    if (seen_[i] == Seen::kSame) continue;
    std::vector<std::string>& list = seen_[i] == Seen::kChanged ? differences.changed : differences.missing;
    list.emplace_back(expected_.PathOf(expected_.entries[i]));
  }
  differences.added = added_;
  differences.sameOrder = expected_.driveCrc == driveCrc && expected_.driveBytes == driveBytes;
  return differences;
}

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
  if (differences.None()) {
    text += "all " + std::to_string(differences.files) + " files match";
    text += differences.sameOrder ? "\n" : "; the same files, listed in another order (another drive CRC)\n";
  } else {
    text += std::to_string(differences.changed.size()) + " changed, " + std::to_string(differences.missing.size()) +
            " missing, " + std::to_string(differences.added.size()) + " new, of " + std::to_string(differences.files) +
            " files\n";
  }
  return text;
}

std::string DifferencesJson(const Differences& differences) {
  auto list = [](const std::vector<std::string>& paths) {
    std::string json = "[";
    for (std::size_t i = 0; i < paths.size(); ++i) json += (i > 0 ? ", " : "") + JsonString(paths[i]);
    return json + "]";
  };
  return "{\"files\": " + std::to_string(differences.files) + ", \"changed\": " + list(differences.changed) +
         ", \"missing\": " + list(differences.missing) + ", \"new\": " + list(differences.added) +
         ", \"same_order\": " + (differences.sameOrder ? "true" : "false") + ", \"error\": null}\n";
}

}  // namespace pelorin
