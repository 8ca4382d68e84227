/*
 * Turns the arguments of a command line into a ScanOptions, or into a UsageError whose one line
 * says why they cannot be run. ParseScanOptions works in two passes: a loop takes the arguments
 * from left to right, with LongValue moving the loop's index past a value it consumes, then a row
 * of checks refuses combinations that make no sense. The checks run in a fixed order, and the
 * first that fails gives the message. CompareOptions finishes the job for a compare and
 * MonitoringRefusal serves scan, check and compare alike. The parser opens no file and looks at no
 * drive: names are kept as typed, and DriveLetterOf is there to read a target later.
 */
#include "options.h"

#include "budget_values.h"
#include "byte_rate.h"
#include "parse_crc.h"
#include "text.h"

#include <cctype>
#include <optional>
#include <string_view>

namespace pelorin {

// The extern declaration in options.h gives this constant its external linkage: without that
// include, a const at namespace scope would be local to this file and no other could link to it.
// The literals join into one string, so each line carries its own newline. Limits and accepted
// forms stated here are repeated in the messages of ParseScanOptions, such as 100K to 100G for
// --bwlimit, and have to be changed in both places.
const char* const kScanUsage =
    "Usage: pelorin-scan [OPTIONS] DRIVE|DIRECTORY\n"
    "Computes one CRC-32 over every byte of every file of a drive, read\n"
    "depth-first in the file system's own listing order, as the Pelorin window does.\n"
    "\n"
    "  DRIVE              a drive letter as the window shows it: d: or D: or d\n"
    "  DIRECTORY          any directory, scanned like a drive root (it stays on\n"
    "                     that directory's file system)\n"
    "  -l, --list         print the drive table (letter, kind, used space, label\n"
    "                     or mount point) and exit; with --json, as a JSON array\n"
    "  -e, --expect CRC   compare the result with CRC (8 hex digits, either case)\n"
    "      --json         print one JSON object: crc, bytes, seconds, path, drive,\n"
    "                     error and more (with --check, what differs); a\n"
    "                     failure or a stop too, once the options are read\n"
    "  -q, --quiet        draw no progress line\n"
    "      --sequential   as on a spinning disk: in the order the files lie on\n"
    "                     the disk, one piece at a time (two readers taking turns\n"
    "                     past the cache)\n"
    "      --cached       read through the system's cache, for a re-scan of data\n"
    "                     known to be on the device (by default every file is\n"
    "                     read from the device itself, past the cache)\n"
    "      --manifest FILE  also write each file's path and CRC to FILE, in the\n"
    "                     order read, as SFV lines (\"PATH CRC\") that rhash -c\n"
    "                     and other SFV checkers verify from the root; only when\n"
    "                     the scan read everything\n"
    "      --hash ALG     with --manifest or --sums, take each file's hash of\n"
    "                     ALG in the same read: sha256 or blake3 (also md5,\n"
    "                     sha1, sha512); a manifest keeps it in its lines; the\n"
    "                     drive's CRC is unchanged; with --check, the\n"
    "                     algorithm of the list's hashes where its name and\n"
    "                     lines do not tell it (64 digits are taken for sha256)\n"
    "      --sums FILE    also write each file's hash of --hash's ALG to FILE, as\n"
    "                     sha256sum and b3sum write them (\"HASH  PATH\", names\n"
    "                     with a backslash or newline escaped as they escape\n"
    "                     them), in the order read, that sha256sum -c and b3sum\n"
    "                     --check verify from the root; only when the scan read\n"
    "                     everything\n"
    "      --check MANIFEST  compare a drive, a directory or another manifest\n"
    "                     with MANIFEST (made by --manifest, an SFV file of any\n"
    "                     tool, or a list of md5sum, sha1sum, sha256sum,\n"
    "                     sha512sum or b3sum, or of their --tag) by path: each\n"
    "                     file damaged, modified,\n"
    "                     changed, moved, missing or new on a line, then a\n"
    "                     summary, and a line of its own where no path of the\n"
    "                     manifest is found (another directory?); exit 0 when\n"
    "                     all match, 3 when any differs, 1 when any file could\n"
    "                     not be read or has no CRC in MANIFEST, 2 for a bad\n"
    "                     MANIFEST or a refused --resume, 130 when stopped\n"
    "      --compare FIRST  compare the drive or directory FIRST with the one\n"
    "                     given, reading both at once in name order, with the\n"
    "                     verdicts, output and exit status of a --check\n"
    "                     against a manifest of FIRST (none is written); with\n"
    "                     --exclude and --report as a check has them\n"
    "      --check BAGDIR  check a BagIt bag where it stands (or DIRECTORY, a\n"
    "                     copy of it): every file its manifests list, its tag\n"
    "                     files, Payload-Oxum, and no payload file unlisted\n"
    "      --report FILE  with --check, also write a row for each file that\n"
    "                     is not a match to FILE as CSV (UTF-8, RFC 4180):\n"
    "                     verdict, path, what the list expected and what was\n"
    "                     found (size, CRC, hash, time), the error; written\n"
    "                     whatever differs, not when the check is stopped or\n"
    "                     cannot be made\n"
    "      --report-all   a row for every file, matches too\n"
    "      --new          with --check against another tool's list, name\n"
    "                     each file it does not list (counted, and no\n"
    "                     difference, without it)\n"
    "      --resume       go on with a --manifest, --sums or --check run that\n"
    "                     was stopped or killed: the same command with --resume\n"
    "                     reads only what the run had not read, and any file\n"
    "                     whose size or time changed since; the result is the\n"
    "                     one an uninterrupted run gives, hashes and all\n"
    "      --exclude PATTERN  leave out the paths PATTERN matches, in the syntax\n"
    "                     of .gitignore, anchored at the root (*.tmp, /top,\n"
    "                     cache/, **/logs/, !keep.tmp); repeatable. The CRC is\n"
    "                     then of what was read, and a manifest keeps the\n"
    "                     patterns for --check to apply again\n"
    "      --exclude-from FILE  the same for each line of FILE (# comments)\n"
    "      --update       with --manifest FILE, bring FILE up to date: read only\n"
    "                     the files that are new, or whose size or modification\n"
    "                     time differ from FILE's line, keep every other line\n"
    "                     without reading its file, and replace FILE once the\n"
    "                     drive is read; says what was modified, new, removed\n"
    "                     and kept. Its order, patterns and hash are FILE's. An\n"
    "                     unchanged file is never read, so damage to one is\n"
    "                     not seen: only --check finds damage\n"
    "      --max-duration T  with --check, a rolling check: stop once T has\n"
    "                     passed (90s, 30m, 2h, 1h30m), files begun finishing;\n"
    "                     the next run goes on with the cycle, oldest checked\n"
    "                     first, until every file has been checked once\n"
    "      --max-bytes N  the same, once files of N bytes are begun (500M,\n"
    "                     10G, 4GiB); with both, whichever comes first\n"
    "      --order ORDER  listing (the default: the file system's own, as the\n"
    "                     window reads) or name (each directory's entries in the\n"
    "                     byte order of their names: the same CRC for the same\n"
    "                     files on any file system, as copies made file by file)\n"
    "      --metrics FILE  write the run's gauges for Prometheus to FILE (for\n"
    "                     the node exporter's textfile directory): files by\n"
    "                     verdict, bytes read, seconds, success and the last\n"
    "                     success's time; replaced by rename whatever the\n"
    "                     outcome\n"
    "      --nagios       as a Nagios or Icinga plugin: one line on standard\n"
    "                     output, a summary and performance data, and exit 0\n"
    "                     OK, 1 WARNING (modified, moved or new only),\n"
    "                     2 CRITICAL (damaged, missing, unreadable, a read\n"
    "                     error), 3 UNKNOWN (could not run, or stopped)\n"
    "      --idle         run at the system's idle priority, for the processor\n"
    "                     and for disk input (Linux: the idle I/O class,\n"
    "                     SCHED_IDLE and nice 19; Windows: the idle class in\n"
    "                     background mode): other work goes first; where it\n"
    "                     cannot be set, a note says so and the run goes on\n"
    "      --bwlimit RATE  read at most RATE bytes a second, all readers (and\n"
    "                     both drives of a --compare) together: 50M, 1.5G,\n"
    "                     800K (powers of 1000) or 64Mi (of 1024), from 100K to\n"
    "                     100G; files left unread (--resume) take none of it\n"
    "  -h, --help         print this help and exit\n"
    "      --version      print the version and exit\n"
    "\n"
    "Prints \"CRC  BYTES  PATH\"; with --expect, then OK or MISMATCH (expected CRC).\n"
    "A directory that cannot be listed is skipped, as the window skips it, and\n"
    "named in a note (the CRC is of the rest); a file that cannot be read is a\n"
    "read error. Progress goes to standard error when it is a terminal.\n"
    "Exit status: 0 done, 1 read error or the result could not be written,\n"
    "2 usage error or a bad manifest, 3 --expect mismatch or --check found a\n"
    "difference, 130 interrupted (Ctrl-C, SIGTERM, SIGHUP or SIGQUIT). A rolling\n"
    "check stopped by its budget exits as a check of the files it checked so\n"
    "far would: 0 where all match, 3 where any differs, 1 where any could not\n"
    "be read. With --nagios, the plugin's 0 to 3 instead.\n";

namespace {

// The value of the long option `name` at args[i], given as "--name=VALUE"
// or as the next argument (then taken: i moves on to it); empty where none
// follows. Nothing where args[i] is another option.
std::optional<std::string> LongValue(const std::vector<std::string>& args, std::size_t& i, std::string_view name) {
  const std::string& arg = args[i];
  // The character after the name has to be an equals sign, which keeps options with a common start
  // apart: "--exclude-from=F" tried as --exclude has a '-' at index 9 and does not match. The size
  // test comes first so that this index lies within the argument. The value is all that follows
  // the first equals sign: "--check=a=b" gives "a=b", and "--check=" gives an empty string.
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') return arg.substr(name.size() + 1);
  // From here the argument has to be the name in full, so shortened names such as "--man" are not
  // known. Nothing is returned before i has moved, which lets the caller try one name after
  // another on the same argument.
  if (arg != name) return std::nullopt;
  // Another long option is no value: "--check --json M T" means what it
  // says. A file whose name starts so is given as "--check=--name".
  if (i + 1 >= args.size() || args[i + 1].starts_with("--")) return std::string();
  // A single dash does not stop a value: "--manifest -" gives "-", which stands for standard
  // output, and "--manifest -q" gives a file named "-q". i is left on the value, and the caller's
  // loop then steps past it.
  return args[++i];
}

}  // namespace

char DriveLetterOf(const std::string& target) {
  // Only one character, or one and a colon, can be a drive: "d:/" has three and is a directory. A
  // directory whose name is a single letter has to be given as "./d".
  const bool letterOnly = target.size() == 1 || (target.size() == 2 && target[1] == ':');
  // An empty target fails the length test first, so its first character is never looked at. The
  // cast is needed because isalpha and toupper are undefined for negative values, which a plain
  // char holds for bytes above 127 where it is signed.
  if (!letterOnly || std::isalpha(static_cast<unsigned char>(target[0])) == 0) return 0;
  return static_cast<char>(std::toupper(static_cast<unsigned char>(target[0])));
}

namespace {

// A compare reads both in name order and writes no list: what it does not
// use is refused, never quietly ignored.
std::variant<ScanOptions, UsageError> CompareOptions(ScanOptions options, bool ordered) {
  // This has to come first for another reason too: ParseScanOptions lets a missing operand pass
  // when --check is given. Once --check is ruled out, a second drive or directory is known to have
  // been given.
  if (!options.check.empty()) return UsageError{"--compare and --check: one at a time"};
  if (!options.manifest.empty() || !options.sums.empty())
    return UsageError{"--compare writes no list: --manifest and --sums do not apply"};
  if (options.hash) return UsageError{"--hash does not apply to --compare: it compares by CRC"};
  if (options.expected) return UsageError{"--expect does not apply to --compare"};
  // Tests whether --order was given, not what it said: "--order name" is refused as well, though
  // it asks for the order a compare uses. A compare that is accepted therefore has byName false.
  if (ordered) return UsageError{"--order does not apply to --compare: both are read in name order"};
  if (options.resume) return UsageError{"--resume does not apply to --compare"};
  if (options.Rolling()) return UsageError{"--max-duration and --max-bytes apply to --check"};
  if (options.listNew) return UsageError{"--new applies to --check"};
  if (options.reportAll) return UsageError{"--report-all does not apply to --compare: matches are not kept"};
  // A compare never reaches the same test at the end of ParseScanOptions, so it is made here as
  // well. --report itself is allowed, as are --exclude, --json and the options on how to read,
  // which pass through untouched.
  if (options.report == "-") return UsageError{"--report needs a file, not standard output"};
  return options;
}

// What --metrics and --nagios cannot go with: a file of the run's own, a
// plugin's line alone on standard output.
std::optional<UsageError> MonitoringRefusal(const ScanOptions& options) {
  if (!options.metrics.empty() || options.nagios) {
    if (!options.compare.empty()) return UsageError{"--metrics and --nagios apply to a scan or --check, not --compare"};
  }
  if (options.metrics == "-") return UsageError{"--metrics needs a file, not standard output"};
  // Without this condition an empty metrics name would equal every other name not given, and a
  // plain scan would be refused.
  if (!options.metrics.empty()) {
    // Goes over pointers to the four names, so none is copied. --check is among them because the
    // metrics file is replaced at the end of a run, which would destroy the manifest just checked
    // against. The names are compared as text, with no path resolved.
    for (const std::string* other : {&options.manifest, &options.sums, &options.report, &options.check})
      if (*other == options.metrics) return UsageError{"--metrics needs a file of its own"};
  }
  if (!options.nagios) return std::nullopt;
  if (options.json) return UsageError{"--nagios and --json: the plugin's line is all of standard output"};
  // A report to standard output needs no test here: it is refused for every kind of run, by
  // CompareOptions or by the later checks on --report.
  if (options.manifest == "-" || options.sums == "-")
    return UsageError{"--nagios writes its line alone to standard output: --manifest and --sums need a file"};
  return std::nullopt;
}

}  // namespace

// args holds no program name: index 0 is already an option or an operand. An error in the loop
// ends it at once, so of two bad options the first is reported, and it is reported before any bad
// combination.
std::variant<ScanOptions, UsageError> ParseScanOptions(const std::vector<std::string>& args) {
  ScanOptions options;
  bool listed = false;
  // Kept apart from byName, which is false both for "--order listing" and for no --order at all.
  // The refusals for --check and --compare need to know that the option was given.
  bool ordered = false;
  bool onlyOperands = false;
  std::vector<std::string> operands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" counts as an operand; left to the short options below, it would be a group of no
    // letters and vanish without a word. Since it is taken here, an argument that reaches those
    // has at least two characters. An empty argument is an operand too.
    if (onlyOperands || arg.empty() || arg[0] != '-' || arg == "-") {
      operands.push_back(arg);
    } else if (arg == "--") {
      // The "--" itself is dropped and everything after it is an operand, so a directory named
      // "-old" can be given as "-- -old".
      onlyOperands = true;
    } else if (arg == "--help") {
      // Returns without looking at the rest: "--help --bogus" prints the help, while "--bogus
      // --help" is a usage error, since the bad option comes first.
      options.action = ScanOptions::Action::kHelp;
      return options;
    } else if (arg == "--version") {
      options.action = ScanOptions::Action::kVersion;
      return options;
    } else if (arg == "--list") {
      // Only noted for now, as operands and options that do not go with a list may still follow. A
      // later --help or --version still wins.
      listed = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--quiet") {
      options.quiet = true;
    } else if (arg == "--sequential") {
      options.sequential = true;
    } else if (arg == "--cached") {
      options.cached = true;
    } else if (arg == "--resume") {
      options.resume = true;
    } else if (arg == "--report-all") {
      options.reportAll = true;
    } else if (arg == "--new") {
      options.listNew = true;
    } else if (arg == "--nagios") {
      options.nagios = true;
    } else if (arg == "--update") {
      options.update = true;
    } else if (arg == "--idle") {
      options.idle = true;
    } else if (const std::optional<std::string> crc = LongValue(args, i, "--expect")) {
      // arg still refers to the option although LongValue may have moved i on to the value, so
      // this can tell "--expect" with nothing usable after it from "--expect=", whose empty value
      // goes on to ParseCrc and its message.
      if (crc->empty() && !arg.starts_with("--expect="))
        return UsageError{EscapeName(arg) + " needs a CRC of 8 hexadecimal digits"};
      // Held as an optional so that a CRC of zero stays apart from no --expect. The checks below
      // ask only whether it has a value.
      options.expected = ParseCrc(*crc);
      if (!options.expected) return UsageError{"not a CRC of 8 hexadecimal digits: " + EscapeName(*crc)};
    } else if (const std::optional<std::string> manifest = LongValue(args, i, "--manifest")) {
      // An empty name has to be refused here because an empty string means "not given" in all the
      // checks further down. Given twice, the option keeps its last value, as the other options
      // with a single value do.
      if (manifest->empty()) return UsageError{"--manifest needs a file"};
      options.manifest = *manifest;
    } else if (const std::optional<std::string> metrics = LongValue(args, i, "--metrics")) {
      if (metrics->empty()) return UsageError{"--metrics needs a file"};
      options.metrics = *metrics;
    } else if (const std::optional<std::string> report = LongValue(args, i, "--report")) {
      if (report->empty()) return UsageError{"--report needs a file"};
      options.report = *report;
    } else if (const std::optional<std::string> sums = LongValue(args, i, "--sums")) {
      if (sums->empty()) return UsageError{"--sums needs a file"};
      options.sums = *sums;
    } else if (const std::optional<std::string> hash = LongValue(args, i, "--hash")) {
      // kNone is refused like an unknown name: the checks below take any value in options.hash to
      // mean that a hash was chosen.
      options.hash = AlgorithmNamed(*hash);
      if (!options.hash || options.hash == HashAlgorithm::kNone)
        return UsageError{"--hash takes md5, sha1, sha256, sha512 or blake3, not: " + EscapeName(*hash)};
    } else if (const std::optional<std::string> pattern = LongValue(args, i, "--exclude")) {
      if (pattern->empty() && !arg.starts_with("--exclude=")) return UsageError{"--exclude needs a pattern"};
      // Patterns and pattern files go into one list in the order given, since in the syntax of
      // .gitignore a later pattern overrides an earlier one: "--exclude *.tmp --exclude !keep.tmp"
      // keeps keep.tmp, and the reverse order would not. The file of --exclude-from is only named
      // here, not read.
      options.excludes.push_back({false, *pattern});
    } else if (const std::optional<std::string> file = LongValue(args, i, "--exclude-from")) {
      if (file->empty()) return UsageError{"--exclude-from needs a file"};
      options.excludes.push_back({true, *file});
    } else if (const std::optional<std::string> check = LongValue(args, i, "--check")) {
      if (check->empty()) return UsageError{"--check needs a manifest"};
      options.check = *check;
    } else if (const std::optional<std::string> compare = LongValue(args, i, "--compare")) {
      if (compare->empty()) return UsageError{"--compare needs a drive or directory"};
      options.compare = *compare;
    } else if (const std::optional<std::string> duration = LongValue(args, i, "--max-duration")) {
      options.maxDuration = ParseDuration(*duration);
      if (!options.maxDuration)
        return UsageError{"--max-duration takes a time such as 90s, 30m, 2h or 1h30m, not: " + EscapeName(*duration)};
    } else if (const std::optional<std::string> bytes = LongValue(args, i, "--max-bytes")) {
      options.maxBytes = ParseByteCount(*bytes);
      if (!options.maxBytes)
        return UsageError{"--max-bytes takes a count of bytes such as 500M, 10G or 4GiB, not: " + EscapeName(*bytes)};
    } else if (const std::optional<std::string> order = LongValue(args, i, "--order")) {
      if (order->empty()) return UsageError{"--order needs listing or name"};
      if (*order != "listing" && *order != "name")
        return UsageError{"--order takes listing or name, not: " + EscapeName(*order)};
      // Set in both cases, so that the last --order counts: name followed by listing ends with
      // byName false. ordered stays true either way.
      options.byName = *order == "name";
      ordered = true;
    } else if (const std::optional<std::string> rate = LongValue(args, i, "--bwlimit")) {
      if (rate->empty()) return UsageError{"--bwlimit needs a rate of bytes a second, such as 50M"};
      const std::optional<std::uint64_t> parsed = ParseByteRate(*rate);
      if (!parsed)
        return UsageError{"--bwlimit takes bytes a second from 100K to 100G (50M, 1.5G, 64Mi), not: " +
                          EscapeName(*rate)};
      // Stored only once it has parsed, because 0 in bwlimit means no limit: a bad rate must end
      // in an error, not in a run at full speed.
      options.bwlimit = *parsed;
    } else if (arg[1] != '-') {
      // Short options as getopt takes them: several in one ("-ql"), and
      // -e's value joined to it ("-eCRC", "-qeCRC") or the next argument.
      for (std::size_t at = 1; at < arg.size(); ++at) {
        const char letter = arg[at];
        if (letter == 'h') {
          options.action = ScanOptions::Action::kHelp;
          return options;
        }
        if (letter == 'l') {
          listed = true;
        } else if (letter == 'q') {
          options.quiet = true;
        } else if (letter == 'e') {
          // What follows the 'e' in the same argument is its value: in "-qe1234abcd" the 'e' is at
          // index 2, and the value starts at 3. Where 'e' is the last letter this is an empty
          // string, and the next argument is taken instead.
          std::string value = arg.substr(at + 1);
          if (value.empty() && i + 1 >= args.size()) return UsageError{"-e needs a CRC of 8 hexadecimal digits"};
          // Unlike LongValue, this takes the next argument even when it starts with "--". The test
          // before it has made sure that there is one.
          if (value.empty()) value = args[++i];
          options.expected = ParseCrc(value);
          if (!options.expected) return UsageError{"not a CRC of 8 hexadecimal digits: " + EscapeName(value)};
          // The rest of the argument was the value, or there was none: without leaving the loop
          // over letters, the digits of a CRC would be read as options.
          break;
        } else {
          return UsageError{"unknown option: -" + EscapeName(std::string(1, letter))};
        }
      }
    } else {
      // Options without a value are compared whole, so "--json=1" ends here as well.
      return UsageError{"unknown option: " + EscapeName(arg)};
    }
  }
  // A list is settled before the operand checks, which would otherwise demand a drive or
  // directory. The checks on combinations further down do not apply to it.
  if (listed) {
    if (!operands.empty()) return UsageError{"--list takes no drive or directory"};
    if (options.nagios || !options.metrics.empty()) return UsageError{"--metrics and --nagios do not apply to --list"};
    options.action = ScanOptions::Action::kList;
    return options;
  }
  // A bag is checked where it stands: whether --check names one is told
  // once it is looked at.
  if (operands.empty() && options.check.empty()) return UsageError{"no drive or directory given (see --help)"};
  // Names the second operand, the first one too many. A path with a space left unquoted shows up
  // this way: "My Files" arrives as two operands, and the message names "Files".
  if (operands.size() > 1) return UsageError{"one drive or directory at a time: " + EscapeName(operands[1])};
  if (!operands.empty()) options.target = operands.front();
  // Stands ahead of the branch for --compare, which returns on its own: the refusal of --metrics
  // and --nagios with a compare would otherwise never be reached.
  if (const std::optional<UsageError> refused = MonitoringRefusal(options)) return *refused;
  options.ordered = ordered;
  // CompareOptions does not look at update, so this has to be refused before it is called.
  if (options.update && !options.compare.empty()) return UsageError{"--update applies to --manifest, not --compare"};
  if (!options.compare.empty()) return CompareOptions(std::move(options), ordered);
  // An update reads the manifest it replaces: a file of its own, and no
  // other list beside it.
  if (options.update && !options.check.empty()) return UsageError{"--update and --check: one at a time"};
  if (options.update && options.manifest.empty())
    return UsageError{"--update needs --manifest FILE, the one to update"};
  if (options.update && options.manifest == "-")
    return UsageError{"--update needs the manifest in a file, not standard output"};
  // Comes before the test that --sums has a --hash, so the user is not first told to add a hash to
  // a command that would be refused anyway.
  if (options.update && !options.sums.empty()) return UsageError{"--update does not apply to --sums"};
  if (!options.check.empty() && !options.manifest.empty()) return UsageError{"--check and --manifest: one at a time"};
  if (!options.check.empty() && !options.sums.empty()) return UsageError{"--check and --sums: one at a time"};
  // A list of sums is of one hash, named outright: none is chosen for it.
  if (!options.sums.empty() && !options.hash)
    return UsageError{"--sums needs --hash ALG (sha256, blake3, md5, sha1 or sha512)"};
  // A plain scan gives only the CRC, so a hash would have nowhere to go. This counts --check as a
  // use, since there the option names the algorithm of the list.
  if (options.hash && options.manifest.empty() && options.sums.empty() && options.check.empty())
    return UsageError{"--hash applies to --manifest, --sums or --check"};
  // Two names of "-" are equal too, so this also keeps both lists from being written to standard
  // output. The test for an empty name is needed because a run with neither option has two equal,
  // empty names.
  if (!options.sums.empty() && options.sums == options.manifest)
    return UsageError{"--manifest and --sums: each needs a file of its own"};
  // What a check does not use is refused, never quietly ignored: its order
  // is the manifest's, and it has no one CRC to expect.
  if (!options.check.empty() && options.expected) return UsageError{"--expect does not apply to --check"};
  if (!options.check.empty() && ordered) return UsageError{"--order does not apply to --check: the manifest's is used"};
  if (!options.check.empty() && !options.excludes.empty())
    return UsageError{"--exclude does not apply to --check: the manifest's patterns are used"};
  if (options.listNew && options.check.empty()) return UsageError{"--new applies to --check"};
  if (!options.report.empty() && options.check.empty()) return UsageError{"--report applies to --check"};
  // Follows the test that --report has a --check, so between them --report-all is accepted only
  // with both.
  if (options.reportAll && options.report.empty()) return UsageError{"--report-all applies to --report"};
  // Standard output has the check's own result.
  if (options.report == "-") return UsageError{"--report needs a file, not standard output"};
  if (!options.report.empty() && options.report == options.check)
    return UsageError{"--check and --report: each needs a file of its own"};
  if (options.resume && options.check.empty() && options.manifest.empty() && options.sums.empty())
    return UsageError{"--resume goes on with a --manifest, --sums or --check run"};
  // A budget bounds a check's cycle: a manifest or list of part of a drive
  // would be no manifest of it.
  if (options.Rolling() && options.check.empty()) return UsageError{"--max-duration and --max-bytes apply to --check"};
  // Only the pair is refused: "--manifest -" alone is a valid way to write the list to standard
  // output, and --json alone has it to itself.
  if (options.manifest == "-" && options.json)
    return UsageError{"--manifest - and --json: both would be written to standard output"};
  if (options.sums == "-" && options.json)
    return UsageError{"--sums - and --json: both would be written to standard output"};
  // action is still kScan here, for a scan, an update and a check alike: the caller tells them
  // apart by update and check. By now a check is known to have no manifest, sums, patterns, order
  // or expected CRC beside it, sums to come with a hash, and an update to name a manifest in a
  // file.
  return options;
}

}  // namespace pelorin
