/*
 * Drives the tag engine against real files and compares what lands on disk, byte for byte, with
 * tags built by hand from the test helpers. Most tests put a song into a temporary folder, let the
 * engine load it, change frames or header fields, commit or erase, and then read the file back on
 * their own. Later groups hold the audio behind the tag to its exact bytes and make writes fail or
 * die midway, through a file size limit, hooks in the commit path and forked children. Inode
 * numbers show whether a commit replaced the file or wrote into it. Hooks, environment and limits
 * belong to the whole process, so a test that changes them has to put them back or do it in a
 * child.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "TestFiles.h"
#include "id3/ID3Engine.h"
#include "id3/detail/CommitSeam.h"

namespace id3 {
namespace {

using test::B;
using test::Cat;
using test::Frame24;
using test::Text;

// One folder, one song path and one engine for each test. The engine is shared by all steps of a
// test, so flags such as WriteID3V1 or FullID3TagSeek stay set across a later Open or Reopen.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    // No write may need the temporary folder: every test runs without one.
    ::setenv("TMPDIR", (dir_ / "no temporary folder").c_str(), 1);
  }
  // This runs before the members are destroyed, while the engine may still have the song open. A
  // side file must therefore be gone when the commit that made it ends, not when the engine
  // closes.
  void TearDown() override {
    EXPECT_EQ(SideFiles(), 0) << "a side file was left behind";
    ::unsetenv("TMPDIR");
  }
  // Files beside the song that a rebuild writes before its rename.
  int SideFiles() const {
    // The pattern starts with a dot, so song.mp3 itself is not counted, nor are other files a test
    // puts into the folder, such as a second hard link.
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path()))
      if (entry.path().filename().string().starts_with(".song.mp3.")) ++count;
    return count;
  }
  // Replaces the song and loads it. The engine may still have the previous content open at this
  // point; Reopen closes it before it reads the new one, which lets loops call Open again and
  // again.
  void Open(const test::Bytes& content) {
    test::WriteFile(path_, content);
    Reopen();
  }
  // Closing comes first because SetFileName is ignored while the engine is active. The assertion
  // leaves only this helper: a test whose song did not load runs on to its own checks.
  void Reopen() {
    engine_.SetActive(false);
    engine_.SetFileName(path_);
    engine_.SetActive(true);
    ASSERT_TRUE(engine_.Active());
  }
  // Reads from disk on each call and never asks the engine, so the checks do not depend on what
  // the engine believes it wrote.
  test::Bytes File() const { return test::ReadFile(path_); }

  // The order of these members matters: path_ is built from dir_, and destruction in reverse order
  // ends the engine before the folder object goes.
  support::TempDir dir_{"id3"};
  std::filesystem::path path_ = dir_ / "song.mp3";
  TID3Engine engine_;
};

// ---- Opening and closing ------------------------------------------------------

TEST_F(Engine, MissingFileLeavesTheEngineInactiveWithoutEvents) {
  // A missing file is no error: activation returns without throwing and the engine just stays
  // closed. Compare the next test, where something does exist under the name.
  int events = 0;
  engine_.OnReadTag = engine_.OnFileOpen = [&](TID3Engine&) { ++events; };
  engine_.SetFileName(dir_ / "missing.mp3");
  engine_.SetActive(true);
  EXPECT_FALSE(engine_.Active());
  EXPECT_EQ(events, 0);
}

// The path exists but cannot be opened as a song, and that throws instead of quietly leaving the
// engine closed.
TEST_F(Engine, FileThatCannotBeOpenedIsAnError) {
  engine_.SetFileName(dir_.Path());  // a folder
  EXPECT_THROW(engine_.SetActive(true), Error);
  EXPECT_FALSE(engine_.Active());
}

// Expected trace: loading gives read then open, Commit gives write, EraseTag gives erase, Rollback
// loads again and so gives a second read without an open, and closing gives close. Closing twice,
// or closing an engine that was never open as Open does at the start, adds nothing.
TEST_F(Engine, EventsInOrderAndFileNameFixedWhileActive) {
  std::vector<std::string> events;
  engine_.OnReadTag = [&](TID3Engine&) { events.push_back("read"); };
  engine_.OnFileOpen = [&](TID3Engine&) { events.push_back("open"); };
  engine_.OnFileClose = [&](TID3Engine&) { events.push_back("close"); };
  engine_.OnWriteTag = [&](TID3Engine&) { events.push_back("write"); };
  engine_.OnEraseTag = [&](TID3Engine&) { events.push_back("erase"); };
  Open(test::FakeAudio(100));
  // The name is ignored here, without an exception, because the engine is active; the same call
  // takes effect at the end of the test, once it is closed.
  engine_.SetFileName(dir_ / "other.mp3");
  EXPECT_EQ(engine_.FileName(), path_);
  engine_.Commit();
  engine_.EraseTag();
  engine_.Rollback();
  engine_.SetActive(false);
  engine_.SetActive(false);
  // On a closed engine Commit does nothing: it neither throws nor raises the write event.
  engine_.Commit();
  EXPECT_EQ(events, (std::vector<std::string>{"read", "open", "write", "erase", "read", "close"}));
  engine_.SetFileName(dir_ / "other.mp3");
  EXPECT_EQ(engine_.FileName(), dir_ / "other.mp3");
}

// Needs no file: the setter alone keeps the range. A negative request becomes 0, and with a footer
// set even a request for 100 becomes 0, as a 2.4 tag may have a footer or padding but not both.
TEST_F(Engine, PaddingIsNeverNegativeAndNoneWithAFooter) {
  engine_.SetPadding(-5);
  EXPECT_EQ(engine_.Padding(), 0);
  engine_.SetPadding(100);
  EXPECT_EQ(engine_.Padding(), 100);
  engine_.Header.FooterPresent = true;
  engine_.SetPadding(100);
  EXPECT_EQ(engine_.Padding(), 0);
}

// Edits live only in the frames in memory until Commit. Rollback replaces them with what the file
// holds, closing empties them, and neither touches the file.
TEST_F(Engine, ClosingOrRollingBackDropsChanges) {
  const test::Bytes original = Cat({test::Tag24(Frame24("TIT2", Cat({B({0}), Text("Old")}))), test::FakeAudio(100)});
  Open(original);
  engine_.SetTitle("New");
  engine_.Rollback();
  EXPECT_EQ(engine_.Title(), "Old");
  engine_.SetTitle("New");
  engine_.SetActive(false);
  EXPECT_EQ(engine_.Frames.Count(), 0);
  EXPECT_EQ(File(), original);
}

// ---- Finding and loading the tag ------------------------------------------------

TEST_F(Engine, FileWithoutTag) {
  Open(test::FakeAudio(300));
  EXPECT_EQ(engine_.Frames.Count(), 0);
  // -1 means that there is no tag. It differs from 0, which is a tag with an empty body that still
  // takes up its ten header bytes.
  EXPECT_EQ(engine_.Header.Size(), -1);
  EXPECT_EQ(engine_.TagOffset(), 0u);
  EXPECT_EQ(engine_.TagLength(), 0u);
  EXPECT_EQ(engine_.Header.VersionNumber, 4);
  EXPECT_EQ(engine_.Header.VersionRevision, 0);
}

TEST_F(Engine, TagSizeIsSyncSafe) {
  // Each size byte carries seven bits, so 00 00 02 01 is 2 * 128 + 1 = 257; read as plain
  // big-endian it would be 513. The size leaves out the ten header bytes, which gives a tag length
  // of 267, and as the body is all zeros, all of it counts as padding.
  Open(Cat({B({'I', 'D', '3', 4, 0, 0, 0x00, 0x00, 0x02, 0x01}), test::Bytes(257, 0), test::FakeAudio(50)}));
  EXPECT_EQ(engine_.Header.Size(), 257);
  EXPECT_EQ(engine_.TagLength(), 267u);
  EXPECT_EQ(engine_.Padding(), 257);
}

// The signature and the size are well formed, so only the version byte 5 can be the reason why the
// tag is not taken.
TEST_F(Engine, MajorVersionAboveFourIsNoTag) {
  Open(Cat({B({'I', 'D', '3', 5, 0, 0, 0, 0, 0, 10}), test::Bytes(10, 0), test::FakeAudio(50)}));
  EXPECT_EQ(engine_.Header.Size(), -1);
  EXPECT_EQ(engine_.TagLength(), 0u);
}

TEST_F(Engine, WholeFileSearchFindsATagBehindOtherData) {
  const test::Bytes file = Cat({test::FakeAudio(5000), test::Tag24(Frame24("TIT2", B({0, 'X'}))), test::FakeAudio(99)});
  Open(file);
  EXPECT_EQ(engine_.Header.Size(), -1) << "not searched for unless asked";
  // The flag is looked at while loading, so setting it changes nothing until the file is opened
  // again.
  engine_.FullID3TagSeek = true;
  Reopen();
  EXPECT_EQ(engine_.TagOffset(), 5000u);
  EXPECT_EQ(engine_.Title(), "X");
  // A signature across the edge of two 4096-byte blocks.
  Open(Cat({test::FakeAudio(4094), test::Tag24(Frame24("TIT2", B({0, 'Y'})))}));
  EXPECT_EQ(engine_.TagOffset(), 4094u);
  EXPECT_EQ(engine_.Title(), "Y");
}

// The footer repeats the header with the signature turned round to 3DI. The size field counts
// neither of them: 12 bytes of frames give a size of 12 and a tag length of 12 + 20 = 32.
TEST_F(Engine, FooterTagHasNoPadding) {
  const test::Bytes frames = Frame24("TIT2", B({0, 'T'}));
  const test::Bytes tag = Cat({test::Header(4, 0x10, static_cast<std::uint32_t>(frames.size())), frames, Text("3DI"),
                               B({4, 0, 0x10}), test::SyncSafe(static_cast<std::uint32_t>(frames.size()))});
  Open(Cat({tag, test::FakeAudio(100)}));
  EXPECT_TRUE(engine_.Header.FooterPresent);
  EXPECT_EQ(engine_.Padding(), 0);
  EXPECT_EQ(engine_.TagLength(), frames.size() + 20);
}

// The header claims 100000 bytes, but only 32 follow it: a 12-byte frame and 20 zeros. Length and
// padding are cut to what is there, so later offsets stay inside the file.
TEST_F(Engine, TagThatClaimsMoreThanTheFileEndsWithIt) {
  Open(Cat({test::Header(4, 0, 100000), Frame24("TIT2", B({0, 'T'})), test::Bytes(20, 0)}));
  EXPECT_EQ(engine_.Title(), "T");
  EXPECT_EQ(engine_.TagLength(), 10u + 12 + 20);
  EXPECT_EQ(engine_.Padding(), 20);
}

// A frame that cannot be decoded must not stop the load or take its neighbours with it. The artist
// stands behind the damaged frame, so reading it shows that the loader stepped over the damage by
// the right length.
TEST_F(Engine, FrameThatDoesNotInflateIsWrittenBackAsItWas) {
  int events = 0;
  engine_.OnReadTag = engine_.OnFileOpen = [&](TID3Engine&) { ++events; };
  // The flag byte 0x09 says compressed (0x08) with a data length in front (0x01). The length
  // promises 5 bytes, but the data is a single question mark, which is no zlib stream.
  const test::Bytes damaged = Frame24("TALB", Text("?"), 0, 0x09, test::SyncSafe(5));
  const test::Bytes audio = test::FakeAudio(1000);
  Open(Cat({test::Tag24(Cat({Frame24("TIT2", B({0, 'T'})), damaged, Frame24("TPE1", B({0, 'A'}))})), audio}));
  EXPECT_EQ(events, 2);
  EXPECT_EQ(engine_.Artist(), "A");
  engine_.SetTitle("A longer title: the file is rebuilt");
  engine_.Commit();
  const test::Bytes file = File();
  // The search is for the whole frame, with its header, flags and length field, so it fails if the
  // frame is stored again in any other form.
  EXPECT_NE(std::search(file.begin(), file.end(), damaged.begin(), damaged.end()), file.end());
  EXPECT_EQ(test::Hash(file, engine_.TagLength()), test::Hash(audio));
}

// ---- Writing ---------------------------------------------------------------------

// Room a new tag with these frames (header and extended header counted in)
// leaves in front of this much audio.
test::Bytes NewPadding(std::size_t audio, const test::Bytes& frames, std::size_t extra = 0) {
  // Uses the engine's own rule, so tests that build on this helper check where the padding goes
  // and not how much the rule gives. The 10 is the tag header, and extra is the length of an
  // extended header.
  return test::Bytes(GrownTagPadding(10 + extra + frames.size(), audio), 0);
}

// The values fit 1024 bytes plus a thousandth of the audio: 5,000,000 bytes give 1024 + 5000. At
// 9,216,000 bytes the sum 1024 + 9216 meets the cap of 10240 exactly, and far larger files get no
// more.
TEST(NewTagPadding, GrowsWithTheAudioFromOneKiBAndIsCapped) {
  EXPECT_EQ(NewTagPadding(0), 1024u);
  EXPECT_EQ(NewTagPadding(5'000'000), 1024u + 5000);
  EXPECT_EQ(NewTagPadding(9'216'000), 10240u);
  EXPECT_EQ(NewTagPadding(std::uint64_t{1} << 40), 10240u);
}

// Three frames of 12 bytes and the header make 46 bytes. To end on a 4096-byte boundary the
// padding has to be 4050, or that plus whole blocks, which is well above the 1025 bytes the rule
// gives for 1000 bytes of audio.
TEST_F(Engine, NewTagGoesInFrontOfTheFileWithRoomForLaterEdits) {
  const test::Bytes audio = test::FakeAudio(1000);
  Open(audio);
  engine_.SetTitle("T");
  engine_.SetArtist("A");
  engine_.SetAlbum("L");
  engine_.Commit();
  const test::Bytes frames = Cat({Frame24("TIT2", B({0, 'T'})), Frame24("TPE1", B({0, 'A'})), Frame24("TALB", B({0, 'L'}))});
  const std::size_t padding = NewPadding(audio.size(), frames).size();
  EXPECT_GE(padding, NewTagPadding(audio.size()));
  EXPECT_EQ((10 + frames.size() + padding) % 4096, 0u) << "a new tag ends on a block boundary";
  EXPECT_EQ(File(), Cat({test::Tag24(Cat({frames, NewPadding(audio.size(), frames)})), audio}));
  EXPECT_EQ(engine_.TagOffset(), 0u);
  EXPECT_EQ(engine_.Header.Size(), static_cast<int>(frames.size() + padding));
  // The engine has to know the padding it just wrote, since the next commit decides from it
  // whether the new frames fit. The title below needs 30 bytes more, far less than the room.
  EXPECT_EQ(engine_.Padding(), static_cast<int>(padding));
  // A longer title then goes into that room: same file size, audio in place.
  engine_.SetTitle("A much longer title than before");
  engine_.Commit();
  EXPECT_EQ(File().size(), 10 + frames.size() + padding + audio.size());
  EXPECT_EQ(test::Hash(File(), engine_.TagLength()), test::Hash(audio));
}

// The request of 5000 is a lower bound. Header and frame take 22 bytes, 5022 with the request, and
// the next block boundary is 8192, so the padding comes out larger than asked for.
TEST_F(Engine, PaddingAskedForBeyondTheRuleIsKept) {
  Open(test::FakeAudio(100));
  engine_.SetTitle("T");
  engine_.SetPadding(5000);
  engine_.Commit();
  EXPECT_GE(engine_.Padding(), 5000);
  EXPECT_EQ(engine_.TagLength() % 4096, 0u) << "rounded up to the next block";
}

// The first commit has to make the tag; the second finds a tag of the right length and must
// reproduce it exactly, without adding padding a second time.
TEST_F(Engine, SecondCommitWithoutChangesWritesInPlace) {
  Open(test::FakeAudio(1000));
  engine_.SetTitle("T");
  engine_.SetPadding(64);
  engine_.Commit();
  const test::Bytes once = File();
  engine_.Commit();
  EXPECT_EQ(File(), once);
}

// The title grows by 198 bytes where only 100 are free, so the tag cannot stay in its place. The
// new padding follows from the new frame and the audio; the old 100 bytes are not carried over.
TEST_F(Engine, GrowthRebuildsWithRoomForLaterEdits) {
  const test::Bytes audio = test::FakeAudio(1000);
  const test::Bytes tag = test::Tag24(Cat({Frame24("TIT2", B({0, 'a', 'b'})), test::Bytes(100, 0)}));
  Open(Cat({tag, audio}));
  ASSERT_EQ(engine_.Padding(), 100);
  engine_.SetTitle(std::string(200, 'c'));
  engine_.Commit();
  const test::Bytes frame = Frame24("TIT2", Cat({B({0}), test::Bytes(200, 'c')}));
  EXPECT_EQ(File(), Cat({test::Tag24(Cat({frame, NewPadding(audio.size(), frame)})), audio}));
}

// The 10 bytes of padding are far below what a new tag would get. That minimum counts only when a
// tag has to grow: a tag that fits keeps its length, and the second commit keeps it too.
TEST_F(Engine, SmallerTagInPlaceLeavesNoStaleBytes) {
  const test::Bytes audio = test::FakeAudio(1000);
  Open(Cat({test::Tag24(Cat({Frame24("TIT2", Cat({B({0}), Text("A long title")})), test::Bytes(10, 0)})), audio}));
  engine_.SetTitle("Short");
  engine_.Commit();
  const test::Bytes frame = Frame24("TIT2", Cat({B({0}), Text("Short")}));
  // The padding widened by the 7 bytes the title lost: same length, zeros
  // up to the audio, the size covering them.
  EXPECT_EQ(File(), Cat({test::Tag24(Cat({frame, test::Bytes(17, 0)})), audio}));
  EXPECT_EQ(engine_.Padding(), 17);
  engine_.Commit();
  EXPECT_EQ(File().size(), 10 + frame.size() + 17 + audio.size());
}

TEST_F(Engine, FooterIsWrittenAfterTheFramesWithoutPadding) {
  const test::Bytes audio = test::FakeAudio(500);
  Open(audio);
  // The padding is asked for before the footer is switched on, so the setter cannot refuse it. The
  // commit has to drop it by itself, and no zeros may show up between frame and footer.
  engine_.SetPadding(100);
  engine_.Header.FooterPresent = true;
  engine_.SetTitle("T");
  engine_.Commit();
  const test::Bytes frame = Frame24("TIT2", B({0, 'T'}));
  EXPECT_EQ(File(), Cat({Text("ID3"), B({4, 0, 0x10}), test::SyncSafe(12), frame,
                         Text("3DI"), B({4, 0, 0x10}), test::SyncSafe(12), audio}));
  EXPECT_EQ(engine_.TagLength(), 32u);
}

// With a footer the 11 bytes the title loses cannot become padding, so the tag has to shrink from
// 43 to 32 bytes and the audio has to move forward.
TEST_F(Engine, SmallerTagWithAFooterRebuildsTheFile) {
  const test::Bytes audio = test::FakeAudio(500);
  Open(audio);
  engine_.Header.FooterPresent = true;
  engine_.SetTitle("A long title");
  engine_.Commit();
  engine_.SetTitle("T");
  engine_.Commit();
  EXPECT_EQ(File(), Cat({Text("ID3"), B({4, 0, 0x10}), test::SyncSafe(12), Frame24("TIT2", B({0, 'T'})),
                         Text("3DI"), B({4, 0, 0x10}), test::SyncSafe(12), audio}));
}

// The tag keeps its 32 bytes. The ten that held the footer become zeros, and since padding is
// counted in the size field where the footer was not, the size goes from 12 to 22.
TEST_F(Engine, DroppingTheFooterWidensThePaddingOverIt) {
  const test::Bytes audio = test::FakeAudio(500);
  Open(audio);
  engine_.Header.FooterPresent = true;
  engine_.SetTitle("T");
  engine_.Commit();
  engine_.Header.FooterPresent = false;
  engine_.Commit();
  EXPECT_EQ(File(), Cat({test::Tag24(Cat({Frame24("TIT2", B({0, 'T'})), test::Bytes(10, 0)})), audio}));
}

// With nothing to encrypt it, the data goes out unchanged, but the frame still carries the
// encryption flag 0x04 and its method byte 0x81 in front of the data. The commit must neither fail
// nor drop the ID.
TEST_F(Engine, EncryptedFrameWithoutAHandlerIsStoredAsItIs) {
  Open(test::FakeAudio(10));
  TID3Frames_Item& f = engine_.Frames.Add();
  f.SetName("PRIV");
  f.SetEncryptionID(0x81);
  f.Data.Assign(Text("plain"));
  engine_.Commit();
  const test::Bytes frame = Frame24("PRIV", Text("plain"), 0, 0x04, B({0x81}));
  EXPECT_EQ(File(), Cat({test::Tag24(Cat({frame, NewPadding(10, frame)})), test::FakeAudio(10)}));
}

// The extended header is 7 bytes: four for its own sync-safe size, one for the number of flag
// bytes, the flag 0x40 for an update, and a zero for that flag's empty data. The tag size and the
// block rounding both have to count these 7 bytes.
TEST_F(Engine, ExtendedHeaderIsWrittenInsideTheSize) {
  Open(test::FakeAudio(10));
  engine_.Header.ExtendedHeaderPresent = true;
  engine_.Header.ExtendedHeader.TagIsAnUpdate = true;
  engine_.SetTitle("T");
  engine_.Commit();
  const test::Bytes frame = Frame24("TIT2", B({0, 'T'}));
  EXPECT_EQ(File(),
            Cat({test::Tag24(Cat({B({0, 0, 0, 7, 1, 0x40, 0}), frame, NewPadding(10, frame, 7)}), 0x40), test::FakeAudio(10)}));
  Reopen();
  EXPECT_EQ(engine_.Title(), "T");
  EXPECT_TRUE(engine_.Header.ExtendedHeader.TagIsAnUpdate);
}

TEST_F(Engine, ExtendedHeaderCRCIsThatOfTheTagWritten) {
  // ID3v2.4 structure 3.2: the CRC covers the frames and the padding. A
  // shorter title written in place widens the padding, and the CRC follows.
  const test::Bytes frames = Cat({Frame24("TIT2", Cat({B({0}), Text("A long title")})), test::Bytes(20, 0)});
  // These 12 bytes are the size, the count of flag bytes, the CRC flag 0x20, the data length 5 and
  // the CRC itself. A 32-bit value at seven bits a byte needs five bytes.
  const test::Bytes ext = Cat({B({0, 0, 0, 12, 1, 0x20, 5}), EncodeSyncSafe(Crc32(frames), 5)});
  const test::Bytes audio = test::FakeAudio(100);
  Open(Cat({test::Tag24(Cat({ext, frames}), 0x40), audio}));
  engine_.SetTitle("Short");
  engine_.Commit();
  const test::Bytes file = File();
  ASSERT_EQ(file.size(), 10 + ext.size() + frames.size() + audio.size()) << "written in place";
  // Frames start at 10 + 12 = 22 and the CRC's five bytes at 10 + 7 = 17. The covered length is
  // still 43 bytes: the title lost 7 and the padding gained 7.
  const std::uint64_t crc = Crc32(std::span(file).subspan(22, frames.size()));
  EXPECT_EQ(DecodeSyncSafe(std::span(file).subspan(17, 5), 5), crc);
  EXPECT_EQ(engine_.Header.ExtendedHeader.CRCData(), crc);
}

// Version 2 can be loaded but not written. The refusal has to come before the first write, which
// the unchanged file shows.
TEST_F(Engine, OnlyVersions24And23AreWritten) {
  const test::Bytes original = test::FakeAudio(100);
  Open(original);
  engine_.Header.VersionNumber = 2;
  engine_.SetTitle("T");
  EXPECT_THROW(engine_.Commit(), Error);
  EXPECT_EQ(File(), original);
}

// The flag is set before the engine is activated, because it decides how the file is opened.
// Reading works as usual, while both writing calls throw instead of silently doing nothing.
TEST_F(Engine, ReadOnlyEngineRefusesToWrite) {
  const test::Bytes original = Cat({test::Tag24(Frame24("TIT2", B({0, 'T'}))), test::FakeAudio(100)});
  test::WriteFile(path_, original);
  engine_.OpenReadOnly = true;
  engine_.SetFileName(path_);
  engine_.SetActive(true);
  EXPECT_EQ(engine_.Title(), "T");
  EXPECT_THROW(engine_.Commit(), Error);
  EXPECT_THROW(engine_.EraseTag(), Error);
  EXPECT_EQ(File(), original);
}

// ---- Writing 2.3 ----------------------------------------------------------------------

TEST_F(Engine, Version23IsWrittenWithItsOwnLayoutAndReadsBack) {
  const test::Bytes audio = test::FakeAudio(500);
  Open(audio);
  engine_.Header.VersionNumber = 3;
  // These two bytes are the UTF-8 form of U+041F. ISO-8859-1 has no such letter and 2.3 has no
  // UTF-8, so the frame is expected with encoding byte 1, the byte order mark FF FE and the letter
  // as 1F 04. The artist below fits ISO-8859-1 and stays at one byte a letter.
  engine_.SetTitle("\xD0\x9F");  // beyond ISO-8859-1: UTF-16
  engine_.SetArtist("Bj\xC3\xB6rk");
  // TDRC exists only in 2.4. For 2.3 it is split into TYER with the year and TDAT with day before
  // month, so 2024-05-06 becomes 2024 and 0605. Reading the file back joins them into one TDRC
  // again.
  engine_.SetTextFrame("TDRC", "2024-05-06");
  engine_.Commit();
  const test::Bytes frames = Cat({test::Frame23("TIT2", B({1, 0xFF, 0xFE, 0x1F, 0x04})),
                                  test::Frame23("TPE1", Cat({B({0}), Text("Bj\xF6rk")})),
                                  test::Frame23("TYER", Cat({B({0}), Text("2024")})),
                                  test::Frame23("TDAT", Cat({B({0}), Text("0605")}))});
  const std::size_t padding = NewPadding(audio.size(), frames).size();
  EXPECT_EQ(File(), Cat({test::Header(3, 0, static_cast<std::uint32_t>(frames.size() + padding)), frames,
                         test::Bytes(padding, 0), audio}));
  Reopen();
  // FileVersionNumber tells what stands in the file, while VersionNumber tells what the next
  // commit writes. Loading a 2.3 tag does not keep the latter at 3, so it is set again for the
  // commit below.
  EXPECT_EQ(engine_.Header.FileVersionNumber(), 3);
  EXPECT_EQ(engine_.Title(), "\xD0\x9F");
  EXPECT_EQ(engine_.Artist(), "Bj\xC3\xB6rk");
  EXPECT_EQ(engine_.GetTextFrame("TDRC"), "2024-05-06");
  // The next 2.3 commit of a longer title fits the padding: in place.
  engine_.Header.VersionNumber = 3;
  engine_.SetTitle("A longer title");
  engine_.Commit();
  EXPECT_EQ(File().size(), 10 + frames.size() + padding + audio.size());
  EXPECT_EQ(File()[3], 3);
}

// 2.3 knows no such scheme for single frames, so one marked frame is enough to send the whole body
// through it and to set 0x80 in the tag header. The size in the frame's own header stays that of
// the plain data, 3.
TEST_F(Engine, Version23UnsynchronisesTheWholeTagAndLeavesOutTheExtendedHeader) {
  const test::Bytes audio = test::FakeAudio(100);
  Open(audio);
  engine_.Header.VersionNumber = 3;
  engine_.Header.ExtendedHeaderPresent = true;
  // The extended header is asked for, CRC included, so that its absence from the expected bytes
  // means something.
  engine_.Header.ExtendedHeader.SetCRCData(0);
  TID3Frames_Item& f = engine_.Frames.Add();
  f.SetName("PRIV");
  f.Data.Assign(B({0xFF, 0xE0, 0xFF}));
  f.UnSynchronisation = true;
  engine_.Commit();
  const test::Bytes frame = test::Frame23("PRIV", B({0xFF, 0xE0, 0xFF}));
  // Frame and padding are transformed together because the data ends in FF: with the first zero of
  // the padding it forms FF 00, a pair that also needs a zero put between. The room is worked out
  // from the transformed frame, the form that takes up space in the file.
  const test::Bytes body = Unsynchronise(Cat({frame, NewPadding(audio.size(), Unsynchronise(frame))}));
  EXPECT_EQ(File(), Cat({test::Header(3, 0x80, static_cast<std::uint32_t>(body.size())), body, audio}));
  Reopen();
  ASSERT_EQ(engine_.Frames.Count(), 1);
  EXPECT_EQ(engine_.Frames.Items(0).Data.Content(), B({0xFF, 0xE0, 0xFF}));
}

// ---- In memory -----------------------------------------------------------------------

TEST(InMemory, ATagIsParsedAndRenderedWithoutAFile) {
  // Rendered: the same bytes Commit puts in front of a file's audio.
  TID3Engine written;
  // Loading from bytes activates the engine without a file name, and empty input is a valid start
  // for a new tag.
  written.LoadFromBytes({});
  ASSERT_TRUE(written.Active());
  EXPECT_TRUE(written.InMemory());
  written.Header.VersionNumber = 3;
  // The rendered tag has exactly these 20 bytes of padding; it is not rounded up to a block as a
  // tag grown in a file is.
  written.SetPadding(20);
  written.SetTitle("caf\xE9");  // not UTF-8: read as Windows-1252
  TID3Frames_Item& f = written.Frames.Add();
  f.SetName("PRIV");
  f.Data.Assign(B({0xFF, 0xE0, 0xFF}));
  f.UnSynchronisation = true;
  const Bytes tag = written.RenderToBytes();
  const test::Bytes frames = Cat({test::Frame23("TIT2", Cat({B({0}), Text("caf\xE9")})),
                                  test::Frame23("PRIV", B({0xFF, 0xE0, 0xFF}))});
  const test::Bytes body = Unsynchronise(Cat({frames, test::Bytes(20, 0)}));
  EXPECT_EQ(tag, Cat({test::Header(3, 0x80, static_cast<std::uint32_t>(body.size())), body}));
  // With no file behind the engine these three throw, although it is active. That differs from a
  // closed engine, where Commit passes silently.
  EXPECT_THROW(written.Commit(), Error);
  EXPECT_THROW(written.EraseTag(), Error);
  EXPECT_THROW(written.Rollback(), Error);

  // Parsed: resynchronised, upgraded, the audio after it ignored.
  TID3Engine read;
  read.LoadFromBytes(Cat({tag, test::FakeAudio(50)}));
  EXPECT_EQ(read.TagLength(), tag.size());
  // The single byte E9 went into the frame as ISO-8859-1 and comes back as the UTF-8 pair C3 A9:
  // texts are handed out as UTF-8 whatever was put in.
  EXPECT_EQ(read.Title(), "caf\xC3\xA9");
  ASSERT_NE(read.Frames.FindFrame("PRIV"), nullptr);
  EXPECT_EQ(read.Frames.FindFrame("PRIV")->Data.Content(), B({0xFF, 0xE0, 0xFF}));
  // The zero inserted between the last FF of the data and the padding is taken out before the
  // padding is counted, so this is 20 and not 21.
  EXPECT_EQ(read.Padding(), 20);

  // Bytes that hold no tag give an empty one; the trailer renders alone.
  TID3Engine none;
  none.LoadFromBytes(test::FakeAudio(50));
  EXPECT_TRUE(none.Active());
  EXPECT_EQ(none.Frames.Count(), 0);
  none.SetTrack("300/400");
  none.SetGenre("Jazz+Funk");
  const auto trailer = none.RenderID3V1();
  // The trailer has one byte for the track. 300 does not fit and gives 0, which means no track,
  // where cutting off the high bits would give 44. The genre is found by name in the ID3v1 list,
  // as number 29.
  EXPECT_EQ(trailer[126], 0);
  EXPECT_EQ(trailer[127], 29);
}

// The tag header takes 10 bytes, so the frame's ID is at 10, its size at 14, its flags at 18 and
// 19, and the size before compression at 20. That size is 301, the encoding byte and 300 letters,
// stored as plain big-endian and not sync-safe.
TEST_F(Engine, Version23CompressedFrameCarriesItsSize) {
  Open(test::FakeAudio(100));
  engine_.Header.VersionNumber = 3;
  engine_.SetTitle(std::string(300, 'x'));
  engine_.Frames.FindFrame("TIT2")->SetCompress(true);
  engine_.Commit();
  const test::Bytes file = File();
  EXPECT_EQ(test::Bytes(file.begin() + 10, file.begin() + 14), Text("TIT2"));
  EXPECT_EQ(file[19], 0x80) << "2.3's compression bit";
  EXPECT_EQ(test::Bytes(file.begin() + 20, file.begin() + 24), test::U32BE(301)) << "the size before compression";
  Reopen();
  EXPECT_EQ(engine_.Title(), std::string(300, 'x'));
}

// ---- Erasing -----------------------------------------------------------------------

TEST_F(Engine, EraseTagCutsTheTagOutAndCommitPutsItBack) {
  const test::Bytes audio = test::FakeAudio(1000);
  const test::Bytes tag = test::Tag24(Cat({Frame24("TIT2", B({0, 'T'})), test::Bytes(5, 0)}));
  Open(Cat({tag, audio}));
  engine_.EraseTag();
  EXPECT_EQ(File(), audio);
  EXPECT_EQ(engine_.Header.Size(), -1);
  EXPECT_EQ(engine_.TagLength(), 0u);
  EXPECT_EQ(engine_.Title(), "T") << "the tag stays in memory";
  // With no tag left in the file the second call must change nothing. If the old length were still
  // in force, it would cut into the audio.
  engine_.EraseTag();
  EXPECT_EQ(File(), audio);
  // The frames are still in memory, so this writes them as a new tag. It gets the room of a new
  // tag, not the 5 bytes of padding the erased one had.
  engine_.Commit();
  const test::Bytes frame = Frame24("TIT2", B({0, 'T'}));
  EXPECT_EQ(File(), Cat({test::Tag24(Cat({frame, NewPadding(audio.size(), frame)})), audio}));
}

TEST_F(Engine, EraseTagKeepsWhatStandsBeforeAndAfter) {
  const test::Bytes before = test::FakeAudio(300);
  // The 128 bytes at the end have the form of an ID3v1 trailer. Erasing removes the ID3v2 tag
  // only, so they have to stay.
  const test::Bytes after = Cat({test::FakeAudio(400), Text("TAG"), test::Bytes(125, 'v')});
  Open(Cat({before, test::Tag24(Frame24("TIT2", B({0, 'T'}))), after}));
  engine_.FullID3TagSeek = true;
  // The load inside Open did not search and found nothing. Only this second one, with the flag
  // set, finds the tag at offset 300.
  Reopen();
  engine_.EraseTag();
  EXPECT_EQ(File(), Cat({before, after}));
}

TEST_F(Engine, EraseTagRemovesAnEmptyTag) {
  // A header of size 0 is still a tag: left in place, the next commit would
  // put a second tag in front of it.
  const test::Bytes audio = test::FakeAudio(100);
  Open(Cat({test::Header(4, 0, 0), audio}));
  engine_.EraseTag();
  EXPECT_EQ(File(), audio);
}

TEST_F(Engine, UnsynchronisedTagIsWrittenPlain) {
  // A 2.4 tag whose header says all frames are unsynchronised: the stored
  // FF 00 E0 stands for FF E0. The commit writes the bytes plain and claims
  // no scheme, in the header or the frame (JPEG data added later is full of
  // FF 00 that a reader must not take out).
  const test::Bytes audio = test::FakeAudio(100);
  Open(Cat({test::Tag24(Cat({Frame24("TIT2", B({0, 'A', 0xFF, 0x00, 0xE0})), test::Bytes(20, 0)}), 0x80), audio}));
  EXPECT_EQ(engine_.Frames[0].Data.Content(), B({0, 'A', 0xFF, 0xE0}));
  // The picture holds a true FF 00. If the header flag from the old tag were still set on writing,
  // a reader would take that zero out and damage the image.
  engine_.AddPicture("image/jpeg", "", 0, B({0xFF, 0xD8, 0xFF, 0x00, 0x12}));
  engine_.Commit();
  const test::Bytes file = File();
  EXPECT_EQ(file[5], 0x00);
  // The frame is 14 bytes long now, a header and 4 bytes of data; it was 15 with the inserted
  // zero. Its size field has to follow.
  EXPECT_EQ(test::Bytes(file.begin() + 10, file.begin() + 24), Frame24("TIT2", B({0, 'A', 0xFF, 0xE0})));
  EXPECT_EQ(test::Hash(file, engine_.TagLength()), test::Hash(audio));
}

// ---- Older versions ----------------------------------------------------------------

TEST_F(Engine, Version23TagIsRewrittenAsVersion24) {
  // 150 letters and the encoding byte make 151, on purpose above 127: up to there a plain and a
  // sync-safe size look the same. In 2.3 it is stored as 00 00 00 97, in 2.4 as 00 00 01 17, which
  // is 128 + 23.
  const test::Bytes body = Cat({test::Frame23("TIT2", Cat({B({0}), test::Bytes(150, 't')})),
                                test::Frame23("TPE1", B({1, 0xFF, 0xFE, 'A', 0})), test::Bytes(20, 0)});
  const test::Bytes audio = test::FakeAudio(500);
  Open(Cat({test::Header(3, 0, static_cast<std::uint32_t>(body.size())), body, audio}));
  // Loading upgrades the frames in memory but still reports the file's version. No version is set
  // here, so the commit writes 2.4.
  EXPECT_EQ(engine_.Header.FileVersionNumber(), 3);
  engine_.Commit();
  const test::Bytes file = File();
  EXPECT_EQ(file[3], 4);
  EXPECT_EQ(test::Bytes(file.begin() + 10, file.begin() + 20),
            Cat({Text("TIT2"), B({0x00, 0x00, 0x01, 0x17}), B({0, 0})}))  // 151 as sync-safe
      << "frame sizes are sync-safe now";
  EXPECT_EQ(test::Hash(file, engine_.TagLength()), test::Hash(audio));
  Reopen();
  EXPECT_EQ(engine_.Header.FileVersionNumber(), 4);
  EXPECT_EQ(engine_.Title(), std::string(150, 't'));
  EXPECT_EQ(engine_.Artist(), "A");
}

TEST_F(Engine, Version23UnsynchronisedTagIsReadPlain) {
  const test::Bytes raw = test::Frame23("TIT2", B({0, 0xFF, 0x00, 'x', 0xFF, 0xE0}));
  test::Bytes stored;
  // A zero goes in after each FF, so the data FF 00 x FF E0 is stored as FF 00 00 x FF 00 E0. The
  // frame header was made before this step and states the plain size, 6, so the tag has to be
  // restored before its frames are split.
  for (std::uint8_t b : raw) {
    stored.push_back(b);
    if (b == 0xFF) stored.push_back(0x00);
  }
  const test::Bytes audio = test::FakeAudio(100);
  Open(Cat({test::Header(3, 0x80, static_cast<std::uint32_t>(stored.size())), stored, audio}));
  // The first FF is followed by a zero that belongs to the data. Only one of the two stored zeros
  // may be taken out.
  EXPECT_EQ(engine_.Frames[0].Data.Content(), B({0, 0xFF, 0x00, 'x', 0xFF, 0xE0}));
  EXPECT_FALSE(engine_.Header.Unsynchronisation);
  engine_.Commit();
  const test::Bytes file = File();
  EXPECT_EQ(file[5], 0x00) << "no unsynchronisation flag over plain frames";
  EXPECT_EQ(test::Hash(file, engine_.TagLength()), test::Hash(audio));
}

TEST_F(Engine, Version22TagIsReplacedWhole) {
  const test::Bytes body = Cat({test::Frame22("TT2", Cat({B({0}), Text("Title")})),
                                test::Frame22("TP1", Cat({B({0}), Text("Artist")})), test::Bytes(30, 0)});
  const test::Bytes audio = test::FakeAudio(300);
  Open(Cat({test::Header(2, 0, static_cast<std::uint32_t>(body.size())), body, audio}));
  EXPECT_EQ(engine_.Title(), "Title");
  engine_.SetAlbum("Album");
  engine_.Commit();
  const test::Bytes file = File();
  EXPECT_EQ(test::Bytes(file.begin(), file.begin() + 4), Cat({Text("ID3"), B({4})}));
  EXPECT_EQ(test::Hash(file, engine_.TagLength()), test::Hash(audio));
  // Six bytes are the complete header of the first old frame, TT2 with its three-byte size.
  EXPECT_EQ(std::search(file.begin() + 10, file.end(), body.begin(), body.begin() + 6), file.end())
      << "nothing of the old tag is left";
  Reopen();
  // Each entry is a frame ID and its data length, encoding byte included: Title is 5 letters and
  // gives 6. The new album stands behind the converted frames.
  EXPECT_EQ(test::FrameIds(engine_), (std::vector<std::string>{"TIT2:6", "TPE1:7", "TALB:6"}));
}

TEST_F(Engine, CompressedVersion22TagIsDroppedWhole) {
  // 2.2 defined a compression flag but never a scheme: nothing in such a tag
  // can be read, and the next commit must still replace all of it.
  const test::Bytes body = Cat({Text("x\x9C garbled frames"), test::Bytes(20, 0)});
  const test::Bytes audio = test::FakeAudio(300);
  Open(Cat({test::Header(2, 0x40, static_cast<std::uint32_t>(body.size())), body, audio}));
  EXPECT_EQ(engine_.Frames.Count(), 0);
  // The length comes from the tag header, so it is known although no frame could be read. If it
  // were 0, the commit would put the new tag in front and leave the old bytes to be taken for
  // audio.
  EXPECT_EQ(engine_.TagLength(), 10 + body.size());
  engine_.SetTitle("T");
  engine_.Commit();
  const test::Bytes file = File();
  EXPECT_EQ(file[3], 4);
  EXPECT_EQ(test::Hash(file, engine_.TagLength()), test::Hash(audio));
  EXPECT_EQ(std::search(file.begin(), file.end(), body.begin(), body.begin() + 8), file.end());
}

// ---- The audio after the tag is untouched -----------------------------------------------

struct AudioCase {
  const char* name;
  test::Bytes before;  // what stands in front of the old tag (found by searching)
  test::Bytes tag;     // the old tag, or nothing
  // Whether the whole file is searched for the tag; needed when other data stands in front of it.
  bool seek;
};

// Crosses the shapes an old tag can have with the three ways to treat an ID3v1 trailer. After each
// commit it checks the file length, the hash of each stretch that is not the tag's, a second
// commit, and a fresh load.
TEST_F(Engine, AudioAfterTheTagIsKeptByteForByte) {
  const test::Bytes small = test::Tag24(Frame24("TIT2", B({0, 'x'})));
  const test::Bytes large = test::Tag24(Cat({Frame24("TIT2", Cat({B({0}), test::Bytes(400, 'x')})), test::Bytes(50, 0)}));
  const test::Bytes roomy = test::Tag24(Cat({Frame24("TIT2", B({0, 'x'})), test::Bytes(2000, 0)}));
  const test::Bytes withExt = test::Tag24(Cat({B({0, 0, 0, 12, 1, 0x20, 5, 1, 2, 3, 4, 5}), Frame24("TIT2", B({0, 'x'}))}), 0x40);
  const test::Bytes frames = Frame24("TIT2", B({0, 'x'}));
  const test::Bytes footer = Cat({test::Header(4, 0x10, 12), frames, Text("3DI"), B({4, 0, 0x10}), test::SyncSafe(12)});
  // 600 is the whole body: a 10-byte frame header, the encoding byte, 300 letters and 289 zeros.
  const test::Bytes v23 = Cat({test::Header(3, 0, 600), test::Frame23("TIT2", Cat({B({0}), test::Bytes(300, 'y')})),
                               test::Bytes(289, 0)});
  const AudioCase cases[] = {
      {"no tag", {}, {}, false},
      {"smaller old tag: rebuild", {}, small, false},
      {"larger old tag: in place", {}, large, false},
      {"old padding has room: in place", {}, roomy, false},
      {"extended header", {}, withExt, false},
      {"footer", {}, footer, false},
      {"version 2.3", {}, v23, false},
      {"tag behind other data", test::FakeAudio(777), small, true},
  };
  const test::Bytes audio = test::FakeAudio(300000);
  const test::Bytes trailer = Cat({Text("TAG"), test::Bytes(125, 'w')});
  for (const auto& c : cases) {
    for (int variant = 0; variant < 3; ++variant) {
      // 0: no trailer; 1: a trailer kept as it is; 2: a trailer rewritten.
      const bool hasTrailer = variant > 0;
      const bool writeTrailer = variant == 2;
      SCOPED_TRACE(std::string(c.name) + " / variant " + std::to_string(variant));
      const test::Bytes tail = hasTrailer ? Cat({audio, trailer}) : audio;
      Open(Cat({c.before, c.tag, tail}));
      // The flag counts only for the next load, hence the Reopen. It is set in every round, to
      // false as well, because the engine is shared by all cases.
      engine_.FullID3TagSeek = c.seek;
      Reopen();
      engine_.WriteID3V1 = writeTrailer;
      engine_.SetTitle("A new title");
      engine_.SetArtist("An artist");
      engine_.AddPicture("image/jpeg", "", 0, test::FakeAudio(2000));
      engine_.Commit();
      const test::Bytes file = File();
      const std::size_t start = engine_.TagOffset() + engine_.TagLength();
      ASSERT_EQ(file.size(), start + c.before.size() + audio.size() + (hasTrailer ? 128 : 0) +
                                 (writeTrailer && !hasTrailer ? 128 : 0));
      if (engine_.TagOffset() == 0) {
        // With the new tag at the front, the data that stood before the old tag follows directly,
        // and then the audio. The old tag is gone from between them.
        EXPECT_EQ(test::Hash(file, start, c.before.size()), test::Hash(c.before));
        EXPECT_EQ(test::Hash(file, start + c.before.size(), audio.size()), test::Hash(audio));
      } else {
        EXPECT_EQ(test::Hash(file, 0, c.before.size()), test::Hash(c.before));
        EXPECT_EQ(test::Hash(file, start, audio.size()), test::Hash(audio));
      }
      if (hasTrailer && !writeTrailer) {
        EXPECT_EQ(test::Hash(file, file.size() - 128), test::Hash(trailer));
      }
      if (writeTrailer) {
        // The title starts at byte 3 of the 128-byte trailer, 125 before the end of the file, and
        // its 11 letters end 114 before it.
        EXPECT_EQ(test::Bytes(file.end() - 125, file.end() - 114), Text("A new title"));
      }

      // Committing again writes in place and changes nothing.
      engine_.Commit();
      EXPECT_EQ(test::Hash(File()), test::Hash(file));
      Reopen();
      EXPECT_EQ(engine_.Title(), "A new title");
      EXPECT_EQ(engine_.FrameCount("APIC"), 1);
    }
  }
}

// ---- Failures while committing --------------------------------------------------------

// Runs body with no file allowed to grow past `limit` bytes, as on a full
// disk.
template <class Body>
void WithFileSizeLimit(rlim_t limit, const Body& body) {
  // By default SIGXFSZ ends the process at the first write past the limit. Ignored, it lets that
  // write fail with an error, which is what the engine has to cope with.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again without special rights.
  rlimit limited = saved;
  limited.rlim_cur = limit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The body must not let an exception out: the line that restores the limit would be skipped and
  // later tests would run under it. Both callers catch what Commit throws.
  body();
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
}

TEST_F(Engine, NewContentThatCannotBeBuiltLeavesTheFileIntact) {
  // A file with a second name is rebuilt apart and copied over; the build
  // fails halfway.
  const test::Bytes original = Cat({test::Tag24(Frame24("TIT2", B({0, 'T'}))), test::FakeAudio(200000)});
  Open(original);
  // The second hard link is what selects this path. Renaming a new file over the song would leave
  // the other name with the old content.
  ASSERT_EQ(::link(path_.c_str(), (dir_ / "other name.mp3").c_str()), 0);
  int written = 0;
  engine_.OnWriteTag = engine_.OnEraseTag = [&](TID3Engine&) { ++written; };
  engine_.SetTitle("A longer title than before");
  // 64 KiB is less than the 200000 bytes of audio, so any complete copy of the song runs into the
  // limit. The original is already larger, but a limit does not cut files that exist.
  WithFileSizeLimit(64 * 1024, [&] {
    EXPECT_THROW(engine_.Commit(), Error);
    EXPECT_THROW(engine_.EraseTag(), Error);
  });
  EXPECT_EQ(File(), original);
  EXPECT_EQ(written, 0);
  // After a failure the engine has to keep the old figures, a 12-byte frame and 10 bytes of
  // header. Had it taken over those of the new tag, the retry below would cut the file at the
  // wrong place.
  EXPECT_EQ(engine_.Header.Size(), 12) << "still the size of the tag in the file";
  EXPECT_EQ(engine_.TagLength(), 22u);
  // The engine still describes the file and can try again.
  engine_.Commit();
  Reopen();
  EXPECT_EQ(engine_.Title(), "A longer title than before");
}

TEST_F(Engine, WriteThatFailsMidwayLeavesTheFileIntact) {
  // The copy of the audio into the new file fails halfway.
  const test::Bytes original = Cat({test::Tag24(Frame24("TIT2", B({0, 'T'}))), test::FakeAudio(200000)});
  Open(original);
  engine_.SetTitle("A longer title than before");
  // Stays empty if Commit does not throw, so the search below fails in that case too and no
  // separate check is needed.
  std::string message;
  WithFileSizeLimit(64 * 1024, [&] {
    try {
      engine_.Commit();
    } catch (const Error& e) {
      message = e.what();
    }
  });
  EXPECT_NE(message.find("cannot write '" + dir_.Path().string() + "/.song.mp3."), std::string::npos)
      << "the failure is in the new file beside the song: " << message;
  EXPECT_EQ(File(), original);
}

// ---- Crash safety: the rebuilt file replaces the original by a rename -----------------

// Runs body in a child process and returns its wait status (the child here
// is killed on purpose, which support::RunAsNobody does not report).
int InChild(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  // _exit leaves without running destructors or exit handlers. The child holds copies of the
  // test's objects, and cleaning those up would reach the folder the parent is still using.
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The raw status is returned so that callers can tell a death by signal from an ordinary exit.
  return status;
}

// What a child process runs: 0 when the commit went through, 1 when it
// threw.
int CommitLongerTitle(const std::filesystem::path& path) {
  // Makes its own engine instead of using the fixture's, so that the song is opened by the
  // process, and under the user, that commits it.
  TID3Engine tag;
  tag.SetFileName(path);
  tag.SetActive(true);
  tag.SetTitle("A longer title than before");
  try {
    tag.Commit();
  } catch (const std::exception&) {
    return 1;
  }
  return 0;
}

// The word struct is needed because a function named stat exists beside the type. If the call
// fails, the zeroed structure is returned and the inode reads as 0.
struct stat StatOf(const std::filesystem::path& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st;
}

TEST_F(Engine, RebuildSwapsInANewFileWithTheOriginalsPermissions) {
  const test::Bytes audio = test::FakeAudio(100000);
  Open(Cat({test::Tag24(Frame24("TIT2", B({0, 'T'}))), audio}));
  ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
  // Only root may give a file to another user, so the owner is set and checked only when the test
  // runs as root; the mode bits are checked in any case.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
  }
  const ino_t before = StatOf(path_).st_ino;
  // The old tag has no padding, so this longer title cannot fit and the commit has to make more
  // room.
  engine_.SetTitle("A longer title than before");
  engine_.Commit();
  const struct stat after = StatOf(path_);
  EXPECT_NE(after.st_ino, before) << "a new file under the old name";
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(after.st_uid, 65534u);
    EXPECT_EQ(after.st_gid, 65534u);
  }
  // The engine goes on with the new file: this write lands in it, in place.
  engine_.SetTitle("A longer title than BEFORE");
  // The title has the same length as before, so the tag fits exactly. If the engine still held the
  // replaced file open, this write would go to a file without a name and the song would not
  // change.
  engine_.Commit();
  EXPECT_EQ(StatOf(path_).st_ino, after.st_ino);
  Reopen();
  EXPECT_EQ(engine_.Title(), "A longer title than BEFORE");
  EXPECT_EQ(test::Hash(File(), engine_.TagLength()), test::Hash(audio));
}

TEST_F(Engine, FileWritableOnlyThroughItsGroupIsStillRebuilt) {
  // The new file gets the original's bits before a byte is written: its
  // writer, not the owner, may not open it again by name.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another owner";
  const test::Bytes audio = test::FakeAudio(100000);
  test::WriteFile(path_, Cat({test::Tag24(Frame24("TIT2", B({0, 'T'}))), audio}));
  ASSERT_EQ(::chown(path_.c_str(), 0, 65534), 0);
  ASSERT_EQ(::chmod(path_.c_str(), 0460), 0);
  // Opens the folder to everyone, so that the other user can create the new file beside the song
  // and rename it.
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0777), 0);
  ASSERT_EQ(support::RunAsNobody([&] { return CommitLongerTitle(path_); }), 0);
  EXPECT_EQ(StatOf(path_).st_mode & 07777, 0460u);
  Reopen();
  EXPECT_EQ(engine_.Title(), "A longer title than before");
  EXPECT_EQ(test::Hash(File(), engine_.TagLength()), test::Hash(audio));
}

TEST_F(Engine, KilledBeforeTheRenameLeavesTheOriginalAndTheNextCommitSweepsUp) {
  const test::Bytes original = Cat({test::Tag24(Frame24("TIT2", B({0, 'T'}))), test::FakeAudio(100000)});
  Open(original);
  // The child works on a copy of the engine. Its title and its hook die with it, so the parent's
  // engine still describes the untouched song and no hook has to be taken back.
  const int status = InChild([&] {
    // Fires when the new content is fully written but the song's name still belongs to the old
    // file. SIGKILL cannot be caught, so no cleanup code gets to run.
    detail::BeforeRenameHook = [] { ::raise(SIGKILL); };
    engine_.SetTitle("A longer title than before");
    engine_.Commit();
    return 0;  // not reached
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(File(), original);
  EXPECT_EQ(SideFiles(), 1) << "the dead writer's new file, complete but never renamed";

  engine_.SetTitle("A longer title than before");
  engine_.Commit();
  // Two files have to be gone by now: the one the killed child left behind, and this commit's own,
  // which became the song by its rename.
  EXPECT_EQ(SideFiles(), 0);
  Reopen();
  EXPECT_EQ(engine_.Title(), "A longer title than before");
}

TEST_F(Engine, RefusedRenameCopiesTheNewContentOver) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to set up a file another user may write but not replace";
  // In a sticky folder only a file's owner may replace it; "nobody" may
  // write this file and create files beside it, but not rename over it.
  const test::Bytes audio = test::FakeAudio(100000);
  test::WriteFile(path_, Cat({test::Tag24(Frame24("TIT2", B({0, 'T'}))), audio}));
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  // The leading 1 is the sticky bit. Mode 0666 on the song still allows writing into it, so
  // copying the content over is the way that remains. TearDown then checks that the refused side
  // file was removed.
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 01777), 0);
  const ino_t before = StatOf(path_).st_ino;
  ASSERT_EQ(support::RunAsNobody([&] { return CommitLongerTitle(path_); }), 0);
  EXPECT_EQ(StatOf(path_).st_ino, before) << "rewritten where it was";
  Reopen();
  EXPECT_EQ(engine_.Title(), "A longer title than before");
  EXPECT_EQ(test::Hash(File(), engine_.TagLength()), test::Hash(audio));
}

// A hard link is a second name for one inode. The content has to be written into that inode; a
// rename would tie the song's name to a new one and leave the other name with the old tag.
TEST_F(Engine, HardLinkedFileIsRewrittenUnderEveryName) {
  const test::Bytes audio = test::FakeAudio(100000);
  Open(Cat({test::Tag24(Frame24("TIT2", B({0, 'T'}))), audio}));
  const auto other = dir_ / "other name.mp3";
  ASSERT_EQ(::link(path_.c_str(), other.c_str()), 0);
  engine_.SetTitle("A longer title than before");
  engine_.Commit();
  EXPECT_EQ(StatOf(path_).st_ino, StatOf(other).st_ino);
  EXPECT_EQ(test::ReadFile(other), File());
  Reopen();
  EXPECT_EQ(engine_.Title(), "A longer title than before");
  EXPECT_EQ(test::Hash(File(), engine_.TagLength()), test::Hash(audio));
}

// ---- Room opened in front of the audio --------------------------------------------

// Whether the file system under this folder can open room inside a file.
bool CanInsertRoom(const std::filesystem::path& folder) {
  // The probe is two blocks long because room can only be inserted before the end of a file. Start
  // and length have to be multiples of the file system's block size, so one with larger blocks
  // fails here as well, and the tests that need this are skipped.
  const auto probe = folder / "probe";
  test::WriteFile(probe, test::Bytes(8192, 1));
  const int fd = ::open(probe.c_str(), O_RDWR);
  // If the file could not be opened, the check on fd stops before fallocate and the answer is
  // false.
  const bool can = fd >= 0 && ::fallocate(fd, FALLOC_FL_INSERT_RANGE, 0, 4096) == 0;
  if (fd >= 0) ::close(fd);
  std::filesystem::remove(probe);
  return can;
}

// A tag that has grown before ends on a 4 KiB boundary.
test::Bytes GrownTag(const char* title) {
  // For "Old title" the frame is 20 bytes, so 4066 zeros fill the tag up to 4096. The title must
  // fit into the block with its headers: the subtraction is unsigned and would wrap round for a
  // longer one.
  const test::Bytes frame = Frame24("TIT2", Cat({B({0}), Text(title)}));
  return test::Tag24(Cat({frame, test::Bytes(4096 - 10 - frame.size(), 0)}));
}

test::Bytes Trailer() {
  test::Bytes v1(128, 0);
  // Copies exactly 12 characters, the signature and the 9 letters of the title, without the
  // closing zero. The 255 in the last byte stands for no genre.
  std::memcpy(v1.data(), "TAGOld title", 12);
  v1[127] = 255;
  return v1;
}

// Each song is committed twice, first with inserting forbidden and then with it allowed, and both
// files have to be equal. Where the file system cannot insert room the second run rebuilds as
// well, and the comparison still holds.
TEST_F(Engine, GrownTagIsTheSameWhetherRoomIsOpenedOrTheFileRebuilt) {
  const test::Bytes audio = test::FakeAudio(300000);
  const struct {
    const char* name;
    test::Bytes original;
    bool v1;
  } cases[] = {
      {"no tag", audio, false},
      {"a small tag", Cat({test::Tag24(Cat({Frame24("TIT2", B({0, 'T'})), test::Bytes(5, 0)})), audio}), false},
      {"a tag grown before", Cat({GrownTag("Old title"), audio}), false},
      {"a tag grown before and a trailer", Cat({GrownTag("Old title"), audio, Trailer()}), true},
  };
  const test::Bytes picture(100000, 0x5A);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::Bytes written[2];
    for (const bool mayInsert : {false, true}) {
      // A null hook leaves the choice to the engine. The plus turns the lambda into a plain
      // function pointer, which the conditional needs to find a common type with nullptr.
      detail::MayInsertRoom = mayInsert ? nullptr : +[] { return false; };
      Open(c.original);
      engine_.WriteID3V1 = c.v1;
      engine_.SetTitle("A new title");
      engine_.AddPicture("image/jpeg", "", 3, picture);
      engine_.Commit();
      written[mayInsert] = File();
      // The hook is global, so it is cleared right after the commit, before the checks and before
      // another test can meet it.
      detail::MayInsertRoom = nullptr;
      EXPECT_EQ(engine_.TagLength() % 4096, 0u);
      Reopen();
      EXPECT_EQ(engine_.Title(), "A new title");
      const auto start = written[mayInsert].begin() + static_cast<std::ptrdiff_t>(engine_.TagLength());
      EXPECT_EQ(test::Bytes(start, start + static_cast<std::ptrdiff_t>(audio.size())), audio);
    }
    EXPECT_EQ(written[0], written[1]);
  }
}

// The counterpart to the hard link test above: here the content also stays in its inode, but
// because room is opened inside the file and not because a copy is written over it.
TEST_F(Engine, RoomOpenedInPlaceKeepsTheFileAndItsOtherNames) {
  if (!CanInsertRoom(dir_.Path())) GTEST_SKIP() << "this file system cannot open room inside a file";
  const test::Bytes audio = test::FakeAudio(300000);
  Open(Cat({GrownTag("Old title"), audio}));
  const auto other = dir_ / "other name.mp3";
  ASSERT_EQ(::link(path_.c_str(), other.c_str()), 0);
  const ino_t before = StatOf(path_).st_ino;
  engine_.AddPicture("image/jpeg", "", 3, test::Bytes(20000, 0x5A));
  engine_.Commit();
  EXPECT_EQ(StatOf(path_).st_ino, before);
  EXPECT_EQ(test::ReadFile(other), File());
  // Header, title frame and picture frame take 10 + 20 + 20024 = 20054 bytes. With the 1324 bytes
  // of padding due for 300000 bytes of audio that is 21378, more than five blocks, so the tag
  // takes six. One was there already, and five are opened.
  EXPECT_EQ(engine_.TagLength(), 4096u * 6);
  EXPECT_EQ(test::Hash(File(), engine_.TagLength()), test::Hash(audio));
}

TEST_F(Engine, KilledAfterTheRoomIsOpenedLeavesTheOldTagThenZerosThenTheAudio) {
  if (!CanInsertRoom(dir_.Path())) GTEST_SKIP() << "this file system cannot open room inside a file";
  const test::Bytes audio = test::FakeAudio(300000);
  const test::Bytes old = GrownTag("Old title");
  Open(Cat({old, audio}));
  const int status = InChild([&] {
    // Stops the child between two steps: the room is already in the file, but nothing of the new
    // tag has been written yet.
    detail::AfterInsertHook = [] { ::raise(SIGKILL); };
    engine_.AddPicture("image/jpeg", "", 3, test::Bytes(20000, 0x5A));
    engine_.Commit();
    return 0;  // not reached
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const test::Bytes file = File();
  ASSERT_GT(file.size(), old.size() + audio.size());
  // Whatever exceeds the old tag and the audio is the opened room. It is taken from the file size,
  // so the test does not fix how many blocks the engine asks for.
  const std::size_t room = file.size() - old.size() - audio.size();
  EXPECT_EQ(room % 4096, 0u);
  EXPECT_EQ(file, Cat({old, test::Bytes(room, 0), audio})) << "the audio in one piece behind its old tag";
  // The old header still states its old size, so a load finds the complete old tag with its single
  // frame, and the zeros lie outside it.
  Reopen();
  EXPECT_EQ(engine_.Title(), "Old title");
  EXPECT_EQ(engine_.Frames.Count(), 1);
  // The next commit finishes the job.
  engine_.AddPicture("image/jpeg", "", 3, test::Bytes(20000, 0x5A));
  engine_.Commit();
  Reopen();
  EXPECT_EQ(engine_.Title(), "Old title");
  EXPECT_EQ(engine_.Frames.Count(), 2);
  const test::Bytes after = File();
  // The audio is measured back from the end of the file, so this check holds however the next tag
  // uses up the zeros left by the killed commit.
  EXPECT_EQ(test::Bytes(after.end() - static_cast<std::ptrdiff_t>(audio.size()), after.end()), audio);
}

// With mode 0555 the folder refuses a new file beside the song, so there is nothing to rename. The
// song itself may be written, and the commit has to succeed by rewriting it where it is.
TEST_F(Engine, FolderThatTakesNoNewFileIsRewrittenInPlace) {
  const test::Bytes audio = test::FakeAudio(100000);
  test::WriteFile(path_, Cat({test::Tag24(Frame24("TIT2", B({0, 'T'}))), audio}));
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir_.Path().c_str(), 0555), 0);
  // Root writes anywhere: the commit runs as "nobody" then.
  const int result = ::geteuid() == 0 ? support::RunAsNobody([&] { return CommitLongerTitle(path_); })
                                      : CommitLongerTitle(path_);
  ::chmod(dir_.Path().c_str(), 0755);
  // Checked only after the folder has its write permission back. A failed assertion leaves the
  // test at once, and a folder still locked could not be emptied by an ordinary user.
  ASSERT_EQ(result, 0);
  Reopen();
  EXPECT_EQ(engine_.Title(), "A longer title than before");
  EXPECT_EQ(test::Hash(File(), engine_.TagLength()), test::Hash(audio));
}

// Erasing shortens the file from its front, so it too writes the rest to a new file and renames
// it. The changed inode shows that the song was not overwritten in place.
TEST_F(Engine, EraseTagAlsoSwapsInANewFile) {
  const test::Bytes audio = test::FakeAudio(1000);
  Open(Cat({test::Tag24(Frame24("TIT2", B({0, 'T'}))), audio}));
  const ino_t before = StatOf(path_).st_ino;
  engine_.EraseTag();
  EXPECT_NE(StatOf(path_).st_ino, before);
  EXPECT_EQ(File(), audio);
}

}  // namespace
}  // namespace id3
