// pelorin-verify [FILE [TARGET]]: checks a folder against a list of its
// files' sums in a window. For measuring only: pelorin-verify --measure
// FILE TARGET checks at once, prints "seconds=S" (from the check's start
// to its table shown) on its output and quits.
#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <cstdio>

#include "detached_thread.h"
#include "verify_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("pelorin-verify"));
  QApplication::setDesktopFileName(QStringLiteral("org.pelorin.Verify"));
  QStringList arguments = QApplication::arguments();
  const bool measure = arguments.size() > 1 && arguments.at(1) == QLatin1String("--measure");
  if (measure) arguments.removeAt(1);
  const QString list = arguments.size() > 1 ? arguments.at(1) : QString();
  const QString target = arguments.size() > 2 ? arguments.at(2) : QString();
  pelorin::VerifyWindow window(list, target);
  QElapsedTimer clock;
  if (measure) {
    QObject::connect(&window, &pelorin::VerifyWindow::JobEnded, &app, [&clock] {
      std::printf("seconds=%.6f\n", static_cast<double>(clock.nsecsElapsed()) / 1e9);
      std::fflush(stdout);
      QApplication::quit();
    });
  }
  window.show();
  // A list named with a folder is checked at once.
  clock.start();
  if (!list.isEmpty() && !target.isEmpty()) window.StartCheck();
  const int status = QApplication::exec();
  // A job held up by a drive is never waited for.
  pelorin::ExitNow(status);
}
