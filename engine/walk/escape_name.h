#pragma once

#include <string>
#include <string_view>

namespace pelorin {

// A name as a terminal or a one-line picker entry may show it: valid,
// printable UTF-8 stays as it is; a backslash becomes "\\" (where it does
// not join names in paths, as on Windows), a newline "\n", a tab "\t", and
// every other control byte or byte that is not valid UTF-8 "\xNN". Never
// raw.
std::string EscapeName(std::string_view name);
// Whether `text` is valid, printable UTF-8 (shortest forms, no surrogates,
// no C0 or C1 control and no DEL): what a terminal may be shown as it is.
bool IsPrintableText(std::string_view text) noexcept;
// The same, appended to `out`.
void AppendEscapedName(std::string& out, std::string_view name);

}  // namespace pelorin
