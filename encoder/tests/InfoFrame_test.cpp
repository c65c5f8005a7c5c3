// The Info frame this library renders where libmp3lame writes none. Its
// agreement with frames the lame command line writes is checked by the peer
// tests (tests/encoder/Peer_test.cpp); here the parts that need no peer.
#include "encoder/shim/InfoFrame.h"

#include <gtest/gtest.h>

#include <string_view>

namespace encoder::shim {
namespace {

TEST(InfoFrame, LameCrcIsCrc16ArcOverTheBytes) {
  // The catalogue check value of CRC-16/ARC.
  const std::string_view text = "123456789";
  EXPECT_EQ(LameCrc(0, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())), 0xBB3D);
  // It runs on across calls, as the stream's chunks come.
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  EXPECT_EQ(LameCrc(LameCrc(0, std::span(p, 4)), std::span(p + 4, 5)), 0xBB3D);
}

TEST(InfoFrame, FrameSizesAndWhatTheTagNeeds) {
  EXPECT_EQ(FrameBytes(true, 56, 44100), 182u);
  EXPECT_EQ(FrameBytes(true, 64, 48000), 192u);
  EXPECT_EQ(FrameBytes(false, 56, 22050), 182u);
  // libmp3lame's own limit: 36 bytes of header and side information plus
  // 156 of tag, two more with a CRC.
  EXPECT_EQ(InfoFrameNeeds(true, false, false), 192u);
  EXPECT_EQ(InfoFrameNeeds(true, false, true), 194u);
  EXPECT_EQ(InfoFrameNeeds(true, true, false), 177u);
  EXPECT_EQ(InfoFrameNeeds(false, false, false), 177u);
  EXPECT_EQ(InfoFrameNeeds(false, true, false), 169u);
}

TEST(InfoFrame, ConstantRateTocRisesEvenlyAtEveryLength) {
  for (std::uint32_t frames : {1u, 99u, 100u, 399u, 400u, 401u, 1000u, 12345u}) {
    SCOPED_TRACE(frames);
    const auto toc = ConstantRateToc(frames);
    EXPECT_EQ(toc[0], 0);
    for (std::size_t i = 1; i < toc.size(); ++i) {
      EXPECT_GE(toc[i], toc[i - 1]);
      // Within a few steps of the straight line, however the samples thinned.
      if (frames >= 100) EXPECT_NEAR(toc[i], 2.56 * i, 4.0) << "entry " << i;
    }
  }
}

TEST(InfoFrame, RenderedFieldsReadBackAndTheCrcsHold) {
  for (const bool crc : {false, true}) {
    SCOPED_TRACE(crc ? "with CRC" : "without CRC");
    InfoFields f;
    f.header = {0xFF, static_cast<std::uint8_t>(crc ? 0xFA : 0xFB), 0x50, 0x64};  // MPEG-1 64 kbit/s joint
    f.frames = 336;
    f.bytes = 64704;
    f.toc = ConstantRateToc(335);
    f.quality = 57;
    f.encoder = "LAME3.100";
    f.revisionMethod = 1;
    f.lowpass = 110;
    f.flags = 0x14;
    f.bitrate = 48;
    f.delay = 576;
    f.padding = 1234;
    f.misc = 0x4C;
    f.preset = 48;
    f.musicLength = 64704;
    f.musicCrc = 0xFB67;
    const auto frame = RenderInfoFrame(f, 208);
    ASSERT_EQ(frame.size(), 208u);
    EXPECT_EQ(std::string(frame.begin() + 36, frame.begin() + 40), "Info");
    const auto back = ParseInfoFrame(frame);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->header, f.header);
    EXPECT_EQ(back->frames, f.frames);
    EXPECT_EQ(back->bytes, f.bytes);
    EXPECT_EQ(back->toc, f.toc);
    EXPECT_EQ(back->quality, f.quality);
    EXPECT_EQ(back->encoder, f.encoder);
    EXPECT_EQ(back->delay, f.delay);
    EXPECT_EQ(back->padding, f.padding);
    EXPECT_EQ(back->misc, f.misc);
    EXPECT_EQ(back->preset, f.preset);
    EXPECT_EQ(back->musicLength, f.musicLength);
    EXPECT_EQ(back->musicCrc, f.musicCrc);
    // The tag's CRC covers everything before it.
    const std::size_t tagCrc = 36 + 120 + 34;
    EXPECT_EQ(LameCrc(0, std::span(frame.data(), tagCrc)), frame[tagCrc] << 8 | frame[tagCrc + 1]);
    // The rest of the frame stays zero, so a decoder that knows no Info
    // frame plays it as silence.
    for (std::size_t i = tagCrc + 2; i < frame.size(); ++i) EXPECT_EQ(frame[i], 0) << "byte " << i;
  }
}

TEST(InfoFrame, ParseRefusesWhatIsNoInfoFrame) {
  std::vector<std::uint8_t> frame(208, 0);
  EXPECT_FALSE(ParseInfoFrame(frame).has_value());  // no sync
  frame[0] = 0xFF, frame[1] = 0xFB, frame[2] = 0x50, frame[3] = 0x64;
  EXPECT_FALSE(ParseInfoFrame(frame).has_value());  // no "Info"
  EXPECT_FALSE(ParseInfoFrame(std::span(frame.data(), 100)).has_value());
}

}  // namespace
}  // namespace encoder::shim
