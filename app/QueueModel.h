// The album queue as a table for the window: a Qt model that presents
// job::QueueState (job/Queue.h) and passes typing, drags and removals back to
// it. It decides nothing of its own: what a cell shows, which tag a file gets
// and how tracks are numbered are the queue's.
#pragma once

#include <QAbstractTableModel>

#include <functional>
#include <vector>

#include "job/Queue.h"

namespace app {

class QueueModel : public QAbstractTableModel {
 public:
  QueueModel(job::QueueState& queue, QObject* parent);

  // The rows selected in the view: typing into one of them types into all.
  std::function<std::vector<std::size_t>()> SelectedRows;
  // After the user typed into cells or dragged rows.
  std::function<void()> OnChanged;
  // A value typed into a cell was refused (the column, and why).
  std::function<void(job::QueueColumn column, const std::string& why)> OnRefused;

  // Cells take typing only while no run is under way.
  void SetEditable(bool editable) { editable_ = editable; }
  // The queue changed as a whole (rows added, removed, moved, cleared).
  void Reset();
  // The cells of every row changed (statuses, the shared boxes).
  void Refresh();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // Drags move rows inside the table.
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;
  // Where the last drag put the rows it moved.
  const std::vector<std::size_t>& LastMoved() const { return lastMoved_; }

 private:
  job::QueueState& queue_;
  bool editable_ = true;
  std::vector<std::size_t> lastMoved_;
};

}  // namespace app
