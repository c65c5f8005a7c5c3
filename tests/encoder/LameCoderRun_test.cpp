// The encoding run of TLameCoder against the fake encoder library: what the
// library is told and given, the events, cancel, the failures and their
// messages, and that every file is released on every way out.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/WavBuilder.h"
#include "tests/encoder/FakeLibrary.h"

namespace encoder::testing {
namespace {

using namespace ::support;

class Run : public FakeLibraryTest {
 protected:
  void SetUp() override {
    FakeLibraryTest::SetUp();
    LoadFake();
  }

  // Only the library's chunk calls and the progress events, in order.
  std::vector<std::string> ChunkTrace() const {
    std::vector<std::string> trace;
    for (const auto& c : Calls()) {
      if (auto p = c.find("beEncodeChunk 4660 "); p != std::string::npos)
        trace.push_back("chunk " + c.substr(p + 19));
      else if (auto q = c.find("progress "); q != std::string::npos)
        trace.push_back(c.substr(q));
    }
    return trace;
  }

  int CountCalls(const std::string& name) const {
    int n = 0;
    for (const auto& c : Calls()) n += c.find("] " + name) != std::string::npos;
    return n;
  }
};

constexpr const char* kFlush = "FFFF";

common::Bytes WithFlush(common::Bytes bytes) {
  common::AppendText(bytes, kFlush);
  return bytes;
}

struct ChunkCase {
  const char* name;
  bool wav;                 // false: raw PCM
  std::uint16_t channels;   // of the WAV
  TLameMode mode;
  std::uint32_t samplesPerChunk;
  std::size_t dataBytes;
  std::vector<std::string> trace;  // chunk calls (sample values) and progress
  bool downmixed;
};

TEST_F(Run, ChunksFollowTheLibrarysRequestAndCarryOnlyTheAudio) {
  using enum TLameMode;
  const ChunkCase cases[] = {
      {"stereo WAV: 100 samples is 400 bytes, passed as 200 values", true, 2, STEREO, 100, 1000,
       {"chunk 200", "progress 40", "chunk 200", "progress 80", "chunk 100", "progress 100"}, false},
      {"one sample frame per chunk", true, 2, JSTEREO, 1, 12,
       {"chunk 2", "progress 33", "chunk 2", "progress 66", "chunk 2", "progress 100"}, false},
      {"a chunk larger than the audio", true, 2, DUALCHANNEL, 10000, 40,
       {"chunk 20", "progress 100"}, false},
      {"mono WAV, odd chunk size", true, 1, STEREO, 37, 100,
       {"chunk 37", "progress 74", "chunk 13", "progress 100"}, false},
      {"stereo WAV in MONO is mixed down", true, 2, MONO, 100, 1000,
       {"chunk 100", "progress 40", "chunk 100", "progress 80", "chunk 50", "progress 100"}, true},
      {"raw stereo: twice the samples in bytes", false, 2, STEREO, 100, 500,
       {"chunk 100", "progress 40", "chunk 100", "progress 80", "chunk 50", "progress 100"}, false},
      {"raw mono: the samples in bytes", false, 1, MONO, 100, 250,
       {"chunk 50", "progress 40", "chunk 50", "progress 80", "chunk 25", "progress 100"}, false},
      {"raw, odd last chunk passes its bytes halved", false, 2, STEREO, 2, 7,
       {"chunk 2", "progress 57", "chunk 1", "progress 100"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    setenv("FAKE_ENC_SAMPLES", std::to_string(c.samplesPerChunk).c_str(), 1);
    common::Bytes data = SamplesToBytes(Ramp((c.dataBytes + 1) / 2));
    data.resize(c.dataBytes);
    common::Bytes file = data;
    if (c.wav) {
      WavShape shape;
      shape.channels = c.channels;
      shape.listBeforeData = true;
      shape.listAfterData = true;
      file = MakeWav(shape, data);
    }
    const auto input = Path("in.wav"), output = Path("out.mp3");
    WriteFile(input, file);

    TLameCoder coder;
    coder.Mode = c.mode;
    NoteEvents(coder);
    coder.InputFiles() = {input.string()};
    coder.OutputFiles = {output.string()};
    coder.Encode();

    EXPECT_EQ(ChunkTrace(), c.trace);
    // The fake echoes the samples it is given, so the MP3 file shows exactly
    // what reached the library: never the header or the LIST chunks.
    common::Bytes expected;
    if (c.downmixed) {
      for (std::size_t i = 0; i + 3 < data.size(); i += 4) {
        const int l = std::int16_t(common::ReadU16LE(&data[i]));
        const int r = std::int16_t(common::ReadU16LE(&data[i + 2]));
        common::AppendU16LE(expected, static_cast<std::uint16_t>((l + r) / 2));
      }
    } else if (c.dataBytes % 2 == 0) {
      expected = data;
    } else {
      expected = common::Bytes(data.begin(), data.end() - 1);
    }
    EXPECT_EQ(ReadFileBytes(output), WithFlush(expected));
  }
}

TEST_F(Run, TheStreamIsToldTheWavsRateAndChannels) {
  struct Case {
    const char* name;
    bool wav;
    std::uint16_t channels;
    std::uint32_t wavRate;
    TLameMode mode;
    MPEG_VERSION version;
    std::uint32_t rate;        // told to the library
    std::uint32_t modeCode;
    std::uint32_t versionCode;
  };
  using enum TLameMode;
  using enum MPEG_VERSION;
  const Case cases[] = {
      {"stereo 48 kHz", true, 2, 48000, JSTEREO, MPEG_I, 48000, 1, 1},
      {"mono WAV in stereo mode is mono", true, 1, 22050, STEREO, MPEG_I, 22050, 3, 1},
      {"stereo WAV in MONO mode", true, 2, 44100, MONO, MPEG_I, 44100, 3, 1},
      // MPEG_II halves SampleRate, but a WAV's own rate is what counts.
      {"MPEG-2 keeps the WAV's rate", true, 2, 44100, STEREO, MPEG_II, 44100, 0, 0},
      {"8 kHz under MPEG-2", true, 1, 8000, DUALCHANNEL, MPEG_II, 8000, 3, 0},
      {"raw input goes by SampleRate", false, 2, 0, DUALCHANNEL, MPEG_II, 22050, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    const auto input = Path("in.wav");
    WavShape shape;
    shape.channels = c.channels;
    shape.sampleRate = c.wavRate;
    WriteFile(input, c.wav ? MakeWav(shape, common::Bytes(64, 1)) : common::Bytes(64, 1));
    TLameCoder coder;
    coder.SetMPEGVersion(c.version);
    coder.Mode = c.mode;
    coder.InputFiles() = {input.string()};
    coder.OutputFiles = {Path("out.mp3").string()};
    coder.Encode();
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(common::ReadU32LE(&records[0][12]), c.rate);
    EXPECT_EQ(common::ReadU32LE(&records[0][20]), c.modeCode);
    EXPECT_EQ(common::ReadU32LE(&records[0][36]), c.versionCode);
    EXPECT_EQ(coder.SampleRate, c.version == MPEG_I ? 44100u : 22050u);  // untouched
  }
}

TEST_F(Run, EventsAndCallsComeInOrderForEachFile) {
  setenv("FAKE_ENC_SAMPLES", "100", 1);
  WavShape shape;
  WriteFile(Path("a.wav"), MakeWav(shape, common::Bytes(600, 1)));
  WriteFile(Path("b.wav"), MakeWav(shape, common::Bytes(0)));  // header only
  TLameCoder coder;
  NoteEvents(coder);
  coder.SetInputFiles({Path("a.wav").string(), Path("b.wav").string()});
  ClearCalls();
  coder.Encode();
  const std::string lib = std::string("[") + kLameLibraryFileName + "] ";
  EXPECT_EQ(CallNames(), (std::vector<std::string>{
                             "[event] begin",
                             lib + "beInitStream",
                             "[event] beginfile 0 a.wav",
                             lib + "beEncodeChunk 4660 200",
                             "[event] progress 66",
                             lib + "beEncodeChunk 4660 100",
                             "[event] progress 100",
                             lib + "beDeinitStream 4660",
                             lib + "beCloseStream 4660",
                             "[event] endfile 0 a.mp3",
                             lib + "beInitStream",
                             "[event] beginfile 1 b.wav",
                             lib + "beDeinitStream 4660",
                             lib + "beCloseStream 4660",
                             "[event] endfile 1 b.mp3",
                             "[event] end",
                         }));
  EXPECT_EQ(ReadFileBytes(Path("b.mp3")), WithFlush({}));
}

TEST_F(Run, WriteVBRHeaderHasTheLibraryFillItsFrameOnceTheFileIsComplete) {
  WriteFile(Path("a.wav"), MakeWav(WavShape{}, common::Bytes(400, 1)));
  TLameCoder coder;
  coder.SetInputFiles({Path("a.wav").string()});
  coder.SetEnableVBR(1);
  ClearCalls();
  coder.Encode();
  const auto calls = CallNames();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_TRUE(calls[calls.size() - 3].ends_with("beDeinitStream 4660"));
  EXPECT_TRUE(calls[calls.size() - 2].ends_with("beWriteInfoTag 4660 " + Path("a.mp3").string()));
  EXPECT_TRUE(calls[calls.size() - 1].ends_with("beCloseStream 4660"));

  coder.SetEnableVBR(0);
  ClearCalls();
  coder.Encode();
  EXPECT_EQ(CountCalls("beWriteInfoTag"), 0);
}

TEST_F(Run, CancelStopsAfterTheCurrentChunkWithoutFlushOrFurtherEvents) {
  setenv("FAKE_ENC_SAMPLES", "100", 1);
  WavShape shape;
  WriteFile(Path("a.wav"), MakeWav(shape, SamplesToBytes(Ramp(600))));
  WriteFile(Path("b.wav"), MakeWav(shape, common::Bytes(400, 2)));
  TLameCoder coder;
  NoteEvents(coder);
  coder.OnProgress = [&](TLameCoder& sender, std::uint16_t percent) {
    Note("progress " + std::to_string(percent));
    sender.Cancel();
  };
  coder.SetInputFiles({Path("a.wav").string(), Path("b.wav").string()});
  coder.Cancel();  // before the run: no effect
  ClearCalls();
  const int fds = OpenFdCount();
  coder.Encode();
  EXPECT_EQ(OpenFdCount(), fds);
  const std::string lib = std::string("[") + kLameLibraryFileName + "] ";
  EXPECT_EQ(CallNames(), (std::vector<std::string>{
                             "[event] begin",
                             lib + "beInitStream",
                             "[event] beginfile 0 a.wav",
                             lib + "beEncodeChunk 4660 200",
                             "[event] progress 33",
                             lib + "beCloseStream 4660",
                         }));
  // The partial MP3 stays for the caller to decide about.
  const common::Bytes audio = SamplesToBytes(Ramp(600));
  EXPECT_EQ(ReadFileBytes(Path("a.mp3")), common::Bytes(audio.begin(), audio.begin() + 400));
  EXPECT_FALSE(fs::exists(Path("b.mp3")));
}

TEST_F(Run, ACancelDuringAFileWithoutAudioStopsTheNextFileAfterOneChunk) {
  setenv("FAKE_ENC_SAMPLES", "100", 1);
  WriteFile(Path("a.wav"), MakeWav(WavShape{}, common::Bytes(0)));
  WriteFile(Path("b.wav"), MakeWav(WavShape{}, common::Bytes(1200, 2)));
  TLameCoder coder;
  NoteEvents(coder);
  coder.OnBeginFile = [&](TLameCoder& sender, std::uint16_t num, const std::string&) {
    Note("beginfile " + std::to_string(num));
    if (num == 0) sender.Cancel();
  };
  coder.SetInputFiles({Path("a.wav").string(), Path("b.wav").string()});
  ClearCalls();
  coder.Encode();
  const auto calls = CallNames();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "[event] endfile 0 a.mp3"), calls.end());
  EXPECT_EQ(CountCalls("beEncodeChunk"), 1);
  EXPECT_EQ(calls.back(), std::string("[") + kLameLibraryFileName + "] beCloseStream 4660");
}

struct FailureCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;
  const char* output;        // nullptr: out.mp3 in the folder
  bool truncateInput;        // shrink the input after the first chunk
  bool throwFromProgress;
  const char* message;
};

TEST_F(Run, FailuresCarryTheirMessagesAndReleaseEverything) {
  const FailureCase cases[] = {
      {"library fails a chunk", {{"FAKE_ENC_FAIL_CHUNK", "2:7"}}, nullptr, false, false,
       "beEncodeChunk failed 7"},
      {"large failure code", {{"FAKE_ENC_FAIL_CHUNK", "1:4294967295"}}, nullptr, false, false,
       "beEncodeChunk failed 4294967295"},
      {"chunk output cannot be written", {}, "/dev/full", false, false, "Write Error"},
      {"flush cannot be written", {{"FAKE_ENC_CHUNK_OUTPUT", "0"}}, "/dev/full", false, false,
       "Write error"},
      {"input shrinks under the run", {}, nullptr, true, false, "Read Error"},
      {"an event handler throws", {}, nullptr, false, true, "from the handler"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    setenv("FAKE_ENC_SAMPLES", "100", 1);
    for (const auto& [k, v] : c.env) setenv(k, v, 1);
    const auto input = Path("in.wav");
    WriteFile(input, MakeWav(WavShape{}, common::Bytes(1200, 3)));
    TLameCoder coder;
    NoteEvents(coder);
    coder.OnProgress = [&](TLameCoder&, std::uint16_t) {
      if (c.truncateInput) fs::resize_file(input, 100);
      if (c.throwFromProgress) throw TLameException("from the handler");
    };
    coder.InputFiles() = {input.string(), input.string()};
    coder.OutputFiles = {c.output ? c.output : Path("out.mp3").string(), Path("second.mp3").string()};
    const int fds = OpenFdCount();
    try {
      coder.Encode();
      ADD_FAILURE() << "no exception";
    } catch (const TLameException& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_EQ(CountCalls("beInitStream"), 1);
    EXPECT_EQ(CountCalls("beCloseStream"), 1);
    EXPECT_TRUE(CallNames().back().ends_with("beCloseStream 4660"));
    const auto calls = CallNames();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "[event] end"), 0);
    EXPECT_FALSE(fs::exists(Path("second.mp3")));
    for (const auto& [k, v] : c.env) unsetenv(k);
  }
}

// What is refused before the output exists: the output is neither created nor,
// when it exists, touched; the library opens no stream or closes the one it
// opened.
struct RefusalCase {
  const char* name;
  std::function<void(Run&)> prepare;
  const char* messagePart;
  int initCalls;
};

TEST_F(Run, RefusalsComeBeforeTheOutputIsCreated) {
  auto wav = [](Run& t, WavShape shape) {
    WriteFile(t.Path("in.wav"), MakeWav(shape, common::Bytes(400, 1)));
  };
  const RefusalCase cases[] = {
      {"24-bit WAV", [&](Run& t) { WavShape s; s.bitsPerSample = 24; wav(t, s); },
       "found 24-bit samples; supported are 16-bit PCM", 0},
      {"96 kHz WAV", [&](Run& t) { WavShape s; s.sampleRate = 96000; wav(t, s); },
       "found a sample rate of 96000 Hz", 0},
      {"library refuses the stream",
       [&](Run& t) { wav(t, WavShape{}); setenv("FAKE_ENC_INIT_RESULT", "2", 1); },
       "beInitStream failed 2", 1},
      {"library asks for no samples",
       [&](Run& t) { wav(t, WavShape{}); setenv("FAKE_ENC_SAMPLES", "0", 1); },
       "0 samples per chunk", 1},
      {"missing input", [](Run&) {}, "cannot open", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClearCalls();
    fs::remove(Path("in.wav"));
    c.prepare(*this);
    const auto output = Path("out.mp3");
    WriteFile(output, {'o', 'l', 'd'});
    TLameCoder coder;
    NoteEvents(coder);
    coder.InputFiles() = {Path("in.wav").string()};
    coder.OutputFiles = {output.string()};
    const int fds = OpenFdCount();
    try {
      coder.Encode();
      ADD_FAILURE() << "no exception";
    } catch (const TLameException& e) {
      EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
    }
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_EQ(ReadFileBytes(output), (common::Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(CountCalls("beInitStream"), c.initCalls);
    // A stream the library opened is closed; one it refused is not.
    EXPECT_EQ(CountCalls("beCloseStream"), c.messagePart == std::string("0 samples per chunk"));
    const auto calls = CallNames();
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "[event] beginfile 0 in.wav"), calls.end());
    unsetenv("FAKE_ENC_INIT_RESULT");
    unsetenv("FAKE_ENC_SAMPLES");
  }
}

TEST_F(Run, TheInputIsNeverItsOwnOutput) {
  const auto input = Path("in.wav");
  const common::Bytes original = MakeWav(WavShape{}, common::Bytes(400, 1));
  WriteFile(input, original);
  fs::create_directories(Path("sub"));
  fs::create_symlink(input, Path("link.wav"));
  fs::create_hard_link(input, Path("hard.wav"));
  for (const fs::path& output :
       {input, Path("sub") / ".." / "in.wav", Path("link.wav"), Path("hard.wav")}) {
    SCOPED_TRACE(output.string());
    ClearCalls();
    TLameCoder coder;
    coder.InputFiles() = {input.string()};
    coder.OutputFiles = {output.string()};
    try {
      coder.Encode();
      ADD_FAILURE() << "no exception";
    } catch (const TLameException& e) {
      EXPECT_NE(std::string(e.what()).find("same file"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFileBytes(input), original);
    EXPECT_EQ(CountCalls("beInitStream"), 0);
  }
}

TEST_F(Run, AnOutputListShorterThanTheInputsIsRefusedForThatFile) {
  WriteFile(Path("a.wav"), MakeWav(WavShape{}, common::Bytes(40, 1)));
  TLameCoder coder;
  coder.InputFiles() = {Path("a.wav").string(), Path("a.wav").string()};
  coder.OutputFiles = {Path("a.mp3").string()};
  EXPECT_THROW(coder.Encode(), TLameException);
  EXPECT_TRUE(fs::exists(Path("a.mp3")));
  EXPECT_EQ(CountCalls("beCloseStream"), 1);
}

}  // namespace
}  // namespace encoder::testing
