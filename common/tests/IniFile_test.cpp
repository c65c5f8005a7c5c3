/*
 * Pins down which texts an INI file's integers, booleans and strings accept, and what a rewrite
 * leaves untouched. The fixture holds one path, prog.ini in a temporary folder, with no file there
 * until a test writes one. Reading tests put raw text there and query an IniFile; writing tests
 * set values, call UpdateFile and compare the file byte for byte. The failure tests make the
 * folder refuse new files, or use a plain file as a folder, and expect an IniError.
 */
#include "common/IniFile.h"

#include "tests/support/Peers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace common {
namespace {

namespace fs = std::filesystem;

class IniFileTest : public support::TempFolder {
 protected:
  void SetUp() override {
    // The base goes first because path_ is built from dir_.
    support::TempFolder::SetUp();
    path_ = dir_ / "prog.ini";
  }
  // Runs `body` where the folder refuses new files: as "nobody" in a child
  // when the test runs as root (whom permission bits do not stop), else here
  // with the folder made read-only.
  int InReadOnlyFolder(const std::function<int()>& body) {
    if (::geteuid() != 0) {
      fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
      return body();
    }
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    // Hands an existing file to the user the body will run as, so that only the folder refuses
    // writing, not the file.
    if (fs::exists(path_)) ::chown(path_.c_str(), support::kNobody, support::kNobody);
    // The body runs in a child process, so its result travels back as the integer; variables it
    // changes keep their old values in the test.
    return support::RunAsNobody(body);
  }
  void Write(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Contents() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  fs::path path_;
};

TEST_F(IniFileTest, ValueForms) {
  Write(
      "[Encoder]\r\n"
      "BitRate=0x0A\r\n"
      "Hex2=$1f\r\n"
      "Neg=-3\r\n"
      "Private=2\r\n"
      "Yes=yes\r\n"
      "Spaced = 7 \r\n"
      "[user]\r\n"
      "title=  \"Quoted Title\"  \r\n"
      "Single='x'\r\n"
      "Half=\"x\r\n"
      "Empty=\r\n");
  IniFile ini(path_);
  EXPECT_EQ(ini.ReadInteger("Encoder", "BitRate", 3), 10);
  // Section and key match without regard to case, and "$" marks hexadecimal like "0x": $1f is 31.
  EXPECT_EQ(ini.ReadInteger("encoder", "HEX2", 3), 31);
  EXPECT_EQ(ini.ReadInteger("Encoder", "Neg", 3), -3);
  EXPECT_EQ(ini.ReadInteger("Encoder", "Spaced", 3), 7);
  // Text that is no number gives the default, just as a missing key does.
  EXPECT_EQ(ini.ReadInteger("Encoder", "Yes", 3), 3);
  EXPECT_EQ(ini.ReadInteger("Encoder", "Missing", 3), 3);
  EXPECT_TRUE(ini.ReadBool("Encoder", "Private", false));
  EXPECT_FALSE(ini.ReadBool("Encoder", "Yes", false));
  EXPECT_TRUE(ini.ReadBool("Encoder", "Missing", true));
  // The blanks outside the quotes go first, then the matching pair of quotes. A lone quote, as in
  // Half, stays part of the value.
  EXPECT_EQ(ini.ReadString("User", "Title", "d"), "Quoted Title");
  EXPECT_EQ(ini.ReadString("User", "Single", "d"), "x");
  EXPECT_EQ(ini.ReadString("User", "Half", "d"), "\"x");
  // Present but empty is not absent: the default does not apply.
  EXPECT_EQ(ini.ReadString("User", "Empty", "d"), "");
  EXPECT_EQ(ini.ReadString("User", "Absent", "d"), "d");
}

TEST_F(IniFileTest, IntegerParsing) {
  // Decimal text must fit the signed range, so 2147483648 is refused, while $FFFFFFFF fills the 32
  // bits and reads as -1. A bare "0x" and the trailing letter of "12a" refuse the whole text; no
  // leading part is used.
  struct Case {
    const char* text;
    std::optional<std::int32_t> value;
  } cases[] = {
      {"0", 0},           {"2147483647", 2147483647}, {"2147483648", std::nullopt},
      {"-2147483648", INT32_MIN}, {"0x", std::nullopt},   {"$FFFFFFFF", -1},
      {"12a", std::nullopt}, {"", std::nullopt},         {" 5 ", 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseIniInteger(c.text), c.value);
  }
}

TEST_F(IniFileTest, LongValuesAreCut) {
  Write("[User]\nTitle=" + std::string(3000, 'a') + "\n");
  EXPECT_EQ(IniFile(path_).ReadString("User", "Title", "").size(), IniFile::kMaxValueLength);
}

TEST_F(IniFileTest, NewFileKeepsWriteOrder) {
  IniFile ini(path_);
  ini.WriteInteger("Window", "Left", 417);
  ini.WriteInteger("Window", "Top", 275);
  ini.WriteInteger("Encoder", "MpegVersion", 0);
  ini.WriteBool("Encoder", "CRC", true);
  ini.WriteString("User", "Title", "T");
  ini.UpdateFile();
  // One blank line separates sections, none follows the last, and a true boolean is written as 1.
  EXPECT_EQ(Contents(),
            "[Window]\nLeft=417\nTop=275\n\n[Encoder]\nMpegVersion=0\nCRC=1\n\n[User]\nTitle=T\n");
}

TEST_F(IniFileTest, UpdateInPlaceKeepsUnknownKeysAndSections) {
  Write("; hand notes\n[Windows]\nXPStyle=1\n\n[window]\nLEFT=1\nExtra=keep\n\n[Other]\nA=b\n");
  IniFile ini(path_);
  // This finds [window] and LEFT despite their case and changes only the value. The new Top goes
  // after Extra, ahead of the blank line that ends the section, and the new [User] goes to the
  // end. [Windows] must not be taken for [Window].
  ini.WriteInteger("Window", "Left", 10);
  ini.WriteInteger("Window", "Top", 20);
  ini.WriteString("User", "Title", "x");
  ini.UpdateFile();
  EXPECT_EQ(Contents(),
            "; hand notes\n[Windows]\nXPStyle=1\n\n[window]\nLEFT=10\nExtra=keep\nTop=20\n\n"
            "[Other]\nA=b\n\n[User]\nTitle=x\n");
}

TEST_F(IniFileTest, ReadOnlyFolderAndFileFailWithThePath) {
  const int result = InReadOnlyFolder([&] {
    // No file was written beforehand, so there is nothing to rewrite in place and the update has
    // to create one.
    IniFile ini(path_);
    ini.WriteInteger("Window", "Left", 1);
    try {
      ini.UpdateFile();
      return 1;
    } catch (const IniError& e) {
      return std::string(e.what()).find(path_.string()) != std::string::npos ? 0 : 2;
    }
  });
  EXPECT_EQ(result, 0) << "1: written anyway, 2: the message lacks the path";
}

TEST_F(IniFileTest, UpdateFailureLeavesOldFileWhole) {
  // A path whose parent is a regular file can be neither replaced nor created.
  Write("[Window]\nLeft=1\n");
  IniFile ini(path_ / "sub.ini");
  ini.WriteInteger("Window", "Left", 2);
  EXPECT_THROW(ini.UpdateFile(), IniError);
  EXPECT_EQ(Contents(), "[Window]\nLeft=1\n");
}

TEST_F(IniFileTest, WritableFileInReadOnlyFolderIsRewritten) {
  Write("[Window]\nLeft=1\n");
  // The folder takes no new file beside the old one, so the update can succeed only by writing
  // into prog.ini itself.
  const int result = InReadOnlyFolder([&] {
    IniFile ini(path_);
    ini.WriteInteger("Window", "Left", 2);
    ini.UpdateFile();
    return 0;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Contents(), "[Window]\nLeft=2\n");
}

}  // namespace
}  // namespace common
