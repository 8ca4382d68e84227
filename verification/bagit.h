#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "check.h"
#include "digest.h"
#include "manifest_reader.h"

namespace pelorin {

// A BagIt bag (RFC 8493, versions 0.97 and 1.0) as its tag files describe
// it, read before any of its payload is.
struct Bag {
  // A file fetch.txt says is to be fetched into the bag: reported, never
  // fetched.
  struct Fetch {
    std::string url;
    std::string length;  // "-" where not given
    std::string path;    // as a manifest names it
  };
  std::string version;  // "1.0" or "0.97"
  // What the check reads: every payload file of the manifest checked, and
  // the tag files of the tag manifest of the same algorithm, by hash; it
  // names every file below "data/".
  Manifest manifest;
  std::string checked;              // that manifest's name: "manifest-sha256.txt"
  std::size_t payload = 0;          // how many of its entries are payload files (the first)
  std::optional<std::string> oxum;  // Payload-Oxum, "OCTETS.STREAMS"
  std::vector<Fetch> fetch;
  // What the tag files alone tell: a payload manifest that lists other
  // files than the one checked makes the bag invalid; a manifest whose
  // hashes are not checked (one algorithm is read a file) is a warning.
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};

// Reads the bag in `directory`: bagit.txt (its version, and UTF-8 as its
// tag files' encoding), every manifest-ALG.txt and tagmanifest-ALG.txt
// (lines "HASH PATH", the paths relative to the bag, "%0A", "%0D" and
// "%25" decoded; a payload path under data/, a tag file's outside it),
// bag-info.txt's Payload-Oxum and fetch.txt. The payload manifest checked
// is the one of `given`, else of the strongest algorithm (sha512, sha256,
// blake3, sha1, md5). Otherwise what is wrong, naming the file and line.
std::variant<Bag, std::string> ReadBag(const std::string& directory, HashAlgorithm given);

// A bag's verdict, once its files were checked.
struct BagVerdict {
  bool valid = false;
  std::vector<std::string> problems;  // beyond the files that differ
  std::optional<std::string> foundOxum;
};

// Valid only where every file listed matches, no payload file is unlisted,
// the payload's bytes and files are Payload-Oxum's, and its tag files told
// nothing wrong.
BagVerdict JudgeBag(const Bag& bag, const Differences& differences);

// A bag's own lines, parsed alone: a payload or tag manifest's text, its
// paths under data/ where `payload`, else outside it; `file` names it in
// messages. For the tests and the fuzzer as for ReadBag.
std::variant<Manifest, std::string> ParseBagManifest(std::string_view text, const std::string& file,
                                                     HashAlgorithm algorithm, bool payload);

}  // namespace pelorin
