// Rows of the queue that are not one source file each: the tracks of a disc
// image split by its cue sheet, MP3s to retag in place, and files whose
// markers become chapters. What the table shows is read back from the MP3s
// by mutagen, and a sheet's tracks are compared with wav2mp3's.
#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <cstdlib>

#include "tests/app/AppFixture.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace apptest {
namespace {

using Col = job::QueueColumn;

// Three tracks of one second over a three-second image.
constexpr char kSheet[] =
    "REM DATE 1999\n"
    "PERFORMER \"The Band\"\n"
    "TITLE \"Live Album\"\n"
    "FILE \"Album.wav\" WAVE\n"
    "  TRACK 01 AUDIO\n"
    "    TITLE \"Opening\"\n"
    "    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n"
    "    TITLE \"Middle\"\n"
    "    PERFORMER \"Guest\"\n"
    "    INDEX 01 00:01:00\n"
    "  TRACK 03 AUDIO\n"
    "    TITLE \"Closing\"\n"
    "    INDEX 01 00:02:00\n";

QJsonObject Json(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }

class QueueRowsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    python_ = support::kPython + " " + support::Quote(MUTAGEN_DUMP);
  }
  // The image and its sheet in a folder of their own.
  fs::path Image(const fs::path& folder) {
    fs::create_directories(folder);
    support::WriteFile(folder / "Album.wav", support::ToneWav(3.0));
    WriteText(folder / "Album.cue", kSheet);
    return folder;
  }
  QJsonObject Mutagen(const fs::path& mp3) {
    const support::CommandResult out = support::RunCommand(python_ + " " + support::Quote(mp3));
    EXPECT_EQ(out.status, 0) << out.out;
    return Json(out.out);
  }
  static QString Cell(const app::TFmMain& w, int row, Col column, int role = Qt::DisplayRole) {
    const QAbstractItemModel* m = w.TableQueue->model();
    return m->data(m->index(row, static_cast<int>(column)), role).toString();
  }
  static QStringList ColumnTexts(const app::TFmMain& w, Col column) {
    QStringList texts;
    for (int r = 0; r < w.TableQueue->model()->rowCount(); ++r) texts << Cell(w, r, column);
    return texts;
  }
  static void Type(app::TFmMain& w, int row, Col column, const QString& text) {
    auto* m = w.TableQueue->model();
    const QModelIndex index = m->index(row, static_cast<int>(column));
    ASSERT_TRUE(m->flags(index) & Qt::ItemIsEditable);
    ASSERT_TRUE(m->setData(index, text, Qt::EditRole));
  }
  std::string python_;
};

// The sheet dropped alone, the folder holding it with its image, and a FLAC
// image carrying the sheet give the same rows: one per track, never the image
// as a file of its own.
TEST_F(QueueRowsTest, SheetOrItsFolderDroppedGivesOneRowPerTrack) {
  const fs::path folder = Image(dir_ / "Live");
  // The same image as a FLAC carrying the sheet as its CUESHEET comment.
  const fs::path flac = dir_ / "Flac" / "Album.flac";
  fs::create_directories(flac.parent_path());
  ASSERT_EQ(support::RunCommand("flac -s -o " + support::Quote(flac) + " " + support::Quote(folder / "Album.wav")).status, 0);
  ASSERT_EQ(support::RunCommand("metaflac --set-tag-from-file=CUESHEET=" + support::Quote(folder / "Album.cue") + " " +
                                support::Quote(flac))
                .status,
            0);
  const QStringList sheetRows = {"Album.cue #01", "Album.cue #02", "Album.cue #03"};
  const struct {
    const char* name;
    fs::path dropped;
    QStringList files;
  } cases[] = {{"sheet", folder / "Album.cue", sheetRows},
               {"folder", folder, sheetRows},
               {"FLAC with its own sheet", flac, {"Album.flac #01", "Album.flac #02", "Album.flac #03"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = OpenWindow();
    Drop(*w, {c.dropped});
    ASSERT_EQ(w->TableQueue->model()->rowCount(), 3);
    EXPECT_EQ(ColumnTexts(*w, Col::File), c.files);
    EXPECT_EQ(ColumnTexts(*w, Col::Title), QStringList({"Opening", "Middle", "Closing"}));
    EXPECT_EQ(ColumnTexts(*w, Col::Artist), QStringList({"The Band", "Guest", "The Band"}));
    EXPECT_EQ(ColumnTexts(*w, Col::Track), QStringList({"1/3", "2/3", "3/3"}));
    EXPECT_EQ(ColumnTexts(*w, Col::Status), QStringList({"queued", "queued", "queued"}));
    EXPECT_TRUE(w->EncodeBtn->isEnabled());
  }
}

// A sheet dropped without its image is a skipped row that says why, and
// Encode stays off.
TEST_F(QueueRowsTest, ASheetWithoutItsImageIsASkippedRowSayingWhy) {
  WriteText(dir_ / "Lost.cue", kSheet);
  auto w = OpenWindow();
  Drop(*w, {dir_ / "Lost.cue"});
  ASSERT_EQ(w->TableQueue->model()->rowCount(), 1);
  EXPECT_TRUE(Cell(*w, 0, Col::Status).startsWith("skipped: ")) << Cell(*w, 0, Col::Status).toStdString();
  EXPECT_TRUE(Cell(*w, 0, Col::Status).contains("Album.wav")) << "names the image it looked for";
  EXPECT_FALSE(w->EncodeBtn->isEnabled());
}

// Encode writes the tracks wav2mp3 writes for the sheet: the same names and
// the same tags, the boxes typed into standing for its tag options; a typed
// cell wins over the sheet for its track alone.
TEST_F(QueueRowsTest, SheetTracksAreWrittenAsWav2mp3WritesThem) {
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  const fs::path window = Image(dir_ / "window");
  const fs::path cli = Image(dir_ / "cli");
  const support::CommandResult run = support::RunCommand(
      support::Quote(BinDir() / "wav2mp3") + " --artist Typed --comment Ripped " + support::Quote(cli / "Album.cue"));
  ASSERT_EQ(run.status, 0) << run.out;

  auto w = OpenWindow();
  Drop(*w, {window / "Album.cue"});
  ASSERT_EQ(w->TableQueue->model()->rowCount(), 3);
  for (const auto& [box, text] : {std::pair{w->EditArtist, "Typed"}, std::pair{w->EditComment, "Ripped"}}) {
    box->selectAll();
    QTest::keyClicks(box, text);
  }
  Type(*w, 2, Col::Title, "Encore");
  EXPECT_EQ(ColumnTexts(*w, Col::Artist), QStringList({"Typed", "Typed", "Typed"}));
  Encode(*w);
  ASSERT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
  EXPECT_EQ(w->LabelStatus->text(), "Finished!");
  EXPECT_EQ(ColumnTexts(*w, Col::Status), QStringList({"done", "done", "done"}));

  const char* names[] = {"01 - Opening.mp3", "02 - Middle.mp3", "03 - Closing.mp3"};
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(names[row]);
    ASSERT_TRUE(fs::exists(cli / names[row])) << run.out;
    ASSERT_TRUE(fs::exists(window / names[row]));
    QJsonObject ours = Mutagen(window / names[row]);
    const QJsonObject theirs = Mutagen(cli / names[row]);
    QJsonObject ourText = ours["text"].toObject();
    QJsonObject theirText = theirs["text"].toObject();
    // What the shown cells say is what the file holds.
    EXPECT_EQ(ourText["TIT2"].toArray().first().toString(), Cell(*w, row, Col::Title));
    EXPECT_EQ(ourText["TRCK"].toArray().first().toString(), Cell(*w, row, Col::Track));
    if (row == 2) {
      EXPECT_EQ(ourText["TIT2"].toArray().first().toString(), "Encore");
      ourText.remove("TIT2");
      theirText.remove("TIT2");
    }
    EXPECT_EQ(ourText, theirText);
    EXPECT_EQ(ours["comments"], theirs["comments"]);
    EXPECT_EQ(ours["version"], theirs["version"]);
  }

  // An MP3 added to the queue joins it as a row to retag.
  dialogAnswer_ = QString::fromStdString((cli / names[0]).string());
  w->sbAddFiles->click();
  WaitPlanned(*w);
  ASSERT_EQ(w->TableQueue->model()->rowCount(), 4);
  EXPECT_EQ(Cell(*w, 3, Col::Status), "retag");
  EXPECT_EQ(Cell(*w, 3, Col::Title), "Opening");
  EXPECT_EQ(w->LabelQueue->text(), "4 files queued, 1 to retag");
  if (const char* png = std::getenv("QUEUE_ROWS_PNG")) {
    w->resize(760, 330);
    QCoreApplication::processEvents();
    w->grab().save(QString::fromLocal8Bit(png));
  }
}

// An MP3 dropped on its own is a row to retag: its cells show its tag, and
// Encode sets what was typed, keeping the tag's version and every audio byte.
// One met by walking a folder is no source and stays out of the queue.
TEST_F(QueueRowsTest, DroppedMp3IsRetaggedInPlace) {
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  const fs::path mp3 = dir_ / "old.mp3";
  support::WriteFile(dir_ / "old.wav", support::ToneWav(1.0));
  const support::CommandResult made = support::RunCommand(
      support::Quote(BinDir() / "wav2mp3") + " --artist Old --album Kept --title Song " +
      support::Quote(dir_ / "old.wav") + " " + support::Quote(mp3));
  ASSERT_EQ(made.status, 0) << made.out;
  // An ID3v2.3 tag, as many players write, which must stay 2.3.
  const support::CommandResult downgraded = support::RunCommand(
      support::kPython + " -c " +
      support::Quote("import sys; from mutagen.id3 import ID3; t = ID3(sys.argv[1]); t.save(v2_version=3)") + " " +
      support::Quote(mp3));
  ASSERT_EQ(downgraded.status, 0) << downgraded.out;
  fs::remove(dir_ / "old.wav");
  const auto audio = [](const fs::path& file) {
    std::vector<std::uint8_t> bytes = ReadBytes(file);
    EXPECT_TRUE(bytes.size() > 10 && bytes[0] == 'I' && bytes[1] == 'D' && bytes[2] == '3');
    const std::size_t tag = 10 + ((bytes[6] << 21) | (bytes[7] << 14) | (bytes[8] << 7) | bytes[9]);
    return std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(tag), bytes.end());
  };
  const std::vector<std::uint8_t> before = audio(mp3);

  auto w = OpenWindow();
  Drop(*w, {mp3});
  ASSERT_EQ(w->TableQueue->model()->rowCount(), 1);
  EXPECT_EQ(Cell(*w, 0, Col::Status), "retag");
  EXPECT_EQ(Cell(*w, 0, Col::Artist), "Old");
  EXPECT_EQ(Cell(*w, 0, Col::Title), "Song");
  EXPECT_TRUE(w->EncodeBtn->isEnabled());
  Type(*w, 0, Col::Artist, "New");
  Type(*w, 0, Col::Album, "");
  EXPECT_EQ(Cell(*w, 0, Col::Album), "");
  Encode(*w);
  ASSERT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
  EXPECT_EQ(Cell(*w, 0, Col::Status), "done");

  const QJsonObject m = Mutagen(mp3);
  EXPECT_EQ(m["version"].toArray().at(1).toInt(), 3);
  const QJsonObject text = m["text"].toObject();
  EXPECT_EQ(text["TPE1"].toArray().first().toString(), "New");
  EXPECT_EQ(text["TIT2"].toArray().first().toString(), "Song");
  EXPECT_FALSE(text.contains("TALB")) << "a cell emptied clears its field";
  EXPECT_TRUE(audio(mp3) == before) << "the audio must stay byte for byte";

  // Walked, the MP3 is no file to queue: the folder's WAV alone is.
  const fs::path walked = dir_ / "walk";
  fs::create_directories(walked);
  support::WriteFile(walked / "a.wav", support::ToneWav(0.2));
  support::WriteFile(walked / "b.wav", support::ToneWav(0.2));
  fs::copy_file(mp3, walked / "c.mp3");
  auto fresh = OpenWindow();
  Drop(*fresh, {walked});
  EXPECT_EQ(ColumnTexts(*fresh, Col::File), QStringList({"a.wav", "b.wav"}));
}

// The cover box's picture is the cover of everything the queue writes: an
// MP3 to retag gets it as its front cover, in the tag version the file
// keeps (a baseline JPEG for ID3v2.3, progressive for 2.4), and its other
// frames and audio stay as they were.
TEST_F(QueueRowsTest, CoverBoxGivesRetaggedMp3sTheirFrontCover) {
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  const struct {
    const char* name;
    const char* option;
    int version;
    std::uint8_t scan;  // the JPEG's start-of-frame marker
  } cases[] = {{"v23.mp3", " --id3v2.3", 3, 0xC0}, {"v24.mp3", "", 4, 0xC2}};
  std::vector<fs::path> mp3s;
  support::WriteFile(dir_ / "old.wav", support::ToneWav(1.0));
  for (const auto& c : cases) {
    mp3s.push_back(dir_ / c.name);
    ASSERT_EQ(support::RunCommand(support::Quote(BinDir() / "wav2mp3") + c.option + " --artist Old " +
                                  support::Quote(dir_ / "old.wav") + " " + support::Quote(mp3s.back()))
                  .status,
              0);
  }
  fs::remove(dir_ / "old.wav");
  QImage picture(600, 300, QImage::Format_RGB32);
  picture.fill(QColor(200, 40, 40));
  ASSERT_TRUE(picture.save(QString::fromStdString((dir_ / "box.png").string()), "PNG"));
  WriteText(settings_, "[User]\nTagImage=" + (dir_ / "box.png").string() + "\n");

  auto w = OpenWindow();
  ASSERT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
  Drop(*w, mp3s);
  ASSERT_EQ(ColumnTexts(*w, Col::Status), QStringList({"retag", "retag"}));
  Encode(*w);
  ASSERT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
  EXPECT_EQ(ColumnTexts(*w, Col::Status), QStringList({"done", "done"}));

  for (std::size_t i = 0; i < mp3s.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const fs::path prefix = dir_ / ("picture" + std::to_string(i) + "-");
    const support::CommandResult dump =
        support::RunCommand(python_ + " " + support::Quote(mp3s[i]) + " " + support::Quote(prefix));
    ASSERT_EQ(dump.status, 0) << dump.out;
    const QJsonObject m = Json(dump.out);
    EXPECT_EQ(m["version"].toArray().at(1).toInt(), cases[i].version);
    EXPECT_EQ(m["text"].toObject()["TPE1"].toArray().first().toString(), "Old");
    const QJsonArray pictures = m["pictures"].toArray();
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(pictures.at(0).toObject()["type"].toInt(), 3);
    EXPECT_EQ(pictures.at(0).toObject()["mime"].toString(), "image/jpeg");
    const std::vector<std::uint8_t> jpeg = ReadBytes(prefix.string() + "0.bin");
    const auto marker = [&](std::uint8_t m) {
      for (std::size_t k = 0; k + 1 < jpeg.size(); ++k)
        if (jpeg[k] == 0xFF && jpeg[k + 1] == m) return true;
      return false;
    };
    EXPECT_TRUE(marker(cases[i].scan));
    EXPECT_FALSE(marker(cases[i].scan == 0xC0 ? 0xC2 : 0xC0));
  }
}

// A source with markers says how many chapters its MP3 will carry.
TEST_F(QueueRowsTest, MarkersAreCountedOnTheFileCell) {
  const fs::path folder = dir_ / "show";
  fs::create_directories(folder);
  support::WriteFile(folder / "a.wav",
                     support::WavWithMarkers(2.0, {{1, 0, "Intro"}, {2, 44100, "Talk"}},
                                             support::MarkerLayout::CueThenList));
  support::WriteFile(folder / "b.wav", support::ToneWav(0.5));
  auto w = OpenWindow();
  Drop(*w, {folder});
  EXPECT_EQ(ColumnTexts(*w, Col::File), QStringList({"a.wav [2 markers]", "b.wav"}));
  const QString tip = Cell(*w, 0, Col::File, Qt::ToolTipRole);
  EXPECT_TRUE(tip.contains("0:00  Intro") && tip.contains("0:01  Talk")) << tip.toStdString();
}

}  // namespace
}  // namespace apptest
