#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pelorin {

// UTF-8 text in Unicode's composed normal form (NFC): two spellings of one
// name (a Mac writes "e" and a combining accent where others write one
// letter) come out the same, while names that differ in anything else,
// case included, stay apart. Nothing where the text is not UTF-8.
std::optional<std::string> ComposedForm(std::string_view utf8);

}  // namespace pelorin
