// The program's QApplication: it sets the application title and is the one
// place where errors become message boxes.
//
// Qt does not let an exception leave an event handler, so notify() catches
// whatever a handler throws and shows it in the default error box; the event
// loop then goes on and nothing is rolled back. Components and slots never
// show errors themselves.
//
// The window's handlers run through Guarded() as well: Qt's widget code is
// built without exception support, so an exception unwinding through it from
// a slot skips Qt's own clean-up (the event copies and guards it holds).
// Guarded() stops the exception at the handler's edge and hands it to the
// same default error box; notify() remains the net for anything else.
#pragma once

#include <QApplication>
#include <QString>

#include <exception>
#include <string>

namespace app {

class Application : public QApplication {
 public:
  Application(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Shows the default error box for an error that reached the top: the window's
  // creation step, its handlers and notify() all end here.
  static void ShowException(const std::exception& error);

  // Runs a handler as the event loop would: an error it raises is shown in the
  // default error box and goes no further.
  template <class Handler>
  static void Guarded(Handler&& handler) noexcept {
    try {
      handler();
    } catch (const std::exception& error) {
      ShowException(error);
    }
  }

  // The message as the default error box shows it: a full stop is appended when
  // the last character sorts after ".".
  static QString ExceptionText(const QString& message);
};

// The settings file of the running program: its executable's path with the
// extension replaced by ".ini".
std::string SettingsFilePath();

}  // namespace app
