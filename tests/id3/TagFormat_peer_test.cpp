// The compatibility tag format end to end: wav2mp3 --id3v2.3 with every tag
// option, a title beyond ISO-8859-1 and a cover given as a PNG under a .jpg
// name, read back as ID3v2.3 by mutagen, TagLib, eyeD3 and id3v2 (id3lib);
// then a longer title written in place into the padding, by mutagen and by
// the engine.
#include <gtest/gtest.h>

#include <string>

#include "id3/ID3Engine.h"
#include "imaging/Jpeg.h"
#include "imaging/Png.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace {

namespace fs = std::filesystem;
using support::Quote;
using support::RunCommand;

const std::string kTitle = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x99\xAB";  // Привет ♫
const std::string kArtist = "Bj\xC3\xB6rk";                                                  // Björk
// The literal is split after \x87 because a hex escape takes in every hex digit that follows, and
// the "a" of "a va" would be read as part of it.
const std::string kComment = "\xC3\x87" "a va";                                             // Ça va

// Each test gets its own fixture, so SetUp writes a new song.wav and cover.jpg, and Wav2mp3 and
// Mp3 then work on names inside dir_.
class TagFormatPeer : public support::TempFolder {
 protected:
  void SetUp() override {
    // The base SetUp goes first, since the lines below already write into dir_.
    support::TempFolder::SetUp();
    support::WriteFile(dir_ / "song.wav", support::ToneWav(1.0));
    imaging::Bitmap cover(800, 600);
    // Each band of 100 columns gets one colour channel, and the row number is its brightness: x =
    // 250 gives 250 / 100 = 2, so byte 3 * 250 + 2 = 752 is set. The cast wraps at 256, so row 256
    // starts again from 0.
    for (int y = 0; y < 600; ++y)
      for (int x = 0; x < 800; ++x) cover.ScanLine(y)[3 * x + (x / 100) % 3] = std::uint8_t(y);
    const auto png = imaging::EncodePng(cover);
    // PNG bytes go under the .jpg name, so a converter that went by the extension would take them
    // for a JPEG; the image/jpeg check further on needs a real conversion.
    support::WriteFile(dir_ / "cover.jpg", common::Bytes(png.begin(), png.end()));
  }
  support::CommandResult Wav2mp3(const std::string& args) {
    // The cd lets the arguments name cover.jpg and song.wav without a path; args is passed to the
    // shell as it stands, so callers quote values with spaces or non-ASCII text themselves.
    return RunCommand("cd " + Quote(dir_) + " && " + Quote(support::BinDir() / "wav2mp3") + " " + args);
  }
  fs::path Mp3() const { return dir_ / "song.mp3"; }
};

TEST_F(TagFormatPeer, Id3v23IsReadAsId3v23ByEveryPeer) {
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen (/usr/bin/python3 with python3-mutagen)");
  const support::CommandResult run =
      Wav2mp3("--id3v2.3 --title " + Quote(kTitle) + " --artist " + Quote(kArtist) +
              " --album Album --year 2024 --genre Rock --composer Composer --comment " + Quote(kComment) +
              " --cover cover.jpg song.wav");
  ASSERT_EQ(run.status, 0) << run.out;
  const common::Bytes file = support::ReadFileBytes(Mp3());
  // An ASSERT, because file[3] and file.end() - 128 below would read outside a shorter buffer.
  ASSERT_GT(file.size(), 128u);
  // Byte 3, right after the letters "ID3", holds the major version.
  EXPECT_EQ(file[3], 3) << "an ID3v2.3 header";
  EXPECT_EQ(std::string(file.end() - 128, file.end() - 125), "TAG") << "an ID3v1 trailer";

  // Our own view of what was written: the front cover, baseline, shrunk.
  std::uint64_t tagLength = 0;
  {
    // The block ends the engine's life before other programs read and edit the file; tagLength is
    // declared outside because the in-place checks at the end need it.
    id3::TID3Engine tag;
    tag.SetFileName(Mp3());
    tag.SetActive(true);
    EXPECT_GE(tag.Padding(), 1024) << "room for later edits";
    tagLength = tag.TagLength();
    const id3::TID3Frames_Item* apic = tag.Frames.FindFrame("APIC");
    ASSERT_NE(apic, nullptr);
    const auto picture = id3::ReadPictureFrame(*apic);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->PictureType, 3);
    EXPECT_EQ(picture->MimeType, "image/jpeg");
    const imaging::JpegHeader jpeg = imaging::ReadJpegHeader(picture->Picture);
    EXPECT_FALSE(jpeg.Progressive);
    // 800 x 600 scaled by 0.625 gives 500 x 375, so the 4:3 shape is kept.
    EXPECT_EQ(jpeg.Width, 500);
    EXPECT_EQ(jpeg.Height, 375);
  }

  const support::CommandResult m = RunCommand(Quote(support::kPython) + " " + Quote(ID3_PEER_SCRIPT) + " dump " +
                                              Quote(Mp3().string()));
  ASSERT_EQ(m.status, 0) << m.out;
  // The std::string wrappers give every element one type, without which the braced list could not
  // be deduced. The APIC text stops before its last field, so the picture data is not compared.
  // TENC was not among the options: wav2mp3 adds it by itself.
  for (const std::string& expected :
       {std::string("\"version\": [2, 3, 0]"), "[\"TIT2\", \"" + kTitle + "\"]", "[\"TPE1\", \"" + kArtist + "\"]",
        std::string("[\"TALB\", \"Album\"]"), std::string("[\"TYER\", \"2024\"]"), std::string("[\"TCON\", \"Rock\"]"),
        std::string("[\"TCOM\", \"Composer\"]"), "[\"COMM\", \"NLD\", \"\", \"" + kComment + "\"]",
        std::string("[\"TENC\", \"Morvell's MP3 Encoder\"]"), std::string("[\"APIC\", \"image/jpeg\", 3, \"\", ")})
    EXPECT_NE(m.out.find(expected), std::string::npos) << expected << "\n" << m.out;
  EXPECT_EQ(m.out.find("TDRC"), std::string::npos) << "no 2.4 frame in a 2.3 tag\n" << m.out;

  const fs::path taglib = support::BinDir() / "taglib_read";
  REQUIRE_PEER(fs::exists(taglib), "taglib_read (TagLib)");
  const support::CommandResult t = RunCommand(Quote(taglib) + " " + Quote(Mp3().string()));
  ASSERT_EQ(t.status, 0) << t.out;
  for (const std::string& expected :
       {"\"title\":\"" + kTitle + "\"", "\"artist\":\"" + kArtist + "\"", std::string("\"album\":\"Album\""),
        "\"comment\":\"" + kComment + "\"", std::string("\"genre\":\"Rock\""), std::string("\"year\":2024"),
        std::string("\"id3v2\":{\"version\":3"), std::string("\"mime\":\"image/jpeg\",\"type\":3"),
        std::string("\"id3v1\":true")})
    EXPECT_NE(t.out.find(expected), std::string::npos) << expected << "\n" << t.out;

  REQUIRE_TOOL("eyeD3");
  // Without colour codes the searched texts stay unbroken, and 2>&1 puts both output streams into
  // e.out.
  const support::CommandResult e = RunCommand("eyeD3 --no-color " + Quote(Mp3().string()) + " 2>&1");
  ASSERT_EQ(e.status, 0) << e.out;
  for (const std::string& expected :
       {std::string("ID3 v2.3"), "title: " + kTitle, "artist: " + kArtist, std::string("album: Album"),
        std::string("composer: Composer"), std::string("recording date: 2024"), std::string("genre: Rock"),
        std::string("[Lang: NLD]"), kComment, std::string("FRONT_COVER Image"), std::string("image/jpeg")})
    EXPECT_NE(e.out.find(expected), std::string::npos) << expected << "\n" << e.out;

  // id3lib shows the ID3v2 texts in UTF-8 (its ID3v1 view holds ISO-8859-1).
  REQUIRE_TOOL("id3v2");
  const support::CommandResult l = RunCommand("id3v2 -l " + Quote(Mp3().string()));
  ASSERT_EQ(l.status, 0) << l.out;
  // The last two texts come from the ID3v1 part of the listing, where 17 is the genre number for
  // Rock.
  for (const std::string& expected :
       {std::string("id3v2 tag info"), "TIT2 (Title/songname/content description): " + kTitle,
        "TPE1 (Lead performer(s)/Soloist(s)): " + kArtist, std::string("TALB (Album/Movie/Show title): Album"),
        std::string("TYER (Year): 2024"), std::string("TCON (Content type): Rock"),
        std::string("TCOM (Composer): Composer"), "COMM (Comments): ()[NLD]: " + kComment,
        std::string("TENC (Encoded by): Morvell's MP3 Encoder"), std::string("APIC (Attached picture): ()[, 3]: image/jpeg"),
        std::string("id3v1 tag info"), std::string("Year: 2024, Genre: Rock (17)")})
    EXPECT_NE(l.out.find(expected), std::string::npos) << expected << "\n" << l.out;

  // A longer title by mutagen, saving as 2.3, goes into the padding.
  const std::string edit =
      "import sys\nfrom mutagen.id3 import ID3, TIT2\nt = ID3(sys.argv[1])\n"
      "t['TIT2'] = TIT2(encoding=1, text=[t['TIT2'].text[0] + ' - a much longer title than before'])\n"
      "t.save(sys.argv[1], v2_version=3)\n";
  // encoding=1 is UTF-16, which 2.3 allows and the title needs. The 34 added characters take 68
  // bytes, well inside the 1024 or more of padding checked above. v2_version=3 is needed because
  // mutagen saves as 2.4 by default.
  const support::CommandResult me =
      RunCommand(Quote(support::kPython) + " -c " + Quote(edit) + " " + Quote(Mp3().string()));
  ASSERT_EQ(me.status, 0) << me.out;
  EXPECT_EQ(fs::file_size(Mp3()), file.size()) << "mutagen wrote the longer title in place";
  // The last byte of the file is the ID3v1 genre, so a match shows the trailer still ends the
  // file.
  EXPECT_EQ(support::ReadFileBytes(Mp3()).back(), file.back());
  // And by the engine, as 2.3 again.
  {
    id3::TID3Engine tag;
    tag.SetFileName(Mp3());
    tag.SetActive(true);
    EXPECT_EQ(tag.Title(), kTitle + " - a much longer title than before");
    EXPECT_EQ(tag.TagLength(), tagLength);
    // Version and ID3v1 flag are set before Commit, the call that writes the file; the size and
    // version checks below count on both.
    tag.Header.VersionNumber = 3;
    tag.WriteID3V1 = true;
    tag.SetTitle(kTitle + " - and longer again, still in the room the tag left");
    tag.Commit();
  }
  const common::Bytes after = support::ReadFileBytes(Mp3());
  EXPECT_EQ(after.size(), file.size()) << "the engine wrote the longer title in place";
  // file still holds the bytes from before both edits, so this one comparison covers mutagen and
  // the engine. The tag and the 128-byte trailer are left out because a new title may change them.
  EXPECT_EQ(common::Bytes(after.begin() + static_cast<std::ptrdiff_t>(tagLength), after.end() - 128),
            common::Bytes(file.begin() + static_cast<std::ptrdiff_t>(tagLength), file.end() - 128))
      << "the audio did not move";
  const support::CommandResult again = RunCommand(Quote(taglib) + " " + Quote(Mp3().string()));
  EXPECT_NE(again.out.find("and longer again"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("\"id3v2\":{\"version\":3"), std::string::npos) << again.out;
}

}  // namespace
