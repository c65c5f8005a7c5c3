/*
 * Builds chapter lists, turns them into ID3 frames with ChapterFrames and checks the bytes that
 * come out. Many supplies evenly spaced chapters and ParseToc takes a table body apart, so the
 * tests can compare child IDs rather than raw offsets. The frames come as the top-level table,
 * then any second-level tables, then the chapters, and the tests index them by that order. The
 * last argument is the tag version, which decides how the title subframe is encoded.
 */
#include "id3/Chapters.h"

#include <gtest/gtest.h>

#include "common/ByteIO.h"

namespace id3 {
namespace {

// Chapters join end to end: chapter 1 runs from 1000 to 2000. Titles count from 1 but element IDs
// from 0, so "Part 2" belongs to chp1.
std::vector<common::Chapter> Many(std::size_t n) {
  std::vector<common::Chapter> chapters;
  for (std::size_t i = 0; i < n; ++i)
    chapters.push_back({static_cast<std::uint32_t>(i * 1000), static_cast<std::uint32_t>(i * 1000 + 1000),
                        "Part " + std::to_string(i + 1)});
  return chapters;
}

// The element IDs a CTOC body lists, after its own ID, flags and count.
struct Toc {
  std::string id;
  std::uint8_t flags = 0;
  std::vector<std::string> children;
};
Toc ParseToc(const Bytes& body) {
  Toc t;
  std::size_t at = 0;
  const auto text = [&] {
    std::string s;
    while (at < body.size() && body[at] != 0) s += static_cast<char>(body[at++]);
    // Steps over the terminator. If the body ended without one, this moves past its end, and the
    // final size check or the next at() reports it.
    ++at;
    return s;
  };
  t.id = text();
  t.flags = body.at(at++);
  // The count is a single byte, so one table can list 255 children at most.
  const std::size_t count = body.at(at++);
  for (std::size_t i = 0; i < count; ++i) t.children.push_back(text());
  EXPECT_EQ(at, body.size());
  return t;
}

TEST(Chapters, OneTopLevelOrderedTableThenAChapterEach) {
  const std::vector<ChapterFrame> frames = ChapterFrames(Many(2), 4);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].Id, "CTOC");
  const Toc toc = ParseToc(frames[0].Body);
  EXPECT_EQ(toc.flags, kTocTopLevel | kTocOrdered);
  EXPECT_EQ(toc.children, (std::vector<std::string>{"chp0", "chp1"}));
  // CHAP: ID, start, end, two unset byte offsets, then the TIT2 subframe.
  const Bytes& chap = frames[2].Body;
  ASSERT_EQ(frames[2].Id, "CHAP");
  EXPECT_EQ(std::string(chap.begin(), chap.begin() + 5), std::string("chp1\0", 5));
  EXPECT_EQ(common::ReadU32BE(&chap[5]), 1000u);
  EXPECT_EQ(common::ReadU32BE(&chap[9]), 2000u);
  EXPECT_EQ(common::ReadU32BE(&chap[13]), 0xFFFFFFFFu);
  EXPECT_EQ(common::ReadU32BE(&chap[17]), 0xFFFFFFFFu);
  EXPECT_EQ(std::string(chap.begin() + 21, chap.begin() + 25), "TIT2");
  // The subframe starts at 21 and its header takes 10 bytes, so the title text starts at 31 with
  // encoding byte 0 and has no terminator. The explicit length 7 keeps the leading zero in the
  // string.
  EXPECT_EQ(std::string(chap.begin() + 31, chap.end()), std::string("\0Part 2", 7));
  EXPECT_TRUE(ChapterFrames({}, 4).empty());
}

TEST(Chapters, PastTwoHundredFiftyFiveTheTopLevelTableListsTables) {
  const std::vector<ChapterFrame> frames = ChapterFrames(Many(300), 4);
  // One top table, two tables below it (255 + 45 children) and 300 chapters.
  ASSERT_EQ(frames.size(), 3u + 300u);
  const Toc top = ParseToc(frames[0].Body);
  EXPECT_EQ(top.flags, kTocTopLevel | kTocOrdered);
  EXPECT_EQ(top.children, (std::vector<std::string>{"toc1", "toc2"}));
  const Toc first = ParseToc(frames[1].Body), second = ParseToc(frames[2].Body);
  EXPECT_EQ(first.flags, kTocOrdered);
  ASSERT_EQ(first.children.size(), 255u);
  ASSERT_EQ(second.children.size(), 45u);
  EXPECT_EQ(first.children.front(), "chp0");
  EXPECT_EQ(second.children.back(), "chp299");
}

TEST(Chapters, SubframesFollowTheTagsVersion) {
  // A title past 127 bytes shows the size's form: sync-safe in 2.4, plain
  // in 2.3; a title outside ISO-8859-1 is UTF-8 in 2.4, UTF-16 in 2.3.
  const std::string longTitle(200, 'x');
  const Bytes v24 = ChapterFrames({{0, 1, longTitle}}, 4)[1].Body;
  const Bytes v23 = ChapterFrames({{0, 1, longTitle}}, 3)[1].Body;
  // 201 is the encoding byte plus 200 characters: 00 00 01 49 sync-safe, 00 00 00 C9 plain.
  EXPECT_EQ(common::ReadSyncSafe32(&v24[25]), 201u);
  EXPECT_EQ(common::ReadU32BE(&v23[25]), 201u);
  const std::string greek = "\xCE\xB1";  // U+03B1
  EXPECT_EQ(ChapterFrames({{0, 1, greek}}, 4)[1].Body.at(31), 3);
  const Bytes utf16 = ChapterFrames({{0, 1, greek}}, 3)[1].Body;
  EXPECT_EQ(utf16.at(31), 1);
  EXPECT_EQ(common::ReadU32BE(&utf16[25]), 5u);  // encoding, BOM, one unit
}

}  // namespace
}  // namespace id3
