// libFuzzer over the manifest reader: whatever the bytes, a manifest is
// either refused with a message that names it and is safe to print, or
// accepted only when it holds together: every path printable, relative,
// inside the root and listed once, and its drive line following from its
// file lines.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "crc32.h"
#include "escape_name.h"
#include "fuzz_checks.h"
#include "manifest_reader.h"

using pelorin::fuzz::InsideTheRoot;
using pelorin::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string name = "fuzzed.sfv";
  const std::variant<pelorin::Manifest, std::string> read = pelorin::ParseManifest(text, name);
  if (const auto* refused = std::get_if<std::string>(&read)) {
    Require(refused->starts_with(name + ":"));
    Require(pelorin::IsPrintableText(*refused));
    return 0;
  }
  const pelorin::Manifest& manifest = std::get<pelorin::Manifest>(read);
  std::uint32_t crc = 0;
  std::uint64_t bytes = 0;
  for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
    const pelorin::Manifest::Entry& entry = manifest.entries[i];
    const std::string_view path = manifest.PathOf(entry);
    Require(pelorin::IsPrintableText(path));
    Require(InsideTheRoot(path));
    Require(manifest.Find(path) == i);  // listed once
    crc = pelorin::CombineCrc(crc, entry.crc, entry.size);
    bytes += entry.size;
  }
  Require(bytes == manifest.driveBytes);
  Require(manifest.complete ? crc == manifest.driveCrc && manifest.lacking.empty() : !manifest.lacking.empty());
  return 0;
}
