/*
 * Maps hash algorithms to their names and back through one table, searched row by row in both
 * directions. kNone has no row, so it gives an empty name and no text leads to it.
 */
#include "digest.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace pelorin {

namespace {

constexpr std::array<std::pair<HashAlgorithm, std::string_view>, 5> kNames{{
    {HashAlgorithm::kMd5, "md5"},
    {HashAlgorithm::kSha1, "sha1"},
    {HashAlgorithm::kSha256, "sha256"},
    {HashAlgorithm::kSha512, "sha512"},
    {HashAlgorithm::kBlake3, "blake3"},
}};

constexpr char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

std::string_view NameOf(HashAlgorithm algorithm) noexcept {
  for (const auto& [known, name] : kNames)
    if (known == algorithm) return name;
  return {};
}

std::optional<HashAlgorithm> AlgorithmNamed(std::string_view name) noexcept {
  for (const auto& [known, spelled] : kNames) {
    if (spelled.size() != name.size()) continue;
    bool same = true;
    // Only the given name is folded, so spellings in kNames must stay lower case: "SHA256" matches
    // "sha256".
    for (std::size_t i = 0; i < name.size() && same; ++i) same = Lower(name[i]) == spelled[i];
    if (same) return known;
  }
  return std::nullopt;
}

}  // namespace pelorin
