#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "file_records.h"
#include "manifest.h"

namespace pelorin {

// A manifest as --manifest writes it, read back.
struct Manifest {
  struct Entry {
    std::string path;  // relative to the root, escaped as written
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
  };
  bool byName = false;
  std::vector<Entry> entries;  // in the order read
  std::uint32_t driveCrc = 0;
  std::uint64_t driveBytes = 0;
};

// Reads and checks a manifest: every line well formed (CRLF endings
// accepted), no path outside the root, and its drive's CRC and byte count
// following from its lines, so that an edited or damaged manifest is told
// before any drive is read. Otherwise what is wrong, naming the line.
std::variant<Manifest, std::string> ReadManifest(const std::string& file);

// The files of a scan, gathered as a manifest of them in memory.
class ManifestGatherer final : public FileRecords {
 public:
  void FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                std::uint32_t crc) noexcept override;
  Manifest manifest;
  bool failed = false;  // out of memory

 private:
  ManifestPaths paths_;
};

// What differs between a manifest and another, or a drive, by path.
struct Differences {
  std::vector<std::string> changed;  // in both, with another size or CRC
  std::vector<std::string> missing;  // in the first only
  std::vector<std::string> added;    // in the second only
  std::size_t files = 0;             // in the first
  bool sameOrder = true;             // the drives' CRCs agree too
  [[nodiscard]] bool None() const { return changed.empty() && missing.empty() && added.empty(); }
};
Differences Compare(const Manifest& expected, const Manifest& found);

// One line for each file that differs, then a summary; or the same as JSON.
std::string DifferencesText(const Differences& differences);
std::string DifferencesJson(const Differences& differences);

}  // namespace pelorin
