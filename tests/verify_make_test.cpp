// The verify window's manifest, driven through its real widgets: one made
// in the window is the terminal tool's, and a wrong pattern leaves none.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <cstdint>
#include <filesystem>
#include <string>

#include "check.h"
#include "scan.h"
#include "temp_tree.h"
#include "verify_cases.h"
#include "verify_widgets.h"
#include "verify_window.h"

namespace pelorin {
namespace {

using test::Child;
using test::Contents;
using test::Q;
using verify_cases::RunScan;

class VerifyMakeCases : public QObject {
  Q_OBJECT

 private slots:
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
};

}  // namespace
}  // namespace pelorin

QTEST_MAIN(pelorin::VerifyMakeCases)
#include "verify_make_test.moc"
