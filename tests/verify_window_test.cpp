// The verify window, driven through its real widgets: a manifest and a
// tree given on its command line, checked, shown, filtered and stopped.
#include <QAbstractItemModel>
#include <QAccessible>
#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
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
#include <string_view>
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
#include "verify_cases.h"
#include "verify_widgets.h"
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

using test::Child;
using test::Contents;
using test::Q;
using verify_cases::ExportAndWait;
using verify_cases::RunScan;
using verify_cases::Shown;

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

  // The export is the terminal tool's --report of the same list and tree,
  // byte for byte, whatever the table's filter; with "Todas as linhas",
  // its --report-all, and the matches are shown.
  void exportIsTheTerminalToolsReport() {
    struct Case {
      bool everyFile;
      const char* extra;  // pelorin-scan's matching option, if any
    };
    for (const Case& each : {Case{false, nullptr}, Case{true, "--report-all"}}) {
      DamagedCopy copy;
      VerifyWindow window(Q(copy.manifest), Q(copy.tree.Root().string()));
      window.show();
      auto* everyFile = Child<QCheckBox>(window, "everyFile");
      everyFile->setChecked(each.everyFile);
      QCOMPARE(Child<QCheckBox>(window, "onlyProblems")->isChecked(), !each.everyFile);
      QVERIFY(!Child<QPushButton>(window, "export")->isEnabled());  // nothing to export yet
      window.StartCheck();
      QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 20000);
      auto* table = Child<QTableView>(window, "results");
      const std::multimap<std::string, std::string> shown = Shown(*table->model());
      const auto matches = shown.count(std::string(VerdictWord(CheckRow::Verdict::kMatch)));
      QCOMPARE(matches, each.everyFile ? 1U : 0U);  // kept.txt
      // A filter narrows the table, never the export.
      Child<QLineEdit>(window, "filter")->setText(QStringLiteral("photos/"));
      QVERIFY(Child<QPushButton>(window, "export")->isEnabled());
      const std::string mine = copy.lists.Path("window.csv").string();
      QVERIFY(ExportAndWait(window, Q(mine)));
      QVERIFY2(Child<QLabel>(window, "status")->text().contains(QStringLiteral("Exportado:")),
               qPrintable(Child<QLabel>(window, "status")->text()));
      const std::string theirs = copy.lists.Path("scan.csv").string();
      QStringList arguments{QStringLiteral("--check"), Q(copy.manifest), QStringLiteral("--report"), Q(theirs)};
      if (each.extra != nullptr) arguments << QString::fromLatin1(each.extra);
      arguments << Q(copy.tree.Root().string());
      QCOMPARE(RunScan(arguments), 3);  // differences found
      const QByteArray report = Contents(theirs);
      QVERIFY(report.count("\r\n") >= 4);  // the header and three differences at least
      QCOMPARE(Contents(mine), report);
      // Written as every file is: a second export replaces the first whole.
      QVERIFY(ExportAndWait(window, Q(mine)));
      QCOMPARE(Contents(mine), report);
    }
  }

  // Ticked after a check that kept only problems, "Todas as linhas" checks
  // again and shows the matches.
  void everyFileAfterACheckShowsTheMatches() {
    DamagedCopy copy;
    VerifyWindow window(Q(copy.manifest), Q(copy.tree.Root().string()));
    window.show();
    window.StartCheck();
    QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 20000);
    auto* table = Child<QTableView>(window, "results");
    QCOMPARE(Shown(*table->model()).count("confere"), 0U);
    QTest::mouseClick(Child<QCheckBox>(window, "everyFile"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 20000);
    const std::multimap<std::string, std::string> shown = Shown(*table->model());
    QCOMPARE(shown.count(std::string(VerdictWord(CheckRow::Verdict::kMatch))), 1U);
    QCOMPARE(shown.find(std::string(VerdictWord(CheckRow::Verdict::kMatch)))->second, std::string("kept.txt"));
  }

  // A click on a column's header sorts by it; a second click the other way.
  void headerClickSortsByThatColumn() {
    DamagedCopy copy;
    VerifyWindow window(Q(copy.manifest), Q(copy.tree.Root().string()));
    window.show();
    Child<QCheckBox>(window, "everyFile")->setChecked(true);
    window.StartCheck();
    QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 20000);
    auto* table = Child<QTableView>(window, "results");
    QHeaderView* header = table->horizontalHeader();
    constexpr int pathColumn = static_cast<int>(ResultColumn::kPath);
    const auto paths = [table] {
      std::vector<QString> column;
      for (int row = 0; row < table->model()->rowCount(); ++row)
        column.push_back(table->model()->index(row, pathColumn).data().toString());
      return column;
    };
    const QPoint place(header->sectionViewportPosition(pathColumn) + header->sectionSize(pathColumn) / 2,
                       header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, place);
    std::vector<QString> ascending = paths();
    QVERIFY(ascending.size() >= 4U);
    QVERIFY(std::is_sorted(ascending.begin(), ascending.end()));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, place);
    std::vector<QString> descending = paths();
    std::reverse(descending.begin(), descending.end());
    QCOMPARE(descending, ascending);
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
      if (auto* line = qobject_cast<QLabel*>(control)) {
        // A line of text is read as it stands, and told what it is for.
        line->setText(QStringLiteral("3 na lista"));
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(line);
        QVERIFY(read != nullptr);
        QCOMPARE(read->text(QAccessible::Name), line->text());
        QVERIFY2(!read->text(QAccessible::Description).isEmpty(), qPrintable(control->objectName()));
        ++named;
        continue;
      }
      QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
      ++named;
    }
    QVERIFY(named >= 20);
  }

  // An export to a drive that stops answering: the window goes on and
  // says it is writing; Parar ends it as far as the window goes, and
  // closing the window mid-export never waits on the drive.
  void exportToAHungDriveLeavesTheWindowAnswering() {
#ifndef HANG_FUSE_PATH
    QSKIP("built without libfuse3");
#else
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) QSKIP("needs root and /dev/fuse");
    DamagedCopy copy;
    test::TempTree mount;
    test::FuseDaemon daemon(HANG_FUSE_PATH, mount.Root().string());
    if (!daemon.Mounted()) QSKIP("cannot mount the FUSE file system");
    auto window = std::make_unique<VerifyWindow>(Q(copy.manifest), Q(copy.tree.Root().string()));
    window->show();
    window->StartCheck();
    QTRY_COMPARE_WITH_TIMEOUT(window->Session().Current(), VerifySession::State::kDone, 20000);
    daemon.Signal(SIGUSR1);  // from here every request waits
    const QString hung = Q(mount.Path("report.csv").string());
    QVERIFY(window->ExportTo(hung));
    QCOMPARE(window->Session().Exported(), VerifySession::Export::kWriting);
    auto* status = Child<QLabel>(*window, "status");
    QVERIFY2(status->text().contains(QStringLiteral("Exportando")), qPrintable(status->text()));
    auto* exportButton = Child<QPushButton>(*window, "export");
    QVERIFY(!exportButton->isEnabled());  // one export at a time
    // The window's thread goes on: a timer of its own fires, the table
    // filters as it is typed into, while the drive holds the export.
    bool ticked = false;
    QTimer::singleShot(50, window.get(), [&ticked] { ticked = true; });
    QTRY_VERIFY_WITH_TIMEOUT(ticked, 5000);
    auto* table = Child<QTableView>(*window, "results");
    const int rows = table->model()->rowCount();
    QVERIFY(rows >= 3);
    QTest::keyClicks(Child<QLineEdit>(*window, "filter"), QStringLiteral("new.txt"));
    QCOMPARE(table->model()->rowCount(), 1);
    QCOMPARE(window->Session().Exported(), VerifySession::Export::kWriting);
    auto* stop = Child<QPushButton>(*window, "stop");
    QVERIFY(stop->isEnabled());
    QTest::mouseClick(stop, Qt::LeftButton);
    QCOMPARE(window->Session().Exported(), VerifySession::Export::kFailed);
    QVERIFY2(status->text().contains(QStringLiteral("foi parada")), qPrintable(status->text()));
    QVERIFY(exportButton->isEnabled());
    QVERIFY(!stop->isEnabled());
    // Again, and the window closed while the drive holds it: the close
    // returns, with the export's thread left to end by itself.
    QVERIFY(window->ExportTo(hung));
    window->close();
    window.reset();
    daemon.Kill();  // fails what waits on it: both threads end, telling no one
    QTest::qWait(200);
#endif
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
