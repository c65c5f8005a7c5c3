// ProbeAudio over crafted files: what it accepts (with what it found) and
// what it refuses (with its verdict and the words of its reason). Files
// written by other tools are probed in tests/encoder's peer tests.
#include "input/AudioProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "common/ByteIO.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace input {
namespace {

using support::FmtKind;
using support::MakeWav;
using support::WavShape;
using V = AudioVerdict;
namespace fs = std::filesystem;

using support::Shape;

// Samples are interleaved, and channel c carries (c + 1) times freq, so a stereo call at 440 Hz
// holds 440 Hz on the left and 880 Hz on the right. The peak of 9000 stays well inside the 16-bit
// range. Each frame takes 2 * channels bytes: Sine16(441, 2) gives 441 * 4 = 1764 bytes.
common::Bytes Sine16(std::size_t frames, int channels, double freq = 440, double rate = 44100) {
  std::vector<std::int16_t> v(frames * channels);
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      v[i * channels + c] = static_cast<std::int16_t>(9000 * std::sin(2 * std::numbers::pi * freq * (c + 1) * i / rate));
  return support::SamplesToBytes(v);
}

// The conversion from a plain literal to std::string stops at the first NUL. A signature that
// holds one has to come in as std::string(literal, length), as the SQLite and TIFF rows do.
common::Bytes Text(const std::string& s) { return common::Bytes(s.begin(), s.end()); }

// The seed is fixed, so the bytes are the same on each run and a verdict on noise cannot flicker.
// It also makes Noise(700) the first 700 bytes of Noise(65536): the rows that use both differ in
// length alone.
common::Bytes Noise(std::size_t n) {
  std::mt19937 random(7);
  common::Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(random());
  return b;
}

// Two MPEG-1 Layer III frame headers at 128 kbit/s, 44.1 kHz: 417 bytes apart.
common::Bytes MpegFrames() {
  // Three frames of 417 bytes, 1251 in all, zero but for their headers. The spacing follows from
  // the header fields: 144 * 128000 / 44100 = 417.96, cut to 417 because the padding bit in the
  // third byte is clear. A header moved off this grid would no longer be where the one before it
  // says the next frame starts.
  common::Bytes b(417 * 3, 0);
  for (std::size_t at : {0u, 417u, 834u}) {
    b[at] = 0xFF, b[at + 1] = 0xFB, b[at + 2] = 0x90, b[at + 3] = 0x64;
  }
  return b;
}

// One file and what the probe must say of it. Found and reason are matched as substrings, so an
// empty string there accepts whatever text comes back. A channels or rate of 0 means the value is
// not compared.
struct ProbeCase {
  const char* name;
  common::Bytes file;
  V verdict;
  const char* found;        // a part of info.found
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint64_t frames = 0;  // checked for encodable rows
  const char* reason = "";   // a part of info.reason
};

class ProbeTest : public support::TempFolder {};

// Runs a table of files built in memory through ProbeAudio, one after the other. Encodable rows
// must give the exact frame count and an empty reason; the others must give a reason, and
// RefusalMessage must join it to the description.
TEST_F(ProbeTest, AcceptsAudioAndRefusesEverythingElseSayingWhatItFound) {
  const common::Bytes audio = Sine16(441, 2);  // 1764 bytes, 441 frames
  // Passes an optional change on to Shape and keeps the same 1764 bytes of samples. That is why
  // the rows with a wrong size field still expect 441 frames: the header lies, the audio does not
  // change.
  auto wav = [&](auto... tweak) { return MakeWav(Shape(2, 44100, tweak...), audio); };
  common::Bytes html = Text("<!DOCTYPE html>\n<html><head><title>Download</title></head><body></body></html>\n");
  // The eight signature bytes are followed by zeros up to 200, with no image chunks behind them,
  // so the signature is all there is to tell a PNG by.
  common::Bytes png = Text("\x89PNG\r\n\x1A\n");
  png.resize(200, 0);
  common::Bytes avi = wav();
  // Bytes 8 to 11 of a RIFF file hold the form type. Overwriting just these leaves a file with
  // valid 'fmt ' and 'data' chunks that must still be refused as video.
  std::memcpy(avi.data() + 8, "AVI ", 4);

  // Frame counts are bytes divided by channels times container bytes: 600 / (2 * 3) = 100 for the
  // 24-bit row, 400 / (1 * 4) = 100 for float. At 384 kHz the 1764 bytes are mono, so 882 frames,
  // and reading at half the rate leaves 441 at 192000 Hz, while the description keeps 384000.
  const ProbeCase cases[] = {
      {"16-bit stereo", wav(), V::Encodable, "WAV, 16-bit PCM, 2 channels, 44100 Hz, 0:00.01", 2, 44100, 441},
      {"24-bit at 96 kHz",
       MakeWav(Shape(2, 96000, [](WavShape& s) { s.bitsPerSample = 24; }), common::Bytes(600, 1)),
       V::Encodable, "WAV, 24-bit PCM", 2, 96000, 100},
      {"32-bit float", MakeWav(Shape(1, 48000, [](WavShape& s) { s.formatTag = 3, s.bitsPerSample = 32; }),
                               common::Bytes(400, 0)),
       V::Encodable, "32-bit float", 1, 48000, 100},
      {"8-bit", MakeWav(Shape(1, 11025, [](WavShape& s) { s.bitsPerSample = 8; }), common::Bytes(300, 128)),
       V::Encodable, "8-bit PCM", 1, 11025, 300},
      {"5.1 extensible, 24 bits in 32",
       MakeWav(Shape(6, 48000, [](WavShape& s) {
         // The container size sets the frame size and the valid bits set the description: 2400 /
         // (6 * 4) = 100 frames, reported as 24-bit PCM.
         s.fmt = FmtKind::kExtensible, s.bitsPerSample = 32, s.validBits = 24, s.channelMask = 0x3F;
       }), common::Bytes(2400, 1)),
       V::Encodable, "24-bit PCM, 6 channels", 6, 48000, 100},
      {"64 kHz", MakeWav(Shape(1, 64000), common::Bytes(200, 1)), V::Encodable, "64000 Hz", 1, 64000, 100},
      // The damaged headers the chunk reader copes with, each read in full.
      {"streamed, data size 0", wav([](WavShape& s) { s.dataSizeField = 0; }), V::Encodable, "", 2, 44100, 441},
      {"streamed, data size all ones", wav([](WavShape& s) { s.dataSizeField = 0xFFFFFFFF; }), V::Encodable,
       "", 2, 44100, 441},
      {"RIFF and data sizes 0", wav([](WavShape& s) { s.riffSizeField = 0, s.dataSizeField = 0; }),
       V::Encodable, "", 2, 44100, 441},
      {"cut download", wav([](WavShape& s) { s.dataSizeField = 100000; }), V::Encodable, "", 2, 44100, 441},
      {"odd chunk without its pad byte", wav([](WavShape& s) { s.oddChunkWithoutPad = true; }), V::Encodable,
       "", 2, 44100, 441},
      {"data before fmt", wav([](WavShape& s) { s.dataBeforeFmt = true; }), V::Encodable, "", 2, 44100, 441},
      // No audio.
      {"data size 0 followed by a chunk", MakeWav(Shape(2, 44100, [](WavShape& s) {
         // The chunk after the data is what makes the size of 0 believable. In the streamed rows
         // above nothing follows the data, so there a 0 means that the samples run to the end of
         // the file.
         s.dataSizeField = 0, s.listAfterData = true;
       }), {}),
       V::NoAudio, "WAV, 16-bit PCM", 2, 44100, 0, "contains no audio"},
      {"header only", MakeWav(Shape(2, 44100), {}), V::NoAudio, "WAV", 2, 44100, 0, "contains no audio"},
      {"empty file", {}, V::NoAudio, "an empty file", 0, 0, 0, "contains no audio"},
      // Lossy.
      {"MP3 in a WAV", wav([](WavShape& s) { s.formatTag = 0x55; }), V::Lossy, "WAV, MPEG Layer III", 2, 44100,
       0, kRecompressReason},
      {"MPEG frames", MpegFrames(), V::Lossy, "", 0, 0, 0, kRecompressReason},
      // Audio the encoder does not take.
      {"4 kHz", MakeWav(Shape(1, 4000), audio), V::Unsupported, "4000 Hz", 1, 4000, 0,
       "Sample rates from 8000 to 192000 Hz"},
      // DXD is described at its own rate and read at half of it.
      {"384 kHz", MakeWav(Shape(1, 384000), audio), V::Encodable, "1 channel, 384000 Hz", 1, 192000, 441},
      {"400 kHz", MakeWav(Shape(1, 400000), audio), V::Unsupported, "400000 Hz", 1, 400000, 0,
       "Sample rates from 8000 to 192000 Hz are supported, and 352800 and 384000 Hz."},
      {"no channels", wav([](WavShape& s) { s.channels = 0, s.blockAlign = 4; }), V::Unsupported, "0 channels",
       0, 44100, 0, "no channels"},
      {"no fmt chunk", [&] {
         // Built on the spot by a lambda that is called at once. The data chunk comes first, so
         // cutting the end off the file removes the 'fmt ' chunk and keeps the samples.
         common::Bytes b = wav([](WavShape& s) { s.dataBeforeFmt = true, s.dataSizeField = 0; });
         // The samples start at 20: 12 bytes of RIFF header and 8 of chunk header. Keeping 20 +
         // 1764 bytes ends the file right after the last sample.
         b.resize(20 + audio.size());  // the streamed data runs to the end: no 'fmt ' after it
         // Offset 16 is the size field of the first chunk, after the 12-byte RIFF header and the
         // 4-byte chunk id. It has to be 0 here for the data to count as streamed.
         std::memset(b.data() + 16, 0, 4);
         return b;
       }(), V::Unsupported, "a WAV file with no 'fmt ' chunk", 0, 0, 0, "cannot be found"},
      {"WAVE in another container", wav([](WavShape& s) { s.riffId = "RIFZ"; }), V::Unsupported,
       "a WAV file in a 'RIFZ' container", 0, 0, 0, "'RIFF', 'RIFX' and 'RF64'"},
      // Not audio.
      {"HTML page", html, V::NotAudio, "an HTML page", 0, 0, 0, "not audio"},
      {"text", Text("title=Song\nartist=Band\n"), V::NotAudio, "a text file", 0, 0, 0, "not audio"},
      {"PNG image", png, V::NotAudio, "a PNG image", 0, 0, 0, "not audio"},
      {"AVI video", avi, V::NotAudio, "an AVI video", 0, 0, 0, "not audio"},
      {"lower-case wave", wav([](WavShape& s) { s.waveId = "wave"; }), V::NotAudio, "form 'wave'", 0, 0, 0,
       "not audio"},
      // Fuzzing: a RIFF header cut before its form type.
      {"RIFF cut short", Text("RIFFmtf\x04"), V::NotAudio, "a RIFF header cut short", 0, 0, 0, "not audio"},
      {"random bytes", Noise(65536), V::NotAudio, "reads as noise", 0, 0, 0, "not audio"},
      // Headerless audio is raw 16-bit PCM at what the caller assumes.
      {"headerless sine", Sine16(22050, 1, 440, 22050), V::Encodable, "data without a header, taken as raw PCM",
       1, 22050, 22050},
      {"headerless silence", common::Bytes(8000, 0), V::Encodable, "raw PCM", 1, 22050, 4000},
      {"one byte", common::Bytes(1, 0), V::NotAudio, "a file of 1 byte(s), too short", 0, 0, 0, "not audio"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // HTML, PNG and noise go under the same .wav name as the real WAV files, so the verdict has to
    // come from the content and not from the extension.
    const fs::path file = dir_ / "in.wav";
    support::WriteFile(file, c.file);
    // The raw shape, 22050 Hz and one channel, matters to the headerless rows: 8000 bytes of
    // silence become 8000 / 2 = 4000 frames. Rows with a WAV header expect the header's own rate
    // and channels in spite of it.
    const AudioInfo info = ProbeAudio(file.string(), RawPcmShape{22050, 1});
    EXPECT_EQ(info.verdict, c.verdict) << info.found << " / " << info.reason;
    EXPECT_NE(info.found.find(c.found), std::string::npos) << info.found;
    EXPECT_NE(info.reason.find(c.reason), std::string::npos) << info.reason;
    // The row with no channels also skips this check, since its 0 reads as "not compared". Its
    // channel count is covered by the "0 channels" in the description.
    if (c.channels) {
      EXPECT_EQ(info.channels, c.channels);
    }
    if (c.rate) {
      EXPECT_EQ(info.sampleRate, c.rate);
    }
    if (c.verdict == V::Encodable) {
      EXPECT_EQ(info.frames, c.frames);
      EXPECT_EQ(info.reason, "");
    } else {
      EXPECT_NE(info.reason, "");
      // Compared whole, unlike found and reason above, so a change to the wording or punctuation
      // of the message fails here for each refused row.
      EXPECT_EQ(RefusalMessage("in.wav", info), "cannot encode 'in.wav': found " + info.found + ". " + info.reason);
    }
  }
}

// What an album folder holds beside its audio, as it is found there: none
// of it is taken for headerless PCM, and each refusal says what it is.
TEST_F(ProbeTest, HeaderlessCheckRefusesTextAndOtherFilesNamingWhatTheyAre) {
  // The line is plain ASCII with digits, punctuation and CRLF. Repeated past 6000 bytes, it is the
  // common body of the UTF-16 and UTF-8 rows.
  const std::string line = "2024-05-01 12:00:01 Track 01 ripped, accurate (confidence 12) CRC 1A2B3C4D\r\n";
  std::string ascii;
  while (ascii.size() < 6000) ascii += line;
  // Widens each byte to one 16-bit unit. This gives correct UTF-16 because the first 256 Unicode
  // code points match ISO-8859-1: the final byte E9 becomes U+00E9, stored as E9 00 or, in
  // big-endian order, as 00 E9.
  const auto utf16 = [&](bool bigEndian, bool bom) {
    common::Bytes b;
    if (bom) b = bigEndian ? common::Bytes{0xFE, 0xFF} : common::Bytes{0xFF, 0xFE};
    for (unsigned char c : ascii + "Caf\xE9") {
      b.push_back(bigEndian ? 0 : c);
      b.push_back(bigEndian ? c : 0);
    }
    return b;
  };
  // Appends whole copies until there are at least 5000 bytes, so the last line is never cut in the
  // middle. The length matters to the check: 700 bytes of noise are reported as too short to tell.
  const auto repeat = [](const std::string& s) {
    std::string r;
    while (r.size() < 5000) r += s;
    return Text(r);
  };
  // A real signature followed by 8000 bytes of noise. Nothing after the signature says what the
  // file is, so the name in the refusal can come from the first bytes alone. The trailing
  // underscore is there because signed is a keyword.
  const auto signed_ = [](const std::string& signature) {
    common::Bytes b = Text(signature);
    const common::Bytes rest = Noise(8000);
    b.insert(b.end(), rest.begin(), rest.end());
    return b;
  };
  // The explicit length of 16 keeps the NUL that ends the signature. The zeros after it look like
  // silence, which the test above accepts as raw PCM, so the signature has to be looked at first.
  common::Bytes sqlite = Text(std::string("SQLite format 3\0", 16));
  sqlite.resize(8192, 0);
  struct Row {
    const char* name;
    common::Bytes file;
    const char* found;
  };
  // Some literals are split, as in "\xFC" "ber" and "\x7F" "ELF", because a hex escape takes in as
  // many hex digits as follow it. Written in one piece, the b and e or the E would become part of
  // the escape.
  const Row rows[] = {
      {"UTF-16 log with a byte-order mark", utf16(false, true), "a text file (UTF-16)"},
      {"UTF-16 without one", utf16(false, false), "a text file (UTF-16)"},
      {"big-endian UTF-16", utf16(true, true), "a text file (UTF-16)"},
      {"UTF-8 with a byte-order mark", Text("\xEF\xBB\xBF" + ascii), "a text file (UTF-8)"},
      {"UTF-8", Text("Caf\xC3\xA9 " + ascii), "a text file (UTF-8)"},
      {"Windows-1252 cue sheet", repeat("PERFORMER \x93The Band\x94\r\nTITLE \"Caf\xE9\"\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"),
       "a text file (Windows-1252)"},
      {"Latin-1 notes", repeat("Aufnahme \xFC" "ber die B\xFChne, na\xEFve Caf\xE9-Musik.\n"), "a text file (Latin-1)"},
      {"DOS nfo", repeat("\xC9\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBB\r\n\xBA Release  \xBA\r\n\xC8\xCD\xCD\xCD\xCD\xCD\xCD\xCD\xBC\r\n"),
       "a text file (DOS code page 437)"},
      {"JSON", repeat("{\"track\": 1, \"title\": \"Opening\"}\n"), "a JSON file"},
      {"XML", repeat("<?xml version=\"1.0\"?><tracks><t n=\"1\"/></tracks>\n"), "an XML file"},
      {"HTML", repeat("<!DOCTYPE html><html><body>liner notes</body></html>\n"), "an HTML page"},
      {"SQLite database", sqlite, "an SQLite database"},
      {"ZIP archive", signed_("PK\x03\x04"), "a ZIP archive"},
      {"PDF", signed_("%PDF-1.7\n"), "a PDF document"},
      {"PNG", signed_("\x89PNG\r\n\x1A\n"), "a PNG image"},
      {"JPEG", signed_("\xFF\xD8\xFF\xE0"), "a JPEG image"},
      {"TIFF", signed_(std::string("II*\0", 4)), "a TIFF image"},
      {"program", signed_("\x7F" "ELF"), "a program"},
      {"gzip", signed_("\x1F\x8B\x08"), "a gzip archive"},
      {"700 random bytes", Noise(700), "too short to tell"},
      {"random bytes", Noise(65536), "reads as noise"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = dir_ / "junk";
    support::WriteFile(file, row.file);
    // The capture spans the ProbeAudio call alone. It has to be closed by GetCapturedStderr before
    // the next row starts a new one.
    testing::internal::CaptureStderr();
    // A raw shape is offered for each of these files, so a refusal cannot be put down to the
    // caller having given no way to read headerless data.
    const AudioInfo info = ProbeAudio(file.string(), RawPcmShape{44100, 2});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "a library printed on its own";
    EXPECT_EQ(info.verdict, V::NotAudio) << info.found;
    EXPECT_NE(info.found.find(row.found), std::string::npos) << info.found;
    EXPECT_EQ(info.reason, "It is not audio.");
  }
  // Real headerless PCM still passes, loud or quiet, stereo or mono.
  for (const auto& [pcm, channels] : {std::pair{Sine16(44100, 2), 2}, std::pair{Sine16(8000, 1, 200), 1}}) {
    const fs::path file = dir_ / "take.pcm";
    support::WriteFile(file, pcm);
    // The cast is needed because channels is an int in the pair, and braces do not allow a
    // narrowing conversion from an int variable.
    const AudioInfo info = ProbeAudio(file.string(), RawPcmShape{44100, static_cast<std::uint16_t>(channels)});
    EXPECT_EQ(info.verdict, V::Encodable) << info.found;
    EXPECT_EQ(info.format, "raw PCM");
  }
}

// Checks the single fields behind the description, and that the title is found in both ways
// WavBuilder can store one. No raw shape is passed here: a file with a header needs none.
TEST_F(ProbeTest, ReportsBitsDurationAndTitle) {
  const fs::path file = dir_ / "song.wav";
  // A stereo 24-bit frame takes 6 bytes, so 6 * 72000 bytes are 72000 frames, and 72000 / 48000
  // gives 1.5 seconds.
  support::WriteFile(file, MakeWav(Shape(2, 48000, [](WavShape& s) {
                                     s.bitsPerSample = 24, s.title = "Opening";
                                   }), common::Bytes(6 * 72000, 0)));
  AudioInfo info = ProbeAudio(file.string());
  EXPECT_EQ(info.format, "WAV");
  EXPECT_EQ(info.encoding, "24-bit PCM");
  EXPECT_EQ(info.bitsPerSample, 24);
  EXPECT_EQ(info.frames, 72000u);
  EXPECT_DOUBLE_EQ(info.Seconds(), 1.5);
  EXPECT_EQ(info.title, "Opening");
  EXPECT_EQ(info.found, "WAV, 24-bit PCM, 2 channels, 48000 Hz, 0:01.50");

  // The same path is written again with a mono file whose title comes through id3Title. Its 16000
  // bytes are 8000 frames of 2 bytes, one second at 8000 Hz.
  support::WriteFile(file, MakeWav(Shape(1, 8000, [](WavShape& s) { s.id3Title = "Memo 12"; }),
                                   common::Bytes(16000, 0)));
  info = ProbeAudio(file.string());
  EXPECT_EQ(info.title, "Memo 12");
  EXPECT_EQ(info.found, "WAV, 16-bit PCM, 1 channel, 8000 Hz, 0:01.00");
}

// A FLAC whose picture or tag block is damaged (a MIME length of all ones,
// a comment longer than its block) still decodes: the decoder sees the
// stream without them, and every sample is there.
TEST_F(ProbeTest, AFlacWithADamagedPictureOrTagBlockDecodes) {
  REQUIRE_TOOL("flac");
  support::WriteFile(dir_ / "in.wav", MakeWav(Shape(2, 44100), Sine16(4410, 2)));
  const auto r = support::RunCommand("flac -s -f -o " + support::Quote(dir_ / "ok.flac") + " " +
                                     support::Quote(dir_ / "in.wav"));
  ASSERT_EQ(r.status, 0) << r.out;
  const common::Bytes flac = support::ReadFileBytes(dir_ / "ok.flac");
  // The offsets used below count from the signature, so the test stops here if the encoder's
  // output does not begin with it.
  ASSERT_EQ(std::string(flac.begin(), flac.begin() + 4), "fLaC");
  // A block inserted after STREAMINFO (4 + 4 + 34 bytes), which stays
  // what it was: the last-block flag is the other blocks' business.
  const auto withBlock = [&](std::uint8_t type, const common::Bytes& body) {
    common::Bytes out(flac.begin(), flac.begin() + 42);
    // The top bit of a block header marks the last metadata block. It is cleared on STREAMINFO
    // because a block now follows it, and the line below hands its old value on: if STREAMINFO was
    // the last block, the inserted one now is.
    out[4] &= 0x7F;
    out.push_back(static_cast<std::uint8_t>(type | (flac[4] & 0x80)));
    // The block length is 24 bits, high byte first, and it is the true length of the body: 0, 0,
    // 48 for the picture. The damage lies inside the block, so a reader that goes by the header
    // still lands on the next one.
    out.insert(out.end(), {std::uint8_t(body.size() >> 16), std::uint8_t(body.size() >> 8), std::uint8_t(body.size())});
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), flac.begin() + 42, flac.end());
    return out;
  };
  // Picture type 3 and then a MIME length of all ones, both big-endian, where the real text has 10
  // bytes. With 30 zeros after it the body comes to 8 + 10 + 30 = 48 bytes.
  common::Bytes picture = {0, 0, 0, 3, 0xFF, 0xFF, 0xFF, 0xFF};
  common::AppendText(picture, "image/jpeg");
  picture.resize(picture.size() + 30, 0);
  // Lengths in a Vorbis comment are little-endian: a vendor string of 4 bytes, a count of 2
  // comments, then a first comment that claims 65535 bytes where a single 'A' is left.
  common::Bytes comment = {4, 0, 0, 0, 'x', 'y', 'z', 'w', 2, 0, 0, 0, 0xFF, 0xFF, 0, 0, 'A'};
  for (const auto& [name, file] : {std::pair<const char*, common::Bytes>{"picture", withBlock(6, picture)},
                                   {"Vorbis comment", withBlock(4, comment)}}) {
    SCOPED_TRACE(name);
    support::WriteFile(dir_ / "damaged.flac", file);
    const AudioInfo info = ProbeAudio((dir_ / "damaged.flac").string());
    EXPECT_EQ(info.verdict, V::Encodable) << info.found << " " << info.reason;
    // The count has to match the 4410 frames that went into the encoder, so losing audio along
    // with the damaged block would show here.
    EXPECT_EQ(info.frames, 4410u);
  }
}

// Both cases throw InputError instead of returning a verdict. Verdicts are for files whose content
// could be looked at, even an empty one.
TEST_F(ProbeTest, AFileThatCannotBeOpenedOrIsAFolderThrows) {
  EXPECT_THROW(ProbeAudio((dir_ / "missing.wav").string()), InputError);
  try {
    // Written as try and catch because the message is checked too. Without the failure on the next
    // line, a call that returned normally would pass the test.
    ProbeAudio(dir_.string());
    ADD_FAILURE() << "no exception";
  } catch (const InputError& e) {
    EXPECT_NE(std::string(e.what()).find("it is a folder"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace input
