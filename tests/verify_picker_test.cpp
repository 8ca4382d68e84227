// The verify window's drive pickers and its compare's progress, through its
// real widgets: the main window's list of drives beside each folder it
// asks for, following the mount table, a drive picked by the keyboard
// filling its folder; and the line a compare shows while it runs.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "check_progress_text.h"
#include "drive_picker.h"
#include "drive_table.h"
#include "fuse_daemon.h"
#include "temp_tree.h"
#include "verify_window.h"

namespace pelorin {
namespace {

template <typename T>
T* Child(QWidget& window, const char* name) {
  T* child = window.findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr) qFatal("no child %s", name);
  return child;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

QStringList Entries(const QComboBox& picker) {
  QStringList texts;
  for (int i = 0; i < picker.count(); ++i) texts << picker.itemText(i);
  return texts;
}

// The entry the picker shows for the mount at `mountPoint`, or -1.
int EntryOf(const QComboBox& picker, const std::string& mountPoint) {
  const QString shownAs = QStringLiteral(": [") + Q(mountPoint) + QLatin1Char(']');
  for (int i = 0; i < picker.count(); ++i)
    if (picker.itemText(i).endsWith(shownAs)) return i;
  return -1;
}

// Moves the picker to `entry` by the arrow keys, as a user would.
void PickByKeys(QComboBox& picker, int entry) {
  picker.setFocus();
  QTest::keyClick(&picker, Qt::Key_Home);
  for (int presses = 0; picker.currentIndex() != entry && presses <= picker.count(); ++presses)
    QTest::keyClick(&picker, Qt::Key_Down);
  QCOMPARE(picker.currentIndex(), entry);
}

// A tmpfs mounted on a directory of its own while it lives.
struct MountedDrive {
  test::TempTree place;
  std::optional<test::ScopedMount> mount;
  MountedDrive() { mount.emplace("pelorin-verify", place.Root().string(), "tmpfs", "size=1m"); }
  [[nodiscard]] std::string MountPoint() const { return place.Root().string(); }
};

class VerifyPickerCases : public QObject {
  Q_OBJECT

 private slots:
  // Both pickers list what the main window's picker lists, in its texts,
  // once the table read in the background has come in.
  void thePickersListTheMainWindowsDrives() {
    TDriveComboBox mainWindows;
    mainWindows.Fill(DriveTable::Read(), 0);
    QVERIFY(mainWindows.count() > 0);
    VerifyWindow window;
    window.show();
    for (const char* name : {"folderDrive", "originalDrive"}) {
      auto* picker = Child<QComboBox>(window, name);
      QTRY_COMPARE_WITH_TIMEOUT(Entries(*picker), Entries(mainWindows), 10000);
      for (int i = 0; i < picker->count(); ++i) QVERIFY(!picker->itemIcon(i).isNull());
      // Nothing is picked for the user: no folder was given.
      QCOMPARE(picker->currentIndex(), -1);
      QVERIFY(!picker->accessibleName().isEmpty());
    }
    QVERIFY(Child<QLineEdit>(window, "folder")->text().isEmpty());
  }

  // A drive picked by the keyboard fills its folder with the drive's
  // place, for the check, the manifest and the compare's original alike;
  // a folder typed shows its drive when it names one, and none otherwise.
  void pickingADriveFillsItsFolder() {
    if (!test::CanMount()) QSKIP("needs root and permission to mount tmpfs");
    const MountedDrive drive;
    QVERIFY(drive.mount->Mounted());
    VerifyWindow window;
    window.show();
    auto* folder = Child<QLineEdit>(window, "folder");
    auto* folderDrive = Child<QComboBox>(window, "folderDrive");
    QTRY_VERIFY_WITH_TIMEOUT(EntryOf(*folderDrive, drive.MountPoint()) >= 0, 10000);
    PickByKeys(*folderDrive, EntryOf(*folderDrive, drive.MountPoint()));
    QCOMPARE(folder->text(), Q(drive.MountPoint()));

    QTest::mouseClick(Child<QRadioButton>(window, "compareTask"), Qt::LeftButton);
    auto* original = Child<QLineEdit>(window, "original");
    auto* originalDrive = Child<QComboBox>(window, "originalDrive");
    QVERIFY(originalDrive->isVisible());
    PickByKeys(*originalDrive, EntryOf(*originalDrive, drive.MountPoint()));
    QCOMPARE(original->text(), Q(drive.MountPoint()));
    // Both folders given: the compare can start.
    QVERIFY(Child<QPushButton>(window, "start")->isEnabled());

    folder->clear();
    QTest::keyClicks(folder, Q(drive.place.Path("inside").string()));
    QCOMPARE(folderDrive->currentIndex(), -1);
    folder->setText(Q(drive.MountPoint() + "/"));
    QCOMPARE(folderDrive->currentIndex(), EntryOf(*folderDrive, drive.MountPoint()));
  }

  // A drive mounted while the window is open comes into both pickers, and
  // goes when it is unmounted; the folder picked from it stays as it was.
  void thePickersFollowMountsAndUnmounts() {
    if (!test::CanMount()) QSKIP("needs root and permission to mount tmpfs");
    VerifyWindow window;
    window.show();
    auto* folderDrive = Child<QComboBox>(window, "folderDrive");
    auto* originalDrive = Child<QComboBox>(window, "originalDrive");
    QTRY_VERIFY_WITH_TIMEOUT(folderDrive->count() > 0, 10000);
    std::optional<MountedDrive> drive(std::in_place);
    QVERIFY(drive->mount->Mounted());
    const std::string mountPoint = drive->MountPoint();
    QTRY_VERIFY_WITH_TIMEOUT(EntryOf(*folderDrive, mountPoint) >= 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(EntryOf(*originalDrive, mountPoint) >= 0, 10000);
    PickByKeys(*folderDrive, EntryOf(*folderDrive, mountPoint));
    drive->mount->Unmount();
    QTRY_VERIFY_WITH_TIMEOUT(EntryOf(*folderDrive, mountPoint) < 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(EntryOf(*originalDrive, mountPoint) < 0, 10000);
    QCOMPARE(folderDrive->currentIndex(), -1);
    QCOMPARE(Child<QLineEdit>(window, "folder")->text(), Q(mountPoint));
  }

  // While two folders are compared, the window says each one's bytes and
  // files so far, the speed, the time and the original's folder, and no
  // share of a whole it cannot know. The copy is a drive one of whose
  // files never answers, so the compare is caught running with the
  // original read to its end.
  void theComparesProgressSaysEachSidesCountsAndTheFolder() {
#ifndef STALL_FUSE_PATH
    QSKIP("built without libfuse3");
#else
    if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) QSKIP("needs root and /dev/fuse");
    test::TempTree first;
    std::uint64_t bytes = 0;
    int files = 0;
    for (const char* directory : {"a", "b", "b/deep", "c"}) first.Dir(directory);
    for (const char* path : {"a/1", "a/2", "b/deep/3", "c/4", "c/5", "c/6"}) {
      const std::string contents = std::string(path) + std::string(1000, 'x');
      first.File(path, contents);
      bytes += contents.size();
      ++files;
    }
    test::TempTree mount;
    test::FuseDaemon daemon(STALL_FUSE_PATH, mount.Root().string(), {"hung"}, false);
    if (!daemon.Mounted()) QSKIP("cannot mount the FUSE file system");

    VerifyWindow window;
    window.show();
    QTest::mouseClick(Child<QRadioButton>(window, "compareTask"), Qt::LeftButton);
    Child<QLineEdit>(window, "original")->setText(Q(first.Root().string()));
    Child<QLineEdit>(window, "folder")->setText(Q(mount.Root().string()));
    QTest::mouseClick(Child<QPushButton>(window, "start"), Qt::LeftButton);
    QCOMPARE(window.Session().Current(), VerifySession::State::kRunning);
    auto* status = Child<QLabel>(window, "status");
    const QString original = QStringLiteral("original: ") + Q(BytesText(bytes)) + QStringLiteral(", ") +
                             QString::number(files) + QStringLiteral(" arquivos");
    QTRY_VERIFY2_WITH_TIMEOUT(status->text().startsWith(original), qPrintable(status->text()), 10000);
    const QString text = status->text();
    for (const QString& part : {QStringLiteral(" · cópia: "), QStringLiteral(" MB/s · "), QStringLiteral("decorrido "),
                                QStringLiteral(" · em c")})
      QVERIFY2(text.contains(part), qPrintable(part + QStringLiteral(" in ") + text));
    QVERIFY2(!text.contains(QLatin1Char('%')) && !text.contains(QStringLiteral("faltam")), qPrintable(text));
    QVERIFY(window.Session().Current() == VerifySession::State::kRunning);
    QTest::mouseClick(Child<QPushButton>(window, "stop"), Qt::LeftButton);
    QCOMPARE(window.Session().Current(), VerifySession::State::kStopped);
    daemon.Kill();  // fails the read that waits on it: the job's thread ends by itself
    QTest::qWait(200);
#endif
  }
};

}  // namespace
}  // namespace pelorin

QTEST_MAIN(pelorin::VerifyPickerCases)
#include "verify_picker_test.moc"
