// The Encode command through the window with the real encoder library:
// the WAV check, a finished run, Cancel answered Yes and No, a failed run,
// Enter as the default button, and no run inside another.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <cmath>
#include <fstream>

#include "app/FmMain.h"
#include "common/ByteIO.h"
#include "tests/app/AppFixture.h"
#include "tests/support/WavBuilder.h"

namespace apptest {
namespace {

using app::BoxKind;

// A 24-bit WAV of a quiet tone: refused mid-run once, encoded now.
common::Bytes Wav24(double seconds) {
  support::WavShape shape;
  shape.bitsPerSample = 24;
  common::Bytes audio;
  // The cast drops any fraction of a frame, so a length that is not a whole number of frames comes
  // out slightly short.
  const auto frames = static_cast<std::size_t>(seconds * shape.sampleRate);
  // The index counts single samples, not frames, so the tone's phase moves on with each sample and
  // the channels of one frame hold neighbouring values rather than equal ones.
  for (std::size_t i = 0; i < frames * shape.channels; ++i) {
    // The peak of 2,000,000 is about a quarter of the signed 24-bit limit of 8,388,607, so the low
    // three bytes hold the whole value, sign included.
    const auto v = static_cast<std::int32_t>(2000000 * std::sin(i * 0.05));
    // WAV samples are little-endian, so the low byte goes first: 2,000,000 is 0x1E8480 and is
    // stored as 80 84 1E.
    for (int k = 0; k < 3; ++k) audio.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }
  return support::MakeWav(shape, audio);
}

class EncodeTest : public AppTest {
 protected:
  // Uses EXPECT rather than ASSERT because GoogleTest's fatal checks can only return from a void
  // function, and this one hands back the window.
  std::unique_ptr<app::TFmMain> WindowFor(double seconds) {
    WriteWav(dir_ / "in.wav", seconds);
    auto w = OpenWindow();
    w->EditWav->setText(QString::fromStdString((dir_ / "in.wav").string()));
    // Only the WAV box was filled; the window itself must derive the MP3 path, with the same
    // folder and stem.
    EXPECT_EQ(w->EditMP3->text().toStdString(), (dir_ / "in.mp3").string());
    EXPECT_TRUE(w->EncodeBtn->isEnabled());
    // Leaves another page in front, so that a test finding TabEncode current afterwards knows the
    // run switched to it.
    w->PageControl->setCurrentWidget(w->TabTags);
    return w;
  }
  fs::path Mp3() const { return dir_ / "in.mp3"; }
};

TEST_F(EncodeTest, FinishedRunTagsTheFileAndLeavesTheWindowIdle) {
  auto w = WindowFor(2.0);
  Encode(*w);
  const int begins = w->RunsStarted();
  EXPECT_TRUE(boxes_.empty()) << (boxes_.empty() ? "" : boxes_[0].text.toStdString());
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(w->LabelStatus->text(), "Finished!");
  EXPECT_EQ(w->PageControl->currentWidget(), w->TabEncode);
  // The bar is hidden after the run but keeps its last value, so both are checked.
  EXPECT_FALSE(w->ProBar->isVisible());
  EXPECT_EQ(w->ProBar->value(), 100);
  EXPECT_FALSE(w->CancelBtn->isEnabled());
  EXPECT_TRUE(w->EncodeBtn->isEnabled());
  EXPECT_FALSE(w->Running());
  ASSERT_TRUE(fs::exists(Mp3()));
  const auto bytes = ReadBytes(Mp3());
  // Guards the reads of the first four bytes below; an ID3v2 header alone takes ten.
  ASSERT_GT(bytes.size(), 10u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
  // The byte after "ID3" is the tag's major version, here ID3v2.4.
  EXPECT_EQ(bytes[3], 4);
  EXPECT_FALSE(fs::exists(dir_ / "APIC.jpg")) << "no picture configured";

  // Encode again over the same file.
  Encode(*w);
  // The count runs over the window's whole life, so the second run brings it to 2.
  EXPECT_EQ(w->RunsStarted(), 2);
  EXPECT_EQ(w->LabelStatus->text(), "Finished!");
  EXPECT_TRUE(fs::exists(Mp3()));
}

// The window asks the encoder's own probe, so what it lets through the run
// takes, and what it refuses is named with what the file holds.
TEST_F(EncodeTest, OneCheckForTheWindowAndTheRun) {
  // One window serves all rows, so each row also shows that the runs and refusals before it left
  // the window usable.
  auto w = OpenWindow();
  struct Row {
    const char* name;
    common::Bytes bytes;
    QString reason;  // empty: encoded
  };
  support::WavShape shape;
  const Row rows[] = {
      {"24-bit PCM", Wav24(0.3), ""},
      {"16-bit PCM", support::ToneWav(0.3), ""},
      {"a header without audio", support::MakeWav(shape, {}), "no audio"},
      {"a web page", common::Bytes{'<', 'h', 't', 'm', 'l', '>', '\n'}, "not audio"},
      {"an MP3 named .wav", [] {
         // Ten bytes opening with "ID3", then one four-byte group 20 times: 90 bytes that must be
         // judged by content, not by the .wav name.
         common::Bytes b{'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
         for (int i = 0; i < 20; ++i) b.insert(b.end(), {0xFF, 0xFB, 0x90, 0x64});
         return b;
       }(), "If you want to re-compress it's a loss of quality."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    boxes_.clear();
    // The row before may have left its MP3 here, which would make the check for a refused file
    // fail and the one for an encoded file pass for nothing.
    fs::remove(dir_ / "f.mp3");
    support::WriteFile(dir_ / "f.wav", row.bytes);
    w->EditWav->setText(QString::fromStdString((dir_ / "f.wav").string()));
    // The button is enabled even for the rows that are refused: the content is judged only when
    // Encode is pressed.
    ASSERT_TRUE(w->EncodeBtn->isEnabled());
    Encode(*w);
    if (row.reason.isEmpty()) {
      EXPECT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
      EXPECT_EQ(w->LabelStatus->text(), "Finished!");
      EXPECT_TRUE(fs::exists(dir_ / "f.mp3"));
      continue;
    }
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes_[0].caption, "Morvell's MP3 Encoder");
    const QStringList lines = boxes_[0].text.split('\n');
    ASSERT_GE(lines.size(), 4) << boxes_[0].text.toStdString();
    EXPECT_EQ(lines[0], "This is not a valid WAV file!");
    EXPECT_EQ(lines[1].toStdString(), (dir_ / "f.wav").string());
    EXPECT_TRUE(lines[2].startsWith("Found ")) << lines[2].toStdString();
    EXPECT_TRUE(boxes_[0].text.contains(row.reason)) << boxes_[0].text.toStdString();
    EXPECT_FALSE(fs::exists(dir_ / "f.mp3"));
    EXPECT_FALSE(w->Running());
  }
}

TEST_F(EncodeTest, WavThatVanishedIsReportedByTheDefaultErrorBox) {
  auto w = WindowFor(0.2);
  // The file goes only after the window has taken its path, so the failure comes up in the Encode
  // command, as a DefaultError box and not the Error box of a wrong format.
  fs::remove(dir_ / "in.wav");
  Encode(*w);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, BoxKind::DefaultError);
  EXPECT_TRUE(boxes_[0].text.contains(QString::fromStdString((dir_ / "in.wav").string())))
      << boxes_[0].text.toStdString();
  EXPECT_FALSE(fs::exists(Mp3()));
}

TEST_F(EncodeTest, CancelAnsweredNoLetsTheRunFinish) {
  auto w = WindowFor(3.0);
  confirmAnswer_ = app::BoxAnswer::No;
  // Has to be set up before Encode, which comes back only once the run has ended.
  WhenRunning(*w, [&] { Click(w->CancelBtn); });
  Encode(*w);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, BoxKind::Confirm);
  EXPECT_EQ(w->LabelStatus->text(), "Finished!");
  EXPECT_TRUE(fs::exists(Mp3()));
  EXPECT_FALSE(w->CancelBtn->isEnabled());
}

TEST_F(EncodeTest, NoSecondRunStartsWhileOneIsUnderWay) {
  auto w = WindowFor(3.0);
  bool typed = false;
  Soon([&] {
    Click(w->EncodeBtn);
    QTest::keyClick(w->EditMP3, Qt::Key_Return);
    // Input to the boxes is held off too: the tagging step reads them.
    QTest::keyClicks(w->EditMP3, "x");
    // The path ends in "mp3", so a final "x" can only come from the key press.
    typed = w->EditMP3->text().endsWith("x");
    // Calls the handler directly, past the button and its enabled state, so the handler itself
    // must refuse a second run.
    w->EncodeBtnClick();
  });
  Encode(*w);
  EXPECT_EQ(w->RunsStarted(), 1);
  EXPECT_FALSE(typed);
  EXPECT_EQ(w->LabelStatus->text(), "Finished!");
  EXPECT_TRUE(fs::exists(Mp3()));
}

TEST_F(EncodeTest, EnterAnywhereInTheWindowPressesEncode) {
  auto w = WindowFor(0.5);
  w->EditTitle->setFocus();
  QTest::keyClick(w->EditTitle, Qt::Key_Return);
  // The key press starts the run without the Encode helper, so the test has to wait for the end
  // itself.
  WaitIdle(*w);
  EXPECT_EQ(w->LabelStatus->text(), "Finished!");
  EXPECT_TRUE(fs::exists(Mp3()));

  // Not while Encode is disabled.
  fs::remove(Mp3());
  // "Finished!" is still there from the first run; once cleared, a label that stays empty shows
  // that no run took place.
  w->LabelStatus->clear();
  w->EditMP3->clear();
  // Key_Enter is the keypad's key, Key_Return above the main one, so the two halves cover both.
  QTest::keyClick(w->EditTitle, Qt::Key_Enter);
  EXPECT_EQ(w->LabelStatus->text(), "");
}

}  // namespace
}  // namespace apptest
