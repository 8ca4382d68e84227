#include "run_journal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "crc32.h"
#include "digest_text.h"
#include "escape_name.h"
#include "path_separator.h"

namespace pelorin {

namespace {

// The second version's lines have each file's change time and identity.
constexpr std::string_view kMagic = "pelorin-journal ";
constexpr std::string_view kFirstLine = "pelorin-journal 2\n";
constexpr std::string_view kRecordsLine = "records\n";
// What waits is written at each keep (every 100 ms at least): with the
// scan's own hand-over, a file's line is on the file within a second of its
// fold, and a kill -9, which flushes nothing, loses that at most.
constexpr auto kSyncEvery = std::chrono::seconds(30);

// FNV-1a: stable from build to build, as a journal's names must be.
std::uint64_t KeyOf(std::string_view text) noexcept {
  std::uint64_t key = 14695981039346656037ull;
  for (const char c : text) key = (key ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return key;
}

std::uint32_t CheckOf(std::string_view text) noexcept {
  return UpdateCrc(kCrcPreset, reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) ^ kCrcPreset;
}

}  // namespace

// Known files are sorted by their path's two keys.
bool RunJournal::ByPath(const KeptLine& a, const KeptLine& b) noexcept {
  return a.key != b.key ? a.key < b.key : a.check < b.check;
}

namespace {

template <typename Number>
bool ParseNumber(std::string_view& text, Number& value, int base = 10) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + space, value, base);
  if (error != std::errc() || end != text.data() + space) return false;
  text.remove_prefix(space + 1);
  return true;
}

// "SECONDS.NANOSECONDS", as Record writes a time. A time in nanoseconds
// alone, as lines once had it, is no time: its line is dropped, and its
// file read again, never taken for another time.
bool ParseTime(std::string_view& text, FileTime& time) {
  const std::size_t space = text.find(' ');
  if (space == std::string_view::npos) return false;
  const char* const end = text.data() + space;
  const auto [dot, error] = std::from_chars(text.data(), end, time.seconds);
  if (error != std::errc() || end - dot != 10 || *dot != '.') return false;
  const auto [last, wrong] = std::from_chars(dot + 1, end, time.nanoseconds);
  if (wrong != std::errc() || last != end) return false;
  text.remove_prefix(space + 1);
  return true;
}

// A header's fields, in order: "root /a", "order name", ...
std::vector<std::string_view> Fields(std::string_view header) {
  std::vector<std::string_view> fields;
  while (!header.empty()) {
    const std::size_t end = header.find('\n');
    fields.push_back(header.substr(0, end));
    if (end == std::string_view::npos) break;
    header.remove_prefix(end + 1);
  }
  return fields;
}

// The value of a header's field, where it has one: "sha256" of "hash sha256".
std::optional<std::string_view> ValueOf(const std::vector<std::string_view>& fields, std::string_view name) {
  for (const std::string_view field : fields)
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ' ')
      return field.substr(name.size() + 1);
  return std::nullopt;
}

// What the interrupted run was, where it differs from this one: a message.
// A field only one of them has is told first: the hash, then the list of sums.
std::string Mismatch(std::string_view kept, std::string_view wanted) {
  const std::vector<std::string_view> was = Fields(kept);
  const std::vector<std::string_view> is = Fields(wanted);
  const std::optional<std::string_view> hash = ValueOf(was, "hash");
  const std::optional<std::string_view> sums = ValueOf(was, "sums");
  std::string what;
  if (hash != ValueOf(is, "hash")) {
    what = hash ? "took a " + std::string(*hash) + " hash of each file" : "took no hash of the files";
  } else if (sums != ValueOf(is, "sums")) {
    what = sums ? "wrote the list of sums " + std::string(*sums) : "wrote no list of sums";
  }
  for (std::size_t i = 0; what.empty() && i < std::min(was.size(), is.size()); ++i) {
    if (was[i] == is[i]) continue;
    const std::string_view field = was[i].substr(0, was[i].find(' '));
    const std::string value(was[i].substr(std::min(was[i].size(), field.size() + 1)));
    if (field == "root") what = "read " + value;
    if (field == "order") what = "read in " + value + " order";
    if (field == "manifest") what = "was of the manifest " + value;
    break;
  }
  if (what.empty()) what = "had other exclusion patterns";
  return "cannot resume: the interrupted run " + what + "; without --resume the run starts over";
}

}  // namespace

std::string RunIdentity::Header() const {
  std::string header(kFirstLine);
  header += "run " + kind + "\n";
  header += "root " + EscapeName(root) + "\n";
  header += "order " + order + "\n";
  // A list of sums alone is the run's own name; a manifest's run gives the
  // lines it always had, and a list of sums or a hash beside them.
  if (kind != "sums") header += "manifest " + EscapeName(manifest) + "\n";
  if (!sums.empty()) header += "sums " + EscapeName(sums) + "\n";
  if (hash != HashAlgorithm::kNone) header += "hash " + std::string(NameOf(hash)) + "\n";
  for (const std::string& pattern : exclusions) header += "exclude " + pattern + "\n";
  header += kRecordsLine;
  return header;
}

std::string RunIdentity::FileName() const {
  // A manifest's journal is the manifest's, whatever list of sums is beside it.
  // A rolling check's is its drive's against that manifest.
  const std::string which = kind == "rolling" ? root + "\n" + manifest
                            : kind == "check" ? root
                            : kind == "sums"  ? sums
                                              : manifest;
  char key[17];
  std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(KeyOf(kind + "\n" + which)));
  return kind + "-" + key + ".journal";
}

std::variant<RunJournal::Began, std::string> RunJournal::Begin(const std::string& directory, const RunIdentity& run,
                                                               bool resume) {
  const std::string path = directory + kPathSeparator + run.FileName();
  const std::string header = run.Header();
  hash_ = run.hash;
  const auto started = [&](Began began) -> std::variant<Began, std::string> {
    if (!file_.Create(path, header)) return std::string("cannot keep a journal: ") + std::strerror(errno);
    return began;
  };
  if (!resume) return started(Began::kNew);
  const std::optional<std::string> kept = JournalFile::Read(path);
  if (!kept && errno == ENOENT) return started(Began::kNothingToResume);
  if (!kept) return "cannot resume: " + EscapeName(path) + ": " + std::strerror(errno);
  const std::string_view text = *kept;
  const std::size_t records = text.find(std::string("\n") + std::string(kRecordsLine));
  // Power lost as the run began: its header is cut short, or not there.
  if (std::string_view(kFirstLine).starts_with(text) ||
      (text.starts_with(kFirstLine) && records == std::string_view::npos))
    return started(Began::kCutShort);
  if (text.starts_with(kMagic) && !text.starts_with(kFirstLine)) return started(Began::kOlder);
  if (!text.starts_with(kFirstLine))
    return "cannot resume: the journal " + EscapeName(path) + " is no journal of pelorin-scan's";
  const std::size_t headerLength = records + 1 + kRecordsLine.size();
  if (text.substr(0, headerLength) != header) return Mismatch(text.substr(0, headerLength), header);
  const std::uint64_t whole = headerLength + Load(text.substr(headerLength));
  if (!file_.Continue(path, whole)) return "cannot resume: " + EscapeName(path) + ": " + std::strerror(errno);
  return Began::kResumed;
}

// Each line: its own CRC, then "SIZE MODIFIED CHANGED DEVICE INODE CRC PATH"
// (times as SECONDS.NANOSECONDS since 1970, CRCs in hex); where the run takes
// a hash, "... CRC HASH PATH", the hash in hex, as its header says: a line
// of a hashed run is never read as another's, nor one without its hash
// taken. A line cut short or garbled by a crash is dropped; for a path kept
// twice, the later line holds.
std::uint64_t RunJournal::Load(std::string_view records) {
  std::uint64_t whole = 0;
  while (true) {
    const std::size_t end = records.find('\n');
    if (end == std::string_view::npos) break;
    std::string_view line = records.substr(0, end);
    records.remove_prefix(end + 1);
    whole += end + 1;
    std::uint32_t lineCheck = 0;
    if (!ParseNumber(line, lineCheck, 16) || CheckOf(line) != lineCheck) continue;
    KeptLine file;
    if (!ParseNumber(line, file.size) || !ParseTime(line, file.version.modified) ||
        !ParseTime(line, file.version.changed) || !ParseNumber(line, file.version.device) ||
        !ParseNumber(line, file.version.inode) || !ParseNumber(line, file.crc, 16))
      continue;
    if (hash_ != HashAlgorithm::kNone) {
      const std::size_t space = line.find(' ');
      const std::optional<Digest> digest =
          space == std::string_view::npos ? std::nullopt : ParseDigestHex(line.substr(0, space), hash_);
      if (!digest) continue;
      line.remove_prefix(space + 1);
      file.digest = digests_.size();
      digests_.insert(digests_.end(), digest->Value().begin(), digest->Value().end());
    }
    file.key = KeyOf(line);
    file.check = CheckOf(line);
    known_.push_back(file);
  }
  std::stable_sort(known_.begin(), known_.end(), ByPath);
  // The last of each path's lines: the one written last.
  std::vector<KeptLine> last;
  last.reserve(known_.size());
  for (std::size_t i = 0; i < known_.size(); ++i)
    if (i + 1 == known_.size() || ByPath(known_[i], known_[i + 1])) last.push_back(known_[i]);
  known_ = std::move(last);
  for (const KeptLine& file : known_) knownBytes_ += file.size;
  return whole;
}

std::optional<KnownFile> RunJournal::Known(std::string_view path, std::uint64_t size,
                                           const FileVersion& version) const noexcept {
  if (known_.empty()) return std::nullopt;
  KeptLine wanted;
  wanted.key = KeyOf(path);
  wanted.check = CheckOf(path);
  const auto found = std::lower_bound(known_.begin(), known_.end(), wanted, ByPath);
  if (found == known_.end() || found->key != wanted.key || found->check != wanted.check) return std::nullopt;
  if (found->size != size || found->version != version) return std::nullopt;
  KnownFile known{found->crc, {}};
  if (hash_ != HashAlgorithm::kNone) {
    known.digest.algorithm = hash_;
    std::copy_n(digests_.begin() + static_cast<std::ptrdiff_t>(found->digest), DigestSize(hash_),
                known.digest.bytes.begin());
  }
  return known;
}

bool RunJournal::KeptAs(std::string_view path, std::uint64_t size, std::uint32_t crc, const FileVersion& version,
                        const Digest& digest) const noexcept {
  const std::optional<KnownFile> known = Known(path, size, version);
  return known && known->crc == crc && known->digest == digest;
}

namespace {

// A line's fields but its path, "SIZE MODIFIED CHANGED DEVICE INODE CRC "
// and the hash, if any,
// and the check before them, written by hand: a journal has a line for
// every file, and a formatted print costs more than the rest of it.
class LineFields {
 public:
  LineFields(std::string_view path, std::uint64_t size, std::uint32_t crc, const FileVersion& version,
             const Digest& digest) noexcept {
    char* at = numbers_.data();
    at = Put(at, size, ' ');
    at = PutTime(at, version.modified);
    at = PutTime(at, version.changed);
    at = Put(at, version.device, ' ');
    at = Put(at, version.inode, ' ');
    at = Put(at, crc, ' ', 16);
    if (!digest.Empty()) at = PutHex(at, digest);
    fields_ = std::string_view(numbers_.data(), static_cast<std::size_t>(at - numbers_.data()));
    const std::uint32_t check =
        UpdateCrc(UpdateCrc(kCrcPreset, reinterpret_cast<const std::uint8_t*>(fields_.data()), fields_.size()),
                  reinterpret_cast<const std::uint8_t*>(path.data()), path.size()) ^
        kCrcPreset;
    check_ = std::string_view(
        checkText_.data(),
        static_cast<std::size_t>(std::to_chars(checkText_.data(), checkText_.data() + 8, check, 16).ptr -
                                 checkText_.data()));
  }
  // The whole line but its path and end: "CHECK FIELDS".
  template <typename Out>
  void AppendTo(Out& out) const {
    out += check_;
    out += ' ';
    out += fields_;
  }

 private:
  template <typename Number>
  char* Put(char* at, Number value, char after, int base = 10) noexcept {
    at = std::to_chars(at, numbers_.data() + numbers_.size(), value, base).ptr;
    *at = after;
    return at + 1;
  }
  // "SECONDS.NANOSECONDS ", the nanoseconds in nine digits.
  char* PutTime(char* at, FileTime time) noexcept {
    at = Put(at, time.seconds, '.');
    std::array<char, 10> digits{};
    const std::size_t length = static_cast<std::size_t>(
        std::to_chars(digits.data(), digits.data() + digits.size(), time.nanoseconds).ptr - digits.data());
    for (std::size_t i = length; i < 9; ++i) *at++ = '0';
    at = std::copy_n(digits.data(), length, at);
    *at = ' ';
    return at + 1;
  }
  // The hash in lower-case hex, as the lists of sums have it, and a space.
  static char* PutHex(char* at, const Digest& digest) noexcept {
    constexpr std::string_view kDigits = "0123456789abcdef";
    for (const std::uint8_t byte : digest.Value()) {
      *at++ = kDigits[byte >> 4];
      *at++ = kDigits[byte & 0xFu];
    }
    *at = ' ';
    return at + 1;
  }

  // The numbers (about 120 characters at most) and a hash of 64 bytes.
  std::array<char, 160 + 2 * 64 + 1> numbers_{};
  std::array<char, 9> checkText_{};
  std::string_view fields_;
  std::string_view check_;
};

}  // namespace

bool RunJournal::Record(std::string_view path, std::uint64_t size, std::uint32_t crc, const FileVersion& version,
                        const Digest& digest) noexcept {
  if (!file_.IsOpen() || digest.algorithm != hash_) return false;
  if (KeptAs(path, size, crc, version, digest)) return false;  // its line is there already
  const LineFields fields(path, size, crc, version, digest);
  bool first = false;
  try {
    const std::lock_guard lock(mutex_);
    first = pending_.empty();
    fields.AppendTo(pending_);
    pending_ += path;
    pending_ += '\n';
  } catch (const std::bad_alloc&) {
    error_.store(ENOMEM);  // a resume would read it again: nothing worse
    return false;
  }
  if (first && wake_) wake_();
  return true;
}

void RunJournal::Prepare(std::string_view path, std::uint64_t size, std::uint32_t crc, const FileVersion& version,
                         std::string& lines, const Digest& digest) const {
  if (!file_.IsOpen() || digest.algorithm != hash_) return;
  if (KeptAs(path, size, crc, version, digest)) return;
  LineFields(path, size, crc, version, digest).AppendTo(lines);
  lines += path;
  lines += '\n';
}

void RunJournal::RecordLines(std::string_view lines) noexcept {
  if (!file_.IsOpen() || lines.empty()) return;
  bool first = false;
  try {
    const std::lock_guard lock(mutex_);
    first = pending_.empty();
    pending_ += lines;
  } catch (const std::bad_alloc&) {
    error_.store(ENOMEM);
  }
  if (first && wake_) wake_();
}

bool RunJournal::WritePending() noexcept {
  {
    const std::lock_guard lock(mutex_);
    std::swap(pending_, writing_);
  }
  const bool written = writing_.empty() || file_.Write(writing_);
  writing_.clear();
  if (!written) error_.store(errno);
  return written;
}

void RunJournal::Keep(std::chrono::steady_clock::time_point now) noexcept {
  if (!file_.IsOpen() || error_.load() != 0) return;
  if (!WritePending()) return;
  if (now - synced_ >= kSyncEvery) {
    synced_ = now;
    if (!file_.Sync()) error_.store(errno);
  }
}

bool RunJournal::KeepAll() noexcept {
  if (!file_.IsOpen()) return true;
  if (error_.load() == 0 && WritePending() && file_.Sync()) return true;
  if (error_.load() == 0) error_.store(errno);
  errno = error_.load();
  return false;
}

void RunJournal::Remove() noexcept { file_.Remove(); }

}  // namespace pelorin
