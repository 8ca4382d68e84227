// The window's controls as a user meets them: their places, texts and
// focus, the gauge and the counts it shows, the message an exception in a
// handler leaves, and the key that closes the window.
#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>
#include <stdexcept>
#include <utility>

#include "format_count.h"
#include "gauge.h"
#include "upelorin.h"
#include "window_fixture.h"

namespace pelorin::test {

// Checks the main window, the gauge and the count formatter as Qt Test cases, one per private
// slot. Cases about the window open it through the fixture's OpenWindow and reach its controls by
// object name; the fixture's cleanup destroys it after each case, so focus and state don't carry
// over. Gauge cases build a TGauge of their own, and a slot ending in _data supplies the rows for
// the slot of the same name without it. All run inside the program's own application object, which
// the exception case depends on.
class WindowControlsTest : public WindowCases {
  Q_OBJECT

 private slots:
  void controlsSitAtTheirPlacesWithTheirTexts() {
    Tfprincipal& window = OpenWindow();
    QCOMPARE(window.windowTitle(), QStringLiteral("Pelorin"));
    QCOMPARE(window.size(), QSize(325, 182));
    // Equal minimum and maximum sizes are what make the window impossible to resize.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(window.windowFlags() & Qt::WindowCloseButtonHint);

    struct Control {
      const char* name;
      QRect geometry;
      // Null means the text isn't compared; an empty string means the control must start out
      // blank.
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
      // A failed QCOMPARE returns from the slot, so the first wrong control ends the case and
      // later ones go unchecked.
      if (auto* button = qobject_cast<QPushButton*>(widget)) QCOMPARE(button->text(), QString::fromUtf8(c.text));
      if (auto* label = qobject_cast<QLabel*>(widget)) QCOMPARE(label->text(), QString::fromUtf8(c.text));
    }
    QVERIFY(Child<QLabel>(window, "Label5")->text().contains(QStringLiteral("Pelorin")));

    // Caption labels size to their text and keep their right edge; none may
    // be cut off or leave the window.
    struct Caption {
      const char* name;
      const char* text;
      // The edge just past the label, x plus width. QRect::right() is one less, hence the + 1
      // below: a label ending at 108 reports 107.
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
    // The buddy link is what lets the mnemonic in "&Drive:" move focus to the picker.
    QCOMPARE(Child<QLabel>(window, "Label4")->buddy(), Child<QWidget>(window, "CBdrive"));
    QVERIFY(Child<QPushButton>(window, "biniciar")->isDefault());
    // The mask drops the vertical alignment bits, which would otherwise make the comparison fail.
    QCOMPARE(Child<QLabel>(window, "Lbytesproc")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    QCOMPARE(Child<QLabel>(window, "Lcrc")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    QCOMPARE(Child<TGauge>(window, "barra")->MaxValue(), 100);
    QCOMPARE(Child<TGauge>(window, "barra")->PercentDone(), 0);
    QCOMPARE(Child<QTimer>(window, "Timer1")->interval(), 25);
    QVERIFY(!Child<QTimer>(window, "Timer1")->isActive());  // ticks only while a scan runs
    // Every value that can be shown fits its label.
    auto* count = Child<QLabel>(window, "Lbytesproc");
    // The widest case has 15 digits; as the leading group is never split, it renders as "999999
    // 999 999 999".
    QVERIFY(count->fontMetrics().horizontalAdvance(QString::fromStdString(FormatCount(999'999'999'999'999))) <=
            count->width());
    auto* copy = Child<QPushButton>(window, "bcopiar");
    // Measured without the ampersand, which is not drawn. The button is 41 wide, so the text must
    // stay under 37 pixels.
    QVERIFY(copy->fontMetrics().horizontalAdvance(QStringLiteral("Copiar")) < copy->width() - 4);
  }

  void tabOrderAndStartingFocus() {
    Tfprincipal& window = OpenWindow();
    // focusWidget() is null while the application has no active window, and the key clicks below
    // need a widget to go to.
    QApplication::setActiveWindow(&window);
    QTRY_COMPARE(QApplication::focusWidget(), Child<QWidget>(window, "CBdrive"));
    // Stop is disabled at first, so Tab skips it.
    const char* order[] = {"biniciar", "bfechar", "bcopiar", "CBdrive"};
    // Each Tab goes to whichever widget the last one focused, so the order matters; the final step
    // wraps round to the picker where it began.
    for (const char* name : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromLatin1(name));
    }
  }

  void formatCountRendersThePattern_data() {
    QTest::addColumn<qint64>("value");
    QTest::addColumn<QString>("text");
    // Four groups are joined by three spaces, and an empty leading group still leaves its space:
    // 1000 gives two for the empty groups, then "1 000". Digits beyond the last nine all stay in
    // the first group, as in "1234 567 890 123".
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
    // With no maximum there is no ratio to take: the percent is 0 and the progress of 50 is
    // clamped to 0.
    QTest::newRow("zero max") << qint64(0) << qint64(50) << 0 << qint64(0);
    QTest::newRow("half") << qint64(200) << qint64(100) << 50 << qint64(100);
    // 2 of 3 is 66.67 percent, shown as 66 and not rounded up.
    QTest::newRow("truncates") << qint64(3) << qint64(2) << 66 << qint64(2);
    QTest::newRow("above max") << qint64(10) << qint64(11) << 100 << qint64(10);
    QTest::newRow("below zero") << qint64(10) << qint64(-5) << 0 << qint64(0);
    // 3 TiB used is 3 << 30 units of 1 KiB: past 2^31, where a 32-bit
    // gauge refused to start.
    QTest::newRow("3 TiB") << (qint64(3) << 30) << (qint64(3) << 29) << 50 << (qint64(3) << 29);
    // Multiplying this progress by 100 first would pass the 64-bit limit of about 9.22e18. One
    // short of the maximum must still give 99, not 100.
    QTest::newRow("huge, no overflow") << qint64(9'000'000'000'000'000'000) << qint64(8'999'999'999'999'999'999) << 99
                                       << qint64(8'999'999'999'999'999'999);
  }
  void gaugeComputesPercentAndClamps() {
    QFETCH(qint64, max);
    QFETCH(qint64, progress);
    QFETCH(int, percent);
    QFETCH(qint64, stored);
    TGauge gauge;
    // The maximum goes first because SetProgress clamps to the one in force; the other way round,
    // a large progress could be cut before its own maximum was set.
    gauge.SetMaxValue(max);
    gauge.SetProgress(progress);
    QCOMPARE(gauge.PercentDone(), percent);
    QCOMPARE(gauge.Progress(), stored);
    // Integer division takes the small rows to the edge: 3 / 4 is 0, so that row ends with a zero
    // maximum.
    gauge.SetMaxValue(max / 4);  // a lower maximum lowers the progress too
    QVERIFY(gauge.Progress() <= gauge.MaxValue());
  }

  void gaugeDrawsItsTextInvertedOverTheFill() {
    TGauge gauge;
    gauge.resize(309, 17);
    gauge.SetMaxValue(1000);
    // Half full, so the fill ends in the middle of the centred text and both colours of glyph
    // appear.
    gauge.SetProgress(500);
    const QImage image = gauge.grab().toImage();
    // Greys from 64 to 192 count as neither colour, so the smoothed edges of glyphs can't satisfy
    // a check.
    auto isBlack = [&](int x, int y) { return qGray(image.pixel(x, y)) < 64; };
    auto isWhite = [&](int x, int y) { return qGray(image.pixel(x, y)) > 192; };
    QVERIFY(isBlack(0, 8));    // border
    QVERIFY(isBlack(20, 8));   // fill, left
    QVERIFY(isWhite(290, 8));  // background, right
    // Across the text: white glyph pixels inside the fill, black ones outside.
    const int middle = 1 + 307 / 2;
    bool whiteInFill = false;
    bool blackOutside = false;
    // Rows 2 to 14 keep clear of the border. With the middle at 1 + 153 = 154, the columns are 124
    // to 153 inside the fill and 155 to 183 outside; 154 itself is left out as the boundary.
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
    // Lets paints from showing the gauge and setting its maximum finish before the counter is
    // installed, or they would be counted.
    QTest::qWait(20);
    struct Counter : QObject {
      int paints = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        // False passes the event on, so the gauge still paints as usual.
        return false;
      }
    } counter;
    gauge.installEventFilter(&counter);
    // The last step is 99 of 10000, or 0.99 percent, which truncates to 0.
    for (int p = 1; p < 100; ++p) gauge.SetProgress(p);  // still 0 %
    // Paints arrive through the event loop, so an unwanted one would only show up after this wait.
    QTest::qWait(50);
    QCOMPARE(counter.paints, 0);
    gauge.SetProgress(5000);
    QTRY_COMPARE(counter.paints, 1);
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
    // sendEvent below doesn't return until the message box is closed, so the box has to be
    // answered from a timer that fires while it is open.
    connect(&closer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        // The text is copied before the click, which ends the box.
        shown = box->text();
        box->button(QMessageBox::Ok)->click();
      }
    });
    closer.start(10);
    QEvent event(QEvent::User);
    // Returning at all shows that the exception was caught on the way; false reports the event as
    // not handled.
    QCOMPARE(QApplication::sendEvent(&thrower, &event), false);
    QCOMPARE(shown, QStringLiteral("Valor fora do intervalo"));
  }

  void escapeClosesTheWindow() {
    Tfprincipal& window = OpenWindow();
    QApplication::setActiveWindow(&window);
    QTest::keyClick(&window, Qt::Key_Escape);
    // The window is still read after closing, so closing must hide it and not delete it; the
    // fixture owns it until cleanup.
    QVERIFY(!window.isVisible());
  }
};

}  // namespace pelorin::test

// The exit code is qExec's result, which is zero only when no case failed.
int main(int argc, char** argv) {
  return pelorin::test::RunInTheApplication<pelorin::test::WindowControlsTest>(argc, argv);
}
#include "window_controls_test.moc"
