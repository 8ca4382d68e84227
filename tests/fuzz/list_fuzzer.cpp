// libFuzzer over the readers of other tools' lists: SFV files, lists of
// strong hashes in either form, a bag's manifests. Whatever the bytes, a
// list is either refused with a message that names it and its line and is
// safe to print, or accepted only when it holds together: every path
// printable, relative, inside the root and listed once, and a hash of its
// algorithm's size for every entry.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "bagit.h"
#include "escape_name.h"
#include "expected_list.h"
#include "fuzz_checks.h"

namespace {

using pelorin::fuzz::InsideTheRoot;
using pelorin::fuzz::Require;

void Holds(const std::variant<pelorin::Manifest, std::string>& read, const std::string& name) {
  if (const auto* refused = std::get_if<std::string>(&read)) {
    Require(refused->starts_with(name + ":"));
    Require(pelorin::IsPrintableText(*refused));
    return;
  }
  const pelorin::Manifest& manifest = std::get<pelorin::Manifest>(read);
  Require(!manifest.sized && !manifest.namesEveryFile);
  Require(manifest.digests.size() == manifest.entries.size() * pelorin::DigestSize(manifest.hash));
  Require(manifest.givesCrc == (manifest.hash == pelorin::HashAlgorithm::kNone));
  for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
    const std::string_view path = manifest.PathOf(manifest.entries[i]);
    Require(pelorin::IsPrintableText(path));
    Require(InsideTheRoot(path));
    Require(manifest.Find(path) == i);  // listed once
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the file's name and --hash: each way a list's
  // algorithm is told.
  const std::uint8_t choice = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr std::array<const char*, 4> kNames{"fuzzed.sfv", "SHA256SUMS", "fuzzed.b3", "fuzzed.md5"};
  const std::string name = kNames[choice & 3];
  const auto given = static_cast<pelorin::HashAlgorithm>((choice >> 2) % 6);
  const std::variant<pelorin::Manifest, std::string> read = pelorin::ParseExpectedList(text, name, given);
  // A manifest of pelorin-scan's has its own fuzzer.
  if (const auto* manifest = std::get_if<pelorin::Manifest>(&read); manifest == nullptr || !manifest->sized)
    Holds(read, name);
  const auto algorithm = static_cast<pelorin::HashAlgorithm>(1 + (choice >> 2) % 5);
  const bool payload = (choice & 0x80) != 0;
  const std::string bagName = payload ? "manifest.txt" : "tagmanifest.txt";
  const std::variant<pelorin::Manifest, std::string> bag = pelorin::ParseBagManifest(text, bagName, algorithm, payload);
  if (const auto* manifest = std::get_if<pelorin::Manifest>(&bag)) {
    Require(manifest->hash == algorithm);
    for (const pelorin::Manifest::Entry& entry : manifest->entries)
      Require(manifest->PathOf(entry).starts_with("data/") == payload);
  }
  Holds(bag, bagName);
  return 0;
}
