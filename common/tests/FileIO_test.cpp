/*
 * Checks writing through a side file that takes its target's place at the commit, copying a
 * nameless file over a target in place, and the full-length read and write helpers, against real
 * files and devices. The side-file tests work in the folder dir_ supplied by the fixture's base:
 * they plant files, drive the calls, then look at contents, permission bits or the names left.
 * Comparing the whole set of names is what exposes a forgotten temporary file. The umask and
 * TMPDIR belong to the whole process, so the tests that change them undo it before they end.
 */
#include "common/FileIO.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "tests/support/Peers.h"

namespace common {
namespace {

namespace fs = std::filesystem;

class SideFileTest : public support::TempFolder {
 protected:
  // The unnamed stream dies at the end of the statement, which flushes and closes the file before
  // the next call looks at it. An existing file is emptied first but keeps its inode and its
  // permission bits.
  void Put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
  // A file that cannot be read yields a marker text, so the comparison fails with something
  // readable instead of touching an empty optional.
  std::string Get(const fs::path& p) { return ReadWholeFile(p).value_or("<unreadable>"); }
  std::set<std::string> Names() {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
  // Writes through the side file's descriptor and leaves it open, so the text stays out of the
  // target until Commit.
  static bool Write(const SideFile& side, const std::string& text) {
    return WriteFull(side.Fd(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  // The mask drops the file type and keeps the permission, set-id and sticky bits. The record
  // starts zeroed, so a failed stat gives 0, which matches none of the modes expected here.
  static mode_t Bits(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
  }
};

TEST_F(SideFileTest, CommitReplacesTheTargetAndLeavesNothingElse) {
  const fs::path target = dir_ / "song.mp3";
  Put(target, "old");
  auto side = SideFile::Create(target, SideFile::Mode::NewFile);
  ASSERT_TRUE(side) << ErrnoText();
  // A rename works only within one file system, so the side file has to lie in the target's own
  // folder.
  EXPECT_EQ(side->Path().parent_path(), dir_);
  EXPECT_EQ(side->Path().filename().string().front(), '.');
  ASSERT_TRUE(Write(*side, "new content"));
  EXPECT_EQ(Get(target), "old") << "the target changes only at the commit";
  ASSERT_TRUE(side->Commit()) << ErrnoText();
  EXPECT_EQ(Get(target), "new content");
  EXPECT_EQ(Names(), std::set<std::string>{"song.mp3"});
}

TEST_F(SideFileTest, UncommittedFileGoesAndTheTargetStays) {
  const fs::path target = dir_ / "song.mp3";
  Put(target, "complete earlier file");
  {
    // The block's end destroys the side file without a Commit, as when a writer gives up halfway.
    auto side = SideFile::Create(target, SideFile::Mode::NewFile);
    ASSERT_TRUE(side);
    ASSERT_TRUE(Write(*side, "half"));
  }
  EXPECT_EQ(Get(target), "complete earlier file");
  EXPECT_EQ(Names(), std::set<std::string>{"song.mp3"});

  // Without an earlier file, nothing at all is left.
  SideFile::Create(dir_ / "fresh.mp3", SideFile::Mode::NewFile)->Discard();
  EXPECT_EQ(Names(), std::set<std::string>{"song.mp3"});
}

TEST_F(SideFileTest, PermissionBits) {
  // A fixed umask makes the expected mode independent of the caller's: an ordinary new file gets
  // 0666 & ~022 = 0644.
  const mode_t mask = ::umask(022);
  const fs::path target = dir_ / "a.mp3";
  Put(target, "x");
  ::chmod(target.c_str(), 0604);
  struct Case {
    SideFile::Mode mode;
    mode_t expected;
  };
  // The target starts each round at 0604, which differs from the 0644 of a new file, so the two
  // modes cannot be confused. The first commit leaves 0644, hence the chmod at the end of the
  // round.
  for (const Case& c : {Case{SideFile::Mode::NewFile, 0644}, Case{SideFile::Mode::KeepTarget, 0604}}) {
    auto side = SideFile::Create(target, c.mode);
    ASSERT_TRUE(side);
    ASSERT_TRUE(side->Commit());
    EXPECT_EQ(Bits(target), c.expected);
    ::chmod(target.c_str(), 0604);
  }
  ::umask(mask);
  EXPECT_FALSE(SideFile::Create(dir_ / "missing.mp3", SideFile::Mode::KeepTarget))
      << "keeping the bits of a file that does not exist";
}

TEST_F(SideFileTest, SymbolicLinkStaysAndItsDestinationIsReplaced) {
  fs::create_directory(dir_ / "real");
  Put(dir_ / "real" / "song.mp3", "old");
  fs::create_symlink(dir_ / "real" / "song.mp3", dir_ / "link.mp3");
  // Create gets the link, yet the commit must land on the file it points to; a rename onto the
  // link's own path would turn the link into a plain file.
  auto side = SideFile::Create(dir_ / "link.mp3", SideFile::Mode::NewFile);
  ASSERT_TRUE(side);
  ASSERT_TRUE(Write(*side, "new"));
  ASSERT_TRUE(side->Commit());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.mp3"));
  EXPECT_EQ(Get(dir_ / "real" / "song.mp3"), "new");
}

TEST_F(SideFileTest, DeadWritersFilesAreSweptLiveOnesKept) {
  const fs::path target = dir_ / "song.mp3";
  // Stays in scope to the end of the test, so its file still counts as in use when the second
  // Create sweeps.
  auto live = SideFile::Create(target, SideFile::Mode::NewFile);
  ASSERT_TRUE(live);
  // What a writer killed before its rename leaves: a side file nobody locks.
  Put(dir_ / ".song.mp3.0badf00d.part", "stale");
  // Names that only look alike belong to someone else.
  Put(dir_ / ".song.mp3.notours.part", "keep");
  Put(dir_ / ".other.mp3.0badf00d.part", "keep");

  // Sweeping is part of Create unless told otherwise. The planted file that goes has eight
  // hexadecimal digits before ".part"; "notours" is not hexadecimal, and ".other.mp3" names
  // another target.
  auto next = SideFile::Create(target, SideFile::Mode::NewFile);
  ASSERT_TRUE(next);
  const auto names = Names();
  EXPECT_FALSE(names.count(".song.mp3.0badf00d.part"));
  EXPECT_TRUE(names.count(live->Path().filename().string())) << "a live writer's file was swept";
  EXPECT_TRUE(names.count(".song.mp3.notours.part"));
  EXPECT_TRUE(names.count(".other.mp3.0badf00d.part"));
}

// A run sweeps each folder once for every target's leftovers, and asks
// Create for no sweep of its own.
TEST_F(SideFileTest, OneSweepOfAFolderTakesEveryTargetsDeadFiles) {
  auto live = SideFile::Create(dir_ / "a.mp3", SideFile::Mode::NewFile);
  ASSERT_TRUE(live);
  Put(dir_ / ".a.mp3.0badf00d.part", "stale");
  Put(dir_ / ".b c.mp3.12345678.part", "stale");
  // Each name misses part of the pattern: the first has no hexadecimal digits, the second no
  // leading dot, the third no target name, and the last shares only the ending.
  for (const char* kept : {".a.mp3.notours.part", "a.mp3.0badf00d.part", ".0badf00d.part", "x.part"})
    Put(dir_ / kept, "keep");
  // The two are the dead files of "a.mp3" and "b c.mp3". Neither target exists in the folder, so
  // the sweep must go by the side files' names alone. The live file is not counted.
  EXPECT_EQ(RemoveStaleSideFilesIn(dir_), 2);
  EXPECT_EQ(Names(), (std::set<std::string>{live->Path().filename().string(), ".a.mp3.notours.part",
                                            "a.mp3.0badf00d.part", ".0badf00d.part", "x.part"}));
  Put(dir_ / ".a.mp3.0badf00d.part", "stale");
  auto unswept = SideFile::Create(dir_ / "a.mp3", SideFile::Mode::NewFile, SideFile::Sweep::None);
  ASSERT_TRUE(unswept);
  EXPECT_TRUE(Names().count(".a.mp3.0badf00d.part"));
}

// The in-place route: the complete bytes built with no name, then copied
// over the target, which keeps its inode (its owner, its links) and ends at
// the new length whether it was longer or shorter.
TEST_F(SideFileTest, CopyOverReplacesTheContentInPlace) {
  // The new text has 9 bytes. Over the longer content a missing truncation would leave an old
  // tail; over "ab" the file has to grow.
  for (const std::string before : {"a much longer earlier content", "ab"}) {
    SCOPED_TRACE(before);
    const fs::path target = dir_ / "song.mp3";
    Put(target, before);
    struct stat old {};
    ASSERT_EQ(::stat(target.c_str(), &old), 0);
    // The expected size chooses where the scratch file lives and does not bind the writer: 9 bytes
    // follow in both rounds.
    for (std::uint64_t expected : {std::uint64_t{1000}, std::uint64_t{1} << 30}) {
      UniqueFd scratch = AnonymousFileNear(target, expected);
      ASSERT_TRUE(scratch.IsOpen()) << ErrnoText();
      const std::string text = "new bytes";
      ASSERT_TRUE(WriteFull(scratch.Get(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
      // The write left the scratch descriptor's offset at 9 and nothing rewinds it here, so
      // CopyOver itself has to start from byte 0.
      ASSERT_TRUE(CopyOver(scratch.Get(), target)) << ErrnoText();
      EXPECT_EQ(Get(target), text);
    }
    struct stat now {};
    ASSERT_EQ(::stat(target.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, old.st_ino);
    EXPECT_EQ(Names(), std::set<std::string>{"song.mp3"}) << "the built file has no name to leave behind";
  }
  UniqueFd scratch = AnonymousFileNear(dir_ / "gone.mp3", 10);
  // Cleared so that a value left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_FALSE(CopyOver(scratch.Get(), dir_ / "gone.mp3"));
  EXPECT_EQ(errno, ENOENT) << "a target that is gone is not made again";
}

// A large file with no name lands in the nearest folder that takes one,
// the target's own first, never in the temporary folder; a small one in
// memory.
TEST_F(SideFileTest, AnonymousFilesStayNearTheTarget) {
  fs::create_directories(dir_ / "disc");
  // What the kernel names the file: "/folder/#123 (deleted)", "/memfd:..."
  const auto name = [](const UniqueFd& fd) {
    char link[4096] = {};
    // readlink adds no terminator, so the string is built from the returned length; a failure
    // gives an empty name, which fails the checks below.
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd.Get())).c_str(), link, sizeof link - 1);
    return n > 0 ? std::string(link, static_cast<std::size_t>(n)) : std::string();
  };
  ::setenv("TMPDIR", (dir_ / "no temporary folder").c_str(), 1);
  // TMPDIR names a folder that does not exist while both files are made, so neither can be placed
  // there.
  const UniqueFd large = AnonymousFileNear(dir_ / "disc" / "song.mp3", std::uint64_t{1} << 30);
  const UniqueFd small = AnonymousFileNear(dir_ / "disc" / "song.mp3", 1000);
  ::unsetenv("TMPDIR");
  ASSERT_TRUE(large.IsOpen()) << ErrnoText();
  ASSERT_TRUE(small.IsOpen()) << ErrnoText();
  // The kernel's "/folder/#123 (deleted)" loses its last component here, leaving the folder that
  // holds the nameless file.
  EXPECT_EQ(fs::path(name(large)).parent_path(), dir_ / "disc") << name(large);
  EXPECT_TRUE(name(small).starts_with("/memfd:")) << name(small);
  EXPECT_EQ(Names(), std::set<std::string>{"disc"});
}

TEST_F(SideFileTest, FolderThatRefusesNewFilesIsReported) {
  Put(dir_ / "song.mp3", "old");
  // Readable and searchable by everyone, writable by its owner only.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  // The outcome is packed into one integer because the attempt may run under another user through
  // RunAsNobody. Only a refusal with EACCES gives 0.
  const auto attempt = [&] {
    errno = 0;
    const bool created = SideFile::Create(dir_ / "song.mp3", SideFile::Mode::NewFile).has_value();
    return created ? 1 : errno == EACCES ? 0 : 2;
  };
  // Permission bits do not stop root, hence the other user. Any other user owns the folder and
  // could still write, so the comma expression first sets 0500, which keeps the read and search
  // rights that Names() needs.
  const int result = ::geteuid() == 0 ? support::RunAsNobody(attempt) : (::chmod(dir_.c_str(), 0500), attempt());
  EXPECT_EQ(result, 0) << "1: created anyway, 2: another error";
  EXPECT_EQ(Names(), std::set<std::string>{"song.mp3"});
}

TEST(FileIO, ReadsStopAtTheEndAndWritesReportAFullDisk) {
  UniqueFd in = OpenFile("/dev/zero", O_RDONLY);
  std::uint8_t buffer[100000];
  EXPECT_EQ(ReadFull(in.Get(), buffer), sizeof buffer);
  // The end of the input is a count of 0, not a failure; the closed descriptor further down gives
  // no count at all.
  UniqueFd empty = OpenFile("/dev/null", O_RDONLY);
  EXPECT_EQ(ReadFull(empty.Get(), buffer), 0u);
  EXPECT_EQ(PreadFull(in.Get(), 5, buffer), sizeof buffer);
  // This device answers writes with ENOSPC, so a full disk is tested without filling one.
  UniqueFd full = OpenFile("/dev/full", O_WRONLY);
  errno = 0;
  EXPECT_FALSE(WriteFull(full.Get(), buffer));
  EXPECT_EQ(errno, ENOSPC);
  UniqueFd closed;
  EXPECT_FALSE(ReadFull(closed.Get(), buffer));
  EXPECT_FALSE(ReadWholeFile("/nonexistent/file"));
}

}  // namespace
}  // namespace common
