// A run's phases as the window keeps them: "Stop encoding?" holds the job
// while it is open, No lets it go on, Yes after the run ended changes
// nothing; closing while the file is tagged keeps the MP3; a cancelled queue
// says how far it got and still names its failures.
#include <QAbstractItemModel>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QTableView>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <set>

#include "id3/ID3Engine.h"
#include "tests/app/AppFixture.h"
#include "tests/support/QtDrop.h"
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
  void Drop(app::TFmMain& w, const std::vector<fs::path>& items) {
    ASSERT_TRUE(support::DropOn(w.PageControl, support::FileUrls(items)));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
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
  // A large cover makes the tag step long enough to close the window in it.
  const fs::path picture = dir_ / "big.jpg";
  QImage image(4000, 3000, QImage::Format_RGB32);
  image.fill(Qt::darkRed);
  ASSERT_TRUE(image.save(QString::fromStdString(picture.string())));
  WriteText(settings_, "[User]\nTitle=Kept\nTagImage=" + picture.string() + "\n");
  const fs::path wav = dir_ / "song.wav";
  WriteWav(wav, 1.0);
  auto w = OpenWindow();
  w->EditWav->setText(QString::fromStdString(wav.string()));
  bool closedWhileTagging = false;
  auto poll = std::make_shared<std::function<void()>>();
  *poll = [&, poll] {
    if (w->RunPhase() == app::Phase::Tagging) {
      EXPECT_EQ(w->LabelStatus->text(), "Submitting tags...");
      EXPECT_FALSE(w->CancelBtn->isEnabled());
      closedWhileTagging = true;
      w->close();
      *poll = nullptr;
      return;
    }
    if (w->Running()) Soon(*poll);
  };
  Click(w->EncodeBtn);
  Soon(*poll);
  EXPECT_TRUE(QTest::qWaitFor([&] { return closedWhileTagging || !w->Running(); }, 60000));
  ASSERT_TRUE(closedWhileTagging) << "the tag step was over before the window saw it";
  EXPECT_FALSE(w->isVisible());
  // The program ends with the window.
  w.reset();
  const fs::path mp3 = dir_ / "song.mp3";
  ASSERT_TRUE(fs::exists(mp3)) << "the MP3 being tagged was dropped";
  id3::TID3Engine tag;
  tag.SetFileName(mp3);
  tag.SetActive(true);
  EXPECT_EQ(tag.GetTextFrame("TIT2"), "Kept");
}

TEST_F(RunPhaseTest, CancelledQueueSaysHowFarItGotAndNamesItsFailures) {
  const fs::path album = Album(5, 5.0);
  // The first file is short and its MP3 name is taken by a folder: it fails
  // before the cancel.
  support::WriteFile(album / "t0.wav", support::ToneWav(0.1));
  fs::create_directories(album / "t0.mp3");
  auto w = OpenWindow();
  // Queued in this order, so the short file runs first.
  QStringList files;
  for (int i = 0; i < 5; ++i) files << QString::fromStdString((album / ("t" + std::to_string(i) + ".wav")).string());
  dialogAnswer_ = files.join('\n');
  w->sbAddFiles->click();
  ASSERT_EQ(w->QueuedFiles().size(), 5u);
  confirmAnswer_ = app::BoxAnswer::Yes;
  WhenRunning(*w, [&] { Click(w->CancelBtn); }, 10);
  Encode(*w);
  int written = 0;
  for (int i = 1; i < 5; ++i) written += fs::exists(album / ("t" + std::to_string(i) + ".mp3"));
  const std::string outcome = "Cancelled: " + std::to_string(written) + " of 5 written";
  EXPECT_EQ(w->LabelStatus->text().toStdString(), outcome);
  ASSERT_EQ(boxes_.size(), 2u) << "the question, then the summary";
  EXPECT_EQ(boxes_[1].caption, "Morvell's MP3 Encoder");
  EXPECT_TRUE(boxes_[1].text.startsWith(QString::fromStdString(outcome + "\n\n"))) << boxes_[1].text.toStdString();
  EXPECT_TRUE(boxes_[1].text.contains("t0.mp3")) << boxes_[1].text.toStdString();
  const QAbstractItemModel* m = w->TableQueue->model();
  EXPECT_TRUE(m->data(m->index(0, int(job::QueueColumn::Status))).toString().startsWith("failed: "));
}

}  // namespace
}  // namespace apptest
