#include "filedrop/DropList.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "tests/support/Peers.h"

namespace filedrop {
namespace {

namespace fs = std::filesystem;

class DropListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("droplist_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Creates an empty file (and its folders) under the root; returns its path.
  std::string File(const std::string& relative) {
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path.string();
  }
  std::string Dir(const std::string& relative) {
    fs::create_directories(root_ / relative);
    return (root_ / relative).string();
  }
  std::string At(const std::string& relative) const { return (root_ / relative).string(); }

  fs::path root_;
};

std::size_t IndexOf(const std::vector<std::string>& files, const std::string& name) {
  return static_cast<std::size_t>(std::find(files.begin(), files.end(), name) - files.begin());
}

// The tree of the drop target's own example, grown by a hidden file, a deeper
// level, a second sub-folder and a link to a folder outside the tree.
TEST_F(DropListTest, FolderWalkOrder) {
  File("D/a.wav");
  File("D/.hidden.wav");
  File("D/S/b.wav");
  File("D/S/T/c.wav");
  File("D/.cache/c.wav");
  File("D/U/d.wav");
  File("O/o.wav");
  fs::create_directory_symlink(root_ / "O", root_ / "D/ext");
  const std::string d = At("D");

  std::vector<std::string> files;
  ASSERT_TRUE(ExpandFolder(d, files));

  const std::set<std::string> expected = {d + "/a.wav",     d + "/.hidden.wav", d + "/S/b.wav",
                                          d + "/S/T/c.wav", d + "/U/d.wav",     d + "/ext/o.wav"};
  EXPECT_EQ(std::set<std::string>(files.begin(), files.end()), expected);
  ASSERT_EQ(files.size(), expected.size()) << "a file was listed twice";
  // The folder's own files, hidden ones included, come before any sub-folder's.
  EXPECT_EQ((std::set<std::string>{files[0], files[1]}),
            (std::set<std::string>{d + "/a.wav", d + "/.hidden.wav"}));
  // Depth first: S's own file, then at once the file of its sub-folder T.
  EXPECT_EQ(IndexOf(files, d + "/S/T/c.wav"), IndexOf(files, d + "/S/b.wav") + 1);
}

TEST_F(DropListTest, DroppedItems) {
  const std::string a = File("a.wav");
  const std::string b = File("b.wav");
  const std::string c = File("c.wav");
  const std::string d = Dir("D");
  File("D/x.wav");
  const std::string dot = Dir(".cache");
  File(".cache/y.wav");
  // Longer than the 127 characters a first name buffer might hold.
  const std::string longName = File(std::string(200, 'n') + ".wav");
  fs::create_symlink(root_ / "a.wav", root_ / "link.wav");
  fs::create_symlink(root_ / "gone.wav", root_ / "dangling.wav");

  struct Case {
    const char* name;
    std::vector<std::string> items;
    bool mapFolders;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"three files in the dragger's order", {c, a, b}, true, {c, a, b}},
      {"folder without folder drops", {d}, false, {}},
      {"file and folder", {a, d}, true, {a, d + "/x.wav"}},
      {"folder and file", {d, a}, true, {d + "/x.wav", a}},
      {"file and folder without folder drops", {a, d}, false, {a}},
      {"a dropped dot folder is walked", {dot}, true, {dot + "/y.wav"}},
      {"trailing separator not doubled", {d + "/"}, true, {d + "/x.wav"}},
      {"missing and empty names skipped", {At("none.wav"), "", b}, true, {b}},
      {"dangling link skipped", {At("dangling.wav")}, true, {}},
      {"link to a file listed by its own name", {At("link.wav")}, true, {At("link.wav")}},
      {"long name read whole", {longName}, true, {longName}},
      {"same file twice kept twice", {a, a}, true, {a, a}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> files;
    EXPECT_TRUE(ListDroppedItems(row.items, row.mapFolders, files));
    EXPECT_EQ(files, row.expected);
  }
}

TEST_F(DropListTest, LinksBackIntoTheTreeEnd) {
  File("D/a.wav");
  File("D/S/b.wav");
  fs::create_directory_symlink(root_ / "D", root_ / "D/S/up");  // to an ancestor
  fs::create_directory_symlink(root_ / "D/S", root_ / "D/S2");  // to a sibling
  fs::create_directory_symlink(".", root_ / "D/self");
  const std::string d = At("D");

  std::vector<std::string> files;
  int found = 0;
  // Without the guard this walk would only end at the path length limit;
  // the bound makes such a failure quick instead of slow.
  const bool finished = ExpandFolder(d, files, [&found] { return ++found < 1000; });
  ASSERT_TRUE(finished) << "the walk went round a loop";
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(files.front(), d + "/a.wav");
  // b.wav once, by whichever name reached S first.
  EXPECT_TRUE(files.back() == d + "/S/b.wav" || files.back() == d + "/S2/b.wav") << files.back();
}

TEST_F(DropListTest, FileFoundRunsBeforeEachFoundFileAndCanStopTheWalk) {
  const std::string a = File("a.wav");
  File("D/1.wav");
  File("D/2.wav");
  File("D/S/3.wav");
  const std::string d = At("D");

  std::vector<std::string> files;
  std::vector<std::size_t> listedBefore;
  ASSERT_TRUE(ListDroppedItems({a, d}, true, files, [&] {
    listedBefore.push_back(files.size());
    return true;
  }));
  // Once per file found in a folder, before that file is listed; a file
  // dropped by name is not "found".
  EXPECT_EQ(listedBefore, (std::vector<std::size_t>{1, 2, 3}));

  files.clear();
  int calls = 0;
  EXPECT_FALSE(ListDroppedItems({d, a}, true, files, [&] { return ++calls < 2; }));
  EXPECT_EQ(files.size(), 1u) << "the walk must stop before listing the refused file";
}

TEST_F(DropListTest, EmptyAndMissingFolders) {
  const std::string empty = Dir("E");
  std::vector<std::string> files;
  EXPECT_TRUE(ExpandFolder(empty, files));
  EXPECT_TRUE(ExpandFolder(At("missing"), files));
  EXPECT_TRUE(ExpandFolder(File("plain.wav"), files)) << "a file is no folder to walk";
  EXPECT_TRUE(files.empty());
}

// A folder the walk cannot read is reported with the system's reason, the
// rest of the tree is still walked; a dropped item that is missing too.
TEST_F(DropListTest, UnreadableFoldersAreReported) {
  File("D/a.wav");
  File("D/locked/b.wav");
  fs::permissions(root_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(At("D"), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(At("D/locked"), fs::perms::owner_all);
  // As root every folder is readable: the walk runs as nobody.
  const int result = support::RunAsNobody([&] {
    std::vector<std::string> files;
    std::vector<Unreadable> unreadable;
    ListDroppedItems({At("D"), At("missing")}, true, files, {}, &unreadable);
    if (files != std::vector<std::string>{At("D/a.wav")}) return 1;
    if (unreadable.size() != 2) return 2;
    if (unreadable[0].Path != At("D/locked") || unreadable[0].Reason != "Permission denied") return 3;
    if (unreadable[1].Path != At("missing") || unreadable[1].Reason != "No such file or directory") return 4;
    return 0;
  });
  if (result == -1) GTEST_SKIP() << "cannot run as nobody here";
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace filedrop
