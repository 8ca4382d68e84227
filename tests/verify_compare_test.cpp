// The verify window's compare of two folders, driven through its real
// widgets: its rows, counts and export are the terminal tool's, and a
// folder that is none is said.
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QtTest>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "check.h"
#include "result_table.h"
#include "scan.h"
#include "temp_tree.h"
#include "verify_cases.h"
#include "verify_widgets.h"
#include "verify_window.h"

namespace pelorin {
namespace {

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
using verify_cases::ExportAndWait;
using verify_cases::RunScan;
using verify_cases::Shown;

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

class VerifyCompareCases : public QObject {
  Q_OBJECT

 private slots:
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
};

}  // namespace
}  // namespace pelorin

QTEST_MAIN(pelorin::VerifyCompareCases)
#include "verify_compare_test.moc"
