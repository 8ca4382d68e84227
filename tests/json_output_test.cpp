// The --json objects as scripts and people read them: laid out as Python's
// json.dumps writes by default, keys in the manual's order, and text that
// is not printable UTF-8 escaped as names are before it is written, so that
// no byte reaches a terminal raw and none makes the writer fail.
#include "json_output.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "check.h"
#include "drive_table.h"
#include "report.h"

namespace pelorin {
namespace {

// A failed scan's line with `pattern` as its one pattern: only the exclude
// field holds text the writer has not seen escaped.
std::string LineWithPattern(const std::string& pattern) {
  // Everything else stays at its default, so the report has no CRC and no reason for failing. The
  // writer then gives "crc": null and an error object that falls back to "unknown error" with
  // errno 0.
  ScanReport report;
  report.exclusions = {pattern};
  return ResultJson(report);
}

// `written` is JSON text with its quotes already on, spliced in untouched. The rest of the line is
// fixed, so a case that fails while others pass points at the exclude field. The final newline
// belongs to the result.
std::string ExpectedWithPattern(const std::string& written) {
  return R"({"crc": null, "bytes": 0, "seconds": 0.000, "path": "", "drive": null, "through_cache": false, )"
         R"("stopped": false, "error": {"path": "", "reason": "unknown error", "errno": 0}, "unreadable": [], )"
         R"("skipped": [], "exclude": [)" +
         written + R"(], "expected": null, "match": null, "hash": null})" + "\n";
}

// Each case can pass two steps. For "x\xFF" the bad byte first becomes the four characters \xFF,
// then JSON doubles that backslash, giving x\\xFF. Printable text skips the first step, so the one
// backslash of a\b is doubled once. In the last case the first step doubles the trailing backslash
// and JSON doubles both again, which makes four.
TEST(JsonOutput, PrintableTextIsWrittenAsJsonWritesItAndAnyOtherEscapedAsNamesAre) {
  // What json.dumps(text, ensure_ascii=False) gives for printable text, and
  // for any other what it gives for the text as EscapeName shows it.
  const struct {
    std::string text;
    // The quotes are part of the expected text. Raw strings show it exactly as it is output; the
    // cases that keep real UTF-8 bytes need ordinary literals, since a raw string would leave \xC3
    // as four characters.
    std::string written;
  } cases[] = {
      {"", R"("")"},
      {"*.tmp", R"("*.tmp")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\b)", R"("a\\b")"},             // printable: the backslash is JSON's to escape
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},  // UTF-8 stays as it is
      {"\xE2\x82\xAC \xF0\x9F\x98\x80", "\"\xE2\x82\xAC \xF0\x9F\x98\x80\""},
      {"x\xFF", R"("x\\xFF")"},  // not UTF-8
      {"a\nb", R"("a\\nb")"},    // a control character, as a name shows it
      {"t\tb", R"("t\\tb")"},
      {"\x01", R"("\\x01")"},
      {"del\x7F", R"("del\\x7F")"},
      {"\xC0\xAF", R"("\\xC0\\xAF")"},           // an overlong "/"
      {"\xED\xA0\x80", R"("\\xED\\xA0\\x80")"},  // a surrogate
      {"\xC2\x85", R"("\\xC2\\x85")"},           // a C1 control
      {"q\"\xFF\\", R"("q\"\\xFF\\\\")"},        // escaped as a name first: its backslash doubled
  };
  for (const auto& text : cases)
    EXPECT_EQ(LineWithPattern(text.text), ExpectedWithPattern(text.written)) << text.written;
}

// A finished scan and a failed one between them show both faces of the fields that may be null.
// "match" compares the CRC with the expected one, and is null, not false, where there is no CRC to
// compare.
TEST(JsonOutput, AScanIsOneLineWithEveryFieldInTheManualsOrder) {
  ScanReport done;
  done.path = "/media/copy";
  done.drive = "d:";
  // Written with three decimals, so this is rounded to 12.346; the failed scan's 1.5 is padded to
  // 1.500.
  done.seconds = 12.3456;
  // This is 2^53 + 1; a detour through a double would print 9007199254740992.
  done.bytes = 9007199254740993;  // past what a double holds exactly
  // The leading zeros must survive: a CRC is written as eight upper-case digits in a string.
  done.crc = 0x0080E581;
  done.expected = 0x0080E581;
  done.throughCache = true;
  done.exclusions = {"*.tmp", "/cache/"};
  done.hash = HashAlgorithm::kBlake3;
  EXPECT_EQ(
      ResultJson(done),
      R"({"crc": "0080E581", "bytes": 9007199254740993, "seconds": 12.346, "path": "/media/copy", )"
      R"("drive": "d:", "through_cache": true, "stopped": false, "error": null, "unreadable": [], "skipped": [], )"
      R"("exclude": ["*.tmp", "/cache/"], "expected": "0080E581", "match": true, "hash": "blake3"})"
      "\n");

  ScanReport failed;
  failed.path = "/srv/bad\xFFname";
  failed.seconds = 1.5;
  failed.bytes = 3;
  failed.errorPath = "/srv/m.sfv";
  failed.errorCode = EACCES;
  // Adds "writing": true inside the error object. The other error objects expected here have no
  // such key at all, rather than a false one.
  failed.writing = true;
  failed.expected = 0xDEADBEEF;
  failed.unreadable = {{"a/b", EIO}};
  // The second entry has error number 0, for which the reason is "unknown error" and not a system
  // message.
  failed.skipped = {{"locked/", EACCES}, {"gone/", 0}};
  // The message's wording belongs to the C library, so it is asked for here, while the numbers 13
  // and 5 are spelled out in the expected line.
  const std::string eacces = std::strerror(EACCES);
  EXPECT_EQ(ResultJson(failed),
            R"({"crc": null, "bytes": 3, "seconds": 1.500, "path": "/srv/bad\\xFFname", "drive": null, )"
            R"("through_cache": false, "stopped": false, "error": {"path": "/srv/m.sfv", "reason": ")" +
                eacces + R"(", "errno": 13, "writing": true}, "unreadable": [{"path": "a/b", "reason": ")" +
                std::strerror(EIO) + R"(", "errno": 5}], "skipped": [{"path": "locked/", "reason": ")" + eacces +
                R"(", "errno": 13}, {"path": "gone/", "reason": "unknown error", "errno": 0}], "exclude": [], )"
                R"("expected": "DEADBEEF", "match": null, "hash": null})"
                "\n");
}

TEST(JsonOutput, ACheckIsOneLineOfWhatDiffersOrOfItsFieldsEmptyWhereNothingIsKnown) {
  Differences differences;
  differences.files = 7;
  differences.damaged = {"a.txt"};
  differences.modified = {"sub/b", "sub/c"};
  differences.moved = {{"old/f", "new/f"}};
  // This holds a backslash and an n, not a newline, so all that is left for JSON to do is double
  // the backslash.
  differences.missing = {"new\\nline"};  // as a manifest names it, escaped already
  differences.added = {"added"};
  differences.otherForm = 1;
  differences.unreadable = {{"locked/", EACCES}};
  differences.unchecked = {"u"};
  // Three states are possible: false is written as such, while the next case leaves it unset and
  // gets null.
  differences.sameOrder = false;
  differences.hash = HashAlgorithm::kSha256;
  ScanReport failure;
  failure.errorPath = "locked/";
  failure.errorPathEscaped = true;
  failure.errorCode = EACCES;
  const std::string eacces = std::strerror(EACCES);
  // `list` was not set above, and the line names "pelorin-scan"; the next case sets it to "sfv". A
  // null failure pointer, as passed there, gives "error": null.
  EXPECT_EQ(CheckJson(differences, true, &failure),
            R"({"files": 7, "damaged": ["a.txt"], "modified": ["sub/b", "sub/c"], "changed": [], )"
            R"("moved": [{"from": "old/f", "to": "new/f"}], "missing": ["new\\nline"], "new": ["added"], )"
            R"("other_form": 1, "unreadable": [{"path": "locked/", "reason": ")" +
                eacces +
                R"(", "errno": 13}], "unchecked": ["u"], "same_order": false, "through_cache": true, )"
                R"("stopped": false, "error": {"path": "locked/", "reason": ")" +
                eacces + R"(", "errno": 13}, "list": "pelorin-scan", "bag": null, "hash": "sha256", "rolling": null})" +
                "\n");

  Differences sfv;
  sfv.list = "sfv";
  EXPECT_EQ(CheckJson(sfv, false, nullptr),
            R"({"files": 0, "damaged": [], "modified": [], "changed": [], "moved": [], "missing": [], "new": [], )"
            R"("other_form": 0, "unreadable": [], "unchecked": [], "same_order": null, "through_cache": false, )"
            R"("stopped": false, "error": null, "list": "sfv", "bag": null, "hash": null, "rolling": null})"
            "\n");

  // A check that failed without a result has null for its counts and its list, where an empty
  // result has 0 and a name. Its arrays are still written, as [], so a reader can loop over them
  // in either case.
  ScanReport stopped;
  stopped.stopped = true;
  stopped.errorPath = "/srv/copy";
  // A reason given as text is written as it stands, and errno remains 0.
  stopped.errorReason = "stopped by a signal";
  EXPECT_EQ(CheckFailureJson(stopped),
            R"({"files": null, "damaged": [], "modified": [], "changed": [], "moved": [], "missing": [], "new": [], )"
            R"("other_form": null, "unreadable": [], "unchecked": [], "same_order": null, "through_cache": false, )"
            R"("stopped": true, "error": {"path": "/srv/copy", "reason": "stopped by a signal", "errno": 0}, )"
            R"("list": null, "bag": null, "hash": null, "rolling": null})"
            "\n");

  // A rolling check's cycle, its times in seconds since 1970.
  RollingCycle cycle;
  cycle.filesChecked = 3;
  cycle.bytesChecked = 1500;
  cycle.files = 10;
  cycle.bytes = 4000;
  // Agrees with 1500 of 4000 bytes; by files it would be 3 of 10, or 0.3.
  cycle.coverage = 0.375;
  cycle.cycleStarted = 1799000000;
  const std::string line = CheckJson({}, false, nullptr, nullptr, nullptr, &cycle);
  // Only the end of the line is searched for. The two closing braces and the newline pin "rolling"
  // as the last key and "last_complete" as the last within it.
  EXPECT_NE(line.find(R"("hash": null, "rolling": {"complete": false, "files_checked": 3, "files": 10, )"
                      R"("bytes_checked": 1500, "bytes": 4000, "coverage": 0.375, "cycle_started": 1799000000, )"
                      R"("last_complete": null}})"
                      "\n"),
            std::string::npos)
      << line;
  // The same cycle is reused, now finished: last_complete turns from null into a plain number of
  // seconds.
  cycle.complete = true;
  cycle.lastComplete = 1799000100;
  EXPECT_NE(CheckJson({}, false, nullptr, nullptr, nullptr, &cycle).find(R"("complete": true, )"), std::string::npos);
  EXPECT_NE(CheckJson({}, false, nullptr, nullptr, nullptr, &cycle).find(R"("last_complete": 1799000100})"),
            std::string::npos);
}

// The second argument holds the used bytes, matched to the drives by position. An unknown amount
// is null, which keeps it apart from a drive that uses 0.
TEST(JsonOutput, TheDriveListIsOneArrayOfOneObjectADrive) {
  EXPECT_EQ(DriveListJson({}, {}), "[]\n");

  Drive fixed;
  // Given in upper case, written as "c:". The label and source left unset here come out as null.
  fixed.letter = 'C';
  fixed.kind = DriveKind::kFixed;
  fixed.mount.mountPoint = "/";
  Drive labelled;
  labelled.letter = 'E';
  labelled.kind = DriveKind::kRemovable;
  labelled.label = "FOTOS\xFF";
  labelled.mount.mountPoint = "/media/fotos";
  Drive network;
  network.letter = 'N';
  network.kind = DriveKind::kNetwork;
  // Despite its text, the label is expected in the output, for a network drive as for a removable
  // one.
  network.label = "ignored";
  network.mount.mountPoint = "/mnt/share";
  network.mount.source = "//server/share";
  EXPECT_EQ(DriveListJson({fixed, labelled, network}, {195677921280, std::nullopt, 0}),
            R"([{"drive": "c:", "kind": "fixed", "used": 195677921280, "label": null, "mount": "/", "source": null}, )"
            R"({"drive": "e:", "kind": "removable", "used": null, "label": "FOTOS\\xFF", "mount": "/media/fotos", )"
            R"("source": null}, {"drive": "n:", "kind": "network", "used": 0, "label": "ignored", )"
            R"("mount": "/mnt/share", "source": "//server/share"}])"
            "\n");
}

}  // namespace
}  // namespace pelorin
