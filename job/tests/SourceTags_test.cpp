// The source's tags under the boxes and the queue: the one precedence both
// fronts use, the cover's choice, the frames the policy writes, and whole
// runs of wav2mp3 over sources other tools tagged, read back by mutagen and
// TagLib.
#include "job/SourceTags.h"

#include <gtest/gtest.h>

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
  common::TagModel numbered = source;
  numbered[TagField::Track] = "5/9";
  numbered[TagField::Disc] = "2/3";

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
    EXPECT_EQ(planned.Tags[row.field], row.value);
    EXPECT_EQ(planned.Origin[static_cast<std::size_t>(row.field)], row.origin);
    EXPECT_EQ(planned.Tags.Extra, row.source.Extra);
  }
}

TEST(TagPolicy, BoxesAloneWriteTheFramesTheyAlwaysWrote) {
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

  common::TagModel full = PlanTags({}, album, {}).Tags;
  full[TagField::Date] = "2019-03-02";
  full[TagField::Bpm] = "120";
  const auto frames = TextFramesFor(full, "Enc");
  EXPECT_EQ(frames[3], (PlannedFrame{"TYER", "2019"}));
  EXPECT_EQ(frames[4], (PlannedFrame{"TDRC", "2019-03-02"}));
  EXPECT_EQ(frames.back(), (PlannedFrame{"TBPM", "120"}));
}

class CoverTest : public support::TempFolder {
 protected:
  fs::path Touch(const std::string& name) {
    support::WriteFile(dir_ / name, common::Bytes{0xFF, 0xD8, 0xFF});
    return dir_ / name;
  }
};

TEST_F(CoverTest, EmbeddedFrontCoverThenFirstPictureThenAPictureBesideTheSource) {
  const auto picture = [](std::uint8_t type) { return common::TagPicture{type, "image/png", "", {1, 2, 3}}; };
  common::TagModel tags;
  tags.Pictures = {picture(4), picture(common::kPictureFrontCover)};
  Touch("folder.jpg");
  EXPECT_EQ(ChooseCover(dir_ / "a.flac", tags).Embedded, 1u);
  tags.Pictures = {picture(4), picture(8)};
  EXPECT_EQ(ChooseCover(dir_ / "a.flac", tags).Embedded, 0u);

  struct Row {
    std::vector<const char*> files;
    const char* chosen;  // "" for none
  };
  const Row rows[] = {
      {{"folder.jpg"}, "folder.jpg"},
      {{"Cover.PNG"}, "Cover.PNG"},
      {{"FRONT.JPEG", "ALBUMART.jpg"}, "FRONT.JPEG"},
      {{"folder.png", "cover.jpeg", "folder.jpg"}, "cover.jpeg"},
      {{"covers.jpg", "folder.gif", "back.jpg"}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.chosen);
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove(e.path());
    for (const char* f : row.files) Touch(f);
    const CoverChoice choice = ChooseCover(dir_ / "a.wav", {});
    EXPECT_FALSE(choice.Embedded);
    EXPECT_EQ(choice.Beside.filename().string(), row.chosen);
  }
}

// wav2mp3 over sources that other tools tagged: every field reaches the MP3
// as mutagen and TagLib read it.
class SourceTagsRun : public support::TempFolder {
 protected:
  void SetUp() override {
    support::TempFolder::SetUp();
    support::WriteFile(dir_ / "tone.wav", support::ToneWav(1.0));
  }
  static void Ok(const std::string& command) {
    const auto r = support::RunCommand(command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.out;
  }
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
  struct Row {
    const char* source;
    std::string make;
    std::vector<std::string> mutagen;  // lines mutagen prints
    std::vector<std::string> taglib;   // pieces of TagLib's JSON
  };
  const Row rows[] = {
      {"info.wav",
       "ffmpeg -v error -y -i " + wav +
           " -metadata title='Tïtle' -metadata artist=Art -metadata album=Alb -metadata date=2021"
           " -metadata genre=Gen -metadata comment=Com -metadata track=3 -metadata copyright=Cop info.wav",
       {"TIT2=Tïtle", "TPE1=Art", "TALB=Alb", "TDRC=2021", "TCON=Gen", "COMM=Com", "TRCK=3", "TCOP=Cop",
        "TXXX:ISFT=Lavf"},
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
       " --tag=BPM=120 --tag=COPYRIGHT=Cop --tag=MOOD=calm --picture='3||Front|64x48x24/0|art.jpg'"
       " --picture='4|image/jpeg|Back||art.jpg' " + wav,
       {"TIT2=Opening", "TPE1=One|Two", "TALB=Alb", "TPE2=Band", "TRCK=2/9", "TPOS=1/2", "TDRC=2020-05-01",
        "TCON=Jazz", "TCOM=Comp", "COMM=Note", "TSRC=NLA123456789", "TBPM=120", "TCOP=Cop", "TXXX:MOOD=calm",
        "APIC=0 image/jpeg", "APIC=4 image/jpeg"},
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
        "APIC=0 image/jpeg"},
       {"\"title\":\"Ünïcode\"", "\"LABEL\":[\"Indie\"]", "\"pictures\":[{\"mime\":\"image/jpeg\""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.source);
    Ok("cd " + Quote(dir_) + " && " + row.make);
    const auto r = Wav2mp3(Quote(row.source));
    ASSERT_EQ(r.status, 0) << r.out;
    const fs::path mp3 = (dir_ / row.source).replace_extension(".mp3");
    const std::string m = Mutagen(mp3);
    for (const std::string& line : row.mutagen) EXPECT_NE(m.find(line), std::string::npos) << line << "\n" << m;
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
  const auto apic = [&](const fs::path& mp3) {
    const std::string m = Mutagen(mp3);
    const auto at = m.find("APIC=");
    return at == std::string::npos ? std::string() : m.substr(at, m.find('\n', at) - at);
  };
  // The cover each MP3 carries, told apart by its colour: the red or blue
  // picture shrunk and made a JPEG comes out at the source's 64 x 48.
  const auto colour = [&](const fs::path& mp3) {
    const auto r = support::RunCommand(support::kPython + " -c " + Quote(
        "import sys, mutagen.id3\n"
        "d = mutagen.id3.ID3(sys.argv[1]).getall('APIC')[0].data\n"
        "open(sys.argv[1] + '.jpg', 'wb').write(d)\n") + " " + Quote(mp3));
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string rgb = support::CommandOutput("ffmpeg -v error -i " + Quote(mp3.string() + ".jpg") +
                                                   " -vf scale=1:1 -f rawvideo -pix_fmt rgb24 -");
    if (rgb.size() != 3) return std::string("?");
    return std::string(static_cast<unsigned char>(rgb[0]) > 128 ? "red" : "blue");
  };

  fs::create_directories(dir_ / "embedded");
  Ok("cd " + Quote(dir_) + " && flac -s -f -o embedded/a.flac --picture=blue.jpg tone.wav");
  fs::copy_file(dir_ / "red.jpg", dir_ / "embedded" / "folder.jpg");
  fs::create_directories(dir_ / "beside");
  fs::copy_file(dir_ / "tone.wav", dir_ / "beside" / "a.wav");
  fs::copy_file(dir_ / "red.jpg", dir_ / "beside" / "Folder.JPG");
  fs::create_directories(dir_ / "damaged");
  fs::copy_file(dir_ / "tone.wav", dir_ / "damaged" / "a.wav");
  support::WriteFile(dir_ / "damaged" / "cover.jpg", common::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'});

  struct Row {
    const char* folder;  // wav2mp3 runs there
    const char* args;
    const char* colour;  // "" for no picture
  };
  const Row rows[] = {
      {"embedded", "a.flac", "blue"},
      {"beside", "a.wav", "red"},
      {"beside", "--cover ../blue.jpg a.wav", "blue"},
      {"beside", "--no-source-tags --artist X a.wav", ""},
      {"damaged", "a.wav", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    const auto r = support::RunCommand("cd " + Quote(dir_ / row.folder) + " && " +
                                       Quote(support::BinDir() / "wav2mp3") + " " + row.args);
    ASSERT_EQ(r.status, 0) << r.out;
    const fs::path mp3 = dir_ / row.folder / "a.mp3";
    if (*row.colour) {
      EXPECT_NE(apic(mp3).find("APIC=0 image/jpeg"), std::string::npos) << apic(mp3);
      EXPECT_EQ(colour(mp3), row.colour);
    } else {
      EXPECT_EQ(apic(mp3), "");
    }
    if (std::string(row.folder) == "damaged")
      EXPECT_NE(r.out.find("no cover: cover.jpg beside the source cannot be used"), std::string::npos) << r.out;
  }
}

TEST_F(SourceTagsRun, DryRunPrintsEachTargetAndWhereEachTagCameFromAndWritesNothing) {
  REQUIRE_TOOL("flac");
  Ok("cd " + Quote(dir_) + " && flac -s -f -o a.flac --tag=TITLE=Opening --tag=TRACKNUMBER=4 tone.wav");
  const auto r = Wav2mp3("-n --artist Typed a.flac tone.wav");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* line : {"a.flac -> ", "  title: Opening (source)\n", "  artist: Typed (option)\n",
                           "  track: 4 (source)\n", "tone.wav -> ", "  title: tone (queue)\n",
                           "  track: 2/2 (queue)\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "a.mp3"));
  EXPECT_FALSE(fs::exists(dir_ / "tone.mp3"));

  const auto off = Wav2mp3("-n --no-source-tags a.flac");
  EXPECT_NE(off.out.find("  title: a (queue)\n"), std::string::npos) << off.out;
  EXPECT_EQ(off.out.find("Opening"), std::string::npos) << off.out;

  // Two disc folders: each file its folder's disc, a source's own disc first.
  for (const char* disc : {"Live/CD1", "Live/CD 2"}) {
    fs::create_directories(dir_ / disc);
    fs::copy_file(dir_ / "tone.wav", dir_ / disc / "tone.wav");
  }
  Ok("cd " + Quote(dir_) + " && flac -s -f -o 'Live/CD 2/own.flac' --tag=DISCNUMBER=5 tone.wav");
  const auto discs = Wav2mp3("-n -r Live");
  ASSERT_EQ(discs.status, 0) << discs.out;
  for (const char* line : {"CD1/tone.wav -> ", "  disc: 1/2 (queue)\n", "CD 2/own.flac -> ", "  disc: 5 (source)\n",
                           "CD 2/tone.wav -> ", "  disc: 2/2 (queue)\n"})
    EXPECT_NE(discs.out.find(line), std::string::npos) << line << "\n" << discs.out;
}

}  // namespace
}  // namespace job
