// The queue as a table: what its cells show and how editing, adding,
// removing, reordering and clearing reach the MP3s; the statuses a run
// leaves; the queue's folder across a restart.
#include <QAbstractItemModel>
#include <QDate>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include "id3/ID3Engine.h"
#include "job/Queue.h"
#include "tests/app/AppFixture.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/Peers.h"
#include "tests/support/WavBuilder.h"

namespace apptest {
namespace {

using Col = job::QueueColumn;

class QueueTableTest : public AppTest {
 protected:
  // Four tracks of one disc.
  fs::path Disc(const char* name = "Disc", int tracks = 4) {
    const fs::path disc = dir_ / name;
    fs::create_directories(disc);
    for (int i = 1; i <= tracks; ++i)
      support::WriteFile(disc / ("0" + std::to_string(i) + " Track.wav"), support::ToneWav(0.2));
    return disc;
  }
  // Queues the files in the order given, through the add button's dialog.
  void Queue(app::TFmMain& w, const fs::path& folder, std::initializer_list<const char*> names) {
    QStringList chosen;
    for (const char* n : names) chosen << QString::fromStdString((folder / n).string());
    dialogAnswer_ = chosen.join('\n');
    w.sbAddFiles->click();
    WaitPlanned(w);
  }
  static QString Cell(const app::TFmMain& w, int row, Col column) {
    const QAbstractItemModel* m = w.TableQueue->model();
    return m->data(m->index(row, static_cast<int>(column))).toString();
  }
  static QStringList ColumnTexts(const app::TFmMain& w, Col column) {
    QStringList texts;
    for (int r = 0; r < w.TableQueue->model()->rowCount(); ++r) texts << Cell(w, r, column);
    return texts;
  }
  static void Select(app::TFmMain& w, std::initializer_list<int> rows) {
    auto* m = w.TableQueue->model();
    QItemSelection selection;
    for (int r : rows) selection.select(m->index(r, 0), m->index(r, m->columnCount() - 1));
    w.TableQueue->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
  }
  // Types into a cell: what the view's editor commits when Enter is pressed.
  static void Type(app::TFmMain& w, int row, Col column, const QString& text) {
    auto* m = w.TableQueue->model();
    const QModelIndex index = m->index(row, static_cast<int>(column));
    ASSERT_TRUE(m->flags(index) & Qt::ItemIsEditable);
    w.TableQueue->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    ASSERT_TRUE(m->setData(index, text, Qt::EditRole));
  }
  static std::string Frame(const fs::path& mp3, const char* id) {
    id3::TID3Engine tag;
    tag.SetFileName(mp3);
    tag.SetActive(true);
    return tag.GetTextFrame(id);
  }
};

TEST_F(QueueTableTest, EditedCellsOneOrManyRowsReachTheMp3s) {
  const fs::path disc = Disc();
  auto w = OpenWindow();
  w->EditArtist->setText("Band");
  w->EditAlbum->setText("Live");
  Queue(*w, disc, {"01 Track.wav", "02 Track.wav", "03 Track.wav", "04 Track.wav"});
  ASSERT_EQ(w->TableQueue->model()->rowCount(), 4);
  EXPECT_EQ(w->TableQueue->model()->columnCount(), 13);
  QStringList headings;
  for (int c = 0; c < 13; ++c)
    if (!w->TableQueue->isColumnHidden(c)) headings << w->TableQueue->model()->headerData(c, Qt::Horizontal).toString();
  EXPECT_EQ(headings,
            QStringList({"#", "File", "Title", "Artist", "Album", "Track", "Year", "Genre", "Comment", "Status"}));
  EXPECT_EQ(ColumnTexts(*w, Col::Artist), QStringList({"Band", "Band", "Band", "Band"}));
  EXPECT_EQ(ColumnTexts(*w, Col::Status), QStringList({"queued", "queued", "queued", "queued"}));

  // One cell.
  Type(*w, 1, Col::Title, "Second Song");
  // Several rows selected: one typing sets them all.
  Select(*w, {0, 2});
  Type(*w, 2, Col::Artist, "Guest");
  Select(*w, {1, 3});
  Type(*w, 3, Col::Album, "Live (Deluxe)");
  EXPECT_EQ(ColumnTexts(*w, Col::Artist), QStringList({"Guest", "Band", "Guest", "Band"}));
  // A box changed later reaches the rows not typed into.
  w->EditArtist->setText("The Band");
  EXPECT_EQ(ColumnTexts(*w, Col::Artist), QStringList({"Guest", "The Band", "Guest", "The Band"}));

  Encode(*w);
  EXPECT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
  const struct {
    const char* mp3;
    const char* title;
    const char* artist;
    const char* album;
  } rows[] = {{"01 Track.mp3", "01 Track", "Guest", "Live"},
              {"02 Track.mp3", "Second Song", "The Band", "Live (Deluxe)"},
              {"03 Track.mp3", "03 Track", "Guest", "Live"},
              {"04 Track.mp3", "04 Track", "The Band", "Live (Deluxe)"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mp3);
    EXPECT_EQ(Frame(disc / row.mp3, "TIT2"), row.title);
    EXPECT_EQ(Frame(disc / row.mp3, "TPE1"), row.artist);
    EXPECT_EQ(Frame(disc / row.mp3, "TALB"), row.album);
  }
  EXPECT_EQ(ColumnTexts(*w, Col::Status), QStringList({"done", "done", "done", "done"}));
}

// The table shows what the run writes: a source's own title (its LIST/INFO
// INAM) over the name, the boxes over the source, and each MP3's TIT2 is the
// table's title.
TEST_F(QueueTableTest, TheTableShowsASourcesOwnTitleAndTheMp3GetsIt) {
  const fs::path disc = dir_ / "Own";
  fs::create_directories(disc);
  support::WavShape titled;
  titled.title = "Own Song";
  support::WriteFile(disc / "01 a.wav",
                     support::MakeWav(titled, support::SamplesToBytes(support::Tone(8820, 2, 44100))));
  support::WriteFile(disc / "02 b.wav", support::ToneWav(0.2));
  support::WriteFile(disc / "03 c.wav",
                     support::MakeWav(titled, support::SamplesToBytes(support::Tone(8820, 2, 44100))));
  auto w = OpenWindow();
  w->EditArtist->setText("Band");
  Queue(*w, disc, {"01 a.wav", "02 b.wav", "03 c.wav"});
  ASSERT_EQ(w->TableQueue->model()->rowCount(), 3);
  EXPECT_EQ(ColumnTexts(*w, Col::Title), QStringList({"Own Song", "02 b", "Own Song"}));
  EXPECT_EQ(ColumnTexts(*w, Col::Artist), QStringList({"Band", "Band", "Band"}));
  // wav2mp3's dry run plans the same tags for the same folder and box.
  const support::CommandResult dry = support::RunCommand(
      support::Quote(BinDir() / "wav2mp3") + " -r -n --artist Band " + support::Quote(disc), support::Stderr::Dropped);
  ASSERT_EQ(dry.status, 0) << dry.out;
  QStringList planned;
  for (const QString& line : QString::fromStdString(dry.out).split('\n'))
    if (line.startsWith("  title: ") || line.startsWith("  artist: ") || line.startsWith("  track: "))
      planned << line.trimmed().section(' ', 1).section(" (", 0, 0);
  QStringList shown;
  for (int row = 0; row < 3; ++row)
    shown << Cell(*w, row, Col::Title) << Cell(*w, row, Col::Artist) << Cell(*w, row, Col::Track);
  EXPECT_EQ(shown, planned) << dry.out;
  Type(*w, 2, Col::Title, "Typed");
  EXPECT_EQ(ColumnTexts(*w, Col::Title), QStringList({"Own Song", "02 b", "Typed"}));

  Encode(*w);
  EXPECT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
  const char* mp3s[] = {"01 a.mp3", "02 b.mp3", "03 c.mp3"};
  for (int row = 0; row < 3; ++row) {
    SCOPED_TRACE(mp3s[row]);
    EXPECT_EQ(QString::fromStdString(Frame(disc / mp3s[row], "TIT2")), Cell(*w, row, Col::Title));
    EXPECT_EQ(QString::fromStdString(Frame(disc / mp3s[row], "TPE1")), Cell(*w, row, Col::Artist));
    EXPECT_EQ(QString::fromStdString(Frame(disc / mp3s[row], "TRCK")), Cell(*w, row, Col::Track));
  }
}

// What the settings file remembers (an artist typed for yesterday's album,
// the current year and the program's name on a fresh file) fills only what
// an album's own tags leave empty; what is typed for this queue wins. The
// table shows every field written, with where it comes from.
TEST_F(QueueTableTest, RememberedBoxesNeverOverwriteAnAlbumsOwnTags) {
  if (!support::HaveTool("flac")) {
    if (support::PeersRequired()) FAIL() << "flac is missing";
    GTEST_SKIP() << "flac is missing";
  }
  const fs::path album = dir_ / "Album";
  fs::create_directories(album);
  support::WriteFile(dir_ / "tone.wav", support::ToneWav(0.2));
  const auto flac = [&](const char* name, std::initializer_list<const char*> tags) {
    std::string options;
    for (const char* t : tags) options += " " + support::Quote(std::string("--tag=") + t);
    const auto r = support::RunCommand("flac -s -f -o " + support::Quote(album / name) + options + " " +
                                       support::Quote(dir_ / "tone.wav"));
    ASSERT_EQ(r.status, 0) << r.out;
  };
  flac("01 Own.flac", {"ARTIST=Own Artist", "DATE=1999", "ALBUM=Own Album"});
  flac("02 Bare.flac", {});
  WriteText(settings_, "[User]\nArtist=Yesterday's Band\n");
  const QString year = QDate::currentDate().toString("yyyy");

  auto w = OpenWindow();
  ASSERT_EQ(w->EditYear->text(), year);
  Drop(*w, {album});
  ASSERT_EQ(w->TableQueue->model()->rowCount(), 2);
  EXPECT_EQ(ColumnTexts(*w, Col::Artist), QStringList({"Own Artist", "Yesterday's Band"}));
  EXPECT_EQ(ColumnTexts(*w, Col::Year), QStringList({"1999", year}));
  EXPECT_EQ(ColumnTexts(*w, Col::Comment), QStringList({"Morvell's MP3 Encoder", "Morvell's MP3 Encoder"}));
  const QAbstractItemModel* m = w->TableQueue->model();
  const auto tip = [&](int row, Col c) { return m->data(m->index(row, int(c)), Qt::ToolTipRole).toString(); };
  EXPECT_EQ(tip(0, Col::Artist), "Artist: Own Artist (source)");
  EXPECT_EQ(tip(1, Col::Artist), "Artist: Yesterday's Band (remembered)");
  // The columns of fields no file gets stay out of the way.
  EXPECT_TRUE(w->TableQueue->isColumnHidden(int(Col::Composer)));
  EXPECT_FALSE(w->TableQueue->isColumnHidden(int(Col::Year)));

  // Typed for this queue: the box wins over the source.
  w->PageControl->setCurrentWidget(w->TabTags);
  w->EditAlbum->setFocus();
  QTest::keyClicks(w->EditAlbum, "Typed Album");
  w->EditComposer->setFocus();
  QTest::keyClicks(w->EditComposer, "Someone");
  EXPECT_EQ(ColumnTexts(*w, Col::Album), QStringList({"Typed Album", "Typed Album"}));
  EXPECT_EQ(tip(0, Col::Album), "Album: Typed Album (box)");
  EXPECT_FALSE(w->TableQueue->isColumnHidden(int(Col::Composer)));

  Encode(*w);
  EXPECT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
  const struct {
    const char* mp3;
    const char* id;
    std::string text;
  } frames[] = {
      {"01 Own.mp3", "TPE1", "Own Artist"},   {"01 Own.mp3", "TDRC", "1999"},
      {"01 Own.mp3", "TALB", "Typed Album"},  {"01 Own.mp3", "TCOM", "Someone"},
      {"02 Bare.mp3", "TPE1", "Yesterday's Band"}, {"02 Bare.mp3", "TDRC", year.toStdString()},
      {"02 Bare.mp3", "TALB", "Typed Album"},
  };
  for (const auto& f : frames) EXPECT_EQ(Frame(album / f.mp3, f.id), f.text) << f.mp3 << " " << f.id;

  // One FLAC in the box: the same precedence.
  auto one = OpenWindow();
  one->EditWav->setText(QString::fromStdString((album / "01 Own.flac").string()));
  one->EditMP3->setText(QString::fromStdString((dir_ / "one.mp3").string()));
  Encode(*one);
  EXPECT_EQ(Frame(dir_ / "one.mp3", "TPE1"), "Own Artist");
  EXPECT_EQ(Frame(dir_ / "one.mp3", "TALB"), "Own Album");
}

TEST_F(QueueTableTest, ReorderRenumbersTracksExceptTypedOnes) {
  const fs::path disc = Disc();
  auto w = OpenWindow();
  Queue(*w, disc, {"01 Track.wav", "02 Track.wav", "03 Track.wav", "04 Track.wav"});
  Type(*w, 0, Col::Track, "9");
  // Alt+Down moves the selected rows; their numbers follow, the typed one stays.
  Select(*w, {1, 2});
  QTest::keyClick(w->TableQueue, Qt::Key_Down, Qt::AltModifier);
  EXPECT_EQ(ColumnTexts(*w, Col::File),
            QStringList({"01 Track.wav", "04 Track.wav", "02 Track.wav", "03 Track.wav"}));
  EXPECT_EQ(ColumnTexts(*w, Col::Track), QStringList({"9", "2/4", "3/4", "4/4"}));
  EXPECT_EQ(ColumnTexts(*w, Col::Number), QStringList({"1", "2", "3", "4"}));
  QTest::keyClick(w->TableQueue, Qt::Key_Up, Qt::AltModifier);
  QTest::keyClick(w->TableQueue, Qt::Key_Up, Qt::AltModifier);
  EXPECT_EQ(ColumnTexts(*w, Col::File),
            QStringList({"02 Track.wav", "03 Track.wav", "01 Track.wav", "04 Track.wav"}));
  EXPECT_EQ(ColumnTexts(*w, Col::Track), QStringList({"1/4", "2/4", "9", "4/4"}));

  // A drag of the last row to the top goes through the model's drop.
  auto* m = w->TableQueue->model();
  std::unique_ptr<QMimeData> data(m->mimeData({m->index(3, 1)}));
  m->dropMimeData(data.get(), Qt::MoveAction, 0, 0, QModelIndex());
  EXPECT_EQ(ColumnTexts(*w, Col::File),
            QStringList({"04 Track.wav", "02 Track.wav", "03 Track.wav", "01 Track.wav"}));

  Encode(*w);
  EXPECT_EQ(Frame(disc / "04 Track.mp3", "TRCK"), "1/4");
  EXPECT_EQ(Frame(disc / "03 Track.mp3", "TRCK"), "3/4");
  EXPECT_EQ(Frame(disc / "01 Track.mp3", "TRCK"), "9");
}

TEST_F(QueueTableTest, AddRemoveAndClear) {
  const fs::path disc = Disc("Disc", 2);
  const fs::path more = Disc("More", 2);
  auto w = OpenWindow();
  // A folder from the dialog, with nothing queued yet.
  dialogAnswer_ = QString::fromStdString(disc.string());
  Click(w->sbAddFolder);
  WaitPlanned(*w);
  ASSERT_FALSE(dialogs_.empty());
  EXPECT_EQ(dialogs_.back().kind, app::DialogKind::ChooseFolder);
  ASSERT_EQ(w->QueuedFiles().size(), 2u);
  // The walk's order is the file system's; the rest of the test wants names.
  if (w->QueuedFiles().front() != (disc / "01 Track.wav").string()) {
    Select(*w, {1});
    QTest::keyClick(w->TableQueue, Qt::Key_Up, Qt::AltModifier);
  }
  EXPECT_TRUE(w->TableQueue->isVisible());
  EXPECT_TRUE(w->EncodeBtn->isEnabled());
  // Files from the add button.
  dialogAnswer_ = QString::fromStdString((more / "01 Track.wav").string() + "\n" + (more / "02 Track.wav").string());
  Click(w->sbAddFiles);
  WaitPlanned(*w);
  EXPECT_EQ(dialogs_.back().kind, app::DialogKind::OpenWav);
  ASSERT_EQ(w->QueuedFiles().size(), 4u);
  EXPECT_EQ(w->LabelQueue->text(), "4 files queued");

  // Delete removes the selected rows.
  Select(*w, {0, 3});
  QTest::keyClick(w->TableQueue, Qt::Key_Delete);
  EXPECT_EQ(w->QueuedFiles(), std::vector<std::string>({(disc / "02 Track.wav").string(),
                                                        (more / "01 Track.wav").string()}));
  EXPECT_EQ(ColumnTexts(*w, Col::Track), QStringList({"1/1", "1/1"})) << "one file left of each folder";
  Select(*w, {1});
  Click(w->sbRemove);
  EXPECT_EQ(w->QueuedFiles().size(), 1u);

  // Escape, when idle, clears the queue.
  QTest::keyClick(w.get(), Qt::Key_Escape);
  EXPECT_TRUE(w->QueuedFiles().empty());
  EXPECT_FALSE(w->TableQueue->isVisible());
  EXPECT_TRUE(w->EditWav->text().isEmpty());
  EXPECT_FALSE(w->EncodeBtn->isEnabled());
  // And the Clear button.
  Drop(*w, {disc});
  ASSERT_EQ(w->QueuedFiles().size(), 2u);
  Click(w->sbClearQueue);
  EXPECT_TRUE(w->QueuedFiles().empty());
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(QueueTableTest, StatusesAfterARunWithOneFailingFile) {
  const fs::path disc = Disc("Disc", 3);
  fs::create_directories(disc / "CD2");
  support::WriteFile(disc / "CD2" / "04 Track.wav", support::ToneWav(0.2));
  // A file where the second disc's output folder belongs: that file alone
  // fails.
  const fs::path out = dir_ / "out";
  fs::create_directories(out / "Disc");
  WriteText(out / "Disc" / "CD2", "in the way");
  auto w = OpenWindow();
  std::vector<QString> shown;
  app::SetFolderShower([&](const QString& f) {
    shown.push_back(f);
    return true;
  });
  Drop(*w, {disc});
  ASSERT_EQ(w->TableQueue->model()->rowCount(), 4);
  w->EditMP3->setText(QString::fromStdString(out.string()));
  EXPECT_FALSE(w->sbOpenOutput->isEnabled());
  Encode(*w);
  const QStringList status = ColumnTexts(*w, Col::Status);
  EXPECT_EQ(status.mid(0, 3), QStringList({"done", "done", "done"}));
  EXPECT_TRUE(status[3].startsWith("failed: ")) << status[3].toStdString();
  EXPECT_TRUE(status[3].contains("CD2")) << status[3].toStdString();
  // The whole reason in the tooltip.
  const QAbstractItemModel* m = w->TableQueue->model();
  EXPECT_EQ("failed: " + m->data(m->index(3, int(Col::Status)), Qt::ToolTipRole).toString(), status[3]);
  // One box sums the run up and names the failure; the status line says it too.
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_EQ(boxes_[0].caption, "Morvell's MP3 Encoder");
  EXPECT_TRUE(boxes_[0].text.startsWith("3 converted, 1 failed\n\n")) << boxes_[0].text.toStdString();
  EXPECT_EQ(w->LabelStatus->text(), "3 converted, 1 failed");
  EXPECT_TRUE(fs::exists(out / "Disc" / "03 Track.mp3"));
  // The output folder opens in the file manager.
  ASSERT_TRUE(w->sbOpenOutput->isEnabled());
  Click(w->sbOpenOutput);
  ASSERT_EQ(shown.size(), 1u);
  // The album's folder, which holds its second disc's too.
  EXPECT_EQ(shown[0].toStdString(), (out / "Disc").string());
  // No file manager answered: the status line says so.
  app::SetFolderShower([](const QString&) { return false; });
  Click(w->sbOpenOutput);
  EXPECT_EQ(w->LabelStatus->text().toStdString(), "No file manager opened " + (out / "Disc").string());
  app::SetFolderShower({});
}

// A full disk stops the queue: the file being written fails naming its MP3
// and the cause, the rest are listed as not started.
TEST_F(QueueTableTest, FullDiskStopsTheQueueAndSaysWhere) {
  const fs::path disc = dir_ / "Disc";
  fs::create_directories(disc);
  support::WriteFile(disc / "01 Short.wav", support::ToneWav(0.2));
  support::WriteFile(disc / "02 Long.wav", support::ToneWav(20.0));
  support::WriteFile(disc / "03 Short.wav", support::ToneWav(0.2));
  support::WriteFile(disc / "04 Short.wav", support::ToneWav(0.2));
  // One worker, so the files run in the queue's order.
  WriteText(settings_, "[Encoder]\nJobs=1\n");
  auto w = OpenWindow();
  Drop(*w, {disc});
  ASSERT_EQ(w->QueuedFiles().size(), 4u);
  {
    support::FileSizeLimit limit(100000);
    Click(w->EncodeBtn);
    WaitIdle(*w);
  }
  const QStringList status = ColumnTexts(*w, Col::Status);
  EXPECT_EQ(status[0], "done");
  EXPECT_TRUE(status[1].startsWith("failed: ")) << status[1].toStdString();
  EXPECT_TRUE(status[1].contains("02 Long.mp3")) << status[1].toStdString();
  EXPECT_TRUE(status[1].contains("File too large")) << status[1].toStdString();
  EXPECT_TRUE(status.contains("not started")) << status.join(", ").toStdString();
  EXPECT_TRUE(w->LabelStatus->text().contains("not started")) << w->LabelStatus->text().toStdString();
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(boxes_[0].text.contains("02 Long.mp3")) << boxes_[0].text.toStdString();
  EXPECT_FALSE(fs::exists(disc / "02 Long.mp3"));
}

TEST_F(QueueTableTest, QueuedFolderIsRestoredAtTheNextStart) {
  const fs::path disc = Disc();
  {
    auto w = OpenWindow();
    Drop(*w, {disc});
    ASSERT_EQ(w->QueuedFiles().size(), 4u);
    w->close();
  }
  {
    auto w = OpenWindow();
    WaitPlanned(*w);
    EXPECT_EQ(w->QueuedFiles().size(), 4u) << "planned again from disk";
    EXPECT_TRUE(w->TableQueue->isVisible());
    EXPECT_TRUE(w->EncodeBtn->isEnabled());
    w->close();
  }
  // The folder is gone: Encode is off and the status line says why.
  fs::rename(disc, dir_ / "Elsewhere");
  auto w = OpenWindow();
  EXPECT_TRUE(w->QueuedFiles().empty());
  EXPECT_FALSE(w->EncodeBtn->isEnabled());
  EXPECT_EQ(w->LabelStatus->text().toStdString(), "Encode is off: the queued folder " + disc.string() + " is gone");
  EXPECT_TRUE(boxes_.empty());
  w->close();
  w.reset();
  // Back, with no audio left in it: read, then the same, said differently.
  fs::create_directories(disc);
  WriteText(disc / "notes.txt", "set list");
  auto again = OpenWindow();
  WaitPlanned(*again);
  EXPECT_TRUE(again->QueuedFiles().empty());
  EXPECT_FALSE(again->EncodeBtn->isEnabled());
  EXPECT_EQ(again->LabelStatus->text().toStdString(), "Encode is off: no audio files left in " + disc.string());
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(QueueTableTest, TheWindowGrowsFromItsDesignSize) {
  const fs::path disc = Disc();
  auto w = OpenWindow();
  EXPECT_EQ(w->minimumSize(), QSize(423, 239));
  EXPECT_EQ(w->size(), QSize(423, 239));
  Drop(*w, {disc});
  const QSize table = w->TableQueue->size();
  const QSize cover = w->TagImage->size();
  w->resize(800, 600);
  QCoreApplication::processEvents();
  EXPECT_EQ(w->TableQueue->width(), table.width() + 800 - 423);
  EXPECT_GT(w->TableQueue->height(), table.height() + 300);
  EXPECT_EQ(w->TagImage->size(), cover + QSize(800 - 423, 600 - 239));
  EXPECT_EQ(w->EditWav->geometry().right(), 52 + 333 - 1 + 800 - 423);
  EXPECT_EQ(w->sbWavOpen->x(), 388 + 800 - 423) << "the open button stays by the right edge";
  // Back at the minimum, the design's places.
  w->resize(423, 239);
  QCoreApplication::processEvents();
  EXPECT_EQ(w->TableQueue->size(), table);
  // The box starts where the design has it, or after a caption the desktop
  // font makes wider than the design's room.
  const int boxLeft = std::max(52, std::max(w->Label1->geometry().right(), w->Label2->geometry().right()) + 4);
  EXPECT_EQ(w->EditWav->geometry(), QRect(boxLeft, 20, 52 + 333 - boxLeft, 21));
  EXPECT_EQ(w->sbWavOpen->pos(), QPoint(388, 20));
}

}  // namespace
}  // namespace apptest
