/*
 * Turns exceptions that escape event delivery into error box text, and derives the settings file's
 * path from the executable's.
 */
#include "app/Application.h"

#include "app/Prompts.h"
#include "app/QtText.h"
#include "common/Paths.h"

namespace app {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName(QString::fromLatin1(kAppTitle));
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& error) {
    ShowException(error);
    return false;
  }
}

void Application::ShowException(const std::exception& error) {
  DefaultErrorBox(ExceptionText(ToQ(error.what())));
}

QString Application::ExceptionText(const QString& message) {
  // The empty test must come first, as back() needs a character. "Disk full" gains a stop; "Stop!"
  // stays, since "!" sorts before ".".
  if (!message.isEmpty() && message.back() > QLatin1Char('.')) return message + QLatin1Char('.');
  return message;
}

std::string SettingsFilePath() {
  // Call only once the application object exists; Qt needs it to find the path.
  return common::ChangeExt(ToStd(QCoreApplication::applicationFilePath()), ".ini");
}

}  // namespace app
