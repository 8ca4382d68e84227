/*
 * Turns a RollingState into lines of text and back. Text writes a version line and then the named
 * fields in a fixed order; Parse takes the same lines off the front of its view one after another,
 * so a field added, renamed or moved in one must change in the other too.
 */
#include "rolling_state.h"

#include <charconv>

namespace pelorin {

namespace {

constexpr std::string_view kFirstLine = "pelorin-rolling 1\n";

// The number of the line "NAME NUMBER\n" at the front of `text`, taken;
// "-" for none where `orNone` allows it.
template <typename Number>
bool TakeField(std::string_view& text, std::string_view name, std::optional<Number>& value, bool orNone = false) {
  // The space is tested separately, so that a longer name beginning with this one does not match.
  if (!text.starts_with(name) || text.size() <= name.size() || text[name.size()] != ' ') return false;
  text.remove_prefix(name.size() + 1);
  const std::size_t end = text.find('\n');
  if (end == std::string_view::npos) return false;
  const std::string_view field = text.substr(0, end);
  text.remove_prefix(end + 1);
  if (orNone && field == "-") {
    value.reset();
    return true;
  }
  Number number{};
  const auto [last, error] = std::from_chars(field.data(), field.data() + field.size(), number);
  // The number must fill the whole field: "12x" stops at the x and is refused, as is a value out
  // of Number's range.
  if (error != std::errc() || last != field.data() + field.size()) return false;
  value = number;
  return true;
}

}  // namespace

std::string RollingState::Text() const {
  std::string text(kFirstLine);
  text += "cycle-started " + std::to_string(cycleStarted) + "\n";
  text += "files-checked " + std::to_string(filesChecked) + "\n";
  text += "bytes-checked " + std::to_string(bytesChecked) + "\n";
  text += "last-complete " + (lastComplete ? std::to_string(*lastComplete) : std::string("-")) + "\n";
  return text;
}

std::optional<RollingState> RollingState::Parse(std::string_view text) {
  if (!text.starts_with(kFirstLine)) return std::nullopt;
  text.remove_prefix(kFirstLine.size());
  std::optional<std::int64_t> started;
  std::optional<std::uint64_t> files;
  std::optional<std::uint64_t> bytes;
  std::optional<std::int64_t> complete;
  if (!TakeField(text, "cycle-started", started) || !TakeField(text, "files-checked", files) ||
      !TakeField(text, "bytes-checked", bytes) || !TakeField(text, "last-complete", complete, true) || !text.empty())
    return std::nullopt;
  // Only last-complete may be "-", so the other three hold values once parsing has succeeded.
  return RollingState{*started, *files, *bytes, complete};
}

}  // namespace pelorin
