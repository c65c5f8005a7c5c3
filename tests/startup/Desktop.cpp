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

namespace {

// Starts Xvfb on display `number`; its pid once it says it accepts clients,
// or -1 when it could not take that display (another server holds it).
pid_t StartServer(int number) {
  int ready[2];
  if (::pipe(ready) != 0) throw std::runtime_error("pipe failed");
  const pid_t server = ::fork();
  if (server == 0) {
    ::close(ready[0]);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string display = ":" + std::to_string(number);
    const std::string fd = std::to_string(ready[1]);
    // -noreset: by default the server resets when its last client leaves,
    // and a client connecting meanwhile is refused; the readiness probe
    // below is such a last client.
    ::execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(ready[1]);
  // Xvfb writes the display's number once it listens; it writes nothing
  // when it ends first.
  std::string said;
  char c;
  while (::read(ready[0], &c, 1) == 1 && c != '\n') said += c;
  ::close(ready[0]);
  if (said == std::to_string(number)) return server;
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
  return -1;
}

bool ServerEnded(pid_t server) { return ::waitpid(server, nullptr, WNOHANG) == server; }

}  // namespace

Display::Display() {
  // A number of our own, far from :0 (a desktop's, or another test run's
  // first choice) and from the end-to-end scripts' :90 to :99; a display
  // whose lock or socket is there is someone else's.
  const int first = 200 + static_cast<int>(::getpid() % 500);
  for (int i = 0; i < 100 && server_ < 0; ++i) {
    const int number = first + i;
    const std::string n = std::to_string(number);
    if (fs::exists("/tmp/.X" + n + "-lock") || fs::exists("/tmp/.X11-unix/X" + n)) continue;
    server_ = StartServer(number);
    if (server_ > 0) name_ = ":" + n;
  }
  if (server_ < 0) throw std::runtime_error("Xvfb did not start on any display from :" + std::to_string(first));
  // Ready as the server says is not always ready for a client on a loaded
  // machine: the display is taken once a client has connected to it.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (support::RunCommand("DISPLAY=" + name_ + " xdotool getdisplaygeometry").status != 0) {
    if (ServerEnded(server_)) {
      server_ = -1;
      throw std::runtime_error("Xvfb on " + name_ + " ended before a client could connect");
    }
    if (std::chrono::steady_clock::now() > end) {
      // A constructor that throws has no destructor to end the server.
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
      server_ = -1;
      throw std::runtime_error("no client could connect to Xvfb on " + name_ + " within 30 s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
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
