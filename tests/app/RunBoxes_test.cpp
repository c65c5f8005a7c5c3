// What the settings and tags pages say of the run to come: the Year box
// takes a year or an ISO 8601 date and refuses anything else; the output
// names box names a queue's MP3s (its preview, the run, the settings file);
// the cover preview shows what a selected queue row's MP3 gets.
#include <QAbstractItemModel>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <map>
#include <optional>

#include "job/Queue.h"
#include "tests/app/AppFixture.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace apptest {
namespace {

// The frames mutagen reads in an MP3, one value each: "TPE1" -> "Band",
// "APIC" -> "image/jpeg 3" (its MIME type and picture type).
std::map<std::string, std::string> MutagenFrames(const fs::path& mp3) {
  const std::string script =
      "import sys\nfrom mutagen.id3 import ID3\n"
      "for f in ID3(sys.argv[1]).values():\n"
      "  print(f.FrameID + '=' + (f.mime + ' ' + str(int(f.type)) if f.FrameID == 'APIC' else str(f)))\n";
  return support::ParseKeyValues(
      support::CommandOutput(support::Quote(support::kPython) + " -c " + support::Quote(script) + " " + support::Quote(mp3)));
}

class RunBoxesTest : public AppTest {
 protected:
  // Two tracks in `name`, optionally with a picture file beside them in one
  // colour.
  fs::path Folder(const char* name, std::optional<QColor> cover = std::nullopt) {
    const fs::path folder = dir_ / name;
    fs::create_directories(folder);
    for (const char* track : {"01 One.wav", "02 Two.wav"})
      support::WriteFile(folder / track, support::ToneWav(0.2));
    if (cover) {
      QImage picture(40, 30, QImage::Format_RGB32);
      picture.fill(*cover);
      EXPECT_TRUE(picture.save(QString::fromStdString((folder / "cover.jpg").string()), "JPEG", 95));
    }
    return folder;
  }
  static void SelectRow(app::TFmMain& w, int row) {
    auto* m = w.TableQueue->model();
    w.TableQueue->selectionModel()->select(
        QItemSelection(m->index(row, 0), m->index(row, m->columnCount() - 1)), QItemSelectionModel::ClearAndSelect);
  }
  // The colour at the middle of the cover preview, or none when it shows no
  // picture.
  static std::optional<QColor> PreviewColour(const app::TFmMain& w) {
    const QPixmap pixmap = w.TagImage->pixmap();
    if (pixmap.isNull()) return std::nullopt;
    const QImage image = pixmap.toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
  }
  static bool Reddish(const std::optional<QColor>& c) { return c && c->red() > 200 && c->green() < 60 && c->blue() < 60; }
  static bool Blueish(const std::optional<QColor>& c) { return c && c->blue() > 200 && c->red() < 60 && c->green() < 60; }
};

// The rule is --year's (job::DateRule): a real day of a real month.
TEST_F(RunBoxesTest, YearBoxTakesAYearOrAnIsoDateAndRefusesTheRestWithTheRule) {
  const fs::path wav = dir_ / "song.wav";
  support::WriteFile(wav, support::ToneWav(0.2));
  auto w = OpenWindow();
  w->EditWav->setText(QString::fromStdString(wav.string()));
  ASSERT_TRUE(w->EncodeBtn->isEnabled());
  const struct {
    const char* year;
    bool taken;
  } cases[] = {
      {"1999", true},         {"2024-02", true},     {"2024-02-29", true}, {"", true},
      {"2023-02-29", false},  {"99", false},         {"1999-13", false},   {"1999/05/01", false},
      {"mid-nineties", false}, {" 1999", false},     {"2024-1-5", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    w->EditYear->setText(c.year);
    EXPECT_EQ(w->EncodeBtn->isEnabled(), c.taken);
    EXPECT_EQ(w->EditYear->property("refused").toBool(), !c.taken);
    if (c.taken) {
      EXPECT_FALSE(w->LabelStatus->text().startsWith("Encode is off")) << w->LabelStatus->text().toStdString();
      continue;
    }
    const QString rule = "a date is a year or an ISO 8601 date: yyyy, yyyy-MM or yyyy-MM-dd";
    EXPECT_EQ(w->EditYear->toolTip(), rule);
    EXPECT_EQ(w->EncodeBtn->toolTip(), "Encode is off: Year: " + rule);
    EXPECT_EQ(w->LabelStatus->text(), "Encode is off: the Year box takes yyyy, yyyy-MM or yyyy-MM-dd");
    // Enter (the default button) starts nothing either.
    QTest::keyClick(w->EditYear, Qt::Key_Return);
    EXPECT_EQ(w->RunsStarted(), 0);
  }
  w->EditYear->setText("2024-02-29");
  EXPECT_EQ(w->EditYear->toolTip(), "The year of the recording; not included when empty") << "the hint is back";
  Encode(*w);
  EXPECT_EQ(w->LabelStatus->text(), "Finished!");
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  EXPECT_EQ(MutagenFrames(dir_ / "song.mp3")["TDRC"], "2024-02-29");
}

// A year typed into the queue's table follows the same rule: refused, the
// cell keeps its value and the status line says what it takes.
TEST_F(RunBoxesTest, YearCellsOfTheQueueTakeWhatTheYearBoxTakes) {
  auto w = OpenWindow();
  Drop(*w, {Folder("Album")});
  QAbstractItemModel* m = w->TableQueue->model();
  const QModelIndex year = m->index(0, static_cast<int>(job::QueueColumn::Year));
  const QString before = m->data(year).toString();
  EXPECT_FALSE(m->setData(year, "1999-02-30"));
  EXPECT_EQ(m->data(year).toString(), before);
  EXPECT_EQ(w->LabelStatus->text(), "Not taken: the Year column takes yyyy, yyyy-MM or yyyy-MM-dd");
  EXPECT_TRUE(m->setData(year, "1999-02"));
  EXPECT_EQ(m->data(year).toString(), "1999-02");
}

// The queue's MP3s are named as wav2mp3 --name names them, from the tag each
// row shows: what was typed into the boxes counts.
TEST_F(RunBoxesTest, OutputNamesNameTheQueuesMp3sAsThePreviewSays) {
  const fs::path album = Folder("Album");
  const fs::path out = dir_ / "out";
  auto w = OpenWindow();
  EXPECT_EQ(w->LabelNamePreview->text(), "for a queue of files");
  Drop(*w, {album});
  ASSERT_EQ(w->QueuedFiles().size(), 2u);
  w->EditMP3->setText(QString::fromStdString(out.string()));
  // Typed, as a user does: it overrides the sources' values.
  QTest::keyClicks(w->EditArtist, "Band");
  w->EditNamePattern->setText("%artist%/%track% - %title%");
  const fs::path first = out / "Band" / "01 - 01 One.mp3";
  EXPECT_EQ(w->LabelNamePreview->toolTip(), QString::fromStdString("The first queued file's MP3: " + first.string()));

  // A pattern that is none is shown as such, and a queue is not run with it.
  for (const char* broken : {"%artst%/%title%", "[%artist%", "../%title%"}) {
    SCOPED_TRACE(broken);
    w->EditNamePattern->setText(broken);
    EXPECT_TRUE(w->LabelNamePreview->toolTip().startsWith("Not a pattern: ")) << w->LabelNamePreview->toolTip().toStdString();
    EXPECT_TRUE(w->EditNamePattern->property("refused").toBool());
    EXPECT_FALSE(w->EncodeBtn->isEnabled());
    EXPECT_EQ(w->LabelStatus->text(), "Encode is off: the output names are no pattern");
    EXPECT_TRUE(w->EncodeBtn->toolTip().startsWith("Encode is off: Output names: "));
  }
  w->EditNamePattern->setText("%artist%/%track% - %title%");
  ASSERT_TRUE(w->EncodeBtn->isEnabled());
  Encode(*w);
  EXPECT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
  EXPECT_TRUE(fs::exists(first));
  EXPECT_TRUE(fs::exists(out / "Band" / "02 - 02 Two.mp3"));

  // Remembered for the next start.
  w->close();
  EXPECT_NE(ReadText(settings_).find("NamePattern=%artist%/%track% - %title%"), std::string::npos);
  auto again = OpenWindow();
  EXPECT_EQ(again->EditNamePattern->text(), "%artist%/%track% - %title%");
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  EXPECT_EQ(MutagenFrames(first)["TPE1"], "Band");
}

// One file goes where the MP3 box says: a broken pattern is marked but does
// not stop it.
TEST_F(RunBoxesTest, OneFileIsNotRefusedForAPatternItDoesNotUse) {
  const fs::path wav = dir_ / "song.wav";
  support::WriteFile(wav, support::ToneWav(0.2));
  auto w = OpenWindow();
  w->EditNamePattern->setText("%nope%");
  w->EditWav->setText(QString::fromStdString(wav.string()));
  EXPECT_TRUE(w->EditNamePattern->property("refused").toBool());
  EXPECT_TRUE(w->EncodeBtn->isEnabled());
}

// Without a cover of the box's, each row's MP3 gets its folder's picture (or
// its source's own): the preview shows the selected row's, and what it
// always showed when no row is selected.
TEST_F(RunBoxesTest, CoverPreviewShowsWhatTheSelectedRowGets) {
  const fs::path red = Folder("1 Red", QColor(Qt::red));
  const fs::path bare = Folder("2 Bare");
  auto w = OpenWindow();
  Drop(*w, {red, bare});
  ASSERT_EQ(w->QueuedFiles().size(), 4u);
  w->TableQueue->clearSelection();
  EXPECT_FALSE(PreviewColour(*w));
  EXPECT_EQ(w->TagImage->text(), "No cover");

  SelectRow(*w, 0);
  EXPECT_TRUE(Reddish(PreviewColour(*w)));
  EXPECT_EQ(w->TagImage->toolTip(), "The cover of 01 One.wav: cover.jpg beside the source");
  SelectRow(*w, 3);
  EXPECT_FALSE(PreviewColour(*w));
  EXPECT_EQ(w->TagImage->text(), "No cover");

  // The box's picture goes into every MP3, whichever row is selected.
  QImage blue(30, 30, QImage::Format_RGB32);
  blue.fill(Qt::blue);
  const fs::path chosen = dir_ / "blue.png";
  ASSERT_TRUE(blue.save(QString::fromStdString(chosen.string())));
  dialogAnswer_ = QString::fromStdString(chosen.string());
  w->sbIncludeImage->click();
  SelectRow(*w, 0);
  EXPECT_TRUE(Blueish(PreviewColour(*w)));
  w->sbClearImage->click();
  EXPECT_TRUE(Reddish(PreviewColour(*w)));

  // What the preview showed is what the run embeds.
  Encode(*w);
  EXPECT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  EXPECT_EQ(MutagenFrames(red / "01 One.mp3")["APIC"], "image/jpeg 3") << "the folder's cover, a front cover";
  EXPECT_FALSE(MutagenFrames(bare / "02 Two.mp3").count("APIC"));
}

// A source's own picture comes before the one in its folder, in the preview
// as in the run, and keeps its picture type.
TEST_F(RunBoxesTest, CoverPreviewShowsASourcesOwnPictureBeforeItsFolders) {
  REQUIRE_TOOL("ffmpeg");
  REQUIRE_PEER(support::HavePythonModule("mutagen"), "mutagen");
  const fs::path folder = Folder("Own", QColor(Qt::red));
  QImage green(32, 32, QImage::Format_RGB32);
  green.fill(Qt::green);
  const fs::path picture = dir_ / "green.png";
  ASSERT_TRUE(green.save(QString::fromStdString(picture.string())));
  const fs::path flac = folder / "00 Own.flac";
  ASSERT_EQ(support::RunCommand("ffmpeg -v error -f lavfi -i sine=d=0.3 -i " + support::Quote(picture) +
                                " -map 0:a -map 1:v -c:a flac -c:v copy -disposition:v attached_pic " +
                                support::Quote(flac))
                .status,
            0);
  auto w = OpenWindow();
  Drop(*w, {folder});
  ASSERT_EQ(w->QueuedFiles().front(), flac.string());
  SelectRow(*w, 0);
  const auto c = PreviewColour(*w);
  EXPECT_TRUE(c && c->green() > 200 && c->red() < 60) << (c ? c->name().toStdString() : "no picture");
  EXPECT_EQ(w->TagImage->toolTip(), "The cover of 00 Own.flac: the picture embedded in the source");
  SelectRow(*w, 1);
  EXPECT_TRUE(Reddish(PreviewColour(*w)));

  Encode(*w);
  EXPECT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
  EXPECT_EQ(MutagenFrames(folder / "00 Own.mp3")["APIC"], "image/jpeg 0") << "the source's own, its type kept";
  EXPECT_EQ(MutagenFrames(folder / "01 One.mp3")["APIC"], "image/jpeg 3");
}

}  // namespace
}  // namespace apptest
