/*
 * Presents the queue to Qt's views as a flat table and turns typing and drags into calls on it. No
 * cell is copied here: each read goes to the queue, so after the queue changes the views must be
 * told, through Reset when rows move or their number changes and through Refresh when only cell
 * values do. A typed value goes through setData and a drag through mimeData and dropMimeData; both
 * end in OnChanged once the queue and the views agree again.
 */
#include "app/QueueModel.h"

#include <QMimeData>

#include "app/QtText.h"

namespace app {
namespace {

constexpr char kRowsMime[] = "application/x-mp3encoder-queue-rows";

// The cast is unchecked, so the index must be valid and lie within the queue's columns.
job::QueueColumn ColumnOf(const QModelIndex& index) { return static_cast<job::QueueColumn>(index.column()); }

}  // namespace

// The queue is held by reference and must outlive the model.
QueueModel::QueueModel(job::QueueState& queue, QObject* parent) : QAbstractTableModel(parent), queue_(queue) {}

void QueueModel::Reset() {
  // The queue has already changed by now, so nothing stands between the two calls; they make
  // attached views drop their old indexes and read everything anew.
  beginResetModel();
  endResetModel();
}

void QueueModel::Refresh() {
  // An empty queue has no cell 0,0 to name as the corner of the changed range.
  if (queue_.Empty()) return;
  emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

int QueueModel::rowCount(const QModelIndex& parent) const {
  // Cells have no children in a flat table, so a valid parent has no rows.
  return parent.isValid() ? 0 : static_cast<int>(queue_.Size());
}

int QueueModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(job::kQueueColumnCount);
}

QVariant QueueModel::data(const QModelIndex& index, int role) const {
  // The row is checked against the queue itself, since a view can still hold an index to a row the
  // queue has dropped.
  if (!index.isValid() || static_cast<std::size_t>(index.row()) >= queue_.Size()) return {};
  const auto row = static_cast<std::size_t>(index.row());
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return ToQ(queue_.Text(row, ColumnOf(index)));
    case Qt::ToolTipRole: {
      const std::string tip = queue_.ToolTip(row, ColumnOf(index));
      return tip.empty() ? QVariant() : QVariant(ToQ(tip));
    }
    case Qt::TextAlignmentRole:
      if (ColumnOf(index) == job::QueueColumn::Number)
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
      return {};
    default:
      return {};
  }
}

QVariant QueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= static_cast<int>(job::kQueueColumnCount))
    return {};
  return QString::fromLatin1(job::QueueColumnName(static_cast<job::QueueColumn>(section)));
}

Qt::ItemFlags QueueModel::flags(const QModelIndex& index) const {
  // The invalid index stands for the space outside the rows; allowing drops there lets a drag end
  // below the last row.
  if (!index.isValid()) return editable_ ? Qt::ItemIsDropEnabled : Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  if (!editable_) return f;
  f |= Qt::ItemIsDragEnabled;
  const auto row = static_cast<std::size_t>(index.row());
  if (job::QueueColumnEditable(ColumnOf(index)) && row < queue_.Size() &&
      queue_.Rows()[row].State != job::RowState::Skipped)
    f |= Qt::ItemIsEditable;
  return f;
}

bool QueueModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Asking flags again refuses an editor that was opened before editing was switched off.
  if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable)) return false;
  const auto row = static_cast<std::size_t>(index.row());
  std::vector<std::size_t> rows = SelectedRows ? SelectedRows() : std::vector<std::size_t>{};
  // Typing into a row outside the selection is about that row alone.
  if (std::find(rows.begin(), rows.end(), row) == rows.end()) rows = {row};
  const std::string text = ToStd(value.toString());
  // The check comes before any write, so a refused value leaves all selected rows as they were.
  if (const std::string why = job::CellRefusal(ColumnOf(index), text); !why.empty()) {
    if (OnRefused) OnRefused(ColumnOf(index), why);
    return false;
  }
  queue_.SetText(rows, ColumnOf(index), text);
  // A typed track or title can change other rows' numbers; repaint all.
  Refresh();
  if (OnChanged) OnChanged();
  return true;
}

QStringList QueueModel::mimeTypes() const { return {QString::fromLatin1(kRowsMime)}; }

QMimeData* QueueModel::mimeData(const QModelIndexList& indexes) const {
  QStringList rows;
  // A selection brings one index per cell, so a row's number is kept once: cells from rows 1 and 3
  // give "1,3".
  for (const QModelIndex& i : indexes)
    if (i.isValid() && !rows.contains(QString::number(i.row()))) rows << QString::number(i.row());
  auto* data = new QMimeData;
  data->setData(QString::fromLatin1(kRowsMime), rows.join(QLatin1Char(',')).toLatin1());
  return data;
}

bool QueueModel::dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int,
                              const QModelIndex& parent) {
  if (!editable_ || action != Qt::MoveAction || !data->hasFormat(QString::fromLatin1(kRowsMime))) return false;
  std::vector<std::size_t> rows;
  for (const QByteArray& r : data->data(QString::fromLatin1(kRowsMime)).split(','))
    if (!r.isEmpty()) rows.push_back(r.toULongLong());
  // Dropped on a row: before it; below the last row: at the end.
  std::size_t destination = queue_.Size();
  // With five rows, a drop before row 2 gives 2, and one on the empty space gives 5.
  if (row >= 0) destination = static_cast<std::size_t>(row);
  else if (parent.isValid()) destination = static_cast<std::size_t>(parent.row());
  // Stored before OnChanged runs, so the callback can read LastMoved to find the rows again after
  // the reset.
  lastMoved_ = queue_.MoveTo(rows, destination);
  Reset();
  if (OnChanged) OnChanged();
  // The rows are moved already: the view must not remove the dragged ones.
  return false;
}

}  // namespace app
