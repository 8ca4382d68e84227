// The verify window's Retomar, driven through its real widgets: a check or
// a manifest stopped midway on a drive that holds one of its files, then
// gone on with, by the window or by pelorin-scan --resume, and the other
// way round. The drive is a FUSE one of the tests' own whose reads of one
// file wait until it is told: where the stop comes is known, however fast
// the machine.
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QtTest>

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "crc_of_zeros.h"
#include "fuse_daemon.h"
#include "temp_tree.h"
#include "verify_widgets.h"
#include "verify_window.h"

// Built without libfuse3: every case skips itself.
#ifndef STALL_FUSE_PATH
#define STALL_FUSE_PATH ""
#endif

namespace pelorin {
namespace {

// The held drive's layout: f00 to f39, 4 MiB of zeros each, of which the
// reads of f20 wait for SIGUSR2. Every file before it is folded, and in
// the journal within a second, whatever the machine's speed.
constexpr int kFiles = 40;
constexpr int kHeld = 20;
constexpr std::uint64_t kFileSize = std::uint64_t{4} << 20;
constexpr const char* kHeldLayout = "held-20";

using test::BytesReadSoFar;
using test::Child;
using test::Contents;
using test::Q;
using test::Shown;

// An SFV list of the held drive's files, each the CRC of its zeros.
void WriteList(const std::string& file) {
  std::ofstream out(file);
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", test::CrcOfZeros(static_cast<std::int64_t>(kFileSize)));
  for (int i = 0; i < kFiles; ++i) out << (i < 10 ? "f0" : "f") << i << ' ' << crc << '\n';
}

// The lines of every journal in `state` past their headers: the files
// read so far.
int JournalLines(const std::filesystem::path& state) {
  int lines = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(state / "pelorin", error)) {
    if (entry.path().extension() != ".journal") continue;
    std::ifstream in(entry.path());
    std::stringstream text;
    text << in.rdbuf();
    const std::string kept = text.str();
    const std::size_t records = kept.find("\nrecords\n");
    if (records == std::string::npos) continue;
    for (std::size_t at = records + 9; at < kept.size(); ++at) lines += kept[at] == '\n' ? 1 : 0;
  }
  return lines;
}

// The held drive, mounted for one test.
struct HeldDrive {
  test::TempTree mount;
  test::FuseDaemon daemon{STALL_FUSE_PATH, mount.Root().string(), {kHeldLayout}, false};
  [[nodiscard]] std::string Root() const { return mount.Root().string(); }
};

class VerifyResumeCases : public QObject {
  Q_OBJECT

 private slots:
  // Journals of this test's own, never the user's.
  void init() {
    state_ = std::make_unique<test::TempTree>();
    qputenv("XDG_STATE_HOME", QByteArray::fromStdString(state_->Root().string()));
  }
  void cleanup() { state_.reset(); }

  // A check stopped while the drive holds a file is resumed by Retomar,
  // enabled only then: it reads only what the stopped one had not, and
  // ends as a full check of the same list and folder does.
  void stoppedCheckResumesToAFullChecksOutcome() {
    if (!CanMount()) QSKIP("needs root, /dev/fuse and libfuse3");
    HeldDrive drive;
    if (!drive.daemon.Mounted()) QSKIP("cannot mount the FUSE file system");
    test::TempTree lists;
    const std::string list = lists.Path("held.sfv").string();
    WriteList(list);
    VerifyWindow window(Q(list), Q(drive.Root()));
    window.show();
    auto* resume = Child<QPushButton>(window, "resume");
    QTest::qWait(400);  // the question asked: nothing to resume yet
    QVERIFY(!resume->isEnabled());
    QTest::mouseClick(Child<QPushButton>(window, "start"), Qt::LeftButton);
    QCOMPARE(window.Session().Current(), VerifySession::State::kRunning);
    QTRY_VERIFY_WITH_TIMEOUT(JournalLines(state_->Root()) >= kHeld, 60000);
    QVERIFY(!resume->isEnabled());  // its journal is the running check's
    QTest::mouseClick(Child<QPushButton>(window, "stop"), Qt::LeftButton);
    QCOMPARE(window.Session().Current(), VerifySession::State::kStopped);
    QTRY_VERIFY_WITH_TIMEOUT(resume->isEnabled(), 10000);
    // Another list is another run: nothing to resume for it.
    const std::string other = lists.Path("other.sfv").string();
    WriteList(other);
    Child<QLineEdit>(window, "list")->setText(Q(other));
    QTRY_VERIFY_WITH_TIMEOUT(!resume->isEnabled(), 10000);
    Child<QLineEdit>(window, "list")->setText(Q(list));
    QTRY_VERIFY_WITH_TIMEOUT(resume->isEnabled(), 10000);
    // The held file is let go; the stopped check's thread ends by itself.
    drive.daemon.Signal(SIGUSR2);
    QTest::qWait(500);
    QCOMPARE(JournalLines(state_->Root()), kHeld);

    const std::uint64_t beforeResume = BytesReadSoFar();
    QTest::mouseClick(resume, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 30000);
    const std::uint64_t resumedRead = BytesReadSoFar() - beforeResume;
    const CheckOutcome resumed = *window.Session().Outcome();
    QCOMPARE(resumed.filesKept, static_cast<std::uint64_t>(kHeld));
    QCOMPARE(resumed.bytesKept, kHeld * kFileSize);
    QVERIFY2(Child<QLabel>(window, "status")->text().contains(QStringLiteral("Retomado:")),
             qPrintable(Child<QLabel>(window, "status")->text()));
    const auto resumedRows = Shown(*Child<QTableView>(window, "results")->model());
    const QString resumedSummary = Child<QLabel>(window, "summary")->text();
    QTRY_VERIFY_WITH_TIMEOUT(!resume->isEnabled(), 10000);  // a run to its end leaves nothing to resume

    // The full check of the same list and folder.
    const std::uint64_t beforeFull = BytesReadSoFar();
    QTest::mouseClick(Child<QPushButton>(window, "start"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 30000);
    const std::uint64_t fullRead = BytesReadSoFar() - beforeFull;
    const CheckOutcome full = *window.Session().Outcome();
    QCOMPARE(full.filesKept, 0U);
    QCOMPARE(full.counts.verdicts, resumed.counts.verdicts);
    QCOMPARE(full.counts.Of(CheckRow::Verdict::kMatch), static_cast<std::uint64_t>(kFiles));
    QCOMPARE(full.differences.files, resumed.differences.files);
    QCOMPARE(Shown(*Child<QTableView>(window, "results")->model()), resumedRows);
    QCOMPARE(Child<QLabel>(window, "summary")->text(), resumedSummary);
    qInfo("the resume read %llu bytes and kept %llu; the full check read %llu",
          static_cast<unsigned long long>(resumedRead), static_cast<unsigned long long>(resumed.bytesKept),
          static_cast<unsigned long long>(fullRead));
    // The resume read fewer bytes by what it kept, give or take the list.
    QVERIFY2(fullRead >= kFiles * kFileSize, qPrintable(QString::number(fullRead)));
    QVERIFY2(resumedRead + resumed.bytesKept <= fullRead + (std::uint64_t{1} << 20),
             qPrintable(QStringLiteral("%1 + %2 against %3").arg(resumedRead).arg(resumed.bytesKept).arg(fullRead)));
  }

  // The window's stopped check is gone on with by pelorin-scan --resume,
  // and a stopped pelorin-scan --check by the window's Retomar: the same
  // journal for the same run.
  void theTerminalToolAndTheWindowResumeEachOther() {
    if (!CanMount()) QSKIP("needs root, /dev/fuse and libfuse3");
    test::TempTree lists;
    const std::string list = lists.Path("held.sfv").string();
    WriteList(list);
    {
      HeldDrive drive;
      if (!drive.daemon.Mounted()) QSKIP("cannot mount the FUSE file system");
      VerifyWindow window(Q(list), Q(drive.Root()));
      window.show();
      window.StartCheck();
      QTRY_VERIFY_WITH_TIMEOUT(JournalLines(state_->Root()) >= kHeld, 60000);
      window.StopCheck();
      drive.daemon.Signal(SIGUSR2);
      QTest::qWait(500);
      QProcess scan;
      scan.start(QStringLiteral(PELORIN_SCAN_PATH),
                 {QStringLiteral("--check"), Q(list), QStringLiteral("--resume"), Q(drive.Root())});
      QVERIFY(scan.waitForFinished(30000));
      const QString said = QString::fromUtf8(scan.readAllStandardError());
      QVERIFY2(scan.exitCode() == 0, qPrintable(said));
      QVERIFY2(said.contains(QStringLiteral("note: resumed: %1 files (%2 bytes)").arg(kHeld).arg(kHeld * kFileSize)),
               qPrintable(said));
    }
    HeldDrive drive;
    if (!drive.daemon.Mounted()) QSKIP("cannot mount the FUSE file system");
    QProcess scan;
    scan.start(QStringLiteral(PELORIN_SCAN_PATH), {QStringLiteral("--check"), Q(list), Q(drive.Root())});
    QVERIFY(scan.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(JournalLines(state_->Root()) >= kHeld, 60000);
    // Stopped as by Ctrl-C; it ends once the drive answers the read it waits in.
    ::kill(static_cast<pid_t>(scan.processId()), SIGINT);
    QTest::qWait(200);
    drive.daemon.Signal(SIGUSR2);
    QVERIFY(scan.waitForFinished(30000));
    QCOMPARE(scan.exitCode(), 130);
    VerifyWindow window(Q(list), Q(drive.Root()));
    window.show();
    auto* resume = Child<QPushButton>(window, "resume");
    QTRY_VERIFY_WITH_TIMEOUT(resume->isEnabled(), 10000);
    QTest::mouseClick(resume, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 30000);
    QCOMPARE(window.Session().Outcome()->filesKept, static_cast<std::uint64_t>(kHeld));
    QCOMPARE(window.Session().Outcome()->counts.Of(CheckRow::Verdict::kMatch), static_cast<std::uint64_t>(kFiles));
  }

  // A manifest stopped midway and resumed is, byte for byte, the one
  // pelorin-scan --manifest writes of the same drive at one go.
  void stoppedManifestResumesToTheTerminalToolsManifest() {
    if (!CanMount()) QSKIP("needs root, /dev/fuse and libfuse3");
    HeldDrive drive;
    if (!drive.daemon.Mounted()) QSKIP("cannot mount the FUSE file system");
    test::TempTree lists;
    const std::string mine = lists.Path("window.pelorin").string();
    VerifyWindow window;
    window.show();
    QTest::mouseClick(Child<QRadioButton>(window, "manifestTask"), Qt::LeftButton);
    Child<QLineEdit>(window, "folder")->setText(Q(drive.Root()));
    Child<QLineEdit>(window, "output")->setText(Q(mine));
    auto* resume = Child<QPushButton>(window, "resume");
    QTest::mouseClick(Child<QPushButton>(window, "start"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(JournalLines(state_->Root()) >= kHeld, 60000);
    QTest::mouseClick(Child<QPushButton>(window, "stop"), Qt::LeftButton);
    QVERIFY(!std::filesystem::exists(mine));
    QTRY_VERIFY_WITH_TIMEOUT(resume->isEnabled(), 10000);
    // Another destination is another run.
    Child<QLineEdit>(window, "output")->setText(Q(lists.Path("elsewhere.pelorin").string()));
    QTRY_VERIFY_WITH_TIMEOUT(!resume->isEnabled(), 10000);
    Child<QLineEdit>(window, "output")->setText(Q(mine));
    QTRY_VERIFY_WITH_TIMEOUT(resume->isEnabled(), 10000);
    drive.daemon.Signal(SIGUSR2);
    QTest::qWait(500);
    QTest::mouseClick(resume, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 30000);
    QCOMPARE(window.Session().Made()->filesKept, static_cast<std::uint64_t>(kHeld));
    QVERIFY2(Child<QLabel>(window, "status")->text().contains(QStringLiteral("Retomado:")),
             qPrintable(Child<QLabel>(window, "status")->text()));
    const std::string theirs = lists.Path("scan.pelorin").string();
    QProcess scan;
    scan.start(QStringLiteral(PELORIN_SCAN_PATH), {QStringLiteral("--manifest"), Q(theirs), Q(drive.Root())});
    QVERIFY(scan.waitForFinished(30000));
    QCOMPARE(scan.exitCode(), 0);
    const QByteArray manifest = Contents(theirs);
    QVERIFY(manifest.contains("f39"));
    QCOMPARE(Contents(mine), manifest);
  }

 private:
  static bool CanMount() {
    return !std::string_view(STALL_FUSE_PATH).empty() && ::geteuid() == 0 && ::access("/dev/fuse", R_OK | W_OK) == 0;
  }

  std::unique_ptr<test::TempTree> state_;
};

}  // namespace
}  // namespace pelorin

QTEST_MAIN(pelorin::VerifyResumeCases)
#include "verify_resume_test.moc"
