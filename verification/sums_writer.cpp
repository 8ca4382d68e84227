#include "sums_writer.h"

#include <cerrno>
#include <cstdio>
#include <new>

#include "digest_text.h"
#include "unicode_form.h"

namespace pelorin {

void AppendSumsLine(std::string& out, std::string_view path, const Digest& digest) {
  // The coreutils take one carriage return off a line's end (a list from
  // Windows), so they escape it too; b3sum knows no such escape, and keeps
  // every byte but the newline.
  const bool returns = digest.algorithm != HashAlgorithm::kBlake3;
  if (path.find_first_of(returns ? std::string_view("\\\n\r") : std::string_view("\\\n")) != std::string_view::npos)
    out += '\\';
  AppendDigestHex(out, digest);
  out += "  ";
  for (const char c : path) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r' && returns) {
      out += "\\r";
    } else {
      out += c;
    }
  }
  out += '\n';
}

namespace {

// A prepared record of a file without the hash asked for: no line; and of
// a file whose line b3sum cannot read.
constexpr std::uint32_t kUnhashedTag = 1;
constexpr std::uint32_t kNotUtf8Tag = 2;

// b3sum reads a list as UTF-8, and refuses the whole of one with a path
// that is not (it writes such names itself with U+FFFD in their place).
bool B3sumReads(const Digest& digest, std::string_view path) {
  if (digest.algorithm != HashAlgorithm::kBlake3) return true;
  for (const char c : path)
    if (static_cast<unsigned char>(c) >= 0x80) return ComposedForm(path).has_value();
  return true;
}

// Each file's line, made on a thread of the preparer's own.
class SumsPreparer final : public RecordPreparer {
 public:
  explicit SumsPreparer(HashAlgorithm hash) noexcept : hash_(hash) {}
  void Prepare(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t /*size*/,
               std::uint32_t /*crc*/, const Digest& digest, const FileVersion& /*version*/,
               PreparedRecord& record) noexcept override {
    try {
      record.text.clear();
      if (digest.algorithm != hash_ || digest.Empty()) {
        record.tag = kUnhashedTag;
      } else {
        const std::string_view path = paths_.Of(directory, name);
        AppendSumsLine(record.text, path, digest);
        if (!B3sumReads(digest, path)) record.tag = kNotUtf8Tag;
      }
      record.made = true;
    } catch (const std::bad_alloc&) {
      record.made = false;  // heard of as unprepared
    }
  }

 private:
  HashAlgorithm hash_;
  ManifestPaths paths_{ManifestPaths::Names::kRaw};
};

}  // namespace

bool SumsWriter::Open(const std::string& path) {
  if (!out_.Open(path)) return false;
  constexpr std::size_t kBuffer = std::size_t{1} << 18;
  buffer_.reset(new (std::nothrow) char[kBuffer]);
  if (buffer_ && !out_.InPlace()) std::setvbuf(out_.Stream(), buffer_.get(), _IOFBF, kBuffer);
  return true;
}

bool SumsWriter::IsOwnFile(const FileIdentity& file) const noexcept { return out_.IsOwnFile(file); }

void SumsWriter::FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                          std::uint32_t crc, FileTime modified) noexcept {
  FileReadAs(directory, name, size, crc, Digest{}, FileVersion{modified, {}, 0, 0});
}

void SumsWriter::FileReadAs(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                            std::uint64_t /*size*/, std::uint32_t /*crc*/, const Digest& digest,
                            const FileVersion& /*version*/) noexcept {
  if (out_.Stream() == nullptr || failed_) return;
  if (digest.algorithm != hash_ || digest.Empty()) {
    Unhashed(directory, name);
    return;
  }
  try {
    line_.clear();
    const std::string_view path = paths_.Of(directory, name);
    AppendSumsLine(line_, path, digest);
    if (!B3sumReads(digest, path)) NotUtf8(directory, name);
    WriteLine(line_);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    error_ = ENOMEM;
  }
}

std::unique_ptr<RecordPreparer> SumsWriter::Preparer() const noexcept {
  return std::unique_ptr<RecordPreparer>(new (std::nothrow) SumsPreparer(hash_));
}

void SumsWriter::FilePrepared(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                              std::uint64_t /*size*/, std::uint32_t /*crc*/, const Digest& /*digest*/,
                              const FileVersion& /*version*/, PreparedRecord& record) noexcept {
  if (out_.Stream() == nullptr || failed_) return;
  if (record.tag == kUnhashedTag) {
    Unhashed(directory, name);
    return;
  }
  if (record.tag == kNotUtf8Tag) NotUtf8(directory, name);
  WriteLine(record.text);
}

void SumsWriter::NotUtf8(const std::shared_ptr<const NameNode>& directory, std::string_view name) noexcept {
  if (!notUtf8_.empty()) return;
  try {
    notUtf8_.assign(named_.Of(directory, name));
  } catch (const std::bad_alloc&) {  // the note is not said
  }
}

void SumsWriter::Unhashed(const std::shared_ptr<const NameNode>& directory, std::string_view name) noexcept {
  failed_ = true;
  error_ = EINVAL;
  try {
    unhashed_.assign(named_.Of(directory, name));
  } catch (const std::bad_alloc&) {
    error_ = ENOMEM;
  }
}

void SumsWriter::WriteLine(std::string_view line) noexcept {
  errno = 0;
  failed_ = std::fwrite(line.data(), 1, line.size(), out_.Stream()) != line.size();
  if (failed_) error_ = errno != 0 ? errno : EIO;
}

void SumsWriter::Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name, bool isDirectory,
                            int error) noexcept {
  if (out_.Stream() == nullptr) return;
  try {
    std::string path(named_.Of(directory, name));
    if (isDirectory) path += '/';
    unreadable_.emplace_back(std::move(path), error);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    error_ = ENOMEM;
  }
}

bool SumsWriter::Finish() {
  if (out_.Stream() == nullptr) {
    errno = EBADF;
    return false;
  }
  if (failed_ || !unreadable_.empty()) {
    out_.Discard();
    errno = failed_ ? error_ : EIO;
    return false;
  }
  return out_.Commit();
}

}  // namespace pelorin
