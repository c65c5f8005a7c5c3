// The program's entry: units start in a fixed order before any window exists
// and stop in reverse after the event loop.
#include "app/Application.h"
#include "app/FmMain.h"
#include "encoder/Lame_dll.h"

int main(int argc, char** argv) {
  // The application object comes first only because every message box, the
  // start-up environment's included, needs it; it also sets the title.
  app::Application application(argc, argv);

  // 1. The encoder libraries, from Plugins/ or the program's folder.
  encoder::LoadEncoderLibraries();
  // 2. The start-up environment starts here.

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

  // Stop, in reverse: the start-up environment stops here, then the libraries.
  encoder::FreeEncoderLibraries();
  return exitCode;
}
