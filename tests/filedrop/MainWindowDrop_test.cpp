// Files dropped on the main window: FileDrop1 on PageControl, and
// FileDrop1Drop putting the first name into the WAV box.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/Application.h"
#include "tests/support/QtDrop.h"
#include "tests/support/WavBuilder.h"
#include "app/FmMain.h"
#include "app/Prompts.h"
#include "encoder/Lame_dll.h"

namespace {

namespace fs = std::filesystem;

// Drops on a control of the window and waits until the files are read
// (several are read on a thread of their own).
bool DropOn(QWidget* target, const std::vector<fs::path>& paths) {
  const bool accepted = support::DropOn(target, support::FileUrls(paths), QPoint(5, 5));
  // Work the drop posted to the event loop gets a chance to start here. Polling Planning() at once
  // could find it false only because reading had not begun.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  const auto* window = static_cast<const app::TFmMain*>(target->window());
  // qWaitFor keeps the event loop running and returns as soon as planning ends; 60 s is only the
  // upper limit. The check is non-fatal, so the caller still gets the drop's answer.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !window->Planning(); }, 60000)) << "the files were not read";
  return accepted;
}

class MainWindowDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("MP3ENC_BIN_DIR");
    ASSERT_NE(bin, nullptr) << "run through ctest";
    encoder::LoadEncoderLibraries(bin);
    // Process id and test name keep tests running side by side out of each other's files. The
    // folder is emptied first because a process id can come round again.
    root_ = fs::temp_directory_path() /
            ("maindrop_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Set before the window is built, so a box raised by its constructor is recorded too, and
    // answered with Ok instead of waiting for a user.
    app::SetBoxAnswerer([this](const app::BoxRequest& box) {
      boxes_.push_back(box.text.toStdString());
      return app::BoxAnswer::Ok;
    });
    window_ = std::make_unique<app::TFmMain>((root_ / "mp3encoder.ini").string());
    ASSERT_TRUE(window_->Usable());
    window_->show();
  }
  void TearDown() override {
    // The window goes first, while the answerer, the libraries and the folder still exist: a box
    // it raises on closing still lands in boxes_, which is checked last.
    window_.reset();
    app::SetBoxAnswerer({});
    encoder::FreeEncoderLibraries();
    fs::remove_all(root_);
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(boxes_.empty()) << boxes_.front();
  }
  fs::path Wav(const std::string& relative) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    support::WriteFile(path, support::ToneWav(0.1));
    return path;
  }
  // Four bytes and no audio, for tests that look only at which name ends up where; Wav() writes a
  // real tone.
  fs::path File(const std::string& relative) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "RIFF";
    return path;
  }
  QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

  fs::path root_;
  std::vector<std::string> boxes_;
  std::unique_ptr<app::TFmMain> window_;
};

TEST_F(MainWindowDropTest, SeveralAudioFilesAreQueuedInNameOrder) {
  const fs::path a = Wav("a.wav"), b = Wav("b.wav"), c = Wav("c.wav");
  const fs::path notes = File("notes.txt");
  auto* drop = window_->findChild<filedrop::TFileDrop*>("FileDrop1");
  ASSERT_NE(drop, nullptr);
  EXPECT_EQ(drop->DropControl(), window_->PageControl);
  EXPECT_TRUE(drop->EnableDrop());
  EXPECT_TRUE(drop->EnableMapDrop());

  ASSERT_TRUE(DropOn(window_->PageControl, {b, notes, a, c}));
  // The drop counts all four files, notes.txt included; the sorting into three queued and one
  // skipped happens after it.
  EXPECT_EQ(drop->FileCount(), 4);
  // Natural name order, whatever order they were dropped in.
  EXPECT_EQ(window_->QueuedFiles(), (std::vector<std::string>{a.string(), b.string(), c.string()}));
  ASSERT_EQ(window_->SkippedFiles().size(), 1u);
  EXPECT_EQ(window_->SkippedFiles()[0].File, notes.string());
  EXPECT_TRUE(window_->EncodeBtn->isEnabled());
}

TEST_F(MainWindowDropTest, DropsAnywhereOnThePagesAreTaken) {
  const fs::path a = File("a.wav");
  File("D/inner.wav");
  struct Case {
    const char* name;
    QWidget* target;
    std::vector<fs::path> items;
    fs::path expected;
  };
  const Case cases[] = {
      {"on the WAV box itself", window_->EditWav, {a}, a},
      {"on a box of the tags page", window_->EditTitle, {a}, a},
      {"a folder gives its first file", window_->PageControl, {root_ / "D"}, root_ / "D/inner.wav"},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    // The rows share one window, so both boxes are reset; otherwise a row could pass on the text
    // an earlier one left.
    window_->EditWav->clear();
    window_->EditTitle->setText("Title");
    ASSERT_TRUE(DropOn(row.target, row.items));
    EXPECT_EQ(window_->EditWav->text(), Q(row.expected));
    EXPECT_EQ(window_->EditTitle->text(), "Title") << "a file drop is not text for a box";
  }
}

TEST_F(MainWindowDropTest, NothingFoundLeavesTheWavBoxAlone) {
  const fs::path a = File("a.wav");
  fs::create_directories(root_ / "empty");
  window_->EditWav->setText(Q(a));
  // The drop is still accepted: acceptance does not depend on a file being found.
  ASSERT_TRUE(DropOn(window_->PageControl, {root_ / "empty", root_ / "missing.wav"}));
  EXPECT_EQ(window_->EditWav->text(), Q(a));
}

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform when the application object is built, so this must come before it. A
  // value already set is kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  app::Application application(argc, argv);
  return RUN_ALL_TESTS();
}
