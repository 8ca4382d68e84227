#pragma once

#include <string>
#include <string_view>

#include "check_rows.h"
#include "output_file.h"

namespace pelorin {

// A check's rows as CSV (RFC 4180: fields split by ",", lines ended by
// CRLF), in UTF-8 with a byte order mark before all else, so that
// spreadsheet programs open it as UTF-8 and not in a local code page.

inline constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// One field, appended to `out`: put in quotes, its own doubled, where it
// holds a comma, a quote, a CR or an LF. A field of text (a path, an
// error) that begins with what a spreadsheet takes for the start of a
// formula (= + - @, a tab, a CR, or the full-width = + - @) is given a "'"
// before it and put in quotes, as OWASP advises against CSV injection:
// shown as text, never run.
void AppendCsvField(std::string& out, std::string_view field, bool text);

// The header line: verdict, path, from, expected_size, found_size,
// expected_crc, found_crc, expected_hash, found_hash, hash_algorithm,
// expected_time, found_time, error, other_form.
void AppendCsvHeader(std::string& out);

// A row's line: its verdict's word, its paths as the manifest escapes
// them, sizes in bytes, CRCs in 8 hex digits, hashes in lower-case hex,
// times as a manifest writes them, the system's text for an error, and
// "yes" where the name was found in another Unicode form. A field with no
// value is empty.
void AppendCsvRow(std::string& out, const CheckRow& row);

// The report --report writes: made as every file the program writes is
// (see OutputFile), its mark and header at once, each row as it comes,
// and put in place only when finished.
class CsvReport {
 public:
  // False, with errno, where `path` cannot be written.
  bool Open(const std::string& path);
  void Add(const CheckRow& row) noexcept;
  // Put in place; false, with errno, where any of it failed (then nothing
  // is left).
  bool Finish();
  void Discard() noexcept { out_.Discard(); }
  // The file, which a check must not read as one of the drive's.
  [[nodiscard]] const OutputFile& File() const noexcept { return out_; }

 private:
  void Write(std::string_view text) noexcept;

  OutputFile out_;
  std::string line_;  // reused: a row costs no allocation
  bool failed_ = false;
  int error_ = 0;
};

}  // namespace pelorin
