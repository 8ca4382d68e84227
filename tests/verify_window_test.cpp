// The verify window, driven through its real widgets: a manifest and a
// tree given on its command line, checked, shown, filtered and stopped.
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "check.h"
#include "check_job.h"
#include "directory_root.h"
#include "expected_list.h"
#include "fuse_daemon.h"
#include "manifest.h"
#include "result_table.h"
#include "scan.h"
#include "temp_tree.h"
#include "verify_window.h"

namespace pelorin {
namespace {

// A manifest of `root`, written by the library as pelorin-scan writes one.
void WriteManifest(const std::filesystem::path& root, const std::string& file) {
  ManifestWriter writer;
  QVERIFY(writer.Open(file, "test", false, {}));
  ScanRequest request;
  request.root = DirectoryRoot(root.string()).OpenRoot('C');
  request.records = &writer;
  ScanProgress progress;
  const ScanResult result = Scan(std::move(request), progress, std::stop_token{});
  QVERIFY(result.crc.has_value());
  QVERIFY(writer.Finish(*result.crc, progress.byteCount.load()));
}

// The library's own check of `root` against `list`: the window's oracle.
Differences LibraryCheck(const std::string& list, const std::filesystem::path& root) {
  const std::variant<Manifest, std::string> read = ReadExpectedList(list);
  const Manifest& expected = std::get<Manifest>(read);
  ManifestCheck check(expected);
  ScanRequest request;
  request.root = DirectoryRoot(root.string()).OpenRoot('C');
  PrepareCheck(expected, list, check, request);
  request.records = &check;
  ScanProgress progress;
  const ScanResult result = Scan(std::move(request), progress, std::stop_token{});
  return check.Finish(result.crc.value_or(0), static_cast<std::uint64_t>(progress.byteCount.load()));
}

// Each verdict's word and the paths the library gives it.
std::multimap<std::string, std::string> Expected(const Differences& differences) {
  std::multimap<std::string, std::string> rows;
  const auto add = [&rows](CheckRow::Verdict verdict, const std::string& path) {
    rows.emplace(std::string(VerdictWord(verdict)), path);
  };
  for (const auto& path : differences.damaged) add(CheckRow::Verdict::kDamaged, path);
  for (const auto& path : differences.modified) add(CheckRow::Verdict::kModified, path);
  for (const auto& path : differences.changed) add(CheckRow::Verdict::kChanged, path);
  for (const auto& moved : differences.moved) add(CheckRow::Verdict::kMoved, moved.to + " (de " + moved.from + ")");
  for (const auto& path : differences.missing) add(CheckRow::Verdict::kMissing, path);
  for (const auto& path : differences.added) add(CheckRow::Verdict::kNew, path);
  for (const auto& file : differences.unreadable) add(CheckRow::Verdict::kUnreadable, file.path);
  for (const auto& path : differences.unchecked) add(CheckRow::Verdict::kUnchecked, path);
  return rows;
}

// What the table shows: each row's word and path.
std::multimap<std::string, std::string> Shown(const QAbstractItemModel& model) {
  std::multimap<std::string, std::string> rows;
  for (int row = 0; row < model.rowCount(); ++row)
    rows.emplace(model.index(row, 0).data().toString().toStdString(),
                 model.index(row, 1).data().toString().toStdString());
  return rows;
}

template <typename T>
T* Child(QWidget& window, const char* name) {
  T* child = window.findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr) qFatal("no child %s", name);
  return child;
}

// A tree of three files with its manifest beside it, then one file damaged
// (other bytes, the same time), one gone and one new.
struct DamagedCopy {
  test::TempTree tree;
  test::TempTree lists;
  std::string manifest = lists.Path("copy.pelorin").string();

  DamagedCopy() {
    tree.File("kept.txt", "kept as it was\n");
    tree.Dir("photos");
    tree.File("photos/damaged.jpg", "the bytes of a photo\n");
    tree.File("photos/gone.jpg", "a photo that will go\n");
    WriteManifest(tree.Root(), manifest);
    struct stat before {};
    const std::string damaged = tree.Path("photos/damaged.jpg").string();
    ::stat(damaged.c_str(), &before);
    tree.File("photos/damaged.jpg", "the bytez of a photo\n");
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ::utimensat(AT_FDCWD, damaged.c_str(), times, 0);
    std::filesystem::remove(tree.Path("photos/gone.jpg"));
    tree.File("new.txt", "not in the list\n");
  }
};

class VerifyWindowCases : public QObject {
  Q_OBJECT

 private slots:
  void rowsAndSummaryAreTheLibrarysDifferences() {
    DamagedCopy copy;
    const Differences differences = LibraryCheck(copy.manifest, copy.tree.Root());
    QCOMPARE(differences.damaged.size(), 1U);  // the fixture is what it means to be
    QCOMPARE(differences.missing.size(), 1U);
    QCOMPARE(differences.added.size(), 1U);

    VerifyWindow window(QString::fromStdString(copy.manifest), QString::fromStdString(copy.tree.Root().string()));
    window.show();
    window.StartCheck();
    QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 20000);
    auto* table = Child<QTableView>(window, "results");
    QCOMPARE(Shown(*table->model()), Expected(differences));
    // One count per verdict, each the library's.
    const QString summary = Child<QLabel>(window, "summary")->text();
    QVERIFY2(summary.contains(QStringLiteral("%1 danificado").arg(differences.damaged.size())), qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("%1 em falta").arg(differences.missing.size())), qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("%1 novo").arg(differences.added.size())), qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("%1 modificados").arg(differences.modified.size())), qPrintable(summary));
    QVERIFY2(summary.startsWith(QStringLiteral("%1 na lista").arg(differences.files)), qPrintable(summary));

    // The text filter keeps the rows whose path holds it, whatever the case.
    Child<QLineEdit>(window, "filter")->setText(QStringLiteral("PHOTOS/"));
    std::multimap<std::string, std::string> photos;
    for (const auto& [word, path] : Expected(differences))
      if (path.find("photos/") != std::string::npos) photos.emplace(word, path);
    QCOMPARE(Shown(*table->model()), photos);
    Child<QLineEdit>(window, "filter")->clear();
    QCOMPARE(Shown(*table->model()), Expected(differences));
  }

  void onlyProblemsIsOnAtFirst() {
    VerifyWindow window;
    QVERIFY(Child<QCheckBox>(window, "onlyProblems")->isChecked());
    QVERIFY(!Child<QPushButton>(window, "start")->isEnabled());  // no list yet
    QVERIFY(!Child<QPushButton>(window, "stop")->isEnabled());
  }

  void everyControlHasAnAccessibleName() {
    VerifyWindow window;
    const QList<QWidget*> controls = window.findChildren<QWidget*>();
    int named = 0;
    for (QWidget* control : controls) {
      if (control->objectName().isEmpty() || control->objectName().startsWith(QLatin1String("qt_"))) continue;
      QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
      ++named;
    }
    QVERIFY(named >= 12);
  }

  // A FUSE drive whose daemon stops answering mid-check: the window still
  // answers, and Stop ends the job at once.
  void stopDuringAHungDriveLeavesTheWindowAnswering() {
#ifndef HANG_FUSE_PATH
    QSKIP("built without libfuse3");
#else
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) QSKIP("needs root and /dev/fuse");
    test::TempTree mount;
    test::TempTree lists;
    const std::string mountPoint = mount.Root().string();
    test::FuseDaemon daemon(HANG_FUSE_PATH, mountPoint);
    if (!daemon.Mounted()) QSKIP("cannot mount the FUSE file system");
    const std::string manifest = lists.Path("hung.pelorin").string();
    WriteManifest(mount.Root(), manifest);
    daemon.Signal(SIGUSR1);  // from here every request waits

    VerifyWindow window(QString::fromStdString(manifest), QString::fromStdString(mountPoint));
    window.show();
    window.StartCheck();
    QCOMPARE(window.Session().Current(), VerifySession::State::kRunning);
    // The window's thread goes on: its timer ticks, its status is redrawn.
    QTest::qWait(500);
    QVERIFY(window.Session().Current() == VerifySession::State::kRunning);
    auto* stop = Child<QPushButton>(window, "stop");
    QVERIFY(stop->isEnabled());
    QTest::mouseClick(stop, Qt::LeftButton);
    QCOMPARE(window.Session().Current(), VerifySession::State::kStopped);
    QVERIFY(Child<QPushButton>(window, "start")->isEnabled());
    QVERIFY(Child<QLabel>(window, "status")->text().startsWith(QStringLiteral("Parado")));
    // Killing the daemon fails what waits on it: the job's thread ends by
    // itself, and tells no one.
    daemon.Kill();
    QTest::qWait(200);
    QCOMPARE(window.Session().Current(), VerifySession::State::kStopped);
#endif
  }
};

}  // namespace
}  // namespace pelorin

QTEST_MAIN(pelorin::VerifyWindowCases)
#include "verify_window_test.moc"
