#pragma once

// What the verify window's tests share to reach its widgets and files.
#include <QAbstractItemModel>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QWidget>
#include <QtGlobal>

#include <cstdint>
#include <fstream>
#include <map>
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

// What the table shows: each row's word and path.
inline std::multimap<QString, QString> Shown(const QAbstractItemModel& model) {
  std::multimap<QString, QString> rows;
  for (int row = 0; row < model.rowCount(); ++row)
    rows.emplace(model.index(row, 0).data().toString(), model.index(row, 1).data().toString());
  return rows;
}

// The bytes this process has read through the system so far: how much a
// job read, told apart from what it took from elsewhere.
inline std::uint64_t BytesReadSoFar() {
  std::ifstream io("/proc/self/io");
  std::string name;
  std::uint64_t value = 0;
  while (io >> name >> value)
    if (name == "rchar:") return value;
  return 0;
}

}  // namespace pelorin::test
