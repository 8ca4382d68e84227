#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "digest.h"
#include "list_lines.h"

namespace pelorin {

// The algorithm a checksum list's file name gives, of either case:
// SHA256SUMS, sha256sum.txt, x.sha256 (and so for md5, sha1, sha512),
// B3SUMS, x.b3, x.blake3. None for any other name.
std::optional<HashAlgorithm> AlgorithmOfListName(std::string_view file);

// Whether a list's first line is one of a list of strong hashes, in either
// form below, rather than an SFV file's.
bool IsHashListLine(std::string_view line);

// A list of the coreutils form, as md5sum, sha1sum, sha256sum, sha512sum
// and b3sum write it: "HASH  NAME" or "HASH *NAME", the hash in
// hexadecimal of either case; or of the BSD form, as their --tag writes
// it: "ALG (NAME) = HASH". A line that starts with "\" has its name
// escaped ("\\" a backslash, "\n" a line feed, "\r" a carriage return);
// any other name is its bytes as written, "\" one of them. "#" comment
// lines and blank lines are skipped, CRLF and a byte order mark taken.
// The algorithm is the BSD line's own, else `given` (--hash), else the
// one the file's name gives, else the hash's length's: 32 digits MD5, 40
// SHA-1, 64 SHA-256 (BLAKE3's are as long: a name or --hash tells them),
// 128 SHA-512. Its entries give a hash alone, with no CRC, size or time,
// and may name only some of the files beside it. A line of no such form,
// a hash of the wrong length, another algorithm than the list's, a path
// outside the root, a NUL and a path listed twice are refused, naming the
// line; so is a list of no file at all.
std::unique_ptr<ListParser> MakeHashListParser(const std::string& file, std::uint64_t bytes, HashAlgorithm given);

}  // namespace pelorin
