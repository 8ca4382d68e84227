#include "manifest.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "crc32.h"
#include "escape_name.h"
#include "file_time.h"

namespace pelorin {

namespace {

// A path's first name is escaped with one more rule: a leading ";" would
// make its line a comment, to pelorin-scan and to every SFV checker.
void AppendFirstName(std::string& out, std::string_view name) {
  if (name.starts_with(';')) {
    out += "\\x3B";
    name.remove_prefix(1);
  }
  AppendEscapedName(out, name);
}

}  // namespace

std::string_view ManifestPaths::Of(const std::shared_ptr<const NameNode>& directory, std::string_view name) {
  if (directory != directory_ || !directory_) {
    std::vector<const NameNode*> outer;
    for (const NameNode* node = directory.get(); node != nullptr && node->parent != nullptr; node = node->parent.get())
      outer.push_back(node);
    path_.clear();
    for (auto it = outer.rbegin(); it != outer.rend(); ++it) {
      if (path_.empty()) {
        AppendFirstName(path_, (*it)->name);
      } else {
        AppendEscapedName(path_, (*it)->name);
      }
      path_ += '/';
    }
    prefix_ = path_.size();
    directory_ = directory;
  }
  path_.resize(prefix_);
  if (prefix_ == 0) {
    AppendFirstName(path_, name);
  } else {
    AppendEscapedName(path_, name);
  }
  return path_;
}

namespace {

void AppendCrc(std::string& out, std::uint32_t crc) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(crc >> shift) & 0xFu];
}

}  // namespace

bool ManifestWriter::Open(const std::string& path, const char* version, bool byName,
                          const std::vector<std::string>& exclusions) {
  if (!out_.Open(path)) return false;
  constexpr std::size_t kBuffer = std::size_t{1} << 18;
  buffer_.reset(new (std::nothrow) char[kBuffer]);
  if (buffer_ && !out_.InPlace()) std::setvbuf(out_.Stream(), buffer_.get(), _IOFBF, kBuffer);
  line_.assign("; pelorin-scan ").append(version).append(", files in ").append(byName ? "name" : "listing");
  line_.append(" order\n").append(kCheckedHeading).append("\n");
  for (const std::string& pattern : exclusions) line_.append("; exclude: ").append(pattern).append("\n");
  WriteLine();
  return true;
}

bool ManifestWriter::IsOwnFile(const FileIdentity& file) const noexcept { return out_.IsOwnFile(file); }

void ManifestWriter::FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                              std::uint64_t size, std::uint32_t crc, FileTime modified) noexcept {
  if (out_.Stream() == nullptr || failed_) return;
  try {
    line_.assign("; ");
    std::array<char, 24> digits{};
    line_.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), size).ptr);
    line_ += ' ';
    const std::optional<std::string> time = FormatFileTime(modified);
    if (!time) {  // never written wrong: the manifest is refused
      untimed_ = paths_.Of(directory, name);
      failed_ = true;
      error_ = EOVERFLOW;
      return;
    }
    line_ += *time;
    line_ += '\n';
    line_ += paths_.Of(directory, name);
    line_ += ' ';
    AppendCrc(line_, crc);
    listedBytes_ += size;
    line_ += '\n';
    WriteLine();
  } catch (const std::bad_alloc&) {
    failed_ = true;
    error_ = ENOMEM;
  }
}

void ManifestWriter::WriteLine() noexcept {
  errno = 0;
  failed_ = std::fwrite(line_.data(), 1, line_.size(), out_.Stream()) != line_.size();
  if (failed_) error_ = errno != 0 ? errno : EIO;
  lines_ = UpdateCrc(lines_, reinterpret_cast<const std::uint8_t*>(line_.data()), line_.size());
}

void ManifestWriter::Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                                bool isDirectory, int error) noexcept {
  if (out_.Stream() == nullptr || failed_) return;
  try {
    std::string path(paths_.Of(directory, name));
    if (isDirectory) path += '/';
    line_ = "; unreadable: " + path + ": " + std::strerror(error) + "\n";
    unreadable_.emplace_back(std::move(path), error);
    WriteLine();
  } catch (const std::bad_alloc&) {
    failed_ = true;
    error_ = ENOMEM;
  }
}

bool ManifestWriter::Finish(std::uint32_t crc, std::int64_t bytes) {
  if (out_.Stream() == nullptr) {
    errno = EBADF;
    return false;
  }
  if (failed_) {
    out_.Discard();
    errno = error_;
    return false;
  }
  try {
    if (unreadable_.empty()) {
      line_ = "; drive " + FormatCrc(crc) + " " + std::to_string(bytes) + "\n";
    } else {
      line_ = "; incomplete: " + std::to_string(unreadable_.size()) + " unreadable, " + std::to_string(listedBytes_) +
              " bytes listed\n";
    }
    WriteLine();
    // The last line checks every one before it: an edit of any is told.
    line_ = std::string(kCheckLine) + FormatCrc(lines_ ^ kCrcPreset) + "\n";
    WriteLine();
  } catch (const std::bad_alloc&) {
    failed_ = true;
    error_ = ENOMEM;
  }
  if (failed_) {
    out_.Discard();
    errno = error_;
    return false;
  }
  return out_.Commit();
}

}  // namespace pelorin
