#pragma once

// What the verify window's tests of its three tasks share: the table's rows
// as words and paths, the terminal tool run as a user would, and an export
// waited for.
#include <QAbstractItemModel>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtTest>

#include <map>
#include <string>

#include "verify_window.h"

namespace pelorin::verify_cases {

// What the table shows: each row's word and path.
inline std::multimap<std::string, std::string> Shown(const QAbstractItemModel& model) {
  std::multimap<std::string, std::string> rows;
  for (int row = 0; row < model.rowCount(); ++row)
    rows.emplace(model.index(row, 0).data().toString().toStdString(),
                 model.index(row, 1).data().toString().toStdString());
  return rows;
}

// What the terminal tool says and writes, run as a user would.
inline int RunScan(const QStringList& arguments) {
  QProcess scan;
  scan.start(QStringLiteral(PELORIN_SCAN_PATH), arguments);
  if (!scan.waitForFinished(30000)) return -1;
  return scan.exitCode();
}

// Exports the window's rows to `file` and waits for the export's thread:
// whether the report was put in place.
inline bool ExportAndWait(VerifyWindow& window, const QString& file) {
  if (!window.ExportTo(file)) return false;
  return QTest::qWaitFor([&window] { return window.Session().Exported() != VerifySession::Export::kWriting; }, 20000) &&
         window.Session().Exported() == VerifySession::Export::kWritten;
}

}  // namespace pelorin::verify_cases
