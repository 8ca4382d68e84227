// Drives whose reads fail, are slow or never answer, as FUSE file systems of
// the tests' own serve them: on every plan, the first failure in listing
// order decides the scan at once, and a stop ends it at once, whatever a
// later file's reads do.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

#include "background_scan.h"
#include "fuse_daemon.h"
#include "scan_paths.h"
#include "temp_tree.h"

namespace pelorin {
namespace {

using test::TempTree;

class FuseDrive : public test::OnEveryPath {};

#ifdef EIO_FUSE_PATH
// A read that fails part way, from a real file system that fails it: in a
// plain file, and in a run of data after holes, which are folded unread but
// fail nothing: the failure comes at the same byte as a read of every byte's.
TEST_P(FuseDrive, AReadThatFailsPartWayIsAReadErrorAfterTheEarlierBlocks) {
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs root and /dev/fuse";
  struct Case {
    const char* what;
    const char* flag;
    std::int64_t bytesBefore;  // "before" and the good part of "failing"
  };
  for (const Case& c : {Case{"a plain file", "-f", 100 + (560 << 10)},
                        Case{"a run of data after holes", "--holes", 100 + (32 << 20) + (560 << 10)}}) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    struct stat unmounted {};
    ASSERT_EQ(::stat(tree.Root().c_str(), &unmounted), 0);
    const dev_t plain = unmounted.st_dev;
    const pid_t daemon = ::fork();
    if (daemon == 0) {
      ::execl(EIO_FUSE_PATH, "eio_fuse", c.flag, "-f", "-s", tree.Root().c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    bool mounted = false;
    for (int i = 0; i < 200 && !mounted; ++i) {
      struct stat st {};
      mounted = ::stat(tree.Root().c_str(), &st) == 0 && st.st_dev != plain;
      if (!mounted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    test::Outcome got{};
    if (mounted) {
      got = test::ScanWith(Plan(), tree.Root());
    }
    ::umount2(tree.Root().c_str(), MNT_DETACH);
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
    ASSERT_TRUE(mounted) << "the FUSE file system did not come up";
    EXPECT_TRUE(got.readError);
    EXPECT_EQ(got.bytes, c.bytesBefore);
  }
}
#endif

// A scan decided by an earlier file (its failure, or a stop during it) ends
// at once, though a later file's reads never answer: a reader still waiting
// on that file is left behind, and ends when the drive answers.
#ifdef STALL_FUSE_PATH
TEST_P(FuseDrive, ADecidedScanNeverWaitsOnALaterFileThatNeverAnswers) {
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs root and /dev/fuse";
  struct Case {
    const char* layout;
    bool stopDuringTheFirst;
  };
  for (const Case& c : {Case{"fail-then-hang", false}, Case{"big-then-hang", true}}) {
    SCOPED_TRACE(c.layout);
    TempTree tree;
    test::FuseDaemon daemon(STALL_FUSE_PATH, tree.Root().string(), {c.layout}, false);
    ASSERT_TRUE(daemon.Mounted());
    test::BackgroundScan scan(tree.Root(), Plan());
    auto& [state, stop, done] = scan;
    if (c.stopDuringTheFirst) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (state->byteCount.load() < (std::int64_t{16} << 20) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      stop->request_stop();
    }
    // One reader decides in well under a second; room for a loaded machine.
    const bool ended = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    daemon.Kill();  // fails the reads still waiting, so that nothing outlives the test
    done.wait();
    EXPECT_TRUE(ended) << "the scan waited on the file that never answers";
    if (c.stopDuringTheFirst) {
      EXPECT_FALSE(state->ReadError());
      EXPECT_GE(state->byteCount.load(), std::int64_t{16} << 20);
    } else {
      EXPECT_TRUE(state->ReadError());
      EXPECT_EQ(state->result.errorPath, "a");
      EXPECT_EQ(state->result.errorCode, EACCES);
      EXPECT_EQ(state->byteCount.load(), 0);
    }
  }
}
#endif

// The front file's own reads come first, whatever a later file's reads do:
// a failure 1 MiB into a 3 MiB file is decided at once though the next
// file's reads are slow, or never answer and hold the daemon's threads
// (nothing asks it to read ahead for them). A stop during a read that
// never answers ends the scan at once on every plan. A new daemon for each
// run: reads that never answer keep its threads.
#ifdef STALL_FUSE_PATH
TEST_P(FuseDrive, TheFrontFileNeverWaitsBehindALaterFileOrAReadThatNeverAnswers) {
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs root and /dev/fuse";
  struct Case {
    const char* layout;
    int runs;
    bool stopDuringTheRead;
  };
  for (const Case& c : {Case{"fail-then-slow", 4, false}, Case{"fail-then-hung", 4, false}, Case{"hung", 2, true}}) {
    // With no reader thread the walk itself is in the read that never
    // answers: nothing is left to end the scan on a stop.
    if (c.stopDuringTheRead && Plan().readers == 0) continue;
    for (int run = 0; run < c.runs; ++run) {
      SCOPED_TRACE(std::string(c.layout) + " run " + std::to_string(run));
      TempTree tree;
      test::FuseDaemon daemon(STALL_FUSE_PATH, tree.Root().string(), {c.layout}, false);
      ASSERT_TRUE(daemon.Mounted());
      auto start = std::chrono::steady_clock::now();
      test::BackgroundScan scan(tree.Root(), Plan());
      auto& [state, stop, done] = scan;
      if (c.stopDuringTheRead) {
        // Long enough for the reader to be inside the read.
        EXPECT_EQ(done.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
        start = std::chrono::steady_clock::now();
        stop->request_stop();
      }
      const bool ended = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
      const auto took = std::chrono::steady_clock::now() - start;
      daemon.Kill();  // fails the reads still waiting, so that nothing outlives the test
      done.wait();
      ASSERT_TRUE(ended) << "the scan waited on the later file";
      // The slow file answers each read after 200 ms: reading it takes over
      // 12 s even with eight readers, a read that never answers forever.
      // Waiting on neither, the scan ends in a fraction of a second, with
      // room here for a loaded machine and the sanitizers.
      EXPECT_LT(took, std::chrono::seconds(5));
      if (c.stopDuringTheRead) {
        EXPECT_FALSE(state->ReadError());
        EXPECT_EQ(state->byteCount.load(), 0);
      } else {
        EXPECT_TRUE(state->ReadError());
        EXPECT_EQ(state->result.errorPath, "a");
        EXPECT_EQ(state->result.errorCode, EIO);
        EXPECT_EQ(state->byteCount.load(), std::int64_t{1} << 20);
      }
    }
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(Paths, FuseDrive, ::testing::ValuesIn(test::kScanPaths), test::PathName);

}  // namespace
}  // namespace pelorin
