// The window as a user meets it: the real widgets, driven by clicks and keys.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>
#include <csignal>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "application.h"
#include "crc32.h"
#include "drive_picker.h"
#include "format_count.h"
#include "fuse_daemon.h"
#include "gauge.h"
#include "scan_state.h"
#include "temp_tree.h"
#include "thread_limit.h"
#include "upelorin.h"

using namespace pelorin;

namespace {

// A tmpfs drive with the given files, and a window whose table lists it.
class FixtureDrive {
 public:
  // A tmpfs, or, with room for long files, a btrfs of its own.
  explicit FixtureDrive(test::Room room = test::Room::kAny) : tree_(room) {
    if (room == test::Room::kAny) mount_.emplace("pelorin-ui", tree_.Root().string(), "tmpfs", "size=64m");
  }
  [[nodiscard]] bool Mounted() const { return mount_ ? mount_->Mounted() : tree_.Ready(); }
  [[nodiscard]] const test::TempTree& Tree() const { return tree_; }

 private:
  test::TempTree tree_;
  std::optional<test::ScopedMount> mount_;
};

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

// Counts the entries of a directory such as /proc/self/fd.
std::ptrdiff_t CountEntries(const char* dir) {
  return std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator());
}

// The descriptors this process holds once those of work still ending (a
// drive probe of the picker's, a reader of the last scan's) are closed: the
// fewest seen over half a second without a change.
std::ptrdiff_t SettledDescriptors() {
  std::ptrdiff_t fewest = CountEntries("/proc/self/fd");
  for (int still = 0, looks = 0; still < 5 && looks < 50; ++looks) {
    QTest::qWait(100);
    const std::ptrdiff_t now = CountEntries("/proc/self/fd");
    still = now == fewest ? still + 1 : 0;
    fewest = std::min(fewest, now);
  }
  return fewest;
}

// The window's hand-off from its workers.
QtSynchronizer& SynchronizerOf(QWidget& window) {
  for (QObject* child : window.children())
    if (auto* synchronizer = dynamic_cast<QtSynchronizer*>(child)) return *synchronizer;
  qFatal("the window has no synchronizer");
}

template <typename T>
T* Child(QWidget& window, const char* name) {
  T* child = window.findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr) qFatal("no child %s", name);
  return child;
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Tfprincipal> window_;

  Tfprincipal& OpenWindow() {
    window_ = std::make_unique<Tfprincipal>(DriveTable::Read());
    window_->show();
    [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(window_.get());
    return *window_;
  }

  // Picks the entry the picker shows for the mount at `mountPoint`: by what
  // the window shows, not by a letter read from the table again, which
  // other programs' mounts coming and going meanwhile may have moved.
  void SelectDriveOf(Tfprincipal& window, const std::filesystem::path& mountPoint) {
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

  void WaitUntilReady(Tfprincipal& window) {
    QTRY_VERIFY_WITH_TIMEOUT(
        Child<QPushButton>(window, "biniciar")->isEnabled() && ScanState.worker && ScanState.worker->Finished(), 20000);
  }

  void WaitUntilScanning() { QTRY_VERIFY_WITH_TIMEOUT(ScanState.busy.load() && ScanState.byteCount.load() > 0, 10000); }

 private slots:
  void cleanup() {
    if (ScanState.worker) {
      ScanState.worker->Terminate();
      // Let a pending completion step run before the window goes.
      QTRY_VERIFY_WITH_TIMEOUT(ScanState.worker->Finished(), 20000);
    }
    window_.reset();
  }

  void controlsSitAtTheirPlacesWithTheirTexts() {
    Tfprincipal& window = OpenWindow();
    QCOMPARE(window.windowTitle(), QStringLiteral("Pelorin"));
    QCOMPARE(window.size(), QSize(325, 182));
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(window.windowFlags() & Qt::WindowCloseButtonHint);

    struct Control {
      const char* name;
      QRect geometry;
      const char* text;
      bool enabled;
    };
    const Control fixed[] = {
        {"CBdrive", {112, 12, 117, 19}, nullptr, true},  {"biniciar", {240, 12, 75, 25}, "&Iniciar", true},
        {"Lcrc", {116, 48, 65, 13}, "", true},           {"bcopiar", {188, 44, 41, 21}, "&Copiar", true},
        {"bparar", {240, 40, 75, 25}, "&Parar", false},  {"Lbytesproc", {116, 76, 109, 13}, "0", true},
        {"bfechar", {240, 68, 75, 25}, "&Fechar", true}, {"Lvel", {116, 104, 109, 13}, "0", true},
        {"barra", {8, 132, 309, 17}, nullptr, true},     {"Bevel1", {0, 161, 325, 5}, nullptr, true},
        {"Label5", {0, 166, 325, 16}, nullptr, true},
    };
    for (const Control& c : fixed) {
      QWidget* widget = Child<QWidget>(window, c.name);
      QCOMPARE(widget->geometry(), c.geometry);
      QCOMPARE(widget->isEnabled(), c.enabled);
      if (c.text == nullptr) continue;
      if (auto* button = qobject_cast<QPushButton*>(widget)) QCOMPARE(button->text(), QString::fromUtf8(c.text));
      if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), QString::fromUtf8(c.text));
    }
    QVERIFY(Child<QLabel>(window, "Label5")->text().contains(QStringLiteral("Pelorin")));

    // Caption labels size to their text and keep their right edge; none may
    // be cut off or leave the window.
    struct Caption {
      const char* name;
      const char* text;
      int right;
      int top;
    };
    const Caption captions[] = {{"Label4", "&Drive:", 108, 16},
                                {"Label1", "CRC:", 109, 48},
                                {"Label2", "Bytes processados:", 109, 76},
                                {"Label3", "Velocidade (bytes/s):", 109, 104}};
    for (const Caption& c : captions) {
      auto* label = Child<QLabel>(window, c.name);
      QCOMPARE(label->text(), QString::fromUtf8(c.text));
      QCOMPARE(label->geometry().right() + 1, c.right);
      QCOMPARE(label->y(), c.top);
      QVERIFY2(label->x() >= 0, c.name);
      QVERIFY2(label->width() >= label->sizeHint().width(), c.name);
    }
    QCOMPARE(Child<QLabel>(window, "Label4")->buddy(), Child<QWidget>(window, "CBdrive"));
    QVERIFY(Child<QPushButton>(window, "biniciar")->isDefault());
    QCOMPARE(Child<QLabel>(window, "Lbytesproc")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    QCOMPARE(Child<QLabel>(window, "Lcrc")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(Child<TGauge>(window, "barra")->MaxValue(), 100);
    QCOMPARE(Child<TGauge>(window, "barra")->PercentDone(), 0);
    QCOMPARE(Child<QTimer>(window, "Timer1")->interval(), 25);
    QVERIFY(!Child<QTimer>(window, "Timer1")->isActive());  // ticks only while a scan runs
    // Every value that can be shown fits its label.
    auto* count = Child<QLabel>(window, "Lbytesproc");
    QVERIFY(count->fontMetrics().horizontalAdvance(QString::fromStdString(FormatCount(999'999'999'999'999))) <=
            count->width());
    auto* copy = Child<QPushButton>(window, "bcopiar");
    QVERIFY(copy->fontMetrics().horizontalAdvance(QStringLiteral("Copiar")) < copy->width() - 4);
  }

  void tabOrderAndStartingFocus() {
    Tfprincipal& window = OpenWindow();
    QApplication::setActiveWindow(&window);
    QTRY_COMPARE(QApplication::focusWidget(), Child<QWidget>(window, "CBdrive"));
    // Stop is disabled at first, so Tab skips it.
    const char* order[] = {"biniciar", "bfechar", "bcopiar", "CBdrive"};
    for (const char* name : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(name));
    }
  }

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

  void formatCountRendersThePattern_data() {
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("text");
    const std::pair<qint64, const char*> rows[] = {{0, "   0"},
                                                   {5, "   5"},
                                                   {999, "   999"},
                                                   {1000, "  1 000"},
                                                   {65536, "  65 536"},
                                                   {1234567, " 1 234 567"},
                                                   {999999999, " 999 999 999"},
                                                   {1234567890, "1 234 567 890"},
                                                   {12345678901, "12 345 678 901"},
                                                   {1234567890123, "1234 567 890 123"},
                                                   {999999999999999999, "999999999 999 999 999"}};
    for (const auto& [value, text] : rows) QTest::newRow(text) << value << QString::fromLatin1(text);
  }
  void formatCountRendersThePattern() {
    QFETCH(qint64, value);
    QFETCH(QString, text);
    const QString got = QString::fromStdString(FormatCount(value));
    QCOMPARE(got, text);
    QCOMPARE(got.count(QLatin1Char(' ')), 3);
  }

  void gaugeComputesPercentAndClamps_data() {
    QTest::addColumn<qint64>("max");
    QTest::addColumn<qint64>("progress");
    QTest::addColumn<int>("percent");
    QTest::addColumn<qint64>("stored");
    QTest::newRow("zero max") << qint64(0) << qint64(50) << 0 << qint64(0);
    QTest::newRow("half") << qint64(200) << qint64(100) << 50 << qint64(100);
    QTest::newRow("truncates") << qint64(3) << qint64(2) << 66 << qint64(2);
    QTest::newRow("above max") << qint64(10) << qint64(11) << 100 << qint64(10);
    QTest::newRow("below zero") << qint64(10) << qint64(-5) << 0 << qint64(0);
    // 3 TiB used is 3 << 30 units of 1 KiB: past 2^31, where a 32-bit
    // gauge refused to start.
    QTest::newRow("3 TiB") << (qint64(3) << 30) << (qint64(3) << 29) << 50 << (qint64(3) << 29);
    QTest::newRow("huge, no overflow") << qint64(9'000'000'000'000'000'000) << qint64(8'999'999'999'999'999'999) << 99
                                       << qint64(8'999'999'999'999'999'999);
  }
  void gaugeComputesPercentAndClamps() {
    QFETCH(qint64, max);
    QFETCH(qint64, progress);
    QFETCH(int, percent);
    QFETCH(qint64, stored);
    TGauge gauge;
    gauge.SetMaxValue(max);
    gauge.SetProgress(progress);
    QCOMPARE(gauge.PercentDone(), percent);
    QCOMPARE(gauge.Progress(), stored);
    gauge.SetMaxValue(max / 4);  // a lower maximum lowers the progress too
    QVERIFY(gauge.Progress() <= gauge.MaxValue());
  }

  void gaugeDrawsItsTextInvertedOverTheFill() {
    TGauge gauge;
    gauge.resize(309, 17);
    gauge.SetMaxValue(1000);
    gauge.SetProgress(500);
    const QImage image = gauge.grab().toImage();
    auto isBlack = [&](int x, int y) { return qGray(image.pixel(x, y)) < 64; };
    auto isWhite = [&](int x, int y) { return qGray(image.pixel(x, y)) > 192; };
    QVERIFY(isBlack(0, 8));    // border
    QVERIFY(isBlack(20, 8));   // fill, left
    QVERIFY(isWhite(290, 8));  // background, right
    // Across the text: white glyph pixels inside the fill, black ones outside.
    const int middle = 1 + 307 / 2;
    bool whiteInFill = false;
    bool blackOutside = false;
    for (int y = 2; y < 15; ++y) {
      for (int x = middle - 30; x < middle; ++x) whiteInFill |= isWhite(x, y);
      for (int x = middle + 1; x < middle + 30; ++x) blackOutside |= isBlack(x, y);
    }
    QVERIFY(whiteInFill);
    QVERIFY(blackOutside);
  }

  void gaugeRepaintsOnlyWhenThePercentChanges() {
    TGauge gauge;
    gauge.resize(309, 17);
    gauge.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gauge));
    gauge.SetMaxValue(10000);
    QTest::qWait(20);
    struct Counter : QObject {
      int paints = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
      }
    } counter;
    gauge.installEventFilter(&counter);
    for (int p = 1; p < 100; ++p) gauge.SetProgress(p);  // still 0 %
    QTest::qWait(50);
    QCOMPARE(counter.paints, 0);
    gauge.SetProgress(5000);
    QTRY_COMPARE(counter.paints, 1);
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

  void anExceptionFromAHandlerIsShownAndTheProgramCarriesOn() {
    struct Throwing : QObject {
      bool event(QEvent* e) override {
        if (e->type() == QEvent::User) throw std::runtime_error("Valor fora do intervalo");
        return QObject::event(e);
      }
    } thrower;
    QString shown;
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
      }
    });
    closer.start(10);
    QEvent event(QEvent::User);
    QCOMPARE(QApplication::sendEvent(&thrower, &event), false);
    QCOMPARE(shown, QStringLiteral("Valor fora do intervalo"));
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

  void escapeClosesTheWindow() {
    Tfprincipal& window = OpenWindow();
    QApplication::setActiveWindow(&window);
    QTest::keyClick(&window, Qt::Key_Escape);
    QVERIFY(!window.isVisible());
  }
};

// The program's own application object, with its default error handling.
int main(int argc, char** argv) {
  TApplication app(argc, argv);
  WindowTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "window_test.moc"
