// Replays the fuzz target's corpus, the regression fixtures of every
// failure it found included, through the same load-commit-reload check.
#include <gtest/gtest.h>

#include <cstdlib>

#include "TestFiles.h"
#include "id3/fuzz/RoundTrip.h"

namespace id3 {
namespace {

TEST(FuzzCorpus, EveryFixtureCommitsAndReadsBackTheSameFrames) {
  const char* source = std::getenv("MP3ENC_SOURCE_DIR");
  const std::filesystem::path corpus =
      source ? std::filesystem::path(source) / "id3/fuzz/corpus/id3" : std::filesystem::path(ID3_FUZZ_CORPUS);
  ASSERT_TRUE(std::filesystem::is_directory(corpus)) << corpus;
  support::TempDir dir{"id3"};
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().filename().string());
    const test::Bytes bytes = test::ReadFile(entry.path());
    const std::filesystem::path copy = dir / "file.mp3";
    test::WriteFile(copy, bytes);
    EXPECT_TRUE(fuzz::RoundTrip(copy, bytes.empty() ? 0 : bytes.back()));
    ++count;
  }
  EXPECT_GT(count, 10);
}

}  // namespace
}  // namespace id3
