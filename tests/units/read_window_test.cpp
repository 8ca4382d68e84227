// The window of the read core as a state machine, with no file, no thread
// and no lock: which work is claimed first, how chunks and files finished
// out of order fold in listing order, which failure decides, and a stop.
#include "read_window.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "blake3_hash.h"
#include "blake3_pieces.h"
#include "crc32.h"
#include "file_hash.h"
#include "file_identity.h"
#include "file_records.h"
#include "name_path.h"

namespace pelorin {
namespace {

using Outcome = ReadWindow::Outcome;
using Stage = ReadWindow::Stage;

constexpr std::uint64_t kChunk = 64;
constexpr std::size_t kFiles = 8;
constexpr std::size_t kDirectories = 4;

// Records that only say whether the scan goes on past failures.
class GoingOn : public FileRecords {
 public:
  void FileRead(const std::shared_ptr<const NameNode>& /*directory*/, std::string_view /*name*/, std::uint64_t /*size*/,
                std::uint32_t /*crc*/, FileTime /*modified*/) noexcept override {}
  [[nodiscard]] bool GoesOnPastFailures() const noexcept override { return true; }
};

// What the window tells its owner as it folds.
struct Sink {
  std::uint64_t counted = 0;
  std::vector<std::uint64_t> unreadable;
  std::vector<std::uint64_t> recorded;
  std::vector<std::uint64_t> left;
  void Count(std::uint64_t bytes) noexcept { counted += bytes; }
  bool Unreadable(std::uint64_t number) noexcept {
    unreadable.push_back(number);
    return true;
  }
  bool Record(std::uint64_t number) noexcept {
    recorded.push_back(number);
    return true;
  }
  void Leave(std::uint64_t number) noexcept { left.push_back(number); }
};

// A file's bytes: distinct for each file, so a fold out of order shows.
std::string Bytes(std::uint64_t number, std::uint64_t length) {
  std::string bytes(length, '\0');
  for (std::uint64_t i = 0; i < length; ++i) bytes[i] = static_cast<char>('a' + (number * 7 + i) % 26);
  return bytes;
}

// What a reader's read of `bytes` gives.
RangeResult Read(std::string_view bytes, int error = 0, bool stopped = false) {
  RangeResult result;
  result.crc = UpdateCrc(kCrcPreset, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  result.length = bytes.size();
  result.error = error;
  result.stopped = stopped;
  return result;
}

// zlib's CRC of the bytes one reader would have read in order.
std::uint32_t Oracle(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

struct Window {
  FilePolicy policy;
  ReadWindow window;
  Sink sink;
  explicit Window(FilePolicy chosen = {}, std::size_t files = kFiles)
      : policy(std::move(chosen)), window(files, kDirectories, policy, 0) {}

  // Lists `count` files of one directory.
  void List(std::uint64_t count) {
    for (std::uint64_t i = 0; i < count; ++i) window.List(window.Empty());
  }
  // Claims the next file, as a reader within the width would.
  std::uint64_t ClaimFile() {
    EXPECT_TRUE(window.NextFileClaimable(true));
    EXPECT_LT(window.Frontier(), window.Limit());
    return window.ClaimNext(Stage::kOpening);
  }
  // Opens a claimed file of `chunks` chunks; its opener reads the first.
  void Open(std::uint64_t number, std::uint64_t chunks) {
    window.Opened(number, std::make_unique<ReadWindow::Chunks>(
                              ReadWindow::Chunks{ChunkMap(chunks * kChunk, kChunk), {}, nullptr}));
  }
  // A claimed file of one chunk, read.
  void ReadWhole(std::uint64_t number, const RangeResult& result) {
    ReadWindow::File& file = window.At(number);
    file.chunks = 1;
    file.nextChunk = 1;
    window.FoldChunk(number, 0, result);
    file.stage = Stage::kDone;
  }
  // The file and chunk claimed next, if any.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> ClaimChunk(bool withinWidth = true) {
    ReadWindow::Chunk chunk;
    bool held = false;
    if (!window.ClaimChunk(withinWidth, window.Limit(), chunk, held)) return std::nullopt;
    return std::pair(chunk.file, chunk.chunk);
  }
  // A claimed chunk read: folded, and the reader leaves the file.
  bool Finish(std::uint64_t number, std::uint64_t chunk, const RangeResult& result) {
    --window.At(number).reading;
    return window.FoldChunk(number, chunk, result);
  }
  std::optional<Outcome> Advance() {
    bool moved = false;
    return window.Advance(sink, moved);
  }
};

TEST(ReadWindow, AReaderClaimsTheLowestWorkFirst) {
  Window w;
  w.List(3);
  EXPECT_EQ(w.ClaimChunk(), std::nullopt);  // nothing is open yet
  EXPECT_EQ(w.ClaimFile(), 0u);
  EXPECT_EQ(w.ClaimFile(), 1u);
  w.Open(1, 2);  // the later file opens first
  w.Open(0, 3);
  // The front file's chunks come before a later file's, and both before the next file.
  EXPECT_EQ(w.ClaimChunk(), (std::pair<std::uint64_t, std::uint64_t>{0, 1}));
  EXPECT_EQ(w.ClaimChunk(), (std::pair<std::uint64_t, std::uint64_t>{0, 2}));
  EXPECT_EQ(w.ClaimChunk(), (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
  EXPECT_EQ(w.ClaimChunk(), std::nullopt);
  EXPECT_EQ(w.ClaimFile(), 2u);
  EXPECT_FALSE(w.window.NextFileClaimable(true) && w.window.Frontier() < w.window.Limit());
}

TEST(ReadWindow, BeyondTheWidthOnlyTheFrontFileIsServedByOneReader) {
  Window w;
  w.List(2);
  w.ClaimFile();
  w.ClaimFile();
  w.Open(0, 3);  // its opener is in it
  w.Open(1, 3);
  ReadWindow::Chunk chunk;
  bool held = false;
  EXPECT_FALSE(w.window.ClaimChunk(false, w.window.Limit(), chunk, held));
  EXPECT_TRUE(held);  // not the later file's chunks either
  EXPECT_FALSE(w.Finish(0, 0, Read(Bytes(0, kChunk))));
  EXPECT_TRUE(w.window.ClaimChunk(false, w.window.Limit(), chunk, held));
  EXPECT_EQ(chunk.file, 0u);
  EXPECT_EQ(chunk.chunk, 1u);
  // Beyond the width, no file but the front one is claimed.
  w.List(1);
  EXPECT_FALSE(w.window.NextFileClaimable(false));
}

TEST(ReadWindow, NoMoreChunksThanItsBoundAreReadAheadOfAFilesFold) {
  Window w;
  w.List(1);
  w.ClaimFile();
  const std::uint64_t chunks = ReadWindow::kChunksAhead + 4;
  w.Open(0, chunks);
  std::vector<std::uint64_t> claimed;
  while (const auto chunk = w.ClaimChunk()) claimed.push_back(chunk->second);
  EXPECT_EQ(claimed.size(), ReadWindow::kChunksAhead - 1);  // the opener has the first
  EXPECT_EQ(claimed.back(), ReadWindow::kChunksAhead - 1);
  w.Finish(0, 0, Read(Bytes(0, kChunk)));
  EXPECT_EQ(w.ClaimChunk(), (std::pair<std::uint64_t, std::uint64_t>{0, ReadWindow::kChunksAhead}));
}

// Chunks and files finished in any order fold into the CRC one reader in
// listing order gives; bytes count only as they come into order.
TEST(ReadWindow, WorkFinishedOutOfOrderFoldsInListingOrder) {
  Window w;
  w.List(3);
  for (int i = 0; i < 3; ++i) w.ClaimFile();
  w.Open(0, 3);
  const auto c1 = w.ClaimChunk();
  const auto c2 = w.ClaimChunk();
  ASSERT_TRUE(c1 && c2);
  const std::string whole = Bytes(0, 3 * kChunk);
  const std::string_view front(whole);
  const std::string one = Bytes(1, 10);
  const std::string two = Bytes(2, 0);
  w.ReadWhole(2, Read(two));
  w.ReadWhole(1, Read(one));
  EXPECT_FALSE(w.Finish(0, 2, Read(front.substr(2 * kChunk))));
  EXPECT_EQ(w.Advance(), std::nullopt);
  EXPECT_EQ(w.sink.counted, 0u);
  EXPECT_FALSE(w.Finish(0, 0, Read(front.substr(0, kChunk))));
  EXPECT_EQ(w.Advance(), std::nullopt);
  EXPECT_EQ(w.sink.counted, kChunk);  // the front file's first chunk, in order
  EXPECT_EQ(w.window.Head(), 0u);
  EXPECT_TRUE(w.Finish(0, 1, Read(front.substr(kChunk, kChunk))));
  w.window.At(0).stage = Stage::kDone;
  EXPECT_EQ(w.window.At(0).crc, Oracle(whole));
  EXPECT_EQ(w.Advance(), std::nullopt);  // the listing goes on
  EXPECT_EQ(w.window.Head(), 3u);
  EXPECT_EQ(w.sink.left, (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(w.sink.counted, whole.size() + one.size());
  w.window.EndListing();
  EXPECT_EQ(w.Advance(), Outcome::kAllRead);
  EXPECT_EQ(w.window.Stream(), Oracle(whole + one + two));
}

// A chunk short of its span ends the file there: what a later chunk read
// is dropped, as one reader would never have seen it.
TEST(ReadWindow, AChunkShortOfItsSpanEndsItsFile) {
  Window w;
  w.List(1);
  w.ClaimFile();
  w.Open(0, 3);
  ASSERT_TRUE(w.ClaimChunk());
  const std::string bytes = Bytes(0, kChunk);
  EXPECT_FALSE(w.Finish(0, 1, Read(bytes)));
  EXPECT_TRUE(w.Finish(0, 0, Read(std::string_view(bytes).substr(0, 5))));
  EXPECT_EQ(w.window.At(0).chunks, 1u);
  EXPECT_EQ(w.window.At(0).length, 5u);
  EXPECT_EQ(w.window.At(0).crc, Oracle(bytes.substr(0, 5)));
}

// A file's BLAKE3 in pieces, one a chunk of 2 KiB (two of BLAKE3's own):
// pieces finished out of order merge as their chunks fold into the hash of
// the bytes folded, the in-order hasher's; after a chunk short of its span,
// of the bytes up to it only.
TEST(ReadWindow, PiecesFinishedOutOfOrderMergeIntoTheFilesHash) {
  constexpr std::uint64_t kPieceChunk = 2048;
  const std::string whole = Bytes(0, 4 * kPieceChunk + 700);
  const auto piece = [&](std::uint64_t chunk, std::uint64_t length) {
    Blake3Piece hashing(chunk * kPieceChunk);
    hashing.Update(std::span(reinterpret_cast<const std::uint8_t*>(whole.data()) + chunk * kPieceChunk, length));
    return hashing.Finish();
  };
  const auto oracle = [&](std::uint64_t length) {
    const std::unique_ptr<FileHash> hash = MakeBlake3Hash();
    hash->Update(std::span(reinterpret_cast<const std::uint8_t*>(whole.data()), length));
    return hash->Finish();
  };
  struct Case {
    std::uint64_t shortChunk;  // the chunk that ends short, or none
    std::uint64_t length;      // the bytes folded
  };
  for (const Case c : {Case{5, whole.size()}, Case{2, 2 * kPieceChunk + 1000}}) {
    SCOPED_TRACE(c.shortChunk);
    Window w;
    w.List(1);
    w.ClaimFile();
    auto several = std::make_unique<ReadWindow::Chunks>(
        ReadWindow::Chunks{ChunkMap(whole.size(), kPieceChunk), {}, std::make_unique<ReadWindow::Pieces>()});
    w.window.Opened(0, std::move(several));
    while (w.ClaimChunk()) {
    }
    bool done = false;
    for (const std::uint64_t chunk : {2u, 4u, 1u, 3u, 0u}) {
      const std::uint64_t start = chunk * kPieceChunk;
      std::uint64_t length = std::min<std::uint64_t>(kPieceChunk, whole.size() - start);
      if (chunk == c.shortChunk) length = 1000;
      const Blake3PieceValue value = piece(chunk, length);
      --w.window.At(0).reading;
      done = w.window.FoldChunk(0, chunk, Read(std::string_view(whole).substr(start, length)), &value);
    }
    ASSERT_TRUE(done);
    EXPECT_EQ(w.window.At(0).length, c.length);
    EXPECT_EQ(w.window.At(0).crc, Oracle(whole.substr(0, c.length)));
    EXPECT_EQ(w.window.At(0).several->pieces->merge.Finish(), oracle(c.length));
  }
}

struct FailureCase {
  const char* name;
  bool goesOn;
  std::optional<Outcome> outcome;  // once the front file is read
  std::uint64_t head;              // where the fold stands then
};

class FirstFailure : public testing::TestWithParam<FailureCase> {};

// Files 1 and 2 fail, 2 first; file 0 is read last. The first failure in
// listing order decides, or, where the scan goes on, each is passed over
// in its place.
TEST_P(FirstFailure, DecidesInListingOrderWhateverFailsFirst) {
  GoingOn records;
  Window w(GetParam().goesOn ? FilePolicy(FileIdentity{}, &records) : FilePolicy{});
  w.List(4);
  for (int i = 0; i < 4; ++i) w.ClaimFile();
  w.ReadWhole(2, Read("", EIO));
  EXPECT_EQ(w.window.Limit(), GetParam().goesOn ? 4u : 3u);  // nothing past a failure is handed out
  w.ReadWhole(1, Read("", EACCES));
  EXPECT_EQ(w.window.Limit(), GetParam().goesOn ? 4u : 2u);
  EXPECT_EQ(w.Advance(), std::nullopt);
  const std::string bytes = Bytes(0, 9);
  const std::string last = Bytes(3, 4);
  w.ReadWhole(0, Read(bytes));
  w.ReadWhole(3, Read(last));
  w.window.EndListing();
  EXPECT_EQ(w.Advance(), GetParam().outcome);
  EXPECT_EQ(w.window.Head(), GetParam().head);
  if (GetParam().goesOn) {
    EXPECT_EQ(w.sink.unreadable, (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(w.sink.recorded, (std::vector<std::uint64_t>{0, 3}));
    EXPECT_EQ(w.window.Stream(), Oracle(bytes + last));
  } else {
    EXPECT_EQ(w.window.At(w.window.Head()).error, EACCES);
    EXPECT_TRUE(w.sink.unreadable.empty());
    EXPECT_EQ(w.window.Stream(), Oracle(bytes));
  }
}

INSTANTIATE_TEST_SUITE_P(ReadWindow, FirstFailure,
                         testing::Values(FailureCase{"EndsTheScan", false, Outcome::kFailed, 1},
                                         FailureCase{"IsPassedOver", true, Outcome::kAllRead, 4}),
                         [](const testing::TestParamInfo<FailureCase>& each) { return std::string(each.param.name); });

// The walk's own failure ends even a scan that goes on past failures.
TEST(ReadWindow, TheWalksOwnFailureEndsEvenAScanThatGoesOn) {
  GoingOn records;
  Window w(FilePolicy(FileIdentity{}, &records));
  w.window.ListFailure(true, EMFILE, false);
  w.window.ListFailure(false, EACCES, true);  // a directory that could not be listed
  EXPECT_EQ(w.window.Limit(), 1u);
  EXPECT_EQ(w.Advance(), Outcome::kFailed);
  EXPECT_EQ(w.window.Head(), 0u);
}

TEST(ReadWindow, AStopEndsTheScanAtItsPlaceAndNothingFoldsAfter) {
  Window w;
  w.List(2);
  w.ClaimFile();
  w.ClaimFile();
  w.ReadWhole(1, Read(Bytes(1, 3)));
  w.ReadWhole(0, Read(Bytes(0, 3), 0, true));
  EXPECT_EQ(w.Advance(), Outcome::kStopped);
  EXPECT_EQ(w.window.Head(), 0u);
  EXPECT_TRUE(w.sink.left.empty());
  // Decided from outside, nothing more folds or counts.
  Window v;
  v.List(1);
  v.ClaimFile();
  v.window.Decide(Outcome::kStopped);
  v.ReadWhole(0, Read(Bytes(0, 3)));
  v.window.EndListing();
  EXPECT_EQ(v.Advance(), std::nullopt);
  EXPECT_EQ(v.sink.counted, 0u);
  EXPECT_EQ(v.window.Head(), 0u);
}

// The window holds so many files and so many runs of one directory's files.
TEST(ReadWindow, TheWindowIsBoundInFilesAndInDirectories) {
  Window w(FilePolicy{}, 3);
  w.window.List(true);
  w.window.List(false);
  w.window.List(true);
  EXPECT_FALSE(w.window.HasRoom(false));
  Window d;
  for (std::size_t i = 0; i < kDirectories; ++i) d.window.List(true);
  EXPECT_FALSE(d.window.HasRoom(true));
  EXPECT_TRUE(d.window.HasRoom(false));
  d.ClaimFile();
  d.ReadWhole(0, Read(""));
  EXPECT_EQ(d.Advance(), std::nullopt);
  EXPECT_TRUE(d.window.HasRoom(true));  // the first directory's run left
}

// Files are numbered on for ever while their places in the window come
// round again, also where the window's size is no power of two: each place
// is reused only once its file has left.
TEST(ReadWindow, NumbersComeRoundTheWindowsPlacesInOrder) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{3}, std::size_t{5}, kFiles}) {
    SCOPED_TRACE(size);
    Window w(FilePolicy{}, size);
    std::string stream;
    for (std::uint64_t number = 0; number < 40; ++number) {
      ASSERT_TRUE(w.window.HasRoom(false));
      w.window.List(number == 0);
      ASSERT_EQ(w.ClaimFile(), number);
      const std::string bytes = Bytes(number, number % 9);
      w.ReadWhole(number, Read(bytes));
      stream += bytes;
      if (w.window.Tail() - w.window.Head() == size) {
        EXPECT_FALSE(w.window.HasRoom(false));  // full until the front file leaves
        ASSERT_EQ(w.Advance(), std::nullopt);
      }
    }
    w.window.EndListing();
    EXPECT_EQ(w.Advance(), Outcome::kAllRead);
    EXPECT_EQ(w.window.Stream(), Oracle(stream));
    EXPECT_EQ(w.sink.left.size(), 40u);
  }
}

// A reader that claimed a few files in a row and cannot go on to the rest
// gives them back: they are claimed again before any file not yet
// claimed, lowest first, and the stream is as if each was claimed once.
TEST(ReadWindow, FilesGivenBackAreClaimedAgainFirstLowestFirst) {
  Window w;
  w.List(6);
  for (std::uint64_t number = 0; number < 4; ++number) EXPECT_EQ(w.ClaimFile(), number);
  EXPECT_EQ(w.window.Unclaimed(), 2u);
  w.window.GiveBack(3);
  w.window.GiveBack(1);
  EXPECT_EQ(w.window.Unclaimed(), 4u);
  EXPECT_EQ(w.window.NextToClaim(), 1u);
  EXPECT_EQ(w.ClaimFile(), 1u);
  EXPECT_EQ(w.ClaimFile(), 3u);
  EXPECT_EQ(w.ClaimFile(), 4u);  // then on from the frontier
  EXPECT_EQ(w.window.Unclaimed(), 1u);
  EXPECT_EQ(w.ClaimFile(), 5u);
  std::string stream;
  for (std::uint64_t number = 0; number < 6; ++number) {
    const std::string bytes = Bytes(number, 10 + number);
    w.ReadWhole(number, Read(bytes));
    stream += bytes;
  }
  w.window.EndListing();
  EXPECT_EQ(w.Advance(), Outcome::kAllRead);
  EXPECT_EQ(w.window.Stream(), Oracle(stream));
}

// Beyond the width only the front file is claimed; given back, it is
// that file again.
TEST(ReadWindow, TheFrontFileGivenBackIsTheOneBeyondTheWidthMayClaim) {
  Window w;
  w.List(3);
  EXPECT_EQ(w.ClaimFile(), 0u);
  EXPECT_EQ(w.ClaimFile(), 1u);
  EXPECT_FALSE(w.window.NextFileClaimable(false));  // file 2 is not the front
  w.window.GiveBack(0);
  EXPECT_TRUE(w.window.NextFileClaimable(false));
  EXPECT_EQ(w.window.ClaimNext(Stage::kOpening), 0u);
}

}  // namespace
}  // namespace pelorin
