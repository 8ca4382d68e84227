#pragma once

#include <QAbstractTableModel>

#include "verify_session.h"

namespace pelorin {

// The result table over the session's rows in the order shown: each row
// fetched by its place when the view asks for it, none copied.
class ResultModel final : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit ResultModel(VerifySession& session, QObject* parent = nullptr)
      : QAbstractTableModel(parent), session_(session) {}
  [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
  [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
  [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  void sort(int column, Qt::SortOrder order) override;
  // The rows or their filter changed: shown again.
  void Reset();

 private:
  VerifySession& session_;
};

}  // namespace pelorin
