#include "descriptor_limit.h"

#include <dirent.h>
#include <sys/resource.h>

#include <memory>

namespace pelorin {

namespace {

// The descriptors this process has open, counted where the kernel lists
// them; where it cannot be told, a guess on the high side.
std::size_t OpenDescriptors() noexcept {
  constexpr std::size_t kGuess = 64;
  struct Closer {
    void operator()(DIR* listing) const noexcept { ::closedir(listing); }
  };
  const std::unique_ptr<DIR, Closer> listing(::opendir("/proc/self/fd"));
  if (!listing) return kGuess;
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(listing.get()))
    if (entry->d_name[0] != '.') ++count;
  return count > 0 ? count - 1 : 0;  // less the listing's own
}

}  // namespace

std::size_t DescriptorsLeft() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::size_t{1} << 20;
  const std::size_t open = OpenDescriptors();
  const auto allowed = static_cast<std::size_t>(limit.rlim_cur);
  return allowed > open ? allowed - open : 0;
}

}  // namespace pelorin
