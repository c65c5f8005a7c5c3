// Feeds arbitrary bytes to the settings-file reader, then reads and rewrites
// keys the program uses, including in-place updates of what was read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "common/IniFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("fuzz_ini_" + std::to_string(::getpid()) + ".ini")).string();
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  common::IniFile ini(path);
  (void)ini.ReadInteger("Window", "Left", 417);
  (void)ini.ReadBool("Encoder", "CRC", false);
  (void)ini.ReadString("User", "Title", "");
  ini.WriteInteger("Window", "Left", 1);
  ini.WriteString("User", "Title", "t");
  ini.WriteString("New", "Key", "v");
  ini.UpdateFile();
  common::IniFile again(path);
  if (again.ReadInteger("Window", "Left", 0) != 1 || again.ReadString("User", "Title", "") != "t" ||
      again.ReadString("New", "Key", "") != "v")
    __builtin_trap();
  return 0;
}
