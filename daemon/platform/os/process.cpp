#include "platform/os/process.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

void ignoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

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
