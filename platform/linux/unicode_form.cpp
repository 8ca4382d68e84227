/*
 * Composes text with ICU once it is known to be UTF-8. Text already composed is copied as it
 * stands, and only the rest is rebuilt.
 */
#include "unicode_form.h"

#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <new>

namespace pelorin {

namespace {

bool IsUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < length;) {
    UChar32 c = 0;
    // U8_NEXT moves i past one sequence and sets c negative where it is ill-formed, so reaching
    // the end means the whole text was checked.
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> ComposedForm(std::string_view utf8) {
  // The size is tested first: IsUtf8 and ICU count in signed 32-bit lengths, and the casts would
  // cut a longer one.
  if (utf8.size() > INT32_MAX || !IsUtf8(utf8)) return std::nullopt;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* composed = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::nullopt;
  const icu::StringPiece text(utf8.data(), static_cast<std::int32_t>(utf8.size()));
  // Most names are composed already: nothing to make.
  if (composed->isNormalizedUTF8(text, status) && U_SUCCESS(status)) return std::string(utf8);
  // ICU calls do nothing when handed a failed status, so an error from the check is cleared before
  // composing.
  status = U_ZERO_ERROR;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(utf8.size()));
  composed->normalizeUTF8(0, text, sink, nullptr, status);
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(status)) return std::nullopt;
  return out;
}

}  // namespace pelorin
