// Running third-party tools from tests (ffprobe, ffmpeg, mp3val, lame,
// ImageMagick, mutagen): a command's output and status with every word quoted
// for the shell, a temporary folder per test, and the rule that a missing peer
// skips the test, or fails it when REQUIRE_PEERS=1 (as CI sets it).
#pragma once

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace support {

namespace fs = std::filesystem;

struct CommandResult {
  int status = -1;
  std::string out;
};

// Single-quotes a word for the shell, whatever it holds.
inline std::string Quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}
inline std::string Quote(const fs::path& path) { return Quote(path.string()); }
inline std::string Quote(const char* word) { return Quote(std::string(word)); }

enum class Stderr { Folded, Dropped };

// Runs a shell command line; its stderr is folded into the output, or
// dropped where the output must stay clean (JSON, decoded PCM).
inline CommandResult RunCommand(const std::string& command, Stderr err = Stderr::Folded) {
  CommandResult r;
  // Grouped, so the redirection covers the whole line, pipes and all.
  const std::string line = "{ " + command + "; } " + (err == Stderr::Folded ? "2>&1" : "2>/dev/null");
  std::FILE* p = ::popen(line.c_str(), "r");
  if (!p) return r;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Stdout only (stderr discarded): for binary output such as decoded PCM.
inline std::string CommandOutput(const std::string& command) { return RunCommand(command, Stderr::Dropped).out; }

// A tool on PATH, or a file at an absolute path.
inline bool HaveTool(const std::string& tool) {
  if (!tool.empty() && tool[0] == '/') return ::access(tool.c_str(), X_OK) == 0;
  return RunCommand("command -v " + Quote(tool) + " >/dev/null").status == 0;
}

inline bool PeersRequired() {
  const char* v = std::getenv("REQUIRE_PEERS");
  return v && std::string(v) == "1";
}

// key=value lines, as ffprobe's "default=nw=1" writes them.
inline std::map<std::string, std::string> ParseKeyValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// What mp3val finds wrong with an MP3, one line each; the absence of a tag
// it knows is no fault.
inline std::string Mp3valProblems(const fs::path& mp3) {
  const auto r = RunCommand("mp3val " + Quote(mp3.string()));
  std::string problems;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if ((line.starts_with("WARNING") || line.starts_with("ERROR")) &&
        line.find("No supported tags") == std::string::npos)
      problems += line + "\n";
  }
  return problems;
}

// Debian's Python, which has python3-mutagen; the python3 first on PATH may not.
inline const std::string kPython = "/usr/bin/python3";
// ImageMagick 6's tools by full path: the `convert` first on PATH may be
// something else.
inline const std::string kConvert = "/usr/bin/convert";
inline const std::string kIdentify = "/usr/bin/identify";

// A Python module that kPython can import (mutagen, for tags).
inline bool HavePythonModule(const std::string& module) {
  return RunCommand(Quote(kPython) + " -c " + Quote("import " + module)).status == 0;
}

// Where the build put the project's programs (set by CTest).
inline fs::path BinDir() {
  const char* v = std::getenv("MP3ENC_BIN_DIR");
  return v ? fs::path(v) : fs::path(".");
}

// TagLib's property map as taglib_read prints it, each key with its first
// value ("TITLE" -> "Song", "REPLAYGAIN_TRACK_GAIN" -> "-6.20 dB").
inline std::map<std::string, std::string> TagLibProperties(const fs::path& mp3) {
  const std::string json = CommandOutput(Quote(BinDir() / "taglib_read") + " " + Quote(mp3));
  std::map<std::string, std::string> values;
  const std::regex entry(R"re("([A-Z_]+)":\["([^"]*)")re");
  for (std::sregex_iterator it(json.begin(), json.end(), entry), end; it != end; ++it) values[(*it)[1]] = (*it)[2];
  return values;
}

// Runs `body` in a forked child as the unprivileged user "nobody", so a test
// run as root can still meet a folder that refuses it; the child's result,
// or -1 when it could not drop its rights or died. The child does not return
// into the test: `body` must not use gtest assertions.
inline constexpr uid_t kNobody = 65534;
inline int RunAsNobody(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 && ::geteuid() == 0) ::_exit(255);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(255);
    int result = 254;
    try {
      result = body();
    } catch (...) {
    }
    ::_exit(result);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
  return WEXITSTATUS(status);
}

// A fresh folder under the system's temporary folder, removed with all it
// holds (write permission restored first) when the object goes.
class TempDir {
 public:
  explicit TempDir(const std::string& tag) {
    std::string pattern = (fs::temp_directory_path() / (tag + "_XXXXXX")).string();
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// A test fixture with its own temporary folder, dir_, named after the test.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::make_unique<TempDir>(::testing::UnitTest::GetInstance()->current_test_info()->name());
    dir_ = folder_->Path();
  }
  void TearDown() override { folder_.reset(); }
  fs::path dir_;

 private:
  std::unique_ptr<TempDir> folder_;
};

}  // namespace support

// Skips the test when a peer is not available (a Python module, a reader
// built beside the tests), or fails it when REQUIRE_PEERS=1.
#define REQUIRE_PEER(available, what)                                        \
  do {                                                                       \
    if (!(available)) {                                                      \
      if (::support::PeersRequired()) FAIL() << (what) << " is missing";     \
      GTEST_SKIP() << (what) << " is not available";                         \
    }                                                                        \
  } while (0)

// Skips the test when a tool is missing, or fails it when REQUIRE_PEERS=1.
#define REQUIRE_TOOL(tool)                                                   \
  do {                                                                       \
    if (!::support::HaveTool(tool)) {                                        \
      if (::support::PeersRequired()) FAIL() << (tool) << " is missing";     \
      GTEST_SKIP() << (tool) << " is not installed";                         \
    }                                                                        \
  } while (0)
