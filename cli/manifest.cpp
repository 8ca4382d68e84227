/*
 * Writes a manifest as a run goes: a header, two lines for each file, and a closing line with the
 * drive's CRC and byte count. Open comes first, then FileRead for each file, then Finish. All of
 * it goes to a side file that takes the real name only once it is whole; a write that fails in
 * FileRead is kept in failed_ and makes Finish return false.
 */
#include "manifest.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <new>
#include <system_error>
#include <vector>

#include "crc32.h"
#include "escape_name.h"

namespace pelorin {

// The escaped directory part stays in path_ between calls and is rebuilt only when the directory
// changes. The view returned points into path_, so the next call overwrites it.
std::string_view ManifestPaths::Of(const std::shared_ptr<const NameNode>& directory, std::string_view name) {
  if (directory != directory_ || !directory_) {
    std::vector<const NameNode*> outer;
    // Stops short of the node without a parent, whose name is left out: for c in a/b, outer holds
    // b then a, path_ becomes "a/b/" and prefix_ 4.
    for (const NameNode* node = directory.get(); node != nullptr && node->parent != nullptr; node = node->parent.get())
      outer.push_back(node);
    path_.clear();
    for (auto it = outer.rbegin(); it != outer.rend(); ++it) {
      AppendEscapedName(path_, (*it)->name);
      path_ += '/';
    }
    prefix_ = path_.size();
    directory_ = directory;
  }
  path_.resize(prefix_);
  AppendEscapedName(path_, name);
  return path_;
}

namespace {

void AppendCrc(std::string& out, std::uint32_t crc) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(crc >> shift) & 0xFu];
}

}  // namespace

ManifestWriter::~ManifestWriter() { Discard(); }

void ManifestWriter::Discard() noexcept {
  if (!out_) return;
  out_.reset();
  std::error_code ignored;
  std::filesystem::remove(aside_, ignored);
}

bool ManifestWriter::Open(const std::string& path, const char* version, bool byName) {
  path_ = path;
  aside_ = path + ".partial";
  out_.reset(std::fopen(aside_.c_str(), "wb"));
  if (!out_) return false;
  constexpr std::size_t kBuffer = std::size_t{1} << 18;
  buffer_.reset(new (std::nothrow) char[kBuffer]);
  // Has to come before the first write to the stream; if the allocation failed, the stream keeps
  // its own buffer.
  if (buffer_) std::setvbuf(out_.get(), buffer_.get(), _IOFBF, kBuffer);
  std::fprintf(out_.get(), "; pelorin-scan %s, files in %s order\n; each file's size in bytes, then its line\n",
               version, byName ? "name" : "listing");
  return true;
}

void ManifestWriter::FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                              std::uint64_t size, std::uint32_t crc) noexcept {
  if (!out_ || failed_) return;
  try {
    line_.assign("; ");
    // A 64-bit size has at most 20 digits, so to_chars has room enough.
    std::array<char, 24> digits{};
    line_.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), size).ptr);
    line_ += '\n';
    line_ += paths_.Of(directory, name);
    line_ += ' ';
    AppendCrc(line_, crc);
    line_ += '\n';
    failed_ = std::fwrite(line_.data(), 1, line_.size(), out_.get()) != line_.size();
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
}

bool ManifestWriter::Finish(std::uint32_t crc, std::int64_t bytes) {
  if (!out_) return false;
  std::fprintf(out_.get(), "; drive %s %lld\n", FormatCrc(crc).c_str(), static_cast<long long>(bytes));
  const bool written = !failed_ && std::fflush(out_.get()) == 0 && std::ferror(out_.get()) == 0;
  const int error = errno;
  // Released whatever fclose returns, so that a later Discard finds no stream and removes nothing.
  const bool closed = std::fclose(out_.release()) == 0;
  std::error_code renamed;
  if (written && closed) std::filesystem::rename(aside_, path_, renamed);
  if (!written || !closed || renamed) {
    std::error_code ignored;
    std::filesystem::remove(aside_, ignored);
    errno = renamed ? renamed.value() : (error != 0 ? error : EIO);
    return false;
  }
  return true;
}

}  // namespace pelorin
