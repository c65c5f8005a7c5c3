// Running third-party tools (ffprobe, ffmpeg, mp3val, lame) from peer tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace encoder::testing {

struct CommandResult {
  int status = -1;
  std::string out;
};

// Single-quotes a word for the shell.
inline std::string Quote(const std::string& word) {
  std::string q = "'";
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline CommandResult RunCommand(const std::string& command) {
  CommandResult r;
  std::FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Stdout only (stderr discarded): for binary output such as decoded PCM.
inline std::string CommandOutput(const std::string& command) {
  return RunCommand(command + " 2>/dev/null").out;
}

inline bool HaveTool(const std::string& tool) {
  return RunCommand("command -v " + Quote(tool) + " >/dev/null").status == 0;
}

inline bool PeersRequired() {
  const char* v = std::getenv("REQUIRE_PEERS");
  return v && std::string(v) == "1";
}

// key=value lines of ffprobe's "default=nw=1" output.
inline std::map<std::string, std::string> ParseKeyValues(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

}  // namespace encoder::testing

// Skips the test when a tool is missing, or fails it when REQUIRE_PEERS=1.
#define REQUIRE_TOOL(tool)                                                      \
  do {                                                                          \
    if (!::encoder::testing::HaveTool(tool)) {                                  \
      if (::encoder::testing::PeersRequired()) FAIL() << (tool) << " is missing"; \
      GTEST_SKIP() << (tool) << " is not installed";                            \
    }                                                                           \
  } while (0)
