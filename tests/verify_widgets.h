#pragma once

// What the verify window's tests share to reach its widgets and files.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QWidget>
#include <QtGlobal>

#include <string>

namespace pelorin::test {

// A file's whole contents; empty where it cannot be read.
inline QByteArray Contents(const std::string& file) {
  QFile read(QString::fromStdString(file));
  if (!read.open(QIODevice::ReadOnly)) return {};
  return read.readAll();
}

inline QString Q(const std::string& text) { return QString::fromStdString(text); }

// The window's control of that object name: the test ends where it has none.
template <typename T>
T* Child(QWidget& window, const char* name) {
  T* child = window.findChild<T*>(QString::fromLatin1(name));
  if (child == nullptr) qFatal("no child %s", name);
  return child;
}

}  // namespace pelorin::test
