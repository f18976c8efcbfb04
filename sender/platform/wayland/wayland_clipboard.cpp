/*
 * Reads and writes the Wayland clipboard by running wl-paste or wl-copy as a child process joined
 * by a pipe. Both directions fix one deadline at the start and share it between moving the text
 * and waiting for the exit status. A call succeeds when the text went through whole and the tool
 * exited with 0. The child is reaped on either outcome, so no zombie stays behind.
 */
#include "wayland_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

extern char** environ;

namespace desktop::wayland {

namespace {

// As large as a prompt can sensibly be.
constexpr size_t kMaxText = 64 * 1024 * 1024;

struct Spawned {
  pid_t pid = -1;
  int input = -1;   // the child's standard input, or -1
  int output = -1;  // the child's standard output, or -1
};

// Runs a tool found on PATH; standard error is discarded.
Spawned spawnTool(std::vector<std::string> argv, bool withInput, bool withOutput) {
  Spawned child;
  int in[2] = {-1, -1};
  int out[2] = {-1, -1};
  // Close-on-exec keeps the pipe ends themselves out of the tool; the copies that dup2 makes on
  // descriptors 0 and 1 lose that flag and survive the exec.
  if (withInput && pipe2(in, O_CLOEXEC) != 0) return child;
  if (withOutput && pipe2(out, O_CLOEXEC) != 0) {
    if (withInput) close(in[0]), close(in[1]);
    return child;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (withInput)
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (withOutput)
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  else
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> pointers;
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  pid_t pid = -1;
  const bool spawned =
      posix_spawnp(&pid, pointers[0], &actions, nullptr, pointers.data(), environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  if (withInput) close(in[0]);
  // If the parent kept this write end open, reading from the tool would never reach end of file.
  if (withOutput) close(out[1]);
  if (!spawned) {
    if (withInput) close(in[1]);
    if (withOutput) close(out[0]);
    return child;
  }
  child.pid = pid;
  child.input = withInput ? in[1] : -1;
  child.output = withOutput ? out[0] : -1;
  return child;
}

// The exit status within the deadline; the child is killed when late.
std::optional<int> reap(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    // A tool ended by a signal has no exit status and counts as none, like a late one.
    if (done == pid)
      return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    if (done < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // SIGKILL cannot be ignored, so this blocking wait is short; it collects the killed child.
      waitpid(pid, &status, 0);
      return std::nullopt;
    }
    usleep(2000);
  }
}

int remainingMs(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // Clamped at 0 because poll takes a negative timeout as waiting without end.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::optional<std::string> readWaylandClipboard(std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  Spawned child = spawnTool({"wl-paste", "-n", "-t", "text/plain;charset=utf-8"}, false, true);
  if (child.pid < 0) return std::nullopt;
  std::string text;
  bool complete = false;
  char buffer[65536];
  for (;;) {
    pollfd ready{child.output, POLLIN, 0};
    if (poll(&ready, 1, remainingMs(deadline)) <= 0) break;
    const ssize_t n = read(child.output, buffer, sizeof buffer);
    // End of file is the one sign that the text is whole; a timeout, an error or an oversized text
    // leaves the flag false.
    if (n == 0) {
      complete = true;
      break;
    }
    if (n < 0 || text.size() + static_cast<size_t>(n) > kMaxText) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  close(child.output);
  // An incomplete read makes the deadline now, so a tool still running is killed at once.
  const auto status = reap(child.pid, complete ? deadline : std::chrono::steady_clock::now());
  if (!complete || status != 0 || text.empty()) return std::nullopt;
  return text;
}

bool writeWaylandClipboard(const std::string& text, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // wl-copy forks a server that keeps the text after the parent exits.
  Spawned child = spawnTool({"wl-copy", "-t", "text/plain;charset=utf-8"}, true, false);
  if (child.pid < 0) return false;
  // With the signal ignored, a tool that exits early makes write fail with an error instead of
  // ending this process.
  signal(SIGPIPE, SIG_IGN);
  size_t written = 0;
  while (written < text.size()) {
    pollfd ready{child.input, POLLOUT, 0};
    if (poll(&ready, 1, remainingMs(deadline)) <= 0) break;
    const ssize_t n = write(child.input, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // Closing the pipe is the end of file that tells wl-copy the text is finished, so it must come
  // before the wait.
  close(child.input);
  const auto status =
      reap(child.pid, written == text.size() ? deadline : std::chrono::steady_clock::now());
  return written == text.size() && status == 0;
}

}  // namespace desktop::wayland
