/*
 * Builds WAV files in memory and checks what ReadWavLayout makes of them: a layout, a raw PCM
 * verdict or a refusal. Each test gets its bytes from MakeWav or appends chunks by hand when it
 * needs an order or a length of its own. The bytes then go through Read, which hands them to the
 * reader as a callback, so no file on disk is involved. Accepted files are compared field by
 * field, while refused ones must throw TLameException with a message that names the file, the
 * finding and what is supported.
 */
#include "encoder/detail/WavLayout.h"

#include <gtest/gtest.h>

#include <cstring>

#include "encoder/LameCoder.h"
#include "tests/support/WavBuilder.h"

namespace encoder::detail {
namespace {

using support::FmtKind;
using support::MakeWav;
using support::WavShape;

// The name "in.wav" is made up here; the refusal test looks for it in the messages, so the two
// must stay the same.
WavLayout Read(const common::Bytes& file) {
  return ReadWavLayout(
      [&file](std::uint64_t offset, std::span<std::uint8_t> dest) -> std::size_t {
        // Returning early also keeps the unsigned subtraction below from wrapping round to a huge
        // count when offset lies past the end.
        if (offset >= file.size()) return 0;
        // A read across the end is cut short, not refused: 16 bytes asked at offset 20 of a
        // 30-byte file copy 10 and return 10.
        const std::size_t n = std::min<std::size_t>(dest.size(), file.size() - offset);
        std::memcpy(dest.data(), file.data() + offset, n);
        return n;
      },
      file.size(), "in.wav");
}

struct LayoutCase {
  const char* name;
  WavShape shape;
  std::size_t audioBytes;
  // These bytes show whether a size is taken from the chunk header or from the end of the file.
  std::size_t trailingBytes;     // appended after the whole file, not in any chunk
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint64_t dataOffset;
  // Expected size after clamping and after dropping a partial frame, so it can differ from
  // audioBytes.
  std::uint64_t dataSize;
};

// Tweaks run left to right after channels and rate are set, so a tweak can override either; the
// refusal cases use this for 3 channels or 96000 Hz.
WavShape Shape(std::uint16_t channels, std::uint32_t rate, auto&&... tweak) {
  WavShape s;
  s.channels = channels;
  s.sampleRate = rate;
  (tweak(s), ...);
  return s;
}

TEST(WavLayout, FindsTheAudioWhereverTheChunksPutIt) {
  auto fmt18 = [](WavShape& s) { s.fmt = FmtKind::k18; };
  auto extensible = [](WavShape& s) { s.fmt = FmtKind::kExtensible; };
  auto listFirst = [](WavShape& s) { s.listBeforeFmt = true; };
  auto listBeforeData = [](WavShape& s) { s.listBeforeData = true; };
  auto listAfter = [](WavShape& s) { s.listAfterData = true; };
  auto fact = [](WavShape& s) { s.factChunk = true; };
  auto sizeZero = [](WavShape& s) { s.dataSizeField = 0; };
  auto sizeAllOnes = [](WavShape& s) { s.dataSizeField = 0xFFFFFFFF; };
  auto sizeTooLarge = [](WavShape& s) { s.dataSizeField = 1000000; };
  // LIST chunks: header 8, "INFO" + "INAM" + size 12, text; odd bodies get a pad byte.
  const std::uint64_t listBeforeFmtLen = 8 + 12 + 20;
  // The 13-byte text makes the chunk body odd, hence the final 1 for padding. The total is 34,
  // which puts the audio at 44 + 34 = 78; a reader that skipped the pad byte would look for the
  // next chunk one byte early.
  const std::uint64_t listBeforeDataLen = 8 + 12 + 13 + 1;
  // The base offset 44 is 12 bytes of RIFF header, 8 + 16 of fmt and 8 of data header. A longer
  // fmt body moves it by the difference: 18 bytes give 46 and 40 bytes give 68. Stereo frames take
  // 4 bytes, so 402 audio bytes yield 400.
  const LayoutCase cases[] = {
      {"canonical stereo", Shape(2, 44100), 400, 0, 2, 44100, 44, 400},
      {"canonical mono 8 kHz", Shape(1, 8000), 400, 0, 1, 8000, 44, 400},
      {"18-byte fmt", Shape(2, 48000, fmt18), 400, 0, 2, 48000, 46, 400},
      {"extensible fmt", Shape(2, 22050, extensible), 400, 0, 2, 22050, 68, 400},
      {"LIST before fmt", Shape(2, 44100, listFirst), 400, 0, 2, 44100, 44 + listBeforeFmtLen, 400},
      {"odd LIST before data", Shape(1, 32000, listBeforeData), 400, 0, 1, 32000,
       44 + listBeforeDataLen, 400},
      {"fact chunk", Shape(2, 44100, fact), 400, 0, 2, 44100, 44 + 12, 400},
      {"LIST after data is not audio", Shape(2, 44100, listAfter), 400, 0, 2, 44100, 44, 400},
      {"data size 0 means to the end", Shape(2, 44100, sizeZero), 400, 0, 2, 44100, 44, 400},
      {"data size all ones means to the end", Shape(2, 44100, sizeAllOnes), 400, 12, 2, 44100, 44,
       412},
      {"data size past the end is clamped", Shape(2, 44100, sizeTooLarge), 400, 0, 2, 44100, 44,
       400},
      {"partial last frame is dropped", Shape(2, 44100), 402, 0, 2, 44100, 44, 400},
      {"all supported rates: 11025", Shape(1, 11025), 10, 0, 1, 11025, 44, 10},
      {"all supported rates: 12000", Shape(1, 12000), 10, 0, 1, 12000, 44, 10},
      {"all supported rates: 16000", Shape(1, 16000), 10, 0, 1, 16000, 44, 10},
      {"all supported rates: 24000", Shape(1, 24000), 10, 0, 1, 24000, 44, 10},
      {"empty data chunk", Shape(2, 44100, [](WavShape& s) { s.dataSizeField = 0; }), 0, 0, 2,
       44100, 44, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    common::Bytes file = MakeWav(c.shape, common::Bytes(c.audioBytes, 0x11));
    // Added after MakeWav has written its headers, so no size field counts them. In the all-ones
    // row they are still audio: 400 + 12 = 412.
    file.insert(file.end(), c.trailingBytes, 0x22);
    const WavLayout layout = Read(file);
    EXPECT_TRUE(layout.isWave);
    EXPECT_EQ(layout.channels, c.channels);
    EXPECT_EQ(layout.sampleRate, c.rate);
    // Samples are 16-bit, so a frame is 2 bytes for mono and 4 for stereo.
    EXPECT_EQ(layout.blockAlign, c.channels * 2);
    EXPECT_EQ(layout.dataOffset, c.dataOffset);
    EXPECT_EQ(layout.dataSize, c.dataSize);
  }
}

// The form type fills bytes 8 to 11, so 12 bytes is the least that can hold it and the 11-byte row
// falls just short. Such input must come back with isWave false and no exception.
TEST(WavLayout, WithoutWaveAtByte8TheFileIsRawPcm) {
  // The match is case-sensitive: an otherwise well-formed file with a lower-case id counts as raw.
  const WavShape lowerCase = Shape(2, 44100, [](WavShape& s) { s.waveId = "wave"; });
  const common::Bytes cases[] = {
      MakeWav(lowerCase, common::Bytes(100, 1)),
      common::Bytes(11, 0),  // too short to hold the form type
      common::Bytes(),
      common::Bytes(5000, 0x7F),
  };
  for (const auto& file : cases) {
    SCOPED_TRACE(file.size());
    EXPECT_FALSE(Read(file).isWave);
  }
}

struct RefusalCase {
  const char* name;
  common::Bytes file;
  // Only a part of the expected message, searched for as a substring.
  const char* found;
};

// Without tweaks this is an acceptable stereo file, so whatever a row changes is the sole cause of
// its refusal.
common::Bytes Wav(auto&&... tweak) {
  return MakeWav(Shape(2, 44100, tweak...), common::Bytes(64, 0));
}

TEST(WavLayout, RefusesWhatItCannotEncodeSayingWhatItFound) {
  common::Bytes noData = Wav();
  noData.resize(36);  // RIFF header and fmt only
  // The data chunk ends exactly where the file does, at 12 + 8 + 8 = 28 bytes, so nothing is left
  // after it that could be a fmt chunk.
  common::Bytes dataBeforeFmt;
  support::AppendId(dataBeforeFmt, "RIFF");
  common::AppendU32LE(dataBeforeFmt, 0);
  support::AppendId(dataBeforeFmt, "WAVE");
  support::AppendChunk(dataBeforeFmt, "data", common::Bytes(8, 0));
  common::Bytes truncatedFmt = Wav();
  // The fmt body starts at byte 20, so only 10 of its 16 bytes remain.
  truncatedFmt.resize(30);
  common::Bytes shortFmt;
  support::AppendId(shortFmt, "RIFF");
  common::AppendU32LE(shortFmt, 0);
  support::AppendId(shortFmt, "WAVE");
  // Here the chunk is complete but 2 bytes below the 16 of a plain fmt body, so the refusal must
  // cite its size and not a cut-off file.
  support::AppendChunk(shortFmt, "fmt ", common::Bytes(14, 1));
  support::AppendChunk(shortFmt, "data", common::Bytes(8, 0));

  // Some rows are near misses: 44000 Hz is close to a supported rate, and a block align of 6
  // contradicts the 4 bytes of a 16-bit stereo frame.
  const RefusalCase cases[] = {
      {"8-bit", Wav([](WavShape& s) { s.bitsPerSample = 8; }), "8-bit samples"},
      {"24-bit", Wav([](WavShape& s) { s.bitsPerSample = 24; }), "24-bit samples"},
      {"32-bit", Wav([](WavShape& s) { s.bitsPerSample = 32; }), "32-bit samples"},
      {"float", Wav([](WavShape& s) { s.formatTag = 3, s.bitsPerSample = 32; }),
       "format tag 0x0003 (IEEE float)"},
      {"extensible float",
       Wav([](WavShape& s) { s.fmt = FmtKind::kExtensible, s.extensibleFloat = true; }),
       "IEEE float"},
      {"ADPCM", Wav([](WavShape& s) { s.formatTag = 2; }), "format tag 0x0002 (Microsoft ADPCM)"},
      {"three channels", Wav([](WavShape& s) { s.channels = 3; }), "3 channels"},
      {"six channels extensible",
       Wav([](WavShape& s) { s.channels = 6, s.fmt = FmtKind::kExtensible; }), "6 channels"},
      {"no channels", Wav([](WavShape& s) { s.channels = 0; }), "0 channels"},
      {"96 kHz", Wav([](WavShape& s) { s.sampleRate = 96000; }), "a sample rate of 96000 Hz"},
      {"44 kHz", Wav([](WavShape& s) { s.sampleRate = 44000; }), "a sample rate of 44000 Hz"},
      {"block align", Wav([](WavShape& s) { s.blockAlign = 6; }), "a block align of 6 bytes"},
      {"RIFX", Wav([](WavShape& s) { s.riffId = "RIFX"; }), "a 'RIFX' container"},
      {"RF64", Wav([](WavShape& s) { s.riffId = "RF64"; }), "a 'RF64' container"},
      {"no data chunk", noData, "no 'data' chunk"},
      {"data to the end before any fmt", dataBeforeFmt, "no 'fmt ' chunk"},
      {"fmt cut by the end of the file", truncatedFmt, "cut short"},
      {"fmt of 14 bytes", shortFmt, "a 'fmt ' chunk of 14 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Read(c.file);
      // Reached only when Read did not throw. The failure is recorded without leaving the test, so
      // the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const TLameException& e) {
      const std::string message = e.what();
      EXPECT_NE(message.find("'in.wav'"), std::string::npos) << message;
      EXPECT_NE(message.find(c.found), std::string::npos) << message;
      // Every refusal, whatever its cause, must also tell the user which formats would work.
      EXPECT_NE(message.find("supported are 16-bit PCM"), std::string::npos) << message;
    }
  }
}

// Counterpart of the refused file whose data chunk comes last: with a size of 8 the reader can
// step over the audio and go on to the fmt chunk behind it.
TEST(WavLayout, FmtAfterADataChunkOfKnownSizeIsStillFound) {
  common::Bytes file;
  support::AppendId(file, "RIFF");
  // The RIFF size is 0 although chunks follow, so this passes only if that field does not limit
  // the search.
  common::AppendU32LE(file, 0);
  support::AppendId(file, "WAVE");
  support::AppendChunk(file, "data", common::Bytes(8, 3));
  support::AppendChunk(file, "fmt ", support::FmtBody(Shape(1, 16000)));
  const WavLayout layout = Read(file);
  // 12 bytes of RIFF header plus the 8-byte data header.
  EXPECT_EQ(layout.dataOffset, 20u);
  // Mono frames take 2 bytes, so 8 bytes are 4 whole frames and nothing is trimmed, even though
  // the frame size is learned only after the audio has been passed.
  EXPECT_EQ(layout.dataSize, 8u);
  EXPECT_EQ(layout.sampleRate, 16000u);
}

}  // namespace
}  // namespace encoder::detail
