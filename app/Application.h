// The program's QApplication: it sets the application title and is the one
// place where errors become message boxes.
//
// Qt does not let an exception leave an event handler, so notify() catches
// whatever a handler throws and shows it in the default error box; the event
// loop then goes on and nothing is rolled back. Components and slots never
// show errors themselves.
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
  // creation step and notify() both end here.
  static void ShowException(const std::exception& error);

  // The message as the default error box shows it: a full stop is appended when
  // the last character sorts after ".".
  static QString ExceptionText(const QString& message);
};

// The settings file of the running program: its executable's path with the
// extension replaced by ".ini".
std::string SettingsFilePath();

}  // namespace app
