#include "tests/startup/Desktop.h"

#include "tests/support/Peers.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace startuptest {
namespace {

namespace fs = std::filesystem;

using support::Quote;

std::string Run(const std::string& command) { return support::CommandOutput(command); }

}  // namespace

std::optional<std::string> MissingDesktopTool() {
  for (const char* tool : {"Xvfb", "xdotool"}) {
    if (!support::HaveTool(tool)) return std::string(tool);
  }
  return std::nullopt;
}

Display::Display() {
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
  server_ = ::fork();
  if (server_ == 0) {
    ::close(ready[0]);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string fd = std::to_string(ready[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten",
             "tcp", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  // Xvfb writes the number of the display it chose once it accepts clients.
  std::string number;
  char c;
  while (::read(ready[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(ready[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start");
  name_ = ":" + number;
}

Display::~Display() {
  if (server_ > 0) {
    ::kill(server_, SIGTERM);
    ::waitpid(server_, nullptr, 0);
  }
}

std::vector<std::string> Display::Windows(const std::string& titlePattern) const {
  std::istringstream ids(Run("DISPLAY=" + name_ + " xdotool search --name " + Quote(titlePattern) +
                             " 2>/dev/null"));
  std::vector<std::string> windows;
  for (std::string id; std::getline(ids, id);) {
    if (!id.empty()) windows.push_back(id);
  }
  return windows;
}

std::optional<std::string> Display::WaitForWindow(const std::string& titlePattern,
                                                  std::chrono::seconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    const auto windows = Windows(titlePattern);
    if (!windows.empty()) return windows.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

void Display::PressKey(const std::string& window, const std::string& key) const {
  // Focus, then a real key stroke through XTEST: a key sent to a window as a
  // synthetic event reaches Qt differently from a person's key.
  Run("DISPLAY=" + name_ + " xdotool windowfocus --sync " + Quote(window) + " key " + Quote(key) +
      " >/dev/null 2>&1");
}

Program::Program(const fs::path& executable, const std::map<std::string, std::string>& env,
                 const fs::path& outputFile) {
  pid_ = ::fork();
  if (pid_ == 0) {
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    const int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::execl(executable.c_str(), executable.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

Program::~Program() {
  if (Running()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool Program::Running() {
  if (status_ || pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return true;
}

std::optional<int> Program::WaitForExit(std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (Running() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (Running()) return std::nullopt;
  if (status_ && *status_ < 0) return std::nullopt;
  return status_;
}

std::vector<std::string> Program::OpenFiles() const {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
    std::error_code linkError;
    const fs::path target = fs::read_symlink(entry.path(), linkError);
    if (!linkError) files.push_back(target.string());
  }
  return files;
}

std::string Program::MappedFiles() const {
  std::ifstream maps("/proc/" + std::to_string(pid_) + "/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str();
}

}  // namespace startuptest
