/*
 * Builds small WAV files in memory and checks what ReadWavLayout finds in them: where the audio
 * lies, its format, the title, or the defect that hides the audio. MakeWav builds most files from
 * a WavShape that a lambda has altered; where a size or pad byte must be wrong in a special way,
 * the test appends the chunks by hand. Both kinds go through Read, which serves the bytes as a
 * file would. An empty defect means the audio was found. The tests share no state and need no
 * order.
 */
#include "input/detail/WavLayout.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/WavBuilder.h"

namespace input::detail {
namespace {

using support::FmtKind;
using support::MakeWav;
using support::WavShape;

// Reads past the end give 0 and reads across it give what is left, so a cut file behaves as it
// would on disk.
WavLayout Read(const common::Bytes& file) {
  return ReadWavLayout(
      [&file](std::uint64_t offset, std::span<std::uint8_t> dest) -> std::size_t {
        if (offset >= file.size()) return 0;
        const std::size_t n = std::min<std::size_t>(dest.size(), file.size() - offset);
        std::memcpy(dest.data(), file.data() + offset, n);
        return n;
      },
      file.size());
}

struct LayoutCase {
  const char* name;
  WavShape shape;
  // The audio MakeWav is given. dataSize is what must be found, and the two differ where a partial
  // frame is dropped or trailing bytes count as audio.
  std::size_t audioBytes;
  std::size_t trailingBytes;     // appended after the whole file, not in any chunk
  std::uint64_t dataOffset;
  std::uint64_t dataSize;
};

using support::Shape;

TEST(WavLayout, FindsTheAudioWhereverTheChunksPutIt) {
  auto fmt18 = [](WavShape& s) { s.fmt = FmtKind::k18; };
  auto extensible = [](WavShape& s) { s.fmt = FmtKind::kExtensible; };
  auto listFirst = [](WavShape& s) { s.listBeforeFmt = true; };
  auto listBeforeData = [](WavShape& s) { s.listBeforeData = true; };
  auto listAfter = [](WavShape& s) { s.listAfterData = true; };
  auto fact = [](WavShape& s) { s.factChunk = true; };
  auto noPad = [](WavShape& s) { s.oddChunkWithoutPad = true; };
  auto sizeZero = [](WavShape& s) { s.dataSizeField = 0; };
  auto sizeAllOnes = [](WavShape& s) { s.dataSizeField = 0xFFFFFFFF; };
  auto sizeTooLarge = [](WavShape& s) { s.dataSizeField = 1000000; };
  auto riffZero = [](WavShape& s) { s.riffSizeField = 0, s.dataSizeField = 0; };
  auto dataFirst = [](WavShape& s) { s.dataBeforeFmt = true; };
  auto sizeZeroThenList = [](WavShape& s) { s.dataSizeField = 0, s.listAfterData = true; };
  // LIST chunks: header 8, "INFO" + "INAM" + size 12, text; odd bodies get a pad byte.
  const std::uint64_t listBeforeFmtLen = 8 + 12 + 20;
  // 12 is INFO, INAM and the size field. 12 + 13 = 25 is odd, so a pad byte follows and the audio
  // moves from 44 to 78.
  const std::uint64_t listBeforeDataLen = 8 + 12 + 13 + 1;
  // The plain offset 44 is 12 for the RIFF header, 8 + 16 for fmt and 8 for the header of data.
  // Sizes are cut to whole frames: 402 bytes at 4 a frame give 400, and 605 at 6 give 600. A size
  // of 0 means to the end of the file just when no chunk follows. With all ones the end is open
  // too, so the 12 trailing bytes count as audio, 412 in all.
  const LayoutCase cases[] = {
      {"canonical stereo", Shape(2, 44100), 400, 0, 44, 400},
      {"18-byte fmt", Shape(2, 48000, fmt18), 400, 0, 46, 400},
      {"extensible fmt", Shape(2, 22050, extensible), 400, 0, 68, 400},
      {"LIST before fmt", Shape(2, 44100, listFirst), 400, 0, 44 + listBeforeFmtLen, 400},
      {"odd LIST before data", Shape(1, 32000, listBeforeData), 400, 0, 44 + listBeforeDataLen, 400},
      // JUNK: header 8 and 7 bytes, no pad: 'data' begins at an odd offset.
      {"odd chunk without its pad byte", Shape(2, 44100, noPad), 400, 0, 44 + 15, 400},
      {"fact chunk", Shape(2, 44100, fact), 400, 0, 44 + 12, 400},
      {"LIST after data is not audio", Shape(2, 44100, listAfter), 400, 0, 44, 400},
      {"data before fmt", Shape(2, 44100, dataFirst), 400, 0, 20, 400},
      {"data size 0 at the end means to the end", Shape(2, 44100, sizeZero), 400, 0, 44, 400},
      {"RIFF and data size 0", Shape(2, 44100, riffZero), 400, 0, 44, 400},
      {"data size all ones means to the end", Shape(2, 44100, sizeAllOnes), 400, 12, 44, 412},
      {"data size past the end is clamped", Shape(2, 44100, sizeTooLarge), 400, 0, 44, 400},
      {"partial last frame is dropped", Shape(2, 44100), 402, 0, 44, 400},
      {"data size 0 followed by a chunk is empty", Shape(2, 44100, sizeZeroThenList), 0, 0, 44, 0},
      {"24-bit frames are six bytes", Shape(2, 44100, [](WavShape& s) { s.bitsPerSample = 24; }), 605,
       0, 44, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    common::Bytes file = MakeWav(c.shape, common::Bytes(c.audioBytes, 0x11));
    file.insert(file.end(), c.trailingBytes, 0x22);
    const WavLayout layout = Read(file);
    EXPECT_TRUE(layout.isWave);
    EXPECT_EQ(layout.defect, "");
    EXPECT_EQ(layout.format.channels, c.shape.channels);
    EXPECT_EQ(layout.format.sampleRate, c.shape.sampleRate);
    EXPECT_EQ(layout.dataOffset, c.dataOffset);
    EXPECT_EQ(layout.dataSize, c.dataSize);
  }
}

TEST(WavLayout, ReadsTheFormatIncludingExtensibleSubFormatsAndMasks) {
  // tweak is auto because each lambda has a type of its own. The base is six channels, so a 24-bit
  // frame takes 6 * 3 = 18 bytes.
  auto wav = [](auto tweak) { return Read(MakeWav(Shape(6, 48000, tweak), common::Bytes(48, 0))).format; };
  const WavFormat plain24 = wav([](WavShape& s) { s.bitsPerSample = 24; });
  EXPECT_EQ(plain24.formatTag, kWaveFormatPcm);
  EXPECT_FALSE(plain24.extensible);
  EXPECT_EQ(plain24.blockAlign, 18);
  EXPECT_EQ(plain24.channelMask, 0u);
  EXPECT_EQ(WavFormatName(plain24), "24-bit PCM");
  EXPECT_TRUE(IsLinearWavFormat(plain24));

  const WavFormat ext = wav([](WavShape& s) {
    // Samples of 24 bits in 32-bit containers: the name below goes by the valid bits, not the
    // container.
    s.fmt = FmtKind::kExtensible, s.bitsPerSample = 32, s.validBits = 24, s.channelMask = 0x3F;
  });
  // The tag reported is the one from the sub-format; extensible records that it came that way.
  EXPECT_EQ(ext.formatTag, kWaveFormatPcm);
  EXPECT_TRUE(ext.extensible);
  EXPECT_EQ(ext.validBits, 24);
  EXPECT_EQ(ext.channelMask, 0x3Fu);
  EXPECT_EQ(WavFormatName(ext), "24-bit PCM");

  const WavFormat extFloat = wav([](WavShape& s) { s.fmt = FmtKind::kExtensible, s.bitsPerSample = 32, s.extensibleFloat = true; });
  EXPECT_EQ(extFloat.formatTag, kWaveFormatFloat);
  EXPECT_EQ(WavFormatName(extFloat), "32-bit float");

  const WavFormat mp3 = wav([](WavShape& s) { s.formatTag = 0x55; });
  EXPECT_TRUE(IsLossyWavFormat(mp3.formatTag));
  EXPECT_FALSE(IsLinearWavFormat(mp3));
  EXPECT_EQ(WavFormatName(mp3), "MPEG Layer III");
  EXPECT_EQ(WavFormatName(wav([](WavShape& s) { s.formatTag = 0x1234; })), "format tag 0x1234");
}

TEST(WavLayout, TakesTheTitleFromInfoOrAnId3Chunk) {
  struct Case {
    const char* name;
    WavShape shape;
    const char* title;
  };
  // A lone E9 is not valid UTF-8, so it is read as ISO-8859-1 and comes out as C3 A9. Where two
  // titles are present, the one found first stays.
  const Case cases[] = {
      {"INAM in UTF-8", Shape(2, 44100, [](WavShape& s) { s.title = "Caf\xC3\xA9 del Mar"; }),
       "Caf\xC3\xA9 del Mar"},
      {"INAM in ISO-8859-1", Shape(2, 44100, [](WavShape& s) { s.title = "Caf\xE9"; }), "Caf\xC3\xA9"},
      {"INAM with blanks around", Shape(2, 44100, [](WavShape& s) { s.title = "  Intro \r\n"; }), "Intro"},
      {"TIT2 of an id3 chunk after the audio",
       Shape(2, 44100, [](WavShape& s) { s.id3Title = "\xE2\x99\xAA Song"; }), "\xE2\x99\xAA Song"},
      {"the first of two", Shape(2, 44100, [](WavShape& s) { s.listBeforeData = true, s.title = "Second"; }),
       "abcdefghijklm"},
      {"no title", Shape(2, 44100, [](WavShape& s) { s.factChunk = true; }), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(MakeWav(c.shape, common::Bytes(40, 1))).title, c.title);
  }
}

TEST(WavLayout, OnlyRiffWaveIsWalked) {
  // Ids are compared with case, so "wave" fails, and RIFX, the big-endian form, is not read. 11
  // bytes are one short of the RIFF header.
  const common::Bytes cases[] = {
      MakeWav(Shape(2, 44100, [](WavShape& s) { s.waveId = "wave"; }), common::Bytes(100, 1)),
      MakeWav(Shape(2, 44100, [](WavShape& s) { s.riffId = "RIFX"; }), common::Bytes(100, 1)),
      common::Bytes(11, 0),
      common::Bytes(),
  };
  for (const auto& file : cases) {
    SCOPED_TRACE(file.size());
    EXPECT_FALSE(Read(file).isWave);
  }
}

TEST(WavLayout, NamesWhatKeepsTheAudioFromBeingFound) {
  auto riffWave = [] {
    common::Bytes b;
    support::AppendId(b, "RIFF");
    common::AppendU32LE(b, 0);
    support::AppendId(b, "WAVE");
    return b;
  };
  common::Bytes noData = MakeWav(Shape(2, 44100), common::Bytes(64, 0));
  noData.resize(36);  // RIFF header and fmt only
  common::Bytes streamedDataBeforeFmt = riffWave();
  support::AppendId(streamedDataBeforeFmt, "data");
  // A size of 0 means the data runs to the end, so the 64 bytes added next are audio and no fmt
  // can follow.
  common::AppendU32LE(streamedDataBeforeFmt, 0);
  streamedDataBeforeFmt.resize(streamedDataBeforeFmt.size() + 64, 5);
  common::Bytes truncatedFmt = MakeWav(Shape(2, 44100), common::Bytes(64, 0));
  // Ten of the 16 fmt bytes remain: 30 - 12 - 8.
  truncatedFmt.resize(30);
  common::Bytes shortFmt = riffWave();
  support::AppendChunk(shortFmt, "fmt ", common::Bytes(14, 1));
  support::AppendChunk(shortFmt, "data", common::Bytes(8, 0));
  common::Bytes shortExtensible = riffWave();
  common::Bytes ext = support::FmtBody(Shape(2, 44100, [](WavShape& s) { s.fmt = FmtKind::kExtensible; }));
  // 24 of 40 bytes: the cut falls just before the sub-format, which tells PCM from float.
  ext.resize(24);
  support::AppendChunk(shortExtensible, "fmt ", ext);
  support::AppendChunk(shortExtensible, "data", common::Bytes(8, 0));

  const std::pair<const char*, common::Bytes> cases[] = {
      {"no 'data' chunk", noData},
      {"no 'fmt ' chunk", streamedDataBeforeFmt},
      {"a 'fmt ' chunk cut short by the end of the file", truncatedFmt},
      {"a 'fmt ' chunk of 14 bytes", shortFmt},
      {"an extensible 'fmt ' chunk of only 24 bytes", shortExtensible},
  };
  for (const auto& [defect, file] : cases) {
    SCOPED_TRACE(defect);
    const WavLayout layout = Read(file);
    // A defect leaves isWave true: the file is a WAV whose audio cannot be located.
    EXPECT_TRUE(layout.isWave);
    EXPECT_EQ(layout.defect, defect);
  }
}

TEST(WavLayout, AMissingPadByteIsFoundAtEveryDataSize) {
  // An odd chunk without its pad byte, then 'data' one byte early. At the
  // even offset the bytes read "ata" and the size's low byte, then the size's
  // upper bytes and the first audio byte (silence, 0, the worst case: that
  // even "chunk" then fits in the file). Every low byte of the size occurs,
  // and an odd data chunk is followed by a LIST whose pad is missing too.
  const WavShape mono8 = Shape(1, 8000, [](WavShape& s) { s.bitsPerSample = 8; });
  const common::Bytes fmt = support::FmtBody(mono8);
  int checked = 0;
  // With a JUNK of 1, data starts at 12 + 24 + 9 = 45, where padding would put it at 46. For size
  // 300, stored as 2C 01 00 00, reading at 46 gives the id "ata," with a size of 1, which looks
  // like a real chunk.
  for (std::uint32_t junk : {1u, 7u, 255u}) {
    for (std::uint32_t size = 1; size <= 700; ++size) {
      SCOPED_TRACE(::testing::Message() << "JUNK " << junk << ", data " << size);
      common::Bytes file;
      support::AppendId(file, "RIFF");
      common::AppendU32LE(file, 0);
      support::AppendId(file, "WAVE");
      support::AppendChunk(file, "fmt ", fmt);
      support::AppendChunk(file, "JUNK", common::Bytes(junk, 0));
      file.pop_back();  // the pad byte the writer forgot
      const std::uint64_t dataOffset = file.size() + 8;
      common::Bytes audio(size);
      // Starts at 1 so that audio[0] stays 0, the worst case named above.
      for (std::uint32_t i = 1; i < size; ++i) audio[i] = static_cast<std::uint8_t>(128 + 100 * ((i / 7) % 2 ? 1 : -1));
      support::AppendChunk(file, "data", audio);
      if (size & 1) file.pop_back();
      support::AppendChunk(file, "LIST", support::InfoListBody("Title"));
      const WavLayout layout = Read(file);
      ASSERT_EQ(layout.defect, "");
      EXPECT_EQ(layout.dataOffset, dataOffset);
      EXPECT_EQ(layout.dataSize, size);
      EXPECT_EQ(layout.title, "Title");
      ++checked;
    }
  }
  EXPECT_EQ(checked, 3 * 700);
}

TEST(WavLayout, APadBytePresentIsNeverTakenForAChunk) {
  // Pad bytes as writers leave them: zero, or a space; the next chunk's id
  // must not be read one byte early.
  for (std::uint8_t pad : {std::uint8_t{0}, std::uint8_t{' '}}) {
    for (std::uint32_t junk : {1u, 3u, 65u}) {
      SCOPED_TRACE(::testing::Message() << "pad " << int(pad) << ", JUNK " << junk);
      common::Bytes file;
      support::AppendId(file, "RIFF");
      common::AppendU32LE(file, 0);
      support::AppendId(file, "WAVE");
      support::AppendChunk(file, "fmt ", support::FmtBody(Shape(2, 44100)));
      support::AppendChunk(file, "JUNK", common::Bytes(junk, 'A'));
      // With a space here, reading one byte early gives the printable id " dat"; its size bytes,
      // 61 90 01 00, make 102497, more than the file holds.
      file.back() = pad;
      const std::uint64_t dataOffset = file.size() + 8;
      support::AppendChunk(file, "data", common::Bytes(400, 0));
      const WavLayout layout = Read(file);
      EXPECT_EQ(layout.defect, "");
      EXPECT_EQ(layout.dataOffset, dataOffset);
      EXPECT_EQ(layout.dataSize, 400u);
    }
  }
}

}  // namespace
}  // namespace input::detail
