/*
 * Sends Qt drag and drop events to a small widget tree and checks the files, drop point and
 * switches that TFileDrop reports. The fixture gives a test its own temporary directory, a control
 * with a line edit inside it, and a TFileDrop whose OnDrop counts into drops_. The usual path is
 * SetDropControl, DropOn, Settle, then the checks: DropOn tells at once whether the drop was
 * taken, while the file list is ready after Settle has run the event loop. main creates the
 * QApplication first, since widgets cannot exist without one.
 */
#include "filedrop/FileDrop.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include "tests/support/QtDrop.h"
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <utility>

namespace filedrop {
namespace {

namespace fs = std::filesystem;

using support::DropOn;

QList<QUrl> Urls(const std::vector<std::string>& paths) { return support::FileUrls(paths); }

class FileDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep parallel runs apart, as in filedrop_4711_OutlivesItsControl;
    // the remove_all below clears what an earlier process with the same id may have left.
    root_ = fs::temp_directory_path() /
            ("filedrop_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    window_ = std::make_unique<QWidget>();
    // window_ owns control_, and control_ owns its layout and box_, so these raw pointers are not
    // deleted in TearDown.
    control_ = new QWidget(window_.get());
    auto* layout = new QVBoxLayout(control_);
    box_ = new QLineEdit(control_);
    layout->addWidget(box_);
    drop_ = std::make_unique<TFileDrop>();
    drop_->OnDrop = [this](TFileDrop& sender) {
      EXPECT_EQ(&sender, drop_.get());
      ++drops_;
    };
  }
  void TearDown() override {
    // drop_ goes first so that it is destroyed while its control still exists; OutlivesItsControl
    // covers the opposite order.
    drop_.reset();
    window_.reset();
    fs::remove_all(root_);
  }
  std::string File(const std::string& relative) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path.string();
  }
  std::string At(const std::string& relative) const { return (root_ / relative).string(); }
  // A drop is handled once the drag is over, from the event loop.
  void Settle() {
    // Repeated so that events posted while earlier ones are handled get their turn too;
    // processEvents does not wait once nothing is pending.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  fs::path root_;
  std::unique_ptr<QWidget> window_;
  QWidget* control_ = nullptr;
  QLineEdit* box_ = nullptr;
  std::unique_ptr<TFileDrop> drop_;
  int drops_ = 0;
};

TEST_F(FileDropTest, DropsGiveTheirFiles) {
  const std::string a = File("a.wav"), b = File("b.wav"), c = File("c.wav");
  File("D/a.wav");
  File("D/.hidden");
  File("D/S/b.wav");
  // Absent from the expected lists: a hidden folder is not entered, although the hidden file
  // D/.hidden is listed.
  File("D/.cache/c.wav");
  // Following this link would lead through D/S/loop/S/loop and on; the expected lists hold no path
  // through it.
  fs::create_directory_symlink(root_ / "D", root_ / "D/S/loop");
  const std::string d = At("D");

  struct Case {
    const char* name;
    bool mapFolders;
    std::vector<std::string> items;
    std::vector<std::string> expected;  // in order, except where sorted below
    bool anyOrderOfFirstTwo;
  };
  const Case cases[] = {
      {"three files in the dragger's order", true, {b, c, a}, {b, c, a}, false},
      {"a folder without folder drops", false, {d}, {}, false},
      {"the example tree, with a link back to its top",
       true,
       {d},
       {d + "/a.wav", d + "/.hidden", d + "/S/b.wav"},
       true},
      {"a file and a folder", true, {c, d}, {c, d + "/a.wav", d + "/.hidden", d + "/S/b.wav"}, false},
  };
  // Has to come before SetEnableMapDrop, which has no effect while there is no control.
  drop_->SetDropControl(control_);
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    drop_->SetEnableMapDrop(row.mapFolders);
    drops_ = 0;
    // The drop is taken even in the row where folder drops are off; that row ends with an empty
    // list, not with a refusal.
    ASSERT_TRUE(DropOn(control_, Urls(row.items)));
    Settle();
    EXPECT_EQ(drops_, 1) << "OnDrop is raised once per drop, even when nothing was found";
    std::vector<std::string> files = drop_->Files();
    std::vector<std::string> expected = row.expected;
    // The dropped file, when there is one, keeps its place; the folder's own
    // two files come in the file system's order.
    const std::size_t from = row.items.size() > 1 ? 1 : 0;
    if (row.anyOrderOfFirstTwo || row.items.size() > 1) {
      // Guards the sorts below, which reach up to from + 2; for a file and a folder that takes at
      // least three entries.
      ASSERT_GE(files.size(), from + 2);
      std::sort(files.begin() + from, files.begin() + from + 2);
      std::sort(expected.begin() + from, expected.begin() + from + 2);
    }
    EXPECT_EQ(files, expected);
    EXPECT_EQ(drop_->FileCount(), static_cast<int>(expected.size()));
  }
}

TEST_F(FileDropTest, DropOnABoxInsideTheControl) {
  const std::string a = File("a.wav");
  drop_->SetDropControl(control_);
  // With the box at (10, 20), a drop at (5, 5) inside it must be reported as (15, 25).
  box_->move(10, 20);
  ASSERT_TRUE(DropOn(box_, Urls({a}), {5, 5}));
  Settle();
  EXPECT_EQ(drop_->Files(), std::vector<std::string>{a});
  EXPECT_EQ(drop_->DropPoint(), QPoint(15, 25)) << "in the control's coordinates";
  EXPECT_TRUE(box_->text().isEmpty()) << "a file drop must not land in the box as text";

  // A drag of plain text is the box's own business.
  QMimeData text;
  text.setText("hello");
  // The enter event has to precede the drop, because QApplication passes a drop on to the widget
  // that accepted the enter.
  QDragEnterEvent enter({5, 5}, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(box_, &enter);
  QDropEvent dropText(QPointF(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(box_, &dropText);
  Settle();
  EXPECT_EQ(box_->text(), "hello");
  // Still the one from the file drop above; the text drop raised nothing.
  EXPECT_EQ(drops_, 1);
}

TEST_F(FileDropTest, SwitchesFollowTheControl) {
  const std::string a = File("a.wav");
  // Before any control both setters are dropped.
  drop_->SetEnableDrop(true);
  drop_->SetEnableMapDrop(true);
  EXPECT_FALSE(drop_->EnableDrop());
  EXPECT_FALSE(drop_->EnableMapDrop());
  drop_->SetDropControl(nullptr);
  EXPECT_EQ(drop_->DropControl(), nullptr);

  // Pins the starting state, so that the true seen after SetDropControl must come from TFileDrop.
  ASSERT_FALSE(control_->acceptDrops());
  drop_->SetDropControl(control_);
  // Taking a control turns both switches on by itself; the calls made before it had left them off.
  EXPECT_TRUE(drop_->EnableDrop());
  EXPECT_TRUE(drop_->EnableMapDrop());
  EXPECT_TRUE(control_->acceptDrops());

  drop_->SetEnableDrop(false);
  EXPECT_FALSE(control_->acceptDrops());
  EXPECT_FALSE(DropOn(box_, Urls({a}))) << "drops are off";
  // Taking a new control would turn drops on again, so this shows that setting the same one is not
  // treated as new.
  drop_->SetDropControl(control_);
  EXPECT_FALSE(drop_->EnableDrop()) << "the same control again changes nothing";
  drop_->SetEnableDrop(true);
  EXPECT_TRUE(DropOn(control_, Urls({a})));
  Settle();
  EXPECT_EQ(drops_, 1);

  // Released: the control is as it was, and drops are no longer taken.
  drop_->SetDropControl(nullptr);
  EXPECT_FALSE(drop_->EnableDrop());
  EXPECT_FALSE(drop_->EnableMapDrop());
  EXPECT_FALSE(control_->acceptDrops());
  EXPECT_FALSE(DropOn(box_, Urls({a})));
  Settle();
  EXPECT_EQ(drops_, 1);
}

// Unlike control_, the line edit accepts drops before it is taken. Switching off and releasing
// must both bring back that earlier state instead of forcing false.
TEST_F(FileDropTest, AControlThatTookDropsKeepsTakingThem) {
  drop_->SetDropControl(box_);
  drop_->SetEnableDrop(false);
  EXPECT_TRUE(box_->acceptDrops()) << "a line edit takes text drops of its own";
  drop_->SetDropControl(nullptr);
  EXPECT_TRUE(box_->acceptDrops());
}

// Runs an action when the first queued call reaches a given object, that is,
// while that object handles something that was queued.
class OnFirstQueuedCall : public QObject {
 public:
  OnFirstQueuedCall(QObject* target, std::function<void()> action)
      : target_(target), action_(std::move(action)) {
    // A filter on the application sees events for other objects before they do, hence the check
    // against target_ below.
    QCoreApplication::instance()->installEventFilter(this);
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == target_ && event->type() == QEvent::MetaCall && action_) {
      // action_ is emptied before the call, so queued calls that the action itself brings about do
      // not run it again.
      std::exchange(action_, nullptr)();
    }
    // The event still goes on to the target, so the first drop's handling starts right after the
    // action.
    return false;
  }

 private:
  QObject* target_;
  std::function<void()> action_;
};

TEST_F(FileDropTest, ANewerDropReplacesAWalkInProgress) {
  for (int i = 0; i < 5; ++i) File("D/" + std::to_string(i) + ".wav");
  const std::string late = File("late.wav");
  drop_->SetDropControl(control_);
  std::vector<std::vector<std::string>> seen;
  // Replaces the fixture's counter, so drops_ stays 0 here; seen keeps a copy of the list for each
  // time OnDrop is raised.
  drop_->OnDrop = [&seen](TFileDrop& sender) { seen.push_back(sender.Files()); };
  // The second drop arrives just as the first one's handling starts, so the
  // first walk meets it while it processes pending events.
  OnFirstQueuedCall second(drop_.get(), [&] { EXPECT_TRUE(DropOn(control_, Urls({late}))); });
  // This drop queues the call that second waits for; Settle then delivers it, and the drop of
  // late.wav comes in ahead of the walk through D.
  ASSERT_TRUE(DropOn(control_, Urls({At("D")})));
  Settle();
  ASSERT_EQ(seen.size(), 1u) << "the replaced walk must not raise OnDrop";
  EXPECT_EQ(seen[0], std::vector<std::string>{late});
  EXPECT_EQ(drop_->Files(), std::vector<std::string>{late});
  EXPECT_EQ(drop_->FileCount(), 1);
}

TEST_F(FileDropTest, OutlivesItsControl) {
  drop_->SetDropControl(control_);
  // A deleted child leaves its parent, so window_ does not delete it again in TearDown. box_ goes
  // with it and must not be used from here on.
  delete control_;
  control_ = nullptr;
  EXPECT_EQ(drop_->DropControl(), nullptr);
  drop_.reset();  // must not touch the deleted widget
}

TEST_F(FileDropTest, RemoteUrlsAreNotTaken) {
  drop_->SetDropControl(control_);
  // The refusal shows in the event's own result, and the count after Settle confirms that nothing
  // was handled later.
  EXPECT_FALSE(DropOn(control_, {QUrl("https://example.org/a.wav")}));
  Settle();
  EXPECT_EQ(drops_, 0);
}

}  // namespace
}  // namespace filedrop

int main(int argc, char** argv) {
  // Has to be set before QApplication is built, which reads it; a value chosen by the caller is
  // kept.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
