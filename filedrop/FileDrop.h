// TFileDrop makes one widget a target for files and folders dragged from the
// desktop's file manager.
//
//   auto* drop = new filedrop::TFileDrop(window);
//   drop->SetDropControl(pageControl);        // also turns both switches on
//   drop->OnDrop = [](filedrop::TFileDrop& sender) { Use(sender.Files()); };
//
// Setting a DropControl hooks the widget: drags carrying local files that
// reach the widget or any widget inside it are taken over (a text drag onto a
// box inside still goes to the box); every other event passes through
// untouched. Each drop is handled once, on the window thread, right after the
// drag has finished: Files is replaced by the files the drop stands for
// (folders expanded when EnableMapDrop is on, see filedrop/DropList.h), and
// OnDrop is raised, also when nothing was found. While a folder is walked,
// pending events are processed once per file found; a drop that arrives
// during such a walk replaces the unfinished one, which then ends without
// raising OnDrop.
//
// It knows nothing of audio and never shows anything.
#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace filedrop {

class TFileDrop : public QObject {
 public:
  explicit TFileDrop(QObject* owner = nullptr);
  ~TFileDrop() override;

  // The names of the last drop, in the order found, duplicates kept.
  const std::vector<std::string>& Files() const { return FFiles; }
  // The number of Files after a drop; 0 until the first one.
  int FileCount() const { return FFileCount; }
  // The items the last drop carried, as dropped (files and folders): the
  // roots the files were found under.
  const std::vector<std::string>& Items() const { return FItems; }

  // Acceptance of file drops. Acts only while a DropControl is set: before
  // that the value is dropped and the switch stays as it was.
  bool EnableDrop() const { return FEnableDrop; }
  void SetEnableDrop(bool value);

  // Dropped folders are expanded into their files. Like EnableDrop, it acts
  // only while a DropControl is set.
  bool EnableMapDrop() const { return FEnableMapDrop; }
  void SetEnableMapDrop(bool value);

  // The widget that takes the drops. Setting one releases the previous widget
  // and turns EnableDrop and EnableMapDrop on; setting nothing releases it and
  // turns both off; setting the same widget again changes nothing.
  QWidget* DropControl() const { return FDropControl; }
  void SetDropControl(QWidget* control);

  // Where the last drop happened, in DropControl's coordinates; (0, 0) until
  // the first drop.
  QPoint DropPoint() const { return FDropPoint; }

  std::function<void(TFileDrop& sender)> OnDrop;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Hook(QWidget* control);
  void Release();
  bool Takes(QObject* watched) const;
  void HandleDrop(const std::vector<std::string>& items, QPoint point);

  std::vector<std::string> FFiles;
  std::vector<std::string> FItems;
  int FFileCount = 0;
  bool FEnableDrop = false;
  bool FEnableMapDrop = false;
  QPointer<QWidget> FDropControl;
  // What the control itself had before it was hooked, given back on release.
  bool FControlAcceptedDrops = false;
  QPoint FDropPoint;
  // Counts drops, so a walk can tell that a newer drop has replaced it.
  std::uint64_t FDropSerial = 0;
};

}  // namespace filedrop
