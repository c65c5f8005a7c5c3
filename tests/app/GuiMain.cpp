// GoogleTest's main for the window tests: the program's own application
// object (its notify() shows the default error box), on the offscreen
// platform unless the caller chose another.
#include <gtest/gtest.h>

#include "app/Application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  app::Application application(argc, argv);
  return RUN_ALL_TESTS();
}
