// Running third-party tools from imaging tests: a command's output and status,
// a temporary folder, and the rule that a missing peer skips (or fails when
// REQUIRE_PEERS=1).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

namespace imaging::testing {

namespace fs = std::filesystem;

struct Output {
  int status = -1;
  std::string text;
};

inline Output RunCommand(const std::string& command) {
  Output out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) out.text.append(buffer.data(), n);
  const int raw = ::pclose(pipe.release());
  out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// Single-quoted for the shell (the test paths hold no quote).
inline std::string Quoted(const fs::path& p) {
  std::string out(1, '\'');
  out += p.string();
  out += '\'';
  return out;
}

inline bool PeersRequired() {
  const char* v = std::getenv("REQUIRE_PEERS");
  return v && std::string(v) == "1";
}

// ImageMagick 6's tools by full path: the `convert` first on PATH may be
// something else.
inline const std::string kConvert = "/usr/bin/convert";
inline const std::string kIdentify = "/usr/bin/identify";

#define IMAGING_REQUIRE_PEER(path)                                              \
  do {                                                                          \
    if (!std::filesystem::exists(path)) {                                       \
      if (::imaging::testing::PeersRequired()) FAIL() << (path) << " is missing"; \
      GTEST_SKIP() << (path) << " is missing";                                  \
    }                                                                           \
  } while (false)

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("imaging_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

inline fs::path BinDir() {
  const char* v = std::getenv("MP3ENC_BIN_DIR");
  return v ? fs::path(v) : fs::path(".");
}

}  // namespace imaging::testing
