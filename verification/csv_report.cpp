/*
 * Writes a check's rows as a CSV file that a spreadsheet can open. Open starts the file with a
 * UTF-8 mark and the header, Add appends one row at a time, and Finish commits the file or
 * discards it. A failed write is remembered rather than reported at once: later rows are skipped,
 * and Finish gives the error through errno.
 */
#include "csv_report.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "crc32.h"
#include "digest_text.h"
#include "file_time.h"

namespace pelorin {

namespace {

// What a spreadsheet reads as a formula's start at a cell's beginning.
bool StartsFormula(std::string_view field) {
  // Looks at the first character alone, so "a=b" is not taken for a formula, while "-5" and a name
  // starting with a tab are.
  if (field.empty()) return false;
  if (std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos) return true;
  // U+FF1D, U+FF0B, U+FF0D, U+FF20: full-width = + - @, which some take too.
  for (const std::string_view wide : {"\xEF\xBC\x9D", "\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\xA0"})
    if (field.starts_with(wide)) return true;
  return false;
}

// A missing value leaves the cell empty, which keeps it apart from a real 0, such as the size of
// an empty file.
template <typename T>
void AppendNumber(std::string& out, const std::optional<T>& value) {
  if (value) out += std::to_string(*value);
}

void AppendTime(std::string& out, const std::optional<FileTime>& time) {
  if (time) AppendFileTime(out, *time);  // a time with no text is left empty
}

void AppendCrc(std::string& out, const std::optional<std::uint32_t>& crc) {
  if (crc) out += FormatCrc(*crc);
}

void AppendHash(std::string& out, const Digest& digest) {
  if (!digest.Empty()) AppendDigestHex(out, digest);
}

}  // namespace

// Quotes only where needed: plain.txt stays as it is, a,b becomes "a,b", and a quote inside is
// doubled. With `text`, =1+1 becomes "'=1+1": the apostrophe makes a spreadsheet take the cell as
// text. A reader of the file has to allow for that extra character.
void AppendCsvField(std::string& out, std::string_view field, bool text) {
  const bool formula = text && StartsFormula(field);
  if (!formula && field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += field;
    return;
  }
  out += '"';
  if (formula) out += '\'';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// These 14 columns must keep the order in which AppendCsvRow writes its fields; a column added in
// one place has to be added in the other.
void AppendCsvHeader(std::string& out) {
  out +=
      "verdict,path,from,expected_size,found_size,expected_crc,found_crc,expected_hash,found_hash,hash_algorithm,"
      "expected_time,found_time,error,other_form\r\n";
}

void AppendCsvRow(std::string& out, const CheckRow& row) {
  out += VerdictName(row.verdict);
  out += ',';
  AppendCsvField(out, row.path, true);
  out += ',';
  AppendCsvField(out, row.from, true);
  out += ',';
  AppendNumber(out, row.expectedSize);
  out += ',';
  AppendNumber(out, row.foundSize);
  out += ',';
  AppendCrc(out, row.expectedCrc);
  out += ',';
  AppendCrc(out, row.foundCrc);
  out += ',';
  AppendHash(out, row.expectedHash);
  out += ',';
  AppendHash(out, row.foundHash);
  out += ',';
  // One column names the algorithm for both hashes: the expected one's where there is one,
  // otherwise the found one's, as for a new file. With neither, the cell stays empty.
  const HashAlgorithm hash = row.expectedHash.Empty() ? row.foundHash.algorithm : row.expectedHash.algorithm;
  if (hash != HashAlgorithm::kNone) out += NameOf(hash);
  out += ',';
  AppendTime(out, row.expectedTime);
  out += ',';
  AppendTime(out, row.foundTime);
  out += ',';
  // The system's message is free text and may hold a comma, so it is quoted like a path.
  if (row.error != 0) AppendCsvField(out, std::strerror(row.error), true);
  out += ',';
  if (row.otherForm) out += "yes";
  out += "\r\n";
}

bool CsvReport::Open(const std::string& path) {
  if (!out_.Open(path)) return false;
  line_.assign(kUtf8Mark);
  AppendCsvHeader(line_);
  // A header that fails to write does not make Open return false; the failure is kept and comes
  // out in Finish.
  Write(line_);
  return true;
}

void CsvReport::Add(const CheckRow& row) noexcept {
  // Write sets failed_ anew on each call, so this test is what keeps an earlier failure from being
  // wiped out by a later row that succeeds.
  if (out_.Stream() == nullptr || failed_) return;
  try {
    line_.clear();
    AppendCsvRow(line_, row);
  } catch (const std::bad_alloc&) {
    // Add is noexcept, so running out of memory is kept as a failure like a write's; the
    // half-built row is not written.
    failed_ = true;
    error_ = ENOMEM;
    return;
  }
  Write(line_);
}

void CsvReport::Write(std::string_view text) noexcept {
  // Cleared first so that an older error is not taken for this one's; where a short write sets
  // none, EIO stands in.
  errno = 0;
  failed_ = std::fwrite(text.data(), 1, text.size(), out_.Stream()) != text.size();
  if (failed_) error_ = errno != 0 ? errno : EIO;
}

bool CsvReport::Finish() {
  if (out_.Stream() == nullptr) {
    errno = EBADF;
    return false;
  }
  if (failed_) {
    out_.Discard();
    // Set after Discard, which may itself change errno, so the caller sees the error that spoiled
    // the report.
    errno = error_;
    return false;
  }
  return out_.Commit();
}

}  // namespace pelorin
