// The source-tag reader over files other tools made: ffmpeg's WAV INFO and
// AIFF text chunks, flac's Vorbis comments and pictures, mutagen's id3 chunk,
// and, built here byte by byte, a Broadcast WAV bext chunk and INFO text in
// an 8-bit code page.
#include "input/SourceTags.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

#include "common/ByteIO.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace input {
namespace {

namespace fs = std::filesystem;
using common::TagField;
using support::Quote;

class SourceTagsTest : public support::TempFolder {
 protected:
  fs::path Tone(const std::string& name) {
    const fs::path path = dir_ / name;
    support::WriteFile(path, support::MakeWav(support::WavShape{},
                                              support::SamplesToBytes(support::Tone(4410, 2, 44100))));
    return path;
  }
  // ASSERT_EQ returns from the function it stands in, so Ok must be void, and a failed command
  // ends Ok but not its caller, which still goes on to return its path.
  static void Ok(const std::string& command) {
    const auto r = support::RunCommand(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out;
  }
  // A small JPEG made by ffmpeg, for the picture cases.
  fs::path Jpeg(const std::string& name) {
    const fs::path path = dir_ / name;
    Ok("ffmpeg -v error -y -f lavfi -i color=c=red:s=32x24 -frames:v 1 " + Quote(path));
    return path;
  }
};

// The first entry of that exact name wins. "(none)" stands for no entry at all, which keeps a
// missing name apart from one that holds an empty value.
std::string ValueOf(const common::TagModel& tags, const std::string& name) {
  for (const common::UserText& e : tags.Extra)
    if (e.Name == name) return e.Value;
  return "(none)";
}

struct Expect {
  TagField field;
  std::string value;
};

// Checks the listed fields alone: a field that a row does not name may hold anything without
// failing the test.
void ExpectFields(const common::TagModel& tags, const std::vector<Expect>& expected) {
  for (const Expect& e : expected)
    EXPECT_EQ(tags[e.field], e.value) << common::TagFieldName(e.field);
}

TEST_F(SourceTagsTest, SourcesWrittenByOtherToolsGiveEveryField) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("flac");
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  const fs::path wav = Tone("in.wav");
  const fs::path jpeg = Jpeg("cover.jpg");
  struct Row {
    const char* name;
    std::function<fs::path()> make;
    std::vector<Expect> fields;
    // A text must match, "(none)" says the name must be absent, and an empty text says the name
    // must be there with whatever value.
    std::vector<std::pair<std::string, std::string>> extra;
    std::size_t pictures;
    // A row may leave this out, but it is still checked: such a row expects no raw frame at all.
    std::vector<std::string> frames = {};  // the IDs carried as they are
  };
  const Row rows[] = {
      {"WAV INFO by ffmpeg",
       [&] {
         const fs::path out = dir_ / "info.wav";
         Ok("ffmpeg -v error -y -i " + Quote(wav) +
            " -metadata title='Tïtle' -metadata artist=Art -metadata album=Alb -metadata date=2021"
            " -metadata genre=Gen -metadata comment=Com -metadata track=3 -metadata copyright=Cop " + Quote(out));
         return out;
       },
       {{TagField::Title, "Tïtle"}, {TagField::Artist, "Art"}, {TagField::Album, "Alb"},
        {TagField::Date, "2021"}, {TagField::Genre, "Gen"}, {TagField::Comment, "Com"},
        {TagField::Track, "3"}, {TagField::Copyright, "Cop"}},
       {{"ISFT", "(none)"}},  // the software that wrote it stays behind
       0},
      {"AIFF text chunks by ffmpeg",
       [&] {
         const fs::path out = dir_ / "text.aiff";
         Ok("ffmpeg -v error -y -i " + Quote(wav) +
            " -metadata title='Tïtle' -metadata author=Auth -metadata copyright=Cop -metadata comment=Com " +
            Quote(out));
         return out;
       },
       {{TagField::Title, "Tïtle"}, {TagField::Artist, "Auth"}, {TagField::Copyright, "Cop"},
        {TagField::Comment, "Com"}},
       {},
       0},
      {"AIFF ID3 chunk by ffmpeg",
       [&] {
         const fs::path out = dir_ / "id3.aiff";
         // The option adds an ID3v2 chunk to the AIFF file. Album shows that it is read, since
         // AIFF's own text chunks have no place for one.
         Ok("ffmpeg -v error -y -i " + Quote(wav) +
            " -write_id3v2 1 -metadata title=Song -metadata artist=Art -metadata album=Alb " + Quote(out));
         return out;
       },
       {{TagField::Title, "Song"}, {TagField::Artist, "Art"}, {TagField::Album, "Alb"}},
       {},
       0},
      {"FLAC by flac: repeated names, totals, a picture",
       [&] {
         const fs::path out = dir_ / "tags.flac";
         // ARTIST comes twice and must end as one value with a NUL between: "One\0Two" is 3 + 1 +
         // 3 = 7 bytes, and the length is passed because a plain literal would stop at the NUL.
         // TRACKNUMBER=2 and TRACKTOTAL=9 join to "2/9". MOOD lands in Extra. In the picture text,
         // 3 is the front cover and the blank MIME type is left for flac to work out; quoting
         // keeps the shell from taking the bars as pipes.
         Ok("flac -s -f -o " + Quote(out) + " --tag=TITLE=Opening --tag=ARTIST=One --tag=ARTIST=Two"
            " --tag=ALBUM=Alb --tag=ALBUMARTIST=Band --tag=TRACKNUMBER=2 --tag=TRACKTOTAL=9"
            " --tag=DISCNUMBER=1 --tag=DISCTOTAL=2 --tag=DATE=2020-05-01 --tag=GENRE=Jazz"
            " --tag=COMPOSER=Comp --tag=DESCRIPTION=Desc --tag=ISRC=NLA123456789 --tag=BPM=120"
            " --tag=COPYRIGHT=Cop --tag=MOOD=calm --picture=" + Quote("3||Front|32x24x24/0|" + jpeg.string()) +
            " " + Quote(wav));
         return out;
       },
       {{TagField::Title, "Opening"}, {TagField::Artist, std::string("One\0Two", 7)},
        {TagField::Album, "Alb"}, {TagField::AlbumArtist, "Band"}, {TagField::Track, "2/9"},
        {TagField::Disc, "1/2"}, {TagField::Date, "2020-05-01"}, {TagField::Genre, "Jazz"},
        {TagField::Composer, "Comp"}, {TagField::Comment, "Desc"}, {TagField::Isrc, "NLA123456789"},
        {TagField::Bpm, "120"}, {TagField::Copyright, "Cop"}},
       {{"MOOD", "calm"}},
       1},
      {"WAV id3 chunk by mutagen: every frame",
       [&] {
         const fs::path out = dir_ / "id3.wav";
         fs::copy_file(wav, out);
         // The script gets the copy as argv[1] and the JPEG as argv[2]; encoding 3 is UTF-8. A
         // TXXX frame becomes an Extra entry named by its description, LABEL here, while TIT3 is
         // expected among the raw frames and not in Extra. COMM counts twice: its text fills
         // Comment, and the frame is carried as well.
         Ok(support::kPython + " -c " + Quote(
                "import sys\n"
                "from mutagen.wave import WAVE\n"
                "from mutagen.id3 import TIT2,TPE1,TPE2,TALB,TRCK,TPOS,TDRC,TCON,TCOM,TCOP,TSRC,TBPM,TXXX,COMM,APIC,TIT3\n"
                "f=WAVE(sys.argv[1]); f.add_tags(); t=f.tags\n"
                "t.add(TIT2(encoding=3,text='Ünïcode')); t.add(TPE1(encoding=3,text=['A','B']))\n"
                "t.add(TPE2(encoding=3,text='Band')); t.add(TALB(encoding=3,text='Alb'))\n"
                "t.add(TRCK(encoding=3,text='4/10')); t.add(TPOS(encoding=3,text='2/2'))\n"
                "t.add(TDRC(encoding=3,text='2019-03')); t.add(TCON(encoding=3,text='Rock'))\n"
                "t.add(TCOM(encoding=3,text='Comp')); t.add(TCOP(encoding=3,text='Cop'))\n"
                "t.add(TSRC(encoding=3,text='GBAYE0000001')); t.add(TBPM(encoding=3,text='98'))\n"
                "t.add(TXXX(encoding=3,desc='LABEL',text='Indie')); t.add(TIT3(encoding=3,text='Live'))\n"
                "t.add(COMM(encoding=3,lang='eng',desc='',text='Note'))\n"
                "t.add(APIC(encoding=3,mime='image/jpeg',type=3,desc='Front',data=open(sys.argv[2],'rb').read()))\n"
                "f.save()\n") + " " + Quote(out) + " " + Quote(jpeg));
         return out;
       },
       {{TagField::Title, "Ünïcode"}, {TagField::Artist, std::string("A\0B", 3)}, {TagField::AlbumArtist, "Band"},
        {TagField::Album, "Alb"}, {TagField::Track, "4/10"}, {TagField::Disc, "2/2"},
        {TagField::Date, "2019-03"}, {TagField::Genre, "Rock"}, {TagField::Composer, "Comp"},
        {TagField::Copyright, "Cop"}, {TagField::Isrc, "GBAYE0000001"}, {TagField::Bpm, "98"},
        {TagField::Comment, "Note"}},
       {{"LABEL", "Indie"}, {"TIT3", "(none)"}},
       1,
       {"TIT3", "COMM"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const common::TagModel tags = ReadSourceTags(row.make().string());
    ExpectFields(tags, row.fields);
    for (const auto& [name, value] : row.extra) {
      if (value.empty()) EXPECT_NE(ValueOf(tags, name), "(none)") << name;
      else EXPECT_EQ(ValueOf(tags, name), value) << name;
    }
    std::vector<std::string> frames;
    for (const common::RawFrame& f : tags.Frames) frames.push_back(f.Id);
    std::vector<std::string> expected = row.frames;
    // Sorting both lists leaves the order of the frames out of the comparison, yet a frame
    // missing, added or doubled still shows.
    std::sort(frames.begin(), frames.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(frames, expected);
    ASSERT_EQ(tags.Pictures.size(), row.pictures);
    for (const common::TagPicture& p : tags.Pictures) {
      EXPECT_EQ(p.Type, common::kPictureFrontCover);
      EXPECT_EQ(p.Mime, "image/jpeg");
      EXPECT_EQ(p.Description, "Front");
      EXPECT_EQ(p.Data, support::ReadFileBytes(jpeg));
    }
  }
}

// EBU Tech 3285 version 1: the fixed fields, then the coding history.
common::Bytes BextBody(const std::string& description, const std::string& originator, const std::string& date,
                       const std::string& time, const std::string& history) {
  common::Bytes body(602, 0);
  // Copies without a limit, so a text must fit the gap to the next offset: the description has 256
  // bytes. A date of 10 characters fills 320 to 329 exactly, so no NUL parts it from the time at
  // 330.
  const auto put = [&](std::size_t at, const std::string& text) { std::copy(text.begin(), text.end(), body.begin() + at); };
  put(0, description);
  put(256, originator);
  put(320, date);
  put(330, time);
  body[346] = 1;
  common::AppendText(body, history);
  return body;
}

// The size of each item counts its NUL but not the pad byte that AppendChunk adds: "Kept" has size
// 5 and takes 6 bytes.
common::Bytes InfoList(const std::vector<std::pair<const char*, std::string>>& items) {
  common::Bytes body;
  support::AppendId(body, "INFO");
  for (const auto& [id, text] : items) {
    common::Bytes value(text.begin(), text.end());
    value.push_back(0);
    support::AppendChunk(body, id, value);
  }
  return body;
}

// A WAV with these chunks after 'fmt ' and before 'data'.
common::Bytes WavWith(const std::vector<std::pair<const char*, common::Bytes>>& chunks) {
  common::Bytes out;
  support::AppendId(out, "RIFF");
  // The RIFF size stays 0, so a reader that went by it would find no chunks; the rows rely on the
  // file's real length.
  common::AppendU32LE(out, 0);
  support::AppendId(out, "WAVE");
  support::AppendChunk(out, "fmt ", support::FmtBody(support::WavShape{}));
  for (const auto& [id, body] : chunks) support::AppendChunk(out, id, body);
  support::AppendChunk(out, "data", common::Bytes(400, 0));
  return out;
}

TEST_F(SourceTagsTest, HandBuiltWavChunks) {
  struct Row {
    const char* name;
    // The chunks stand in file order. In the last row LIST comes first and the id3 title still
    // wins, so rank goes by the kind of chunk, not by its place.
    common::Bytes wav;
    std::vector<Expect> fields;
    std::vector<std::pair<std::string, std::string>> extra;
  };
  // With no INFO, bext's description becomes Comment, and its date and time join, with the date's
  // colons turned to dashes. When ICMT and ICRD are there, they win and the description moves to
  // Extra. Encoding is settled text by text: in one list \xE9 is read as Windows-1252 and \xC3\xB6
  // as UTF-8. The bytes 0x93, 0x94 and 0x80 tell Windows-1252 from ISO-8859-1, which has control
  // codes there.
  const Row rows[] = {
      {"bext alone: description, date and time, originator and history",
       WavWith({{"bext", BextBody("Interview, take 2", "ZOOM H4n", "2023:07:14", "10:32:05",
                                  "A=PCM,F=48000,W=24,M=stereo\r\n")}}),
       {{TagField::Comment, "Interview, take 2"}, {TagField::Date, "2023-07-14T10:32:05"}},
       {{"ORIGINATOR", "ZOOM H4n"}, {"CODING_HISTORY", "A=PCM,F=48000,W=24,M=stereo"}}},
      {"bext's date gives way to INFO's, its description to ICMT's",
       WavWith({{"bext", BextBody("Desc", "", "2023-07-14", "", "")},
                {"LIST", InfoList({{"ICRD", "1999"}, {"ICMT", "Note"}})}}),
       {{TagField::Comment, "Note"}, {TagField::Date, "1999"}},
       {{"DESCRIPTION", "Desc"}}},
      {"INFO in Windows-1252, and in UTF-8",
       WavWith({{"LIST", InfoList({{"INAM", "Caf\xE9 \x93Jazz\x94 \x80"}, {"IART", "Bj\xC3\xB6rk"},
                                   {"ITRK", "7"}, {"ISRC", "Tape 4"}})}}),
       {{TagField::Title, "Café “Jazz” €"}, {TagField::Artist, "Björk"}, {TagField::Track, "7"}},
       {{"ISRC", "Tape 4"}}},
      {"an id3 frame said to be UTF-8 that holds Windows-1252",
       WavWith({{"id3 ", support::Id3TagWithTitle("Caf\xE9 \x93Jazz\x94")}}),
       {{TagField::Title, "Café “Jazz”"}},
       {}},
      {"the id3 chunk wins over INFO, which fills what it lacks",
       WavWith({{"LIST", InfoList({{"INAM", "Info title"}, {"IGNR", "Folk"}})},
                {"id3 ", support::Id3TagWithTitle("Id3 title")}}),
       {{TagField::Title, "Id3 title"}, {TagField::Genre, "Folk"}},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path file = dir_ / "hand.wav";
    support::WriteFile(file, row.wav);
    const common::TagModel tags = ReadSourceTags(file.string());
    ExpectFields(tags, row.fields);
    for (const auto& [name, value] : row.extra) EXPECT_EQ(ValueOf(tags, name), value) << name;
  }
}

// An ID3v2.3 frame: ID, plain 32-bit size, two flag bytes, body.
void AppendFrame23(common::Bytes& out, const char* id, const common::Bytes& body) {
  support::AppendId(out, id);
  common::AppendU32BE(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), {0, 0});
  out.insert(out.end(), body.begin(), body.end());
}

// A whole ID3v2.3 tag around frames, unsynchronised when asked (a zero byte
// after each FF that a false sync or a zero follows, and after a last FF).
common::Bytes Tag23(const common::Bytes& frames, bool unsync) {
  common::Bytes body;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    body.push_back(frames[i]);
    // The stuffing runs over finished frames, so a frame's size counts its bytes before stuffing,
    // while the tag's size counts them after. FF E0 becomes FF 00 E0. FF 00 becomes FF 00 00, or
    // undoing it would swallow a zero of the data. FF D8 stays.
    if (unsync && frames[i] == 0xFF && (i + 1 == frames.size() || frames[i + 1] >= 0xE0 || frames[i + 1] == 0))
      body.push_back(0);
  }
  common::Bytes tag = {'I', 'D', '3', 3, 0, static_cast<std::uint8_t>(unsync ? 0x80 : 0)};
  const std::uint32_t n = static_cast<std::uint32_t>(body.size());
  // Seven bits go into each size byte, highest group first, so none can be FF. A body of 200 bytes
  // gives 0, 0, 1, 72, as 200 = 128 + 72.
  tag.insert(tag.end(), {std::uint8_t(n >> 21 & 0x7F), std::uint8_t(n >> 14 & 0x7F), std::uint8_t(n >> 7 & 0x7F),
                         std::uint8_t(n & 0x7F)});
  tag.insert(tag.end(), body.begin(), body.end());
  return tag;
}

common::Bytes Latin1Body(const std::string& text) {
  // Braces make one zero byte, the mark for ISO-8859-1 text; parentheses would make an empty body.
  common::Bytes body{0};
  body.insert(body.end(), text.begin(), text.end());
  return body;
}

TEST_F(SourceTagsTest, Id3ChunksGoThroughTheEngineEveryFrameCarried) {
  // A JPEG starts FF D8 FF E0: the false sync unsynchronisation exists for.
  // Whole, to its end marker: a picture cut short is left out.
  const common::Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xDA, 0x00, 0x02,
                              0xFF, 0x00, 0xFF, 0x00, 0xFF, 0xD9};
  common::Bytes apic = {0};
  common::AppendText(apic, "image/jpeg");
  apic.insert(apic.end(), {0, 3, 'F', 0});
  apic.insert(apic.end(), jpeg.begin(), jpeg.end());
  common::Bytes frames;
  AppendFrame23(frames, "TIT2", Latin1Body("Title"));
  AppendFrame23(frames, "APIC", apic);
  AppendFrame23(frames, "TPE1", Latin1Body("Artist"));
  AppendFrame23(frames, "TALB", Latin1Body("Album"));
  AppendFrame23(frames, "TPUB", Latin1Body("Label"));
  AppendFrame23(frames, "TSSE", Latin1Body("Lavf59"));
  AppendFrame23(frames, "TENC", Latin1Body("Someone"));
  // This comment has the description "N" and comes first, yet Comment must be "Plain": the one
  // without a description is preferred.
  const common::Bytes comm = {0, 'd', 'e', 'u', 'N', 0, 'T', 'e', 'x', 't'};
  AppendFrame23(frames, "COMM", comm);
  const common::Bytes plain = {0, 'e', 'n', 'g', 0, 'P', 'l', 'a', 'i', 'n'};
  AppendFrame23(frames, "COMM", plain);
  // An empty description leaves no name to file the value under, so the frame stays raw and Extra
  // stays empty.
  const common::Bytes noName = {0, 0, 'v', 'a', 'l', 'u', 'e'};
  AppendFrame23(frames, "TXXX", noName);
  const common::Bytes popm = {'a', '@', 'b', 0, 196, 0, 0, 0, 7};
  AppendFrame23(frames, "POPM", popm);
  for (const bool unsync : {false, true}) {
    SCOPED_TRACE(unsync ? "unsynchronised" : "plain");
    const fs::path file = dir_ / "id3.wav";
    support::WriteFile(file, WavWith({{"id3 ", Tag23(frames, unsync)}}));
    const common::TagModel tags = ReadSourceTags(file.string());
    ExpectFields(tags, {{TagField::Title, "Title"}, {TagField::Artist, "Artist"}, {TagField::Album, "Album"},
                        {TagField::Comment, "Plain"}});
    ASSERT_EQ(tags.Pictures.size(), 1u);
    EXPECT_EQ(tags.Pictures[0].Data, jpeg);
    EXPECT_EQ(tags.Pictures[0].Type, 3);
    EXPECT_EQ(tags.Pictures[0].Description, "F");
    // Compared in file order and with whole bodies, encoding byte included. TIT2, TPE1, TALB and
    // APIC are not repeated here, as the model already holds them as fields and a picture.
    const std::vector<common::RawFrame> carried = {
        {"TPUB", Latin1Body("Label")}, {"COMM", comm}, {"COMM", plain}, {"TXXX", noName}, {"POPM", popm}};
    EXPECT_EQ(tags.Frames, carried) << "the software frames stay behind";
    EXPECT_TRUE(tags.Extra.empty());
  }
}

TEST_F(SourceTagsTest, InfoStringsWithoutTheirNulOrPadByte) {
  // "Hello" (5 bytes) without NUL or pad: the next id starts right after it.
  common::Bytes info;
  support::AppendId(info, "INFO");
  support::AppendId(info, "INAM");
  common::AppendU32LE(info, 5);
  common::AppendText(info, "Hello");
  // Counted from INFO, the title ends at 4 + 8 + 5 = 17, so this id begins at an odd offset.
  // Skipping a pad byte there would read it as "ART" and a size byte.
  support::AppendId(info, "IART");
  common::AppendU32LE(info, 3);
  common::AppendText(info, "Art");
  support::AppendId(info, "ISFT");
  common::AppendU32LE(info, 6);
  common::AppendText(info, "Lavf5");
  info.push_back(0);
  support::AppendId(info, "ICMT");
  common::AppendU32LE(info, 40);  // runs past the chunk's end
  common::AppendText(info, "Cut");
  const fs::path file = dir_ / "info.wav";
  support::WriteFile(file, WavWith({{"LIST", info}}));
  const common::TagModel tags = ReadSourceTags(file.string());
  ExpectFields(tags, {{TagField::Title, "Hello"}, {TagField::Artist, "Art"}, {TagField::Comment, "Cut"}});
  // front() needs an entry to be there; gtest evaluates the streamed text just when the check
  // fails, and then there is one.
  EXPECT_TRUE(tags.Extra.empty()) << tags.Extra.front().Name << " (the software field stays behind)";

  // Damage where an id should be ends the list; no name with control bytes.
  common::Bytes damaged;
  support::AppendId(damaged, "INFO");
  support::AppendId(damaged, "INAM");
  common::AppendU32LE(damaged, 4);
  common::AppendText(damaged, "Kept");
  // The size of 2 fits and its two bytes are present, so the control bytes in the id are the sole
  // sign of damage.
  damaged.insert(damaged.end(), {'I', 0x01, 0x06, 0x00, 2, 0, 0, 0, 'x', 0});
  support::WriteFile(file, WavWith({{"LIST", damaged}}));
  const common::TagModel kept = ReadSourceTags(file.string());
  EXPECT_EQ(kept[TagField::Title], "Kept");
  EXPECT_TRUE(kept.Extra.empty());
}

TEST_F(SourceTagsTest, DamagedOrForeignFilesGiveWhatTheyHoldAndNoMore) {
  const common::Bytes good = WavWith({{"LIST", InfoList({{"INAM", "Kept"}})}});
  // A download cut inside the LIST chunk, before its text ends.
  common::Bytes cut = good;
  // 410 is the data chunk's 408 bytes, the pad byte and the title's NUL, so the file ends on the
  // "t" of "Kept" while both sizes promise more.
  cut.resize(good.size() - 410);
  const fs::path file = dir_ / "cut.wav";
  support::WriteFile(file, cut);
  EXPECT_EQ(ReadSourceTags(file.string())[TagField::Title], "Kept");

  // 0x84 marks the last block, of type 4, a Vorbis comment. Its length claims 16,777,215 bytes and
  // two follow; the result must be empty tags, not an exception.
  support::WriteFile(file, common::Bytes{'f', 'L', 'a', 'C', 0x84, 0xFF, 0xFF, 0xFF, 1, 2});
  EXPECT_TRUE(ReadSourceTags(file.string()).Empty());
  support::WriteFile(file, common::Bytes(100, 0x41));
  EXPECT_TRUE(ReadSourceTags(file.string()).Empty());
  EXPECT_THROW(ReadSourceTags((dir_ / "missing.wav").string()), InputError);
}

// A picture whose bytes are an image cut short is left out with a notice;
// one whole, or of no known kind, is kept.
TEST(SourcePictures, ACutImageIsLeftOutAndNamed) {
  // 33 bytes: 8 of signature, 13 of IHDR with one data byte, 12 of IEND. The CRCs are plain zeros
  // and the picture still counts as whole, so the check goes by the chain of chunks, not by
  // checksums.
  const common::Bytes png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                             0, 0, 0, 1, 'I', 'H', 'D', 'R', 7, 0, 0, 0, 0,
                             0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0};
  // Two scans, restart markers and stuffed zeros in their coded bytes: only
  // the end marker ends the picture.
  const common::Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xDA, 0x00, 0x02,
                              1, 0xFF, 0x00, 2, 0xFF, 0xD0, 3, 0xFF, 0xDA, 0x00, 0x02, 4, 0xFF, 0xD9};
  const auto cut = [](common::Bytes bytes, std::size_t keep) {
    bytes.resize(keep);
    return bytes;
  };
  struct Row {
    const char* name;
    common::Bytes data;
    bool kept;
  };
  // Dropping 12 bytes takes off exactly the IEND chunk. Keeping 15 ends the PNG after "IHD" and
  // the JPEG on its stuffed zero; keeping 5 leaves one of the two length bytes. Bytes after the
  // end marker do not count against a picture.
  const Row rows[] = {
      {"whole PNG", png, true},
      {"PNG without IEND", cut(png, png.size() - 12), false},
      {"PNG cut in its first chunk", cut(png, 15), false},
      {"whole JPEG", jpeg, true},
      {"JPEG with bytes after its end", [&] { auto b = jpeg; b.insert(b.end(), {0, 0, 0}); return b; }(), true},
      {"JPEG cut in the second scan", cut(jpeg, jpeg.size() - 2), false},
      {"JPEG cut after a stuffed zero", cut(jpeg, 15), false},
      {"JPEG cut in a segment's length", cut(jpeg, 5), false},
      {"bytes of no known kind", common::Bytes{'G', 'I', 'F', '8', '9', 'a'}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A FLAC stream's metadata: one PICTURE block, the last.
    common::Bytes body;
    // The MIME type is "image/any" in each row, so the kind of image must be told from the data
    // itself.
    common::AppendU32BE(body, 3);
    common::AppendU32BE(body, 9);
    common::AppendText(body, "image/any");
    common::AppendU32BE(body, 0);
    for (int i = 0; i < 4; ++i) common::AppendU32BE(body, 0);
    common::AppendU32BE(body, static_cast<std::uint32_t>(row.data.size()));
    common::AppendBytes(body, row.data);
    // 0x86 is the last-block bit with type 6, a picture. The top length byte can stay 0: the
    // longest body is 41 + 33 = 74 bytes.
    common::Bytes file = {'f', 'L', 'a', 'C', 0x86, 0, static_cast<std::uint8_t>(body.size() >> 8),
                          static_cast<std::uint8_t>(body.size())};
    common::AppendBytes(file, body);
    const common::TagModel tags = ReadSourceTags(
        [&](std::uint64_t offset, std::span<std::uint8_t> dest) -> std::size_t {
          if (offset >= file.size()) return 0;
          const std::size_t n = std::min<std::size_t>(dest.size(), file.size() - offset);
          std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(offset), n, dest.begin());
          return n;
        },
        file.size());
    EXPECT_EQ(tags.Pictures.size(), row.kept ? 1u : 0u);
    EXPECT_EQ(tags.Unreadable, row.kept ? std::vector<std::string>{}
                                        : std::vector<std::string>{"a picture cut short (a FLAC picture block)"});
  }
}

}  // namespace
}  // namespace input
