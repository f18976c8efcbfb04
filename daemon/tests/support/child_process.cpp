/*
 * Starts a program with posix_spawnp and follows it by PID until its exit status is collected; two
 * helpers read back the text it left in its output files. The status is fetched only in running(),
 * which signal(), waitFor() and stop() go through, so a PID whose child has already been reaped is
 * not signalled again.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "tests/support/test_support.h"

extern char** environ;

namespace testing_support {

Child::Child(const std::vector<std::string>& argv, const std::string& outPath,
             const std::string& errPath, const std::vector<std::string>& extraEnv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // A lookup that takes the first match, as glibc's getenv does, finds an extra entry before an
  // inherited one of the same name.
  std::vector<std::string> env(extraEnv);
  for (char** entry = environ; *entry != nullptr; ++entry) env.emplace_back(*entry);
  // The pointers are taken only once env is complete: growing it further could move the strings
  // they point into.
  std::vector<char*> envp;
  for (const auto& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  // posix_spawnp returns an error number instead of a PID on failure; -1 then makes started() and
  // running() false.
  if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

void Child::signal(int number) {
  if (running()) ::kill(pid_, number);
}

bool Child::running() {
  if (pid_ <= 0 || exited_) return false;
  int status = 0;
  // With WNOHANG the call returns 0 while the child runs. The status can be collected only once,
  // so it is kept for later waitFor() calls.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    exited_ = true;
    status_ = status;
  }
  return !exited_;
}

std::optional<int> Child::waitFor(std::chrono::milliseconds timeout) {
  eventually([&] { return !running(); }, timeout);
  if (!exited_) return std::nullopt;
  return status_;
}

void Child::stop(int signal) {
  using namespace std::chrono_literals;
  if (!running()) return;
  ::kill(pid_, signal);
  // This tests whether a status came back, not its value: a child that exited with status 0 counts
  // as ended.
  if (!waitFor(5s)) {
    ::kill(pid_, SIGKILL);
    waitFor(5s);
  }
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace testing_support
