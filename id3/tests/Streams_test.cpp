/*
 * Checks copying between streams, the in-memory stream and the file stream by comparing returned
 * counts, contents and positions. The copy that takes a count starts at the source's current
 * position and moves it on, so the tests set positions before the calls. The file tests work in
 * temporary folders and read results back from disk instead of asking the stream.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "TestFiles.h"
#include "id3/Streams.h"

namespace id3 {
namespace {

using test::B;

TEST(CopyStreamRange, CountIsCutToWhatRemains) {
  MemoryStream source(B({1, 2, 3, 4, 5}));
  MemoryStream dest;
  // Position 3 of 5 leaves two bytes, so a count of 100 returns 2; the source then stands at its
  // end and the next call returns 0.
  source.SetPosition(3);
  EXPECT_EQ(CopyStreamRange(source, dest, 100), 2u);
  EXPECT_EQ(dest.Content(), B({4, 5}));
  EXPECT_EQ(CopyStreamRange(source, dest, 100), 0u) << "nothing left";
  source.SetPosition(0);
  EXPECT_EQ(CopyStreamRange(source, dest, 0), 0u) << "a zero count copies nothing";
  EXPECT_EQ(dest.Content(), B({4, 5}));
  source.SetPosition(99);
  EXPECT_EQ(CopyStreamRange(source, dest, 5), 0u) << "a position past the end copies nothing";
}

TEST(CopyStreamRange, WholeStreamFormStartsAtZero) {
  MemoryStream source(B({1, 2, 3}));
  source.SetPosition(2);
  MemoryStream dest(B({9}));
  // The copy writes at the destination's position, which is why the 9 survives, while the source's
  // position 2 is ignored and all three bytes arrive.
  dest.SetPosition(1);
  EXPECT_EQ(CopyStreamRange(source, dest), 3u);
  EXPECT_EQ(dest.Content(), B({9, 1, 2, 3}));
}

TEST(CopyStreamRange, FilesLargerThanOneBlock) {
  // Sizes that do not divide the copy block, and one larger than it.
  support::TempDir dir{"id3"};
  for (std::size_t size : {std::size_t{1}, std::size_t{4097}, std::size_t{(1 << 20) + 333}}) {
    SCOPED_TRACE(size);
    const test::Bytes bytes = test::FakeAudio(size);
    test::WriteFile(dir / "in", bytes);
    FileStream in(dir / "in", FileStream::Mode::Read);
    // CreateExclusive refuses an existing name, so the previous round's output has to go first.
    std::remove((dir / "out").c_str());
    FileStream out(dir / "out", FileStream::Mode::CreateExclusive);
    // Starting at 7 leaves a gap, hence size + 7 below and a hash that skips the first seven
    // bytes.
    out.SetPosition(7);
    EXPECT_EQ(CopyStreamRange(in, out, size), size);
    EXPECT_EQ(out.Size(), size + 7);
    test::Bytes written = test::ReadFile(dir / "out");
    EXPECT_EQ(test::Hash(written, 7), test::Hash(bytes));
  }
}

TEST(MemoryStream, WritingPastTheEndFillsWithZeros) {
  MemoryStream s;
  s.SetPosition(3);
  s.Write(B({7}));
  EXPECT_EQ(s.Content(), B({0, 0, 0, 7}));
  // Shrinking below the position leaves it at 4. Read then reports 0 bytes, whereas ReadBuffer
  // must fill the whole request and throws.
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 4u);
  std::uint8_t buf[4];
  EXPECT_EQ(s.Read(buf, 4), 0u);
  EXPECT_THROW(s.ReadBuffer(buf, 1), Error);
}

TEST(FileStream, MessagesNameTheFileAndTheReason) {
  try {
    FileStream f("/nonexistent-folder/x.mp3", FileStream::Mode::ReadWrite);
    FAIL() << "opened a missing file";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "cannot open '/nonexistent-folder/x.mp3' for reading and writing: No such file or directory");
  }
}

TEST(FileStream, CreateExclusiveNeverOpensAnExistingNameOrLink) {
  support::TempDir dir{"id3"};
  test::WriteFile(dir / "target", B({1, 2, 3}));
  // Without the link the next check would meet a free name and create a file, so a failure here
  // ends the test.
  ASSERT_EQ(::symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
  EXPECT_THROW(FileStream(dir / "link", FileStream::Mode::CreateExclusive), Error);
  EXPECT_THROW(FileStream(dir / "target", FileStream::Mode::CreateExclusive), Error);
  EXPECT_EQ(test::ReadFile(dir / "target"), B({1, 2, 3}));
}

}  // namespace
}  // namespace id3
