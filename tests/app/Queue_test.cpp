// Albums through the window: a dropped folder queued in the walk's order and
// read away from the window's thread, every file encoded and tagged on
// worker threads while the window stays live, and Cancel in the middle of a
// queue.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QAbstractItemModel>
#include <QTableView>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "app/FmMain.h"
#include "filedrop/DropList.h"
#include "id3/ID3Engine.h"
#include "job/Album.h"
#include "tests/app/AppFixture.h"
#include "tests/support/QtDrop.h"
#include "tests/support/WavBuilder.h"

namespace apptest {
namespace {

// Holds the window's planning thread before each probe until let go; counts
// the files it reached. Declared before the window, which joins the thread.
struct PlanGate {
  std::atomic<int> reached{0};
  std::atomic<bool> open{false};
  void Attach(app::TFmMain& w) {
    w.OnPlanProbe = [this](const std::string&) {
      ++reached;
      while (!open) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  }
  void WaitReached(int files) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return reached >= files; }, 60000)) << "planning never reached a file";
  }
};

class QueueTest : public AppTest {
 protected:
  // A window reading the album, held at its first file.
  std::unique_ptr<app::TFmMain> ReadingHeld(PlanGate& gate, const fs::path& album) {
    auto w = OpenWindow();
    gate.Attach(*w);
    DropNow(*w, {album});
    gate.WaitReached(1);
    return w;
  }
  // An album folder: tracks at the top and on a second disc, with a cover
  // and a text file among them.
  fs::path Album(double seconds = 0.4) {
    const fs::path album = dir_ / "Live";
    fs::create_directories(album / "CD2");
    for (const char* name : {"01 Intro.wav", "02 Song.wav", "CD2/03 Encore.wav"})
      support::WriteFile(album / name, support::ToneWav(seconds));
    WriteText(album / "notes.txt", "set list");
    WriteText(album / "cover.jpg", "not a WAV either");
    return album;
  }
  // Files dropped as a file manager does, without waiting for the plan.
  static void DropNow(app::TFmMain& w, const std::vector<fs::path>& items) {
    ASSERT_TRUE(support::DropOn(w.PageControl, support::FileUrls(items)));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  static std::string Frame(const fs::path& mp3, const char* id) {
    id3::TID3Engine tag;
    tag.SetFileName(mp3);
    tag.SetActive(true);
    return tag.GetTextFrame(id);
  }
  static std::set<std::string> Tree(const fs::path& root) {
    std::set<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) names.insert(fs::relative(e.path(), root).string());
    return names;
  }
};

TEST_F(QueueTest, DroppedFolderQueuesItsAudioInTheWalksOrderAndTagsEachFile) {
  const fs::path album = Album();
  auto w = OpenWindow();
  w->EditArtist->setText("The Band");
  w->EditTitle->setText("not for an album");
  Drop(*w, {album});

  // The walk's own order, of which the audio files.
  std::vector<std::string> walk;
  filedrop::ExpandFolder(album.string(), walk);
  std::vector<std::string> audio;
  for (const auto& f : walk)
    if (f.ends_with(".wav")) audio.push_back(f);
  ASSERT_EQ(w->QueuedFiles(), audio);
  // The picture and the text file are passed over, not refused.
  EXPECT_TRUE(w->SkippedFiles().empty());
  EXPECT_TRUE(w->TableQueue->isVisible());
  EXPECT_FALSE(w->Image1->isVisible());
  EXPECT_EQ(w->LabelQueue->text(), "3 files queued, passed over: 2 other files");
  EXPECT_EQ(w->TableQueue->model()->rowCount(), 3);
  EXPECT_TRUE(w->EditMP3->text().isEmpty()) << "no output folder: each MP3 beside its WAV";

  Encode(*w);
  EXPECT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
  EXPECT_EQ(w->LabelStatus->text(), "Finished!");
  // Each folder is an album of its own: "k/n" among that folder's files in
  // natural order.
  std::sort(audio.begin(), audio.end(), [](const std::string& a, const std::string& b) { return job::NaturalPathLess(a, b); });
  std::map<fs::path, int> perFolder, seen;
  for (const auto& f : audio) ++perFolder[fs::path(f).parent_path()];
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const fs::path mp3 = fs::path(audio[i]).replace_extension(".mp3");
    SCOPED_TRACE(mp3.string());
    ASSERT_TRUE(fs::exists(mp3));
    EXPECT_EQ(Frame(mp3, "TIT2"), fs::path(audio[i]).stem().string());
    const fs::path folder = mp3.parent_path();
    EXPECT_EQ(Frame(mp3, "TRCK"), std::to_string(++seen[folder]) + "/" + std::to_string(perFolder[folder]));
    EXPECT_EQ(Frame(mp3, "TPE1"), "The Band");
  }
}

TEST_F(QueueTest, OutputFolderMirrorsTheDroppedTree) {
  const fs::path album = Album();
  auto w = OpenWindow();
  Drop(*w, {album});
  w->EditMP3->setText(QString::fromStdString((dir_ / "out").string()));
  fs::create_directories(dir_ / "out");
  Encode(*w);
  EXPECT_EQ(w->LabelStatus->text(), "Finished!");
  EXPECT_EQ(Tree(dir_ / "out"),
            (std::set<std::string>{"Live/01 Intro.mp3", "Live/02 Song.mp3", "Live/CD2/03 Encore.mp3"}));
  EXPECT_EQ(Tree(album).count("01 Intro.mp3"), 0u) << "nothing beside the WAVs";
}

TEST_F(QueueTest, EventsComeInOrderOnTheWindowsThreadWhileItRepaints) {
  const fs::path album = Album(8.0);  // long enough for the loop to turn many times, even on a busy machine
  auto w = OpenWindow();
  Drop(*w, {album});
  std::vector<int> values;
  bool offThread = false;
  QObject::connect(w->ProBar, &QProgressBar::valueChanged, [&](int v) {
    offThread |= QThread::currentThread() != w->thread();
    values.push_back(v);
  });
  // The window's own loop turns during the run: a timer fires, the pages
  // can be switched, and the boxes are off rather than swallowing input.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  bool pagesLive = false, boxesOff = false;
  WhenRunning(*w, [&] {
    w->PageControl->setCurrentWidget(w->TabTags);
    pagesLive = w->PageControl->currentWidget() == w->TabTags;
    boxesOff = !w->EditArtist->isEnabled() && !w->EncodeBtn->isEnabled() && w->CancelBtn->isEnabled();
    w->PageControl->setCurrentWidget(w->TabEncode);
  });
  Encode(*w);
  EXPECT_FALSE(offThread);
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end())) << "the queue's bar went back";
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), 100);
  EXPECT_GT(ticks, 5) << "the window's loop stood still during the run";
  EXPECT_TRUE(pagesLive);
  EXPECT_TRUE(boxesOff);
  EXPECT_TRUE(w->EditArtist->isEnabled()) << "the boxes come back after the run";
}

TEST_F(QueueTest, CancelMidQueueKeepsFinishedFilesAndLeavesNoPartialOne) {
  const fs::path album = dir_ / "Long";
  fs::create_directories(album);
  for (int i = 0; i < 6; ++i)
    support::WriteFile(album / ("t" + std::to_string(i) + ".wav"), support::ToneWav(i < 2 ? 0.2 : 6.0));
  auto w = OpenWindow();
  Drop(*w, {album});
  ASSERT_EQ(w->QueuedFiles().size(), 6u);
  // Once some files are done, as the bar shows.
  WhenRunning(*w, [&] { Click(w->CancelBtn); }, 10);
  Encode(*w);
  std::set<std::string> expected;
  int finished = 0;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "t" + std::to_string(i);
    expected.insert(name + ".wav");
    if (fs::exists(album / (name + ".mp3"))) {
      expected.insert(name + ".mp3");
      ++finished;
      EXPECT_EQ(Frame(album / (name + ".mp3"), "TRCK"), std::to_string(i + 1) + "/6") << "a finished file is whole";
    }
  }
  EXPECT_LT(finished, 6);
  EXPECT_EQ(Tree(album), expected) << "a partial file was left";
  EXPECT_EQ(w->LabelStatus->text().toStdString(), "Cancelled: " + std::to_string(finished) + " of 6 written");
}

TEST_F(QueueTest, ReadingADroppedFolderLeavesTheWindowAnsweringAndEncodeWaits) {
  const fs::path album = Album();
  PlanGate gate;
  auto w = ReadingHeld(gate, album);
  ASSERT_TRUE(w->Planning());
  EXPECT_EQ(w->LabelStatus->text(), "Reading 5 files...");
  EXPECT_FALSE(w->EncodeBtn->isEnabled());
  EXPECT_TRUE(w->CancelBtn->isEnabled());

  // The planning thread is held in its first probe, and the window's loop
  // turns all the same: a timer ticks, pages switch.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(10);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 3; }, 60000));
  w->PageControl->setCurrentWidget(w->TabTags);
  QCoreApplication::processEvents();
  EXPECT_EQ(w->PageControl->currentWidget(), w->TabTags);
  w->PageControl->setCurrentWidget(w->TabEncode);

  // Encode, by any way, does not run a queue half read.
  Click(w->EncodeBtn);
  w->EncodeBtnClick();
  QTest::keyClick(w.get(), Qt::Key_Return);
  EXPECT_EQ(w->RunsStarted(), 0);
  EXPECT_FALSE(w->Running());
  EXPECT_EQ(gate.reached, 1) << "still held: nothing was planned past the first file";
  ASSERT_TRUE(w->Planning());

  gate.open = true;
  WaitPlanned(*w);
  EXPECT_EQ(w->QueuedFiles().size(), 3u);
  EXPECT_EQ(w->LabelStatus->text(), "");
  EXPECT_EQ(w->LabelQueue->text(), "3 files queued, passed over: 2 other files");
  EXPECT_FALSE(w->CancelBtn->isEnabled());
  ASSERT_TRUE(w->EncodeBtn->isEnabled());
  Encode(*w);
  EXPECT_EQ(w->RunsStarted(), 1);
  for (const char* mp3 : {"01 Intro.mp3", "02 Song.mp3", "CD2/03 Encore.mp3"})
    EXPECT_TRUE(fs::exists(album / mp3)) << mp3;
}

// What the user brings while files are read waits its turn: the outcome is
// what reading each at once would have given (a drop makes a new queue, an
// Add grows it).
TEST_F(QueueTest, DropsAndAddsWhileReadingAreTakenInTurn) {
  const fs::path album = Album();
  const fs::path more = dir_ / "More";
  fs::create_directories(more);
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) WriteWav(more / name, 0.1);
  PlanGate gate;
  auto w = OpenWindow();
  gate.Attach(*w);
  DropNow(*w, {album / "01 Intro.wav", album / "02 Song.wav"});
  gate.WaitReached(1);
  DropNow(*w, {album});
  dialogAnswer_ = QString::fromStdString((more / "a.wav").string() + "\n" + (more / "b.wav").string());
  w->sbAddFiles->click();
  EXPECT_TRUE(w->QueuedFiles().empty()) << "nothing is queued before it is read";
  gate.open = true;
  WaitPlanned(*w);
  EXPECT_EQ(w->QueuedFiles(), std::vector<std::string>({(album / "01 Intro.wav").string(),
                                                        (album / "02 Song.wav").string(),
                                                        (album / "CD2/03 Encore.wav").string(),
                                                        (more / "a.wav").string(), (more / "b.wav").string()}));
  EXPECT_EQ(gate.reached, 2 + 5 + 2) << "each request read once, in turn";
  EXPECT_TRUE(w->EncodeBtn->isEnabled());
}

TEST_F(QueueTest, CancelOrCloseWhileReadingDropsThePlan) {
  const fs::path album = Album();
  PlanGate gate;
  auto w = ReadingHeld(gate, album);
  Click(w->CancelBtn);
  EXPECT_FALSE(w->Planning());
  EXPECT_EQ(w->LabelStatus->text(), "Cancelled");
  EXPECT_FALSE(w->CancelBtn->isEnabled());
  EXPECT_FALSE(w->EncodeBtn->isEnabled());
  EXPECT_TRUE(boxes_.empty());
  // Let go, the stopped plan reads no further and its late result is
  // dropped: a new drop queues the folder once.
  gate.open = true;
  Drop(*w, {album});
  EXPECT_EQ(gate.reached, 1 + 5);
  EXPECT_EQ(w->QueuedFiles().size(), 3u);

  // Closed while the thread is held: the window closes and, once the thread
  // is let go, ends without reading on.
  gate.open = false;
  gate.reached = 0;
  DropNow(*w, {album / "01 Intro.wav", album / "02 Song.wav"});
  gate.WaitReached(1);
  EXPECT_TRUE(w->close());
  gate.open = true;
  w.reset();
  EXPECT_EQ(gate.reached, 1);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_NE(ReadText(settings_).find(album.string()), std::string::npos) << "the settings were written";
}

// The WAV the box names starts the queue a drop of several files makes, once,
// whether or not it is among them.
TEST_F(QueueTest, TheBoxsWavStartsTheQueueADropMakes) {
  const fs::path album = Album();
  const std::string intro = (album / "01 Intro.wav").string(), song = (album / "02 Song.wav").string(),
                    encore = (album / "CD2/03 Encore.wav").string();
  auto w = OpenWindow();
  w->EditWav->setText(QString::fromStdString(intro));
  Drop(*w, {song, encore});
  EXPECT_EQ(w->QueuedFiles(), std::vector<std::string>({intro, song, encore}));
  Click(w->sbClearQueue);
  w->EditWav->setText(QString::fromStdString(intro));
  Drop(*w, {intro, song});
  EXPECT_EQ(w->QueuedFiles(), std::vector<std::string>({intro, song}));
}

// A folder named in the WAV box is queued once the name is complete (Enter),
// not at each folder on the way; an emptied box names no MP3.
TEST_F(QueueTest, AFolderTypedIntoTheWavBoxIsQueued) {
  const fs::path album = Album();
  auto w = OpenWindow();
  QApplication::setActiveWindow(w.get());
  w->EditWav->setFocus();
  QTest::keyClicks(w->EditWav, QString::fromStdString(album.string()));
  EXPECT_TRUE(w->QueuedFiles().empty()) << "nothing queued while the name is typed";
  QTest::keyClick(w->EditWav, Qt::Key_Return);
  WaitPlanned(*w);
  EXPECT_EQ(w->QueuedFiles(), std::vector<std::string>({(album / "01 Intro.wav").string(),
                                                        (album / "02 Song.wav").string(),
                                                        (album / "CD2/03 Encore.wav").string()}));
  EXPECT_EQ(w->EditWav->text().toStdString(), album.string());
  EXPECT_EQ(w->RunsStarted(), 0) << "Enter queued the folder and encoded nothing";

  Click(w->sbClearQueue);
  w->EditWav->setText(QString::fromStdString((album / "01 Intro.wav").string()));
  EXPECT_FALSE(w->EditMP3->text().isEmpty());
  w->EditWav->selectAll();
  QTest::keyClick(w->EditWav, Qt::Key_Delete);
  EXPECT_TRUE(w->EditWav->text().isEmpty());
  EXPECT_TRUE(w->EditMP3->text().isEmpty());
}

// A folder added to a queue that holds some of its files already: its files
// are numbered by their order in the folder, not by when they came. The
// dialogs open where the last choice was made.
TEST_F(QueueTest, AnAddedFolderIsNumberedInItsOwnOrder) {
  const fs::path disc = dir_ / "Disc";
  fs::create_directories(disc);
  for (const char* name : {"1 a.wav", "2 b.wav", "3 c.wav", "10 d.wav"}) support::WriteFile(disc / name, support::ToneWav(0.2));
  auto w = OpenWindow();
  Drop(*w, {disc / "10 d.wav", disc / "2 b.wav"});
  ASSERT_EQ(w->QueuedFiles().size(), 2u);
  dialogAnswer_ = QString::fromStdString(disc.string());
  Click(w->sbAddFolder);
  WaitPlanned(*w);
  const auto* m = w->TableQueue->model();
  QStringList rows;
  for (int r = 0; r < m->rowCount(); ++r)
    rows << m->data(m->index(r, int(job::QueueColumn::File))).toString() + " " +
                m->data(m->index(r, int(job::QueueColumn::Track))).toString();
  EXPECT_EQ(rows, QStringList({"1 a.wav 1/4", "2 b.wav 2/4", "3 c.wav 3/4", "10 d.wav 4/4"}));

  // The add-files dialog opens in the folder chosen last, and shows every
  // audio type first.
  dialogAnswer_.reset();
  Click(w->sbAddFiles);
  ASSERT_FALSE(dialogs_.empty());
  EXPECT_EQ(dialogs_.back().folder.toStdString(), dir_.string());
  EXPECT_TRUE(dialogs_.back().filter.startsWith("All audio files (")) << dialogs_.back().filter.toStdString();
  dialogAnswer_ = QString::fromStdString((disc / "3 c.wav").string());
  Click(w->sbAddFiles);
  WaitPlanned(*w);
  dialogAnswer_.reset();
  Click(w->sbAddFolder);
  EXPECT_EQ(dialogs_.back().folder.toStdString(), disc.string());
}

TEST_F(QueueTest, OpenDialogAddsToAQueueAndClearReturnsToOneFile) {
  const fs::path album = Album();
  auto w = OpenWindow();
  Drop(*w, {album / "01 Intro.wav", album / "02 Song.wav"});
  ASSERT_EQ(w->QueuedFiles().size(), 2u);
  // Chosen while a queue is shown: the files join it, none twice.
  dialogAnswer_ = QString::fromStdString((album / "02 Song.wav").string() + "\n" + (album / "CD2/03 Encore.wav").string());
  w->sbWavOpen->click();
  WaitPlanned(*w);
  EXPECT_EQ(w->QueuedFiles().size(), 3u);

  Click(w->sbClearQueue);
  EXPECT_TRUE(w->QueuedFiles().empty());
  EXPECT_FALSE(w->TableQueue->isVisible());
  EXPECT_FALSE(w->EditWav->isReadOnly());
  EXPECT_TRUE(w->Image1->isVisible());
  EXPECT_FALSE(w->EncodeBtn->isEnabled());

  // One file chosen without a queue goes into the WAV box.
  dialogAnswer_ = QString::fromStdString((album / "02 Song.wav").string());
  w->sbWavOpen->click();
  EXPECT_TRUE(w->QueuedFiles().empty());
  EXPECT_EQ(w->EditWav->text().toStdString(), (album / "02 Song.wav").string());
  EXPECT_EQ(w->EditMP3->text().toStdString(), (album / "02 Song.mp3").string());
  EXPECT_TRUE(w->EncodeBtn->isEnabled());
}

}  // namespace
}  // namespace apptest
