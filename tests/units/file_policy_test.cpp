// What becomes of each listed file, whoever reads it: the rules the readers'
// core and the walk that reads alone share, shown with no file at all.
#include "file_policy.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "file_identity.h"
#include "file_records.h"
#include "name_path.h"

namespace pelorin {
namespace {

using Fate = FilePolicy::Fate;

FileIdentity OnMount(std::uint64_t mount, std::uint64_t inode = 1, std::uint64_t size = 10) {
  FileIdentity file;
  file.device = 7;
  file.mountId = mount;
  file.inode = inode;
  file.size = size;
  return file;
}

const FileIdentity kRoot = OnMount(3, 2, 0);

// Records that own one file, know another's CRC at one size, and may go on
// past failures; they count what they are asked.
class Records : public FileRecords {
 public:
  explicit Records(bool goesOn) : goesOn_(goesOn) {}
  void FileRead(const std::shared_ptr<const NameNode>& /*directory*/, std::string_view /*name*/, std::uint64_t /*size*/,
                std::uint32_t /*crc*/, FileTime /*modified*/) noexcept override {}
  [[nodiscard]] bool IsOwnFile(const FileIdentity& file) const noexcept override {
    ++asked;
    return file.inode == kOwn;
  }
  [[nodiscard]] std::optional<KnownFile> Known(const std::shared_ptr<const NameNode>& /*directory*/,
                                               std::string_view name, std::uint64_t size,
                                               const FileVersion& /*version*/) const noexcept override {
    ++asked;
    if (name == "known" && size == 10) return KnownFile{kKnownCrc, {}};
    return std::nullopt;
  }
  [[nodiscard]] bool GoesOnPastFailures() const noexcept override { return goesOn_; }

  static constexpr std::uint64_t kOwn = 99;
  static constexpr std::uint32_t kKnownCrc = 0xC0FFEEu;
  mutable int asked = 0;

 private:
  bool goesOn_;
};

TEST(FilePolicy, OpenedSkipsWhatIsNoFileOfTheDriveAndFailsWhatCannotBeOpened) {
  const FilePolicy policy(kRoot, nullptr);
  struct Case {
    const char* what;
    bool open;
    bool notAFile;
    FileIdentity file;
    int error;
    Fate fate;
  };
  const Case cases[] = {
      {"a file of the drive", true, false, OnMount(3), 0, Fate::kRead},
      {"another mount's", true, false, OnMount(4), 0, Fate::kSkip},
      {"a pipe once reached", false, true, {}, 0, Fate::kSkip},
      {"one that cannot be opened", false, false, {}, EACCES, Fate::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FilePolicy::Verdict verdict = policy.Opened(c.open, c.notAFile, c.file, c.error);
    EXPECT_EQ(verdict.fate, c.fate);
    EXPECT_EQ(verdict.error, c.fate == Fate::kFailed ? c.error : 0);
  }
  // Where the kernel gives no mount id, the device tells.
  FileIdentity noId = OnMount(0);
  EXPECT_EQ(policy.Opened(true, false, noId, 0).fate, Fate::kRead);
  noId.device = 8;
  EXPECT_EQ(policy.Opened(true, false, noId, 0).fate, Fate::kSkip);
}

TEST(FilePolicy, RecordsSkipTheRunsOwnFileAndKnowWhatAnInterruptedRunRead) {
  Records records(false);
  const FilePolicy policy(kRoot, &records);
  ASSERT_TRUE(policy.AsksRecords());
  const auto dir = std::make_shared<const NameNode>();
  EXPECT_EQ(policy.Recorded(dir, "own", OnMount(3, Records::kOwn), false).fate, Fate::kSkip);
  const FilePolicy::Verdict known = policy.Recorded(dir, "known", OnMount(3, 5, 10), false);
  EXPECT_EQ(known.fate, Fate::kKnown);
  EXPECT_EQ(known.crc, Records::kKnownCrc);
  // Grown since: read again.
  EXPECT_EQ(policy.Recorded(dir, "known", OnMount(3, 5, 11), false).fate, Fate::kRead);
  EXPECT_EQ(policy.Recorded(dir, "other", OnMount(3, 6), false).fate, Fate::kRead);
  // Once the scan is decided its records may be gone: never asked.
  const int asked = records.asked;
  EXPECT_EQ(policy.Recorded(dir, "known", OnMount(3, 5, 10), true).fate, Fate::kSkip);
  EXPECT_EQ(records.asked, asked);
  EXPECT_FALSE(FilePolicy(kRoot, nullptr).AsksRecords());
}

// A budget counts the files to be read, never one known: once it is spent
// a file to be read is refused, while one known is still folded as it was.
TEST(FilePolicy, ABudgetRefusesAFileToBeReadOnceSpentAndCostsAKnownFileNothing) {
  Records records(true);
  const auto budget = std::make_shared<ReadBudget>(15);
  const FilePolicy policy(kRoot, &records, HashAlgorithm::kNone, budget);
  const auto dir = std::make_shared<const NameNode>();
  EXPECT_EQ(policy.Recorded(dir, "known", OnMount(3, 5, 10), false, 0).fate, Fate::kKnown);
  EXPECT_EQ(budget->Begun(), 0u);
  EXPECT_EQ(policy.Recorded(dir, "a", OnMount(3, 6, 10), false, 1).fate, Fate::kRead);
  EXPECT_EQ(policy.Recorded(dir, "b", OnMount(3, 7, 10), false, 2).fate, Fate::kRead);
  EXPECT_EQ(budget->Begun(), 20u);
  EXPECT_EQ(policy.Recorded(dir, "c", OnMount(3, 8, 1), false, 3).fate, Fate::kRefused);
  EXPECT_EQ(policy.Recorded(dir, "own", OnMount(3, Records::kOwn), false, 4).fate, Fate::kSkip);
  EXPECT_EQ(policy.Recorded(dir, "known", OnMount(3, 5, 10), false, 5).fate, Fate::kKnown);
  EXPECT_TRUE(budget->Refused());
  // Opened again to be read, after it was located: let begin then, never
  // counted twice.
  EXPECT_EQ(policy.Recorded(dir, "b", OnMount(3, 7, 10), false, 2, true).fate, Fate::kRead);
  EXPECT_EQ(budget->Begun(), 20u);
}

TEST(FilePolicy, AFailureIsPassedOverOnlyWhereTheScanGoesOnAndTheWalkItselfHeldUp) {
  Records goesOn(true);
  Records endsAtFailure(false);
  struct Case {
    FileRecords* records;
    int error;
    bool walkFailure;
    bool passes;
  };
  const Case cases[] = {
      {&goesOn, EIO, false, true},         {&goesOn, EIO, true, false},  {&goesOn, 0, false, false},
      {&endsAtFailure, EIO, false, false}, {nullptr, EIO, false, false},
  };
  for (const Case& c : cases) {
    const FilePolicy policy(kRoot, c.records);
    EXPECT_EQ(policy.PassesOver(c.error, c.walkFailure), c.passes)
        << "error " << c.error << (c.walkFailure ? ", the walk's" : "") << (c.records == &goesOn ? ", goes on" : "");
  }
  EXPECT_TRUE(FilePolicy(kRoot, &goesOn).GoesOnPastFailures());
  EXPECT_FALSE(FilePolicy(kRoot, &endsAtFailure).GoesOnPastFailures());
}

TEST(FilePolicy, OnlyAFileFoldedWholeIsRecorded) {
  Records records(true);
  const FilePolicy policy(kRoot, &records);
  EXPECT_TRUE(policy.Records(0, false, false));
  EXPECT_FALSE(policy.Records(EIO, false, false));
  EXPECT_FALSE(policy.Records(0, true, false));
  EXPECT_FALSE(policy.Records(0, false, true));
  EXPECT_FALSE(FilePolicy(kRoot, nullptr).Records(0, false, false));
}

// Files folded one after another give the CRC of their bytes end to end.
TEST(FilePolicy, FoldGivesTheStreamOfTheFilesEndToEnd) {
  const std::string a = "the first file";
  const std::string b = "and the second, longer than the first";
  // zlib's CRC-32 is the oracle.
  const auto crcOf = [](std::string_view bytes) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  };
  std::uint32_t stream = 0;
  stream = FilePolicy::Fold(stream, crcOf(a), a.size());
  stream = FilePolicy::Fold(stream, crcOf(b), b.size());
  EXPECT_EQ(stream, crcOf(a + b));
}

}  // namespace
}  // namespace pelorin
