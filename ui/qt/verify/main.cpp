// pelorin-verify [FILE [TARGET]]: checks a folder against a list of its
// files' sums in a window.
#include <QApplication>
#include <QStringList>

#include "detached_thread.h"
#include "verify_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("pelorin-verify"));
  QApplication::setDesktopFileName(QStringLiteral("org.pelorin.Verify"));
  const QStringList arguments = QApplication::arguments();
  const QString list = arguments.size() > 1 ? arguments.at(1) : QString();
  const QString target = arguments.size() > 2 ? arguments.at(2) : QString();
  pelorin::VerifyWindow window(list, target);
  window.show();
  // A list named with a folder is checked at once.
  if (!list.isEmpty() && !target.isEmpty()) window.StartCheck();
  const int status = QApplication::exec();
  // A job held up by a drive is never waited for.
  pelorin::ExitNow(status);
}
