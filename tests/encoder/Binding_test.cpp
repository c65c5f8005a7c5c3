// The library binding and the configuration records, against the fake
// encoder library.
#include <gtest/gtest.h>

#include "common/ByteIO.h"
#include "tests/encoder/FakeLibrary.h"

namespace encoder::testing {
namespace {

using Binding = FakeLibraryTest;

TEST_F(Binding, PluginsFolderIsSearchedBeforeTheProgramFolder) {
  Install(LibDir() / "Plugins", kLameLibraryFileName);
  Install(LibDir(), kLameLibraryFileName);
  ASSERT_TRUE(LoadLameDLL(LibDir()));
  EXPECT_EQ(LameDLLPath(), LibDir() / "Plugins" / kLameLibraryFileName);
  FreeLameDLL();
  EXPECT_TRUE(LameDLLPath().empty());

  // Another program folder, this time without Plugins.
  Install(dir_ / "other", kLameLibraryFileName);
  ASSERT_TRUE(LoadLameDLL(dir_ / "other"));
  EXPECT_EQ(LameDLLPath(), dir_ / "other" / kLameLibraryFileName);
  FreeLameDLL();
  EXPECT_FALSE(LoadLameDLL(dir_ / "empty"));
}

TEST_F(Binding, ASecondLoadKeepsTheLibraryItHas) {
  Install(LibDir(), kLameLibraryFileName);
  ASSERT_TRUE(LoadLameDLL(LibDir()));
  Install(LibDir() / "Plugins", kLameLibraryFileName);
  EXPECT_TRUE(LoadLameDLL(LibDir()));
  EXPECT_TRUE(LoadLameDLL(dir_ / "nowhere"));
  EXPECT_EQ(LameDLLPath(), LibDir() / kLameLibraryFileName);
}

TEST_F(Binding, MissingMp3LibraryIsReportedWhileLayerTwoLoads) {
  Install(LibDir(), kMP2LibraryFileName);
  LoadEncoderLibraries(LibDir());
  TLameCoder coder;
  EXPECT_FALSE(coder.IsDLLLoaded());
  EXPECT_TRUE(coder.IsMP2DLLLoaded());
  EXPECT_EQ(coder.LameVerStr(), "0.0 - engine 0.0");
  EXPECT_EQ(coder.MP2Version().DLLMinorVersion(), 5);
}

TEST_F(Binding, FreeingLeavesTheFlagsAlone) {
  LoadFake();
  FreeEncoderLibraries();
  EXPECT_TRUE(LameDLLLoaded);
  EXPECT_TRUE(MP2DLLLoaded);
  EXPECT_TRUE(LameDLLPath().empty());
}

TEST_F(Binding, VersionTextIsInterfaceThenEngine) {
  setenv("FAKE_ENC_VERSION", "1.5.3.9", 1);
  LoadFake();
  TLameCoder coder;
  EXPECT_EQ(coder.LameVerStr(), "1.5 - engine 3.9");
  setenv("FAKE_ENC_VERSION", "255.0.3.100", 1);
  TLameCoder second;
  EXPECT_EQ(second.LameVerStr(), "255.0 - engine 3.100");
  // Versions are read once per component: the MP3 library's first.
  const auto calls = CallNames();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], std::string("[") + kLameLibraryFileName + "] beVersion");
  EXPECT_EQ(calls[1], std::string("[") + kMP2LibraryFileName + "] beVersion");
}

TEST_F(Binding, AFailedVersionReadMarksTheLibraryUnavailable) {
  struct Case {
    const char* name;
    bool noVersion;
    bool throws;
  };
  for (const Case c : {Case{"no beVersion", true, false}, Case{"beVersion throws", false, true}}) {
    SCOPED_TRACE(c.name);
    FreeEncoderLibraries();
    Install(LibDir() / c.name, kLameLibraryFileName, c.noVersion);
    Install(LibDir() / c.name, kMP2LibraryFileName);
    if (c.throws) setenv("FAKE_ENC_VERSION_THROWS", "1", 1);
    LoadEncoderLibraries(LibDir() / c.name);
    unsetenv("FAKE_ENC_VERSION_THROWS");
    ASSERT_TRUE(LameDLLLoaded);
    if (c.throws) setenv("FAKE_ENC_VERSION_THROWS", "1", 1);
    TLameCoder coder;
    unsetenv("FAKE_ENC_VERSION_THROWS");
    EXPECT_FALSE(coder.IsDLLLoaded());
    EXPECT_EQ(coder.LameVersion().DLLMajorVersion(), 0);
    EXPECT_EQ(coder.LameVersion().DLLMinorVersion(), 0);
    EXPECT_EQ(coder.LameVersion().MajorVersion(), 0);
    EXPECT_EQ(coder.LameVersion().MinorVersion(), 0);
    EXPECT_EQ(coder.LameVerStr(), "0.0 - engine 0.0");
    // The Layer II copy is the ordinary fake: its flag stays, unless its
    // beVersion throws as well.
    EXPECT_EQ(coder.IsMP2DLLLoaded(), !c.throws);
  }
}

// --- configuration records ------------------------------------------------

std::uint32_t U32(const common::Bytes& r, std::size_t offset) { return common::ReadU32LE(&r[offset]); }

TEST_F(Binding, Format256RecordCarriesEveryFieldAtItsOffset) {
  LoadFake();
  TLameCoder coder;
  coder.SetMPEGVersion(MPEG_VERSION::MPEG_II);  // 22050 Hz, 80 kbit/s
  coder.Mode = TLameMode::DUALCHANNEL;
  coder.MaxBitrate = 160;
  coder.Quality = MPEG_QUALITY::VOICE_QUALITY;
  coder.Private = 0xFFFFFFFF;
  coder.Copyright = 1;
  coder.Original = 0x80000000;
  coder.SetEnableVBR(0xFFFFFFFF);
  coder.VBRQuality = -3;
  ASSERT_EQ(coder.InitStream(256), 0u);
  EXPECT_EQ(coder.SamplesPerChunk(), 100u);
  EXPECT_EQ(coder.OutputBufferSize(), 65536u);

  const auto records = Records();
  ASSERT_EQ(records.size(), 1u);
  const common::Bytes& r = records[0];
  ASSERT_EQ(r.size(), 331u);
  EXPECT_EQ(U32(r, 0), 256u);          // format
  EXPECT_EQ(U32(r, 4), 1u);            // structure version
  EXPECT_EQ(U32(r, 8), 331u);          // structure size
  EXPECT_EQ(U32(r, 12), 22050u);       // sample rate
  EXPECT_EQ(U32(r, 16), 0u);           // resample rate
  EXPECT_EQ(U32(r, 20), 2u);           // mode: dual channel
  EXPECT_EQ(U32(r, 24), 80u);          // bit rate
  EXPECT_EQ(U32(r, 28), 160u);         // maximum bit rate
  EXPECT_EQ(U32(r, 32), 3u);           // preset: voice
  EXPECT_EQ(U32(r, 36), 0u);           // MPEG version code: MPEG-2
  EXPECT_EQ(U32(r, 40), 0u);           // psychoacoustic model
  EXPECT_EQ(U32(r, 44), 0u);           // emphasis
  EXPECT_EQ(U32(r, 48), 0xFFFFFFFFu);  // private, unchanged
  EXPECT_EQ(U32(r, 52), 0xFFFFFFFFu);  // CRC at its default: all bits set
  EXPECT_EQ(U32(r, 56), 1u);           // copyright
  EXPECT_EQ(U32(r, 60), 0x80000000u);  // original
  EXPECT_EQ(U32(r, 64), 0xFFFFFFFFu);  // write VBR header, from EnableVBR
  EXPECT_EQ(U32(r, 68), 0xFFFFFFFFu);  // enable VBR
  EXPECT_EQ(U32(r, 72), 0xFFFFFFFDu);  // VBR quality -3
  for (std::size_t i = 76; i < 331; ++i) ASSERT_EQ(r[i], 0) << "offset " << i;
}

TEST_F(Binding, ShortRecordsGoToTheirLibraryAndKeepTheRestOfAnEarlierFill) {
  LoadFake();
  TLameCoder coder;
  coder.SampleRate = 48000;
  coder.Mode = TLameMode::MONO;
  coder.Bitrate = 0x12345;  // only the low 16 bits fit
  coder.Private = 0x100;    // non-zero in any bit counts as true
  coder.Copyright = 0;
  coder.Original = 7;
  ASSERT_EQ(coder.InitStream(256), 0u);
  ASSERT_EQ(coder.InitStream(0), 0u);
  coder.CRC = 0;
  ASSERT_EQ(coder.InitStream(2), 0u);
  coder.CRC = 0xFFFFFFFF;
  coder.InitStream(256);

  const auto records = Records();
  ASSERT_EQ(records.size(), 4u);
  for (int i : {1, 2}) {
    SCOPED_TRACE(i);
    const common::Bytes& r = records[i];
    EXPECT_EQ(U32(r, 0), i == 1 ? 0u : 2u);          // format
    EXPECT_EQ(U32(r, 4), 48000u);                     // sample rate
    EXPECT_EQ(r[8], 3);                               // mode: mono
    EXPECT_EQ(common::ReadU16LE(&r[9]), 0x2345);      // bit rate, low 16 bits
    EXPECT_EQ(r[11], 1);                              // private
    EXPECT_EQ(r[12], i == 1 ? 1 : 0);                 // CRC
    EXPECT_EQ(r[13], 0);                              // copyright
    EXPECT_EQ(r[14], 1);                              // original
    // From offset 15 on, the record is what the format 256 fill left.
    EXPECT_TRUE(std::equal(r.begin() + 15, r.end(), records[0].begin() + 15));
  }
  // Format 2 opens the stream on the Layer II library, the others on the MP3 one.
  std::vector<std::string> libraries;
  for (const auto& call : CallNames())
    if (call.ends_with("beInitStream")) libraries.push_back(call.substr(1, call.find(']') - 1));
  EXPECT_EQ(libraries, (std::vector<std::string>{kLameLibraryFileName, kLameLibraryFileName,
                                                 kMP2LibraryFileName, kLameLibraryFileName}));
  // Format 256 after a short fill rewrites its whole layout; the tail stays zero.
  EXPECT_EQ(records[3], records[0]);
}

TEST_F(Binding, AnUnknownFormatPassesTheRecordUnchangedToTheMp3Library) {
  LoadFake();
  TLameCoder coder;
  coder.InitStream(256);
  coder.Bitrate = 320;
  coder.InitStream(7);
  const auto records = Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1], records[0]);
  EXPECT_TRUE(CallNames().back().starts_with(std::string("[") + kLameLibraryFileName));
}

}  // namespace
}  // namespace encoder::testing
