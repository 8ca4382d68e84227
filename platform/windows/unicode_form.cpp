/*
 * Brings UTF-8 text into composed form (NFC) by way of UTF-16, which NormalizeString works on.
 * Invalid UTF-8 gives no value, and that includes the lone surrogates WideName accepts.
 */
#include "unicode_form.h"

#include <windows.h>

#include <new>

namespace pelorin {

std::optional<std::string> ComposedForm(std::string_view utf8) {
  // Answered here, as MultiByteToWideChar treats a length of zero as an error.
  if (utf8.empty()) return std::string();
  if (utf8.size() > INT32_MAX) return std::nullopt;
  const int length = static_cast<int>(utf8.size());
  const int wideLength = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  if (wideLength <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), wideLength);
  // The system's estimate of the room needed, grown where it falls short.
  int room = ::NormalizeString(NormalizationC, wide.data(), wideLength, nullptr, 0);
  std::wstring composed;
  for (int attempt = 0; attempt < 8 && room > 0; ++attempt) {
    composed.resize(static_cast<std::size_t>(room));
    const int made = ::NormalizeString(NormalizationC, wide.data(), wideLength, composed.data(), room);
    if (made > 0) {
      composed.resize(static_cast<std::size_t>(made));
      break;
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER) return std::nullopt;
    // A buffer too small gives a new estimate, negated: -12 asks for room for 12 units. Clearing
    // the string makes running out of attempts end as nullopt below, not as half-made text.
    room = -made;
    composed.clear();
  }
  if (composed.empty()) return std::nullopt;
  const int narrowLength = ::WideCharToMultiByte(CP_UTF8, 0, composed.data(), static_cast<int>(composed.size()),
                                                 nullptr, 0, nullptr, nullptr);
  if (narrowLength <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(narrowLength), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, composed.data(), static_cast<int>(composed.size()), out.data(), narrowLength,
                        nullptr, nullptr);
  return out;
}

}  // namespace pelorin
