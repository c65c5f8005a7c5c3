// The verify pass and ReplayGain inside a real run: clean MP3s of every
// shape pass, a damaged one fails and leaves nothing under its name, and
// measuring never changes the audio.
#include "job/Verify.h"

#include <gtest/gtest.h>

#include <set>

#include "encoder/Lame_dll.h"
#include "id3/ID3Engine.h"
#include "job/EncodeJob.h"
#include "job/tests/EncoderFolder.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace job {
namespace {

namespace fs = std::filesystem;

// Fixture for running a whole EncodeJob in a temporary folder. The tests write a WAV into dir_,
// run one job through RunJob and judge the returned Summary and the files left behind.
class VerifyTest : public EncoderFolder {
 protected:
  void TearDown() override {
    // The hook given to SetBeforeVerify outlives the test body, and the one set below refers to
    // that body's locals. It is cleared here, before the base class cleans up, so no later job
    // calls into a dead frame.
    testing::SetBeforeVerify(nullptr);
    EncoderFolder::TearDown();
  }
  // Runs a one-file job to its end before returning, so the caller can read the output at once.
  // With `tag` false the title is still in the order but WriteTag is off, which the byte
  // comparison below relies on.
  Summary RunJob(const fs::path& wav, const std::string& mp3, EncoderSettings settings, bool tag = true) {
    JobOrder order;
    order.Encoder = settings;
    order.WriteTag = tag;
    order.Files.push_back({wav.string(), (dir_ / mp3).string(), {.Title = "T"}});
    return EncodeJob(std::move(order)).Run();
  }
};

// Offset of the MPEG frame `n` (0: the Info frame) after the ID3v2 tag,
// walked by the frame lengths the headers give (Layer III, MPEG-1 or 2).
std::size_t FrameOffset(const common::Bytes& mp3, int n) {
  // Bit rates in kbit/s, indexed by the top four bits of the third header byte: index 9 is 128 for
  // MPEG-1 and 80 for MPEG-2.
  static const int kMpeg1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kMpeg2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  static const int kRates[] = {44100, 48000, 32000};
  std::size_t at = 0;
  // An ID3v2 size is four bytes of seven bits each and leaves out the 10-byte header. Bytes 0, 0,
  // 2, 1 mean 257, so the audio starts at 267. An untagged file starts at 0.
  if (mp3.size() > 10 && mp3[0] == 'I' && mp3[1] == 'D' && mp3[2] == '3')
    at = 10 + ((mp3[6] << 21) | (mp3[7] << 14) | (mp3[8] << 7) | mp3[9]);
  for (int i = 0; i < n; ++i) {
    if (at + 4 > mp3.size() || mp3[at] != 0xFF) ADD_FAILURE() << "no frame at " << at;
    const bool mpeg1 = (mp3[at + 1] & 0x08) != 0;
    const int kbps = (mpeg1 ? kMpeg1 : kMpeg2)[mp3[at + 2] >> 4];
    const int rate = kRates[(mp3[at + 2] >> 2) & 3] / (mpeg1 ? 1 : 2);
    // A frame is its samples' worth of bits rounded down, plus one byte if the padding bit is set:
    // 144 * 128000 / 44100 gives 417, or 418 padded. MPEG-2 frames hold half the samples, hence
    // 72.
    at += (mpeg1 ? 144 : 72) * kbps * 1000 / rate + ((mp3[at + 2] >> 1) & 1);
  }
  return at;
}

TEST_F(VerifyTest, CleanMp3sOfEveryShapePass) {
  // Equal rates, and the encoder's resampling by 2, by 4 and by a ratio that
  // does not divide.
  struct Row {
    const char* name;
    std::uint32_t rate;
    std::uint16_t channels;
    encoder::MPEG_VERSION version;
    encoder::TLameMode mode;
    bool vbr = false;
    std::uint32_t crc = 0;
  };
  const Row rows[] = {
      {"44.1 kHz stereo", 44100, 2, encoder::MPEG_VERSION::MPEG_I, encoder::TLameMode::JSTEREO},
      {"48 kHz mono", 48000, 1, encoder::MPEG_VERSION::MPEG_I, encoder::TLameMode::MONO},
      {"stereo to mono", 32000, 2, encoder::MPEG_VERSION::MPEG_I, encoder::TLameMode::MONO},
      {"44.1 kHz as MPEG-2", 44100, 2, encoder::MPEG_VERSION::MPEG_II, encoder::TLameMode::STEREO},
      {"96 kHz", 96000, 2, encoder::MPEG_VERSION::MPEG_I, encoder::TLameMode::STEREO},
      {"11.025 kHz", 11025, 1, encoder::MPEG_VERSION::MPEG_I, encoder::TLameMode::STEREO},
      {"37.8 kHz", 37800, 2, encoder::MPEG_VERSION::MPEG_I, encoder::TLameMode::STEREO},
      {"headerless 16-bit", 0, 2, encoder::MPEG_VERSION::MPEG_I, encoder::TLameMode::STEREO},
      {"VBR (a Xing frame)", 44100, 2, encoder::MPEG_VERSION::MPEG_I, encoder::TLameMode::JSTEREO, true},
      {"CRC in every frame", 44100, 2, encoder::MPEG_VERSION::MPEG_I, encoder::TLameMode::STEREO, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The input and output names are reused, so from the second row on the job also replaces an
    // existing MP3. The headerless row's 60417 sample frames are the same 1.37 seconds at 44100
    // Hz.
    const fs::path wav = dir_ / "in.wav";
    // Rate 0: the bytes alone, read at the encoder's raw-PCM rate.
    support::WriteFile(wav, row.rate ? support::ToneWav(1.37, row.rate, row.channels)
                                     : support::SamplesToBytes(support::Tone(60417, 2, 44100)));
    EncoderSettings e;
    e.Bitrate = row.version == encoder::MPEG_VERSION::MPEG_II ? 64 : 128;
    e.Version = row.version;
    e.Mode = row.mode;
    e.VBR = row.vbr;
    e.CRC = row.crc;
    // With Verify on, Finished means the verify pass accepted the MP3 too, not just that encoding
    // ended.
    e.Verify = true;
    const Summary s = RunJob(wav, "out.mp3", e);
    EXPECT_EQ(s.State, Outcome::Finished) << s.Files[0].Error;
  }
}

TEST_F(VerifyTest, ADamagedFrameFailsAndLeavesNothingUnderTheName) {
  const fs::path wav = dir_ / "in.wav";
  support::WriteFile(wav, support::ToneWav(2.0));
  // An earlier file under the target name shows that a failed verify leaves what was there
  // untouched.
  support::WriteFile(dir_ / "out.mp3", common::Bytes{'o', 'l', 'd'});
  fs::path seen;
  struct Row {
    const char* name;
    std::function<void(common::Bytes&)> damage;
  };
  const Row rows[] = {
      {"a frame wiped", [](common::Bytes& b) {
         // Frame 0 is the Info frame, so this wipes the twentieth audio frame and keeps the file's
         // length. Both offsets are worked out before the fill, since the walk needs the headers
         // it destroys.
         const std::size_t at = FrameOffset(b, 20);
         std::fill(b.begin() + at, b.begin() + FrameOffset(b, 21), 0);
       }},
      {"a frame header's sync lost", [](common::Bytes& b) { b[FrameOffset(b, 30)] = 0; }},
      {"the last frames cut", [](common::Bytes& b) { b.resize(FrameOffset(b, 60)); }},
      {"nothing left but the tag", [](common::Bytes& b) { b.resize(FrameOffset(b, 0)); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The hook runs between encoding and verifying and rewrites the file it is handed. It holds
    // `row` by reference, which is sound because the job finishes within this pass; it must be
    // cleared before any run after the loop.
    testing::SetBeforeVerify([&](const fs::path& file) {
      seen = file;
      common::Bytes bytes = support::ReadFileBytes(file);
      row.damage(bytes);
      support::WriteFile(file, bytes);
    });
    EncoderSettings e;
    e.Verify = true;
    const Summary s = RunJob(wav, "out.mp3", e);
    EXPECT_EQ(s.State, Outcome::Failed);
    // The message names the MP3 the user asked for, although the file being checked had another
    // name.
    EXPECT_NE(s.Files[0].Error.find("Verify failed for \"" + (dir_ / "out.mp3").string() + "\""), std::string::npos)
        << s.Files[0].Error;
    EXPECT_NE(seen.filename(), "out.mp3") << "verified under its own name, not the side file";
    EXPECT_EQ(Names(), (std::set<std::string>{"in.wav", "out.mp3"})) << "side file left";
    EXPECT_EQ(support::ReadFileBytes(dir_ / "out.mp3"), (common::Bytes{'o', 'l', 'd'}));
  }
  // Undamaged, the same run passes.
  testing::SetBeforeVerify(nullptr);
  EncoderSettings e;
  e.Verify = true;
  EXPECT_EQ(RunJob(wav, "out.mp3", e).State, Outcome::Finished);
}

TEST_F(VerifyTest, ReplayGainAddsFramesAndLeavesTheAudioAlone) {
  const fs::path wav = dir_ / "in.wav";
  support::WriteFile(wav, support::ToneWav(1.5, 48000));
  EncoderSettings e;
  // Both runs are untagged and differ in ReplayGain alone, so a difference in the audio could come
  // from nothing else.
  ASSERT_EQ(RunJob(wav, "off.mp3", e, false).State, Outcome::Finished);
  e.ReplayGain = GainMode::Track;
  ASSERT_EQ(RunJob(wav, "track.mp3", e, false).State, Outcome::Finished);
  const common::Bytes off = support::ReadFileBytes(dir_ / "off.mp3");
  const common::Bytes track = support::ReadFileBytes(dir_ / "track.mp3");
  ASSERT_EQ(off[0], 0xFF) << "untagged without ReplayGain";
  // Asking for frame 0 walks no frames and returns just the tag's length. The untagged file is
  // audio from its first byte, so the comparison takes in the Info frame as well.
  const std::size_t audio = FrameOffset(track, 0);
  EXPECT_EQ(common::Bytes(track.begin() + audio, track.end()), off);

  id3::TID3Engine tag;
  tag.SetFileName(dir_ / "track.mp3");
  tag.SetActive(true);
  EXPECT_EQ(tag.FrameCount("TXXX"), 2) << "track gain and peak only";
  EXPECT_EQ(tag.GetTextFrame("TIT2"), "") << "an untagged run gets no other frame";
}

}  // namespace
}  // namespace job
