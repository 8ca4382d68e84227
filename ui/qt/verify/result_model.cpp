/*
 * Presents the session's rows to a Qt table view without keeping any itself. A row number is a
 * place in session_.Order(), so a change of that order has to be announced to the view, through
 * the layout signals in sort or through Reset.
 */
#include "result_model.h"

#include <QApplication>
#include <QStyle>

namespace pelorin {

namespace {

// An icon that tells the verdict by its shape, beside its word.
QStyle::StandardPixmap IconOf(CheckRow::Verdict verdict) {
  switch (verdict) {
    case CheckRow::Verdict::kMatch:
      return QStyle::SP_DialogApplyButton;
    case CheckRow::Verdict::kDamaged:
    case CheckRow::Verdict::kUnreadable:
      return QStyle::SP_MessageBoxCritical;
    case CheckRow::Verdict::kMissing:
      return QStyle::SP_DialogCancelButton;
    case CheckRow::Verdict::kNew:
    case CheckRow::Verdict::kUnchecked:
      return QStyle::SP_MessageBoxQuestion;
    case CheckRow::Verdict::kModified:
    case CheckRow::Verdict::kChanged:
    case CheckRow::Verdict::kMoved:
      return QStyle::SP_MessageBoxWarning;
  }
  // Taken by a verdict without a case above. As there is no default label, compilers can warn
  // about one left out.
  return QStyle::SP_MessageBoxQuestion;
}

}  // namespace

int ResultModel::rowCount(const QModelIndex& parent) const {
  // Only the root, an invalid parent, has rows; cells have no children.
  return parent.isValid() ? 0 : static_cast<int>(session_.Order().Size());
}

int ResultModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : kResultColumns; }

QVariant ResultModel::data(const QModelIndex& index, int role) const {
  // Checked against the order as it is now, which a filter may have shortened.
  if (!index.isValid() || static_cast<std::size_t>(index.row()) >= session_.Order().Size()) return {};
  const CheckRow& row = session_.Order().At(static_cast<std::size_t>(index.row()));
  const auto column = static_cast<ResultColumn>(index.column());
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
    return QString::fromStdString(CellText(row, column));
  if (role == Qt::DecorationRole && column == ResultColumn::kStatus)
    return QApplication::style()->standardIcon(IconOf(row.verdict));
  if (role == Qt::TextAlignmentRole && column == ResultColumn::kSize)
    return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
  return {};
}

QVariant ResultModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kResultColumns) return {};
  const std::string_view title = ColumnTitle(static_cast<ResultColumn>(section));
  return QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
}

void ResultModel::sort(int column, Qt::SortOrder order) {
  // Qt passes -1 to ask for no sorting; the order then stays as it is.
  if (column < 0 || column >= kResultColumns) return;
  emit layoutAboutToBeChanged();
  session_.Order().SortBy(static_cast<ResultColumn>(column), order == Qt::AscendingOrder);
  emit layoutChanged();
}

// Makes the view count and fetch its rows again; it also drops the selection.
void ResultModel::Reset() {
  beginResetModel();
  endResetModel();
}

}  // namespace pelorin
