/*
 * Drives the real main window through Qt's event loop for the window tests. SetUp moves the
 * process into a fresh folder and installs answerers, so boxes and dialogs are recorded and
 * answered instead of waiting for a user. OpenWindow then loads the encoder libraries and builds
 * the window, and the helpers click, drop files and wait for the window's background work.
 * TearDown undoes the process-wide changes before the folder goes.
 */
#include "tests/app/AppFixture.h"

#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <unistd.h>

#include "tests/support/QtDrop.h"
#include "tests/support/WavBuilder.h"
#include "encoder/Lame_dll.h"

namespace apptest {

// The environment variable wins over the program's own folder.
fs::path BinDir() {
  if (const char* dir = std::getenv("MP3ENC_BIN_DIR")) return dir;
  return encoder::ProgramFolder();
}

void WriteWav(const fs::path& file, double seconds, int sampleRate, int channels) {
  support::WriteFile(file, support::ToneWav(seconds, static_cast<std::uint32_t>(sampleRate),
                                            static_cast<std::uint16_t>(channels)));
}

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteText(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

std::string ReadText(const fs::path& file) {
  const auto bytes = ReadBytes(file);
  return std::string(bytes.begin(), bytes.end());
}

void AppTest::SetUp() {
  previousDir_ = fs::current_path();
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  // Parameterised tests have names such as "Opens/0"; the slash would otherwise split the folder
  // name in two.
  for (char& c : name)
    if (c == '/') c = '_';
  dir_ = fs::temp_directory_path() / ("mp3encoder_app_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir_);
  fs::create_directories(dir_);
  fs::current_path(dir_);
  settings_ = dir_ / "mp3encoder.ini";

  // The request is stored before onBox_ runs, so the hook can already find it in boxes_. Both
  // answerers hold this fixture, which is why TearDown must clear them.
  app::SetBoxAnswerer([this](const app::BoxRequest& request) {
    boxes_.push_back(request);
    if (onBox_) onBox_(request);
    return request.kind == app::BoxKind::Confirm ? confirmAnswer_ : app::BoxAnswer::Ok;
  });
  app::SetDialogAnswerer([this](const app::DialogRequest& request) {
    dialogs_.push_back(request);
    return dialogAnswer_;
  });
}

void AppTest::TearDown() {
  app::SetBoxAnswerer({});
  app::SetDialogAnswerer({});
  fs::current_path(previousDir_);
  // With an error code, a folder that cannot be removed does not throw out of TearDown.
  std::error_code ignored;
  fs::remove_all(dir_, ignored);
}

std::unique_ptr<app::TFmMain> AppTest::OpenWindow() {
  encoder::LoadEncoderLibraries(BinDir());
  auto window = std::make_unique<app::TFmMain>(settings_.string());
  // An unusable window is still returned, only not shown, so that a test can examine it.
  if (window->Usable()) window->show();
  return window;
}

void AppTest::Soon(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

void AppTest::Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

void AppTest::WaitIdle(app::TFmMain& window) {
  // Waits up to five minutes, but returns at once when nothing is running.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.Running(); }, 300000)) << "the run did not end";
}

void AppTest::WhenRunning(app::TFmMain& window, std::function<void()> action, int percent) {
  // The bar keeps the last run's 100 until this run's first progress event.
  auto seenLow = std::make_shared<bool>(false);
  // The function holds a pointer to itself so that it can queue itself again; window must outlive
  // this polling.
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [&window, action = std::move(action), percent, seenLow, poll] {
    // With percent 5, a leftover 100 does not count; a later 0 sets seenLow, and a 7 after that
    // runs the action.
    if (window.CancelBtn->isEnabled() && window.ProBar->value() < 100) *seenLow = true;
    if (*seenLow && window.CancelBtn->isEnabled() && window.ProBar->value() >= percent) {
      action();
      *poll = nullptr;  // breaks the cycle once done
      return;
    }
    Soon(*poll);
  };
  Soon(*poll);
}

void AppTest::Encode(app::TFmMain& window) {
  Click(window.EncodeBtn);
  WaitIdle(window);
}

void AppTest::WaitPlanned(app::TFmMain& window) {
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window.Planning(); }, 60000)) << "the files were not read";
}

void AppTest::Drop(app::TFmMain& window, const std::vector<fs::path>& items) {
  // A failed ASSERT leaves only this helper, not the test that called it.
  ASSERT_TRUE(support::DropOn(window.PageControl, support::FileUrls(items)));
  // The drop is handled from the event loop once the drag has finished.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // Comes after the events above, because before the drop is handled Planning() may still be false
  // and the wait would end too early.
  WaitPlanned(window);
}

}  // namespace apptest
