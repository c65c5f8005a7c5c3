// A run's phases as the window keeps them: "Stop encoding?" holds the job
// while it is open, No lets it go on, Yes after the run ended changes
// nothing; closing while the file is tagged keeps the MP3; a cancelled queue
// says how far it got and still names its failures.
#include <QAbstractItemModel>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <set>
#include <thread>

#include "id3/ID3Engine.h"
#include "tests/app/AppFixture.h"
#include "tests/support/WavBuilder.h"

namespace apptest {
namespace {

class RunPhaseTest : public AppTest {
 protected:
  fs::path Album(int files, double seconds) {
    const fs::path album = dir_ / "Album";
    fs::create_directories(album);
    for (int i = 0; i < files; ++i)
      support::WriteFile(album / ("t" + std::to_string(i) + ".wav"), support::ToneWav(seconds));
    return album;
  }
  static std::set<std::string> Mp3s(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".mp3") names.insert(e.path().filename().string());
    return names;
  }
};

TEST_F(RunPhaseTest, TheQuestionHoldsTheJobAndNoLetsItGoOn) {
  const fs::path album = Album(4, 4.0);
  auto w = OpenWindow();
  Drop(*w, {album});
  confirmAnswer_ = app::BoxAnswer::No;
  bool asked = false;
  onBox_ = [&](const app::BoxRequest& box) {
    if (box.text != "Stop encoding?") return;
    asked = true;
    EXPECT_EQ(w->RunPhase(), app::Phase::Encoding);
    ASSERT_NE(w->Job(), nullptr);
    EXPECT_TRUE(w->Job()->Paused());
    // Long enough for a file to finish if the job were going on.
    const auto before = Mp3s(album);
    QTest::qWait(300);
    const int bar = w->ProBar->value();
    QTest::qWait(700);
    EXPECT_EQ(Mp3s(album), before) << "a file finished behind the question";
    EXPECT_EQ(w->ProBar->value(), bar);
  };
  WhenRunning(*w, [&] { Click(w->CancelBtn); }, 5);
  Encode(*w);
  EXPECT_TRUE(asked);
  EXPECT_EQ(Mp3s(album).size(), 4u) << "No resumed the run";
  EXPECT_EQ(w->LabelStatus->text(), "Finished!");
}

TEST_F(RunPhaseTest, YesAfterTheRunEndedChangesNothing) {
  const fs::path album = Album(2, 1.0);
  auto w = OpenWindow();
  Drop(*w, {album});
  confirmAnswer_ = app::BoxAnswer::Yes;
  onBox_ = [&](const app::BoxRequest& box) {
    if (box.text != "Stop encoding?") return;
    // The run ends while the question is open (as if it had finished just
    // before the pause took hold).
    w->Job()->Resume();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w->Running(); }, 60000));
  };
  WhenRunning(*w, [&] { Click(w->CancelBtn); }, 5);
  Encode(*w);
  EXPECT_EQ(w->LabelStatus->text(), "Finished!") << "a finished run is not reported as cancelled";
  EXPECT_EQ(Mp3s(album).size(), 2u);
  EXPECT_EQ(w->RunPhase(), app::Phase::Idle);
}

TEST_F(RunPhaseTest, ClosingWhileTheFileIsTaggedKeepsIt) {
  WriteText(settings_, "[User]\nTitle=Kept\n");
  const fs::path wav = dir_ / "song.wav";
  const fs::path mp3 = dir_ / "song.mp3";
  WriteWav(wav, 1.0);
  // The tag step is short; the job is held in it (as a slow disk would hold
  // it) so the window can be closed there. A hold that came too late lets
  // the run end first: then the run is tried again.
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE(attempt);
    fs::remove(mp3);
    auto w = OpenWindow();
    w->EditWav->setText(QString::fromStdString(wav.string()));
    Click(w->EncodeBtn);
    job::EncodeJob* run = w->Job();
    ASSERT_NE(run, nullptr);
    std::thread holder([run] {
      for (;;) {
        const job::FilePhase phase = run->Phase(0);
        if (phase == job::FilePhase::Tagging) {
          run->Pause();
          return;
        }
        if (phase == job::FilePhase::Done) return;
      }
    });
    holder.join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w->RunPhase() != app::Phase::Encoding; }, 60000));
    if (w->RunPhase() != app::Phase::Tagging) continue;
    EXPECT_EQ(w->LabelStatus->text(), "Submitting tags...");
    EXPECT_FALSE(w->CancelBtn->isEnabled());
    w->close();
    EXPECT_FALSE(w->isVisible());
    // The program ends with the window.
    w.reset();
    ASSERT_TRUE(fs::exists(mp3)) << "the MP3 being tagged was dropped";
    id3::TID3Engine tag;
    tag.SetFileName(mp3);
    tag.SetActive(true);
    EXPECT_EQ(tag.GetTextFrame("TIT2"), "Kept");
    return;
  }
  FAIL() << "the window never saw the tag step";
}

TEST_F(RunPhaseTest, CancelledQueueSaysHowFarItGotAndNamesItsFailures) {
  // A short first album whose output folder is taken by a file: it fails at
  // once; then a long one, cancelled on the way.
  const fs::path album = dir_ / "Album";
  fs::create_directories(album / "A");
  fs::create_directories(album / "B");
  support::WriteFile(album / "A" / "t0.wav", support::ToneWav(0.1));
  for (int i = 1; i < 5; ++i) support::WriteFile(album / "B" / ("t" + std::to_string(i) + ".wav"), support::ToneWav(5.0));
  const fs::path out = dir_ / "out";
  fs::create_directories(out / "Album");
  WriteText(out / "Album" / "A", "in the way");
  WriteText(settings_, "[Encoder]\nJobs=1\n");
  auto w = OpenWindow();
  Drop(*w, {album});
  ASSERT_EQ(w->QueuedFiles().size(), 5u);
  w->EditMP3->setText(QString::fromStdString(out.string()));
  confirmAnswer_ = app::BoxAnswer::Yes;
  WhenRunning(*w, [&] { Click(w->CancelBtn); }, 10);
  Encode(*w);
  int written = 0;
  for (int i = 1; i < 5; ++i) written += fs::exists(out / "Album" / "B" / ("t" + std::to_string(i) + ".mp3"));
  const std::string outcome = "Cancelled: " + std::to_string(written) + " of 5 written";
  EXPECT_EQ(w->LabelStatus->text().toStdString(), outcome);
  ASSERT_EQ(boxes_.size(), 2u) << "the question, then the summary";
  EXPECT_EQ(boxes_[1].caption, "Morvell's MP3 Encoder");
  EXPECT_TRUE(boxes_[1].text.startsWith(QString::fromStdString(outcome + "\n\n"))) << boxes_[1].text.toStdString();
  const QAbstractItemModel* m = w->TableQueue->model();
  EXPECT_TRUE(m->data(m->index(0, int(job::QueueColumn::Status))).toString().startsWith("failed: "));
  EXPECT_EQ(m->data(m->index(4, int(job::QueueColumn::Status))).toString(), "not started");
}

// The cover's side copy is a debug aid: a folder that takes no file costs the
// user a note on the status line, not the MP3.
TEST_F(RunPhaseTest, CoverCopyThatCannotBeWrittenIsANote) {
  const fs::path picture = dir_ / "cover.jpg";
  QImage image(300, 300, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
  WriteText(settings_, "[User]\nTagImage=" + picture.string() + "\n");
  const fs::path wav = dir_ / "song.wav";
  WriteWav(wav, 0.3);
  auto w = OpenWindow();
  w->EditWav->setText(QString::fromStdString(wav.string()));
  // A current folder no one may write in, root included.
  fs::current_path("/proc");
  Encode(*w);
  fs::current_path(dir_);
  EXPECT_TRUE(boxes_.empty()) << boxes_.front().text.toStdString();
  const QString status = w->LabelStatus->text();
  EXPECT_TRUE(status.startsWith("Finished! (")) << status.toStdString();
  EXPECT_TRUE(status.contains("APIC.jpg")) << status.toStdString();
  ASSERT_TRUE(fs::exists(dir_ / "song.mp3"));
  id3::TID3Engine tag;
  tag.SetFileName(dir_ / "song.mp3");
  tag.SetActive(true);
  EXPECT_EQ(tag.FrameCount("APIC"), 1) << "the MP3 still has its cover";
}

}  // namespace
}  // namespace apptest
