// Keeping the text available after the sender exits: a clipboard manager
// saves it, or a forked child serves it until another client takes it.
#include "clipboard_owner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace desktop::x11 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kManagerPatience = std::chrono::seconds(2);

void closeDescriptorsExcept(std::vector<int> keep) {
  std::sort(keep.begin(), keep.end());
  unsigned first = 3;
  for (int fd : keep) {
    if (fd < 3) continue;
    if (static_cast<unsigned>(fd) > first) close_range(first, fd - 1, 0);
    first = fd + 1;
  }
  close_range(first, ~0U, 0);
}

}  // namespace

bool ClipboardOwner::saveToManager() {
  bool managerRuns = false;
  runOnOwnerThread([&] {
    if (XGetSelectionOwner(display_, atoms_.clipboardManager) == None) return;
    managerRuns = true;
    save_ = SaveState::Waiting;
    XConvertSelection(display_, atoms_.clipboardManager, atoms_.saveTargets,
                      atoms_.transferProperty, window_, CurrentTime);
    XFlush(display_);
  });
  if (!managerRuns) return false;
  // The manager asks us for the targets and the text meanwhile; the owner
  // thread answers.
  const auto deadline = Clock::now() + kManagerPatience;
  while (save_ == SaveState::Waiting && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return save_ == SaveState::Saved;
}

void ClipboardOwner::handOff() {
  if (!thread_.joinable()) return;
  if (owning_ && !saveToManager() && owning_) {
    serveInChild();
    return;
  }
  // Saved by the manager, or taken by another client: nothing left to serve.
  stop();
}

void ClipboardOwner::serveInChild() {
  stop();
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child != 0) {
    // Parent (or no child at all): the connection now belongs to the child.
    if (child > 0) handedToChild_ = true;
    return;
  }
  // The child: detached from the caller's session and its pipes, only the
  // owner's connection kept.
  setsid();
  const int devNull = open("/dev/null", O_RDWR);
  if (devNull >= 0) {
    dup2(devNull, 0);
    dup2(devNull, 1);
    dup2(devNull, 2);
  }
  closeDescriptorsExcept({ConnectionNumber(display_), wakeRead_, wakeWrite_});
  XSetIOErrorHandler([](Display*) -> int { _exit(0); });
  stopping_ = false;
  serve(true);
  _exit(0);
}

}  // namespace desktop::x11
