// The engine's tags against real readers and writers: mutagen (both ways),
// TagLib, ffprobe, and id3dump against mutagen's view of the same file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "id3/ID3Engine.h"
#include "id3/tests/TestFiles.h"
#include "tests/support/Peers.h"

namespace id3 {
namespace {

using test::B;
using test::Bytes;
using test::Cat;

// ---- Running the peers ---------------------------------------------------------

using support::Quote;
using support::RunCommand;

bool HaveMutagen() { return support::HavePythonModule("mutagen"); }
#define REQUIRE_MUTAGEN() REQUIRE_PEER(HaveMutagen(), "mutagen (/usr/bin/python3 with python3-mutagen)")

// The environment wins over the path compiled in, so one binary can be pointed at another folder
// of tools. A variable that is set but empty counts as set.
std::string BinDir() {
  const char* dir = std::getenv("MP3ENC_BIN_DIR");
  return dir ? dir : ID3_PEER_BIN_DIR;
}
std::string TagLibReader() { return BinDir() + "/taglib_read"; }

// Runs the peer script with a command word, the file and a JSON description. Quoting keeps the
// JSON one shell argument although it holds spaces, double quotes and, in one case, an apostrophe.
// The command word goes in bare, so it must be plain.
support::CommandResult Mutagen(const std::string& command, const std::filesystem::path& file, const std::string& json) {
  return RunCommand(Quote(support::kPython) + " " + Quote(ID3_PEER_SCRIPT) + " " + command + " " + Quote(file) + " " +
                    Quote(json));
}

// ---- Expected tags as JSON ------------------------------------------------------

std::string Json(std::string_view text) {
  std::string out = "\"";
  // The unsigned type matters: where char is signed, the bytes of UTF-8 text from 0x80 up would be
  // negative, pass the test for control characters and be escaped. This way C3 A9 goes through
  // unchanged as é.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The items must already be JSON, as they are joined without quoting. That lets lists nest: a list
// of frames is a JsonList of strings that are JsonLists themselves. No items give [].
std::string JsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}

std::string TextFrame(std::string_view id, std::string_view text) { return JsonList({Json(id), Json(text)}); }
std::string CommentFrame(std::string_view lang, std::string_view desc, std::string_view text) {
  return JsonList({Json("COMM"), Json(lang), Json(desc), Json(text)});
}
std::string PictureFrame(std::string_view mime, int type, std::string_view desc, std::size_t size) {
  // The type and the size go in as bare numbers, and the picture is described by its size alone.
  // Its bytes follow from PictureBytes, so they need not pass through the command line.
  return JsonList({Json("APIC"), Json(mime), std::to_string(type), Json(desc), std::to_string(size)});
}

// The picture bytes the mutagen side writes for a given size.
Bytes PictureBytes(std::size_t size) {
  Bytes out(size);
  // The values run 3, 10, 17 and so on, and at i = 36 wrap from 255 to 4. The pattern repeats only
  // every 251 bytes, so a block lost or moved by a power of two shows up. No byte reaches 0xFF, so
  // unsynchronisation has nothing to change in it.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251);
  return out;
}

// Silent MPEG-1 Layer III frames: 128 kbit/s, 44.1 kHz, every side-info
// bit zero. Players and ffprobe take them as real audio.
Bytes SilentMp3(int frames) {
  // Four header bytes and 413 zeros make 417, the length of an unpadded frame at this rate: 144 *
  // 128000 / 44100 is 417.96, rounded down. With another length a reader would not find the next
  // header where it looks for it.
  Bytes frame = Cat({B({0xFF, 0xFB, 0x90, 0x64}), Bytes(413, 0)});
  Bytes out;
  for (int i = 0; i < frames; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

// Gives each test its own folder and the same audio. The tests put a tag in front of that audio
// and then check that the bytes behind the tag have not changed.
class Peer : public ::testing::Test {
 protected:
  std::filesystem::path Path(const char* name) const { return dir_ / name; }
  support::TempDir dir_{"id3"};
  // 120 frames of 417 bytes, 50,040 in all. The mp3val check below looks for the number 120 in its
  // text, so the two must change together.
  const Bytes audio_ = SilentMp3(120);
};

// ---- Ours, read by mutagen, TagLib and ffprobe ----------------------------------------

struct TextCase {
  const char* name;
  std::string title, artist, album, comment;
};

class OurTags : public Peer, public ::testing::WithParamInterface<TextCase> {};

TEST_P(OurTags, ReadByEveryPeerWithTheSameValues) {
  REQUIRE_MUTAGEN();
  const TextCase& c = GetParam();
  const auto file = Path("ours.mp3");
  test::WriteFile(file, audio_);
  // Large enough that a plain and a sync-safe size differ: 102,400 is 00 01 90 00 as a plain
  // number and 00 06 20 00 in the seven-bit digits ID3v2.4 uses. A reader or writer mixing them up
  // would miss the next frame.
  const Bytes picture = PictureBytes(100 * 1024);
  {
    // The block ends the engine's life before any peer opens the file, so the peers see what is
    // left on disk once the engine is done with it.
    TID3Engine tag;
    tag.SetFileName(file);
    tag.SetActive(true);
    tag.SetTitle(c.title);
    tag.SetArtist(c.artist);
    tag.SetAlbum(c.album);
    tag.SetYear("2024");
    tag.SetGenre("Rock");
    tag.SetComposer(c.artist);
    tag.AddComment("", c.comment, "NLD");
    tag.SetEncodedBy("Morvell's MP3 Encoder");
    tag.AddPicture("image/jpeg", "", 0, picture);
    tag.Commit();
    const Bytes written = test::ReadFile(file);
    // The hash starts at TagLength(), so it fails both when the audio was altered and when the
    // reported tag length is off by a byte.
    EXPECT_EQ(test::Hash(written, tag.TagLength()), test::Hash(audio_)) << "audio after the tag";
  }

  // The single SetYear call is expected as two frames, TYER for older readers and TDRC for those
  // of 2.4. The composer carries the artist's text, so TCOM is tried with the same characters.
  const std::string expected =
      "{\"version\":4,\"year\":\"2024\",\"frames\":" +
      JsonList({TextFrame("TIT2", c.title), TextFrame("TPE1", c.artist), TextFrame("TALB", c.album),
                TextFrame("TYER", "2024"), TextFrame("TDRC", "2024"), TextFrame("TCON", "Rock"),
                TextFrame("TCOM", c.artist), CommentFrame("NLD", "", c.comment),
                TextFrame("TENC", "Morvell's MP3 Encoder"), PictureFrame("image/jpeg", 0, "", picture.size())}) +
      "}";
  const support::CommandResult m = Mutagen("expect", file, expected);
  EXPECT_EQ(m.status, 0) << m.out;

  const std::string taglib = TagLibReader();
  if (std::filesystem::exists(taglib)) {
    const support::CommandResult t = RunCommand(Quote(taglib) + " " + Quote(file.string()));
    ASSERT_EQ(t.status, 0) << t.out;
    // The output is searched as text and not parsed, so the match depends on spacing: this helper
    // prints no space after the colon, while ffprobe, further down, prints one.
    EXPECT_NE(t.out.find("\"title\":" + Json(c.title)), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("\"artist\":" + Json(c.artist)), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("\"album\":" + Json(c.album)), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("\"comment\":" + Json(c.comment)), std::string::npos) << t.out;
    // TYER and TDRC both.
    EXPECT_NE(t.out.find("\"DATE\":[\"2024\",\"2024\"]"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("\"year\":2024"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("\"size\":" + std::to_string(picture.size())), std::string::npos) << t.out;
  } else {
    REQUIRE_PEER(false, "taglib_read (TagLib)");
  }

  REQUIRE_TOOL("ffprobe");
  const support::CommandResult f =
      RunCommand("ffprobe -v error -show_entries format_tags=title,artist,album,date -of json " + Quote(file.string()));
  ASSERT_EQ(f.status, 0) << f.out;
  EXPECT_NE(f.out.find("\"title\": " + Json(c.title)), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("\"artist\": " + Json(c.artist)), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("\"date\": \"2024\""), std::string::npos) << f.out;
}

// The Emoji row needs characters beyond U+FFFF, which take two units in UTF-16: U+1F3B5 is D83C
// DFB5. In new rows, remember that a hex escape swallows each hex digit after it, so a letter from
// a to f must not follow one directly. The name becomes part of the test's name and may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, OurTags,
    ::testing::Values(TextCase{"ASCII", "A Title", "An Artist", "An Album", "A comment"},
                      TextCase{"Latin1", "Caf\xC3\xA9 \xC3\xA0 la cr\xC3\xA8me", "Bj\xC3\xB6rk", "\xC3\x86on",
                               "\xC2\xA9 \xC3\x9F"},
                      TextCase{"Cyrillic", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82",
                               "\xD0\x9A\xD0\xB8\xD0\xBD\xD0\xBE", "\xD0\x93\xD1\x80\xD1\x83\xD0\xBF\xD0\xBF\xD0\xB0",
                               "\xD0\xBA\xD0\xBE\xD0\xBC\xD0\xBC\xD0\xB5\xD0\xBD\xD1\x82"},
                      TextCase{"CJK", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", "\xE5\xB7\x9D\xE4\xBA\x95",
                               "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4", "\xE4\xB8\xAD\xE6\x96\x87"},
                      TextCase{"Emoji", "\xF0\x9F\x8E\xB5 Song", "Band \xF0\x9F\x8E\xB8", "\xF0\x9F\x92\xBF",
                               "\xF0\x9F\x91\x8D"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

struct StructureCase {
  const char* name;
  // A plain function pointer, so a shape can be a lambda only if it captures nothing. It runs
  // after the title and the album are set and before the commit, which is why shapes may look up
  // TIT2 and TALB but no other frame.
  void (*shape)(TID3Engine&);
  // The version the peers must report. It does not set anything: a shape that writes 2.3 sets
  // Header.VersionNumber itself, and its row repeats the 3 here.
  int version = 4;
  // A composer the shape sets, after the title and the album.
  const char* composer = nullptr;
};

class OurStructures : public Peer, public ::testing::WithParamInterface<StructureCase> {};

TEST_P(OurStructures, ReadByMutagenAndTagLib) {
  REQUIRE_MUTAGEN();
  const auto file = Path("shaped.mp3");
  test::WriteFile(file, audio_);
  {
    TID3Engine tag;
    tag.SetFileName(file);
    tag.SetActive(true);
    tag.SetTitle("Shaped");
    // The repeated words give zlib something to shorten; a very short text could grow when
    // compressed.
    tag.SetAlbum("An album title long enough to be worth compressing, compressing, compressing");
    GetParam().shape(tag);
    tag.Commit();
    EXPECT_EQ(test::Hash(test::ReadFile(file), tag.TagLength()), test::Hash(audio_));
  }
  std::vector<std::string> frames = {
      TextFrame("TIT2", "Shaped"),
      TextFrame("TALB", "An album title long enough to be worth compressing, compressing, compressing")};
  // The composer is expected only where the row names one, and then mutagen must read back the
  // very text the shape set.
  if (GetParam().composer) frames.push_back(TextFrame("TCOM", GetParam().composer));
  const std::string expected =
      "{\"version\":" + std::to_string(GetParam().version) + ",\"frames\":" + JsonList(frames) + "}";
  const support::CommandResult m = Mutagen("expect", file, expected);
  EXPECT_EQ(m.status, 0) << m.out;

  const std::string taglib = TagLibReader();
  REQUIRE_PEER(std::filesystem::exists(taglib), "taglib_read (TagLib)");
  const support::CommandResult t = RunCommand(Quote(taglib) + " " + Quote(file.string()));
  EXPECT_NE(t.out.find("\"title\":\"Shaped\""), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("\"album\":\"An album title long"), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("\"id3v2\":{\"version\":" + std::to_string(GetParam().version)), std::string::npos) << t.out;

  // The stream behind the tag is still every frame of it, nothing in between.
  REQUIRE_TOOL("mp3val");
  const support::CommandResult v = RunCommand("mp3val " + Quote(file.string()));
  // mp3val is judged by its text: it must count all 120 frames and name the tag, with neither a
  // warning nor an error. A stray byte between the tag and the first frame would be a matter for
  // this check.
  EXPECT_NE(v.out.find("120 MPEG frames (MPEG 1 Layer III), +ID3v2"), std::string::npos) << v.out;
  EXPECT_EQ(v.out.find("WARNING"), std::string::npos) << v.out;
  EXPECT_EQ(v.out.find("ERROR"), std::string::npos) << v.out;
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, OurStructures,
    ::testing::Values(
        StructureCase{"CompressedFrame", [](TID3Engine& t) { t.Frames.FindFrame("TALB")->SetCompress(true); }},
        StructureCase{"ExtendedHeader",
                      [](TID3Engine& t) {
                        // None of these fields appear in the expected JSON. The point is that
                        // readers step over the extended header: it sits between the tag header
                        // and the first frame, so a wrong size in it would make them look for TIT2
                        // in the wrong place.
                        t.Header.ExtendedHeaderPresent = true;
                        t.Header.ExtendedHeader.TagIsAnUpdate = true;
                        t.Header.ExtendedHeader.SetCRCData(0x12345678);
                        t.Header.ExtendedHeader.TagRestricted = true;
                        t.Header.ExtendedHeader.TagRestrictions.FromByte(0x08);
                      }},
        StructureCase{"Footer", [](TID3Engine& t) { t.Header.FooterPresent = true; }},
        StructureCase{"Padding", [](TID3Engine& t) { t.SetPadding(4096); }},
        // Not the group byte: mutagen and TagLib 1.13 do not skip it, so a
        // grouped frame is lost to them however it is laid out.
        StructureCase{"FrameFlags",
                      [](TID3Engine& t) {
                        // The first two flags only change bits in the frame header. The data
                        // length indicator on TALB also puts four size bytes in front of the text,
                        // which a reader must skip and not show as part of the album.
                        t.Frames.FindFrame("TIT2")->ReadOnly = true;
                        t.Frames.FindFrame("TIT2")->TagAlterDiscardable = true;
                        t.Frames.FindFrame("TALB")->DataLengthIndicator = true;
                      }},
        // The same as ID3v2.3: its own frame headers, the extended header's
        // 2.3 form, and unsynchronisation of the whole tag (the composer's
        // U+00FF U+00E0 is FF E0 in ISO-8859-1, a false sync).
        StructureCase{"Version23CompressedFrame",
                      [](TID3Engine& t) {
                        // Version 2.3 marks compression with another bit than 2.4 and stores the
                        // uncompressed size as a plain 32-bit number, so this goes through a
                        // different frame layout than the 2.4 row.
                        t.Header.VersionNumber = 3;
                        t.Frames.FindFrame("TALB")->SetCompress(true);
                      },
                      3},
        StructureCase{"Version23ExtendedHeader",
                      [](TID3Engine& t) {
                        t.Header.VersionNumber = 3;
                        t.Header.ExtendedHeaderPresent = true;
                        t.Header.ExtendedHeader.SetCRCData(0);
                      },
                      3},
        StructureCase{"Version23Unsynchronised",
                      [](TID3Engine& t) {
                        t.Header.VersionNumber = 3;
                        // Unsynchronisation stores FF E0 as FF 00 E0, and the reader takes the
                        // zero out again. If either side missed its half, the composer would not
                        // match the string given at the end of this row.
                        t.SetComposer("\xC3\xBF\xC3\xA0");
                        t.Header.Unsynchronisation = true;
                      },
                      3, "\xC3\xBF\xC3\xA0"},
        StructureCase{"Version23FrameFlags",
                      [](TID3Engine& t) {
                        t.Header.VersionNumber = 3;
                        t.Frames.FindFrame("TIT2")->ReadOnly = true;
                        t.Frames.FindFrame("TIT2")->TagAlterDiscardable = true;
                      },
                      3}),
    [](const ::testing::TestParamInfo<StructureCase>& info) { return std::string(info.param.name); });

// ---- Mutagen's, read by us and committed back ------------------------------------------

struct MutagenCase {
  const char* name;
  int version;
  // The encoding byte of ID3 text: 0 is ISO-8859-1, 1 is UTF-16 with a byte order mark, 2 is
  // UTF-16BE and 3 is UTF-8. The last two came with 2.4, so the 2.3 rows use only 0 and 1.
  int encoding;
};

class MutagenTags : public Peer, public ::testing::WithParamInterface<MutagenCase> {};

TEST_P(MutagenTags, ReadByTheEngineAndCommittedWithoutLoss) {
  REQUIRE_MUTAGEN();
  const MutagenCase& c = GetParam();
  const auto file = Path("theirs.mp3");
  test::WriteFile(file, audio_);
  // Encoding 0 can hold nothing beyond U+00FF, so its title stops at é. The others mix Cyrillic, a
  // CJK character and an emoji, which needs a surrogate pair in the UTF-16 rows.
  const std::string title = c.encoding == 0 ? "Caf\xC3\xA9" : "\xD0\x9F\xD1\x80\xD0\xB8 \xE6\x97\xA5 \xF0\x9F\x8E\xB5";
  const std::string artist = c.encoding == 0 ? "Artist" : "\xC3\x84rtist \xD0\x96";
  const std::string comment = c.encoding == 0 ? "Comment" : "Kommentar \xE2\x9C\x93";
  const Bytes picture = PictureBytes(5000);
  const std::vector<std::string> frames = {
      TextFrame("TIT2", title), TextFrame("TPE1", artist), TextFrame("TALB", "Album"),
      CommentFrame("eng", "desc", comment), PictureFrame("image/png", 3, "Cover", picture.size()),
      JsonList({Json("TXXX"), Json("KEY"), Json("value")})};
  // The padding of 200 is asked for here and read back through tag.Padding() below, so the
  // engine's idea of where the frames end is tested along with their values.
  const std::string described = "{\"version\":" + std::to_string(c.version) + ",\"encoding\":" +
                                std::to_string(c.encoding) + ",\"padding\":200,\"frames\":" + JsonList(frames) + "}";
  const support::CommandResult w = Mutagen("write", file, described);
  ASSERT_EQ(w.status, 0) << w.out;

  {
    TID3Engine tag;
    tag.SetFileName(file);
    tag.SetActive(true);
    EXPECT_EQ(tag.Header.FileVersionNumber(), c.version);
    EXPECT_EQ(tag.Title(), title);
    EXPECT_EQ(tag.Artist(), artist);
    EXPECT_EQ(tag.Album(), "Album");
    EXPECT_EQ(tag.Padding(), 200);
    const auto comm = ReadCommentFrame(*tag.Frames.FindFrame("COMM"));
    ASSERT_TRUE(comm);
    EXPECT_EQ(comm->Language, "eng");
    EXPECT_EQ(comm->Description, "desc");
    EXPECT_EQ(comm->Text, comment);
    const auto apic = ReadPictureFrame(*tag.Frames.FindFrame("APIC"));
    ASSERT_TRUE(apic);
    EXPECT_EQ(apic->MimeType, "image/png");
    EXPECT_EQ(apic->PictureType, 3);
    EXPECT_EQ(apic->Description, "Cover");
    // Here the bytes themselves are compared, so PictureBytes and the script's own pattern must
    // stay the same formula.
    EXPECT_EQ(apic->Picture, picture);

    // Unchanged: written in place as 2.4.
    tag.Commit();
    EXPECT_EQ(test::Hash(test::ReadFile(file), tag.TagLength()), test::Hash(audio_));
  }
  // Version 4 is expected whatever the row started with, as the engine writes its tags as 2.4. The
  // frames are the same list as before: converting a 2.3 tag may not lose one of them.
  const std::string after = "{\"version\":4,\"frames\":" + JsonList(frames) + "}";
  support::CommandResult m = Mutagen("expect", file, after);
  EXPECT_EQ(m.status, 0) << "after an unchanged commit:\n" << m.out;

  // Grown past its padding: the file is rebuilt.
  {
    TID3Engine tag;
    tag.SetFileName(file);
    tag.SetActive(true);
    // The text alone is 400 bytes, and the frame header adds ten, against the 200 bytes of padding
    // the file was given. The new frame cannot fit, so the audio has to move, and the hash below
    // checks that it arrived whole.
    tag.SetComposer(std::string(400, 'c'));
    tag.Commit();
    EXPECT_EQ(test::Hash(test::ReadFile(file), tag.TagLength()), test::Hash(audio_));
  }
  std::vector<std::string> grown = frames;
  grown.push_back(TextFrame("TCOM", std::string(400, 'c')));
  m = Mutagen("expect", file, "{\"version\":4,\"frames\":" + JsonList(grown) + "}");
  EXPECT_EQ(m.status, 0) << "after a rebuild:\n" << m.out;
}

INSTANTIATE_TEST_SUITE_P(Versions, MutagenTags,
                         ::testing::Values(MutagenCase{"V23Utf16", 3, 1}, MutagenCase{"V23Latin1", 3, 0},
                                           MutagenCase{"V24Utf16", 4, 1}, MutagenCase{"V24Utf16BE", 4, 2},
                                           MutagenCase{"V24Utf8", 4, 3}),
                         [](const ::testing::TestParamInfo<MutagenCase>& info) { return std::string(info.param.name); });

// A new tag leaves room, so a longer title by another tagger (mutagen saving
// 2.4) and by the engine goes in place: the file keeps its size and the audio
// its place.
TEST_F(Peer, NewTagLeavesRoomForLaterEditsInPlace) {
  REQUIRE_MUTAGEN();
  const auto file = Path("room.mp3");
  test::WriteFile(file, audio_);
  // Kept outside the block because the checks after it need the audio's offset when the engine is
  // gone. Later hashes reuse this value on purpose: they pass only if the audio still starts where
  // the first commit put it.
  std::uint64_t tagLength = 0;
  {
    TID3Engine tag;
    tag.SetFileName(file);
    tag.SetActive(true);
    tag.SetTitle("Title");
    tag.SetArtist("Artist");
    tag.Commit();
    tagLength = tag.TagLength();
    // At least, not exactly: the whole tag is also rounded to a multiple of 4096, as the next
    // check shows, and what the rounding adds becomes padding too.
    EXPECT_GE(tag.Padding(), static_cast<int>(NewTagPadding(audio_.size())));
    EXPECT_EQ(tagLength % 4096, 0u);
  }
  const std::uint64_t size = std::filesystem::file_size(file);
  const std::string longer = "A title much longer than the one the tag was written with, " + std::string(200, 'x');
  // With python -c, argv[0] is "-c", so the file is argv[1] and the title argv[2]. Encoding 3 is
  // UTF-8, and v2_version=4 keeps the tag at the version the engine wrote.
  const std::string edit =
      "import sys\nfrom mutagen.id3 import ID3, TIT2\nt = ID3(sys.argv[1])\n"
      "t['TIT2'] = TIT2(encoding=3, text=[sys.argv[2]])\nt.save(sys.argv[1], v2_version=4)\n";
  const support::CommandResult m =
      RunCommand(Quote(support::kPython) + " -c " + Quote(edit) + " " + Quote(file.string()) + " " + Quote(longer));
  ASSERT_EQ(m.status, 0) << m.out;
  // An unchanged size means the longer title took its room from the padding. The hash after it
  // adds that the audio was neither moved nor overwritten.
  EXPECT_EQ(std::filesystem::file_size(file), size) << "mutagen wrote in place";
  EXPECT_EQ(test::Hash(test::ReadFile(file), tagLength), test::Hash(audio_));
  {
    TID3Engine tag;
    tag.SetFileName(file);
    tag.SetActive(true);
    EXPECT_EQ(tag.Title(), longer);
    // The second edit starts from the tag mutagen saved, so the engine has to find the padding
    // mutagen left and live within it. A further frame is added as well, to use up more of that
    // room.
    tag.SetTitle(longer + " and longer still");
    tag.SetAlbum("An album as well");
    tag.Commit();
  }
  EXPECT_EQ(std::filesystem::file_size(file), size) << "the engine wrote in place";
  EXPECT_EQ(test::Hash(test::ReadFile(file), tagLength), test::Hash(audio_));
  const support::CommandResult after =
      Mutagen("expect", file,
              "{\"version\":4,\"frames\":" +
                  JsonList({TextFrame("TIT2", longer + " and longer still"), TextFrame("TPE1", "Artist"),
                            TextFrame("TALB", "An album as well")}) +
                  "}");
  EXPECT_EQ(after.status, 0) << after.out;
}

TEST_F(Peer, UnsynchronisedTagStaysReadableAfterAddingFrames) {
  REQUIRE_MUTAGEN();
  // The header claims every frame unsynchronised: the title's stored FF 00 E0
  // stands for FF E0. The picture added below is plain, with an FF 00 that a
  // reader must not take out.
  const auto file = Path("unsync.mp3");
  const Bytes title = B({0, 'A', 0xFF, 0x00, 0xE0});
  // The 0x80 is the unsynchronisation bit of the tag header. Read with it, the five stored bytes
  // of the title are the encoding byte, A, FF and E0, with the 00 between the last two dropped.
  test::WriteFile(file, Cat({test::Tag24(test::Frame24("TIT2", title), 0x80), audio_}));
  // Six bytes, with FF 00 in the middle. A reader that still undid unsynchronisation for this
  // frame would drop the 00 and report five, and the size in the expected JSON would not match.
  const Bytes picture = B({0xFF, 0xD8, 0xFF, 0x00, 0x12, 0x34});
  {
    TID3Engine tag;
    tag.SetFileName(file);
    tag.SetActive(true);
    tag.AddPicture("image/jpeg", "", 0, picture);
    tag.Commit();
  }
  const std::string expected = "{\"version\":4,\"frames\":" +
                               JsonList({TextFrame("TIT2", "A\xC3\xBF\xC3\xA0"),
                                         PictureFrame("image/jpeg", 0, "", picture.size())}) +
                               "}";
  const support::CommandResult m = Mutagen("expect", file, expected);
  EXPECT_EQ(m.status, 0) << m.out;
}

// ---- Other taggers' tags, old and damaged, committed by the engine --------------------

Bytes Latin1Text(std::string_view text) { return Cat({B({0}), test::Text(text)}); }
// The size field counts the body without the ten header bytes, as ID3 defines it, so padding has
// to be part of the body handed in. The flags go in unchecked, which lets cases claim things the
// body does not hold.
Bytes Tag(std::uint8_t version, const Bytes& body, std::uint8_t flags = 0) {
  return Cat({test::Header(version, flags, static_cast<std::uint32_t>(body.size())), body});
}

// A 2.4 tag with an extended header whose CRC covers the frames and padding.
Bytes TagWithCRC(const Bytes& framesAndPadding) {
  // The size of 12 counts the entire extended header: four size bytes, the flag count of 1, the
  // flags (0x20 for a CRC), the length 5 and five CRC bytes. Five sync-safe digits hold 35 bits,
  // enough for a 32-bit checksum.
  const Bytes ext = Cat({B({0, 0, 0, 12}), B({1}), B({0x20}), B({5}), EncodeSyncSafe(Crc32(framesAndPadding), 5)});
  return Tag(4, Cat({ext, framesAndPadding}), 0x40);
}

// The written tag holds only what ID3v2.4 allows: every frame a valid ID
// and at least one byte, within the tag, its optional bytes inside it; an
// extended header's CRC that of the bytes it covers.
void ExpectValid24(const Bytes& file) {
  // A failed ASSERT leaves only this function, not the test that called it; the test goes on with
  // its other checks, already marked as failed.
  ASSERT_GE(file.size(), 10u);
  ASSERT_EQ(Bytes(file.begin(), file.begin() + 4), Cat({test::Text("ID3"), B({4})}));
  const std::size_t end = 10 + DecodeSyncSafe(std::span(file).subspan(6, 4), 4);
  ASSERT_LE(end, file.size());
  std::size_t pos = 10;
  if (file[5] & 0x40) {
    const std::size_t extSize = DecodeSyncSafe(std::span(file).subspan(10, 4), 4);
    // Byte 15 is the extended flags: ten bytes of tag header, four of size and one flag count come
    // before it. The CRC's own length byte follows at 16, so the CRC starts at 17. The update flag
    // 0x40 puts one more length byte in front, which moves it to 18.
    if (file[15] & 0x20) {
      const std::size_t crcAt = 10 + 7 + ((file[15] & 0x40) ? 1 : 0);
      EXPECT_EQ(DecodeSyncSafe(std::span(file).subspan(crcAt, 5), 5),
                Crc32(std::span(file).subspan(10 + extSize, end - 10 - extSize)))
          << "extended header CRC";
    }
    // In 2.4 this size includes its own four bytes, so it leads straight from byte 10 to the first
    // frame.
    pos += extSize;
  }
  // A zero where an ID should start marks the padding. The walk also stops when fewer than ten
  // bytes are left, as no frame header fits there; the loop at the end then demands that all
  // remaining bytes are zero.
  while (pos + 10 <= end && file[pos] != 0) {
    const std::string id(file.begin() + pos, file.begin() + pos + 4);
    const std::size_t size = DecodeSyncSafe(std::span(file).subspan(pos + 4, 4), 4);
    EXPECT_TRUE(IsValidFrameID(id)) << id;
    EXPECT_GE(size, 1u) << id << ": a frame holds at least one byte";
    // Byte 9 of the frame header holds the format flags, and OptionalBytes says how many bytes
    // they call for in front of the data. A frame shorter than that would send readers past its
    // end.
    EXPECT_GE(size, OptionalBytes(file[pos + 9])) << id << ": optional bytes past the frame";
    EXPECT_LE(pos + 10 + size, end) << id;
    pos += 10 + size;
  }
  for (; pos < end; ++pos) ASSERT_EQ(file[pos], 0) << "padding at " << pos;
}

struct ForeignCase {
  std::string name;
  Bytes tag;
  // Frames as mutagen must read them after any commit (JSON object).
  std::string expect = "{}";
  // The change that outgrows the tag, and the frame IDs it changes; a long
  // title by default.
  std::function<void(TID3Engine&)> change = nullptr;
  // A JSON list of the frames that may differ after a rebuild. It is used only in the rebuilt
  // variant; without a change, no frame may differ. changedExpect counts only together with a
  // change of its own.
  std::string changed = "[\"TIT2\"]";
  std::string changedExpect = "{}";
  // id3dump must show the committed tag as mutagen reads it.
  bool dump = false;
};

// Far more than the 30 bytes of padding the cases carry, so setting it as the title makes the tag
// outgrow its place.
const std::string kLongTitle(600, 'L');

std::vector<ForeignCase> ForeignCases() {
  const Bytes three = Cat({test::Frame24("TIT2", Latin1Text("Title")), test::Frame24("TPE1", Latin1Text("Artist")),
                           test::Frame24("TALB", Latin1Text("Album"))});
  const Bytes three23 = Cat({test::Frame23("TIT2", Latin1Text("Title")), test::Frame23("TPE1", Latin1Text("Artist")),
                             test::Frame23("TALB", Latin1Text("Album"))});
  const Bytes pad(30, 0);
  std::vector<ForeignCase> cases;
  // The flag 0x40 announces an extended header, but the frames start at once. Read as a sync-safe
  // size, "TIT2" comes to more than 176 million bytes, far past the tag's end, so the engine has
  // to see that these are frames.
  cases.push_back({"ExtendedHeaderFlagWithoutOne", Tag(4, Cat({three, pad}), 0x40)});
  cases.push_back({"ExtendedHeaderFlagWithoutOne23", Tag(3, Cat({three23, pad}), 0x40)});
  cases.push_back(
      {"ExtendedHeaderFlagBeforeAComment",
       Tag(4,
           Cat({test::Frame24("COMM", Cat({B({0}), test::Text("eng"), B({0}), test::Text("first"), B({0})})), three,
                pad}),
           0x40)});
  // The stored checksum is right for the original bytes. Once the title grows it no longer is, so
  // ExpectValid24 passes only if the commit works out a new one.
  cases.push_back({"ExtendedHeaderWithCRC", TagWithCRC(Cat({three, pad}))});
  // The flag 0x01 promises a four-byte length in front of the data, but TALB holds three bytes in
  // all. The expected value shows that they are taken as an encoding byte and the text "ab".
  cases.push_back(
      {"LengthIndicatorInATooShortFrame",
       Tag(4, Cat({test::Frame24("TIT2", Latin1Text("Title")), test::Frame24("TALB", B({0, 'a', 'b'}), 0, 0x01),
                   test::Frame24("TPE1", Latin1Text("Artist")), pad})),
       R"({"TALB":["ab"]})"});
  // The flags 0x45 ask for a group byte, an encryption byte and a four-byte length, six in all,
  // while the frame holds two. As above, the data is expected to count as plain text, giving "Z".
  cases.push_back({"OptionalBytesPastAFrame",
                   Tag(4, Cat({test::Frame24("TIT2", Latin1Text("Title")), test::Frame24("TCOM", B({0, 'Z'}), 0, 0x45),
                               test::Frame24("TPE1", Latin1Text("Artist")), pad})),
                   R"({"TCOM":["Z"]})"});
  // The flags 0x09 mean compressed with a length indicator, here 50, but the data is not a zlib
  // stream. The damage may not cost the frames around it.
  cases.push_back({"CompressedFrameThatDoesNotInflate",
                   Tag(4, Cat({test::Frame24("TIT2", Latin1Text("Title")),
                               test::Frame24("TALB", test::Text("not zlib data"), 0, 0x09, test::SyncSafe(50)),
                               test::Frame24("TPE1", Latin1Text("Artist")), pad}))});
  cases.push_back({"CompressedFrameThatDoesNotInflate23",
                   Tag(3, Cat({test::Frame23("TIT2", Latin1Text("Title")),
                               test::Frame23("TALB", test::Text("not zlib data"), 0x80, test::U32BE(50)),
                               test::Frame23("TPE1", Latin1Text("Artist")), pad}))});
  // The flag 0x04 puts an encryption method byte in front of the data. The content cannot be read
  // without a key, so what is at stake is that the frame is carried along and the artist behind it
  // is still found.
  cases.push_back({"EncryptedFrame", Tag(4, Cat({test::Frame24("TIT2", Latin1Text("Title")),
                                                 test::Frame24("TCOP", test::Text("\x13secret"), 0, 0x04, B({0x80})),
                                                 test::Frame24("TPE1", Latin1Text("Artist")), pad}))});
  // ID3 allows only capitals and digits in an ID. ExpectValid24 checks each ID in the written tag,
  // and the artist after this frame must survive it.
  cases.push_back({"LowerCaseFrameId",
                   Tag(4, Cat({test::Frame24("TIT2", Latin1Text("Title")), test::Frame24("tit3", Latin1Text("sub")),
                               test::Frame24("TPE1", Latin1Text("Artist")), pad}))});
  const Bytes jpeg = Cat({B({0xFF, 0xD8, 0xFF, 0xE0}), Bytes(200, 0x11), B({0xFF, 0xD9})});
  // Version 2.2 has three-letter IDs and six-byte frame headers, so each frame is laid out anew
  // under a four-letter ID: TCP is expected as TCMP, TST as TSOT, TYE as TDRC. PIC names its
  // format "JPG" where later versions have a MIME type.
  cases.push_back(
      {"ITunesVersion22",
       Tag(2, Cat({test::Frame22("TT2", Latin1Text("Title")), test::Frame22("TP1", Latin1Text("Artist")),
                   test::Frame22("TAL", Latin1Text("Album")), test::Frame22("TCP", Latin1Text("1")),
                   test::Frame22("TST", Latin1Text("Title, The")), test::Frame22("TSA", Latin1Text("Album, The")),
                   test::Frame22("TSP", Latin1Text("Artist, The")), test::Frame22("TS2", Latin1Text("Band, The")),
                   test::Frame22("TSC", Latin1Text("Composer, The")),
                   test::Frame22("RVA", B({0x03, 0x10, 0x00, 0x20, 0x00, 0x20})),
                   test::Frame22("TYE", Latin1Text("2001")), test::Frame22("TEN", Latin1Text("iTunes v7.0")),
                   test::Frame22("COM", Cat({B({0}), test::Text("eng"), test::Text("iTunNORM"), B({0}),
                                             test::Text(" 00000A2B 00000A2B")})),
                   test::Frame22("PIC", Cat({B({0}), test::Text("JPG"), B({3, 0}), jpeg})), pad})),
       R"({"TCMP":["1"],"TSOT":["Title, The"],"TSOA":["Album, The"],"TSOP":["Artist, The"],)"
       R"("TSO2":["Band, The"],"TSOC":["Composer, The"],"TDRC":["2001"]})"});
  // TDA holds day and month, so 2412 with the year 1980 is expected as the single date 1980-12-24.
  // The original year from TOR goes to TDOR.
  cases.push_back(
      {"OtherVersion22Frames",
       Tag(2, Cat({test::Frame22("TT2", Latin1Text("Title")), test::Frame22("TT1", Latin1Text("Group")),
                   test::Frame22("TRK", Latin1Text("3/12")), test::Frame22("TPA", Latin1Text("1/2")),
                   test::Frame22("TCO", Latin1Text("(17)")), test::Frame22("TBP", Latin1Text("120")),
                   test::Frame22("TXX", Cat({B({0}), test::Text("KEY"), B({0}), test::Text("value")})),
                   test::Frame22("WXX", Cat({B({0}), test::Text("site"), B({0}), test::Text("http://a.example/")})),
                   test::Frame22("ULT", Cat({B({0}), test::Text("eng"), B({0}), test::Text("la la")})),
                   test::Frame22("TDA", Latin1Text("2412")), test::Frame22("TYE", Latin1Text("1980")),
                   test::Frame22("TOR", Latin1Text("1975")), pad})),
       R"({"TDRC":["1980-12-24"],"TDOR":["1975"]})"});
  // A frame of size zero is not valid, and ExpectValid24 wants at least one byte in each, so TALB
  // cannot be written back as it was, while the artist behind it must stay.
  cases.push_back({"EmptyFrame", Tag(4, Cat({test::Frame24("TIT2", Latin1Text("Title")), test::Frame24("TALB", {}),
                                             test::Frame24("TPE1", Latin1Text("Artist")), pad}))});
  cases.push_back({"EmptyFrame23", Tag(3, Cat({test::Frame23("TIT2", Latin1Text("Title")), test::Frame23("TALB", {}),
                                               test::Frame23("TPE1", Latin1Text("Artist")), pad}))});
  // Two TPE1 frames, of which an unchanged commit must keep both. Setting the artist replaces the
  // pair: the expected list has one value, so a leftover "One" or "Two" fails.
  ForeignCase duplicates{"DuplicateArtists", Tag(4, Cat({test::Frame24("TIT2", Latin1Text("Title")),
                                                         test::Frame24("TPE1", Latin1Text("One")),
                                                         test::Frame24("TPE1", Latin1Text("Two")), pad}))};
  duplicates.change = [](TID3Engine& t) { t.SetArtist(std::string(600, 'A')); };
  duplicates.changed = R"(["TPE1"])";
  duplicates.changedExpect = R"({"TPE1":[")" + std::string(600, 'A') + R"("]})";
  cases.push_back(duplicates);
  // TXXX and WXXX with an empty description are a bare terminator followed by the value, and the
  // expected keys end in the colon. A second TXXX with a description must stay apart from the
  // first.
  ForeignCase empty{
      "EmptyDescriptions",
      Tag(4, Cat({test::Frame24("TIT2", Latin1Text("Title")),
                  test::Frame24("TXXX", Cat({B({0}), B({0}), test::Text("bare value")})),
                  test::Frame24("WXXX", Cat({B({0}), B({0}), test::Text("http://b.example/")})),
                  test::Frame24("TXXX", Cat({B({3}), test::Text("KEY"), B({0}), test::Text("v\xC3\xA4lue")})),
                  test::Frame24("COMM", Cat({B({0}), test::Text("eng"), B({0}), test::Text("no description")})), pad})),
      R"({"TXXX:":["bare value"],"WXXX:":["http://b.example/"]})"};
  empty.dump = true;
  cases.push_back(empty);
  cases.push_back({"Version23Date", Tag(3, Cat({three23, test::Frame23("TYER", Latin1Text("1999")),
                                                test::Frame23("TDAT", Latin1Text("3112")),
                                                test::Frame23("TIME", Latin1Text("2359")), pad}))});
  cases.push_back({"Version23YearOnly", Tag(3, Cat({three23, test::Frame23("TYER", Latin1Text("2003")), pad})),
                   R"({"TDRC":["2003"]})"});
  // TDAT comes first, before the year it belongs to, so the date cannot be put together in reading
  // order alone. Its digits are day, then month: 0102 is 1 February, not 2 January.
  cases.push_back({"Version23YearAndDay",
                   Tag(3, Cat({test::Frame23("TDAT", Latin1Text("0102")), three23,
                               test::Frame23("TYER", Latin1Text("1987")), pad})),
                   R"({"TDRC":["1987-02-01"]})"});
  // The encoding byte 1, the mark FF FE for little-endian, four digits of two bytes and a two-byte
  // terminator. The date must come out as 2011, without the mark or the terminator.
  cases.push_back(
      {"Version23Utf16Date",
       Tag(3, Cat({three23, test::Frame23("TYER", B({1, 0xFF, 0xFE, '2', 0, '0', 0, '1', 0, '1', 0, 0, 0})), pad})),
       R"({"TDRC":["2011"]})"});
  cases.push_back({"OriginalYear",
                   Tag(3, Cat({three23, test::Frame23("TORY", Latin1Text("1970")),
                               test::Frame23("TYER", Latin1Text("1999")), pad})),
                   R"({"TDOR":["1970"],"TDRC":["1999"]})"});
  // IPLS is one flat list in which role and name alternate. TIPL is expected to show the same four
  // strings as two pairs.
  cases.push_back({"InvolvedPeople",
                   Tag(3, Cat({three23,
                               test::Frame23("IPLS", Cat({B({0}), test::Text("producer"), B({0}), test::Text("Bob"),
                                                          B({0}), test::Text("engineer"), B({0}), test::Text("Ann")})),
                               pad})),
                   R"({"TIPL":[["producer","Bob"],["engineer","Ann"]]})"});
  // TYER belongs to 2.3 but stands here in a 2.4 tag. The year is still expected under TDRC, where
  // 2.4 readers look for it.
  cases.push_back({"Version24YearOnly", Tag(4, Cat({three, test::Frame24("TYER", Latin1Text("2010")), pad})),
                   R"({"TDRC":["2010"]})"});
  return cases;
}

class ForeignTags : public Peer, public ::testing::WithParamInterface<std::tuple<ForeignCase, bool>> {};

TEST_P(ForeignTags, EveryFrameStaysWithItsValueAndTheYearReadsAlike) {
  REQUIRE_MUTAGEN();
  REQUIRE_PEER(std::filesystem::exists(TagLibReader()), "taglib_read (TagLib)");
  const auto& [c, rebuild] = GetParam();
  const auto file = Path("foreign.mp3");
  test::WriteFile(file, Cat({c.tag, audio_}));
  // Saves what mutagen and TagLib each see in the file as JSON. The stage is part of the file
  // names, so the second round does not overwrite the first. The checks are non-fatal because a
  // lambda that returns a value cannot use ASSERT.
  auto read = [&](const std::string& stage) {
    const auto m = dir_ / (stage + ".mutagen.json");
    const auto t = dir_ / (stage + ".taglib.json");
    const auto rm = RunCommand(Quote(support::kPython) + " " + Quote(ID3_PEER_SCRIPT) + " values " + Quote(file) +
                               " > " + Quote(m));
    EXPECT_EQ(rm.status, 0) << rm.out;
    const auto rt = RunCommand(Quote(TagLibReader()) + " " + Quote(file) + " > " + Quote(t));
    EXPECT_EQ(rt.status, 0) << rt.out;
    return std::pair{m, t};
  };
  // Taken before the engine opens the file, since the commit replaces the only copy of the foreign
  // tag.
  const auto before = read("before");

  std::uint64_t tagLength = 0;
  {
    TID3Engine tag;
    tag.SetFileName(file);
    tag.SetActive(true);
    if (rebuild) {
      if (c.change)
        c.change(tag);
      else
        tag.SetTitle(kLongTitle);
    }
    tag.Commit();
    tagLength = tag.TagLength();
  }
  const Bytes written = test::ReadFile(file);
  // Tag and audio must account for the whole file, so bytes left over at the end after a move
  // would show here.
  EXPECT_EQ(written.size(), tagLength + audio_.size());
  EXPECT_EQ(test::Hash(written, tagLength), test::Hash(audio_)) << "audio after the tag";
  ExpectValid24(written);

  const auto after = read("after");
  std::string changed = "[]";
  std::string expect = c.expect;
  if (rebuild) {
    changed = c.changed;
    // {"TCOM":["Z"]} loses its closing brace, the title's object its opening one, and a comma
    // joins them: {"TCOM":["Z"],"TIT2":["LLL..."]}. An empty {} is replaced instead, as joining
    // would leave a comma with nothing before it.
    const std::string extra = c.change ? c.changedExpect : R"({"TIT2":[")" + kLongTitle + R"("]})";
    // Both are JSON objects: join their members.
    expect = expect == "{}" ? extra : expect.substr(0, expect.size() - 1) + "," + extra.substr(1);
  }
  // The arguments go by position: both readings from before, both from after, then the frames
  // allowed to change and the values that must be there.
  const auto k = RunCommand(Quote(support::kPython) + " " + Quote(ID3_PEER_SCRIPT) + " kept " + Quote(before.first) +
                            " " + Quote(before.second) + " " + Quote(after.first) + " " + Quote(after.second) + " " +
                            Quote(changed) + " " + Quote(expect));
  EXPECT_EQ(k.status, 0) << k.out;

  if (c.dump) {
    const auto dump = dir_ / "dump.json";
    ASSERT_EQ(RunCommand(Quote(BinDir() + "/id3dump") + " --json " + Quote(file) + " > " + Quote(dump)).status, 0);
    const auto check = RunCommand(Quote(support::kPython) + " " + Quote(ID3_PEER_SCRIPT) + " check-dump " +
                                  Quote(file) + " < " + Quote(dump));
    EXPECT_EQ(check.status, 0) << check.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForeignTags, ::testing::Combine(::testing::ValuesIn(ForeignCases()), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<ForeignCase, bool>>& info) {
                           // Each case runs twice. "_InPlace" stands for a commit with nothing
                           // changed, "_Rebuilt" for one after the change that outgrows the tag.
                           return std::get<0>(info.param).name + (std::get<1>(info.param) ? "_Rebuilt" : "_InPlace");
                         });

// ---- The dump tool --------------------------------------------------------------------

TEST_F(Peer, DumpShowsWhatMutagenReads) {
  REQUIRE_MUTAGEN();
  const auto theirs = Path("theirs.mp3");
  test::WriteFile(theirs, audio_);
  // The artist frame carries two values in one frame, written as UTF-16 in a 2.3 tag, so the dump
  // has to split the values as well as decode them.
  const std::string described =
      "{\"version\":3,\"encoding\":1,\"padding\":100,\"frames\":" +
      JsonList({TextFrame("TIT2", "\xD0\x9F\xD1\x80\xD0\xB8"), JsonList({Json("TPE1"), Json("One"), Json("Two")}),
                CommentFrame("eng", "", "c"), PictureFrame("image/jpeg", 3, "", 1234)}) +
      "}";
  ASSERT_EQ(Mutagen("write", theirs, described).status, 0);

  const auto ours = Path("ours.mp3");
  test::WriteFile(ours, audio_);
  {
    TID3Engine tag;
    tag.SetFileName(ours);
    tag.SetActive(true);
    tag.SetTitle("\xE6\x97\xA5\xE6\x9C\xAC");
    tag.AddComment("", "Hello", "NLD");
    tag.AddPicture("image/jpeg", "", 0, PictureBytes(999));
    // With the title compressed, the dump matches mutagen's reading only if the tool inflates the
    // frame before showing it.
    tag.Frames.FindFrame("TIT2")->SetCompress(true);
    tag.Commit();
  }
  for (const auto& file : {theirs, ours}) {
    SCOPED_TRACE(file.filename().string());
    const auto dumpFile = dir_ / "dump.json";
    // The dump goes to a file that the script then reads as its input. Checking the tool's exit
    // status first keeps a failed dump from being reported as a difference.
    const support::CommandResult d =
        RunCommand(Quote(BinDir() + "/id3dump") + " --json " + Quote(file.string()) + " > " + Quote(dumpFile.string()));
    ASSERT_EQ(d.status, 0) << d.out;
    const support::CommandResult check =
        RunCommand(Quote(support::kPython) + " " + Quote(ID3_PEER_SCRIPT) + " check-dump " + Quote(file.string()) +
                   " < " + Quote(dumpFile.string()));
    EXPECT_EQ(check.status, 0) << check.out;
  }
}

// The file is never created in the test's folder. Besides the exit status 1, the message must name
// the full path and give the system's reason, so both are part of the tool's behaviour that a
// change has to keep.
TEST_F(Peer, DumpFailsClearlyOnAFileItCannotRead) {
  const support::CommandResult d =
      RunCommand(Quote(BinDir() + "/id3dump") + " " + Quote((dir_ / "missing.mp3").string()));
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.out.find("cannot open '" + (dir_ / "missing.mp3").string() + "' for reading: No such file or directory"),
            std::string::npos)
      << d.out;
}

}  // namespace
}  // namespace id3
