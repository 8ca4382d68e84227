#pragma once

// What the window's tests share: a drive to show, the window opened on the
// machine's drives and closed after each case, its children by name, and
// the program's own application object to run them in.
#include <QComboBox>
#include <QObject>
#include <QPushButton>
#include <QtTest>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "application.h"
#include "scan_state.h"
#include "temp_tree.h"
#include "upelorin.h"
#include "watched_drives.h"

namespace pelorin::test {

// A tmpfs drive with the given files, and a window whose table lists it.
class FixtureDrive {
 public:
  // A tmpfs, or, with room for long files, a btrfs of its own.
  explicit FixtureDrive(Room room = Room::kAny) : tree_(room) {
    if (room == Room::kAny) mount_.emplace("pelorin-ui", tree_.Root().string(), "tmpfs", "size=64m");
  }
  [[nodiscard]] bool Mounted() const { return mount_ ? mount_->Mounted() : tree_.Ready(); }
  [[nodiscard]] const TempTree& Tree() const { return tree_; }

 private:
  TempTree tree_;
  std::optional<ScopedMount> mount_;
};

// Counts the entries of a directory such as /proc/self/fd.
inline std::ptrdiff_t CountEntries(const char* dir) {
  return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
}

// The descriptors this process holds once those of work still ending (a
// drive probe of the picker's, a reader of the last scan's) are closed: the
// fewest seen over half a second without a change.
inline std::ptrdiff_t SettledDescriptors() {
  std::ptrdiff_t fewest = CountEntries("/proc/self/fd");
  for (int still = 0, looks = 0; still < 5 && looks < 50; ++looks) {
    QTest::qWait(100);
    const std::ptrdiff_t now = CountEntries("/proc/self/fd");
    still = now == fewest ? still + 1 : 0;
    fewest = std::min(fewest, now);
  }
  return fewest;
}

template <typename T>
T* Child(QWidget& window, const char* name) {
  T* child = window.findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr) qFatal("no child %s", name);
  return child;
}

// The window a case opens, and its end after each case: a scan still
// running is stopped, and its completion step may run, before the window
// goes. The cases' classes derive from it.
class WindowCases : public QObject {
  Q_OBJECT

 protected:
  // Opens a window on the machine's drives, shown.
  Tfprincipal& OpenWindow(WatchedDrives drives = WatchDrives()) {
    window_ = std::make_unique<Tfprincipal>(std::move(drives));
    window_->show();
    [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(window_.get());
    return *window_;
  }

  std::unique_ptr<Tfprincipal> window_;

 private slots:
  void cleanup() {
    if (ScanState.worker) {
      ScanState.worker->Terminate();
      QTRY_VERIFY_WITH_TIMEOUT(ScanState.worker->Finished(), 20000);
    }
    window_.reset();
  }
};

// Picks the entry the picker shows for the mount at `mountPoint`: by what
// the window shows, not by a letter read from the table again, which other
// programs' mounts coming and going meanwhile may have moved.
inline void SelectDriveOf(Tfprincipal& window, const std::filesystem::path& mountPoint) {
  auto* picker = Child<QComboBox>(window, "CBdrive");
  const QString shownAs = QStringLiteral(": [") + QString::fromStdString(mountPoint.string()) + QLatin1Char(']');
  const auto entry = [&] {
    for (int i = 0; i < picker->count(); ++i)
      if (picker->itemText(i).endsWith(shownAs)) return i;
    return -1;
  };
  QTRY_VERIFY_WITH_TIMEOUT(entry() >= 0, 5000);
  picker->setCurrentIndex(entry());
  QVERIFY(picker->currentText().endsWith(shownAs));
}

// Runs the cases of `Test` in the program's own application object, with
// its default error handling.
template <typename Test>
int RunInTheApplication(int argc, char** argv) {
  TApplication app(argc, argv);
  Test test;
  return QTest::qExec(&test, argc, argv);
}

}  // namespace pelorin::test
