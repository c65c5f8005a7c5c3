// The encoding run of TLameCoder against the fake encoder library: what the
// library is told and given, the events, cancel, the failures and their
// messages, and that every file is released on every way out.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "tests/support/WavBuilder.h"
#include "tests/encoder/FakeLibrary.h"

namespace encoder::testing {
namespace {

using namespace ::support;

// Starts each test with both fake libraries loaded and adds two readers of the call log. The fake
// answers with handle 0x1234, which the log prints in decimal, hence the 4660 in the expected
// calls.
class Run : public FakeLibraryTest {
 protected:
  // The base SetUp has to come first: it creates the temporary folder that LoadFake installs into,
  // unsets the FAKE_ENC_* variables and resets the loaded flags, which LoadFake then expects to
  // turn true.
  void SetUp() override {
    FakeLibraryTest::SetUp();
    LoadFake();
  }

  // Only the library's chunk calls and the progress events, in order.
  std::vector<std::string> ChunkTrace() const {
    // Reduces a log line to its tail: "[...] beEncodeChunk 4660 200" becomes "chunk 200", because
    // "beEncodeChunk 4660 " is 19 characters long. The handle in the search text keeps
    // beEncodeChunkFloatS16NI calls out of the trace.
    std::vector<std::string> trace;
    for (const auto& c : Calls()) {
      if (auto p = c.find("beEncodeChunk 4660 "); p != std::string::npos)
        trace.push_back("chunk " + c.substr(p + 19));
      else if (auto q = c.find("progress "); q != std::string::npos)
        trace.push_back(c.substr(q));
    }
    return trace;
  }

  // Matches by prefix: "] " ties the name to the start of the logged call, but nothing ties its
  // end. Counting "beEncodeChunk" therefore also counts beEncodeChunkFloatS16NI, and "end" would
  // count "endfile" too.
  int CountCalls(const std::string& name) const {
    int n = 0;
    for (const auto& c : Calls()) n += c.find("] " + name) != std::string::npos;
    return n;
  }
};

// What the fake's beDeinitStream yields by default, four bytes 'F'. It has to change together with
// the default of FAKE_ENC_FLUSH_BYTES.
constexpr const char* kFlush = "FFFF";

// The complete output expected of a finished file: the echoed audio, then the flush. The fake's
// beWriteInfoTag logs its call and leaves the file alone, so nothing else is added.
common::Bytes WithFlush(common::Bytes bytes) {
  common::AppendText(bytes, kFlush);
  return bytes;
}

struct ChunkCase {
  const char* name;
  bool wav;                 // false: raw PCM
  std::uint16_t channels;   // of the WAV
  TLameMode mode;
  // Handed to the fake through FAKE_ENC_SAMPLES, which returns it from beInitStream as the chunk
  // size it wants.
  std::uint32_t samplesPerChunk;
  std::size_t dataBytes;
  std::vector<std::string> trace;  // chunk calls (sample values) and progress
};

TEST_F(Run, ChunksFollowTheLibrarysRequestAndCarryOnlyTheAudio) {
  using enum TLameMode;
  // Progress is the share of audio bytes passed so far, rounded down. In the first row 100 samples
  // of 4 bytes make 400 of 1000 bytes, so 40, 80 and 100; with 4 of 12 bytes it is 33, then 66. In
  // the last row 1200 of 2047 bytes give 58, and the remaining 847 bytes make 423 values with one
  // byte left over.
  const ChunkCase cases[] = {
      {"stereo WAV: 100 samples is 400 bytes, passed as 200 values", true, 2, STEREO, 100, 1000,
       {"chunk 200", "progress 40", "chunk 200", "progress 80", "chunk 100", "progress 100"}},
      {"one sample frame per chunk", true, 2, JSTEREO, 1, 12,
       {"chunk 2", "progress 33", "chunk 2", "progress 66", "chunk 2", "progress 100"}},
      {"a chunk larger than the audio", true, 2, DUALCHANNEL, 10000, 40,
       {"chunk 20", "progress 100"}},
      {"mono WAV, odd chunk size", true, 1, STEREO, 37, 100,
       {"chunk 37", "progress 74", "chunk 13", "progress 100"}},
      // The library mixes the two, as it does for the lame command line.
      {"stereo WAV in MONO: both channels go as they are", true, 2, MONO, 100, 1000,
       {"chunk 200", "progress 40", "chunk 200", "progress 80", "chunk 100", "progress 100"}},
      // Headerless data is judged only from a few hundred frames on.
      {"raw stereo: twice the samples in bytes", false, 2, STEREO, 1000, 5000,
       {"chunk 1000", "progress 40", "chunk 1000", "progress 80", "chunk 500", "progress 100"}},
      {"raw mono: the samples in bytes", false, 1, MONO, 1000, 2500,
       {"chunk 500", "progress 40", "chunk 500", "progress 80", "chunk 250", "progress 100"}},
      {"raw, odd last chunk passes its bytes halved", false, 2, STEREO, 600, 2047,
       {"chunk 600", "progress 58", "chunk 423", "progress 100"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log is appended to, so without this the trace would still hold the calls of the rows
    // before.
    ClearCalls();
    setenv("FAKE_ENC_SAMPLES", std::to_string(c.samplesPerChunk).c_str(), 1);
    // Rounding up matters for the odd size: 2047 bytes need 1024 values, or 2048 bytes, which the
    // resize then cuts by one. Rounding down would give 2046 bytes and let the resize add a zero
    // that is not part of the ramp.
    common::Bytes data = SamplesToBytes(Ramp((c.dataBytes + 1) / 2));
    data.resize(c.dataBytes);
    common::Bytes file = data;
    // Raw rows keep the bare bytes but are written under the same name, in.wav, so the content and
    // not the extension has to tell the two kinds apart.
    if (c.wav) {
      WavShape shape;
      shape.channels = c.channels;
      // LIST chunks on both sides of the audio make a wrong start or end visible: their bytes
      // would turn up in the echoed output.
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
    // Samples are two bytes wide, so a lone last byte cannot be passed on: of 2047 bytes the
    // output shows 2046.
    if (c.dataBytes % 2 == 0) {
      expected = data;
    } else {
      expected = common::Bytes(data.begin(), data.end() - 1);
    }
    EXPECT_EQ(ReadFileBytes(output), WithFlush(expected));
  }
}

// Checks the rate, mode and version in the record that Encode hands to beInitStream. For a WAV the
// rate comes from its header, and a mono WAV gives mode code 3 whatever Mode says; raw input has
// no header, so the coder's own properties decide.
TEST_F(Run, TheStreamIsToldTheWavsRateAndChannels) {
  struct Case {
    const char* name;
    bool wav;
    std::uint16_t channels;
    std::uint32_t wavRate;
    TLameMode mode;
    MPEG_VERSION version;
    std::uint32_t rate;        // told to the library
    // The codes seen in the record: 0 stereo, 1 joint stereo, 2 dual channel, 3 mono.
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
    // Headerless data is judged only from a few hundred frames on.
    WriteFile(input, c.wav ? MakeWav(shape, common::Bytes(64, 1)) : common::Bytes(4096, 1));
    TLameCoder coder;
    coder.SetMPEGVersion(c.version);
    coder.Mode = c.mode;
    coder.InputFiles() = {input.string()};
    coder.OutputFiles = {Path("out.mp3").string()};
    coder.Encode();
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    // Offsets into the format 256 record: 12 is the sample rate, 20 the mode and 36 the MPEG
    // version code.
    EXPECT_EQ(common::ReadU32LE(&records[0][12]), c.rate);
    EXPECT_EQ(common::ReadU32LE(&records[0][20]), c.modeCode);
    EXPECT_EQ(common::ReadU32LE(&records[0][36]), c.versionCode);
    // The WAV's rate goes into the record without being stored in the property. In the 48 kHz row
    // the library is told 48000 while SampleRate still reads 44100, so one file's rate does not
    // carry over to a later raw input.
    EXPECT_EQ(coder.SampleRate, c.version == MPEG_I ? 44100u : 22050u);  // untouched
  }
}

// Fixes the full sequence for two files. beginfile follows beInitStream, so a stream that is
// refused raises no such event, and beWriteInfoTag sits between beDeinitStream and beCloseStream.
// The begin event names the input, the end event the output, with files numbered from 0.
TEST_F(Run, EventsAndCallsComeInOrderForEachFile) {
  setenv("FAKE_ENC_SAMPLES", "100", 1);
  WavShape shape;
  WriteFile(Path("a.wav"), MakeWav(shape, common::Bytes(600, 1)));
  WriteFile(Path("b.wav"), MakeWav(shape, common::Bytes(40, 2)));
  TLameCoder coder;
  NoteEvents(coder);
  // SetInputFiles also fills the output list: a.wav gets a.mp3 in the same folder. Tests that need
  // another output name set InputFiles and OutputFiles themselves.
  coder.SetInputFiles({Path("a.wav").string(), Path("b.wav").string()});
  // Has to follow the coder's construction, which logs beVersion calls; they would otherwise stand
  // in front of the sequence compared below.
  ClearCalls();
  coder.Encode();
  const std::string lib = std::string("[") + kLameLibraryFileName + "] ";
  // A stereo frame is 4 bytes, so 100 samples take 400 of a.wav's 600 bytes: 200 values and 66
  // percent, then the last 100 values. The 40 bytes of b.wav fit in one chunk of 20 values.
  EXPECT_EQ(CallNames(), (std::vector<std::string>{
                             "[event] begin",
                             lib + "beInitStream",
                             "[event] beginfile 0 a.wav",
                             lib + "beEncodeChunk 4660 200",
                             "[event] progress 66",
                             lib + "beEncodeChunk 4660 100",
                             "[event] progress 100",
                             lib + "beDeinitStream 4660",
                             lib + "beWriteInfoTag 4660 " + Path("a.mp3").string(),
                             lib + "beCloseStream 4660",
                             "[event] endfile 0 a.mp3",
                             lib + "beInitStream",
                             "[event] beginfile 1 b.wav",
                             lib + "beEncodeChunk 4660 20",
                             "[event] progress 100",
                             lib + "beDeinitStream 4660",
                             lib + "beWriteInfoTag 4660 " + Path("b.mp3").string(),
                             lib + "beCloseStream 4660",
                             "[event] endfile 1 b.mp3",
                             "[event] end",
                         }));
  // The second output holds its own 40 bytes and its own flush, so nothing of the first file is
  // carried over.
  EXPECT_EQ(ReadFileBytes(Path("b.mp3")), WithFlush(common::Bytes(40, 2)));
}

TEST_F(Run, EveryRunReservesTheInfoFrameAndHasTheLibraryFillIt) {
  WriteFile(Path("a.wav"), MakeWav(WavShape{}, common::Bytes(400, 1)));
  for (std::uint32_t vbr : {0u, 1u}) {
    SCOPED_TRACE(vbr);
    TLameCoder coder;
    coder.SetInputFiles({Path("a.wav").string()});
    coder.SetEnableVBR(vbr);
    ClearCalls();
    coder.Encode();
    // The record asks for the frame whatever WriteVBRHeader says: CBR gets an
    // Info frame as VBR gets its Xing frame.
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    // Offset 64 is the field that asks for the VBR header, offset 68 the one that enables VBR. The
    // first has all bits set in both passes, while the second follows the property.
    EXPECT_EQ(common::ReadU32LE(&records[0][64]), 0xFFFFFFFFu);
    EXPECT_EQ(common::ReadU32LE(&records[0][68]), vbr);
    const auto calls = CallNames();
    // Stops the test on a short log: size() is unsigned, so size() - 3 would wrap round and index
    // far outside the vector.
    ASSERT_GE(calls.size(), 3u);
    EXPECT_TRUE(calls[calls.size() - 3].ends_with("beDeinitStream 4660"));
    EXPECT_TRUE(calls[calls.size() - 2].ends_with("beWriteInfoTag 4660 " + Path("a.mp3").string()));
    EXPECT_TRUE(calls[calls.size() - 1].ends_with("beCloseStream 4660"));
  }
  // InitStream on its own still passes the property.
  TLameCoder coder;
  ClearCalls();
  coder.InitStream(256);
  coder.CloseStream(false);
  // Called directly, InitStream puts the property's own value, 0 here, at offset 64, so the
  // all-ones value above comes from the Encode path. Records() returns a temporary, which lives
  // just long enough for this one read; keeping the pointer would leave it dangling.
  EXPECT_EQ(common::ReadU32LE(&Records().at(0)[64]), 0u);
}

TEST_F(Run, CancelStopsAfterTheCurrentChunkWithoutFlushOrFurtherEvents) {
  setenv("FAKE_ENC_SAMPLES", "100", 1);
  WavShape shape;
  WriteFile(Path("a.wav"), MakeWav(shape, SamplesToBytes(Ramp(600))));
  WriteFile(Path("b.wav"), MakeWav(shape, common::Bytes(400, 2)));
  TLameCoder coder;
  NoteEvents(coder);
  // Has to come after NoteEvents, which assigns OnProgress itself and would replace this handler.
  // It writes the progress line on its own so that the log stays complete.
  coder.OnProgress = [&](TLameCoder& sender, std::uint16_t percent) {
    Note("progress " + std::to_string(percent));
    sender.Cancel();
  };
  coder.SetInputFiles({Path("a.wav").string(), Path("b.wav").string()});
  coder.Cancel();  // before the run: no effect
  ClearCalls();
  // Taken right before the run, so that the comparison covers what Encode opens. Counting opens a
  // descriptor for the directory itself, but it does so both times and cancels out.
  const int fds = OpenFdCount();
  coder.Encode();
  EXPECT_EQ(OpenFdCount(), fds);
  const std::string lib = std::string("[") + kLameLibraryFileName + "] ";
  // After the cancel the stream is still closed, but beDeinitStream, beWriteInfoTag and the
  // endfile and end events are absent, and b.wav is not started.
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
  // One chunk of 100 stereo samples is 400 of the 1200 bytes, which gives the 33 percent above.
  // The missing FFFF shows that no flush was written.
  EXPECT_EQ(ReadFileBytes(Path("a.mp3")), common::Bytes(audio.begin(), audio.begin() + 400));
  EXPECT_FALSE(fs::exists(Path("b.mp3")));
}

TEST_F(Run, ACancelRequestIsNotClearedBetweenFiles) {
  // A request made after a file's last chunk lets that file finish and stops
  // the next one after its first chunk.
  setenv("FAKE_ENC_SAMPLES", "100", 1);
  WriteFile(Path("a.wav"), MakeWav(WavShape{}, common::Bytes(40, 1)));
  WriteFile(Path("b.wav"), MakeWav(WavShape{}, common::Bytes(1200, 2)));
  TLameCoder coder;
  NoteEvents(coder);
  // a.wav is a single chunk of 40 bytes, so a request made in its end event comes too late to
  // affect it and has to last into b.wav.
  coder.OnEndFile = [&](TLameCoder& sender, std::uint16_t num, const std::string&) {
    Note("endfile " + std::to_string(num));
    if (num == 0) sender.Cancel();
  };
  coder.SetInputFiles({Path("a.wav").string(), Path("b.wav").string()});
  ClearCalls();
  coder.Encode();
  const auto calls = CallNames();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "[event] endfile 0"), calls.end());
  // One chunk for a.wav and one for b.wav. Without the request b.wav's 1200 bytes would take three
  // chunks, four calls in all.
  EXPECT_EQ(CountCalls("beEncodeChunk"), 2);
  EXPECT_EQ(calls.back(), std::string("[") + kLameLibraryFileName + "] beCloseStream 4660");
}

struct FailureCase {
  const char* name;
  // Variables set for this row and unset at its end, so that the next row meets the fake's
  // defaults again.
  std::vector<std::pair<const char*, const char*>> env;
  const char* output;        // nullptr: out.mp3 in the folder
  bool truncateInput;        // shrink the input after the first chunk
  bool throwFromProgress;
  const char* message;
};

TEST_F(Run, FailuresCarryTheirMessagesAndReleaseEverything) {
  // The audio is 1200 bytes, three chunks of 400, so failing the second leaves work undone.
  // 4294967295 is the largest 32-bit value and would read -1 if printed as signed. Writes to
  // /dev/full fail for lack of space; with chunks that yield 0 bytes, the flush is the first thing
  // to write. "Write Error" and "Write error" differ in one letter and tell the chunk write from
  // the flush write.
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
    // Replaces the noting handler, so these runs log no progress lines. It runs after a chunk was
    // encoded and written, which puts the truncation between two reads and the exception in the
    // middle of an open stream.
    coder.OnProgress = [&](TLameCoder&, std::uint16_t) {
      if (c.truncateInput) fs::resize_file(input, 100);
      if (c.throwFromProgress) throw TLameException("from the handler");
    };
    // The second pair is there to show that a failure ends the whole run: beInitStream is called
    // once and second.mp3 does not appear.
    coder.InputFiles() = {input.string(), input.string()};
    coder.OutputFiles = {c.output ? c.output : Path("out.mp3").string(), Path("second.mp3").string()};
    const int fds = OpenFdCount();
    try {
      coder.Encode();
      ADD_FAILURE() << "no exception";
    } catch (const TLameException& e) {
      // Compares the whole text, case included. An exception thrown by a handler passes through
      // Encode with its message unchanged.
      EXPECT_STREQ(e.what(), c.message);
    }
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_EQ(CountCalls("beInitStream"), 1);
    EXPECT_EQ(CountCalls("beCloseStream"), 1);
    // Closing the stream is the last thing logged, so no event follows a failure.
    EXPECT_TRUE(CallNames().back().ends_with("beCloseStream 4660"));
    const auto calls = CallNames();
    // Compares whole lines, since CountCalls matches prefixes and would take an endfile event for
    // the end event.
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
  // Sets up the input, and where needed the fake, for one row. These functions reach the folder
  // through a Run reference, which works because Path is public in the fixture.
  std::function<void(Run&)> prepare;
  const char* messagePart;
  // 0 where the input itself is refused, before the library is asked; 1 where the library's answer
  // is the reason.
  int initCalls;
};

TEST_F(Run, RefusalsComeBeforeTheOutputIsCreated) {
  auto wav = [](Run& t, WavShape shape) {
    WriteFile(t.Path("in.wav"), MakeWav(shape, common::Bytes(400, 1)));
  };
  const RefusalCase cases[] = {
      {"WAV without audio", [&](Run& t) { WriteFile(t.Path("in.wav"), MakeWav(WavShape{}, {})); },
       "found WAV, 16-bit PCM, 2 channels, 44100 Hz, 0:00.00. It contains no audio.", 0},
      {"MP3 in a WAV", [&](Run& t) { WavShape s; s.formatTag = 0x55; wav(t, s); },
       "If you want to re-compress it's a loss of quality.", 0},
      {"4 kHz WAV", [&](Run& t) { WavShape s; s.sampleRate = 4000; wav(t, s); },
       "found WAV, 16-bit PCM, 2 channels, 4000 Hz. Sample rates from 8000 to 192000 Hz are supported, and 352800 "
       "and 384000 Hz.", 0},
      {"HTML page", [](Run& t) {
         const std::string page = "<html><body>Not found</body></html>";
         WriteFile(t.Path("in.wav"), common::Bytes(page.begin(), page.end()));
       },
       "in.wav': found an HTML page (ASCII). It is not audio.", 0},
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
    // Clears the input of the row before. The "missing input" row prepares nothing and depends on
    // this.
    fs::remove(Path("in.wav"));
    c.prepare(*this);
    const auto output = Path("out.mp3");
    // Known content in the output: creating or truncating the file would lose these three bytes.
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
      // Searches for a part because the full message can contain the temporary folder's path,
      // which differs from run to run.
      EXPECT_NE(std::string(e.what()).find(c.messagePart), std::string::npos) << e.what();
    }
    EXPECT_EQ(OpenFdCount(), fds);
    EXPECT_EQ(ReadFileBytes(output), (common::Bytes{'o', 'l', 'd'}));
    // Building a std::string on one side makes the next check compare text rather than pointers;
    // its result counts as 1 for the row where the stream opened and 0 for the others.
    EXPECT_EQ(CountCalls("beInitStream"), c.initCalls);
    // A stream the library opened is closed; one it refused is not.
    EXPECT_EQ(CountCalls("beCloseStream"), c.messagePart == std::string("0 samples per chunk"));
    const auto calls = CallNames();
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "[event] beginfile 0 in.wav"), calls.end());
    // Otherwise the refusal code 2 would still be in force in the next row, which needs
    // beInitStream to succeed and then ask for 0 samples.
    unsetenv("FAKE_ENC_INIT_RESULT");
    unsetenv("FAKE_ENC_SAMPLES");
  }
}

// Headers that streaming writers, cut downloads and careless tools leave:
// the library gets exactly the audio, as from a sound file.
TEST_F(Run, DamagedHeadersGiveTheLibraryExactlyTheAudio) {
  struct Case {
    const char* name;
    std::function<void(WavShape&)> tweak;
  };
  // Each row misstates or rearranges something around the same 2000 bytes of audio. A size of 1 <<
  // 20, for instance, promises 1048576 bytes, far more than the file holds. RIFF chunks are padded
  // to an even length, so a reader that skips a pad byte that is not there loses its place by one
  // byte.
  const Case cases[] = {
      {"data size 0 at the end", [](WavShape& s) { s.dataSizeField = 0; }},
      {"RIFF and data size 0", [](WavShape& s) { s.riffSizeField = 0, s.dataSizeField = 0; }},
      {"data size all ones", [](WavShape& s) { s.dataSizeField = 0xFFFFFFFF; }},
      {"data size past the end", [](WavShape& s) { s.dataSizeField = 1 << 20; }},
      {"odd chunk without its pad byte", [](WavShape& s) { s.oddChunkWithoutPad = true; }},
      {"data before fmt", [](WavShape& s) { s.dataBeforeFmt = true; }},
      {"LIST chunks around the audio", [](WavShape& s) { s.listBeforeFmt = s.listBeforeData = s.listAfterData = true; }},
  };
  const common::Bytes audio = SamplesToBytes(Ramp(1000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WavShape shape;
    c.tweak(shape);
    WriteFile(Path("in.wav"), MakeWav(shape, audio));
    TLameCoder coder;
    coder.InputFiles() = {Path("in.wav").string()};
    coder.OutputFiles = {Path("out.mp3").string()};
    ClearCalls();
    coder.Encode();
    EXPECT_EQ(ReadFileBytes(Path("out.mp3")), WithFlush(audio));
    // The output alone would not show which entry point was used; 16-bit PCM has to stay on the
    // integer one.
    EXPECT_EQ(CountCalls("beEncodeChunkFloatS16NI"), 0);
  }
}

// Floats read back from the fake's echo: the stream's channels, interleaved.
std::vector<float> EchoedFloats(const common::Bytes& file) {
  // Leaves out the four flush bytes: a file of 20 bytes gives four floats. The file must hold at
  // least those four, because the size is unsigned and the subtraction would wrap.
  std::vector<float> v((file.size() - 4) / 4);
  std::memcpy(v.data(), file.data(), v.size() * 4);
  return v;
}

TEST_F(Run, SourcesOtherThan16BitPcmReachTheLibraryAsUnroundedFloats) {
  // Three samples per chunk split the five 8-bit samples into 3 and 2. The float call counts
  // samples per channel, so two stereo frames are logged as 2, where beEncodeChunk would log 4.
  setenv("FAKE_ENC_SAMPLES", "3", 1);
  struct Case {
    const char* name;
    WavShape shape;
    common::Bytes data;
    TLameMode mode;
    std::vector<float> expected;   // interleaved stream channels, 16-bit range
    std::vector<std::string> chunks;
  };
  // The tweak runs last, so it can override what the channel and bit arguments set.
  auto shape = [](std::uint16_t channels, std::uint16_t bits, auto tweak) {
    WavShape s;
    s.channels = channels;
    s.bitsPerSample = bits;
    tweak(s);
    return s;
  };
  auto none = [](WavShape&) {};
  // 24-bit samples (little-endian): 0x000001, 0x7FFFFF, 0x800000, 0xFFFFFF.
  const common::Bytes pcm24 = {0x01, 0x00, 0x00, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF};
  common::Bytes float32;
  // Full scale 1.0 corresponds to 32768, so 0.5 becomes 16384 and 1/65536 becomes 0.5, a value
  // that 16-bit samples cannot hold.
  for (float f : {0.5f, -0.25f, 1.0f / 65536, 0.0f})
    common::AppendU32LE(float32, std::bit_cast<std::uint32_t>(f));
  common::Bytes six;  // one frame: channel c holds (c + 1) * 1000
  for (int c = 0; c < 6; ++c) common::AppendU16LE(six, static_cast<std::uint16_t>((c + 1) * 1000));
  common::Bytes nine;  // one frame: channel c holds (c + 1) * 1000
  for (int c = 0; c < 9; ++c) common::AppendU16LE(nine, static_cast<std::uint16_t>((c + 1) * 1000));
  // An 8-bit sample is unsigned around 128: 129 gives (129 - 128) * 256 = 256, and 0 gives -32768.
  // For 5.1 the left side is (1000 + 0.7071 * 3000 + 0.7071 * 5000) / 2.4142, about 2757.36; the
  // right side uses 2000, 3000 and 6000. The nine channels average 45000 / 9 = 5000 on both sides.
  const Case cases[] = {
      {"24-bit stereo keeps its low bits", shape(2, 24, none), pcm24, TLameMode::STEREO,
       {1.0f / 256, 8388607.0f / 256, -32768.0f, -1.0f / 256}, {"float 2"}},
      {"24-bit stereo in MONO mode: both, for the library to mix", shape(2, 24, none), pcm24, TLameMode::MONO,
       {1.0f / 256, 8388607.0f / 256, -32768.0f, -1.0f / 256}, {"float 2"}},
      {"8-bit mono", shape(1, 8, none), {128, 129, 0, 255, 130}, TLameMode::JSTEREO,
       {0, 256, -32768, 32512, 512}, {"float 3", "float 2"}},
      {"32-bit float", shape(2, 32, [](WavShape& s) { s.formatTag = 3; }), float32, TLameMode::STEREO,
       {16384, -8192, 0.5f, 0}, {"float 2"}},
      // Without a mask, six channels are 5.1: FL FR FC LFE BL BR, the LFE
      // left out, front 1 and centre and surrounds 0.7071 over a sum of 2.4142.
      {"six channels without a mask: 5.1", shape(6, 16, none), six, TLameMode::STEREO,
       {2757.3594f, 3464.4658f}, {"float 1"}},
      {"nine channels, no standard layout: an equal mix", shape(9, 16, none), nine, TLameMode::STEREO,
       {5000, 5000}, {"float 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("in.wav"), MakeWav(c.shape, c.data));
    TLameCoder coder;
    coder.Mode = c.mode;
    NoteEvents(coder);
    coder.InputFiles() = {Path("in.wav").string()};
    coder.OutputFiles = {Path("out.mp3").string()};
    ClearCalls();
    coder.Encode();
    std::vector<std::string> chunks;
    for (const auto& call : Calls()) {
      // The search text is 29 characters long, so what is left is the sample count.
      if (auto p = call.find("beEncodeChunkFloatS16NI 4660 "); p != std::string::npos)
        chunks.push_back("float " + call.substr(p + 29));
      // With the handle in the search text this finds the 16-bit entry point alone, not the float
      // one, whose name begins the same way.
      EXPECT_EQ(call.find("beEncodeChunk 4660"), std::string::npos) << call;
    }
    EXPECT_EQ(chunks, c.chunks);
    const auto floats = EchoedFloats(ReadFileBytes(Path("out.mp3")));
    // Ends the test on a length mismatch, before the loop would index past the shorter list.
    ASSERT_EQ(floats.size(), c.expected.size());
    for (std::size_t i = 0; i < floats.size(); ++i) EXPECT_FLOAT_EQ(floats[i], c.expected[i]) << i;
  }
}

TEST_F(Run, TheInputIsNeverItsOwnOutput) {
  const auto input = Path("in.wav");
  const common::Bytes original = MakeWav(WavShape{}, common::Bytes(400, 1));
  WriteFile(input, original);
  fs::create_directories(Path("sub"));
  fs::create_symlink(input, Path("link.wav"));
  fs::create_hard_link(input, Path("hard.wav"));
  // Four names for one file: the same path, a detour through "..", a symbolic link and a hard
  // link. Comparing path text would catch just the first, and resolving links would still miss the
  // hard link, which is an equal name for the same data. The folder "sub" must exist for the
  // detour to resolve.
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
    // Opening the output for writing would empty the input, so the refusal has to come first; the
    // bytes are compared to prove it.
    EXPECT_EQ(ReadFileBytes(input), original);
    EXPECT_EQ(CountCalls("beInitStream"), 0);
  }
}

// The lengths of the lists are not compared up front: the first file is encoded and its stream
// closed, and the exception comes when the second finds no output name.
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
