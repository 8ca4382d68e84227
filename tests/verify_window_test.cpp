// The verify window, driven through its real widgets: a manifest and a
// tree given on its command line, checked, shown, filtered and stopped.
#include <QAbstractItemModel>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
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

// What the table shows: each row's word and path.
std::multimap<std::string, std::string> Shown(const QAbstractItemModel& model) {
  std::multimap<std::string, std::string> rows;
  for (int row = 0; row < model.rowCount(); ++row)
    rows.emplace(model.index(row, 0).data().toString().toStdString(),
                 model.index(row, 1).data().toString().toStdString());
  return rows;
}

// What the terminal tool says and writes, run as a user would.
int RunScan(const QStringList& arguments) {
  QProcess scan;
  scan.start(QStringLiteral(PELORIN_SCAN_PATH), arguments);
  if (!scan.waitForFinished(30000)) return -1;
  return scan.exitCode();
}

// The same, with what it prints on its standard output.
QByteArray ScanOutput(const QStringList& arguments, int& status) {
  QProcess scan;
  scan.start(QStringLiteral(PELORIN_SCAN_PATH), arguments);
  status = scan.waitForFinished(30000) ? scan.exitCode() : -1;
  return scan.readAllStandardOutput();
}

// Each verdict's word and the paths pelorin-scan's --json gives it, as
// Expected gives the library's.
std::multimap<std::string, std::string> FromJson(const QJsonObject& json) {
  std::multimap<std::string, std::string> rows;
  const auto each = [&](const char* key, CheckRow::Verdict verdict) {
    for (const auto& value : json.value(QLatin1String(key)).toArray()) {
      std::string path = value.isObject() ? value.toObject().value(QLatin1String("path")).toString().toStdString()
                                          : value.toString().toStdString();
      rows.emplace(std::string(VerdictWord(verdict)), path);
    }
  };
  each("damaged", CheckRow::Verdict::kDamaged);
  each("modified", CheckRow::Verdict::kModified);
  each("changed", CheckRow::Verdict::kChanged);
  for (const auto& value : json.value(QLatin1String("moved")).toArray()) {
    const QJsonObject moved = value.toObject();
    rows.emplace(std::string(VerdictWord(CheckRow::Verdict::kMoved)),
                 moved.value(QLatin1String("to")).toString().toStdString() + " (de " +
                     moved.value(QLatin1String("from")).toString().toStdString() + ")");
  }
  each("missing", CheckRow::Verdict::kMissing);
  each("new", CheckRow::Verdict::kNew);
  each("unreadable", CheckRow::Verdict::kUnreadable);
  each("unchecked", CheckRow::Verdict::kUnchecked);
  return rows;
}

using test::Child;
using test::Contents;
using test::Q;

// Exports the window's rows to `file` and waits for the export's thread:
// whether the report was put in place.
bool ExportAndWait(VerifyWindow& window, const QString& file) {
  if (!window.ExportTo(file)) return false;
  return QTest::qWaitFor([&window] { return window.Session().Exported() != VerifySession::Export::kWriting; }, 20000) &&
         window.Session().Exported() == VerifySession::Export::kWritten;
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

// Two folders, the second a copy of the first with one file damaged
// (other bytes, the same time), one moved, one gone and one new.
struct DamagedTwin {
  test::TempTree first;
  test::TempTree second;
  test::TempTree lists;

  DamagedTwin() {
    for (const test::TempTree* tree : {&first, &second}) {
      tree->File("kept.txt", "kept as it was\n");
      tree->Dir("photos");
      tree->Dir("old");
      tree->File("photos/damaged.jpg", "the bytes of a photo\n");
      tree->File("photos/gone.jpg", "a photo that will go\n");
      tree->File("old/moved.txt", "a file put elsewhere\n");
    }
    // The copy's times are the first's, as a copy that keeps them makes.
    for (const char* name : {"kept.txt", "photos/damaged.jpg", "old/moved.txt"}) {
      struct stat before {};
      ::stat(first.Path(name).c_str(), &before);
      if (std::string_view(name) == "photos/damaged.jpg") second.File(name, "the bytez of a photo\n");
      const timespec times[2] = {before.st_atim, before.st_mtim};
      ::utimensat(AT_FDCWD, second.Path(name).c_str(), times, 0);
    }
    second.Dir("new");
    std::filesystem::rename(second.Path("old/moved.txt"), second.Path("new/moved.txt"));
    std::filesystem::remove(second.Path("photos/gone.jpg"));
    second.File("new.txt", "not in the first\n");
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

  // A manifest made in the window, with a strong hash and a pattern, is
  // the one pelorin-scan --manifest makes of the same tree, and the tree
  // checks clean against it.
  void manifestMadeInTheWindowIsTheTerminalTools() {
    struct Case {
      int hash;  // in the chooser: none, sha256, blake3
      const char* name;
      const char* patterns;
    };
    for (const Case& each :
         {Case{0, nullptr, ""}, Case{1, "sha256", "*.tmp\n"}, Case{2, "blake3", "*.tmp\n/cache/\n"}}) {
      test::TempTree tree;
      test::TempTree lists;
      tree.File("a.txt", "alpha\n");
      tree.File("left.tmp", "left out\n");
      tree.Dir("cache");
      tree.File("cache/c.bin", "cached\n");
      tree.Dir("sub");
      tree.File("sub/b.txt", "beta\n");
      VerifyWindow window;
      window.show();
      auto* manifestTask = Child<QRadioButton>(window, "manifestTask");
      QTest::mouseClick(manifestTask, Qt::LeftButton);
      QVERIFY(manifestTask->isChecked());
      QVERIFY(!Child<QLineEdit>(window, "list")->isVisible());
      QVERIFY(Child<QLineEdit>(window, "output")->isVisible());
      auto* start = Child<QPushButton>(window, "start");
      QVERIFY(!start->isEnabled());  // no folder, nowhere to write
      Child<QLineEdit>(window, "folder")->setText(Q(tree.Root().string()));
      const std::string mine = lists.Path("window.pelorin").string();
      Child<QLineEdit>(window, "output")->setText(Q(mine));
      Child<QComboBox>(window, "hash")->setCurrentIndex(each.hash);
      Child<QPlainTextEdit>(window, "exclusions")->setPlainText(QString::fromLatin1(each.patterns));
      QVERIFY(start->isEnabled());
      QTest::mouseClick(start, Qt::LeftButton);
      QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 20000);
      QVERIFY2(Child<QLabel>(window, "status")->text().startsWith(QStringLiteral("Manifesto gravado:")),
               qPrintable(Child<QLabel>(window, "status")->text()));

      const std::string theirs = lists.Path("scan.pelorin").string();
      QStringList arguments{QStringLiteral("--manifest"), Q(theirs)};
      if (each.name != nullptr) arguments << QStringLiteral("--hash") << QString::fromLatin1(each.name);
      for (const QString& pattern : QString::fromLatin1(each.patterns).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        arguments << QStringLiteral("--exclude") << pattern;
      arguments << Q(tree.Root().string());
      QCOMPARE(RunScan(arguments), 0);
      const QByteArray manifest = Contents(theirs);
      QVERIFY(manifest.contains("sub/b.txt"));
      QCOMPARE(manifest.contains("left.tmp"), each.patterns[0] == '\0');
      QCOMPARE(Contents(mine), manifest);
      // Checked in the window, the tree's patterns applied again.
      QTest::mouseClick(Child<QRadioButton>(window, "checkTask"), Qt::LeftButton);
      Child<QLineEdit>(window, "list")->setText(Q(mine));
      QTest::mouseClick(start, Qt::LeftButton);
      QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 20000);
      QVERIFY2(Child<QLabel>(window, "status")->text().startsWith(QStringLiteral("Tudo confere.")),
               qPrintable(Child<QLabel>(window, "status")->text()));
      // Every file line of the manifest (no comment) is a match.
      std::uint64_t fileLines = 0;
      for (const QByteArray& line : manifest.split('\n'))
        if (!line.isEmpty() && !line.startsWith(';')) ++fileLines;
      QVERIFY(fileLines >= 2U);
      QCOMPARE(window.Session().Outcome()->counts.Of(CheckRow::Verdict::kMatch), fileLines);
    }
  }

  // A pattern that is wrong is said, and no manifest is left.
  void aWrongPatternWritesNoManifest() {
    test::TempTree tree;
    test::TempTree lists;
    tree.File("a.txt", "alpha\n");
    VerifyWindow window;
    window.show();
    Child<QRadioButton>(window, "manifestTask")->setChecked(true);
    Child<QLineEdit>(window, "folder")->setText(Q(tree.Root().string()));
    const std::string mine = lists.Path("window.pelorin").string();
    Child<QLineEdit>(window, "output")->setText(Q(mine));
    Child<QPlainTextEdit>(window, "exclusions")->setPlainText(QStringLiteral("*.tmp\n!/\n"));
    const int refused =
        RunScan({QStringLiteral("--manifest"), Q(lists.Path("scan.pelorin").string()), QStringLiteral("--exclude"),
                 QStringLiteral("*.tmp"), QStringLiteral("--exclude"), QStringLiteral("!/"), Q(tree.Root().string())});
    window.StartCheck();
    QTRY_VERIFY_WITH_TIMEOUT(window.Session().Current() != VerifySession::State::kRunning, 20000);
    // The terminal tool refuses the pattern; so does the window, and says it.
    QCOMPARE(refused, 2);
    QCOMPARE(window.Session().Current(), VerifySession::State::kFailed);
    QVERIFY2(Child<QLabel>(window, "status")->text().startsWith(QStringLiteral("Um padrão de exclusão está errado")),
             qPrintable(Child<QLabel>(window, "status")->text()));
    QVERIFY(!std::filesystem::exists(mine));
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

  // Two folders compared in the window: its rows are those of
  // pelorin-scan --compare --json, its counts too, and its export is the
  // terminal tool's --report byte for byte.
  void compareIsTheTerminalTools() {
    DamagedTwin twin;
    const QString first = Q(twin.first.Root().string());
    const QString second = Q(twin.second.Root().string());
    int status = 0;
    const QByteArray json = ScanOutput({QStringLiteral("--compare"), first, second, QStringLiteral("--json")}, status);
    QCOMPARE(status, 3);  // differences found
    const QJsonObject said = QJsonDocument::fromJson(json).object();
    const std::multimap<std::string, std::string> expected = FromJson(said);
    for (const CheckRow::Verdict verdict :
         {CheckRow::Verdict::kDamaged, CheckRow::Verdict::kMoved, CheckRow::Verdict::kMissing, CheckRow::Verdict::kNew})
      QCOMPARE(expected.count(std::string(VerdictWord(verdict))), 1U);  // the fixture is what it means to be

    VerifyWindow window;
    window.show();
    QTest::mouseClick(Child<QRadioButton>(window, "compareTask"), Qt::LeftButton);
    QVERIFY(!Child<QLineEdit>(window, "list")->isVisible());
    QVERIFY(!Child<QLineEdit>(window, "output")->isVisible());
    QVERIFY(!Child<QCheckBox>(window, "everyFile")->isVisible());
    auto* start = Child<QPushButton>(window, "start");
    QCOMPARE(start->accessibleName(), QStringLiteral("Comparar"));
    QVERIFY(!start->isEnabled());  // no folders yet
    // Typed as a user would, and started with Enter.
    auto* original = Child<QLineEdit>(window, "original");
    QVERIFY(original->isVisible());
    original->setFocus();
    QTest::keyClicks(original, first);
    auto* folder = Child<QLineEdit>(window, "folder");
    QTest::keyClicks(folder, second);
    QVERIFY(start->isEnabled());
    QTest::keyClick(folder, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 20000);
    QVERIFY2(Child<QLabel>(window, "status")->text().startsWith(QStringLiteral("Há diferenças.")),
             qPrintable(Child<QLabel>(window, "status")->text()));
    QCOMPARE(Shown(*Child<QTableView>(window, "results")->model()), expected);

    // Each count is the terminal tool's; the matches are the first's files
    // that are none of the others.
    const CheckCounts& counts = window.Session().Outcome()->counts;
    const auto listed = [&said](const char* key) {
      return static_cast<std::uint64_t>(said.value(QLatin1String(key)).toArray().size());
    };
    QCOMPARE(counts.Of(CheckRow::Verdict::kDamaged), listed("damaged"));
    QCOMPARE(counts.Of(CheckRow::Verdict::kMoved), listed("moved"));
    QCOMPARE(counts.Of(CheckRow::Verdict::kMissing), listed("missing"));
    QCOMPARE(counts.Of(CheckRow::Verdict::kNew), listed("new"));
    const auto files = static_cast<std::uint64_t>(said.value(QLatin1String("files")).toInteger());
    QCOMPARE(counts.Of(CheckRow::Verdict::kMatch),
             files - listed("damaged") - listed("modified") - listed("changed") - listed("moved") - listed("missing"));
    const QString summary = Child<QLabel>(window, "summary")->text();
    QVERIFY2(summary.startsWith(QStringLiteral("%1 na primeira pasta:").arg(files)), qPrintable(summary));
    QVERIFY2(summary.contains(QStringLiteral("%1 danificado").arg(listed("damaged"))), qPrintable(summary));

    auto* exportButton = Child<QPushButton>(window, "export");
    QVERIFY(exportButton->isEnabled());
    const std::string mine = twin.lists.Path("window.csv").string();
    QVERIFY(ExportAndWait(window, Q(mine)));
    const std::string theirs = twin.lists.Path("scan.csv").string();
    QCOMPARE(RunScan({QStringLiteral("--compare"), first, second, QStringLiteral("--report"), Q(theirs)}), 3);
    const QByteArray report = Contents(theirs);
    QVERIFY(report.count("\r\n") >= 5);  // the header and four differences at least
    QCOMPARE(Contents(mine), report);
  }

  // A folder to compare that cannot be opened is said, and the window is
  // left ready for another.
  void aComparedFolderThatIsNoneIsSaid() {
    test::TempTree tree;
    VerifyWindow window;
    window.show();
    Child<QRadioButton>(window, "compareTask")->setChecked(true);
    Child<QLineEdit>(window, "original")->setText(Q(tree.Path("nowhere").string()));
    Child<QLineEdit>(window, "folder")->setText(Q(tree.Root().string()));
    window.StartCheck();
    QTRY_VERIFY_WITH_TIMEOUT(window.Session().Current() != VerifySession::State::kRunning, 20000);
    QCOMPARE(window.Session().Current(), VerifySession::State::kFailed);
    QVERIFY2(Child<QLabel>(window, "status")->text().startsWith(QStringLiteral("A pasta não pôde ser aberta")),
             qPrintable(Child<QLabel>(window, "status")->text()));
    QVERIFY(!Child<QPushButton>(window, "export")->isEnabled());
    QVERIFY(Child<QPushButton>(window, "start")->isEnabled());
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
