/*
 * Turns the files a scan reports into the lines of a manifest and writes them through an
 * OutputFile. ManifestPaths makes each path, AppendFileLines the lines of one file, and WriteLine
 * both writes them and runs them through the CRC that the last line states. Lines are made either
 * in Write or ahead of time by a LinePreparer, whose text FilePrepared only writes out. Open comes
 * first and Finish last; in between, the first failure is remembered, later files are ignored, and
 * Finish discards the output.
 */
#include "manifest.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crc32.h"
#include "digest_text.h"
#include "escape_name.h"
#include "file_time.h"

namespace pelorin {

// Only a semicolon at the very start is replaced: ";a;b" begins with "\x3Ba", and the rest goes
// through the usual escaping.
void AppendFirstName(std::string& out, std::string_view name) {
  if (name.starts_with(';')) {
    out += "\\x3B";
    name.remove_prefix(1);
  }
  AppendEscapedName(out, name);
}

void ManifestPaths::Append(std::string_view name, bool first) {
  if (names_ == Names::kRaw) {
    path_ += name;
  } else if (first) {
    AppendFirstName(path_, name);
  } else {
    AppendEscapedName(path_, name);
  }
}

// The path is rebuilt only when the directory changes. Parents are walked up to the root, whose
// own name is left out, then added outermost first. For "c" in a/b the kept part is "a/b/", 4
// characters; a file "d" after it cuts path_ back to 4 and adds its name.
std::string_view ManifestPaths::Of(const std::shared_ptr<const NameNode>& directory, std::string_view name) {
  if (directory != directory_ || !directory_) {
    std::vector<const NameNode*> outer;
    for (const NameNode* node = directory.get(); node != nullptr && node->parent != nullptr; node = node->parent.get())
      outer.push_back(node);
    path_.clear();
    for (auto it = outer.rbegin(); it != outer.rend(); ++it) {
      Append((*it)->name, it == outer.rbegin());
      path_ += '/';
    }
    prefix_ = path_.size();
    directory_ = directory;
  }
  path_.resize(prefix_);
  // With no directory part the file's own name begins the line, so it is the one that needs the
  // rule for a leading semicolon.
  Append(name, prefix_ == 0);
  return path_;
}

namespace {

// Eight digits, the highest first, leading zeros kept: 0xABCD gives "0000ABCD".
void AppendCrc(std::string& out, std::uint32_t crc) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(crc >> shift) & 0xFu];
}

}  // namespace

bool AppendFileLines(std::string& out, std::string_view path, std::uint64_t size, std::uint32_t crc, FileTime modified,
                     const Digest& digest) {
  out += "; ";
  // The largest 64-bit size has 20 digits, so the conversion cannot run out of room.
  std::array<char, 24> digits{};
  out.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), size).ptr);
  out += ' ';
  if (!AppendFileTime(out, modified)) return false;
  out += '\n';
  if (!digest.Empty()) {
    out += "; ";
    out += NameOf(digest.algorithm);
    out += ':';
    AppendDigestHex(out, digest);
    out += '\n';
  }
  out += path;
  out += ' ';
  AppendCrc(out, crc);
  out += '\n';
  return true;
}

namespace {

// A prepared record whose file's time no manifest can hold, or that has
// not the hash the manifest keeps: its text is the path.
constexpr std::uint32_t kUntimedTag = 1;
constexpr std::uint32_t kUnhashedTag = 2;

// Each file's lines, made on a thread of the preparer's own.
class LinePreparer final : public RecordPreparer {
 public:
  explicit LinePreparer(HashAlgorithm hash) noexcept : hash_(hash) {}
  // Leaves in the record either the file's finished lines or, with a tag, its path alone, so that
  // FilePrepared can name the file that fails the manifest. The text must hold nothing else:
  // JournaledRecords takes its length as the split and adds the journal's line after it.
  void Prepare(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
               std::uint32_t crc, const Digest& digest, const FileVersion& version,
               PreparedRecord& record) noexcept override {
    try {
      const std::string_view path = paths_.Of(directory, name);
      record.text.clear();
      // The algorithms must be equal, so a hash of another kind is turned away just as a missing
      // one is.
      if (digest.algorithm != hash_) {
        record.text.assign(path);
        record.tag = kUnhashedTag;
      } else if (!AppendFileLines(record.text, path, size, crc, version.modified, digest)) {
        record.text.assign(path);
        record.tag = kUntimedTag;
      }
      record.made = true;
    } catch (const std::bad_alloc&) {
      record.made = false;  // heard of as unprepared
    }
  }

 private:
  HashAlgorithm hash_;
  ManifestPaths paths_;
};

}  // namespace

bool ManifestWriter::Open(const std::string& path, const char* version, bool byName,
                          const std::vector<std::string>& exclusions) {
  if (!out_.Open(path)) return false;
  constexpr std::size_t kBuffer = std::size_t{1} << 18;
  buffer_.reset(new (std::nothrow) char[kBuffer]);
  // The buffer must be set before the first write to the stream. Without memory for it, stdio's
  // own serves. As buffer_ is declared before out_, it is destroyed after it.
  if (buffer_ && !out_.InPlace()) std::setvbuf(out_.Stream(), buffer_.get(), _IOFBF, kBuffer);
  line_.assign("; pelorin-scan ").append(version).append(", files in ").append(byName ? "name" : "listing");
  line_.append(" order\n").append(kCheckedHeading).append("\n");
  if (hash_ != HashAlgorithm::kNone) line_.append(kHashLine).append(NameOf(hash_)).append("\n");
  for (const std::string& pattern : exclusions) line_.append("; exclude: ").append(pattern).append("\n");
  WriteLine(line_);
  return true;
}

bool ManifestWriter::IsOwnFile(const FileIdentity& file) const noexcept { return out_.IsOwnFile(file); }

void ManifestWriter::FileRead(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                              std::uint64_t size, std::uint32_t crc, FileTime modified) noexcept {
  Write(directory, name, size, crc, Digest{}, modified);
}

void ManifestWriter::FileReadAs(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                                std::uint64_t size, std::uint32_t crc, const Digest& digest,
                                const FileVersion& version) noexcept {
  Write(directory, name, size, crc, digest, version.modified);
}

void ManifestWriter::Write(const std::shared_ptr<const NameNode>& directory, std::string_view name, std::uint64_t size,
                           std::uint32_t crc, const Digest& digest, FileTime modified) noexcept {
  // Nothing is added after a failure, so the file and the error that Finish reports are those of
  // the first one.
  if (out_.Stream() == nullptr || failed_) return;
  try {
    const std::string_view path = paths_.Of(directory, name);
    if (digest.algorithm != hash_) {  // never listed without its hash
      Unhashed(std::string(path));
      return;
    }
    line_.clear();
    if (!AppendFileLines(line_, path, size, crc, modified, digest)) {  // never written wrong: the manifest is refused
      Untimed(std::string(path));
      return;
    }
    // Counts listed files only; the incomplete line in Finish states this sum.
    listedBytes_ += size;
    WriteLine(line_);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    error_ = ENOMEM;
  }
}

std::unique_ptr<RecordPreparer> ManifestWriter::Preparer() const noexcept {
  return std::unique_ptr<RecordPreparer>(new (std::nothrow) LinePreparer(hash_));
}

void ManifestWriter::FilePrepared(const std::shared_ptr<const NameNode>& /*directory*/, std::string_view /*name*/,
                                  std::uint64_t size, std::uint32_t /*crc*/, const Digest& /*digest*/,
                                  const FileVersion& /*version*/, PreparedRecord& record) noexcept {
  // The same checks as in Write, with the tag standing for what the preparer found. The other
  // arguments are already in the text.
  if (out_.Stream() == nullptr || failed_) return;
  if (record.tag == kUntimedTag) {
    Untimed(std::move(record.text));
    return;
  }
  if (record.tag == kUnhashedTag) {
    Unhashed(std::move(record.text));
    return;
  }
  listedBytes_ += size;
  WriteLine(record.text);
}

// Callers check failed_ first, so the path kept is the first such file's. Finish hands the error
// on as errno.
void ManifestWriter::Untimed(std::string path) noexcept {
  untimed_ = std::move(path);
  failed_ = true;
  error_ = EOVERFLOW;
}

void ManifestWriter::Unhashed(std::string path) noexcept {
  unhashed_ = std::move(path);
  failed_ = true;
  error_ = EINVAL;
}

void ManifestWriter::WriteLine(std::string_view line) noexcept {
  // Zeroed so that an old value is not taken for this write's error; where the write fails and
  // sets none, EIO stands in.
  errno = 0;
  failed_ = std::fwrite(line.data(), 1, line.size(), out_.Stream()) != line.size();
  if (failed_) error_ = errno != 0 ? errno : EIO;
  lines_ = UpdateCrc(lines_, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
}

void ManifestWriter::Unreadable(const std::shared_ptr<const NameNode>& directory, std::string_view name,
                                bool isDirectory, int error) noexcept {
  if (out_.Stream() == nullptr || failed_) return;
  try {
    std::string path(paths_.Of(directory, name));
    if (isDirectory) path += '/';
    line_ = "; unreadable: " + path + ": " + std::strerror(error) + "\n";
    // The path is moved away here, so the line is made from it first. One entry is enough to make
    // Finish leave out the drive's CRC.
    unreadable_.emplace_back(std::move(path), error);
    WriteLine(line_);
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
    // Set after Discard, which may change errno itself.
    errno = error_;
    return false;
  }
  try {
    if (unreadable_.empty()) {
      line_ = "; drive " + FormatCrc(crc) + " " + std::to_string(bytes) + "\n";
    } else {
      // Two failures and 300 bytes listed give "; incomplete: 2 unreadable, 300 bytes listed";
      // `crc` and `bytes` then go unused.
      line_ = "; incomplete: " + std::to_string(unreadable_.size()) + " unreadable, " + std::to_string(listedBytes_) +
              " bytes listed\n";
    }
    // Written before the check line is made, so that the check covers this line too.
    WriteLine(line_);
    // The last line checks every one before it: an edit of any is told.
    line_ = std::string(kCheckLine) + FormatCrc(lines_ ^ kCrcPreset) + "\n";
    // This line also goes through the CRC, but its value has been taken by then, so the check
    // never covers itself.
    WriteLine(line_);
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
