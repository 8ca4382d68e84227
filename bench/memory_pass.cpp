// The memory's rate for bytes the system has cached: FILE mapped, and N
// threads (8 unless --threads says) each summing the 64-bit words of its
// share of the mapping, the pages faulted in by the thread that sums them.
// What a scan of a cached file can at best approach. Prints "bytes=B
// sum=X seconds=S"; exit status 0, 1 when FILE cannot be mapped, 2 for bad
// usage.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

#include "unique_fd.h"

namespace {

// Owns one mapping and unmaps it once.
class Mapping {
 public:
  Mapping(int fd, std::size_t size) : size_(size) {
    void* at = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (at != MAP_FAILED) at_ = static_cast<const unsigned char*>(at);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() {
    if (at_ != nullptr) ::munmap(const_cast<unsigned char*>(at_), size_);
  }
  [[nodiscard]] const unsigned char* Data() const { return at_; }

 private:
  const unsigned char* at_ = nullptr;
  std::size_t size_;
};

std::uint64_t Sum(const unsigned char* from, std::size_t size) {
  std::uint64_t sum = 0;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, from + i, 8);
    sum += word;
  }
  for (; i < size; ++i) sum += from[i];
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned threads = 8;
  int arg = 1;
  if (arg + 2 < argc && std::string_view(argv[arg]) == "--threads") {
    threads = static_cast<unsigned>(std::strtoul(argv[arg + 1], nullptr, 10));
    arg += 2;
  }
  if (arg + 1 != argc || threads == 0 || threads > 1024) {
    std::fprintf(stderr, "usage: memory_pass [--threads N] FILE\n");
    return 2;
  }
  const auto start = std::chrono::steady_clock::now();
  const pelorin::UniqueFd fd(::open(argv[arg], O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.Get(), &st) != 0 || st.st_size <= 0) {
    std::fprintf(stderr, "memory_pass: cannot open %s, or it is empty\n", argv[arg]);
    return 1;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  const Mapping mapping(fd.Get(), size);
  if (mapping.Data() == nullptr) {
    std::perror("mmap");
    return 1;
  }
  // Shares of whole pages, so no two threads fault in the same one.
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t share = ((size + threads - 1) / threads + page - 1) / page * page;
  std::vector<std::uint64_t> sums(threads);
  {
    std::vector<std::jthread> workers;
    for (unsigned i = 0; i < threads; ++i) {
      const std::size_t from = std::min(size, i * share);
      const std::size_t to = std::min(size, from + share);
      workers.emplace_back([&, i, from, to] { sums[i] = Sum(mapping.Data() + from, to - from); });
    }
  }
  std::uint64_t sum = 0;
  for (const std::uint64_t each : sums) sum += each;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("bytes=%zu sum=%016llx seconds=%.3f\n", size, static_cast<unsigned long long>(sum), elapsed.count());
  return 0;
}
