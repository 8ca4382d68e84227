/*
 * Tallies the rows of a check by verdict and turns the tally into a single Portuguese sentence.
 * The verdict's numeric value is the index throughout: it picks the counter in the tally and the
 * word in the table, so the enum, the array size and the word table must change together.
 */
#include "check_summary.h"

#include <cstdint>

#include "format_count.h"

namespace pelorin {

namespace {

struct Words {
  const char* one;
  const char* many;
};

// Each verdict's word for one and for many, in the verdicts' order.
constexpr std::array<Words, 9> kWords{{
    {"confere", "conferem"},
    {"danificado", "danificados"},
    {"modificado", "modificados"},
    {"alterado", "alterados"},
    {"movido", "movidos"},
    {"em falta", "em falta"},
    {"novo", "novos"},
    {"ilegível", "ilegíveis"},
    {"não verificado", "não verificados"},
}};

}  // namespace

std::string CountText(std::uint64_t count) {
  // Leading spaces are stripped here so the number can stand in the middle of a sentence.
  const std::string text = FormatCount(static_cast<std::int64_t>(count));
  const std::size_t first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

VerdictCounts CountVerdicts(const std::vector<CheckRow>& rows) {
  VerdictCounts counts{};
  for (const CheckRow& row : rows) ++counts[static_cast<std::size_t>(row.verdict)];
  return counts;
}

std::string SummaryText(const VerdictCounts& counts, std::size_t listed, std::optional<std::size_t> matches,
                        std::string_view listedIn) {
  std::string text = CountText(listed) + " " + std::string(listedIn) + ":";
  for (std::size_t verdict = 0; verdict < counts.size(); ++verdict) {
    std::size_t count = counts[verdict];
    if (verdict == static_cast<std::size_t>(CheckRow::Verdict::kMatch)) {
      if (!matches && count == 0) continue;  // not known: left out rather than said 0
      // A known number of matches replaces the one counted from the rows; without it the rows' own
      // count is used, if they hold any matches.
      count = matches.value_or(count);
    }
    // The text ends in a colon only before the first entry, so a comma goes between entries even
    // when the matches were skipped.
    if (text.back() != ':') text += ',';
    text += ' ';
    text += CountText(count);
    text += ' ';
    text += count == 1 ? kWords[verdict].one : kWords[verdict].many;
  }
  return text;
}

}  // namespace pelorin
