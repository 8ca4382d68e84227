#pragma once

#include <QApplication>
#include <QString>

namespace pelorin {

// The application object. An exception that escapes an event handler is
// shown in a message box and the program carries on.
class TApplication final : public QApplication {
 public:
  TApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

// A modal message: caption "Pelorin", no icon, one OK button, centred on
// the screen.
void ShowMessage(const QString& text);

}  // namespace pelorin
