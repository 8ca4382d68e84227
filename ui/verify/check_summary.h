#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check_rows.h"

namespace pelorin {

// How many rows have each verdict, by the verdict's value.
using VerdictCounts = std::array<std::size_t, 9>;

// A count in groups of three, with no leading space: "0", "1 234".
[[nodiscard]] std::string CountText(std::uint64_t count);

[[nodiscard]] VerdictCounts CountVerdicts(const std::vector<CheckRow>& rows);

// The summary line: one count per verdict, every verdict named even at
// zero, so that one failed file is never missed in a long list, and the
// files the list names ("1 000 na lista: 997 conferem, 1 danificado, 0
// modificados, …"). `matches` where known: the rows may leave them out.
// `listedIn` says where the files counted are named: the list, or the
// first of two folders compared.
[[nodiscard]] std::string SummaryText(const VerdictCounts& counts, std::size_t listed,
                                      std::optional<std::size_t> matches, std::string_view listedIn = "na lista");

}  // namespace pelorin
