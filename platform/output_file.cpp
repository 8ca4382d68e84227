#include "output_file.h"

#include <cerrno>
#include <cstdint>
#include <random>
#include <utility>

namespace pelorin {

std::string AsideName() {
  // The system's own source of randomness: a name another user cannot
  // make first on purpose.
  std::random_device source;
  const std::uint64_t value = (std::uint64_t{source()} << 32) ^ source();
  constexpr char kDigits[] = "0123456789abcdef";
  std::string name = ".pelorin-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(value >> shift) & 0xFu];
  return name + ".tmp";
}

bool OutputFile::Open(const std::string& path) {
  if (path == "-") {
    stream_ = StandardOutput();
    return true;
  }
  return OpenTarget(path);
}

bool OutputFile::OpenReplacing(const std::string& path) {
  replacingOnly_ = true;
  if (path == "-") {
    errno = EINVAL;
    return false;
  }
  return OpenTarget(path);
}

std::FILE* OutputFile::Stream() const noexcept { return stream_; }

bool OutputFile::InPlace() const noexcept { return !aside_; }

bool OutputFile::IsOwnFile(const FileIdentity& file) const noexcept {
  return (madeAside_ && madeAside_->SameNumber(file)) || (replaced_ && replaced_->SameObject(file));
}

bool OutputFile::Commit() {
  if (stream_ == nullptr) {
    errno = EBADF;
    return false;
  }
  errno = 0;
  bool written = std::fflush(stream_) == 0 && std::ferror(stream_) == 0;
  int error = errno;
  const auto failed = [&] {
    if (written) error = errno;
    written = false;
  };
  // The data on the device before the name points at it: a crash leaves
  // the old file or the new, never an empty one.
  if (written && aside_ && !SyncAside()) failed();
  if (ownsStream_ && std::fclose(stream_) != 0) failed();
  stream_ = nullptr;
  if (written && aside_) {
    if (PutAsideInPlace()) {
      aside_ = false;
    } else {
      failed();
    }
  }
  if (!written) {
    Discard();
    errno = error != 0 ? error : EIO;
  }
  return written;
}

void OutputFile::Discard() noexcept {
  if (stream_ != nullptr && ownsStream_) std::fclose(stream_);
  stream_ = nullptr;
  if (aside_) RemoveAside();
  aside_ = false;
}

}  // namespace pelorin
