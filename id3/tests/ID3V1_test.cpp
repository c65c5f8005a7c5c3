/*
 * Checks how the engine reads and writes the 128-byte ID3v1 trailer at the end of an MP3 file.
 * Trailer builds such a block by hand, and the fixture puts it in a temporary file and activates
 * the engine on it. Reading tests then look at the fields and frames the engine holds, while
 * writing tests set fields, write, and compare the raw bytes read back from disk. A test that uses
 * a second file, or rereads the first, deactivates the engine before activating it again.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "TestFiles.h"
#include "id3/ID3Engine.h"

namespace id3 {
namespace {

using test::B;
using test::Cat;
using test::Text;

// A trailer written one field per line: pad-or-truncate each text.
test::Bytes Trailer(std::string_view title, std::string_view artist, std::string_view album, std::string_view year,
                    const test::Bytes& comment, int track, int genre) {
  // Fixed width without a terminator: shorter text is filled with zeros, longer text is cut.
  auto field = [](std::string_view text, std::size_t width) {
    test::Bytes out(text.begin(), text.end());
    out.resize(width, 0);
    return out;
  };
  // A negative track selects the layout without a track byte, where the comment takes 30 bytes.
  // Otherwise it takes 29 and the track follows. Both give 128 bytes: 3 + 30 + 30 + 30 + 4 = 97,
  // then 30 + 1 or 29 + 1 + 1. The title thus starts at byte 3, the artist at 33, the track is
  // byte 126 and the genre byte 127.
  test::Bytes c = comment;
  c.resize(track < 0 ? 30 : 29, 0);
  test::Bytes out = Cat({Text("TAG"), field(title, 30), field(artist, 30), field(album, 30), field(year, 4), c});
  if (track >= 0) out.push_back(static_cast<std::uint8_t>(track));
  out.push_back(static_cast<std::uint8_t>(genre));
  return out;
}

class ID3V1 : public ::testing::Test {
 protected:
  // The file has to exist before activation, which reads it. A failed ASSERT leaves only this
  // helper, so the calling test still runs on.
  void Open(const test::Bytes& content) {
    test::WriteFile(path_, content);
    engine_.SetFileName(path_);
    engine_.SetActive(true);
    ASSERT_TRUE(engine_.Active());
  }
  // Reads from disk, not from the engine, so it shows what was really written. The file must hold
  // at least 128 bytes, or the start iterator would lie before its beginning.
  test::Bytes LastTrailer() {
    const test::Bytes file = test::ReadFile(path_);
    return test::Bytes(file.end() - 128, file.end());
  }
  // Declaration order matters: path_ is initialised from dir_, and destruction in reverse order
  // ends engine_ before dir_.
  support::TempDir dir_{"id3"};
  std::filesystem::path path_ = dir_ / "a.mp3";
  TID3Engine engine_;
};

TEST_F(ID3V1, GenresAreTheEightyListedTexts) {
  EXPECT_EQ(ID3V1Genres.size(), 80u);
  EXPECT_EQ(ID3V1Genres[0], "(0) Blues");
  EXPECT_EQ(ID3V1Genres[17], "(17) Rock");
  EXPECT_EQ(ID3V1Genres[62], "(62) Pop/Funk");
  EXPECT_EQ(ID3V1Genres[7], "(7) Hip-Hop");
  EXPECT_EQ(ID3V1Genres[79], "(79) Hard Rock");
  for (std::size_t i = 0; i < ID3V1Genres.size(); ++i) {
    std::string number = std::to_string(i);
    number.insert(number.begin(), '(');
    number.push_back(')');
    // The text up to the first blank must be the entry's own index, so "(17) Rock" gives "(17)" at
    // index 17. A genre byte can therefore be used directly as an index.
    EXPECT_EQ(ID3V1Genres[i].substr(0, ID3V1Genres[i].find(' ')), number);
  }
}

TEST_F(ID3V1, ReadingFillsTheFieldsAndPreparesAnUpdateTag) {
  Open(Cat({test::FakeAudio(500), Trailer("  Word  ", "abc\0def", "Album", "2024", Text("Note"), 7, 17)}));
  EXPECT_EQ(engine_.Title(), "Word");
  EXPECT_EQ(engine_.Artist(), "abc");
  EXPECT_EQ(engine_.Album(), "Album");
  EXPECT_EQ(engine_.Year(), "2024");
  EXPECT_EQ(engine_.Track(), "7");
  EXPECT_EQ(engine_.Genre(), "(17) Rock");
  std::vector<std::string> ids;
  for (int i = 0; i < engine_.Frames.Count(); ++i) ids.push_back(engine_.Frames[i].Name());
  // The year also as the 2.4 recording time, which TagLib-based readers show.
  EXPECT_EQ(ids, (std::vector<std::string>{"TALB", "TPE1", "TIT2", "TYER", "TDRC", "COMM", "TRCK", "TCON"}));
  const auto comment = ReadCommentFrame(*engine_.Frames.FindFrame("COMM"));
  // Fatal, because the lines below dereference the result.
  ASSERT_TRUE(comment);
  EXPECT_EQ(comment->Language, "ENG");
  EXPECT_EQ(comment->Description, "MAIN");
  EXPECT_EQ(comment->Text, "Note");
  EXPECT_TRUE(engine_.Header.ExtendedHeaderPresent);
  EXPECT_TRUE(engine_.Header.ExtendedHeader.TagIsAnUpdate);
  EXPECT_EQ(engine_.Padding(), 250);
  // The frames above were built from the trailer alone and exist only in memory.
  EXPECT_EQ(engine_.TagLength(), 0u) << "the file holds no ID3v2 tag";
  EXPECT_EQ(engine_.Header.Size(), -1);
}

TEST_F(ID3V1, ReadingTrackAndGenreBytes) {
  const struct {
    const char* name;
    int track, genre;
    std::string expectTrack, expectGenre;
  } cases[] = {
      {"track 0", 0, 0, "0", "(0) Blues"},
      {"last listed genre", 255, 79, "255", "(79) Hard Rock"},
      {"genre 80 keeps the field", 1, 80, "1", ""},
      {"genre 255 keeps the field", 1, 255, "1", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ends the previous case before its file is replaced. Genre 80 follows genre 79 and expects an
    // empty text, so a genre left over from the case before would show up here.
    engine_.SetActive(false);
    Open(Cat({test::FakeAudio(10), Trailer("t", "", "", "", {}, c.track, c.genre)}));
    EXPECT_EQ(engine_.Track(), c.expectTrack);
    EXPECT_EQ(engine_.Genre(), c.expectGenre);
    EXPECT_EQ(engine_.Frames.FindFrame("TCON") != nullptr, !c.expectGenre.empty());
  }
}

TEST_F(ID3V1, Version10CommentRunsIntoTheTrackByte) {
  // A 30-character comment: byte 125 is not zero, so byte 126 is text.
  Open(Cat({test::FakeAudio(10), Trailer("t", "", "", "", Text("123456789012345678901234567890"), -1, 2)}));
  // The last character, '0', sits in byte 126. Taken as a track number it would read as 48, so the
  // "0" expected below shows that it was left to the comment.
  EXPECT_EQ(ReadCommentFrame(*engine_.Frames.FindFrame("COMM"))->Text, "123456789012345678901234567890");
  EXPECT_EQ(engine_.Track(), "0");
}

TEST_F(ID3V1, TextsAreLatin1) {
  Open(Cat({test::FakeAudio(10), Trailer("Gr\xFC\xDF", "", "", "", {}, 0, 0)}));
  EXPECT_EQ(engine_.Title(), "Gr\xC3\xBC\xC3\x9F");
  // The literal is split because 'a' is a hexadecimal digit and would otherwise be taken into the
  // \x96 escape. The two UTF-8 bytes are one character, so one '?' is expected.
  engine_.SetArtist("\xD0\x96" "ar");  // Ж has no Latin-1 form
  engine_.WriteID3V1Tag();
  const test::Bytes t = LastTrailer();
  EXPECT_EQ(test::Bytes(t.begin() + 3, t.begin() + 8), B({'G', 'r', 0xFC, 0xDF, 0}));
  EXPECT_EQ(test::Bytes(t.begin() + 33, t.begin() + 37), B({'?', 'a', 'r', 0}));
}

TEST_F(ID3V1, EachReadAddsAnotherComment) {
  Open(Cat({test::FakeAudio(10), Trailer("t", "", "", "", {}, 0, 0)}));
  // Open has already read the trailer once, so this second read makes two COMM frames, even though
  // the comment is empty.
  engine_.ReadID3V1Tag();
  EXPECT_EQ(engine_.FrameCount("COMM"), 2);
}

TEST_F(ID3V1, NoTrailerChangesNothing) {
  Open(test::FakeAudio(100));  // shorter than a trailer
  EXPECT_EQ(engine_.Frames.Count(), 0);
  EXPECT_FALSE(engine_.Header.ExtendedHeaderPresent);
  EXPECT_EQ(engine_.Padding(), 0);
  engine_.SetActive(false);
  // "TAX" plus 125 bytes is exactly 128, so it stands where "TAG" would be and differs in the last
  // letter alone.
  Open(Cat({test::FakeAudio(300), Text("TAX"), test::Bytes(125, 'x')}));
  EXPECT_EQ(engine_.Frames.Count(), 0);
}

TEST_F(ID3V1, WritingTrackAndGenre) {
  const struct {
    const char* name;
    std::string track, genre;
    int trackByte, genreByte;
  } cases[] = {
      {"number in parentheses", "7", "(17) Rock", 7, 17},
      {"empty texts: no genre", "", "", 0, 255},
      {"bare genre name from the list", "1", "rock", 1, 17},
      {"name with blanks from the list", "1", "Pop / Funk", 1, 62},
      {"name not in the list: no genre", "1", "Shoegaze", 1, 255},
      {"letter in parentheses: no genre", "1", "(x) Rock", 1, 255},
      {"a track or genre beyond a byte is none", "300", "(300)", 0, 255},
      {"a negative track or genre is none", "-1", "(-1)", 0, 255},
      {"a total beyond a byte leaves the track", "12/300", "", 12, 255},
      {"spelled as players spell it", "1", "Hip-Hop", 1, 7},
      {"any case, any punctuation", "1", "hip hop", 1, 7},
      {"Jazz+Funk", "1", "Jazz+Funk", 1, 29},
      {"Pop/Funk", "1", "Pop/Funk", 1, 62},
      {"Lo-Fi", "1", "lo-fi", 1, 71},
      {"Trip-Hop", "1", "Trip-Hop", 1, 27},
      {"Rock & Roll", "1", "Rock & Roll", 1, 78},
      {"punctuation alone is no genre", "1", "-/+", 1, 255},
      {"closing before opening: no genre", "1", ")17(", 1, 255},
      {"hexadecimal", "$1F", "(0x10)", 31, 16},
      {"leading blanks are skipped", "  9", "( 5)", 9, 5},
      {"trailing text is no number", "9a", "(5x)", 0, 255},
      {"track with a total", "3/12", "(2)", 3, 2},
  };
  Open(test::FakeAudio(1000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both fields are set in each pass, so nothing carries over between cases on the one open
    // file. An unusable track is written as 0 and an unusable genre as 255.
    engine_.SetTrack(c.track);
    engine_.SetGenre(c.genre);
    engine_.WriteID3V1Tag();
    const test::Bytes t = LastTrailer();
    EXPECT_EQ(t[126], c.trackByte);
    EXPECT_EQ(t[127], c.genreByte);
  }
  // 1000 bytes of audio plus one trailer of 128, however many cases ran.
  EXPECT_EQ(test::ReadFile(path_).size(), 1128u) << "later writes replace the first trailer";
}

TEST_F(ID3V1, WritingCutsEachFieldToItsWidth) {
  Open(test::FakeAudio(1000));
  engine_.SetTitle("1234567890123456789012345678901234567890");
  engine_.SetArtist("Artist");
  engine_.SetAlbum("Album");
  engine_.SetYear("20245");
  engine_.AddComment("", "never written", "eng");
  engine_.WriteID3V1Tag();
  EXPECT_EQ(LastTrailer(), Cat({Text("TAG"),
                                Text("123456789012345678901234567890"),     // 30, no terminator
                                Text("Artist"), test::Bytes(24, 0),
                                Text("Album"), test::Bytes(25, 0),
                                Text("2024"),
                                test::Bytes(29, 0),                         // comment: never written
                                B({0}),                                     // track
                                B({255})}));                                // genre: none
}

TEST_F(ID3V1, WriteThenReadGivesTheFieldsBack) {
  Open(test::FakeAudio(1000));
  engine_.SetTitle("  A title  ");
  engine_.SetArtist("An artist");
  engine_.SetAlbum("An album");
  engine_.SetYear("1999");
  engine_.SetTrack("12");
  engine_.SetGenre("(79) Hard Rock");
  engine_.WriteID3V1Tag();
  // Reactivating makes the values below come from the file instead of from the setters.
  engine_.SetActive(false);
  engine_.SetActive(true);
  EXPECT_EQ(engine_.Title(), "A title");
  EXPECT_EQ(engine_.Artist(), "An artist");
  EXPECT_EQ(engine_.Album(), "An album");
  EXPECT_EQ(engine_.Year(), "1999");
  EXPECT_EQ(engine_.Track(), "12");
  EXPECT_EQ(engine_.Genre(), "(79) Hard Rock");
  EXPECT_EQ(ReadCommentFrame(*engine_.Frames.FindFrame("COMM"))->Text, "");
}

TEST_F(ID3V1, TrailerBytesInsideTheID3v2TagAreNotOverwritten) {
  // A tag that runs to the end of the file, with "TAG" 128 bytes before the
  // end inside a frame: found by fuzzing. The trailer goes after it.
  const test::Bytes payload = Cat({B({0}), Text("x"), Text("TAG"), test::Bytes(200, 'q')});
  const test::Bytes file = test::Tag24(test::Frame24("TIT2", payload));
  Open(file);
  // With this flag set, Commit writes the trailer as well as the ID3v2 tag.
  engine_.WriteID3V1 = true;
  engine_.Commit();
  const test::Bytes after = test::ReadFile(path_);
  // Exactly 128 more bytes means the trailer was appended. The check is fatal because the next
  // line slices the result by the old size.
  ASSERT_EQ(after.size(), file.size() + 128);
  EXPECT_EQ(test::Bytes(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(file.size())), file);
  engine_.SetActive(false);
  engine_.SetActive(true);
  EXPECT_EQ(engine_.Frames[0].Data.Content(), payload);
}

}  // namespace
}  // namespace id3
