// The window's drive picker as a user meets it: its entries and their
// pictures, its label's key, and its following of the mount table.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "drive_picker.h"
#include "temp_tree.h"
#include "upelorin.h"
#include "watched_drives.h"
#include "window_fixture.h"

namespace pelorin::test {

class WindowPickerTest : public WindowCases {
  Q_OBJECT

 private slots:
  // The label's mnemonic takes the focus to the picker, from wherever it is.
  void theDriveLabelsMnemonicFocusesThePicker() {
    Tfprincipal& window = OpenWindow();
    QApplication::setActiveWindow(&window);
    QTRY_COMPARE(QApplication::focusWidget(), Child<QWidget>(window, "CBdrive"));
    for (const char* from : {"biniciar", "bcopiar"}) {
      Child<QWidget>(window, from)->setFocus();
      QTRY_COMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(from));
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_D, Qt::AltModifier);
      QCOMPARE(QApplication::focusWidget(), Child<QWidget>(window, "CBdrive"));
    }
  }

  // Each kind of drive has a picture of its own, drawn at twice the size
  // for a screen of twice the density rather than scaled up from the small
  // one; the picker shows them.
  void drivePicturesAreSharpAtEveryDensity() {
    const DriveKind kinds[] = {DriveKind::kFixed, DriveKind::kRemovable, DriveKind::kNetwork, DriveKind::kCdRom,
                               DriveKind::kRamDisk};
    std::vector<QImage> seen;
    for (const DriveKind kind : kinds) {
      const QIcon icon = DrivePicture(kind);
      for (const qreal ratio : {1.0, 2.0, 3.0}) {
        const QPixmap pixmap = icon.pixmap(QSize(16, 16), ratio);
        QCOMPARE(pixmap.size(), QSize(16, 16) * ratio);
        QVERIFY(icon.availableSizes().contains(QSize(16, 16) * ratio));
      }
      const QImage small = icon.pixmap(QSize(16, 16), 1.0).toImage().convertToFormat(QImage::Format_ARGB32);
      const QImage twice = icon.pixmap(QSize(16, 16), 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
      QVERIFY2(twice != small.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) &&
                   twice != small.scaled(32, 32),
               "the 2x picture is the 1x one scaled up");
      for (const QImage& other : seen) QVERIFY2(other != small, "two kinds of drive share one picture");
      seen.push_back(small);
    }
    const DriveTable table = DriveTable::Read();
    TDriveComboBox picker;
    picker.Fill(table, 0);
    QVERIFY(picker.count() > 0);
    for (int i = 0; i < picker.count(); ++i) QVERIFY(picker.itemIcon(i).availableSizes().contains(QSize(32, 32)));
  }

  void drivePickerTextsAndSelection() {
    const DriveTable table = DriveTable::Read();
    TDriveComboBox picker;
    picker.Fill(table, table.LetterOf("/"));
    QCOMPARE(picker.Drive(), 'c');
    QCOMPARE(picker.count(), static_cast<int>(table.Drives().size()));
    picker.Fill(table, 0);
    QCOMPARE(picker.Drive(), '\0');
  }

  // A file system mounted as the window starts, just after its first table
  // was read, appears in the picker all the same, with no other change to
  // wake it.
  void aMountJustAfterTheFirstTableIsShown() {
    if (!test::CanMount()) QSKIP("needs root and permission to mount tmpfs");
    const TempTree place;
    std::optional<ScopedMount> mounted;
    Tfprincipal& window = OpenWindow(WatchDrives([&] {
      DriveTable table = DriveTable::Read();
      mounted.emplace("pelorin-late", place.Root().string(), "tmpfs", "size=1m");
      return table;
    }));
    QVERIFY(mounted && mounted->Mounted());
    SelectDriveOf(window, place.Root());
  }

  // A file system mounted while the window is open appears in the picker
  // under the first free letter, and goes when it is unmounted; the other
  // drives keep their letters and the selection stays where it was.
  void thePickerFollowsMountsAndUnmounts() {
    FixtureDrive drive;
    if (!drive.Mounted()) QSKIP("needs root and permission to mount tmpfs");
    Tfprincipal& window = OpenWindow();
    SelectDriveOf(window, drive.Tree().Root());
    auto* picker = Child<QComboBox>(window, "CBdrive");
    auto entries = [picker] {
      QStringList texts;
      for (int i = 0; i < picker->count(); ++i) texts << picker->itemText(i);
      return texts;
    };
    const QStringList before = entries();
    const QString selected = picker->currentText();
    test::TempTree place;
    const std::string mountPoint = place.Root().string();
    const QString shownAs = QStringLiteral(": [") + QString::fromStdString(mountPoint) + QLatin1Char(']');
    // Other programs' drives come and go meanwhile: the letter is judged
    // against the table the picker shows, not against one read before.
    const auto entryOfTheMount = [&] {
      for (const QString& text : entries())
        if (text.endsWith(shownAs)) return text;
      return QString();
    };
    const auto letterShown = [&](char letter) {
      return picker->findData(QVariant(static_cast<int>(std::toupper(letter)))) >= 0;
    };
    const auto fdsBefore = SettledDescriptors();
    // How long the picker took to follow each change: within a second as a
    // rule (the median), with room for a loaded machine now and then.
    std::vector<qint64> latencies;
    QElapsedTimer clock;
    for (int cycle = 0; cycle < 50; ++cycle) {
      {
        test::ScopedMount added("pelorin-added", mountPoint, "tmpfs", "size=1m");
        QVERIFY(added.Mounted());
        clock.start();
        QTRY_VERIFY2_WITH_TIMEOUT(!entryOfTheMount().isEmpty(),
                                  qPrintable(entries().join(QLatin1Char('|')) + QStringLiteral(" lacks ") + shownAs),
                                  5000);
        latencies.push_back(clock.elapsed());
        // The first letter no other drive has.
        const char letter = entryOfTheMount().at(0).toLatin1();
        for (char lower = 'd'; lower < letter; ++lower) QVERIFY2(letterShown(lower), qPrintable(entryOfTheMount()));
        // The drives that are still there keep their letters (others'
        // drives may have gone, and their letters gone to newer ones).
        for (const QString& text : before) {
          const QString where = text.mid(2);  // all but the letter and colon
          for (const QString& now : entries())
            if (now.mid(2) == where) QCOMPARE(now, text);
        }
        QCOMPARE(picker->currentText(), selected);
      }
      clock.start();
      QTRY_VERIFY_WITH_TIMEOUT(entryOfTheMount().isEmpty(), 5000);
      latencies.push_back(clock.elapsed());
      QCOMPARE(picker->currentText(), selected);
    }
    const auto middle = latencies.begin() + static_cast<std::ptrdiff_t>(latencies.size() / 2);
    std::nth_element(latencies.begin(), middle, latencies.end());
    QVERIFY2(*middle < 1000, "the picker took over a second to follow");
    qInfo("the picker followed a mount or unmount in %lld ms (median of %zu)", *middle, latencies.size());
    QTRY_COMPARE(CountEntries("/proc/self/fd"), fdsBefore);

    // The selected drive itself going away: the picker moves to the drive
    // of the current directory.
    const char current = DriveTable::Read().LetterOf(".");
    test::ScopedMount(drive.Tree().Root().string()).Unmount();
    QTRY_VERIFY_WITH_TIMEOUT(!entries().contains(selected), 5000);
    QCOMPARE(Child<TDriveComboBox>(window, "CBdrive")->Drive(), static_cast<char>(std::tolower(current)));
  }
};

}  // namespace pelorin::test

int main(int argc, char** argv) {
  return pelorin::test::RunInTheApplication<pelorin::test::WindowPickerTest>(argc, argv);
}
#include "window_picker_test.moc"
