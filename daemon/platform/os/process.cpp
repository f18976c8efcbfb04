/*
 * Process-wide signal, exit, scheduling, restart and output helpers. Termination is handled in one
 * watcher thread, which takes the signal synchronously and so can run ordinary code in the
 * callback. The restart replaces the process image in place, and its failure path puts back the
 * signal mask and library path it changed.
 */
#include "platform/os/process.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

void ignoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void restoreTerminationSignals() {
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
}

void endOnTerminationSignalAfter(void (*beforeExit)()) {
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGINT);
  sigaddset(&termination, SIGTERM);
  ::pthread_sigmask(SIG_BLOCK, &termination, nullptr);
  // Lives until the process ends, which is what it is there for.
  static auto* watcher = new std::thread([termination, beforeExit] {
    int number = 0;
    // sigwait returns an error number rather than setting errno; anything but 0 means no signal
    // was taken, so the wait starts again.
    while (::sigwait(&termination, &number) != 0) {
    }
    beforeExit();
    ::signal(number, SIG_DFL);
    // raise targets the calling thread, so unblocking the signal here is enough for it to be
    // delivered. The default action must already be set by then, or an ignored signal would end
    // nothing.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, number);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(number);
    ::_exit(128 + number);  // not reached: the default action ends the process
  });
  (void)watcher;
}

void exitProcess(int status) {
  std::fflush(stdout);
  ::_exit(status);
}

void raiseCurrentThreadTimingPriority() {
  ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
  ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);  // may fail: fine
}

bool restartWithLibraryFolderFirst(const std::string& folder, std::string& error) {
  // The arguments as the kernel keeps them, NUL-separated; a few kilobytes at
  // most for this program, bounded anyway.
  constexpr std::streamsize kMostArgumentBytes = 64 * 1024;
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  std::string text(static_cast<size_t>(kMostArgumentBytes), '\0');
  file.read(text.data(), kMostArgumentBytes);
  text.resize(static_cast<size_t>(file.gcount()));
  // A completely filled buffer may hold a cut-off argument list, so it is refused like an empty
  // one.
  if (text.empty() || file.gcount() == kMostArgumentBytes) {
    error = "cannot read /proc/self/cmdline";
    return false;
  }
  std::vector<char*> arguments;
  // For "a\0-b\0" (5 bytes) the starts are 0 and 2; the next would be 5, the size, which ends the
  // loop. The pointers lead into text, so it must not change before execv.
  for (size_t start = 0; start < text.size(); start = text.find('\0', start) + 1) {
    arguments.push_back(text.data() + start);
  }
  arguments.push_back(nullptr);

  const char* given = std::getenv("LD_LIBRARY_PATH");
  // Copied because setenv below may invalidate the pointer from getenv, and the failure path needs
  // the old value.
  const std::optional<std::string> before =
      given != nullptr ? std::optional<std::string>(given) : std::nullopt;
  // No colon is added after the folder when the old value is empty: the dynamic loader reads an
  // empty entry as the current directory.
  const std::string path = before && !before->empty() ? folder + ":" + *before : folder;
  if (::setenv("LD_LIBRARY_PATH", path.c_str(), 1) != 0) {
    error = std::strerror(errno);
    return false;
  }
  // A blocked mask survives execv, hence the unblocking before it.
  sigset_t termination;
  sigemptyset(&termination);
  sigaddset(&termination, SIGINT);
  sigaddset(&termination, SIGTERM);
  sigset_t blocked;
  ::pthread_sigmask(SIG_UNBLOCK, &termination, &blocked);
  ::execv("/proc/self/exe", arguments.data());
  // Saved first, since the calls that undo the changes may overwrite errno.
  error = std::strerror(errno);
  ::pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
  if (before) {
    ::setenv("LD_LIBRARY_PATH", before->c_str(), 1);
  } else {
    ::unsetenv("LD_LIBRARY_PATH");
  }
  return false;
}

int currentProcessId() { return static_cast<int>(::getpid()); }

void writeStderr(std::string_view bytes) {
  writeAll(STDERR_FILENO, bytes);  // on failure there is nowhere left to report it
}

bool writeAll(int fd, std::string_view bytes) {
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  return true;
}
