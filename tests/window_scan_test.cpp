// The window's scans as a user starts and stops them, by clicks and keys:
// the CRC shown and copied, a stop, a file or drive that cannot be read, a
// worker that cannot be had, a drive that stops answering, and a thousand
// stops at random moments.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>
#include <csignal>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "crc32.h"
#include "format_count.h"
#include "fuse_daemon.h"
#include "gauge.h"
#include "scan_state.h"
#include "temp_tree.h"
#include "thread_limit.h"
#include "upelorin.h"
#include "window_fixture.h"

namespace pelorin::test {
namespace {

// Closes every message box that shows while it lives, noting its text.
class MessageCloser {
 public:
  MessageCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts_.push_back(box->text());
        box->button(QMessageBox::Ok)->click();
      }
    });
    timer_.start(10);
  }
  [[nodiscard]] const QStringList& Texts() const { return texts_; }

 private:
  QTimer timer_;
  QStringList texts_;
};

// The window's hand-off from its workers.
QtSynchronizer& SynchronizerOf(QWidget& window) {
  for (QObject* child : window.children())
    if (auto* synchronizer = dynamic_cast<QtSynchronizer*>(child)) return *synchronizer;
  qFatal("the window has no synchronizer");
}

}  // namespace

class WindowScanTest : public WindowCases {
  Q_OBJECT

  void WaitUntilReady(Tfprincipal& window) {
    QTRY_VERIFY_WITH_TIMEOUT(
        Child<QPushButton>(window, "biniciar")->isEnabled() && ScanState.worker && ScanState.worker->Finished(), 20000);
  }

  void WaitUntilScanning() { QTRY_VERIFY_WITH_TIMEOUT(ScanState.busy.load() && ScanState.byteCount.load() > 0, 10000); }

 private slots:
  void startScansTheFixtureDriveAndCopyCopiesTheCrc() {
    FixtureDrive drive;
    if (!drive.Mounted()) QSKIP("needs root and permission to mount tmpfs");
    drive.Tree().File("a", test::RandomBytes(300000, 1));
    drive.Tree().Dir("sub");
    drive.Tree().File("sub/b", test::RandomBytes(16384, 2));
    drive.Tree().File(".hidden", "hidden");
    const test::Expected expected = test::ExpectedScan(drive.Tree().Root());
    Tfprincipal& window = OpenWindow();
    SelectDriveOf(window, drive.Tree().Root());
    QApplication::clipboard()->setText(QStringLiteral("old"));
    QTest::mouseClick(Child<QPushButton>(window, "biniciar"), Qt::LeftButton);
    WaitUntilReady(window);
    QCOMPARE(Child<QLabel>(window, "Lcrc")->text(), QString::fromStdString(FormatCrc(expected.crc)));
    QCOMPARE(Child<QLabel>(window, "Lbytesproc")->text(), QString::fromStdString(FormatCount(expected.bytes)));
    auto* gauge = Child<TGauge>(window, "barra");
    QCOMPARE(gauge->Progress(), gauge->MaxValue());
    QVERIFY(gauge->MaxValue() > 0);
    QVERIFY(!Child<QPushButton>(window, "bparar")->isEnabled());
    QApplication::setActiveWindow(&window);
    QTRY_VERIFY(window.isActiveWindow());
    QTest::keyClick(&window, Qt::Key_C, Qt::AltModifier);  // a mnemonic clicks after a short flash
    QTRY_COMPARE(QApplication::clipboard()->text(), QString::fromStdString(FormatCrc(expected.crc)));
  }

  void enterStartsAndStopLeavesNoCrc() {
    FixtureDrive drive(test::Room::kForLongFiles);
    if (!drive.Mounted()) QSKIP(test::kNeedsRoomForLongFiles);
    drive.Tree().LongFile("huge", std::int64_t{1} << 40);
    Tfprincipal& window = OpenWindow();
    SelectDriveOf(window, drive.Tree().Root());
    QApplication::setActiveWindow(&window);
    QTest::keyClick(&window, Qt::Key_Return);
    QVERIFY(!Child<QPushButton>(window, "biniciar")->isEnabled());
    QVERIFY(Child<QPushButton>(window, "bparar")->isEnabled());
    WaitUntilScanning();
    // The timer shows the count while it grows.
    QVERIFY(Child<QTimer>(window, "Timer1")->isActive());
    QTRY_VERIFY(Child<QLabel>(window, "Lbytesproc")->text() != QStringLiteral("0"));
    tthread2* const running = ScanState.worker.get();
    window.biniciarClick();  // by any route, a second Start does nothing
    QCOMPARE(ScanState.worker.get(), running);
    QTest::mouseClick(Child<QPushButton>(window, "bparar"), Qt::LeftButton);
    WaitUntilReady(window);
    QVERIFY(Child<QLabel>(window, "Lcrc")->text().isEmpty());
    QVERIFY(Child<TGauge>(window, "barra")->PercentDone() < 100);
    QVERIFY(!Child<QTimer>(window, "Timer1")->isActive());
    QTest::mouseClick(Child<QPushButton>(window, "bcopiar"), Qt::LeftButton);
    QCOMPARE(QApplication::clipboard()->text(), QString());
  }

  void aFileThatCannotBeReadShowsTheMessageAndNoCrc() {
    FixtureDrive drive;
    if (!drive.Mounted()) QSKIP("needs root and permission to mount tmpfs");
    drive.Tree().File("readable", "fine");
    drive.Tree().File("locked", "secret");
    ::chmod(drive.Tree().Path("locked").c_str(), 0);
    Tfprincipal& window = OpenWindow();
    SelectDriveOf(window, drive.Tree().Root());
    QString text;
    QString title;
    bool startEnabledUnderBox = false;
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        text = box->text();
        title = box->windowTitle();
        startEnabledUnderBox = Child<QPushButton>(window, "biniciar")->isEnabled();
        QVERIFY(box->icon() == QMessageBox::NoIcon);
        box->button(QMessageBox::Ok)->click();
      }
    });
    closer.start(10);
    {
      test::ScopedNoDacOverride asOrdinaryUser;  // the worker inherits it
      QTest::mouseClick(Child<QPushButton>(window, "biniciar"), Qt::LeftButton);
      WaitUntilReady(window);
    }
    QCOMPARE(text, QStringLiteral("Erro de Leitura!"));
    QCOMPARE(title, QStringLiteral("Pelorin"));
    QVERIFY(startEnabledUnderBox);
    QVERIFY(Child<QLabel>(window, "Lcrc")->text().isEmpty());
  }

  // Nothing read is no result: a letter whose file system went away after
  // the table was read, and a Start with no drive selected, end with the
  // message and no CRC, not as an empty drive.
  void aDriveGoneOrNoDriveSelectedIsAReadError() {
    for (const bool gone : {true, false}) {
      auto drive = std::make_unique<FixtureDrive>();
      if (!drive->Mounted()) QSKIP("needs root and permission to mount tmpfs");
      drive->Tree().File("gone", "never read");
      Tfprincipal& window = OpenWindow();
      if (gone) {
        SelectDriveOf(window, drive->Tree().Root());
        drive.reset();  // unmounted and removed
      } else {
        Child<QComboBox>(window, "CBdrive")->setCurrentIndex(-1);
      }
      Child<QLabel>(window, "Lcrc")->setText(QStringLiteral("stale"));
      const MessageCloser messages;
      QTest::mouseClick(Child<QPushButton>(window, "biniciar"), Qt::LeftButton);
      WaitUntilReady(window);
      QCOMPARE(messages.Texts(), QStringList{QStringLiteral("Erro de Leitura!")});
      QVERIFY(Child<QLabel>(window, "Lcrc")->text().isEmpty());
      // No drive means the current directory's for the disk-space query.
      if (gone) QCOMPARE(Child<TGauge>(window, "barra")->MaxValue(), 0);
      window_.reset();
    }
  }

  // Enter scans, and after the result Enter scans again: the focus goes to
  // Stop during the scan and back to Start after it, never to Close.
  void enterAfterAScanScansAgainAndTheWindowStaysOpen() {
    FixtureDrive drive;
    if (!drive.Mounted()) QSKIP("needs root and permission to mount tmpfs");
    drive.Tree().File("a", test::RandomBytes(200000, 5));
    const QString expected = QString::fromStdString(FormatCrc(test::ExpectedScan(drive.Tree().Root()).crc));
    Tfprincipal& window = OpenWindow();
    SelectDriveOf(window, drive.Tree().Root());
    QApplication::setActiveWindow(&window);
    QTRY_VERIFY(window.isActiveWindow());
    auto pressEnter = [&] {
      QWidget* focused = QApplication::focusWidget();
      QTest::keyClick(focused != nullptr ? focused : &window, Qt::Key_Return);
    };
    for (int scan = 1; scan <= 2; ++scan) {
      const tthread2* before = ScanState.worker.get();
      pressEnter();
      QVERIFY2(window.isVisible(), "Enter closed the window");
      QVERIFY(ScanState.worker.get() != before);
      QCOMPARE(QApplication::focusWidget(), Child<QPushButton>(window, "bparar"));
      WaitUntilReady(window);
      QCOMPARE(Child<QLabel>(window, "Lcrc")->text(), expected);
      QCOMPARE(QApplication::focusWidget(), Child<QPushButton>(window, "biniciar"));
    }
  }

  // Once the window closes, the completion step never runs: the worker stays
  // in its hand-off until the window (in the program: the process) is gone.
  void closingDuringAScanNeverRunsTheCompletionStep() {
    FixtureDrive drive(test::Room::kForLongFiles);
    if (!drive.Mounted()) QSKIP(test::kNeedsRoomForLongFiles);
    drive.Tree().LongFile("huge", std::int64_t{1} << 40);
    Tfprincipal& window = OpenWindow();
    SelectDriveOf(window, drive.Tree().Root());
    QTest::mouseClick(Child<QPushButton>(window, "biniciar"), Qt::LeftButton);
    WaitUntilScanning();
    QApplication::setActiveWindow(&window);
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(!window.isVisible());
    QTRY_COMPARE(SynchronizerOf(window).RefusedSteps(), 1);  // stopped, and handed over
    QVERIFY2(!Child<QPushButton>(window, "biniciar")->isEnabled(), "the completion step ran");
    QVERIFY(!ScanState.worker->Finished());
    window_.reset();
    ScanState.worker->WaitFor();
    QVERIFY(ScanState.worker->Finished());
  }

  // Under a limit on threads the worker cannot be created: the system's
  // message shows, and the window is idle again, ready for the next Start.
  void aWorkerThatCannotBeCreatedLeavesTheWindowIdle() {
    FixtureDrive drive;
    if (!drive.Mounted()) QSKIP("needs root and permission to mount tmpfs");
    drive.Tree().File("a", "abc");
    const QString expected = QString::fromStdString(FormatCrc(test::ExpectedScan(drive.Tree().Root()).crc));
    Tfprincipal& window = OpenWindow();
    SelectDriveOf(window, drive.Tree().Root());
    auto* start = Child<QPushButton>(window, "biniciar");
    const MessageCloser messages;
    {
      const test::ScopedThreadLimit limit;
      if (!limit.Active()) QSKIP("cannot limit this process's threads (no pids cgroup)");
      QTest::mouseClick(start, Qt::LeftButton);
    }
    QCOMPARE(messages.Texts().size(), 1);
    QVERIFY(!messages.Texts().front().isEmpty());
    QVERIFY(start->isEnabled());
    QVERIFY(!Child<QPushButton>(window, "bparar")->isEnabled());
    QVERIFY(!Child<QTimer>(window, "Timer1")->isActive());
    QVERIFY(!ScanState.busy.load());
    QTest::mouseClick(start, Qt::LeftButton);
    WaitUntilReady(window);
    QCOMPARE(Child<QLabel>(window, "Lcrc")->text(), expected);
  }

  // A FUSE drive whose daemon stops answering: the window still opens at
  // once, Start returns at once, and Esc closes it at once.
  void aDriveThatStopsAnsweringNeverFreezesTheWindow() {
#ifndef HANG_FUSE_PATH
    QSKIP("built without libfuse3");
#else
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) QSKIP("needs root and /dev/fuse");
    test::TempTree tree;
    tree.Dir("net");
    const std::string mountPoint = tree.Path("net").string();
    test::FuseDaemon daemon(HANG_FUSE_PATH, mountPoint);
    if (!daemon.Mounted()) QSKIP("cannot mount the FUSE file system");
    daemon.Signal(SIGUSR1);  // from now on it never answers

    QElapsedTimer clock;
    clock.start();
    Tfprincipal& window = OpenWindow();
    QVERIFY2(clock.elapsed() < 4000, "the window waited on the drive to appear");
    SelectDriveOf(window, mountPoint);
    clock.restart();
    QTest::mouseClick(Child<QPushButton>(window, "biniciar"), Qt::LeftButton);
    QTest::qWait(100);  // ticks run meanwhile
    QApplication::setActiveWindow(&window);
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(!window.isVisible());
    QVERIFY2(clock.elapsed() < 1000, "Start or Esc waited on the drive");

    daemon.Kill();  // the waiting requests fail, and the worker ends its scan
    QTRY_COMPARE_WITH_TIMEOUT(SynchronizerOf(window).RefusedSteps(), 1, 20000);
    window_.reset();
    ScanState.worker->WaitFor();
#endif
  }

  // Stop at random moments, a thousand times: never two walkers, never a
  // descriptor or thread left behind, the buttons always in step.
  void aThousandStartStopCyclesAtRandomMoments() {
    FixtureDrive drive(test::Room::kForLongFiles);
    if (!drive.Mounted()) QSKIP(test::kNeedsRoomForLongFiles);
    drive.Tree().File("small", "s");
    drive.Tree().LongFile("huge", std::int64_t{1} << 40);
    Tfprincipal& window = OpenWindow();
    SelectDriveOf(window, drive.Tree().Root());
    auto* start = Child<QPushButton>(window, "biniciar");
    auto* stop = Child<QPushButton>(window, "bparar");
    const auto fdsBefore = SettledDescriptors();
    const auto threadsBefore = CountEntries("/proc/self/task");
    QRandomGenerator random(42);
    for (int cycle = 0; cycle < 1000; ++cycle) {
      QVERIFY(start->isEnabled());
      QVERIFY(!stop->isEnabled());
      start->click();
      QVERIFY(!start->isEnabled());
      QVERIFY(stop->isEnabled());
      window.biniciarClick();  // never a second walker
      const auto wait = random.bounded(4);
      if (wait > 0) QTest::qWait(static_cast<int>(wait));
      // A Stop before the worker is under way is ignored: press until it takes.
      while (stop->isEnabled()) {
        stop->click();
        QTest::qWait(1);
      }
      WaitUntilReady(window);
      QVERIFY(!ScanState.busy.load());
      QVERIFY(Child<QLabel>(window, "Lcrc")->text().isEmpty());
    }
    ScanState.worker.reset();
    // Readers left behind by a stop close their files as their last read
    // returns: soon, but not necessarily before the window is ready again.
    QTRY_COMPARE(CountEntries("/proc/self/fd"), fdsBefore);
    // The disk-space queries' threads end once they have answered.
    QTRY_VERIFY(CountEntries("/proc/self/task") <= threadsBefore);
  }

  // 3 TiB used: more 1 KiB units than a 32-bit gauge takes. Start works,
  // the gauge moves, Stop works.
  void threeTebibytesOfUsedSpaceScanAndStop() {
    if (!test::CanMount()) QSKIP("needs root and permission to mount");
    test::TempTree tree;
    tree.Dir("mnt");
    const std::string image = tree.Path("disk.img").string();
    const std::string mountPoint = tree.Path("mnt").string();
    const std::string make =
        "truncate -s 4T '" + image + "' && mkfs.ext4 -q -F -m 0 -E lazy_itable_init=1,lazy_journal_init=1 '" + image +
        "' && mount -o loop '" + image + "' '" + mountPoint + "' && fallocate -l 3T '" + mountPoint + "/big'";
    const int made = std::system(make.c_str());
    test::ScopedMount mounted(mountPoint);  // unmounts, and so frees the loop device
    if (made != 0) QSKIP("cannot build a 3 TiB ext4 image here");
    Tfprincipal& window = OpenWindow();
    SelectDriveOf(window, mountPoint);
    QTest::mouseClick(Child<QPushButton>(window, "biniciar"), Qt::LeftButton);
    auto* gauge = Child<TGauge>(window, "barra");
    QTRY_VERIFY(gauge->MaxValue() >= (qint64(3) << 30));
    QTRY_VERIFY_WITH_TIMEOUT(gauge->Progress() > (qint64(1) << 20), 20000);  // over 1 GiB read
    QTest::mouseClick(Child<QPushButton>(window, "bparar"), Qt::LeftButton);
    WaitUntilReady(window);
    QVERIFY(Child<QLabel>(window, "Lcrc")->text().isEmpty());
    QVERIFY(gauge->PercentDone() < 100);
    window_.reset();
  }
};

}  // namespace pelorin::test

int main(int argc, char** argv) {
  return pelorin::test::RunInTheApplication<pelorin::test::WindowScanTest>(argc, argv);
}
#include "window_scan_test.moc"
