#include "desktop_session.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace desktop_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string shellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  return quoted + "'";
}

std::optional<std::string> commandOutput(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Waits for the child up to the patience, then kills it.
int reap(pid_t pid, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(5ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

namespace {

const char* desktopScript(TestDesktop::Kind kind) {
  switch (kind) {
    case TestDesktop::Kind::X11:
      return "/test-desktop.sh";
    case TestDesktop::Kind::Wayland:
      return "/test-desktop-wayland.sh";
    case TestDesktop::Kind::GnomeShell:
      return "/test-desktop-gnome.sh";
    case TestDesktop::Kind::KWin:
      return "/test-desktop-kwin.sh";
  }
  return "";
}

}  // namespace

TestDesktop::TestDesktop(Kind kind, bool accessibilityOn)
    : script_(std::string(DESKTOP_TESTS_DIR) + desktopScript(kind)) {
  // The extension copy that answers this build's sender and the tests.
  setenv("MIRVANE_SHELL_EXTENSION", MIRVANE_SHELL_EXTENSION_DIR, 1);
  // A Wayland session around the tests must not lead the sender away from
  // an X11 test desktop, nor an outer X display lead a Wayland one astray.
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("DISPLAY");
  unsetenv("XAUTHORITY");
  char pattern[] = "/tmp/mirvane-desktop-XXXXXX";
  if (!mkdtemp(pattern)) return;
  dir_ = pattern;
  const std::string command = std::string("TEST_DESKTOP_ACCESSIBILITY=") +
                              (accessibilityOn ? "on " : "off ") + shellQuote(script_) + " start " +
                              shellQuote(dir_.string());
  if (std::system(command.c_str()) != 0) return;
  std::ifstream env(dir_ / "env");
  std::string line;
  while (std::getline(env, line)) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    env_[line.substr(0, eq)] = line.substr(eq + 1);
    setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
  }
  unsetenv("AT_SPI_BUS_ADDRESS");
  started_ = env_.count(kind == Kind::X11 ? "DISPLAY" : "WAYLAND_DISPLAY") > 0;
}

TestDesktop::~TestDesktop() {
  if (dir_.empty()) return;
  const std::string command = shellQuote(script_) + " stop " + shellQuote(dir_.string());
  [[maybe_unused]] int status = std::system(command.c_str());
}

Child::Child(const std::vector<std::string>& argv, bool withInput, const std::string& logFile) {
  int fds[2] = {-1, -1};
  if (withInput && pipe2(fds, O_CLOEXEC) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    setpgid(0, 0);
    const int in = withInput ? fds[0] : open("/dev/null", O_RDONLY);
    const int out =
        open(logFile.empty() ? "/dev/null" : logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<std::string> args = argv;
    auto pointers = cStrings(args);
    execvp(pointers[0], pointers.data());
    _exit(127);
  }
  if (withInput) {
    close(fds[0]);
    input_ = fds[1];
  }
}

Child::~Child() { stop(); }

Child::Child(Child&& other) noexcept : pid_(other.pid_), input_(other.input_) {
  other.pid_ = -1;
  other.input_ = -1;
}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    stop();
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::exchange(other.input_, -1);
  }
  return *this;
}

bool Child::sendLine(const std::string& line) {
  if (input_ < 0) return false;
  const std::string data = line + "\n";
  return write(input_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

void Child::stop() {
  if (input_ >= 0) close(input_);
  input_ = -1;
  if (pid_ <= 0) return;
  kill(-pid_, SIGTERM);
  reap(pid_, 3000ms);
  kill(-pid_, SIGKILL);
  pid_ = -1;
}

std::vector<nlohmann::json> EventLog::events() const {
  std::vector<nlohmann::json> events;
  std::ifstream in(path_);
  std::string line;
  while (std::getline(in, line)) {
    auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_discarded()) events.push_back(std::move(event));
  }
  return events;
}

std::vector<nlohmann::json> EventLog::eventsOfKind(const std::string& kind) const {
  std::vector<nlohmann::json> matching;
  for (auto& event : events()) {
    if (event.value("event", "") == kind) matching.push_back(std::move(event));
  }
  return matching;
}

bool EventLog::waitFor(const std::string& kind, size_t n,
                       std::chrono::milliseconds patience) const {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (count(kind) < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void EventLog::clear() const { std::ofstream(path_, std::ios::trunc); }

SenderRun runSender(const std::vector<std::string>& args, const Environment& env,
                    bool resultOption) {
  SenderRun run;
  char pattern[] = "/tmp/mirvane-result-XXXXXX";
  const int resultFd = mkstemp(pattern);
  if (resultFd < 0) return run;
  close(resultFd);
  const std::string resultPath = pattern;
  char errPattern[] = "/tmp/mirvane-stderr-XXXXXX";
  const int errFd = mkstemp(errPattern);
  if (errFd < 0) return run;

  std::map<std::string, std::string> variables;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : env) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : variables) envStrings.push_back(name + "=" + value);
  std::vector<std::string> argv = {MIRVANE_SEND_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  if (resultOption) {
    argv.push_back("--result");
    argv.push_back(resultPath);
  }

  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return run;
  const pid_t pid = fork();
  if (pid == 0) {
    const int devNull = open("/dev/null", O_RDONLY);
    dup2(devNull, 0);
    dup2(out[1], 1);
    dup2(errFd, 2);
    auto argvPointers = cStrings(argv);
    auto envPointers = cStrings(envStrings);
    execve(argvPointers[0], argvPointers.data(), envPointers.data());
    _exit(127);
  }
  close(out[1]);
  close(errFd);
  char buffer[4096];
  ssize_t n;
  // Reading to the end also proves that nothing the sender leaves behind
  // (the clipboard's keeper) holds its standard output open.
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, n);
  close(out[0]);
  run.exitCode = reap(pid, 60000ms);
  if (resultOption) run.resultFile = readFile(resultPath);
  fs::remove(resultPath);
  run.err = readFile(errPattern);
  fs::remove(errPattern);
  return run;
}

bool putOnClipboard(const std::string& text) {
  char pattern[] = "/tmp/mirvane-clip-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  // xclip stays behind serving the text until another client owns it.
  const std::string command =
      "xclip -selection clipboard -i " + shellQuote(pattern) + " </dev/null >/dev/null 2>&1";
  bool owned = written && std::system(command.c_str()) == 0;
  fs::remove(pattern);
  // xclip takes the selection in the background after it returns.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (owned && clipboardText() != text) {
    if (std::chrono::steady_clock::now() > deadline) owned = false;
    std::this_thread::sleep_for(20ms);
  }
  return owned;
}

std::optional<std::string> clipboardText() {
  return commandOutput("timeout 10 xclip -selection clipboard -o -target UTF8_STRING 2>/dev/null");
}

std::string activeWindowClass() {
  const auto root = commandOutput("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null");
  if (!root) return "";
  const auto hash = root->rfind("# ");
  if (hash == std::string::npos) return "";
  std::string id = root->substr(hash + 2);
  id.erase(id.find_last_not_of(" \n") + 1);
  const auto cls = commandOutput("xprop -id " + shellQuote(id) + " WM_CLASS 2>/dev/null");
  if (!cls) return "";
  // WM_CLASS(STRING) = "instance", "Class"
  const auto last = cls->rfind('"');
  if (last == std::string::npos || last == 0) return "";
  const auto first = cls->rfind('"', last - 1);
  return first == std::string::npos ? "" : cls->substr(first + 1, last - first - 1);
}

}  // namespace desktop_tests
