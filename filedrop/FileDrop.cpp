#include "filedrop/FileDrop.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QUrl>

#include "filedrop/DropList.h"

namespace filedrop {
namespace {

// The local files a drag carries, in the dragger's order. Remote URLs are
// not files this program can read, so they are left out.
std::vector<std::string> LocalPaths(const QMimeData* data) {
  std::vector<std::string> paths;
  if (data == nullptr || !data->hasUrls()) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    // encodeName gives the bytes the file system knows the name by.
    paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
  }
  return paths;
}

}  // namespace

TFileDrop::TFileDrop(QObject* owner) : QObject(owner) {}

TFileDrop::~TFileDrop() { Release(); }

void TFileDrop::SetEnableDrop(bool value) {
  if (FDropControl == nullptr) return;
  FEnableDrop = value;
  // Off gives the widget back its own choice, so a box that takes text drops
  // keeps doing so.
  FDropControl->setAcceptDrops(value || FControlAcceptedDrops);
}

void TFileDrop::SetEnableMapDrop(bool value) {
  if (FDropControl == nullptr) return;
  FEnableMapDrop = value;
}

void TFileDrop::SetDropControl(QWidget* control) {
  if (control == FDropControl) return;
  Release();
  if (control != nullptr) Hook(control);
}

void TFileDrop::Hook(QWidget* control) {
  FDropControl = control;
  FControlAcceptedDrops = control->acceptDrops();
  // Drags over a box inside the control go to that box first, not to the
  // control, so the filter watches the whole application and keeps to the
  // control's own widgets (Takes).
  QCoreApplication::instance()->installEventFilter(this);
  SetEnableDrop(true);
  SetEnableMapDrop(true);
}

void TFileDrop::Release() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  if (FDropControl != nullptr) {
    SetEnableDrop(false);
    SetEnableMapDrop(false);
  }
  FDropControl = nullptr;
  FEnableDrop = false;
  FEnableMapDrop = false;
}

bool TFileDrop::Takes(QObject* watched) const {
  if (!FEnableDrop || FDropControl == nullptr || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  return widget == FDropControl || FDropControl->isAncestorOf(widget);
}

bool TFileDrop::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
    return false;
  }
  if (!Takes(watched)) return false;
  auto* drag = static_cast<QDropEvent*>(event);
  std::vector<std::string> items = LocalPaths(drag->mimeData());
  if (items.empty()) return false;
  drag->setDropAction(Qt::CopyAction);
  drag->accept();
  if (type == QEvent::Drop) {
    const QPoint point =
        static_cast<QWidget*>(watched)->mapTo(FDropControl, drag->position().toPoint());
    // Handled once the drag is over: a long folder walk must not keep the
    // file manager waiting for the end of its drag.
    QMetaObject::invokeMethod(
        this, [this, items = std::move(items), point] { HandleDrop(items, point); },
        Qt::QueuedConnection);
  }
  return true;
}

void TFileDrop::HandleDrop(const std::vector<std::string>& items, QPoint point) {
  const std::uint64_t serial = ++FDropSerial;
  FDropPoint = point;
  const QPointer<TFileDrop> self(this);
  std::vector<std::string> files;
  const bool finished = ListDroppedItems(items, FEnableMapDrop, files, [self, serial] {
    QCoreApplication::processEvents();
    return self != nullptr && self->FDropSerial == serial;
  });
  if (!finished) return;
  FFiles = std::move(files);
  FItems = items;
  FFileCount = static_cast<int>(FFiles.size());
  if (OnDrop) OnDrop(*this);
}

}  // namespace filedrop
