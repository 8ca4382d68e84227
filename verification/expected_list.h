#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "digest.h"
#include "manifest_reader.h"

namespace pelorin {

// What a check is made against, whoever wrote it: a manifest of
// pelorin-scan's (its first line says so), else a list of strong hashes
// (its first line is one, its file's name gives an algorithm, or `given`,
// of --hash, says so: see hash_list.h), else an SFV file of another
// tool's. Each is read into the same entries, which the check takes
// alike; a list of another kind is one more parser here. Otherwise what
// is wrong, naming the line.
std::variant<Manifest, std::string> ReadExpectedList(const std::string& file,
                                                     HashAlgorithm given = HashAlgorithm::kNone);
// The same for a list's text already in memory; `file` names it in
// messages.
std::variant<Manifest, std::string> ParseExpectedList(std::string_view text, const std::string& file,
                                                      HashAlgorithm given = HashAlgorithm::kNone);

}  // namespace pelorin
