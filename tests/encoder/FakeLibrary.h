// Fixture for component tests: a temporary folder with copies of the fake
// encoder library under the real libraries' file names, its call log, and
// helpers to read that log and the configuration records it saw.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/ByteIO.h"
#include "encoder/LameCoder.h"
#include "encoder/Lame_dll.h"

namespace encoder::testing {

namespace fs = std::filesystem;

inline fs::path BinDir() {
  const char* dir = std::getenv("MP3ENC_BIN_DIR");
  return dir ? fs::path(dir) : fs::path(".");
}

// Open descriptors of this process, to show that a run released its files.
inline int OpenFdCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

class FakeLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "fakeenc_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    log_ = dir_ / "calls.log";
    for (const char* name : {"FAKE_ENC_SAMPLES", "FAKE_ENC_BUFSIZE", "FAKE_ENC_INIT_RESULT",
                             "FAKE_ENC_FAIL_CHUNK", "FAKE_ENC_CHUNK_OUTPUT", "FAKE_ENC_FLUSH_BYTES",
                             "FAKE_ENC_VERSION", "FAKE_ENC_VERSION_THROWS"})
      unsetenv(name);
    setenv("FAKE_ENC_LOG", log_.c_str(), 1);
    FreeEncoderLibraries();
    LameDLLLoaded = MP2DLLLoaded = false;
  }

  void TearDown() override {
    FreeEncoderLibraries();
    LameDLLLoaded = MP2DLLLoaded = false;
    unsetenv("FAKE_ENC_LOG");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Copies the fake to folder/fileName; noVersion picks the build without beVersion.
  void Install(const fs::path& folder, const char* fileName, bool noVersion = false) {
    fs::create_directories(folder);
    fs::copy_file(BinDir() / (noVersion ? "libfake_enc_noversion.so" : "libfake_enc.so"),
                  folder / fileName, fs::copy_options::overwrite_existing);
  }

  // Both libraries as the fake, in the program-folder position, loaded.
  void LoadFake() {
    Install(LibDir(), kLameLibraryFileName);
    Install(LibDir(), kMP2LibraryFileName);
    LoadEncoderLibraries(LibDir());
    ASSERT_TRUE(LameDLLLoaded);
    ASSERT_TRUE(MP2DLLLoaded);
  }

  fs::path LibDir() const { return dir_ / "program"; }

 public:
  fs::path Path(const std::string& name) const { return dir_ / name; }

 protected:

  // Lines of the call log; test handlers add theirs through Note.
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::ifstream f(log_);
    for (std::string line; std::getline(f, line);) lines.push_back(line);
    return lines;
  }
  void Note(const std::string& line) const {
    std::ofstream(log_, std::ios::app) << "[event] " << line << "\n";
  }
  void ClearCalls() const { fs::remove(log_); }

  // Calls with the record's hex shortened, for comparing sequences.
  std::vector<std::string> CallNames() const {
    std::vector<std::string> names;
    for (auto line : Calls()) {
      if (auto p = line.find("beInitStream "); p != std::string::npos) line.resize(p + 12);
      names.push_back(line);
    }
    return names;
  }

  // The configuration records beInitStream received, in call order.
  std::vector<common::Bytes> Records() const {
    std::vector<common::Bytes> records;
    for (const auto& line : Calls()) {
      const auto p = line.find("beInitStream ");
      if (p == std::string::npos) continue;
      const std::string hex = line.substr(p + 13);
      common::Bytes bytes;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      records.push_back(bytes);
    }
    return records;
  }

  // Handlers that note every event in the log, between the library's calls.
  void NoteEvents(TLameCoder& coder) {
    coder.OnBeginProcess = [this](TLameCoder&) { Note("begin"); };
    coder.OnBeginFile = [this](TLameCoder&, std::uint16_t num, const std::string& name) {
      Note("beginfile " + std::to_string(num) + " " + fs::path(name).filename().string());
    };
    coder.OnProgress = [this](TLameCoder&, std::uint16_t percent) {
      Note("progress " + std::to_string(percent));
    };
    coder.OnEndFile = [this](TLameCoder&, std::uint16_t num, const std::string& name) {
      Note("endfile " + std::to_string(num) + " " + fs::path(name).filename().string());
    };
    coder.OnEndProcess = [this](TLameCoder&) { Note("end"); };
  }

  fs::path dir_;
  fs::path log_;
};

}  // namespace encoder::testing
