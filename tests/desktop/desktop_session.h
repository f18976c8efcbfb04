// Test support: the headless desktop, fixture processes and runs of the
// built sender, all as real processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace desktop_tests {

// The desktop started by tests/desktop/test-desktop.sh (X11),
// test-desktop-wayland.sh (GNOME's mutter), test-desktop-gnome.sh (GNOME
// Shell with the sender's extension) or test-desktop-kwin.sh (Plasma's
// KWin); its variables are exported into this process so that children and
// the in-process backend find it.
class TestDesktop {
 public:
  enum class Kind { X11, Wayland, GnomeShell, KWin };
  // `accessibilityOn`: the session's accessibility switch at the start, as
  // after a screen reader ran (on) or on a fresh desktop (off).
  explicit TestDesktop(Kind kind = Kind::X11, bool accessibilityOn = true);
  ~TestDesktop();
  bool started() const { return started_; }
  const std::filesystem::path& dir() const { return dir_; }
  const std::map<std::string, std::string>& env() const { return env_; }

 private:
  std::string script_;
  std::filesystem::path dir_;
  std::map<std::string, std::string> env_;
  bool started_ = false;
};

// A child process; killed (its whole process group) when destroyed.
class Child {
 public:
  Child() = default;
  // `withInput`: a pipe to the child's standard input (else /dev/null).
  // Standard output and error go to `logFile` ("" = /dev/null).
  Child(const std::vector<std::string>& argv, bool withInput, const std::string& logFile);
  ~Child();
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  pid_t pid() const { return pid_; }
  bool sendLine(const std::string& line);
  void stop();

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

// A chat fixture's JSON-lines event log.
class EventLog {
 public:
  explicit EventLog(std::filesystem::path path) : path_(std::move(path)) {}
  const std::filesystem::path& path() const { return path_; }
  std::vector<nlohmann::json> events() const;
  std::vector<nlohmann::json> eventsOfKind(const std::string& kind) const;
  size_t count(const std::string& kind) const { return eventsOfKind(kind).size(); }
  // Waits until at least `n` events of the kind are logged.
  bool waitFor(const std::string& kind, size_t n, std::chrono::milliseconds patience) const;
  void clear() const;

 private:
  std::filesystem::path path_;
};

struct SenderRun {
  int exitCode = -1;
  std::string out;
  std::string err;
  std::string resultFile;
};

// Runs the built mirvane-send with our environment plus `env` (which adds
// or replaces variables, or removes those given none) and, unless
// `resultOption` is false, "--result" with a file of its own (read into
// SenderRun::resultFile).
using Environment = std::map<std::string, std::optional<std::string>>;
SenderRun runSender(const std::vector<std::string>& args, const Environment& env,
                    bool resultOption = true);

// The CLIPBOARD through xclip, an independent client.
bool putOnClipboard(const std::string& text);
std::optional<std::string> clipboardText();

// The window manager's active window's WM_CLASS class, via xprop.
std::string activeWindowClass();

// Reads a whole file ("" when missing).
std::string readFile(const std::filesystem::path& path);

}  // namespace desktop_tests
