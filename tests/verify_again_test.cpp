// The verify window's "Verificar de novo", driven through its real widgets:
// after a check, the selected rows' files are read again against the same
// list, and nothing else; a file repaired since leaves the problem rows,
// one still damaged stays, and the rows and counts are a full check's.
#include <QAbstractItemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QtTest>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "random_bytes.h"
#include "temp_tree.h"
#include "verify_widgets.h"
#include "verify_window.h"

namespace pelorin {
namespace {

using test::BytesReadSoFar;
using test::Child;
using test::Q;
using test::Shown;

// A file far larger than the rest: read by a full check, and by a check
// of rows that are not its never.
constexpr std::size_t kBigFile = std::size_t{4} << 20;

// Writes `contents` over `relative` and puts its modification time back:
// other bytes with the same time, as damage leaves them, or the first
// bytes back, as a repair from a backup does.
void Rewrite(const test::TempTree& tree, const char* relative, const std::string& contents) {
  const std::string path = tree.Path(relative).string();
  struct stat before {};
  QCOMPARE(::stat(path.c_str(), &before), 0);
  tree.File(relative, contents);
  const timespec times[2] = {before.st_atim, before.st_mtim};
  QCOMPARE(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Selects the table's rows whose path is one of `paths`: how many.
int Select(QTableView& table, const std::vector<QString>& paths) {
  QItemSelectionModel& selection = *table.selectionModel();
  selection.clearSelection();
  int selected = 0;
  for (int row = 0; row < table.model()->rowCount(); ++row) {
    const QString path = table.model()->index(row, 1).data().toString();
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) continue;
    selection.select(table.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ++selected;
  }
  return selected;
}

// A tree and its manifest, made by pelorin-scan, then damaged: two photos
// of other bytes with their times, a note edited, a file gone, one new.
struct DamagedTree {
  test::TempTree tree;
  test::TempTree lists;
  std::string manifest = lists.Path("tree.pelorin").string();
  bool made = false;

  DamagedTree() {
    tree.Dir("photos");
    tree.File("photos/a.jpg", "the bytes of photo a\n");
    tree.File("photos/b.jpg", "the bytes of photo b\n");
    tree.File("note.txt", "a note\n");
    tree.File("gone.txt", "a file that goes\n");
    tree.File("big.bin", test::RandomBytes(kBigFile, 38));
    QProcess scan;
    scan.start(QStringLiteral(PELORIN_SCAN_PATH), {QStringLiteral("--manifest"), Q(manifest), Q(tree.Root().string())});
    made = scan.waitForFinished(30000) && scan.exitCode() == 0;
    Rewrite(tree, "photos/a.jpg", "the bytez of photo a\n");
    Rewrite(tree, "photos/b.jpg", "the bytez of photo b\n");
    tree.File("note.txt", "a note, edited\n");
    const std::string note = tree.Path("note.txt").string();
    const timespec later[2] = {{0, UTIME_OMIT}, {std::time(nullptr) + 100, 0}};
    ::utimensat(AT_FDCWD, note.c_str(), later, 0);
    std::filesystem::remove(tree.Path("gone.txt"));
    tree.File("new.txt", "not in the list\n");
  }
};

class VerifyAgainCases : public QObject {
  Q_OBJECT

 private slots:
  // Rows of a photo repaired, one still damaged, a file put back and one
  // removed, checked again: the repaired and restored leave the rows, the
  // damaged stays, the removed is gone, the note not selected is as it
  // was; only their files are read, and the outcome is a full check's.
  void selectedRowsCheckedAgainAreAFullChecksRows() {
    DamagedTree damaged;
    QVERIFY(damaged.made);
    VerifyWindow window(Q(damaged.manifest), Q(damaged.tree.Root().string()));
    window.show();
    auto* again = Child<QPushButton>(window, "checkAgain");
    QVERIFY(!again->isEnabled());  // no check yet
    window.StartCheck();
    QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 20000);
    auto* table = Child<QTableView>(window, "results");
    const std::multimap<QString, QString> first = Shown(*table->model());
    QCOMPARE(first.size(), 5U);    // a, b damaged; the note modified; gone missing; new
    QVERIFY(!again->isEnabled());  // nothing selected
    QCOMPARE(window.Session().Outcome()->counts.Of(CheckRow::Verdict::kMatch), 1U);  // big.bin

    Rewrite(damaged.tree, "photos/a.jpg", "the bytes of photo a\n");
    damaged.tree.File("gone.txt", "a file that goes\n");
    std::filesystem::remove(damaged.tree.Path("new.txt"));
    const std::vector<QString> chosen = {QStringLiteral("photos/a.jpg"), QStringLiteral("photos/b.jpg"),
                                         QStringLiteral("gone.txt"), QStringLiteral("new.txt")};
    QCOMPARE(Select(*table, chosen), 4);
    QVERIFY(again->isEnabled());
    const std::uint64_t before = BytesReadSoFar();
    QTest::mouseClick(again, Qt::LeftButton);
    QCOMPARE(window.Session().Current(), VerifySession::State::kRunning);
    QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 20000);
    const std::uint64_t readAgain = BytesReadSoFar() - before;
    QVERIFY2(readAgain < kBigFile, qPrintable(QString::number(readAgain)));
    qInfo("checking 4 rows again read %llu bytes", static_cast<unsigned long long>(readAgain));
    std::multimap<QString, QString> rows = Shown(*table->model());
    QCOMPARE(rows.size(), 2U);
    std::vector<QString> paths;
    for (const auto& [word, path] : rows) paths.push_back(path);
    std::sort(paths.begin(), paths.end());
    QCOMPARE(paths, (std::vector<QString>{QStringLiteral("note.txt"), QStringLiteral("photos/b.jpg")}));
    const CheckCounts counts = window.Session().Outcome()->counts;
    QCOMPARE(counts.Of(CheckRow::Verdict::kDamaged), 1U);
    QCOMPARE(counts.Of(CheckRow::Verdict::kModified), 1U);
    QCOMPARE(counts.Of(CheckRow::Verdict::kMissing), 0U);
    QCOMPARE(counts.Of(CheckRow::Verdict::kNew), 0U);
    QCOMPARE(counts.Of(CheckRow::Verdict::kMatch), 3U);  // big.bin, a.jpg, gone.txt
    auto* status = Child<QLabel>(window, "status");
    QVERIFY2(status->text().contains(QStringLiteral("Verificadas de novo: 4 linhas")), qPrintable(status->text()));
    QVERIFY2(status->text().startsWith(QStringLiteral("Há diferenças.")), qPrintable(status->text()));
    const QString summary = Child<QLabel>(window, "summary")->text();

    // A full check of the same list and tree says the same, and reads it all.
    const std::uint64_t beforeFull = BytesReadSoFar();
    window.StartCheck();
    QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 20000);
    QVERIFY(BytesReadSoFar() - beforeFull >= kBigFile);
    QCOMPARE(Shown(*table->model()), rows);
    QCOMPARE(window.Session().Outcome()->counts.verdicts, counts.verdicts);
    QCOMPARE(Child<QLabel>(window, "summary")->text(), summary);

    // F5 in the table checks its selection again: the last damage repaired,
    // and the note's row selected too, which stays as it is.
    Rewrite(damaged.tree, "photos/b.jpg", "the bytes of photo b\n");
    QCOMPARE(Select(*table, {QStringLiteral("photos/b.jpg"), QStringLiteral("note.txt")}), 2);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_F5);
    QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 20000);
    rows = Shown(*table->model());
    QCOMPARE(rows.size(), 1U);
    QCOMPARE(rows.begin()->second, QStringLiteral("note.txt"));
    QCOMPARE(window.Session().Outcome()->counts.Of(CheckRow::Verdict::kDamaged), 0U);
    QCOMPARE(window.Session().Outcome()->counts.Of(CheckRow::Verdict::kMatch), 4U);
  }

  // Stopped at once, a check of rows again leaves them as they were.
  void aStoppedCheckAgainLeavesTheRows() {
    DamagedTree damaged;
    QVERIFY(damaged.made);
    VerifyWindow window(Q(damaged.manifest), Q(damaged.tree.Root().string()));
    window.show();
    window.StartCheck();
    QTRY_COMPARE_WITH_TIMEOUT(window.Session().Current(), VerifySession::State::kDone, 20000);
    auto* table = Child<QTableView>(window, "results");
    const std::multimap<QString, QString> first = Shown(*table->model());
    const CheckCounts counts = window.Session().Outcome()->counts;
    Rewrite(damaged.tree, "photos/a.jpg", "the bytes of photo a\n");
    QCOMPARE(Select(*table, {QStringLiteral("photos/a.jpg")}), 1);
    QTest::mouseClick(Child<QPushButton>(window, "checkAgain"), Qt::LeftButton);
    QCOMPARE(window.Session().Current(), VerifySession::State::kRunning);
    QTest::mouseClick(Child<QPushButton>(window, "stop"), Qt::LeftButton);
    QCOMPARE(window.Session().Current(), VerifySession::State::kDone);
    QTest::qWait(200);  // what the stopped job might still tell is not heard
    QCOMPARE(Shown(*table->model()), first);
    QCOMPARE(window.Session().Outcome()->counts.verdicts, counts.verdicts);
    auto* status = Child<QLabel>(window, "status");
    QVERIFY2(status->text().contains(QStringLiteral("foi parada")), qPrintable(status->text()));
    QVERIFY(Child<QPushButton>(window, "export")->isEnabled());
  }
};

}  // namespace
}  // namespace pelorin

QTEST_MAIN(pelorin::VerifyAgainCases)
#include "verify_again_test.moc"
