/*
 * Checks, on plain strings with no file access, how paths are split, given a new extension or a
 * closing slash, and how text is trimmed.
 */
#include "common/Paths.h"

#include <gtest/gtest.h>

namespace common {
namespace {

struct PathCase {
  const char* path;
  const char* folder;
  const char* name;
};

TEST(Paths, FolderAndFileNameParts) {
  // One separator is dropped from "/dir/", but the doubled one in "dir//a.wav" stays, as does the
  // root's.
  const PathCase cases[] = {
      {"/dir/a.wav", "/dir", "a.wav"},
      {"/a.wav", "/", "a.wav"},
      {"a.wav", "", "a.wav"},
      {"dir//a.wav", "dir//", "a.wav"},
      {"/dir/", "/dir", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FolderPart(c.path), c.folder);
    EXPECT_EQ(FileNamePart(c.path), c.name);
  }
}

TEST(Paths, ChangeExtLooksOnlyAtTheLastComponent) {
  EXPECT_EQ(ChangeExt("a.tar.wav", ".mp3"), "a.tar.mp3");
  EXPECT_EQ(ChangeExt("a", ".mp3"), "a.mp3");
  // The dot in the folder's name is no extension, so ".mp3" is appended.
  EXPECT_EQ(ChangeExt("/music.d/a", ".mp3"), "/music.d/a.mp3");
  EXPECT_EQ(ChangeExt("/x/a.", ".mp3"), "/x/a.mp3");
  EXPECT_EQ(ChangeExt("/opt/prog", ".ini"), "/opt/prog.ini");
}

TEST(Paths, WithTrailingBackslash) {
  EXPECT_EQ(WithTrailingBackslash(""), "/");
  EXPECT_EQ(WithTrailingBackslash("/dir"), "/dir/");
  EXPECT_EQ(WithTrailingBackslash("/dir/"), "/dir/");
}

TEST(Paths, TrimRemovesControlsAndBlanksButNotUtf8) {
  EXPECT_EQ(Trim(" \t\r\n x y \x01"), "x y");
  // These UTF-8 bytes are negative where char is signed, so a signed comparison with the blank
  // would trim them.
  EXPECT_EQ(Trim("\xC3\xA9t\xC3\xA9 "), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(TrimLeft("  a "), "a ");
  EXPECT_EQ(TrimRight("  a "), "  a");
  EXPECT_EQ(Trim("   "), "");
}

}  // namespace
}  // namespace common
