// The whole Encode command with the real encoder library, read back by
// third-party tools: ffprobe and mp3val for the stream, mutagen and TagLib for
// the tag, ImageMagick for the cover picture.
#include <QColor>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "tests/app/AppFixture.h"
#include "tests/support/Peers.h"

namespace apptest {
namespace {

using support::CommandResult;
using support::Quote;

// A peer's answer on stdout only: its JSON must not meet its warnings.
CommandResult RunCommand(const std::string& command) { return support::RunCommand(command, support::Stderr::Dropped); }

// Text that does not parse, or whose top level is not an object, gives an empty object; callers
// assert on isEmpty() before trusting a check that something is absent.
QJsonObject Json(const std::string& text) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

// A missing key gives an empty list and an element that is not a string gives "", so an absent
// frame fails a comparison instead of stopping the test.
QStringList Strings(const QJsonValue& value) {
  QStringList out;
  for (const auto& v : value.toArray()) out << v.toString();
  return out;
}

// Marker scan of a JPEG: true when its frame header is SOF2 (progressive).
bool IsProgressiveJpeg(const std::vector<std::uint8_t>& jpeg) {
  // Starts at 2 to step over the two-byte start-of-image marker; the bound keeps the marker and
  // both length bytes of the segment inside the buffer.
  for (std::size_t i = 2; i + 4 < jpeg.size();) {
    // Each segment has to begin with 0xFF; anything else means the scan has lost its place, and
    // the answer is false.
    if (jpeg[i] != 0xFF) return false;
    const std::uint8_t marker = jpeg[i + 1];
    if (marker == 0xC2) return true;
    // C0 to CF are frame headers except C4 (Huffman tables), C8 (reserved) and CC (arithmetic
    // conditioning). Those three are stepped over like other segments; any other frame header than
    // C2 settles the answer as not progressive.
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
      return false;
    // The big-endian length counts its own two bytes but not the marker, hence the extra 2. A
    // segment FF E0 00 10 at offset 2 has length 16, so the next one is looked for at 2 + 2 + 16 =
    // 20.
    i += 2 + ((jpeg[i + 2] << 8) | jpeg[i + 3]);
  }
  return false;
}

const QString kTitle = QString::fromUtf8("Ænima — Ω");  // not Latin-1: stored as UTF-8

// Tests write a WAV and settings into dir_, encode through the window, then have separate programs
// read song.mp3 and answer in JSON, so the tag is not judged by the code that wrote it.
class EndToEnd : public AppTest {
 protected:
  // The base SetUp runs first; after it python_ holds the start of a shell command, to which
  // MutagenOf adds its quoted arguments.
  void SetUp() override {
    AppTest::SetUp();
    python_ = "/usr/bin/python3 " + Quote(MUTAGEN_DUMP);
  }

  // Encodes a WAV with all seven tag boxes filled but the composer, and the
  // given TagImage setting.
  void EncodeWithPicture(const std::string& tagImage) {
    WriteWav(dir_ / "song.wav", 3.0);
    // The file is written before the window opens, because the tag boxes are filled from it and
    // not typed in.
    WriteText(settings_, "[Encoder]\nMpegVersion=0\nBitRate=8\nQuality=0\nChannel=1\n"
                         "[User]\nTitle=" + kTitle.toStdString() +
                             "\nArtist=The Artist\nAlbum=An Album\nYear=2024\nGenre=Rock\n"
                             "Composer=\nComment=Made for the test\nTagImage=" + tagImage + "\n");
    auto w = OpenWindow();
    // A fatal check in here leaves only this helper, not the test, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(boxes_.empty());
    w->EditWav->setText(QString::fromStdString((dir_ / "song.wav").string()));
    Encode(*w);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    ASSERT_EQ(w->LabelStatus->text(), "Finished!");
  }

  // The second path is a prefix, not a folder: the first picture ends up in dir_ as apic0.bin,
  // which the tests read after this call.
  QJsonObject Mutagen() { return MutagenOf(Mp3(), dir_ / "apic"); }
  // With the default empty path the script gets no second argument, and only the tag is asked for.
  QJsonObject MutagenOf(const fs::path& mp3, const fs::path& pictures = {}) {
    const CommandResult out =
        RunCommand(python_ + " " + Quote(mp3) + (pictures.empty() ? "" : " " + Quote(pictures)));
    EXPECT_EQ(out.status, 0) << out.out;
    return Json(out.out);
  }

  // taglib_read is run from BinDir() and reads the same MP3 through a second tag library, so a
  // mistake that mutagen tolerates can still show.
  QJsonObject TagLib() {
    const CommandResult out = RunCommand(Quote(BinDir() / "taglib_read") + " " + Quote(Mp3()));
    EXPECT_EQ(out.status, 0) << out.out;
    return Json(out.out);
  }

  fs::path Mp3() const { return dir_ / "song.mp3"; }
  std::string python_;
};

TEST_F(EndToEnd, TaggedMp3IsReadByEveryPeer) {
  REQUIRE_TOOL("ffprobe");
  REQUIRE_TOOL("mp3val");
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  REQUIRE_TOOL((BinDir() / "taglib_read").string());
  REQUIRE_TOOL(support::kIdentify);

  QImage cover(2000, 1000, QImage::Format_RGB32);
  {
    // The painter lives in a block of its own so that it has finished with the image before the
    // image is saved.
    QPainter p(&cover);
    QLinearGradient g(0, 0, 2000, 1000);
    g.setColorAt(0, Qt::darkBlue);
    g.setColorAt(1, QColor(255, 200, 40));
    p.fillRect(cover.rect(), g);
  }
  // The cover is larger than what gets embedded: 2000 x 1000 is reduced by four to the 500 x 250
  // checked further down, keeping its proportions.
  ASSERT_TRUE(cover.save(QString::fromStdString((dir_ / "cover.jpg").string()), "JPEG", 90));
  ASSERT_NO_FATAL_FAILURE(EncodeWithPicture((dir_ / "cover.jpg").string()));

  // The stream.
  const CommandResult probe = RunCommand("ffprobe -v error -select_streams a -show_entries stream=codec_name,sample_rate,channels "
                           "-show_entries format=duration -of json " + Quote(Mp3()));
  ASSERT_EQ(probe.status, 0) << probe.out;
  ASSERT_EQ(Json(probe.out)["streams"].toArray().size(), 1) << probe.out;
  const QJsonObject stream = Json(probe.out)["streams"].toArray()[0].toObject();
  EXPECT_EQ(stream["codec_name"].toString(), "mp3");
  EXPECT_EQ(stream["sample_rate"].toString(), "44100");
  EXPECT_EQ(stream["channels"].toInt(), 2);
  const double duration = Json(probe.out)["format"].toObject()["duration"].toString().toDouble();
  // MP3 holds whole frames of 1152 samples, about 26 ms at 44.1 kHz, plus encoder padding, so the
  // length cannot match the WAV's exactly.
  EXPECT_NEAR(duration, 3.0, 0.1);
  const CommandResult val = RunCommand("mp3val " + Quote(Mp3()));
  // The verdict is taken from mp3val's printed text; its exit status is not checked.
  EXPECT_NE(val.out.find("MPEG 1 Layer III"), std::string::npos) << val.out;
  EXPECT_EQ(val.out.find("WARNING"), std::string::npos) << val.out;
  EXPECT_EQ(val.out.find("ERROR"), std::string::npos) << val.out;

  // mutagen: an ID3v2.4 tag with exactly the non-empty fields.
  const QJsonObject m = Mutagen();
  ASSERT_FALSE(m.isEmpty());
  ASSERT_EQ(m["version"].toArray().size(), 3);
  // mutagen gives the version as three numbers, such as 2, 4, 0; the second one tells ID3v2.4 from
  // ID3v2.3.
  EXPECT_EQ(m["version"].toArray()[0].toInt(), 2);
  EXPECT_EQ(m["version"].toArray()[1].toInt(), 4);
  // The whole list is compared, so an extra frame fails as well as a missing one. The empty
  // composer leaves no TCOM, the year appears as both TDRC and TYER, and TENC comes from the
  // program, not from the settings.
  EXPECT_EQ(Strings(m["frames"]), QStringList({"APIC", "COMM", "TALB", "TCON", "TDRC", "TENC",
                                               "TIT2", "TPE1", "TYER"}));
  const QJsonObject text = m["text"].toObject();
  EXPECT_EQ(Strings(text["TIT2"]), QStringList{kTitle});
  EXPECT_EQ(Strings(text["TPE1"]), QStringList{"The Artist"});
  EXPECT_EQ(Strings(text["TALB"]), QStringList{"An Album"});
  EXPECT_EQ(Strings(text["TYER"]), QStringList{"2024"});
  EXPECT_EQ(Strings(text["TDRC"]), QStringList{"2024"});
  EXPECT_EQ(Strings(text["TCON"]), QStringList{"Rock"});
  EXPECT_EQ(Strings(text["TENC"]), QStringList{"Morvell's MP3 Encoder"});
  ASSERT_EQ(m["comments"].toArray().size(), 1);
  const QJsonObject comm = m["comments"].toArray()[0].toObject();
  EXPECT_EQ(comm["lang"].toString(), "NLD");
  EXPECT_EQ(comm["desc"].toString(), "");
  EXPECT_EQ(Strings(comm["text"]), QStringList{"Made for the test"});
  ASSERT_EQ(m["pictures"].toArray().size(), 1);
  const QJsonObject pic = m["pictures"].toArray()[0].toObject();
  EXPECT_EQ(pic["mime"].toString(), "image/jpeg");
  EXPECT_EQ(pic["type"].toInt(), 0);
  EXPECT_EQ(pic["desc"].toString(), "");

  // The picture: 500 x 250, progressive, the same bytes as the side file.
  const auto framePicture = ReadBytes(dir_ / "apic0.bin");
  ASSERT_TRUE(fs::exists(dir_ / "APIC.jpg"));
  EXPECT_EQ(framePicture, ReadBytes(dir_ / "APIC.jpg"));
  EXPECT_TRUE(IsProgressiveJpeg(framePicture));
  const CommandResult size = RunCommand("/usr/bin/identify -format '%w %h %[interlace]' " + Quote(dir_ / "APIC.jpg"));
  // For a progressive JPEG, identify prints "JPEG" as the interlace type, so this confirms the
  // marker scan by another route.
  EXPECT_EQ(size.out, "500 250 JPEG");

  // TagLib sees the same title, artist, album and year (from TDRC).
  const QJsonObject t = TagLib();
  ASSERT_FALSE(t.isEmpty());
  EXPECT_EQ(t["title"].toString(), kTitle);
  EXPECT_EQ(t["artist"].toString(), "The Artist");
  EXPECT_EQ(t["album"].toString(), "An Album");
  EXPECT_EQ(t["year"].toInt(), 2024);
  EXPECT_EQ(t["id3v2"].toObject()["version"].toInt(), 4);
  ASSERT_EQ(t["pictures"].toArray().size(), 1);
  // Compares TagLib's picture size with the bytes mutagen extracted, so both readers must agree on
  // where the frame's picture data begins and ends.
  EXPECT_EQ(t["pictures"].toArray()[0].toObject()["size"].toInt(),
            static_cast<int>(framePicture.size()));
  ASSERT_EQ(t["comments"].toArray().size(), 1);
  EXPECT_EQ(t["comments"].toArray()[0].toObject()["language"].toString(), "NLD");
}

TEST_F(EndToEnd, NoPictureConfiguredMeansNoPictureFrameAndNoSideFile) {
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  ASSERT_NO_FATAL_FAILURE(EncodeWithPicture(""));
  const QJsonObject m = Mutagen();
  // Needed before the checks for absence: an empty answer from a failed read would pass them all.
  ASSERT_FALSE(m.isEmpty());
  EXPECT_FALSE(Strings(m["frames"]).contains("APIC"));
  EXPECT_EQ(m["pictures"].toArray().size(), 0);
  EXPECT_FALSE(fs::exists(dir_ / "APIC.jpg"));
}

// A path to a file that is gone is not the same as an empty setting: the empty one gives no
// picture at all, this one a replacement.
TEST_F(EndToEnd, MissingConfiguredPictureTagsTheBuiltInOne) {
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  REQUIRE_TOOL(support::kIdentify);
  ASSERT_NO_FATAL_FAILURE(EncodeWithPicture((dir_ / "gone.jpg").string()));
  const QJsonObject m = Mutagen();
  ASSERT_FALSE(m.isEmpty());
  ASSERT_EQ(m["pictures"].toArray().size(), 1);
  EXPECT_EQ(ReadBytes(dir_ / "apic0.bin"), ReadBytes(dir_ / "APIC.jpg"));
  const CommandResult size = RunCommand("/usr/bin/identify -format '%w %h' " + Quote(dir_ / "APIC.jpg"));
  // The built-in picture keeps its own small size; it is not enlarged to the 500 pixels of the
  // scaled cover.
  EXPECT_EQ(size.out, "100 101");
}

// ---- The MP3 Settings page's choices ---------------------------------------

// What mutagen reads of the stream and the tag: the tag's version, the user
// text frames by description, and the bit-rate mode the Xing/Info frame gives.
QJsonObject MutagenStream(const fs::path& mp3) {
  // A file without a tag still gives an object with an empty version and no text frames, so the
  // caller's isEmpty() check catches a failed script, not a missing tag.
  const std::string script =
      "import json,sys\n"
      "from mutagen.mp3 import MP3\n"
      "f=MP3(sys.argv[1])\n"
      "t=f.tags\n"
      "print(json.dumps({'version':list(t.version) if t else [],"
      "'txxx':{x.desc:[str(v) for v in x.text] for x in t.getall('TXXX')} if t else {},"
      "'mode':str(f.info.bitrate_mode)}))\n";
  const CommandResult out = RunCommand("/usr/bin/python3 -c " + Quote(script) + " " + Quote(mp3));
  EXPECT_EQ(out.status, 0) << out.out;
  return Json(out.out);
}

// Searches the whole file, tag included, so a hit need not lie in an audio frame. Use it with
// ASCII text only: where char is signed, a byte above 127 would never equal its unsigned
// counterpart.
bool Contains(const std::vector<std::uint8_t>& bytes, std::string_view text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// Each choice is made on the page, survives a restart through the settings
// file, and the window that read it back writes the MP3 it asks for.
TEST_F(EndToEnd, EachSettingsChoiceSurvivesARestartAndReachesTheMp3) {
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  // Each case is used in two windows: choose acts on the first, key is looked for in the file it
  // leaves, restored inspects the second, and check judges the MP3 that the second one writes.
  struct Case {
    const char* name;
    std::function<void(app::TFmMain&)> choose;
    const char* key;  // what the settings file then holds
    std::function<void(const app::TFmMain&)> restored;
    std::function<void(const QJsonObject&, const std::vector<std::uint8_t>&)> check;
  };
  const Case cases[] = {
      {"VBR Standard gives a Xing frame",
       [](app::TFmMain& w) {
         w.ComboBoxRate->setCurrentIndex(1);
         // Both list positions go into the file as they are, 1 for the rate control and 2 for the
         // quality, and key expects the two lines next to each other in that order.
         w.ComboBoxVbr->setCurrentIndex(2);
       },
       "RateControl=1\nVbrQuality=2\n",
       [](const app::TFmMain& w) {
         EXPECT_EQ(w.ComboBoxRate->currentText(), "VBR quality");
         EXPECT_EQ(w.ComboBoxVbr->currentText(), "Standard (V2, about 190 kbit/s)");
         // isHidden() tells whether the box itself was hidden, whereas isVisible() would also be
         // false for a box on a page that is not in front.
         EXPECT_FALSE(w.ComboBoxVbr->isHidden());
         EXPECT_TRUE(w.ComboBoxBit->isHidden());
       },
       [](const QJsonObject& m, const std::vector<std::uint8_t>& mp3) {
         // LAME names its header frame "Xing" for a variable rate and "Info" for a constant one,
         // so exactly one of the two words may occur.
         EXPECT_TRUE(Contains(mp3, "Xing"));
         EXPECT_FALSE(Contains(mp3, "Info"));
         EXPECT_EQ(m["mode"].toString(), "BitrateMode.VBR");
       }},
      {"the constant bit rate keeps its Info frame",
       [](app::TFmMain& w) { w.ComboBoxRate->setCurrentIndex(0); },
       "RateControl=0\n",
       [](const app::TFmMain& w) { EXPECT_FALSE(w.ComboBoxBit->isHidden()); },
       [](const QJsonObject& m, const std::vector<std::uint8_t>& mp3) {
         EXPECT_FALSE(Contains(mp3, "Xing"));
         // mutagen takes the mode from the header frame, so this answer also speaks for the Info
         // frame, which is not searched for by name.
         EXPECT_EQ(m["mode"].toString(), "BitrateMode.CBR");
       }},
      {"ID3v2.3 for older players",
       [](app::TFmMain& w) { w.ComboBoxTagFormat->setCurrentIndex(1); },
       "TagFormat=1\n",
       [](const app::TFmMain& w) { EXPECT_EQ(w.ComboBoxTagFormat->currentText(), "ID3v2.3 (older players)"); },
       [](const QJsonObject& m, const std::vector<std::uint8_t>&) {
         EXPECT_EQ(m["version"].toArray().at(1).toInt(), 3);
       }},
      {"ReplayGain track",
       [](app::TFmMain& w) { w.ComboBoxGain->setCurrentIndex(1); },
       "ReplayGain=1\n",
       [](const app::TFmMain& w) { EXPECT_EQ(w.ComboBoxGain->currentText(), "Track"); },
       [](const QJsonObject& m, const std::vector<std::uint8_t>&) {
         const QJsonObject txxx = m["txxx"].toObject();
         // Leaves only this lambda when it fails; the loop then goes on to the next case.
         ASSERT_TRUE(txxx.contains("REPLAYGAIN_TRACK_GAIN")) << QJsonDocument(m).toJson().toStdString();
         EXPECT_TRUE(txxx["REPLAYGAIN_TRACK_GAIN"].toArray().at(0).toString().endsWith(" dB"));
         EXPECT_TRUE(txxx.contains("REPLAYGAIN_TRACK_PEAK"));
         // A single file has no album to measure, so only the track values may appear.
         EXPECT_FALSE(txxx.contains("REPLAYGAIN_ALBUM_GAIN"));
       }},
      {"podcast loudness",
       [](app::TFmMain& w) { w.ComboBoxLoudness->setCurrentIndex(1); },
       "Loudness=1\n",
       [](const app::TFmMain& w) { EXPECT_EQ(w.ComboBoxLoudness->currentText(), "Podcast (-16 LUFS, mono -19)"); },
       [](const QJsonObject& m, const std::vector<std::uint8_t>&) { EXPECT_EQ(m["version"].toArray().at(1).toInt(), 4); }},
      {"verify on still finishes",
       [](app::TFmMain& w) { w.cbVerify->setChecked(true); },
       "Verify=1\n",
       [](const app::TFmMain& w) { EXPECT_TRUE(w.cbVerify->isChecked()); },
       [](const QJsonObject& m, const std::vector<std::uint8_t>&) {
         EXPECT_EQ(m["version"].toArray().at(1).toInt(), 4);
         // Also shows that the ReplayGain choice of an earlier case has not leaked into this one.
         EXPECT_TRUE(m["txxx"].toObject().isEmpty());
       }},
  };
  const fs::path wav = dir_ / "song.wav";
  WriteWav(wav, 2.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from default settings; otherwise choices would pile up, and ReplayGain
    // would still be on in the cases after it.
    fs::remove(settings_);
    fs::remove(Mp3());
    {
      // The block destroys the first window before the file is read, so the second window can know
      // the choice only from disk.
      auto w = OpenWindow();
      c.choose(*w);
      w->close();
    }
    EXPECT_NE(ReadText(settings_).find(c.key), std::string::npos) << ReadText(settings_);
    auto w = OpenWindow();
    c.restored(*w);
    w->EditWav->setText(QString::fromStdString(wav.string()));
    Encode(*w);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    EXPECT_EQ(w->LabelStatus->text(), "Finished!");
    ASSERT_TRUE(fs::exists(Mp3()));
    const QJsonObject m = MutagenStream(Mp3());
    ASSERT_FALSE(m.isEmpty());
    c.check(m, ReadBytes(Mp3()));
  }
}

// The album artist box (shared, remembered) and the disc box (one file's)
// reach the MP3 as TPE2 and TPOS, in either tag version.
TEST_F(EndToEnd, AlbumArtistAndDiscBoxesReachTheMp3) {
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  WriteWav(dir_ / "song.wav", 0.5);
  // 0 and 1 are the tag format's list positions, for ID3v2.4 and ID3v2.3. The choice is set anew
  // on each pass, because closing the window saves the settings for the next one.
  for (const int format : {0, 1}) {
    SCOPED_TRACE(format == 0 ? "ID3v2.4" : "ID3v2.3");
    fs::remove(Mp3());
    auto w = OpenWindow();
    w->ComboBoxTagFormat->setCurrentIndex(format);
    w->EditWav->setText(QString::fromStdString((dir_ / "song.wav").string()));
    w->EditArtist->setText("Guest Singer");
    w->EditAlbumArtist->setText(QString::fromUtf8("Ærø Band"));
    // The spaces around the value must be gone in the tag, where "2/3" is expected.
    w->EditDisc->setText(" 2/3 ");
    Encode(*w);
    ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
    const QJsonObject m = Mutagen();
    EXPECT_EQ(m["version"].toArray()[1].toInt(), format == 0 ? 4 : 3);
    const QJsonObject text = m["text"].toObject();
    EXPECT_EQ(Strings(text["TPE1"]), QStringList{"Guest Singer"});
    EXPECT_EQ(Strings(text["TPE2"]), QStringList{QString::fromUtf8("Ærø Band")});
    EXPECT_EQ(Strings(text["TPOS"]), QStringList{"2/3"});
    // Closing writes the settings, which are read back once the loop is done.
    w->close();
  }
  // The album artist is remembered; the disc, one file's, is not.
  const std::string ini = ReadText(settings_);
  EXPECT_NE(ini.find("AlbumArtist=" + QString::fromUtf8("Ærø Band").toStdString()), std::string::npos) << ini;
  // The leading line break ties the search to a key at the start of a line, so a longer key that
  // merely ends in "Disc" would not match.
  EXPECT_EQ(ini.find("\nDisc="), std::string::npos) << ini;
  auto w = OpenWindow();
  EXPECT_EQ(w->EditAlbumArtist->text(), QString::fromUtf8("Ærø Band"));
  EXPECT_EQ(w->EditDisc->text(), "");
}

// A folder of two discs queued whole: each MP3 gets its disc from its folder,
// all of them the album artist box, and a source's own disc stands.
TEST_F(EndToEnd, TwoDiscQueueWritesEachFilesDiscAndTheSharedAlbumArtist) {
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  const fs::path album = dir_ / "Album";
  // The two names differ in more than the number: one has a space and the other has none, and both
  // must be recognised as discs of one album.
  for (const char* disc : {"CD1", "CD 2"}) {
    fs::create_directories(album / disc);
    for (const char* track : {"01.wav", "02.wav"}) WriteWav(album / disc / track, 0.3);
  }
  // One source says its own disc, in an 'id3 ' chunk mutagen writes.
  const CommandResult own = RunCommand(
      Quote(support::kPython) + " -c " +
      Quote("import sys\nfrom mutagen.wave import WAVE\nfrom mutagen.id3 import TPOS\n"
            "w = WAVE(sys.argv[1])\nw.add_tags()\nw.tags.add(TPOS(encoding=3, text=['5/5']))\nw.save()\n") +
      " " + Quote(album / "CD 2" / "02.wav"));
  ASSERT_EQ(own.status, 0) << own.out;
  auto w = OpenWindow();
  w->EditAlbumArtist->setText("The Band");
  w->EditDisc->setText("9");  // one file's disc: no queue's
  // The answer is set before the click, since the folder dialog opened by the click takes it from
  // here.
  dialogAnswer_ = QString::fromStdString(album.string());
  Click(w->sbAddFolder);
  // The folder's files are not in the queue as soon as the click returns, so the count below would
  // be too early without this wait.
  WaitPlanned(*w);
  ASSERT_EQ(w->QueuedFiles().size(), 4u);
  Encode(*w);
  ASSERT_TRUE(boxes_.empty()) << boxes_[0].text.toStdString();
  // Disc numbers run over the album's two folders, while tracks start again in each, so CD 2/01 is
  // disc 2/2 and track 1/2. The last file keeps its own 5/5 but still gets its track from its
  // place in the folder.
  const struct {
    const char* mp3;
    const char* disc;
    const char* track;
  } rows[] = {{"CD1/01.mp3", "1/2", "1/2"}, {"CD1/02.mp3", "1/2", "2/2"},
              {"CD 2/01.mp3", "2/2", "1/2"}, {"CD 2/02.mp3", "5/5", "2/2"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mp3);
    const QJsonObject text = MutagenOf(album / row.mp3)["text"].toObject();
    EXPECT_EQ(Strings(text["TPOS"]), QStringList{row.disc});
    EXPECT_EQ(Strings(text["TRCK"]), QStringList{row.track});
    EXPECT_EQ(Strings(text["TPE2"]), QStringList{"The Band"});
  }
}

}  // namespace
}  // namespace apptest
