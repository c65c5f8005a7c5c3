// GoogleTest's main for the window tests: the program's own application
// object (its notify() shows the default error box), on the offscreen
// platform unless the caller chose another. A build with GUI_SCALE_FACTOR
// runs the same tests on a desktop scaled by that factor (QT_SCALE_FACTOR is
// read once, when the application starts).
#include <QThreadPool>

#include <gtest/gtest.h>

#include "app/Application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef GUI_SCALE_FACTOR
  qputenv("QT_SCALE_FACTOR", GUI_SCALE_FACTOR);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  app::Application application(argc, argv);
  const int result = RUN_ALL_TESTS();
  // Qt scales and converts large pictures (a cover preview) on its global
  // thread pool; its threads end here, not in a race with the exit, which
  // LeakSanitizer once caught holding a thread's data.
  QThreadPool::globalInstance()->waitForDone();
  return result;
}
