// The engine's tags against real readers and writers: mutagen (both ways),
// TagLib, ffprobe, and id3dump against mutagen's view of the same file.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "id3/ID3Engine.h"
#include "id3/tests/TestFiles.h"

namespace id3 {
namespace {

using test::B;
using test::Bytes;
using test::Cat;

// ---- Running the peers ---------------------------------------------------------

struct RunResult {
  int status = -1;
  std::string out;
};

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

RunResult RunCommand(const std::string& command) {
  RunResult r;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) r.out.append(buf, n);
  const int rc = ::pclose(pipe);
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

bool PeersRequired() {
  const char* v = std::getenv("REQUIRE_PEERS");
  return v && std::string(v) == "1";
}

#define REQUIRE_PEER(available, what)                                          \
  do {                                                                         \
    if (!(available)) {                                                        \
      if (PeersRequired()) FAIL() << what << " is missing (REQUIRE_PEERS=1)"; \
      GTEST_SKIP() << what << " is missing";                                   \
    }                                                                          \
  } while (0)

bool HaveMutagen() { return RunCommand("/usr/bin/python3 -c 'import mutagen'").status == 0; }
bool HaveFfprobe() { return RunCommand("ffprobe -version").status == 0; }

std::string BinDir() {
  const char* dir = std::getenv("MP3ENC_BIN_DIR");
  return dir ? dir : ID3_PEER_BIN_DIR;
}

RunResult Mutagen(const std::string& command, const std::filesystem::path& file, const std::string& json) {
  return RunCommand("/usr/bin/python3 " + ShellQuote(ID3_PEER_SCRIPT) + " " + command + " " + ShellQuote(file.string()) +
             " " + ShellQuote(json));
}

// ---- Expected tags as JSON ------------------------------------------------------

std::string Json(std::string_view text) {
  std::string out = "\"";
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
  return JsonList({Json("APIC"), Json(mime), std::to_string(type), Json(desc), std::to_string(size)});
}

// The picture bytes the mutagen side writes for a given size.
Bytes PictureBytes(std::size_t size) {
  Bytes out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>((i * 7 + 3) % 251);
  return out;
}

// Silent MPEG-1 Layer III frames: 128 kbit/s, 44.1 kHz, every side-info
// bit zero. Players and ffprobe take them as real audio.
Bytes SilentMp3(int frames) {
  Bytes frame = Cat({B({0xFF, 0xFB, 0x90, 0x64}), Bytes(413, 0)});
  Bytes out;
  for (int i = 0; i < frames; ++i) out.insert(out.end(), frame.begin(), frame.end());
  return out;
}

class Peer : public ::testing::Test {
 protected:
  std::filesystem::path Path(const char* name) const { return dir_ / name; }
  support::TempDir dir_{"id3"};
  const Bytes audio_ = SilentMp3(120);
};

// ---- Ours, read by mutagen, TagLib and ffprobe ----------------------------------------

struct TextCase {
  const char* name;
  std::string title, artist, album, comment;
};

class OurTags : public Peer, public ::testing::WithParamInterface<TextCase> {};

TEST_P(OurTags, ReadByEveryPeerWithTheSameValues) {
  REQUIRE_PEER(HaveMutagen(), "mutagen (/usr/bin/python3 with python3-mutagen)");
  const TextCase& c = GetParam();
  const auto file = Path("ours.mp3");
  test::WriteFile(file, audio_);
  const Bytes picture = PictureBytes(100 * 1024);
  {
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
    EXPECT_EQ(test::Hash(written, tag.TagLength()), test::Hash(audio_)) << "audio after the tag";
  }

  const std::string expected =
      "{\"version\":4,\"year\":\"2024\",\"frames\":" +
      JsonList({TextFrame("TIT2", c.title), TextFrame("TPE1", c.artist), TextFrame("TALB", c.album),
                TextFrame("TYER", "2024"), TextFrame("TCON", "Rock"), TextFrame("TCOM", c.artist),
                CommentFrame("NLD", "", c.comment), TextFrame("TENC", "Morvell's MP3 Encoder"),
                PictureFrame("image/jpeg", 0, "", picture.size())}) +
      "}";
  const RunResult m = Mutagen("expect", file, expected);
  EXPECT_EQ(m.status, 0) << m.out;

  const std::string taglib = BinDir() + "/taglib_read";
  if (std::filesystem::exists(taglib)) {
    const RunResult t = RunCommand(ShellQuote(taglib) + " " + ShellQuote(file.string()));
    ASSERT_EQ(t.status, 0) << t.out;
    EXPECT_NE(t.out.find("\"title\":" + Json(c.title)), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("\"artist\":" + Json(c.artist)), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("\"album\":" + Json(c.album)), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("\"comment\":" + Json(c.comment)), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("\"DATE\":[\"2024\"]"), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("\"size\":" + std::to_string(picture.size())), std::string::npos) << t.out;
  } else {
    REQUIRE_PEER(false, "taglib_read (TagLib)");
  }

  REQUIRE_PEER(HaveFfprobe(), "ffprobe");
  const RunResult f = RunCommand("ffprobe -v error -show_entries format_tags=title,artist,album,date -of json " +
                          ShellQuote(file.string()));
  ASSERT_EQ(f.status, 0) << f.out;
  EXPECT_NE(f.out.find("\"title\": " + Json(c.title)), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("\"artist\": " + Json(c.artist)), std::string::npos) << f.out;
  EXPECT_NE(f.out.find("\"date\": \"2024\""), std::string::npos) << f.out;
}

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
  void (*shape)(TID3Engine&);
};

class OurStructures : public Peer, public ::testing::WithParamInterface<StructureCase> {};

TEST_P(OurStructures, ReadByMutagenAndTagLib) {
  REQUIRE_PEER(HaveMutagen(), "mutagen (/usr/bin/python3 with python3-mutagen)");
  const auto file = Path("shaped.mp3");
  test::WriteFile(file, audio_);
  {
    TID3Engine tag;
    tag.SetFileName(file);
    tag.SetActive(true);
    tag.SetTitle("Shaped");
    tag.SetAlbum("An album title long enough to be worth compressing, compressing, compressing");
    GetParam().shape(tag);
    tag.Commit();
    EXPECT_EQ(test::Hash(test::ReadFile(file), tag.TagLength()), test::Hash(audio_));
  }
  const std::string expected =
      "{\"version\":4,\"frames\":" +
      JsonList({TextFrame("TIT2", "Shaped"),
                TextFrame("TALB", "An album title long enough to be worth compressing, compressing, compressing")}) +
      "}";
  const RunResult m = Mutagen("expect", file, expected);
  EXPECT_EQ(m.status, 0) << m.out;

  const std::string taglib = BinDir() + "/taglib_read";
  REQUIRE_PEER(std::filesystem::exists(taglib), "taglib_read (TagLib)");
  const RunResult t = RunCommand(ShellQuote(taglib) + " " + ShellQuote(file.string()));
  EXPECT_NE(t.out.find("\"title\":\"Shaped\""), std::string::npos) << t.out;
  EXPECT_NE(t.out.find("\"album\":\"An album title long"), std::string::npos) << t.out;

  // The stream behind the tag is still every frame of it, nothing in between.
  REQUIRE_PEER(RunCommand("mp3val -v").status != 127, "mp3val");
  const RunResult v = RunCommand("mp3val " + ShellQuote(file.string()));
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
                        t.Frames.FindFrame("TIT2")->ReadOnly = true;
                        t.Frames.FindFrame("TIT2")->TagAlterDiscardable = true;
                        t.Frames.FindFrame("TALB")->DataLengthIndicator = true;
                      }}),
    [](const ::testing::TestParamInfo<StructureCase>& info) { return std::string(info.param.name); });

// ---- Mutagen's, read by us and committed back ------------------------------------------

struct MutagenCase {
  const char* name;
  int version;
  int encoding;
};

class MutagenTags : public Peer, public ::testing::WithParamInterface<MutagenCase> {};

TEST_P(MutagenTags, ReadByTheEngineAndCommittedWithoutLoss) {
  REQUIRE_PEER(HaveMutagen(), "mutagen (/usr/bin/python3 with python3-mutagen)");
  const MutagenCase& c = GetParam();
  const auto file = Path("theirs.mp3");
  test::WriteFile(file, audio_);
  const std::string title = c.encoding == 0 ? "Caf\xC3\xA9" : "\xD0\x9F\xD1\x80\xD0\xB8 \xE6\x97\xA5 \xF0\x9F\x8E\xB5";
  const std::string artist = c.encoding == 0 ? "Artist" : "\xC3\x84rtist \xD0\x96";
  const std::string comment = c.encoding == 0 ? "Comment" : "Kommentar \xE2\x9C\x93";
  const Bytes picture = PictureBytes(5000);
  const std::vector<std::string> frames = {
      TextFrame("TIT2", title), TextFrame("TPE1", artist), TextFrame("TALB", "Album"),
      CommentFrame("eng", "desc", comment), PictureFrame("image/png", 3, "Cover", picture.size()),
      JsonList({Json("TXXX"), Json("KEY"), Json("value")})};
  const std::string described = "{\"version\":" + std::to_string(c.version) + ",\"encoding\":" +
                                std::to_string(c.encoding) + ",\"padding\":200,\"frames\":" + JsonList(frames) + "}";
  const RunResult w = Mutagen("write", file, described);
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
    EXPECT_EQ(apic->Picture, picture);

    // Unchanged: written in place as 2.4.
    tag.Commit();
    EXPECT_EQ(test::Hash(test::ReadFile(file), tag.TagLength()), test::Hash(audio_));
  }
  const std::string after = "{\"version\":4,\"frames\":" + JsonList(frames) + "}";
  RunResult m = Mutagen("expect", file, after);
  EXPECT_EQ(m.status, 0) << "after an unchanged commit:\n" << m.out;

  // Grown past its padding: the file is rebuilt.
  {
    TID3Engine tag;
    tag.SetFileName(file);
    tag.SetActive(true);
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

TEST_F(Peer, UnsynchronisedTagStaysReadableAfterAddingFrames) {
  REQUIRE_PEER(HaveMutagen(), "mutagen (/usr/bin/python3 with python3-mutagen)");
  // The header claims every frame unsynchronised: the title's stored FF 00 E0
  // stands for FF E0. The picture added below is plain, with an FF 00 that a
  // reader must not take out.
  const auto file = Path("unsync.mp3");
  const Bytes title = B({0, 'A', 0xFF, 0x00, 0xE0});
  test::WriteFile(file, Cat({test::Tag24(test::Frame24("TIT2", title), 0x80), audio_}));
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
  const RunResult m = Mutagen("expect", file, expected);
  EXPECT_EQ(m.status, 0) << m.out;
}

// ---- The dump tool --------------------------------------------------------------------

TEST_F(Peer, DumpShowsWhatMutagenReads) {
  REQUIRE_PEER(HaveMutagen(), "mutagen (/usr/bin/python3 with python3-mutagen)");
  const auto theirs = Path("theirs.mp3");
  test::WriteFile(theirs, audio_);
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
    tag.Frames.FindFrame("TIT2")->SetCompress(true);
    tag.Commit();
  }
  for (const auto& file : {theirs, ours}) {
    SCOPED_TRACE(file.filename().string());
    const auto dumpFile = dir_ / "dump.json";
    const RunResult d = RunCommand(ShellQuote(BinDir() + "/id3dump") + " --json " + ShellQuote(file.string()) + " > " +
                            ShellQuote(dumpFile.string()));
    ASSERT_EQ(d.status, 0) << d.out;
    const RunResult check = RunCommand("/usr/bin/python3 " + ShellQuote(ID3_PEER_SCRIPT) + " check-dump " +
                                ShellQuote(file.string()) + " < " + ShellQuote(dumpFile.string()));
    EXPECT_EQ(check.status, 0) << check.out;
  }
}

TEST_F(Peer, DumpFailsClearlyOnAFileItCannotRead) {
  const RunResult d = RunCommand(ShellQuote(BinDir() + "/id3dump") + " " + ShellQuote((dir_ / "missing.mp3").string()));
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.out.find("cannot open '" + (dir_ / "missing.mp3").string() + "' for reading: No such file or directory"),
            std::string::npos)
      << d.out;
}

}  // namespace
}  // namespace id3
