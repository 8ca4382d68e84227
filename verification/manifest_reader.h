#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

#include "digest.h"
#include "exclusions.h"
#include "file_time_point.h"

namespace pelorin {

class ListParser;

// A manifest as --manifest writes it, read back, or the files and CRCs of
// another tool's list, which a check takes the same way. Its paths are
// kept as pelorin-scan's manifests write them (escaped), side by side in
// one block of text.
struct Manifest {
  struct Entry {
    std::size_t pathStart = 0;  // in `paths`
    std::uint32_t pathLength = 0;
    std::uint32_t line = 0;  // where it stands, for messages
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    FileTime modified = kNoTime;  // where the manifest gives it
  };
  static constexpr FileTime kNoTime{INT64_MIN, 0};
  // The list's form, as --json names it: "pelorin-scan" for the program's
  // own manifests, "sfv" for another tool's SFV file, "md5sum",
  // "sha1sum", "sha256sum", "sha512sum" or "b3sum" for a list of the
  // coreutils form, "bsd" for one of "ALG (NAME) = HASH" lines, "bagit"
  // for a bag's payload.
  std::string_view format = "pelorin-scan";
  // pelorin-scan's manifests give each file's size (and time) and the
  // drive's CRC, and name every file of what they were made of. A list of
  // another tool's gives a CRC alone, sizes 0, and may name only some of
  // the files beside it: a file it does not name is no difference.
  bool sized = true;
  bool namesEveryFile = true;
  // A list of strong hashes alone (sha256sum's, b3sum's, a bag's) gives no
  // CRC: its files are told by their hashes.
  bool givesCrc = true;
  // Where not empty, it names every file below this directory alone (a
  // bag's "data/"): a file elsewhere that it does not name is no
  // difference, and no file of its. The files and bytes found below it are
  // counted.
  std::string_view everyFileBelow;
  // Its hashes' algorithm was told from their length alone, where 64
  // digits are SHA-256's and BLAKE3's alike: taken for SHA-256.
  bool hashByLength = false;
  bool byName = false;
  // The patterns that left paths out of it, in order.
  std::vector<std::string> exclusions;
  // Written by a scan that could not read everything: no drive CRC, and
  // the paths it could not read (a directory's without its "/"), which it
  // has no CRC for.
  bool complete = true;
  std::unordered_set<std::string> lacking;
  std::vector<Entry> entries;  // in the order read
  // The strong hash the list gives of every entry, if any: DigestSize(hash)
  // bytes an entry, side by side in the entries' order.
  HashAlgorithm hash = HashAlgorithm::kNone;
  std::vector<std::uint8_t> digests;
  std::uint32_t driveCrc = 0;
  std::uint64_t driveBytes = 0;
  std::vector<char> paths;  // every entry's, side by side

  [[nodiscard]] std::string_view PathOf(const Entry& entry) const {
    return {paths.data() + entry.pathStart, entry.pathLength};
  }
  // The hash the list gives of an entry; none where it gives none.
  [[nodiscard]] Digest DigestOf(std::size_t entry) const noexcept {
    Digest digest;
    const std::size_t size = DigestSize(hash);
    if (size == 0 || digests.size() < (entry + 1) * size) return digest;
    digest.algorithm = hash;
    for (std::size_t i = 0; i < size; ++i) digest.bytes[i] = digests[entry * size + i];
    return digest;
  }
  // An entry after the others, its path kept beside theirs.
  void Add(std::string_view path, std::uint64_t size, std::uint32_t crc, FileTime modified) {
    entries.push_back({paths.size(), static_cast<std::uint32_t>(path.size()), 0, size, crc, modified});
    paths.insert(paths.end(), path.begin(), path.end());
  }
  // Indexes the entries by path; the first entry whose path came before,
  // if any.
  std::optional<std::size_t> Index();
  // The entry of `path`, where the manifest lists it (once indexed).
  [[nodiscard]] std::optional<std::size_t> Find(std::string_view path) const;

 private:
  // Entries by the hash of their paths, open addressed: four bytes a slot
  // where a map of strings would cost a node and an allocation a path.
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  std::vector<std::uint32_t> slots_;  // a power of two in size, at most half full
};

// Reads and checks a manifest: every line well formed (CRLF endings
// accepted), no path outside the root, no path twice, and its drive's CRC
// and byte count following from its lines, so that an edited or damaged
// manifest is told before any drive is read. Otherwise what is wrong,
// naming the line.
std::variant<Manifest, std::string> ReadManifest(const std::string& file);
// The same for a manifest's text already in memory; `file` names it in
// messages.
std::variant<Manifest, std::string> ParseManifest(std::string_view text, const std::string& file);

// The parser ReadManifest reads with, for a reader that chooses among lists.
std::unique_ptr<ListParser> MakeManifestParser(const std::string& file, std::uint64_t bytes);

// Patterns a manifest keeps, applied again by a check against it.
std::variant<std::shared_ptr<const Exclusions>, std::string> ExclusionsOf(const std::vector<std::string>& patterns);

}  // namespace pelorin
