// A program the test starts (the built daemon, a server, a tool) and ends by
// its PID: standard input from /dev/null, output and errors to files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class Child {
 public:
  // `extraEnv` entries ("NAME=value") come before the test's own environment.
  Child(const std::vector<std::string>& argv, const std::string& outPath,
        const std::string& errPath, const std::vector<std::string>& extraEnv = {});
  ~Child() { stop(SIGTERM); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int number);
  bool running();
  // The wait status, or none when the child is still running at the deadline.
  std::optional<int> waitFor(std::chrono::milliseconds timeout);
  // Sends the signal, then SIGKILL if it has not ended within 5 s.
  void stop(int signal);

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// The whole file, or "" when it cannot be read.
std::string readFile(const std::string& path);
std::vector<std::string> linesOf(const std::string& text);

}  // namespace testing_support
