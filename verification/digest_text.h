#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "digest.h"

namespace pelorin {

// A hash's value in lower-case hex, as sha256sum, b3sum and the rest write
// it, appended to `out`.
void AppendDigestHex(std::string& out, const Digest& digest);
// The value of `algorithm` that `hex` spells (either case, every digit
// there); none for anything else.
[[nodiscard]] std::optional<Digest> ParseDigestHex(std::string_view hex, HashAlgorithm algorithm) noexcept;

}  // namespace pelorin
