#include "check.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <unordered_map>

#include "file_time.h"
#include "unicode_form.h"

namespace pelorin {

ManifestCheck::ManifestCheck(const Manifest& expected)
    : expected_(expected), seen_(expected.entries.size(), Seen::kNot) {}

namespace {

// Each directory above `path`, from the innermost: "a/b/c" gives "a/b", then "a".
template <typename Visit>
bool AnyAbove(std::string_view path, Visit visit) {
  for (std::size_t slash = path.rfind('/'); slash != std::string_view::npos && slash > 0;
       slash = path.rfind('/', slash - 1)) {
    if (visit(path.substr(0, slash))) return true;
  }
  return false;
}

}  // namespace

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

BytesVerdict JudgeBytes(bool sameBytes, FileTime expected, FileTime found) noexcept {
  if (sameBytes) return BytesVerdict::kSame;  // whatever its time
  if (expected == Manifest::kNoTime || found == Manifest::kNoTime) return BytesVerdict::kChanged;
  return SameFileTime(expected, found) ? BytesVerdict::kDamaged : BytesVerdict::kModified;
}

std::optional<bool> ManifestCheck::Holds(std::size_t place, std::uint64_t size, std::uint32_t crc,
                                         const Digest& digest) const {
  const Manifest::Entry& entry = expected_.entries[place];
  // A size alone tells no file's bytes: it is evidence only against one.
  if (expected_.sized && entry.size != size) return false;
  bool compared = false;
  if (expected_.givesCrc) {
    if (entry.crc != crc) return false;
    compared = true;
  }
  // Compared where the scan took the list's hash; a list that gives a CRC
  // too is still checked by it where the scan took none.
  if (expected_.hash != HashAlgorithm::kNone && digest.algorithm == expected_.hash) {
    if (!(expected_.DigestOf(place) == digest)) return false;
    compared = true;
  }
  if (!compared) return std::nullopt;
  return true;
}

ManifestCheck::Seen ManifestCheck::Verdict(std::size_t place, std::uint64_t size, std::uint32_t crc,
                                           const Digest& digest, FileTime modified) const {
  const std::optional<bool> holds = Holds(place, size, crc, digest);
  if (!holds) return Seen::kUnchecked;
  if (*holds) return Seen::kSame;  // whatever its time
  switch (JudgeBytes(false, expected_.entries[place].modified, modified)) {
    case BytesVerdict::kSame:
      return Seen::kSame;
    case BytesVerdict::kDamaged:
      return Seen::kDamaged;
    case BytesVerdict::kModified:
      return Seen::kModified;
    case BytesVerdict::kChanged:
      break;
  }
  return Seen::kChanged;
}

ManifestCheck::Looked ManifestCheck::Look(std::string_view path, std::uint64_t size, std::uint32_t crc,
                                          const Digest& digest, FileTime modified) const {
  Looked looked;
  looked.place = expected_.Find(path);
  if (looked.place) {
    looked.verdict = Verdict(*looked.place, size, crc, digest, modified);
  } else {
    looked.lacking = Lacking(path);
  }
  return looked;
}

void ManifestCheck::Take(const Looked& looked, std::string_view path, std::uint64_t size, std::uint32_t crc,
                         const Digest& digest, FileTime modified) {
  const std::string_view below = expected_.everyFileBelow;
  const bool inside = below.empty() || path.starts_with(below);
  if (!below.empty() && inside) {
    ++filesBelow_;
    bytesBelow_ += size;
  }
  if (!looked.place && !looked.lacking && !inside) return;  // none of the list's business
  const std::uint64_t order = heard_++;
  if (!looked.place || seen_[*looked.place] != Seen::kNot) {
    // Where the manifest's own scan could not read it, it has no CRC to
    // check against: said so, never called new.
    (looked.lacking ? unchecked_ : added_).push_back({std::string(path), size, crc, modified, digest, order});
    return;
  }
  seen_[*looked.place] = looked.verdict;
  // What was found is kept only where it is not what the list says.
  if (looked.verdict != Seen::kSame) found_[*looked.place] = {size, crc, modified, digest};
}

void ManifestCheck::Found(std::string_view path, std::uint64_t size, std::uint32_t crc, FileTime modified,
                          const Digest& digest) {
  Take(Look(path, size, crc, digest, modified), path, size, crc, digest, modified);
}

void ManifestCheck::FileReadAs(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                               std::uint64_t size, std::uint32_t crc, const Digest& digest,
                               const FileVersion& version) noexcept {
  if (failed_) return;
  try {
    Found(paths_.Of(directory, name), size, crc, version.modified, digest);
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
}

void ManifestCheck::FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                             std::uint64_t size, std::uint32_t crc, FileTime modified) noexcept {
  if (failed_) return;
  try {
    Found(paths_.Of(directory, name), size, crc, modified);
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
}

// Each file's path and what the manifest has at it, made on a thread of the
// preparer's own: the manifest is only read while the scan runs. The record
// carries the path, the entry's place plus one (0 for none), and the
// verdict, or 1 above it where the manifest lacks a CRC for the path.
class ManifestCheck::LookUp final : public RecordPreparer {
 public:
  explicit LookUp(const ManifestCheck& check) : check_(check) {}
  void Prepare(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
               std::uint32_t crc, const Digest& digest, const FileVersion& version,
               PreparedRecord& record) noexcept override {
    try {
      record.text.assign(paths_.Of(directory, name));
      const Looked looked = check_.Look(record.text, size, crc, digest, version.modified);
      record.number = looked.place ? *looked.place + 1 : 0;
      record.tag = static_cast<std::uint32_t>(looked.verdict) | (looked.lacking ? kLacking : 0);
      record.made = true;
    } catch (const std::bad_alloc&) {
      record.made = false;  // heard of as unprepared
    }
  }
  static constexpr std::uint32_t kLacking = 0x100;

 private:
  const ManifestCheck& check_;
  ManifestPaths paths_;
};

std::unique_ptr<RecordPreparer> ManifestCheck::Preparer() const noexcept {
  return std::unique_ptr<RecordPreparer>(new (std::nothrow) LookUp(*this));
}

void ManifestCheck::FilePrepared(const std::shared_ptr<const NameNode>& /*directory*/, std::string_view /*name*/,
                                 std::uint64_t size, std::uint32_t crc, const Digest& digest,
                                 const FileVersion& version, PreparedRecord& record) noexcept {
  if (failed_) return;
  Looked looked;
  if (record.number != 0) looked.place = record.number - 1;
  looked.verdict = static_cast<Seen>(record.tag & 0xFF);
  looked.lacking = (record.tag & LookUp::kLacking) != 0;
  try {
    Take(looked, record.text, size, crc, digest, version.modified);
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
}

void ManifestCheck::Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                               bool isDirectory, int error) noexcept {
  if (failed_) return;
  try {
    NotReadable(paths_.Of(directory, name), isDirectory, error);
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
}

void ManifestCheck::NotReadable(std::string_view path, bool isDirectory, int error) {
  const std::uint64_t order = heard_++;
  if (isDirectory) {
    unreadableDirectories_.emplace(path);
    unreadable_.push_back({std::string(path) + "/", error});
    unreadableAt_.push_back({std::nullopt, order});
    return;
  }
  unreadable_.push_back({std::string(path), error});
  unreadableAt_.push_back({std::nullopt, order});
  if (const std::optional<std::size_t> place = expected_.Find(path); place && seen_[*place] == Seen::kNot) {
    seen_[*place] = Seen::kUnreadable;
    unreadableAt_.back().place = place;
  }
}

bool ManifestCheck::IsOwnFile(const FileIdentity& file) const noexcept {
  return (own_ && own_->SameObject(file)) || (output_ != nullptr && output_->IsOwnFile(file));
}

void ManifestCheck::Pair(std::vector<Seen>& verdicts, std::vector<std::size_t>& pairedWith, std::vector<bool>& paired,
                         std::size_t& otherForm) const {
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < verdicts.size(); ++i)
    if (verdicts[i] == Seen::kNot) missing.push_back(i);
  if (missing.empty() || added_.empty()) return;
  pairedWith.assign(verdicts.size(), 0);  // only where anything can pair: a place a file
  // One name in two Unicode forms is one file: the same, or changed.
  std::unordered_map<std::string, std::vector<std::size_t>> byForm;
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (std::optional<std::string> form = ComposedForm(expected_.PathOf(expected_.entries[*it])))
      byForm[std::move(*form)].push_back(*it);  // the manifest's first on top
  }
  for (std::size_t j = 0; j < added_.size(); ++j) {
    const std::optional<std::string> form = ComposedForm(added_[j].path);
    const auto same = form ? byForm.find(*form) : byForm.end();
    if (same == byForm.end() || same->second.empty()) continue;
    const std::size_t i = same->second.back();
    same->second.pop_back();
    const FoundElsewhere& file = added_[j];
    verdicts[i] = Verdict(i, file.size, file.crc, file.digest, file.modified);
    pairedWith[i] = j + 1;
    paired[j] = true;
    ++otherForm;
  }
  // The same bytes at another path: moved, found without reading more. An
  // empty file has no bytes to be known by, nor a list without sizes a
  // file by its CRC alone.
  if (!expected_.sized) return;
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> byContent;
  const auto key = [](std::uint64_t size, std::uint32_t crc) { return size * 0x9E3779B97F4A7C15u ^ crc; };
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    const Manifest::Entry& entry = expected_.entries[*it];
    if (verdicts[*it] == Seen::kNot && entry.size > 0) byContent[key(entry.size, entry.crc)].push_back(*it);
  }
  for (std::size_t j = 0; j < added_.size(); ++j) {
    const FoundElsewhere& file = added_[j];
    if (paired[j] || file.size == 0) continue;
    const auto same = byContent.find(key(file.size, file.crc));
    if (same == byContent.end()) continue;
    std::vector<std::size_t>& candidates = same->second;
    // Keys may collide: the first candidate of truly the same size and CRC.
    for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
      const Manifest::Entry& entry = expected_.entries[*it];
      if (entry.size != file.size || entry.crc != file.crc) continue;
      verdicts[*it] = Seen::kMoved;
      pairedWith[*it] = j + 1;
      paired[j] = true;
      candidates.erase(std::next(it).base());
      break;
    }
  }
}

ManifestCheck::Settled ManifestCheck::Settle() const {
  Settled settled;
  settled.verdicts = seen_;
  std::vector<Seen>& verdicts = settled.verdicts;
  // Below a directory that could not be read: that directory is named.
  for (std::size_t i = 0; i < verdicts.size(); ++i)
    if (verdicts[i] == Seen::kNot && BelowUnreadable(expected_.PathOf(expected_.entries[i])))
      verdicts[i] = Seen::kUnreadable;
  settled.noneAtItsPath = std::ranges::none_of(verdicts, [](Seen seen) { return seen != Seen::kNot; });
  settled.paired.assign(added_.size(), false);
  Pair(verdicts, settled.pairedWith, settled.paired, settled.otherForm);
  return settled;
}

Differences ManifestCheck::Finish(std::uint32_t driveCrc, std::uint64_t driveBytes) const {
  Differences differences;
  differences.files = expected_.entries.size();
  differences.list = expected_.format;
  differences.byCrcAlone = !expected_.sized;
  differences.newDiffers = expected_.namesEveryFile;
  differences.givesCrc = expected_.givesCrc;
  differences.hash = expected_.hash;
  differences.filesBelow = filesBelow_;
  differences.bytesBelow = bytesBelow_;
  const Settled settled = Settle();
  const std::vector<Seen>& verdicts = settled.verdicts;
  differences.otherForm = settled.otherForm;
  differences.noPathInCommon = !verdicts.empty() && settled.noneAtItsPath && differences.otherForm == 0;
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    const std::string_view path = expected_.PathOf(expected_.entries[i]);
    switch (verdicts[i]) {
      case Seen::kSame:
      case Seen::kUnreadable:
        break;
      case Seen::kUnchecked:
        differences.unchecked.emplace_back(path);
        break;
      case Seen::kDamaged:
        differences.damaged.emplace_back(path);
        break;
      case Seen::kModified:
        differences.modified.emplace_back(path);
        break;
      case Seen::kChanged:
        differences.changed.emplace_back(path);
        break;
      case Seen::kMoved:
        differences.moved.push_back({std::string(path), added_[settled.pairedWith[i] - 1].path});
        break;
      case Seen::kNot:
        differences.missing.emplace_back(path);
        break;
    }
  }
  for (std::size_t j = 0; j < added_.size(); ++j)
    if (!settled.paired[j]) differences.added.push_back(added_[j].path);
  differences.unreadable = unreadable_;
  for (const FoundElsewhere& file : unchecked_) differences.unchecked.push_back(file.path);
  // Only whole reads of both have a drive CRC to compare.
  if (expected_.sized && expected_.complete && unreadable_.empty())
    differences.sameOrder = expected_.driveCrc == driveCrc && expected_.driveBytes == driveBytes;
  return differences;
}

void HearManifest(ManifestCheck& check, const Manifest& expected, const Manifest& found) {
  // Its patterns were checked as it was read.
  const auto patterns = ExclusionsOf(expected.exclusions);
  const auto* exclusions = std::get_if<std::shared_ptr<const Exclusions>>(&patterns);
  for (std::size_t i = 0; i < found.entries.size(); ++i) {
    const Manifest::Entry& entry = found.entries[i];
    // What the first one's patterns left out of it is no new file.
    if (exclusions != nullptr && !(*exclusions)->Empty() && (*exclusions)->ExcludesWithin(found.PathOf(entry)))
      continue;
    check.Found(found.PathOf(entry), entry.size, entry.crc, entry.modified,
                found.hash == expected.hash ? found.DigestOf(i) : Digest{});
  }
}

Differences FinishCompare(const ManifestCheck& check, const Manifest& found) {
  Differences differences = check.Finish(found.driveCrc, found.driveBytes);
  if (!found.complete) differences.sameOrder.reset();  // it has no drive CRC either
  return differences;
}

Differences Compare(const Manifest& expected, const Manifest& found) {
  ManifestCheck check(expected);
  HearManifest(check, expected, found);
  return FinishCompare(check, found);
}

Differences SoFar(Differences differences) {
  for (MovedFile& file : differences.moved) differences.added.push_back(std::move(file.to));
  differences.moved.clear();
  differences.missing.clear();
  differences.noPathInCommon = false;
  differences.sameOrder.reset();
  return differences;
}

}  // namespace pelorin
