// Runs that end any way but "Finished!": an earlier MP3 of the same name is
// never touched, nothing the run wrote stays in the folder, and the window is
// idle again and says what happened.
#include <QCryptographicHash>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

#include <fstream>
#include <set>

#include "app/FmMain.h"
#include "common/ByteIO.h"
#include "tests/app/AppFixture.h"
#include "tests/support/FileSizeLimit.h"

namespace apptest {
namespace {

using app::BoxKind;

QByteArray Hash(const fs::path& file) {
  const auto bytes = ReadBytes(file);
  return QCryptographicHash::hash(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
                                  QCryptographicHash::Sha256);
}

// The folder's files, but for the settings file, which closing the window
// writes.
std::set<std::string> Listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename() != "mp3encoder.ini") names.insert(fs::relative(e.path(), dir).string());
  return names;
}

using support::FileSizeLimit;

class SafeRunTest : public AppTest {
 public:
  const fs::path& Dir() const { return dir_; }
  fs::path Wav() const { return dir_ / "long.wav"; }
  fs::path Mp3() const { return dir_ / "long.mp3"; }
};

// What a case does to the first, finished run's world before pressing Encode
// again, and while the second run is under way.
struct Case {
  const char* name;
  std::function<void(SafeRunTest&, app::TFmMain&)> before;
  std::function<void(SafeRunTest&, app::TFmMain&)> during;  // runs from the progress handler
  QString status;                // the status line once the run has ended
  std::optional<BoxKind> box;    // the box the run ends with, if any
  QString boxText;               // a part of its text
};

TEST_F(SafeRunTest, EveryWayARunEndsKeepsTheEarlierMp3AndLeavesTheWindowIdle) {
  const QString caption = QString::fromLatin1(app::TFmMain::kCaption);
  const Case cases[] = {
      {"cancel of a re-encode", nullptr, [](SafeRunTest&, app::TFmMain& w) { Click(w.CancelBtn); },
       "Cancelled", BoxKind::Confirm, "Stop encoding?"},
      {"Escape during a run", nullptr,
       [](SafeRunTest&, app::TFmMain& w) { QTest::keyClick(w.PageControl, Qt::Key_Escape); }, "Cancelled",
       BoxKind::Confirm, "Stop encoding?"},
      {"window closed during a run", nullptr, [](SafeRunTest&, app::TFmMain& w) { w.close(); }, "Cancelled",
       std::nullopt, ""},
      {"WAV cut short during the run", nullptr,
       [](SafeRunTest& t, app::TFmMain&) { fs::resize_file(t.Wav(), 4000); }, "Encoding failed", BoxKind::Error,
       "Read Error"},
      {"MP3 name is the WAV itself",
       [](SafeRunTest& t, app::TFmMain& w) { w.EditMP3->setText(QString::fromStdString(t.Wav().string())); },
       nullptr, "Encoding failed", BoxKind::Error, "they are the same file"},
      {"MP3 folder missing",
       [](SafeRunTest& t, app::TFmMain& w) {
         w.EditMP3->setText(QString::fromStdString((t.Dir() / "gone" / "long.mp3").string()));
       },
       nullptr, "Encoding failed", BoxKind::Error, "Cannot create"},
      // A full disk names the MP3 and the system's reason.
      {"disk full while encoding",
       [](SafeRunTest&, app::TFmMain&) {}, nullptr, "Encoding failed", BoxKind::Error, "long.mp3\": File too large"},
      {"disk full while tagging", [](SafeRunTest&, app::TFmMain&) {}, nullptr, "Encoding failed", BoxKind::Error,
       "long.mp3\": File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.clear();
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    WriteWav(Wav(), 6.0);
    auto w = OpenWindow();
    w->EditTitle->setText("Title");
    w->EditWav->setText(QString::fromStdString(Wav().string()));
    Encode(*w);
    ASSERT_EQ(w->LabelStatus->text(), "Finished!");
    ASSERT_TRUE(boxes_.empty());
    const auto earlierSize = fs::file_size(Mp3());

    if (c.before) c.before(*this, *w);
    const fs::path target = job::Mp3PathFor(Wav(), w->EditMP3->text().toStdString());
    const QByteArray earlier = fs::exists(target) ? Hash(target) : QByteArray();
    const auto listing = Listing(dir_);

    std::optional<FileSizeLimit> limit;
    if (std::string(c.name) == "disk full while encoding") limit.emplace(earlierSize / 3);
    // The same audio again fits; the tag in front of it no longer does.
    if (std::string(c.name) == "disk full while tagging") limit.emplace(earlierSize - 1);
    bool during = false;
    if (c.during) {
      w->show();
      // Once the run is under way, from the event loop, as a user's click
      // would come.
      WhenRunning(*w, [&] {
        during = true;
        c.during(*this, *w);
      });
    }
    Encode(*w);
    limit.reset();

    EXPECT_EQ(c.during != nullptr, during);
    if (!earlier.isEmpty()) {
      EXPECT_EQ(Hash(target), earlier) << "the earlier file changed";
    }
    EXPECT_EQ(Listing(dir_), listing) << "the run left a file behind or took one away";
    EXPECT_FALSE(w->Running());
    EXPECT_FALSE(w->ProBar->isVisible());
    EXPECT_FALSE(w->CancelBtn->isEnabled());
    EXPECT_TRUE(w->EncodeBtn->isEnabled());
    EXPECT_EQ(w->LabelStatus->text(), c.status);
    if (c.box) {
      ASSERT_EQ(boxes_.size(), 1u);
      EXPECT_EQ(boxes_[0].kind, *c.box);
      EXPECT_TRUE(boxes_[0].text.contains(c.boxText)) << boxes_[0].text.toStdString();
      if (*c.box == BoxKind::Error) {
        EXPECT_EQ(boxes_[0].caption, caption);
        EXPECT_TRUE(boxes_[0].text.contains(QString::fromStdString(Wav().string())) ||
                    boxes_[0].text.contains(QString::fromStdString(target.string())))
            << "the message names the file: " << boxes_[0].text.toStdString();
      }
    } else {
      EXPECT_TRUE(boxes_.empty());
    }

    if (std::string(c.name) == "window closed during a run") {
      EXPECT_FALSE(w->isVisible());
      EXPECT_TRUE(fs::exists(settings_)) << "closing still saves the settings";
    }
    // A cancel is no failure to dwell on: the next Encode runs as usual.
    if (std::string(c.name) == "cancel of a re-encode") {
      boxes_.clear();
      Encode(*w);
      EXPECT_EQ(w->LabelStatus->text(), "Finished!");
      EXPECT_TRUE(boxes_.empty());
    }
  }
}

TEST_F(SafeRunTest, NewMp3GetsThePermissionBitsOfANewFile) {
  const mode_t mask = ::umask(027);
  WriteWav(Wav(), 0.3);
  auto w = OpenWindow();
  w->EditWav->setText(QString::fromStdString(Wav().string()));
  Encode(*w);
  ::umask(mask);
  ASSERT_EQ(w->LabelStatus->text(), "Finished!");
  EXPECT_EQ(fs::status(Mp3()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(SafeRunTest, RelativeMp3NameLandsBesideTheWavAndIsShownInFull) {
  fs::create_directories(dir_ / "album");
  WriteWav(dir_ / "album" / "a.wav", 0.3);
  auto w = OpenWindow();
  w->EditWav->setText(QString::fromStdString((dir_ / "album" / "a.wav").string()));
  w->EditMP3->setText("relative test.mp3");
  // The window's own folder is elsewhere.
  fs::create_directories(dir_ / "elsewhere");
  fs::current_path(dir_ / "elsewhere");
  Encode(*w);
  EXPECT_EQ(w->LabelStatus->text(), "Finished!");
  EXPECT_TRUE(fs::exists(dir_ / "album" / "relative test.mp3"));
  EXPECT_TRUE(fs::is_empty(dir_ / "elsewhere"));
  EXPECT_EQ(w->EditMP3->text().toStdString(), (dir_ / "album" / "relative test.mp3").string());
  fs::current_path(dir_);
}

TEST_F(SafeRunTest, StatusOfARunClearsWhenTheWavNameChanges) {
  WriteWav(Wav(), 0.3);
  auto w = OpenWindow();
  w->EditWav->setText(QString::fromStdString(Wav().string()));
  Encode(*w);
  ASSERT_EQ(w->LabelStatus->text(), "Finished!");
  w->EditWav->setText(QString::fromStdString((dir_ / "other.wav").string()));
  EXPECT_EQ(w->LabelStatus->text(), "");

  // Escape outside a run asks nothing.
  QTest::keyClick(w->PageControl, Qt::Key_Escape);
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(SafeRunTest, SaveDialogAsksBeforeReplacingAFile) {
  auto w = OpenWindow();
  dialogAnswer_ = QString::fromStdString(Mp3().string());
  w->sbMP3Save->click();
  w->sbWavOpen->click();
  ASSERT_EQ(dialogs_.size(), 2u);
  EXPECT_TRUE(dialogs_[0].confirmOverwrite);
  EXPECT_FALSE(dialogs_[1].confirmOverwrite);
}

}  // namespace
}  // namespace apptest
