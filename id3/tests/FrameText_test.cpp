/*
 * Exercises the text side of the engine, from the payload of a single frame up to the named
 * fields. The free functions are tested on memory streams: reading goes by the leading encoding
 * byte and yields UTF-8, and writing puts that byte first. The fixture's tests then set fields on
 * an active engine and look at the frames left in its list, where position shows the order of
 * creation. The last test repeats such calls on an engine that was never activated.
 */
#include <gtest/gtest.h>

#include "TestFiles.h"
#include "id3/ID3Engine.h"

namespace id3 {
namespace {

using test::B;
using test::Cat;
using test::Text;

// An engine over a small file without a tag, so the named fields work.
class ActiveEngine : public ::testing::Test {
 protected:
  // The file is written before the engine is activated on it. A failed ASSERT here makes gtest
  // skip the test body, so no test runs on an inactive engine.
  void SetUp() override {
    test::WriteFile(dir_ / "a.mp3", test::FakeAudio(1000));
    engine_.SetFileName(dir_ / "a.mp3");
    engine_.SetActive(true);
    ASSERT_TRUE(engine_.Active());
  }
  // Declared before the engine so that it is destroyed after it: the engine is gone by the time
  // the directory object cleans up.
  support::TempDir dir_{"id3"};
  TID3Engine engine_;
};

TEST(ReadFrameText, DecodesByTheEncodingByteAndTrims) {
  // Expected text is UTF-8 whatever the source encoding. The surrogate pair D83D DE00, for
  // example, is U+1F600 and reads as F0 9F 98 80. In the UTF-16 cases, terminators are sought on
  // whole units counted from the start of the text: 01 00 00 41 is U+0100 followed by "A",
  // although two zeros touch.
  const struct {
    const char* name;
    test::Bytes payload;
    std::string text;
    std::uint8_t encoding;
  } cases[] = {
      {"empty payload", {}, "", 0},
      {"encoding byte only", B({0}), "", 0},
      {"Latin-1, blanks around", Cat({B({0}), Text("  x  ")}), "x", 0},
      {"Latin-1 above 127", B({0, 'c', 'a', 'f', 0xE9}), "caf\xC3\xA9", 0},
      {"UTF-8 with terminator", Cat({B({3}), Text("Ab"), B({0})}), "Ab", 3},
      {"UTF-8 Cyrillic", Cat({B({3}), Text("\xD0\x96")}), "\xD0\x96", 3},
      {"UTF-16 little-endian BOM", B({1, 0xFF, 0xFE, 0x16, 0x04, 0x00, 0x00}), "\xD0\x96", 1},
      {"UTF-16 big-endian BOM", B({1, 0xFE, 0xFF, 0x04, 0x16}), "\xD0\x96", 1},
      {"UTF-16 surrogate pair", B({1, 0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80", 1},
      {"UTF-16BE without BOM", B({2, 0x00, 'H', 0x00, 'i'}), "Hi", 2},
      {"UTF-16 odd last byte dropped", B({2, 0x00, 'H', 0x00}), "H", 2},
      // A 0x00 0x00 pair that straddles two characters is no terminator.
      {"UTF-16 zero bytes across a unit boundary", B({2, 0x01, 0x00, 0x00, 0x41}), "\xC4\x80" "A", 2},
      {"multiple values, each with its BOM", B({1, 0xFF, 0xFE, 'a', 0, 0, 0, 0xFE, 0xFF, 0, 'b'}),
       std::string("a\0b", 3), 1},
      {"multiple Latin-1 values", Cat({B({0}), Text("a"), B({0}), Text("b"), B({0})}), std::string("a\0b", 3), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream s(c.payload);
    // Starting at the end shows that the reader goes to the beginning by itself. It also rewinds
    // afterwards, as the last expectation of the loop checks.
    s.SetPosition(s.Size());
    const FrameText t = ReadFrameText(s);
    EXPECT_EQ(t.Text, c.text);
    // An empty payload has no encoding byte, so only its text is compared.
    if (!c.payload.empty()) {
      EXPECT_EQ(t.Encoding, c.encoding);
    }
    EXPECT_EQ(s.Position(), 0u);
  }
}

TEST(WriteFrameText, EncodesIntoTheGivenEncoding) {
  // The ë fits ISO-8859-1 and Ж does not, so encoding 0 has to write a question mark for the
  // latter while the other three keep it.
  const std::string text = "Zo\xC3\xAB \xD0\x96";  // Zoë Ж
  const struct {
    std::uint8_t encoding;
    test::Bytes payload;
  } cases[] = {
      {0, Cat({B({0}), Text("Zo"), B({0xEB}), Text(" ?")})},
      {1, B({1, 0xFF, 0xFE, 'Z', 0, 'o', 0, 0xEB, 0, ' ', 0, 0x16, 0x04})},
      {2, B({2, 0, 'Z', 0, 'o', 0, 0xEB, 0, ' ', 0x04, 0x16})},
      {3, Cat({B({3}), Text(text)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.encoding));
    // The old content is longer than each expected payload, so bytes left over from it would show
    // up in the comparison.
    MemoryStream s(B({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}));
    WriteFrameText(c.encoding, text, s);
    EXPECT_EQ(s.Content(), c.payload);
    EXPECT_EQ(s.Position(), 0u);
    // Encoding 0 has already lost Ж to the question mark and cannot give the text back.
    if (c.encoding != 0) {
      EXPECT_EQ(ReadFrameText(s).Text, text);
    }
  }
}

// The limit is U+00FF: ÿ (C3 BF) still gives 0, the euro sign U+20AC gives 3. Bytes that are not
// valid UTF-8 are first taken as Windows-1252, where E9 is é and fits, but 93 is the quote U+201C
// and does not.
TEST(TextEncodingFor, Latin1WhenEveryCharacterFitsElseUtf8) {
  const struct {
    const char* name;
    std::string text;
    std::uint8_t encoding;
  } cases[] = {
      {"ASCII", "Hello", 0},
      {"Latin-1", "Caf\xC3\xA9 \xC3\xBF", 0},
      {"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8", 3},
      {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC", 3},
      {"emoji", "\xF0\x9F\x8E\xB5", 3},
      {"euro sign (not in ISO-8859-1)", "\xE2\x82\xAC", 3},
      {"invalid UTF-8 is read as Windows-1252", "caf\xE9 \xFF\xFE", 0},
      {"a Windows-1252 quote is beyond ISO-8859-1", "\x93quoted\x94", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TextEncodingFor(c.text), c.encoding);
  }
}

TEST_F(ActiveEngine, TextFieldsStoreLatin1WhenTheyCanAndUtf8Otherwise) {
  engine_.SetTitle("Caf\xC3\xA9");
  engine_.SetArtist("\xE6\x97\xA5\xE6\x9C\xAC");
  // Title was set first, so it is frame 0 and the artist is frame 1. The encoding is chosen per
  // frame: the artist's need for UTF-8 does not affect the title.
  EXPECT_EQ(engine_.Frames[0].Data.Content(), B({0, 'C', 'a', 'f', 0xE9}));
  EXPECT_EQ(engine_.Frames[1].Data.Content(), Cat({B({3}), Text("\xE6\x97\xA5\xE6\x9C\xAC")}));
  EXPECT_EQ(engine_.Title(), "Caf\xC3\xA9");
  EXPECT_EQ(engine_.Artist(), "\xE6\x97\xA5\xE6\x9C\xAC");
}

TEST_F(ActiveEngine, EmptyTitleStillMakesAFrame) {
  engine_.SetTitle("");
  ASSERT_EQ(engine_.Frames.Count(), 1);
  EXPECT_EQ(engine_.Frames[0].Name(), "TIT2");
  // Setting an empty text is not a removal: the frame remains with just its encoding byte.
  EXPECT_EQ(engine_.Frames[0].Data.Content(), B({0}));
  EXPECT_EQ(engine_.Title(), "");
}

TEST_F(ActiveEngine, SettingAFieldAgainChangesTheSameFrameInPlace) {
  engine_.SetTitle("one");
  engine_.SetArtist("a");
  engine_.SetTitle("two");
  // FrameIds gives the ID and the payload size, so TIT2:4 is the encoding byte plus "two". The
  // title keeps its place ahead of the artist.
  EXPECT_EQ(test::FrameIds(engine_), (std::vector<std::string>{"TIT2:4", "TPE1:2"}));
  EXPECT_EQ(engine_.Title(), "two");
}

TEST_F(ActiveEngine, SettingAFieldLeavesOneFrameWithTheId) {
  // Two TPE1 frames, as some taggers write one per artist: readers that
  // show every frame would show the old value beside the new one.
  engine_.SetArtist("old one");
  engine_.SetTitle("t");
  // The copy goes to the end, giving TPE1, TIT2, TPE1. Setting the artist must then reuse the
  // first TPE1 and drop the later one, leaving TIT2 in second place.
  engine_.Frames.Add().Assign(engine_.Frames[0]);
  engine_.SetArtist("new");
  EXPECT_EQ(test::FrameIds(engine_), (std::vector<std::string>{"TPE1:4", "TIT2:2"}));
  EXPECT_EQ(engine_.Artist(), "new");
}

TEST_F(ActiveEngine, YearAlsoGivesTheRecordingTimeWhereThereIsNone) {
  engine_.SetYear("1999");
  // Both hold five bytes: the encoding byte and the four digits.
  EXPECT_EQ(test::FrameIds(engine_), (std::vector<std::string>{"TYER:5", "TDRC:5"}));
  engine_.SetTextFrame("TDRC", "1999-12-31");
  engine_.SetYear("2000");
  EXPECT_EQ(engine_.GetTextFrame("TDRC"), "1999-12-31") << "an existing date is the caller's to change";
  engine_.SetYear("around 2000");
  // Index 1 is TDRC, behind TYER. It has to go first, because an existing recording time would be
  // left alone and the next call would then show nothing about the text MMXX.
  engine_.Frames.Delete(1);
  engine_.SetYear("MMXX");
  EXPECT_EQ(engine_.FrameCount("TDRC"), 0) << "no timestamp from a text that is no year";

  // A tag from another tagger has only the recording time.
  engine_.Frames.Clear();
  engine_.SetTextFrame("TDRC", "2001-05-06T07:08");
  // With no TYER left, the year is the first four characters of the recording time.
  EXPECT_EQ(engine_.Year(), "2001");
}

TEST_F(ActiveEngine, NamedFieldsUseTheirFrames) {
  engine_.SetTitle("1");
  engine_.SetSubTitle("2");
  engine_.SetArtist("3");
  engine_.SetAlbum("4");
  // "5" is no four-digit year, so no TDRC is added and the list below has one frame per setter. A
  // real year here would put a tenth ID in it.
  engine_.SetYear("5");
  engine_.SetGenre("(17) Rock");
  engine_.SetComposer("7");
  engine_.SetEncodedBy("8");
  engine_.SetTrack("9");
  std::vector<std::string> ids;
  for (int i = 0; i < engine_.Frames.Count(); ++i) ids.push_back(engine_.Frames[i].Name());
  EXPECT_EQ(ids, (std::vector<std::string>{"TIT2", "TIT3", "TPE1", "TALB", "TYER", "TCON", "TCOM", "TENC", "TRCK"}));
  EXPECT_EQ(engine_.Genre(), "(17) Rock");
  EXPECT_EQ(engine_.Track(), "9");
}

TEST_F(ActiveEngine, CommentPayloadAndCount) {
  // The result is the index of the new frame, hence 0 here and 1 for the second call with the same
  // arguments.
  EXPECT_EQ(engine_.AddComment("", "Hello", "NLD"), 0);
  EXPECT_EQ(engine_.Frames[0].Data.Content(), B({0x00,                    // ISO-8859-1
                                                 0x4E, 0x4C, 0x44,        // NLD
                                                 0x00,                    // empty description
                                                 0x48, 0x65, 0x6C, 0x6C, 0x6F, 0x00}));
  EXPECT_EQ(engine_.AddComment("", "Hello", "NLD"), 1) << "a new frame on every call";
  EXPECT_EQ(engine_.FrameCount("COMM"), 2);
}

TEST_F(ActiveEngine, CommentWithTextOutsideLatin1IsUtf8AsAWhole) {
  // The description alone would fit ISO-8859-1, but a comment has one encoding byte for both
  // strings, so the Cyrillic text moves both to UTF-8. The language code is outside that choice
  // and stays three plain characters.
  engine_.AddComment("d\xC3\xA9", "\xD0\x96", "rus");
  EXPECT_EQ(engine_.Frames[0].Data.Content(),
            Cat({B({3}), Text("rus"), Text("d\xC3\xA9"), B({0}), Text("\xD0\x96"), B({0})}));
  const auto fields = ReadCommentFrame(engine_.Frames[0]);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->Language, "rus");
  EXPECT_EQ(fields->Description, "d\xC3\xA9");
  EXPECT_EQ(fields->Text, "\xD0\x96");
}

TEST_F(ActiveEngine, PicturePayload) {
  const test::Bytes jpeg = B({0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3});
  MemoryStream picture(jpeg);
  // Copying from the current position would lose the first three bytes of the picture.
  picture.SetPosition(3);
  EXPECT_EQ(engine_.AddPicture("image/jpeg", "", 0, picture), 0);
  EXPECT_EQ(picture.Position(), picture.Size()) << "read from its start, left at its end";
  const test::Bytes& data = engine_.Frames[0].Data.Content();
  // 14 is the encoding byte, ten characters of MIME type and their terminator, the picture type,
  // and the terminator of the empty description.
  EXPECT_EQ(data.size(), 14 + jpeg.size());
  EXPECT_EQ(data, Cat({B({0}), Text("image/jpeg"), B({0}), B({0}), B({0}), jpeg}));
  picture.SetPosition(0);
  picture.Write(B({0, 0, 0}));
  EXPECT_EQ(engine_.Frames[0].Data.Content(), data) << "the picture was copied";

  EXPECT_EQ(engine_.AddPicture("image/png", "Cover", 3, jpeg), 1);
  const auto fields = ReadPictureFrame(engine_.Frames[1]);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->MimeType, "image/png");
  EXPECT_EQ(fields->PictureType, 3);
  EXPECT_EQ(fields->Description, "Cover");
  EXPECT_EQ(fields->Picture, jpeg);
}

TEST(FrameParsers, Utf16CommentAndPictureDescriptions) {
  TID3Frames_Item comm;
  // No name is set on these frames: the comment and picture readers go by the payload alone.
  // Description and text each bring their own byte order mark, and each ends in a two-byte
  // terminator.
  comm.Data.Assign(B({1, 'e', 'n', 'g', 0xFF, 0xFE, 'd', 0, 0, 0, 0xFF, 0xFE, 't', 0, 0, 0}));
  const auto c = ReadCommentFrame(comm);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Description, "d");
  EXPECT_EQ(c->Text, "t");

  TID3Frames_Item apic;
  // The description's terminator is followed directly by two zeros that belong to the picture. The
  // reader must consume exactly one terminator, or the picture would shrink to D8.
  apic.Data.Assign(Cat({B({1}), Text("image/jpeg"), B({0, 3}), B({0xFF, 0xFE, 'x', 0, 0, 0}), B({0x00, 0x00, 0xD8})}));
  const auto p = ReadPictureFrame(apic);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Description, "x");
  EXPECT_EQ(p->Picture, B({0x00, 0x00, 0xD8})) << "picture bytes that start with zeros are kept";

  TID3Frames_Item tooShort;
  // Two bytes cannot hold the encoding and a three-character language, so the reader returns an
  // empty result rather than partial fields.
  tooShort.Data.Assign(B({0, 'e'}));
  EXPECT_FALSE(ReadCommentFrame(tooShort));
}

// An ID without a table entry, such as APIC or ZZZZ, is its own display name, and a frame with no
// ID shows the class name.
TEST(DisplayName, FromTheFrameNameTable) {
  const struct {
    std::string id;
    std::string name;
  } cases[] = {
      {"COMM", "Comments"}, {"TIT2", "Title"}, {"APIC", "APIC"}, {"", "TID3Frames_Item"},
      {"TPE1", "Lead performer(s)/Soloist(s)"}, {"WXXX", "User defined URL link frame"}, {"ZZZZ", "ZZZZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    TID3Frames_Item f;
    f.SetName(c.id);
    EXPECT_EQ(f.DisplayName(), c.name);
  }
  // Entries have the form ID=name. The first and last are also looked up in the cases above, so a
  // search that misses either end of the table fails.
  EXPECT_EQ(FrameNames.front(), "COMM=Comments");
  EXPECT_EQ(FrameNames.back(), "WXXX=User defined URL link frame");
}

TEST(InactiveEngine, NamedOperationsDoNothing) {
  TID3Engine engine;
  engine.SetTitle("x");
  EXPECT_EQ(engine.Title(), "");
  // -1 tells the caller that no frame was added, since 0 is a valid index.
  EXPECT_EQ(engine.AddComment("", "c", "eng"), -1);
  EXPECT_EQ(engine.AddPicture("image/jpeg", "", 0, B({1})), -1);
  EXPECT_EQ(engine.Frames.Count(), 0);
  // This engine has no file name either. The calls from here on have no expectation of their own:
  // they pass by returning without an exception.
  engine.Commit();
  engine.EraseTag();
  engine.Rollback();
  engine.ReadID3V1Tag();
  engine.WriteID3V1Tag();
}

}  // namespace
}  // namespace id3
