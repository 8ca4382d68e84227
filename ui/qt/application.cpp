/*
 * Sets the names and icon Qt shows for the program, and catches at notify, which Qt calls to
 * deliver events, what a handler lets escape. ShowMessage is the one dialog used for this.
 */
#include "application.h"

#include <QIcon>
#include <QMessageBox>
#include <QScreen>
#include <exception>

namespace pelorin {

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QStringLiteral("Pelorin"));
  setApplicationDisplayName(QStringLiteral("Pelorin"));
  setApplicationVersion(QStringLiteral(PELORIN_VERSION));
  // Ties the window to its menu entry, on X11 and on Wayland.
  setDesktopFileName(QStringLiteral("org.pelorin.Pelorin"));
  QIcon icon;
  for (int size : {16, 32, 48, 64, 128, 256}) icon.addFile(QStringLiteral(":/icons/pelorin-%1.png").arg(size));
  setWindowIcon(icon);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowMessage(QString::fromLocal8Bit(error.what()));
  } catch (...) {
    ShowMessage(QStringLiteral("Erro desconhecido"));
  }
  // Reached after an exception only: the event counts as not handled.
  return false;
}

void ShowMessage(const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Pelorin"), text, QMessageBox::Ok);
  box.setObjectName(QStringLiteral("messageBox"));
  // The box needs its final size here, because the centring below subtracts half of its rectangle.
  box.adjustSize();
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    box.move(screen->availableGeometry().center() - box.rect().center());
  box.exec();
}

}  // namespace pelorin
