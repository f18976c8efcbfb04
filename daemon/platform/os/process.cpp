#include "platform/os/process.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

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
    while (::sigwait(&termination, &number) != 0) {
    }
    beforeExit();
    ::signal(number, SIG_DFL);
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

int currentProcessId() { return static_cast<int>(::getpid()); }
