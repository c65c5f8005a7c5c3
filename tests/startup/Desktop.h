// Runs the real program on a private X display and works its windows the way
// a person would: Xvfb for the display, xdotool to find windows by title and
// to press keys.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace startuptest {

// Whether Xvfb and xdotool are there; when not, the caller skips (or fails
// under REQUIRE_PEERS=1).
std::optional<std::string> MissingDesktopTool();

// A private X server for the lifetime of the object.
class Display {
 public:
  Display();
  ~Display();
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  const std::string& Name() const { return name_; }  // ":N"

  // Ids of the windows whose title matches the regular expression.
  std::vector<std::string> Windows(const std::string& titlePattern) const;
  // Waits until such a window exists; its id, or nothing after the timeout.
  std::optional<std::string> WaitForWindow(const std::string& titlePattern,
                                           std::chrono::seconds timeout) const;
  // Gives the window the focus and presses the key, as a person would.
  void PressKey(const std::string& window, const std::string& key) const;

 private:
  pid_t server_ = -1;
  std::string name_;
};

// A program started with extra environment variables, output to a file.
class Program {
 public:
  Program(const std::filesystem::path& executable, const std::map<std::string, std::string>& env,
          const std::filesystem::path& outputFile);
  ~Program();  // kills the program if it still runs
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  // The exit code, or nothing when it has not ended in time (or was killed).
  std::optional<int> WaitForExit(std::chrono::seconds timeout);
  // The files the process holds open and the shared objects it has mapped.
  std::vector<std::string> OpenFiles() const;
  std::string MappedFiles() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace startuptest
