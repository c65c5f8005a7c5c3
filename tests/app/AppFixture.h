// What the window tests share: a temporary working folder (the settings file
// and "APIC.jpg" land there), answered message boxes and dialogs, the real
// encoder library from the build, and WAV files made on the spot.
#pragma once

#include <QString>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/FmMain.h"
#include "app/Prompts.h"

#include <ostream>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace apptest {

namespace fs = std::filesystem;

// The folder the build put the program and the encoder libraries in.
fs::path BinDir();

// A 16-bit PCM WAV of a tone (support::ToneWav).
void WriteWav(const fs::path& file, double seconds, int sampleRate = 44100, int channels = 2);

std::vector<std::uint8_t> ReadBytes(const fs::path& file);
void WriteText(const fs::path& file, const std::string& text);
std::string ReadText(const fs::path& file);

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A window over the temporary settings file; the encoder libraries are
  // loaded from the build first.
  std::unique_ptr<app::TFmMain> OpenWindow();

  // Runs `action` from the event loop once the current handler lets events
  // through (the progress handler does, during a run).
  static void Soon(std::function<void()> action);

  // Clicks as a user does, through the application's event dispatch.
  static void Click(QWidget* widget);
  // Lets the event loop run until the window's job has ended (the job runs
  // on a thread of its own; its events reach the window through the loop).
  static void WaitIdle(app::TFmMain& window);
  // Runs `action` from the event loop once the window's run is under way
  // (Cancel enabled) and its bar has moved past `percent` in this run.
  static void WhenRunning(app::TFmMain& window, std::function<void()> action, int percent = 5);
  // Presses Encode and waits for the run to end.
  static void Encode(app::TFmMain& window);
  // Lets the event loop run until the files a drop, an Add or the start
  // brought are read and stand in the queue (they are read on a thread of
  // their own).
  static void WaitPlanned(app::TFmMain& window);
  // Drops files or folders on the window's pages, as a file manager does,
  // and waits until they are planned.
  static void Drop(app::TFmMain& window, const std::vector<fs::path>& items);

  fs::path dir_;            // the current folder during the test
  fs::path settings_;       // dir_/mp3encoder.ini
  std::vector<app::BoxRequest> boxes_;
  app::BoxAnswer confirmAnswer_ = app::BoxAnswer::Yes;
  std::function<void(const app::BoxRequest&)> onBox_;  // runs while a box is "open"
  std::vector<app::DialogRequest> dialogs_;
  std::optional<QString> dialogAnswer_;

 private:
  fs::path previousDir_;
};

}  // namespace apptest
