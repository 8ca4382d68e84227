// libFuzzer over the exclusion patterns: whatever the bytes, a pattern is
// refused or taken, and matching it against a path ends within the run's
// time limit for each input (a pattern that backtracked would meet it).
// A pattern that names a path literally, without any character that is
// special, always leaves that path out.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "exclusions.h"

namespace {

void Require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

// The input: one pattern, a newline, then the path it is matched against.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = text.find('\n');
  if (newline == std::string_view::npos) return 0;
  const std::string_view pattern = text.substr(0, newline);
  const std::string_view path = text.substr(newline + 1);
  pelorin::Exclusions exclusions;
  if (exclusions.Add(pattern).has_value()) return 0;
  static_cast<void>(exclusions.Excludes(path, false));
  static_cast<void>(exclusions.Excludes(path, true));
  static_cast<void>(exclusions.ExcludesWithin(path));
  // A plain name or path, matched against itself.
  const bool plain = !pattern.empty() && pattern.find_first_of("*?[\\!# /") == std::string_view::npos;
  if (plain) Require(exclusions.ExcludesWithin(pattern));
  return 0;
}
