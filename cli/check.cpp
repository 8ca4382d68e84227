#include "check.h"

#include <cctype>
#include <fstream>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "crc32.h"
#include "manifest.h"
#include "text.h"

namespace pelorin {

namespace {

// No line of a manifest comes near this: a path the system takes is shorter.
constexpr std::size_t kLongestLine = 65536;

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80           ? 1
                               : (lead >> 5) == 0x6  ? 2
                               : (lead >> 4) == 0xE  ? 3
                               : (lead >> 3) == 0x1E ? 4
                                                     : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += length;
  }
  return true;
}

std::optional<std::uint64_t> Number(std::string_view text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Relative, and never leaving the root: no empty name, no "." or "..".
bool InsideTheRoot(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  for (std::size_t start = 0;;) {
    const std::size_t end = path.find('/', start);
    const std::string_view name = path.substr(start, end == std::string_view::npos ? end : end - start);
    if (name.empty() || name == "." || name == "..") return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace

std::variant<Manifest, std::string> ReadManifest(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return file + ": cannot be read";
  Manifest manifest;
  std::uint64_t size = 0;  // from the comment before a line
  bool sized = false;
  bool headed = false;
  bool ended = false;
  std::string line;
  for (std::size_t number = 1; std::getline(in, line); ++number) {
    // Made only for a message: most lines need none.
    const auto where = [&file, number] { return file + ":" + std::to_string(number) + ": "; };
    if (line.size() > kLongestLine) return where() + "a line longer than any manifest's";
    if (!line.empty() && line.back() == '\r') line.pop_back();  // written on Windows, or carried there
    if (line.empty()) continue;
    if (!IsUtf8(line)) return where() + "not UTF-8";
    if (!headed) {
      const std::string_view head = "; pelorin-scan ";
      if (!line.starts_with(head)) return where() + "not a manifest of pelorin-scan";
      manifest.byName = line.ends_with(", files in name order");
      if (!manifest.byName && !line.ends_with(", files in listing order")) return where() + "no order given";
      headed = true;
      continue;
    }
    if (ended) return where() + "a line after the drive's";
    if (line.starts_with("; drive ")) {
      const std::string_view rest = std::string_view(line).substr(8);
      const std::size_t space = rest.find(' ');
      const std::optional<std::uint32_t> crc = ParseCrc(rest.substr(0, space));
      const std::optional<std::uint64_t> bytes =
          space == std::string_view::npos ? std::nullopt : Number(rest.substr(space + 1));
      if (!crc || !bytes) return where() + "not a drive's CRC and byte count";
      manifest.driveCrc = *crc;
      manifest.driveBytes = *bytes;
      ended = true;
      continue;
    }
    if (line.starts_with(";")) {
      if (const std::optional<std::uint64_t> given = Number(std::string_view(line).substr(line.size() > 2 ? 2 : 1))) {
        size = *given;
        sized = true;
      }
      continue;
    }
    const std::size_t space = line.rfind(' ');
    if (space == std::string::npos) return where() + "no CRC after the path";
    const std::optional<std::uint32_t> crc = ParseCrc(std::string_view(line).substr(space + 1));
    if (!crc) return where() + "not a CRC of 8 hexadecimal digits: " + line.substr(space + 1);
    std::string path = line.substr(0, space);
    if (!InsideTheRoot(path)) return where() + "a path outside the root: " + path;
    if (!sized) return where() + "no size before it";
    manifest.entries.push_back({std::move(path), size, *crc});
    sized = false;
  }
  if (!headed) return file + ": empty";
  std::unordered_map<std::string_view, std::size_t> seen;  // the entries no longer move
  seen.reserve(manifest.entries.size());
  for (const Manifest::Entry& entry : manifest.entries)
    if (!seen.emplace(entry.path, 0).second) return file + ": listed twice: " + entry.path;
  if (!ended) return file + ": cut short: no drive line at the end";
  // The drive's CRC follows from the files' CRCs and sizes, in order.
  std::uint32_t crc = 0;
  std::uint64_t bytes = 0;
  for (const Manifest::Entry& entry : manifest.entries) {
    crc = CombineCrc(crc, entry.crc, entry.size);
    bytes += entry.size;
  }
  if (crc != manifest.driveCrc || bytes != manifest.driveBytes) {
    return file + ": damaged or edited: its lines give " + FormatCrc(crc) + " and " + std::to_string(bytes) +
           " bytes, its last line " + FormatCrc(manifest.driveCrc) + " and " + std::to_string(manifest.driveBytes);
  }
  return manifest;
}

void ManifestGatherer::FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                                std::uint64_t size, std::uint32_t crc) noexcept {
  if (failed) return;
  try {
    manifest.entries.push_back({paths_.Of(directory, name), size, crc});
    manifest.driveCrc = CombineCrc(manifest.driveCrc, crc, size);
    manifest.driveBytes += size;
  } catch (const std::bad_alloc&) {
    failed = true;
  }
}

Differences Compare(const Manifest& expected, const Manifest& found) {
  Differences differences;
  differences.files = expected.entries.size();
  std::unordered_map<std::string_view, const Manifest::Entry*> there;
  for (const Manifest::Entry& entry : found.entries) there.emplace(entry.path, &entry);
  for (const Manifest::Entry& entry : expected.entries) {
    const auto it = there.find(entry.path);
    if (it == there.end()) {
      differences.missing.push_back(entry.path);
      continue;
    }
    if (it->second->size != entry.size || it->second->crc != entry.crc) differences.changed.push_back(entry.path);
    there.erase(it);
  }
  for (const Manifest::Entry& entry : found.entries)
    if (there.contains(entry.path)) differences.added.push_back(entry.path);
  differences.sameOrder = expected.driveCrc == found.driveCrc && expected.driveBytes == found.driveBytes;
  return differences;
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
         ", \"same_order\": " + (differences.sameOrder ? "true" : "false") + "}\n";
}

}  // namespace pelorin
