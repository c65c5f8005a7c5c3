// The Encode command through the window with the real encoder library:
// the WAV check, a finished run, Cancel answered Yes and No, a failed run,
// Enter as the default button, and no run inside another.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <fstream>

#include "app/FmMain.h"
#include "common/ByteIO.h"
#include "tests/app/AppFixture.h"

namespace apptest {
namespace {

using app::BoxKind;

const QString kNotWav = QStringLiteral(
    "This is not a valid WAV file!\nIf you want to re-compress it's a loss of quality.");

// RIFF chunk bytes: id, little-endian size, body (padded to even length).
common::Bytes Chunk(const char* id, const common::Bytes& body) {
  common::Bytes out(id, id + 4);
  common::AppendU32LE(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) out.push_back(0);
  return out;
}

common::Bytes Fmt(std::uint32_t size) {
  common::Bytes body;
  common::AppendU16LE(body, size == 40 ? 0xFFFE : 1);
  common::AppendU16LE(body, 2);
  common::AppendU32LE(body, 44100);
  common::AppendU32LE(body, 44100 * 4);
  common::AppendU16LE(body, 4);
  common::AppendU16LE(body, 16);
  body.resize(size, 0);
  return Chunk("fmt ", body);
}

common::Bytes Riff(const char* form, const std::vector<common::Bytes>& chunks) {
  common::Bytes inner(form, form + 4);
  for (const auto& c : chunks) inner.insert(inner.end(), c.begin(), c.end());
  common::Bytes out{'R', 'I', 'F', 'F'};
  common::AppendU32LE(out, static_cast<std::uint32_t>(inner.size()));
  out.insert(out.end(), inner.begin(), inner.end());
  return out;
}

void WriteBytes(const fs::path& file, const common::Bytes& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(IsValidWave, AcceptsEveryWellFormedWaveAndNothingElse) {
  const fs::path dir = fs::temp_directory_path() / ("isvalidwave_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const common::Bytes audio(400, 0);
  struct Row {
    const char* name;
    common::Bytes bytes;
    bool valid;
  };
  const common::Bytes canonical = Riff("WAVE", {Fmt(16), Chunk("data", audio)});
  const Row rows[] = {
      {"canonical", canonical, true},
      {"header only, no audio", Riff("WAVE", {Fmt(16), Chunk("data", {})}), true},
      {"LIST between fmt and data",
       Riff("WAVE", {Fmt(16), Chunk("LIST", {'I', 'N', 'F', 'O', 'x'}), Chunk("data", audio)}),
       true},
      {"18-byte fmt", Riff("WAVE", {Fmt(18), Chunk("data", audio)}), true},
      {"40-byte extensible fmt", Riff("WAVE", {Fmt(40), Chunk("data", audio)}), true},
      {"fact before fmt", Riff("WAVE", {Chunk("fact", {1, 0, 0, 0}), Fmt(16), Chunk("data", audio)}),
       true},
      {"shorter than a RIFF header", common::Bytes(canonical.begin(), canonical.begin() + 11),
       false},
      {"cut inside the chunk list", common::Bytes(canonical.begin(), canonical.begin() + 30), false},
      {"empty file", {}, false},
      {"not WAVE", Riff("AVI ", {Fmt(16), Chunk("data", audio)}), false},
      {"lower-case riff", [&] {
         auto b = canonical;
         b[0] = 'r', b[1] = 'i', b[2] = 'f', b[3] = 'f';
         return b;
       }(), false},
      {"no fmt", Riff("WAVE", {Chunk("data", audio)}), false},
      {"no data", Riff("WAVE", {Fmt(16), Chunk("LIST", {1, 2})}), false},
      {"fmt too short", Riff("WAVE", {Chunk("fmt ", {1, 0, 2, 0}), Chunk("data", audio)}), false},
      {"a chunk size pointing past the end", Riff("WAVE", {Fmt(16), [] {
                                                     common::Bytes c{'L', 'I', 'S', 'T'};
                                                     common::AppendU32LE(c, 0x7FFFFFF0u);
                                                     return c;
                                                   }()}),
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    WriteBytes(dir / "f.wav", row.bytes);
    EXPECT_EQ(app::IsValidWave((dir / "f.wav").string()), row.valid);
  }
  EXPECT_THROW(app::IsValidWave((dir / "missing.wav").string()), std::runtime_error);
  fs::remove_all(dir);
}

class EncodeTest : public AppTest {
 protected:
  std::unique_ptr<app::TFmMain> WindowFor(double seconds) {
    WriteWav(dir_ / "in.wav", seconds);
    auto w = OpenWindow();
    w->EditWav->setText(QString::fromStdString((dir_ / "in.wav").string()));
    EXPECT_EQ(w->EditMP3->text().toStdString(), (dir_ / "in.mp3").string());
    EXPECT_TRUE(w->EncodeBtn->isEnabled());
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
  EXPECT_FALSE(w->ProBar->isVisible());
  EXPECT_EQ(w->ProBar->value(), 100);
  EXPECT_FALSE(w->CancelBtn->isEnabled());
  EXPECT_TRUE(w->EncodeBtn->isEnabled());
  EXPECT_FALSE(w->Running());
  ASSERT_TRUE(fs::exists(Mp3()));
  const auto bytes = ReadBytes(Mp3());
  ASSERT_GT(bytes.size(), 10u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 3), "ID3");
  EXPECT_EQ(bytes[3], 4);
  EXPECT_FALSE(fs::exists(dir_ / "APIC.jpg")) << "no picture configured";

  // Encode again over the same file.
  Encode(*w);
  EXPECT_EQ(w->RunsStarted(), 2);
  EXPECT_EQ(w->LabelStatus->text(), "Finished!");
  EXPECT_TRUE(fs::exists(Mp3()));
}

TEST_F(EncodeTest, InvalidWavIsRefusedAndNothingChanges) {
  auto w = OpenWindow();
  WriteBytes(dir_ / "bad.wav", Riff("WAVE", {Fmt(16)}));
  w->EditWav->setText(QString::fromStdString((dir_ / "bad.wav").string()));
  ASSERT_TRUE(w->EncodeBtn->isEnabled());
  Encode(*w);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, BoxKind::Error);
  EXPECT_EQ(boxes_[0].caption, "Error");
  EXPECT_EQ(boxes_[0].text, kNotWav);
  EXPECT_EQ(w->LabelStatus->text(), "Drag / Drop enabled");
  EXPECT_FALSE(fs::exists(dir_ / "bad.mp3"));
  EXPECT_FALSE(w->Running());
}

TEST_F(EncodeTest, WavThatVanishedIsReportedByTheDefaultErrorBox) {
  auto w = WindowFor(0.2);
  fs::remove(dir_ / "in.wav");
  Encode(*w);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].kind, BoxKind::DefaultError);
  EXPECT_TRUE(boxes_[0].text.startsWith("Cannot open file \"" +
                                        QString::fromStdString((dir_ / "in.wav").string()) + "\"."))
      << boxes_[0].text.toStdString();
  EXPECT_FALSE(fs::exists(Mp3()));
}

TEST_F(EncodeTest, CancelAnsweredNoLetsTheRunFinish) {
  auto w = WindowFor(3.0);
  confirmAnswer_ = app::BoxAnswer::No;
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
    typed = w->EditMP3->text().endsWith("x");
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
  WaitIdle(*w);
  EXPECT_EQ(w->LabelStatus->text(), "Finished!");
  EXPECT_TRUE(fs::exists(Mp3()));

  // Not while Encode is disabled.
  fs::remove(Mp3());
  w->LabelStatus->clear();
  w->EditMP3->clear();
  QTest::keyClick(w->EditTitle, Qt::Key_Enter);
  EXPECT_EQ(w->LabelStatus->text(), "");
}

}  // namespace
}  // namespace apptest
