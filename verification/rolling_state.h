#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelorin {

// What a rolling check keeps beside its cycle's journal, from run to run:
// when the cycle began, what it has checked so far, and when a cycle last
// completed. The journal says which files were checked; this says how far
// the cycle has come without it being read, and outlives the journal of a
// cycle that completed. Times in seconds since 1970 (UTC).
struct RollingState {
  std::int64_t cycleStarted = 0;
  std::uint64_t filesChecked = 0;
  std::uint64_t bytesChecked = 0;
  std::optional<std::int64_t> lastComplete;

  // The file's text, a field a line.
  [[nodiscard]] std::string Text() const;
  // The state a file's text gives, or none where it is no such text (cut
  // short, garbled, of another version): then a new cycle begins.
  static std::optional<RollingState> Parse(std::string_view text);
  bool operator==(const RollingState&) const = default;
};

}  // namespace pelorin
