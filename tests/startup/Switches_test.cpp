// The three style switches of the section Windows: read at start-up, and
// nothing that can be seen depends on them.
#include <QApplication>
#include <QImage>
#include <QStyle>
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/Application.h"
#include "app/FmMain.h"
#include "app/Prompts.h"
#include "encoder/Lame_dll.h"
#include "startup/Startup.h"

namespace {

namespace fs = std::filesystem;

struct Look {
  QImage picture;
  QString style;
  QPalette palette;
  QFont font;
  QRect geometry;
};

class SwitchesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("MP3ENC_BIN_DIR");
    ASSERT_NE(bin, nullptr) << "run through ctest";
    encoder::LoadEncoderLibraries(bin);
    root_ = fs::temp_directory_path() / ("switches_" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    std::ofstream(root_ / "aliases.ini") << "[dbHalvane]\nPath=Halvane.db\n";
    app::SetBoxAnswerer([this](const app::BoxRequest& box) {
      boxes_.push_back(box.text);
      return app::BoxAnswer::Ok;
    });
  }
  void TearDown() override {
    app::SetBoxAnswerer({});
    encoder::FreeEncoderLibraries();
    fs::remove_all(root_);
  }

  // Starts the environment over a settings file with the given Windows
  // section, then opens the window over the same file, as the program does.
  Look StartWith(const std::string& name, const std::string& windowsSection,
                 startup::Environment*& started) {
    const fs::path settings = root_ / (name + ".ini");
    std::ofstream(settings) << "[User]\nTitle=Same\n" << windowsSection;
    startup::Places places{root_ / "aliases.ini", root_ / "data", root_ / "regional.ini", settings};
    environments_.push_back(std::make_unique<startup::Environment>(
        places, [this](const std::string& m) { boxes_.push_back(QString::fromStdString(m)); }));
    started = environments_.back().get();
    started->Start();

    app::TFmMain window(settings.string());
    window.show();
    QApplication::processEvents();
    return {window.grab().toImage(), QApplication::style()->name(), window.palette(),
            window.font(), window.geometry()};
  }

  fs::path root_;
  QStringList boxes_;
  std::vector<std::unique_ptr<startup::Environment>> environments_;
};

TEST_F(SwitchesTest, ChangeNothingVisible) {
  startup::Environment* off = nullptr;
  startup::Environment* on = nullptr;
  const Look plain = StartWith("plain", "", off);
  const Look styled =
      StartWith("styled", "[Windows]\nXPStyle=1\nXP3DMenu=1\nFancyBorders=1\n", on);

  // The switches were read...
  EXPECT_FALSE(off->XPStyle);
  EXPECT_TRUE(off->NotXP3DMenu);
  EXPECT_FALSE(off->FancyBorders);
  EXPECT_TRUE(on->XPStyle);
  EXPECT_FALSE(on->NotXP3DMenu);
  EXPECT_TRUE(on->FancyBorders);
  // ...and the window looks the same either way.
  EXPECT_TRUE(boxes_.isEmpty()) << boxes_.join(" | ").toStdString();
  EXPECT_EQ(plain.style, styled.style);
  EXPECT_EQ(plain.palette, styled.palette);
  EXPECT_EQ(plain.font, styled.font);
  EXPECT_EQ(plain.geometry, styled.geometry);
  ASSERT_FALSE(plain.picture.isNull());
  EXPECT_TRUE(plain.picture == styled.picture) << "the window's pixels differ";
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  app::Application application(argc, argv);
  // A blinking text cursor would make two pictures of one window differ.
  QApplication::setCursorFlashTime(0);
  return RUN_ALL_TESTS();
}
