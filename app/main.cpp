// The program's entry: units start in a fixed order before any window exists
// and stop in reverse after the event loop.
#include <QCoreApplication>

#include <cstdio>
#include <exception>

#include "app/Application.h"
#include "app/FmMain.h"
#include "app/Prompts.h"
#include "app/QtText.h"
#include "job/Program.h"
#include "startup/Startup.h"

int main(int argc, char** argv) {
  // The application object comes first only because every message box, the
  // start-up environment's included, needs it; it also sets the title.
  app::Application application(argc, argv);

  // 1. The encoder libraries, from Plugins/ or the program's folder.
  job::LoadEncoderLibraries();
  // 2. The start-up environment: the database by alias, then the regional
  // notation and the style switches. Without its database the program does
  // not start: what has started stops in reverse, the run-time error report
  // is shown, and no window is made.
  startup::Environment environment(
      startup::DefaultPlaces(app::ToStd(QCoreApplication::applicationFilePath())),
      [](const std::string& message) { app::ErrorBox(nullptr, app::ToQ(message)); });
  try {
    environment.Start();
  } catch (const std::exception& error) {
    environment.Stop();
    job::FreeEncoderLibraries();
    const std::string report =
        startup::RuntimeErrorReport(startup::Environment::kDatabaseStep, error.what());
    std::fprintf(stderr, "%s\n", report.c_str());
    app::ErrorBox(nullptr, app::ToQ(report));
    return startup::kRuntimeErrorCode;
  }

  int exitCode = 1;
  {
    // 3. The window; without the MP3 encoder library it has told the user and
    // the program ends without showing it or touching the settings file.
    app::TFmMain window(app::SettingsFilePath());
    if (window.Usable()) {
      window.show();
      exitCode = application.exec();
    }
  }

  // Stop, in reverse: the start-up environment, then the libraries.
  environment.Stop();
  job::FreeEncoderLibraries();
  return exitCode;
}
