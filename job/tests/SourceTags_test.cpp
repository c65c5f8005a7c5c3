// The source's tags under the boxes and the queue: the one precedence both
// fronts use, the cover's choice, the frames the policy writes, and whole
// runs of wav2mp3 over sources other tools tagged, read back by mutagen and
// TagLib.
#include "job/SourceTags.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "id3/ID3Engine.h"
#include "job/EncodeJob.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace job {
namespace {

namespace fs = std::filesystem;
using common::TagField;
using support::Quote;

TEST(PlanTags, SourceIsTheBaseABoxWithTextOverridesTheQueueFillsTheRest) {
  common::TagModel source;
  source[TagField::Title] = "Source title";
  source[TagField::Artist] = "Source artist";
  source[TagField::Date] = "2019-03-02";
  source[TagField::AlbumArtist] = "Band";
  source.Extra.push_back({"MOOD", "calm"});
  // A copy with its own track and disc, so the same queue values can be tried against a source
  // that has them and one that does not.
  common::TagModel numbered = source;
  numbered[TagField::Track] = "5/9";
  numbered[TagField::Disc] = "2/3";

  // One field is checked per row. The designated initialisers leave the other boxes and fallbacks
  // empty, so a row's outcome depends just on the values it names.
  struct Row {
    const char* name;
    common::TagModel source;
    TagFields boxes;
    TagFields fallback;
    TagField field;
    std::string value;
    TagOrigin origin;
  };
  const Row rows[] = {
      {"the source's value stands", source, {}, {}, TagField::Artist, "Source artist", TagOrigin::Source},
      {"a box with text overrides", source, {.Artist = "Typed"}, {}, TagField::Artist, "Typed", TagOrigin::Box},
      {"an empty box leaves the source's", source, {.Artist = ""}, {}, TagField::Artist, "Source artist",
       TagOrigin::Source},
      {"the year box overrides the date", source, {.Year = "2024"}, {}, TagField::Date, "2024", TagOrigin::Box},
      {"an empty album artist box leaves the source's", source, {.Artist = "Typed"}, {}, TagField::AlbumArtist,
       "Band", TagOrigin::Source},
      {"an album artist box overrides", source, {.AlbumArtist = "Various"}, {}, TagField::AlbumArtist, "Various",
       TagOrigin::Box},
      {"the source's disc over the queue's", numbered, {}, {.Disc = "1/2"}, TagField::Disc, "2/3",
       TagOrigin::Source},
      {"the queue's disc without one", source, {}, {.Disc = "1/2"}, TagField::Disc, "1/2", TagOrigin::Queue},
      {"a typed disc over both", numbered, {.Disc = "3"}, {.Disc = "1/2"}, TagField::Disc, "3", TagOrigin::Box},
      {"the source's track over the queue's", numbered, {}, {.Track = "2/8"}, TagField::Track, "5/9",
       TagOrigin::Source},
      {"the queue's track without one", source, {}, {.Track = "2/8"}, TagField::Track, "2/8", TagOrigin::Queue},
      {"a typed track over both", numbered, {.Track = "1"}, {.Track = "2/8"}, TagField::Track, "1",
       TagOrigin::Box},
      {"the file's name without a title", {}, {}, {.Title = "01 Intro"}, TagField::Title, "01 Intro",
       TagOrigin::Queue},
      {"the source's title over the file's name", source, {}, {.Title = "01 Intro"}, TagField::Title,
       "Source title", TagOrigin::Source},
      {"nothing anywhere", {}, {}, {}, TagField::Genre, "", TagOrigin::None},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const PlannedTags planned = PlanTags(row.source, row.boxes, row.fallback);
    // The year box has no field of its own in the model: its text lands in Date, which is why
    // those rows look there.
    EXPECT_EQ(planned.Tags[row.field], row.value);
    EXPECT_EQ(planned.Origin[static_cast<std::size_t>(row.field)], row.origin);
    // Extra tags have no box and no queue value, so they must come through unchanged whatever the
    // row overrides.
    EXPECT_EQ(planned.Tags.Extra, row.source.Extra);
  }
}

// Typed for this queue, then the source's, then the queue's, remembered and
// default values, each of the last three filling only what is still empty.
TEST(PlanTags, TypedThenSourceThenQueueThenRememberedThenDefault) {
  // This source has a date and an artist but no genre, comment, title or track, so one model shows
  // both a source value holding its place and, in the rows with an empty source, lower layers
  // filling gaps.
  common::TagModel dated;
  dated[TagField::Date] = "1999";
  dated[TagField::Artist] = "Their own";
  // Remembered and default values both hold a year, and just one of them holds a genre or a
  // comment. That lets the rows tell precedence between the two layers from plain filling.
  const TagFields remembered{.Artist = "Yesterday's", .Year = "2025", .Genre = "Rock"};
  const TagFields defaults{.Year = "2026", .Comment = "Made here"};
  // Layers not named in a row stay empty. TypedAs is set in one row alone; where it is left out,
  // typed text must be reported as coming from a box.
  struct Row {
    const char* name;
    common::TagModel source;
    TagLayers layers;
    TagField field;
    std::string value;
    TagOrigin origin;
  };
  const Row rows[] = {
      {"a typed year wins over the source's", dated, {.Typed = {.Year = "2001"}, .Remembered = remembered},
       TagField::Date, "2001", TagOrigin::Box},
      {"an option says so", dated, {.Typed = {.Year = "2001"}, .TypedAs = TagOrigin::Option}, TagField::Date, "2001",
       TagOrigin::Option},
      {"the source's year over a remembered one", dated, {.Remembered = remembered, .Defaults = defaults},
       TagField::Date, "1999", TagOrigin::Source},
      {"the source's artist over a remembered one", dated, {.Remembered = remembered}, TagField::Artist,
       "Their own", TagOrigin::Source},
      {"a remembered value fills", {}, {.Remembered = remembered, .Defaults = defaults}, TagField::Genre, "Rock",
       TagOrigin::Remembered},
      {"a remembered year over the default", {}, {.Remembered = remembered, .Defaults = defaults}, TagField::Date,
       "2025", TagOrigin::Remembered},
      {"the default fills the rest", {}, {.Remembered = remembered, .Defaults = defaults}, TagField::Comment,
       "Made here", TagOrigin::Default},
      {"the queue's title over a remembered one", {}, {.Queue = {.Title = "01 Intro"}, .Remembered = {.Title = "Old"}},
       TagField::Title, "01 Intro", TagOrigin::Queue},
      {"the queue's track over a remembered one", {}, {.Queue = {.Track = "5/10"}, .Remembered = {.Track = "3"}},
       TagField::Track, "5/10", TagOrigin::Queue},
      {"an empty typed box leaves the fill", {}, {.Typed = {.Genre = ""}, .Defaults = {.Genre = "Jazz"}},
       TagField::Genre, "Jazz", TagOrigin::Default},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // This overload takes all layers at once, where the one tested above takes boxes and a
    // fallback. Value and origin are checked together, since a right value with the wrong origin
    // would mislead whoever reads the dry run.
    const PlannedTags planned = PlanTags(row.source, row.layers);
    EXPECT_EQ(planned.Tags[row.field], row.value);
    EXPECT_EQ(planned.Origin[static_cast<std::size_t>(row.field)], row.origin);
  }
  // One WAV without tags and every box filled, remembered or typed: the tag
  // the boxes say either way.
  const TagFields boxes{.Title = "T", .Artist = "A", .Album = "Al", .Year = "2026", .Genre = "G",
                        .Composer = "C", .Comment = "Made here"};
  // Just the fields are compared, because the origins differ by design: Remembered on the left,
  // Box on the right. The same values must give the same tag whichever layer supplied them.
  EXPECT_EQ(PlanTags({}, TagLayers{.Remembered = boxes}).Tags.Fields, PlanTags({}, boxes, {}).Tags.Fields);
  EXPECT_EQ(OriginName(TagOrigin::Remembered), "remembered");
  EXPECT_EQ(OriginName(TagOrigin::Option), "option");
}

TEST(TagPolicy, BoxesAloneWriteTheFramesTheyAlwaysWrote) {
  // The comment is empty on purpose and no frame is expected for it. The bare year, in contrast,
  // gives two frames, TYER and TDRC.
  const TagFields boxes{.Title = "T", .Artist = "A", .Album = "Al", .Year = "2024", .Genre = "G",
                        .Composer = "C", .Comment = "", .Track = "3/7"};
  const std::vector<PlannedFrame> expected = {{"TIT2", "T"},    {"TPE1", "A"},    {"TALB", "Al"},
                                              {"TYER", "2024"}, {"TDRC", "2024"}, {"TCON", "G"},
                                              {"TCOM", "C"},    {"TRCK", "3/7"},  {"TENC", "Enc"}};
  EXPECT_EQ(TextFramesFor(boxes, "Enc"), expected);

  // The album artist and disc boxes add their frames after the encoded-by.
  TagFields album = boxes;
  album.AlbumArtist = "Band";
  album.Disc = "1/2";
  std::vector<PlannedFrame> withAlbum = expected;
  withAlbum.push_back({"TPE2", "Band"});
  withAlbum.push_back({"TPOS", "1/2"});
  EXPECT_EQ(TextFramesFor(album, "Enc"), withAlbum);

  // Goes through PlanTags to get a model, because a BPM has no box. The full date then replaces
  // the year 2024 that the box supplied.
  common::TagModel full = PlanTags({}, album, {}).Tags;
  full[TagField::Date] = "2019-03-02";
  full[TagField::Bpm] = "120";
  const auto frames = TextFramesFor(full, "Enc");
  // A full date is TDRC alone: TYER beside it would hide the day and month
  // from readers that prefer it.
  EXPECT_EQ(frames[3], (PlannedFrame{"TDRC", "2019-03-02"}));
  EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const PlannedFrame& f) { return f.Id == "TYER"; }), 0);
  // BPM follows even the album artist and disc frames, so it is the last one.
  EXPECT_EQ(frames.back(), (PlannedFrame{"TBPM", "120"}));
}

TEST(TagPolicy, DatesAreAYearOrAnIsoDate) {
  // An empty text passes, as no date at all is allowed. 2024-02-29 passes because 2024 is a leap
  // year, and 0999 shows that four digits are what counts, not the size of the year.
  for (const char* good : {"", "2021", "2021-05", "2021-05-06", "2024-02-29", "0999"})
    EXPECT_EQ(DateRule(good), "") << good;
  // Shape and calendar are both checked: 2023-02-29 has the right form but no such day exists,
  // while 2021-5-6 names a real day without the padding zeros. Each refusal must list the accepted
  // forms.
  for (const char* bad : {"abc", "99", "21-05-06", "2021-13", "2021-00", "2021-02-30", "2023-02-29", "2021-5-6",
                          "2021-05-06T10:00", "2021/05/06", "20210506"})
    EXPECT_NE(DateRule(bad).find("yyyy, yyyy-MM or yyyy-MM-dd"), std::string::npos) << bad;
}

// The tag in memory: no scratch file, so no temporary folder is needed; the
// frames carried from a source go in as they are, the comment standing for
// the source's own keeps its language, and text that is not UTF-8 (a file
// name from another system) is read as Windows-1252.
TEST(TagPolicy, TheTagIsRenderedInMemoryWithTheSourcesFramesAndRepairedText) {
  const char* tmpdir = std::getenv("TMPDIR");
  // The value is copied before setenv runs, since the pointer getenv returned may no longer hold
  // the old text afterwards. Later on that pointer is just tested for null.
  const std::string saved = tmpdir ? tmpdir : "";
  ::setenv("TMPDIR", "/nonexistent/folder", 1);
  common::TagModel tags;
  // E9, 93 and 94 are é and the two curly quotes in Windows-1252. As bytes of UTF-8 they are
  // invalid here, which is what triggers the repair.
  tags[TagField::Title] = "caf\xE9 \x93quoted\x94";
  tags[TagField::Comment] = "Plain";
  // A comment body is an encoding byte, three letters of language, a description ended by 0, then
  // the text. This one has an empty description and the same text as the Comment field, so it is
  // the source's own plain comment.
  const common::Bytes engComment = {0, 'e', 'n', 'g', 0, 'P', 'l', 'a', 'i', 'n'};
  // Another language and the description D keep this comment apart from the Comment field, so it
  // has to survive as a second frame.
  const common::Bytes described = {0, 'd', 'e', 'u', 'D', 0, 'x'};
  // RVA2 exists in ID3v2.4 but not in ID3v2.3, so it separates the two formats in the checks
  // below; the publisher frame can go into both.
  tags.Frames = {{"COMM", engComment}, {"COMM", described}, {"TPUB", {0, 'L'}}, {"RVA2", {'m', 0, 1, 0, 0, 0}}};
  RenderedTag r;
  for (const TagFormat format : {TagFormat::ID3v24, TagFormat::ID3v23}) {
    SCOPED_TRACE(format == TagFormat::ID3v23 ? "ID3v2.3" : "ID3v2.4");
    ASSERT_NO_THROW(r = RenderTag(tags, "Enc", {}, format, 0));
    // The 128 bytes are the size of an ID3v1 tag, which goes at the end of a file. It is expected
    // with ID3v2.3 and nothing trails with ID3v2.4.
    EXPECT_EQ(r.Trailing.size(), format == TagFormat::ID3v23 ? 128u : 0u);
    id3::TID3Engine tag;
    tag.LoadFromBytes(r.Leading);
    EXPECT_EQ(tag.Header.VersionNumber, 4) << "held as 2.4 after loading";
    // The repaired title is proper UTF-8: C3 A9 for é, and the three-byte forms of the opening and
    // closing quote.
    EXPECT_EQ(tag.Title(), "caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D");
    // Two, not three: the Comment field and the carried plain comment are one frame, and the
    // described comment is the other.
    ASSERT_EQ(tag.FrameCount("COMM"), 2);
    const auto first = id3::ReadCommentFrame(*tag.Frames.FindFrame("COMM"));
    EXPECT_EQ(first->Language, "eng");
    EXPECT_EQ(first->Text, "Plain");
    EXPECT_EQ(tag.GetTextFrame("TPUB"), "L");
    // The frame must vanish and be named in the note in the same format; a loss without a note
    // would fail the next check.
    EXPECT_EQ(tag.FrameCount("RVA2"), format == TagFormat::ID3v23 ? 0 : 1);
    EXPECT_EQ(NotCarriedNote(tags, format),
              format == TagFormat::ID3v23 ? "not carried: RVA2 (ID3v2.3 has no form for it)" : "");
  }
  // Put back as it was, and unset if it was not set before, so tests that run later in this
  // process still find a usable temporary folder.
  if (tmpdir) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
}

class CoverTest : public support::TempFolder {
 protected:
  // Writes just the three bytes a JPEG starts with, even under a PNG name. That is enough because
  // these tests look at which file is chosen by name, not at whether it decodes.
  fs::path Touch(const std::string& name) {
    support::WriteFile(dir_ / name, common::Bytes{0xFF, 0xD8, 0xFF});
    return dir_ / name;
  }
};

TEST_F(CoverTest, EmbeddedFrontCoverThenFirstPictureThenAPictureBesideTheSource) {
  // Makes a tiny picture of the given type. Its bytes are no real PNG, so the choice cannot rest
  // on decoding it.
  const auto picture = [](std::uint8_t type) { return common::TagPicture{type, "image/png", "", {1, 2, 3}}; };
  common::TagModel tags;
  tags.Pictures = {picture(4), picture(common::kPictureFrontCover)};
  Touch("folder.jpg");
  // Embedded holds an index into Pictures. The front cover wins from second place, hence 1, and
  // folder.jpg on disk is not used.
  EXPECT_EQ(ChooseCover(dir_ / "a.flac", tags).Embedded, 1u);
  tags.Pictures = {picture(4), picture(8)};
  // With no front cover in the list the first picture is taken, index 0, still ahead of the file
  // beside the source.
  EXPECT_EQ(ChooseCover(dir_ / "a.flac", tags).Embedded, 0u);

  struct Row {
    std::vector<const char*> files;
    const char* chosen;  // "" for none
  };
  // Names match in any case, and the chosen name keeps the case it has on disk. FRONT goes before
  // ALBUMART, and cover before folder even with another extension. In the last row covers and back
  // are not accepted names, and folder.gif has an extension that is not accepted.
  const Row rows[] = {
      {{"folder.jpg"}, "folder.jpg"},
      {{"Cover.PNG"}, "Cover.PNG"},
      {{"FRONT.JPEG", "ALBUMART.jpg"}, "FRONT.JPEG"},
      {{"folder.png", "cover.jpeg", "folder.jpg"}, "cover.jpeg"},
      {{"covers.jpg", "folder.gif", "back.jpg"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.chosen);
    // Empties the folder first, including the folder.jpg left from the embedded checks, so a row
    // sees just its own files.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    for (const char* f : row.files) Touch(f);
    // An empty model has no picture to offer, so the search has to go to the files beside the
    // source; no match leaves Beside empty, and its file name with it.
    const CoverChoice choice = ChooseCover(dir_ / "a.wav", {});
    EXPECT_FALSE(choice.Embedded);
    EXPECT_EQ(choice.Beside.filename().string(), row.chosen);
  }
}

// wav2mp3 over sources that other tools tagged: every field reaches the MP3
// as mutagen and TagLib read it.
class SourceTagsRun : public support::TempFolder {
 protected:
  // The base's SetUp runs before dir_ is used. The tone lasts one second, which the duration check
  // on converted files relies on.
  void SetUp() override {
    support::TempFolder::SetUp();
    support::WriteFile(dir_ / "tone.wav", support::ToneWav(1.0));
  }
  // Returns void because gtest's ASSERT macros need that. A failure here is recorded and ends this
  // helper, not the test that called it.
  static void Ok(const std::string& command) {
    const auto r = support::RunCommand(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out;
  }
  // Runs inside the test's folder, so sources and MP3s can be given by bare names. The arguments
  // go to the shell as they are, which lets a test add a pipe or a redirection; a name with
  // special characters must be quoted by the caller.
  support::CommandResult Wav2mp3(const std::string& args) {
    return support::RunCommand("cd " + Quote(dir_) + " && " + Quote(support::BinDir() / "wav2mp3") + " " + args);
  }
  fs::path Jpeg(const std::string& name, const char* colour = "red") {
    Ok("ffmpeg -v error -y -f lavfi -i color=c=" + std::string(colour) + ":s=64x48 -frames:v 1 " +
       Quote(dir_ / name));
    return dir_ / name;
  }
  // Every frame as mutagen reads it: "ID=value" (values joined by '|'),
  // "TXXX:NAME=value", "APIC=type mime", one a line.
  std::string Mutagen(const fs::path& mp3) {
    // The picture's line ends with its byte count, so tests search for the part before it. Frames
    // without a text attribute, such as UFID or PRIV, are not printed. EXPECT is used because a
    // function returning a value cannot hold an ASSERT.
    const auto r = support::RunCommand(support::kPython + " -c " + Quote(
        "import sys, mutagen.id3\n"
        "t = mutagen.id3.ID3(sys.argv[1])\n"
        "for f in t.values():\n"
        "  if f.FrameID == 'APIC': print('APIC=%d %s %d' % (f.type, f.mime, len(f.data)))\n"
        "  elif f.FrameID == 'COMM': print('COMM=' + '|'.join(f.text))\n"
        "  elif f.FrameID == 'TXXX': print('TXXX:' + f.desc + '=' + '|'.join(f.text))\n"
        "  elif hasattr(f, 'text'): print(f.FrameID + '=' + '|'.join(str(x) for x in f.text))\n") +
        " " + Quote(mp3));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
  // Reads with a second, independent library through a small helper program, whose output is
  // searched as text.
  std::string TagLib(const fs::path& mp3) {
    const auto r = support::RunCommand(Quote(support::BinDir() / "taglib_read") + " " + Quote(mp3));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  }
};

TEST_F(SourceTagsRun, EveryFieldAndPictureOfEachSourceReachesTheMp3) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("flac");
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  REQUIRE_TOOL((support::BinDir() / "taglib_read").string());
  const fs::path jpeg = Jpeg("art.jpg");
  const std::string wav = Quote(dir_ / "tone.wav");
  // Each row builds its source with a shell command run in the test's folder, so the bare names in
  // it, art.jpg among them, resolve there. Since absent has a default and no row overrides it, the
  // encoder names are checked for every source.
  struct Row {
    const char* source;
    std::string make;
    std::vector<std::string> mutagen;  // lines mutagen prints
    std::vector<std::string> taglib;   // pieces of TagLib's JSON
    std::vector<std::string> absent = {"TXXX:ISFT", "TSSE", "TXXX:ENCODER"};  // the source's software
  };
  // The FLAC row covers the values that change shape: two ARTIST tags become one TPE1 with two
  // values, TRACKNUMBER 2 with TRACKTOTAL 9 becomes 2/9, and the disc becomes 1/2. Its ENCODER tag
  // is there to be left behind.
  const Row rows[] = {
      {"info.wav",
       "ffmpeg -v error -y -i " + wav +
           " -metadata title='Tïtle' -metadata artist=Art -metadata album=Alb -metadata date=2021"
           " -metadata genre=Gen -metadata comment=Com -metadata track=3 -metadata copyright=Cop info.wav",
       {"TIT2=Tïtle", "TPE1=Art", "TALB=Alb", "TDRC=2021", "TCON=Gen", "COMM=Com", "TRCK=3", "TCOP=Cop"},
       {"\"title\":\"Tïtle\"", "\"artist\":\"Art\"", "\"album\":\"Alb\"", "\"year\":2021", "\"track\":3",
        "\"COPYRIGHT\":[\"Cop\"]", "\"comment\":\"Com\""}},
      {"text.aiff",
       "ffmpeg -v error -y -i " + wav +
           " -metadata title=Name -metadata author=Auth -metadata copyright=Cop -metadata comment=Anno text.aiff",
       {"TIT2=Name", "TPE1=Auth", "TCOP=Cop", "COMM=Anno"},
       {"\"title\":\"Name\"", "\"artist\":\"Auth\"", "\"comment\":\"Anno\""}},
      {"tags.flac",
       "flac -s -f -o tags.flac --tag=TITLE=Opening --tag=ARTIST=One --tag=ARTIST=Two --tag=ALBUM=Alb"
       " --tag=ALBUMARTIST=Band --tag=TRACKNUMBER=2 --tag=TRACKTOTAL=9 --tag=DISCNUMBER=1 --tag=DISCTOTAL=2"
       " --tag=DATE=2020-05-01 --tag=GENRE=Jazz --tag=COMPOSER=Comp --tag=COMMENT=Note --tag=ISRC=NLA123456789"
       " --tag=BPM=120 --tag=COPYRIGHT=Cop --tag=MOOD=calm --tag=ENCODER=Other --picture='3||Front|64x48x24/0|art.jpg'"
       " --picture='4|image/jpeg|Back||art.jpg' " + wav,
       {"TIT2=Opening", "TPE1=One|Two", "TALB=Alb", "TPE2=Band", "TRCK=2/9", "TPOS=1/2", "TDRC=2020-05-01",
        "TCON=Jazz", "TCOM=Comp", "COMM=Note", "TSRC=NLA123456789", "TBPM=120", "TCOP=Cop", "TXXX:MOOD=calm",
        "APIC=3 image/jpeg", "APIC=4 image/jpeg"},
       {"\"ARTIST\":[\"One\",\"Two\"]", "\"ALBUMARTIST\":[\"Band\"]", "\"DISCNUMBER\":[\"1/2\"]",
        "\"ISRC\":[\"NLA123456789\"]", "\"BPM\":[\"120\"]", "\"MOOD\":[\"calm\"]", "\"type\":4"}},
      {"id3.wav",
       "cp " + wav + " id3.wav && " + support::kPython + " -c " + Quote(
           "from mutagen.wave import WAVE\n"
           "from mutagen.id3 import TIT2,TPE1,TPE2,TPOS,TSRC,TXXX,APIC\n"
           "f=WAVE('id3.wav'); f.add_tags(); t=f.tags\n"
           "t.add(TIT2(encoding=3,text='Ünïcode')); t.add(TPE1(encoding=3,text='Art'))\n"
           "t.add(TPE2(encoding=3,text='Band')); t.add(TPOS(encoding=3,text='2/2'))\n"
           "t.add(TSRC(encoding=3,text='GBAYE0000001')); t.add(TXXX(encoding=3,desc='LABEL',text='Indie'))\n"
           "t.add(APIC(encoding=3,mime='image/jpeg',type=3,desc='',data=open('art.jpg','rb').read()))\n"
           "f.save()\n"),
       {"TIT2=Ünïcode", "TPE1=Art", "TPE2=Band", "TPOS=2/2", "TSRC=GBAYE0000001", "TXXX:LABEL=Indie",
        "APIC=3 image/jpeg"},
       {"\"title\":\"Ünïcode\"", "\"LABEL\":[\"Indie\"]", "\"pictures\":[{\"mime\":\"image/jpeg\""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    Ok("cd " + Quote(dir_) + " && " + row.make);
    const auto r = Wav2mp3(Quote(row.source));
    ASSERT_EQ(r.status, 0) << r.out;
    // The MP3 takes the source's name beside it, so tags.flac becomes tags.mp3. The rows therefore
    // need different stems, or one would meet another's output.
    const fs::path mp3 = (dir_ / row.source).replace_extension(".mp3");
    const std::string m = Mutagen(mp3);
    // The lines are searched for, not compared as a whole, so frames a row does not list cause no
    // failure; the unwanted ones have their own list.
    for (const std::string& line : row.mutagen) EXPECT_NE(m.find(line), std::string::npos) << line << "\n" << m;
    for (const std::string& line : row.absent) EXPECT_EQ(m.find(line), std::string::npos) << line << "\n" << m;
    const std::string t = TagLib(mp3);
    for (const std::string& piece : row.taglib) EXPECT_NE(t.find(piece), std::string::npos) << piece << "\n" << t;
  }
}

TEST_F(SourceTagsRun, CoversFromTheSourceBesideItOrGivenAndADamagedOneLeftOut) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("flac");
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  Jpeg("red.jpg", "red");
  Jpeg("blue.jpg", "blue");
  // The cover as mutagen reads it: "type|description|SOF" (C0 baseline, C2
  // progressive), "" without one.
  const auto apic = [&](const fs::path& mp3) {
    // Besides describing the picture, this saves it next to the MP3, a.mp3 giving a.mp3.jpg. The
    // colour check reads that file, so it must come second, and just for an MP3 that has a
    // picture. The SOF is whichever of the two markers comes first in the data.
    return support::CommandOutput(support::kPython + " -c " + Quote(
        "import sys, mutagen.id3\n"
        "p = mutagen.id3.ID3(sys.argv[1]).getall('APIC')\n"
        "if p:\n"
        "  d = p[0].data\n"
        "  sof = min((d.find(m), m) for m in (b'\\xff\\xc0', b'\\xff\\xc2') if d.find(m) >= 0)[1]\n"
        "  print('%d|%s|%s' % (p[0].type, p[0].desc, sof[1:].hex().upper()), end='')\n"
        "  open(sys.argv[1] + '.jpg', 'wb').write(d)\n") + " " + Quote(mp3));
  };
  // The cover each MP3 carries, told apart by its colour: the red or blue
  // picture shrunk and made a JPEG comes out at the source's 64 x 48.
  const auto colour = [&](const fs::path& mp3) {
    // The picture is scaled to a single pixel of three bytes, and a strong red channel means red.
    // Any other size means that ffmpeg gave no pixel, reported as a question mark so that it
    // matches neither colour.
    const std::string rgb = support::CommandOutput("ffmpeg -v error -i " + Quote(mp3.string() + ".jpg") +
                                                   " -vf scale=1:1 -f rawvideo -pix_fmt rgb24 -");
    if (rgb.size() != 3) return std::string("?");
    return std::string(static_cast<unsigned char>(rgb[0]) > 128 ? "red" : "blue");
  };

  fs::create_directories(dir_ / "embedded");
  Ok("cd " + Quote(dir_) + " && flac -s -f -o embedded/a.flac --picture='3||Front art||blue.jpg' tone.wav");
  // Red lies beside a source that embeds blue, so blue in the MP3 proves that the embedded picture
  // won.
  fs::copy_file(dir_ / "red.jpg", dir_ / "embedded" / "folder.jpg");
  fs::create_directories(dir_ / "back");
  // Just a back cover and nothing beside it: the first picture is used even though it is no front
  // cover.
  Ok("cd " + Quote(dir_) + " && flac -s -f -o back/a.flac --picture='4||Back||blue.jpg' tone.wav");
  fs::create_directories(dir_ / "beside");
  fs::copy_file(dir_ / "tone.wav", dir_ / "beside" / "a.wav");
  // The capitals check that the name is matched in any case in a whole run too, not just in the
  // choice alone.
  fs::copy_file(dir_ / "red.jpg", dir_ / "beside" / "Folder.JPG");
  fs::create_directories(dir_ / "damaged");
  fs::copy_file(dir_ / "tone.wav", dir_ / "damaged" / "a.wav");
  // A name that is chosen with content that is no picture. The run must still succeed, without a
  // cover and with a notice.
  support::WriteFile(dir_ / "damaged" / "cover.jpg", common::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'});

  struct Row {
    const char* folder;  // wav2mp3 runs there
    const char* args;
    const char* colour;  // "" for no picture
    const char* v24;     // the cover in ID3v2.4: "type|description|SOF"
  };
  // In ID3v2.3 every cover is a baseline front cover, description kept.
  const Row rows[] = {
      {"embedded", "a.flac", "blue", "3|Front art|C2"},
      {"back", "a.flac", "blue", "4|Back|C2"},
      {"beside", "a.wav", "red", "3||C2"},
      {"beside", "--cover ../blue.jpg a.wav", "blue", "0||C2"},
      {"beside", "--no-source-tags --artist X a.wav", "", ""},
      {"damaged", "a.wav", "", ""},
  };
  for (const char* format : {"", "--id3v2.3 "}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(format) + row.folder + ": " + row.args);
      const auto r = support::RunCommand("cd " + Quote(dir_ / row.folder) + " && " +
                                         Quote(support::BinDir() / "wav2mp3") + " " + format + row.args);
      ASSERT_EQ(r.status, 0) << r.out;
      const fs::path mp3 = dir_ / row.folder / "a.mp3";
      std::string expected = row.v24;
      // Swaps the first character for 3 and the last two for C0, keeping the description:
      // 4|Back|C2 has 9 characters, so 6 are kept from the second on, which gives 3|Back|C0.
      if (*format && !expected.empty())
        expected = "3" + expected.substr(1, expected.size() - 3) + "C0";
      EXPECT_EQ(apic(mp3), expected);
      if (*row.colour) EXPECT_EQ(colour(mp3), row.colour);
      if (std::string(row.folder) == "damaged")
        EXPECT_NE(r.out.find("no cover: cover.jpg beside the source cannot be used"), std::string::npos) << r.out;
      // Removed so that the next row in this folder is judged by an MP3 of its own.
      fs::remove(mp3);
    }
  }
}

// A picture or tag block that cannot be read is left out of the MP3 with a
// notice, in the dry run and in the run's line, and the audio converts.
TEST_F(SourceTagsRun, ADamagedPictureOrTagBlockIsLeftOutWithANotice) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("flac");
  const common::Bytes jpeg = support::ReadFileBytes(Jpeg("whole.jpg"));
  // The first half keeps the JPEG's header, so the data still looks like a picture but ends too
  // early.
  const common::Bytes cutJpeg(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(jpeg.size() / 2));
  // FLAC PICTURE block bodies (RFC 9639 8.8), big-endian lengths.
  const auto picture = [](const std::string& mime, const common::Bytes& data, std::uint32_t mimeLength) {
    // The length of the MIME type is a parameter of its own so that it can lie about the text that
    // follows. The order is type, MIME type, description, four numbers on size and colours, then
    // the data with its length.
    common::Bytes body;
    common::AppendU32BE(body, 3);
    common::AppendU32BE(body, mimeLength);
    body.insert(body.end(), mime.begin(), mime.end());
    common::AppendU32BE(body, 0);  // no description
    for (int i = 0; i < 4; ++i) common::AppendU32BE(body, 0);
    common::AppendU32BE(body, static_cast<std::uint32_t>(data.size()));
    common::AppendBytes(body, data);
    return body;
  };
  // A FLAC with one more block right after its STREAMINFO (which never is
  // the last block flac writes).
  const auto flacWith = [&](const std::string& name, const common::Bytes& block) {
    Ok("cd " + Quote(dir_) + " && flac -s -f -o " + name + " tone.wav");
    common::Bytes file = support::ReadFileBytes(dir_ / name);
    // A block header is one byte of type, 6 for PICTURE with the last-block bit clear, and a
    // 24-bit big-endian length that does not count these four bytes.
    common::Bytes header{6, static_cast<std::uint8_t>(block.size() >> 16), static_cast<std::uint8_t>(block.size() >> 8),
                         static_cast<std::uint8_t>(block.size())};
    header.insert(header.end(), block.begin(), block.end());
    // The new block goes in at byte 42: 4 for the fLaC marker, 4 for the STREAMINFO header and 34
    // for its body.
    file.insert(file.begin() + 42, header.begin(), header.end());
    support::WriteFile(dir_ / name, file);
  };
  // A WAV with one more chunk after its data.
  const auto wavWith = [&](const std::string& name, const char* id, const common::Bytes& body) {
    common::Bytes file = support::ToneWav(1.0);
    support::AppendChunk(file, id, body);
    // The RIFF size counts everything after its own field, hence the 8 taken off, and is stored
    // little-endian from byte 4. It must include the added chunk, or a reader could stop before
    // it.
    const auto size = static_cast<std::uint32_t>(file.size() - 8);
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
    support::WriteFile(dir_ / name, file);
  };
  // An ID3v2.4 tag holding a title and a picture.
  const auto tagWithPicture = [](const common::Bytes& data) {
    // The title is there to show that a damaged picture does not take the rest of its tag with it.
    id3::TID3Engine tag;
    tag.LoadFromBytes({});
    tag.SetTitle("Kept");
    tag.AddPicture("image/jpeg", "", 3, data);
    return tag.RenderToBytes();
  };
  // 64 equal bytes that do not begin with ID3. The even length also means the chunk needs no
  // padding byte in either container.
  const common::Bytes notATag(64, 0x55);

  // The claimed MIME length runs far past the end of the block, so nothing after it can be
  // located. In the next file the length is the true 10 of image/jpeg, and it is the picture that
  // is cut.
  flacWith("mime.flac", picture("image/jpeg", jpeg, 0xFFFFFFFF));
  flacWith("cut.flac", picture("image/jpeg", cutJpeg, 10));
  wavWith("apic.wav", "id3 ", tagWithPicture(cutJpeg));
  wavWith("garbage.wav", "id3 ", notATag);
  Ok("cd " + Quote(dir_) + " && ffmpeg -v error -y -i tone.wav garbage.aiff");
  {
    // ffmpeg makes a regular AIFF, then the chunk is appended by hand. AIFF is big-endian, so the
    // size shifts run from 24 down to 0, the reverse of the WAV case.
    common::Bytes aiff = support::ReadFileBytes(dir_ / "garbage.aiff");
    aiff.insert(aiff.end(), {'I', 'D', '3', ' '});
    common::AppendU32BE(aiff, static_cast<std::uint32_t>(notATag.size()));
    common::AppendBytes(aiff, notATag);
    const auto size = static_cast<std::uint32_t>(aiff.size() - 8);
    for (int i = 0; i < 4; ++i) aiff[4 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    support::WriteFile(dir_ / "garbage.aiff", aiff);
  }

  struct Row {
    const char* source;
    const char* notice;
  };
  // The two kinds of FLAC damage are told apart: a block whose fields do not add up, and a sound
  // block around a picture that ends early.
  const Row rows[] = {
      {"mime.flac", "not carried: a damaged FLAC picture block"},
      {"cut.flac", "not carried: a picture cut short (a FLAC picture block)"},
      {"apic.wav", "not carried: a picture cut short (an APIC frame)"},
      {"garbage.wav", "not carried: an ID3v2 tag block that holds no tag"},
      {"garbage.aiff", "not carried: an ID3v2 tag block that holds no tag"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    // The dry run has to read the tags to the same depth as the real run to give the same notice,
    // so the user learns of it before anything is written.
    const auto dry = Wav2mp3(std::string("-n ") + row.source);
    ASSERT_EQ(dry.status, 0) << dry.out;
    EXPECT_NE(dry.out.find(row.notice), std::string::npos) << dry.out;
    const auto r = Wav2mp3(row.source);
    ASSERT_EQ(r.status, 0) << r.out;
    // The opening bracket is part of the search: in the run's line the notice begins a remark in
    // brackets, while the dry run is not held to that form.
    EXPECT_NE(r.out.find(std::string("(") + row.notice), std::string::npos) << r.out;
    const fs::path mp3 = (dir_ / row.source).replace_extension(".mp3");
    id3::TID3Engine tag;
    tag.SetFileName(mp3);
    tag.SetActive(true);
    // No picture frame at all, rather than one holding the damaged data.
    EXPECT_EQ(tag.FrameCount("APIC"), 0);
    if (std::string(row.source) == "apic.wav") EXPECT_EQ(tag.Title(), "Kept") << "the rest of the tag is carried";
    // An extra check that runs just where ffprobe is installed; without it the test still covers
    // the notices and the tags.
    if (support::HaveTool("ffprobe")) {
      const std::string seconds = support::CommandOutput(
          "ffprobe -v error -show_entries format=duration -of csv=p=0 " + Quote(mp3));
      EXPECT_NEAR(std::atof(seconds.c_str()), 1.0, 0.1) << "the audio converts whole";
    }
  }
}

// A FLAC piped to standard output gets what the same command writes to a
// file (the source's tags and pictures, the option's genre, the cover, the
// gain), and so does the single form; --no-source-tags gives the bare MP3.
TEST_F(SourceTagsRun, StandardOutputAndTheSingleFormWriteWhatTheFileRouteWrites) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_TOOL("flac");
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  REQUIRE_TOOL((support::BinDir() / "taglib_read").string());
  Jpeg("art.jpg");
  Ok("cd " + Quote(dir_) + " && flac -s -f -o a.flac --tag=TITLE=Opening --tag=ARTIST=Band --tag=COMMENT=Live"
     " --tag=DATE=1999 --tag=MOOD=calm --picture='3||Front|64x48x24/0|art.jpg' tone.wav");
  // The frames in a stable order (the gain's may come in another).
  const auto sorted = [](std::string text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  // The order of frames is levelled here too, by sorting the frame list and the keys in Python
  // before the text is compared.
  const auto taglib = [&](const fs::path& mp3) {
    const auto r = support::RunCommand(Quote(support::BinDir() / "taglib_read") + " " + Quote(mp3) + " | " +
                                       support::kPython + " -c " + Quote(
        "import sys, json\n"
        "d = json.load(sys.stdin)\n"
        "d['id3v2']['frames'].sort()\n"
        "print(json.dumps(d, sort_keys=True))\n"));
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out;
  };
  // Track gain, album gain with ID3v2.3, and no option at all. Both sets with --replaygain expect
  // a track gain frame, the last expects none.
  for (const char* options : {"--genre Rock --replaygain track", "--replaygain album --id3v2.3", ""}) {
    SCOPED_TRACE(options);
    ASSERT_EQ(Wav2mp3(std::string(options) + " a.flac file.mp3").status, 0);
    // Going through cat makes standard output a pipe, which cannot be rewound to fill in a header
    // afterwards. The redirection tested further down is a real file and can.
    const auto piped = Wav2mp3(std::string(options) + " a.flac - | cat > piped.mp3");
    ASSERT_EQ(piped.status, 0) << piped.out;
    const std::string m = Mutagen(dir_ / "file.mp3");
    // The date is searched without its frame name and the picture without its type, so the same
    // list serves both tag formats.
    for (const char* line : {"TIT2=Opening", "TPE1=Band", "=1999", "COMM=Live", "TXXX:MOOD=calm", "image/jpeg"})
      EXPECT_NE(m.find(line), std::string::npos) << line << "\n" << m;
    EXPECT_EQ(m.find("TXXX:REPLAYGAIN_TRACK_GAIN") != std::string::npos, *options != '\0') << m;
    // The file's own result was checked above, so equality here carries those checks over to the
    // piped MP3.
    EXPECT_EQ(sorted(Mutagen(dir_ / "piped.mp3")), sorted(m));
    EXPECT_EQ(taglib(dir_ / "piped.mp3"), taglib(dir_ / "file.mp3"));
  }
  // Redirected to a file, standard output gets the file's MP3 after its tag:
  // Info frame, exact length and all.
  const auto redirected = Wav2mp3("a.flac - > redirected.mp3");
  ASSERT_EQ(redirected.status, 0) << redirected.out;
  const auto audio = [&](const char* mp3) {
    const common::Bytes bytes = support::ReadFileBytes(dir_ / mp3);
    EXPECT_TRUE(bytes.size() > 10 && std::string(bytes.begin(), bytes.begin() + 3) == "ID3") << mp3;
    // An ID3v2 size has 7 bits in each of four bytes and leaves out the 10-byte header. Size bytes
    // 0, 0, 2, 1 mean 2 * 128 + 1 = 257, so the audio starts at byte 267.
    const std::size_t tag = 10 + ((bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9]);
    return common::Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(tag), bytes.end());
  };
  // Comparing inside EXPECT_TRUE keeps a failure from printing both MP3s byte by byte.
  EXPECT_TRUE(audio("redirected.mp3") == audio("file.mp3"));
  EXPECT_EQ(sorted(Mutagen(dir_ / "redirected.mp3")), sorted(Mutagen(dir_ / "file.mp3")));
  // Two ways to end up without a tag: the source's tags switched off, and a source that has none.
  // In the single form the file name does not become a title, unlike in a queue.
  ASSERT_EQ(Wav2mp3("--no-source-tags a.flac bare.mp3").status, 0);
  ASSERT_EQ(Wav2mp3("tone.wav untagged.mp3").status, 0);
  for (const char* mp3 : {"bare.mp3", "untagged.mp3"}) {
    const common::Bytes bytes = support::ReadFileBytes(dir_ / mp3);
    // Makes sure there are bytes to look at before three of them are read.
    ASSERT_GT(bytes.size(), 3u);
    EXPECT_NE(std::string(bytes.begin(), bytes.begin() + 3), "ID3") << mp3;
  }
}

// A frame of each kind in a WAV's id3 chunk, written by mutagen (ID3v2.3
// unsynchronised as a whole, whose JPEG's FF E0 once cost the frames after
// it, and ID3v2.4), reaches the MP3 as the same frame with the same content
// in either output format, as mutagen and TagLib read it; the software
// frames stay behind and the encoded-by field is the program's.
TEST_F(SourceTagsRun, EveryFrameOfAnId3ChunkIsCarried) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  REQUIRE_TOOL((support::BinDir() / "taglib_read").string());
  // The script opens the picture by its bare name, so it has to exist in the folder the script is
  // run from.
  Jpeg("art.jpg");
  // Builds the chunk: mutagen renders the tag, which is unsynchronised here
  // for 2.3 (mutagen writes none) and put in an 'id3 ' chunk after 'data'.
  const std::string make = support::kPython + " -c " + Quote(
      "import sys, struct\n"
      "from mutagen.id3 import (ID3, TIT2, APIC, TPE1, TALB, TDRC, TPUB, TSOP, COMM, USLT, WXXX, WOAR, POPM,\n"
      "    UFID, PRIV, TXXX, CTOC, CHAP, TSSE, TENC)\n"
      "version, wav, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]\n"
      "t = ID3()\n"
      "t.add(TIT2(encoding=1, text='Title'))\n"
      "t.add(APIC(encoding=0, mime='image/jpeg', type=3, desc='Front', data=open('art.jpg','rb').read()))\n"
      "t.add(TPE1(encoding=1, text='Artist')); t.add(TALB(encoding=0, text='Album'))\n"
      "t.add(TDRC(encoding=0, text='2021-05-06'))\n"
      "t.add(TPUB(encoding=0, text='Publisher')); t.add(TSOP(encoding=0, text='Sort, The'))\n"
      "t.add(COMM(encoding=0, lang='eng', desc='', text='Plain'))\n"
      "t.add(COMM(encoding=1, lang='deu', desc='Notiz', text='Beschrieben'))\n"
      "t.add(USLT(encoding=1, lang='eng', desc='', text='Line one\\nLine two'))\n"
      "t.add(WXXX(encoding=0, desc='Shop', url='http://shop.example/a'))\n"
      "t.add(WOAR(url='http://artist.example/'))\n"
      "t.add(POPM(email='me@example.org', rating=196, count=7))\n"
      "t.add(UFID(owner='http://ids.example', data=b'id-0042'))\n"
      "t.add(PRIV(owner='com.example', data=b'\\x00\\xff\\xe0private'))\n"
      "t.add(TXXX(encoding=0, desc='', text='no name'))\n"
      "t.add(TXXX(encoding=0, desc='LABEL', text='Indie'))\n"
      "t.add(CTOC(element_id='toc', flags=3, child_element_ids=['ch1'], sub_frames=[TIT2(text='Contents')]))\n"
      "t.add(CHAP(element_id='ch1', start_time=0, end_time=500, sub_frames=[TIT2(text='Part one')]))\n"
      "t.add(TSSE(encoding=0, text='Lavf59')); t.add(TENC(encoding=0, text='Someone else'))\n"
      "import io; b = io.BytesIO(); t.save(b, v2_version=version, padding=lambda info: 0)\n"
      "tag = b.getvalue()\n"
      "if version == 3:\n"
      "  body = tag[10:].replace(b'\\xff\\x00', b'\\xff\\x00\\x00')\n"
      "  out_ = bytearray()\n"
      "  for i, c in enumerate(body):\n"
      "    out_.append(c)\n"
      "    if c == 0xff and (i + 1 == len(body) or body[i + 1] >= 0xe0): out_.append(0)\n"
      "  body = bytes(out_)\n"
      "  assert b'\\xff\\xe0' not in body\n"
      "  s = len(body); size = bytes([(s >> 21) & 127, (s >> 14) & 127, (s >> 7) & 127, s & 127])\n"
      "  tag = tag[:5] + bytes([tag[5] | 0x80]) + size + body\n"
      "data = bytearray(open(wav, 'rb').read())\n"
      "data += b'id3 ' + struct.pack('<I', len(tag)) + tag + (b'\\0' if len(tag) % 2 else b'')\n"
      "data[4:8] = struct.pack('<I', len(data) - 8)\n"
      "open(out, 'wb').write(data)\n");
  // Every frame as mutagen reads it (translated to 2.4, as players built on
  // it show a tag), one a line, the pictures by type and description.
  const auto frames = [&](const fs::path& file) {
    // Keys are sorted and the text encoding is dropped, since the MP3 may hold the same text in
    // another encoding or order. All other attributes of a frame are printed, so a changed
    // language, rating or owner shows as a different line.
    const auto r = support::RunCommand(support::kPython + " -c " + Quote(
        "import sys, mutagen, mutagen.id3\n"
        "f = mutagen.File(sys.argv[1])\n"
        "for k in sorted(f.tags.keys()):\n"
        "  v = f.tags[k]\n"
        "  if k.startswith('APIC'): print(k, int(v.type))\n"
        "  elif k.startswith('CHAP'): print(k, v.start_time, v.end_time, v.sub_frames['TIT2'].text[0])\n"
        "  elif k.startswith('CTOC'): print(k, v.child_element_ids, v.sub_frames['TIT2'].text[0])\n"
        "  else: print(k, sorted((a, repr(b)) for a, b in vars(v).items() if a != 'encoding'))\n") + " " +
        Quote(file));
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
      lines.push_back(r.out.substr(at, end - at));
    return lines;
  };
  for (const int version : {3, 4}) {
    // For version 3 the script puts a 00 after each FF that is followed by 00, by E0 or more, or
    // by the end, then sets the unsynchronisation flag and writes the new size in 7-bit bytes. For
    // version 4 the tag stays as mutagen rendered it.
    Ok("cd " + Quote(dir_) + " && " + make + " " + std::to_string(version) + " tone.wav id3.wav");
    std::vector<std::string> source = frames(dir_ / "id3.wav");
    // Guards the comparison below: if the chunk were unreadable, two nearly empty lists could
    // otherwise agree.
    ASSERT_GE(source.size(), 20u);
    // The source's software frames are taken out of the expected list, so if one did reach the MP3
    // it would be a surplus line there.
    std::erase_if(source, [](const std::string& l) { return l.starts_with("TSSE") || l.starts_with("TENC"); });
    for (const char* format : {"", "--id3v2.3 "}) {
      SCOPED_TRACE("ID3v2." + std::to_string(version) + " chunk to " + (*format ? "ID3v2.3" : "ID3v2.4"));
      const auto r = Wav2mp3(std::string(format) + "id3.wav");
      ASSERT_EQ(r.status, 0) << r.out;
      std::vector<std::string> mp3 = frames(dir_ / "id3.mp3");
      std::vector<std::string> encodedBy;
      for (const std::string& l : mp3)
        if (l.starts_with("TENC")) encodedBy.push_back(l);
      // Exactly one encoded-by frame, and not the source's. It is then removed, because its text
      // belongs to the program and has no counterpart in the source list.
      ASSERT_EQ(encodedBy.size(), 1u);
      EXPECT_EQ(encodedBy[0].find("Someone else"), std::string::npos) << encodedBy[0];
      std::erase_if(mp3, [](const std::string& l) { return l.starts_with("TENC"); });
      // Whole lists are compared, so a lost, altered, doubled or added frame fails alike.
      EXPECT_EQ(mp3, source);

      const std::string t = TagLib(dir_ / "id3.mp3");
      // TagLib reports the publisher frame under LABEL too, so it appears there together with the
      // source's own LABEL text.
      for (const char* piece : {"\"artist\":\"Artist\"", "\"album\":\"Album\"", "\"DATE\":[\"2021-05-06\"]",
                                "{\"language\":\"deu\",\"description\":\"Notiz\",\"text\":\"Beschrieben\"}",
                                "{\"language\":\"eng\",\"description\":\"\",\"text\":\"Plain\"}",
                                "\"LABEL\":[\"Indie\",\"Publisher\"]", "\"type\":3,\"description\":\"Front\""})
        EXPECT_NE(t.find(piece), std::string::npos) << piece << "\n" << t;
      // For these frames TagLib confirms just that they are present; their content was compared
      // through mutagen.
      for (const char* id : {"TPUB", "TSOP", "USLT", "WXXX", "WOAR", "POPM", "UFID", "PRIV", "CHAP", "CTOC"})
        EXPECT_NE(t.find("\"" + std::string(id) + "\""), std::string::npos) << id << "\n" << t;
      fs::remove(dir_ / "id3.mp3");
    }
  }
}

// A full date reaches readers as one date: ffprobe and TagLib show the day
// and month, not a year that hides them.
TEST_F(SourceTagsRun, AFullSourceDateIsReadAsOneDate) {
  REQUIRE_TOOL("ffprobe");
  REQUIRE_TOOL("flac");
  REQUIRE_TOOL((support::BinDir() / "taglib_read").string());
  Ok("cd " + Quote(dir_) + " && flac -s -f -o d.flac --tag=DATE=2021-05-06 tone.wav");
  for (const char* format : {"", "--id3v2.3 "}) {
    SCOPED_TRACE(*format ? "ID3v2.3" : "ID3v2.4");
    const auto r = Wav2mp3(std::string(format) + "d.flac");
    ASSERT_EQ(r.status, 0) << r.out;
    // The output is compared whole, so a bare year, or a second date line beside the full one,
    // would fail.
    const std::string probe = support::CommandOutput(
        "ffprobe -v error -show_entries format_tags=date -of default=nw=1 " + Quote(dir_ / "d.mp3"));
    EXPECT_EQ(probe, "TAG:date=2021-05-06\n");
    const std::string t = TagLib(dir_ / "d.mp3");
    EXPECT_NE(t.find("\"DATE\":[\"2021-05-06\"]"), std::string::npos) << t;
    EXPECT_NE(t.find("\"year\":2021"), std::string::npos) << t;
  }
  // The option goes by the same rule as DateRule: a bad date ends the command with status 2 and
  // names the option, the value and the accepted forms. Two digits, as in 99, are refused as well.
  const auto bad = Wav2mp3("--year abc d.flac");
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.out.find("--year abc: a date is a year or an ISO 8601 date: yyyy, yyyy-MM or yyyy-MM-dd"),
            std::string::npos) << bad.out;
  EXPECT_EQ(Wav2mp3("--year 99 d.flac").status, 2);
}

TEST_F(SourceTagsRun, DryRunPrintsEachTargetAndWhereEachTagCameFromAndWritesNothing) {
  REQUIRE_TOOL("flac");
  Ok("cd " + Quote(dir_) + " && flac -s -f -o a.flac --tag=TITLE=Opening --tag=TRACKNUMBER=4 tone.wav");
  // The FLAC has a title and a track of its own, the WAV has neither. As second of two files the
  // WAV gets track 2/2, and its title comes from the file name without the extension.
  const auto r = Wav2mp3("-n --artist Typed a.flac tone.wav");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* line : {"a.flac -> ", "  title: Opening (source)\n", "  artist: Typed (option)\n",
                           "  track: 4 (source)\n", "tone.wav -> ", "  title: tone (queue)\n",
                           "  track: 2/2 (queue)\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  // Neither target may exist, although the output named both.
  EXPECT_FALSE(fs::exists(dir_ / "a.mp3"));
  EXPECT_FALSE(fs::exists(dir_ / "tone.mp3"));

  // With the source's tags off, the same file falls back to its name, so the title is a and the
  // one in the FLAC must not appear anywhere.
  const auto off = Wav2mp3("-n --no-source-tags a.flac");
  EXPECT_NE(off.out.find("  title: a (queue)\n"), std::string::npos) << off.out;
  EXPECT_EQ(off.out.find("Opening"), std::string::npos) << off.out;

  // Two disc folders: each file its folder's disc, a source's own disc first.
  for (const char* disc : {"Live/CD1", "Live/CD 2"}) {
    // The folder names differ in form, CD1 and CD 2, and both must be read as disc numbers.
    fs::create_directories(dir_ / disc);
    fs::copy_file(dir_ / "tone.wav", dir_ / disc / "tone.wav");
  }
  // This file sits in the second disc's folder but says disc 5, so the two sources of the number
  // disagree and the file's own must win.
  Ok("cd " + Quote(dir_) + " && flac -s -f -o 'Live/CD 2/own.flac' --tag=DISCNUMBER=5 tone.wav");
  const auto discs = Wav2mp3("-n -r Live");
  ASSERT_EQ(discs.status, 0) << discs.out;
  // The number comes from the folder and the total from how many disc folders there are, so CD1
  // gives 1/2 and CD 2 gives 2/2. The file's own 5 is shown without a total.
  for (const char* line : {"CD1/tone.wav -> ", "  disc: 1/2 (queue)\n", "CD 2/own.flac -> ", "  disc: 5 (source)\n",
                           "CD 2/tone.wav -> ", "  disc: 2/2 (queue)\n"})
    EXPECT_NE(discs.out.find(line), std::string::npos) << line << "\n" << discs.out;
}

}  // namespace
}  // namespace job
