#pragma once

// What the journal's tests share: a journal's directory of its own for each
// case, the versions and times its files are given, and its lines as a
// formatted print writes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>

#include <zlib.h>

#include "run_journal.h"

namespace pelorin::test {

namespace fs = std::filesystem;

// A time given in nanoseconds since 1970.
inline FileTime T(std::int64_t ns) {
  const std::int64_t seconds = ns / 1'000'000'000 - (ns % 1'000'000'000 < 0 ? 1 : 0);
  return {seconds, static_cast<std::uint32_t>(ns - seconds * 1'000'000'000)};
}

// A file's version at a modification time, its other fields as a file
// system could give them.
inline FileVersion V(FileTime modified) {
  return {modified, {modified.seconds, (modified.nanoseconds + 17) % 1'000'000'000}, 2049, 1'000'003};
}
inline FileVersion V(std::int64_t modifiedNs) { return V(T(modifiedNs)); }

// The CRC `journal` took from the interrupted run for a file, if any: of a
// run that took no hash, so with none.
inline std::optional<std::uint32_t> CrcKnown(const RunJournal& journal, std::string_view path, std::uint64_t size,
                                             const FileVersion& version) {
  const std::optional<KnownFile> known = journal.Known(path, size, version);
  if (!known) return std::nullopt;
  EXPECT_TRUE(known->digest.Empty()) << path;
  return known->crc;
}

class Journals : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    directory_ = fs::temp_directory_path() / ("pelorin-journal-" + std::to_string(random()));
    fs::create_directories(directory_);
    run_.kind = "manifest";
    run_.root = "/media/backup";
    run_.order = "listing";
    run_.manifest = "/home/me/backup.sfv";
  }
  void TearDown() override { fs::remove_all(directory_); }

  [[nodiscard]] std::string Directory() const { return directory_.string(); }
  [[nodiscard]] fs::path JournalPath(const RunIdentity& run) const { return directory_ / run.FileName(); }

  // A journal begun for `run`; the message where it was refused.
  std::variant<RunJournal::Began, std::string> Begin(RunJournal& journal, const RunIdentity& run, bool resume) {
    return journal.Begin(Directory(), run, resume);
  }

  fs::path directory_;
  RunIdentity run_;
};

// a run killed then (kill -9 flushes nothing) is resumed from it.
// The journal's lines of the old form, "CHECK SIZE MODIFIED CHANGED DEVICE
// INODE CRC PATH", as a formatted print writes them, with zlib's CRC of
// the rest of the line as its check.
// A hashed run's lines have the hash in hex after the CRC.
inline std::string LineOf(std::string_view path, std::uint64_t size, std::uint32_t crc, const FileVersion& version,
                          std::string_view hex = {}) {
  char fields[200];
  const int length = std::snprintf(
      fields, sizeof fields, "%llu %lld.%09u %lld.%09u %llu %llu %x ", static_cast<unsigned long long>(size),
      static_cast<long long>(version.modified.seconds), version.modified.nanoseconds,
      static_cast<long long>(version.changed.seconds), version.changed.nanoseconds,
      static_cast<unsigned long long>(version.device), static_cast<unsigned long long>(version.inode), crc);
  const std::string rest = std::string(fields, static_cast<std::size_t>(length)) +
                           (hex.empty() ? "" : std::string(hex) + " ") + std::string(path);
  char check[16];
  std::snprintf(
      check, sizeof check, "%x",
      static_cast<unsigned>(::crc32(0, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(rest.size()))));
  return std::string(check) + " " + rest + "\n";
}

// What follows the header of the journal at `path`.
inline std::string RecordsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t records = text.find("\nrecords\n");
  return records == std::string::npos ? "?" : text.substr(records + 9);
}

// A digest of `algorithm` whose bytes are `seed`, `seed` + 1, ...
inline Digest DigestOf(HashAlgorithm algorithm, std::uint8_t seed) {
  Digest digest;
  digest.algorithm = algorithm;
  for (std::size_t i = 0; i < digest.bytes.size(); ++i) digest.bytes[i] = static_cast<std::uint8_t>(seed + i);
  return digest;
}

inline std::string HexOf(const Digest& digest) {
  std::string hex;
  char pair[3];
  for (const std::uint8_t byte : digest.Value()) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

}  // namespace pelorin::test
