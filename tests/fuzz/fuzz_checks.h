#pragma once

// What the fuzzers of lists require of whatever they accept.
#include <cstdlib>
#include <string>
#include <string_view>

namespace pelorin::fuzz {

inline void Require(bool holds) {
  if (!holds) std::abort();
}

// Told another way than the readers tell it: no empty name, no "." or "..".
inline bool InsideTheRoot(std::string_view path) {
  if (path.empty() || path.front() == '/' || path.back() == '/' || path.find("//") != std::string_view::npos)
    return false;
  const std::string wrapped = "/" + std::string(path) + "/";
  return wrapped.find("/./") == std::string::npos && wrapped.find("/../") == std::string::npos;
}

}  // namespace pelorin::fuzz
