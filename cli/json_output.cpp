#include "json_output.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bagit.h"
#include "check.h"
#include "crc32.h"
#include "drive_table.h"
#include "escape_name.h"
#include "report.h"

namespace pelorin {

namespace {

// Keys stay in the order they are set: the order the manual gives.
using Json = nlohmann::ordered_json;

template <typename T>
Json OrNull(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json CrcOrNull(const std::optional<std::uint32_t>& crc) { return crc ? Json(FormatCrc(*crc)) : Json(nullptr); }

// Printable UTF-8 is all the library is given to write, so it never meets
// a byte it would refuse; the handler is there so that nothing could throw.
void WriteText(const Json& text, std::string& out) {
  if (!IsPrintableText(text.get_ref<const std::string&>())) {
    WriteText(Json(EscapeName(text.get_ref<const std::string&>())), out);
    return;
  }
  out += text.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The library writes text, integers, true, false and null; the layout (and
// the only numbers with a fraction, seconds) are written here, as the
// objects were before it.
void Write(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      for (auto item = value.begin(); item != value.end(); ++item) {
        if (item != value.begin()) out += ", ";
        WriteText(Json(item.key()), out);
        out += ": ";
        Write(item.value(), out);
      }
      out += '}';
      return;
    }
    case Json::value_t::array:
      out += '[';
      for (auto item = value.begin(); item != value.end(); ++item) {
        if (item != value.begin()) out += ", ";
        Write(*item, out);
      }
      out += ']';
      return;
    case Json::value_t::string:
      WriteText(value, out);
      return;
    case Json::value_t::number_float: {
      std::array<char, 32> seconds{};
      std::snprintf(seconds.data(), seconds.size(), "%.3f", value.get<double>());
      out += seconds.data();
      return;
    }
    default:
      out += value.dump();
  }
}

std::string Line(const Json& value) {
  std::string out;
  Write(value, out);
  out += '\n';
  return out;
}

// Paths as a manifest names them, each with its reason.
Json PathsJson(const std::vector<std::pair<std::string, int>>& paths) {
  Json list = Json::array();
  for (const auto& [path, error] : paths) {
    Json entry;
    entry["path"] = path;
    entry["reason"] = FailureReason(error);
    entry["errno"] = error;
    list.push_back(std::move(entry));
  }
  return list;
}

// The "error" field of a failure: where, why and, for a system's reason,
// errno.
Json ErrorJson(const ScanReport& report) {
  Json error;
  error["path"] = report.errorPathEscaped ? report.errorPath : EscapeName(report.errorPath);
  error["reason"] = report.errorReason.empty() ? FailureReason(report.errorCode) : report.errorReason;
  error["errno"] = report.errorCode;
  if (report.writing) error["writing"] = true;
  return error;
}

// Each path moved into the array, not copied.
Json Paths(std::vector<std::string>&& paths) {
  Json list = Json::array();
  list.get_ref<Json::array_t&>().reserve(paths.size());
  for (std::string& path : paths) list.push_back(std::move(path));
  return list;
}

// A bag's verdict: its version, the manifest checked, whether it is
// valid, its Payload-Oxum and the payload's found, what makes it invalid
// beyond the files, its warnings and fetch.txt's files.
Json BagJson(const Bag& bag, const BagVerdict& verdict) {
  Json fetch = Json::array();
  for (const Bag::Fetch& file : bag.fetch) {
    Json entry;
    entry["url"] = file.url;
    entry["length"] = file.length;
    entry["path"] = file.path;
    fetch.push_back(std::move(entry));
  }
  Json object;
  object["version"] = bag.version;
  object["manifest"] = bag.checked;
  object["valid"] = verdict.valid;
  object["payload_oxum"] = OrNull(bag.oxum);
  object["found_oxum"] = OrNull(verdict.foundOxum);
  object["problems"] = verdict.problems;
  object["warnings"] = bag.warnings;
  object["fetch"] = std::move(fetch);
  return object;
}

// The check's object; where nothing is `known`, its counts are null.
// Where a rolling check's cycle stands: how far it has come, times in
// seconds since 1970.
Json RollingJson(const RollingCycle& cycle) {
  Json object;
  object["complete"] = cycle.complete;
  object["files_checked"] = cycle.filesChecked;
  object["files"] = cycle.files;
  object["bytes_checked"] = cycle.bytesChecked;
  object["bytes"] = cycle.bytes;
  object["coverage"] = cycle.coverage;
  object["cycle_started"] = cycle.cycleStarted;
  object["last_complete"] = OrNull(cycle.lastComplete);
  return object;
}

Json CheckObject(Differences&& differences, bool known, bool throughCache, bool stopped, const ScanReport* failure,
                 const Bag* bag = nullptr, const BagVerdict* verdict = nullptr, const RollingCycle* rolling = nullptr) {
  const auto count = [known](std::size_t n) { return known ? Json(n) : Json(nullptr); };
  Json moved = Json::array();
  for (MovedFile& file : differences.moved) {
    Json entry;
    entry["from"] = std::move(file.from);
    entry["to"] = std::move(file.to);
    moved.push_back(std::move(entry));
  }
  Json unreadable = Json::array();
  for (UnreadablePath& file : differences.unreadable) {
    Json entry;
    entry["path"] = std::move(file.path);
    entry["reason"] = std::strerror(file.error);
    entry["errno"] = file.error;
    unreadable.push_back(std::move(entry));
  }
  Json check;
  check["files"] = count(differences.files);
  check["damaged"] = Paths(std::move(differences.damaged));
  check["modified"] = Paths(std::move(differences.modified));
  check["changed"] = Paths(std::move(differences.changed));
  check["moved"] = std::move(moved);
  check["missing"] = Paths(std::move(differences.missing));
  check["new"] = Paths(std::move(differences.added));
  check["other_form"] = count(differences.otherForm);
  check["unreadable"] = std::move(unreadable);
  check["unchecked"] = Paths(std::move(differences.unchecked));
  check["same_order"] = OrNull(differences.sameOrder);
  check["through_cache"] = throughCache;
  check["stopped"] = stopped;
  check["error"] = failure != nullptr ? ErrorJson(*failure) : Json(nullptr);
  check["list"] = known ? Json(std::string(differences.list)) : Json(nullptr);
  check["bag"] = bag != nullptr && verdict != nullptr ? BagJson(*bag, *verdict) : Json(nullptr);
  check["hash"] =
      known && differences.hash != HashAlgorithm::kNone ? Json(std::string(NameOf(differences.hash))) : Json(nullptr);
  check["rolling"] = rolling != nullptr ? RollingJson(*rolling) : Json(nullptr);
  return check;
}

}  // namespace

std::string ResultJson(const ScanReport& report) {
  Json result;
  result["crc"] = CrcOrNull(report.crc);
  result["bytes"] = report.bytes;
  result["seconds"] = report.seconds;
  result["path"] = EscapeName(report.path);
  result["drive"] = report.drive.empty() ? Json(nullptr) : Json(report.drive);
  result["through_cache"] = report.throughCache;
  result["stopped"] = report.stopped;
  result["error"] = report.crc && !report.writing ? Json(nullptr) : ErrorJson(report);
  result["unreadable"] = PathsJson(report.unreadable);
  result["skipped"] = PathsJson(report.skipped);
  result["exclude"] = report.exclusions;
  result["expected"] = CrcOrNull(report.expected);
  // Whether it matched is known only of a CRC that was had.
  result["match"] = report.expected && report.crc ? Json(*report.crc == *report.expected) : Json(nullptr);
  // The strong hash each file's lines keep, if any.
  result["hash"] = report.hash == HashAlgorithm::kNone ? Json(nullptr) : Json(std::string(NameOf(report.hash)));
  // An update's object says what it changed, once it knows.
  if (report.update) {
    Json update(nullptr);
    if (report.changes) {
      ManifestChanges changes = *report.changes;
      update = Json::object();
      update["modified"] = Paths(std::move(changes.modified));
      update["touched"] = Paths(std::move(changes.touched));
      update["new"] = Paths(std::move(changes.added));
      update["removed"] = Paths(std::move(changes.removed));
      update["unchanged"] = changes.unchanged;
      update["unchanged_bytes"] = changes.unchangedBytes;
    }
    result["update"] = std::move(update);
  }
  return Line(result);
}

std::string CheckJson(Differences differences, bool throughCache, const ScanReport* failure, const Bag* bag,
                      const BagVerdict* verdict, const RollingCycle* rolling) {
  return Line(CheckObject(std::move(differences), true, throughCache, false, failure, bag, verdict, rolling));
}

std::string CheckFailureJson(const ScanReport& report) {
  return Line(CheckObject({}, false, report.throughCache, report.stopped, &report, nullptr, nullptr,
                          report.rolling ? &*report.rolling : nullptr));
}

std::string DriveListJson(const std::vector<Drive>& drives, const std::vector<std::optional<std::int64_t>>& used) {
  Json list = Json::array();
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const Drive& drive = drives[i];
    Json entry;
    entry["drive"] = std::string{static_cast<char>(drive.letter + ('a' - 'A')), ':'};
    entry["kind"] = DriveKindName(drive.kind);
    entry["used"] = i < used.size() ? OrNull(used[i]) : Json(nullptr);
    entry["label"] = drive.label.empty() ? Json(nullptr) : Json(EscapeName(drive.label));
    entry["mount"] = EscapeName(drive.mount.mountPoint);
    entry["source"] = drive.kind == DriveKind::kNetwork ? Json(EscapeName(drive.mount.source)) : Json(nullptr);
    list.push_back(std::move(entry));
  }
  return Line(list);
}

}  // namespace pelorin
