#include "clipboard_owner.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <future>

namespace desktop::x11 {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLargestChunk = 256 * 1024;

// The parent leaves the connection it handed to the child open; kept
// reachable so leak checkers do not count it.
Display* connectionLeftToChild = nullptr;

}  // namespace

ClipboardOwner::ClipboardOwner(std::string displayName, bool offerLatin1)
    : displayName_(std::move(displayName)), offerLatin1_(offerLatin1) {}

ClipboardOwner::~ClipboardOwner() {
  stop();
  if (display_) {
    if (handedToChild_) {
      connectionLeftToChild = display_;
    } else {
      XCloseDisplay(display_);
    }
  }
  if (wakeRead_ >= 0) close(wakeRead_);
  if (wakeWrite_ >= 0) close(wakeWrite_);
}

bool ClipboardOwner::start() {
  if (thread_.joinable()) return true;
  if (handedToChild_) return false;
  if (!display_) {
    display_ = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
    if (!display_) return false;
    installXErrorHandler();
    atoms_ = SelectionAtoms::intern(display_);
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    // A reply must fit in one request; larger texts go by INCR.
    const size_t largestRequest = static_cast<size_t>(XMaxRequestSize(display_)) * 4;
    chunkSize_ = std::min(kLargestChunk, largestRequest - 1024);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wakeRead_ = fds[0];
    wakeWrite_ = fds[1];
  }
  stopping_ = false;
  thread_ = std::thread([this] { serve(false); });
  return true;
}

void ClipboardOwner::stop() {
  if (!thread_.joinable()) return;
  stopping_ = true;
  const char wake = 1;
  [[maybe_unused]] auto written = write(wakeWrite_, &wake, 1);
  thread_.join();
}

void ClipboardOwner::runOnOwnerThread(const std::function<void()>& task) {
  std::promise<void> done;
  auto finished = done.get_future();
  {
    std::lock_guard lock(tasksLock_);
    tasks_.push_back([&] {
      task();
      done.set_value();
    });
  }
  const char wake = 1;
  [[maybe_unused]] auto written = write(wakeWrite_, &wake, 1);
  finished.wait();
}

void ClipboardOwner::serve(bool untilTaken) {
  while (!stopping_) {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(tasksLock_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();

    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      handleEvent(event);
    }
    dropStaleTransfers();
    if (untilTaken && !owning_ && transfers_.empty()) return;

    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    poll(fds, 2, 200);
    char drain[64];
    while (read(wakeRead_, drain, sizeof drain) > 0) {
    }
  }
}

void ClipboardOwner::handleEvent(const XEvent& event) {
  switch (event.type) {
    case SelectionRequest:
      answerRequest(event.xselectionrequest);
      break;
    case SelectionClear:
      // A clear older than our latest ownership is the echo of our own
      // release, not a new owner.
      if (event.xselectionclear.selection == atoms_.clipboard &&
          event.xselectionclear.window == window_ &&
          event.xselectionclear.time >= ownedSince_) {
        owning_ = false;
      }
      break;
    case PropertyNotify:
      if (event.xproperty.state == PropertyDelete) continueTransfer(event.xproperty);
      break;
    case SelectionNotify:
      if (event.xselection.selection == atoms_.clipboardManager &&
          event.xselection.target == atoms_.saveTargets) {
        save_ = event.xselection.property != None ? SaveState::Saved : SaveState::Failed;
      }
      break;
    default:
      break;
  }
}

Time ClipboardOwner::serverTime() {
  XChangeProperty(display_, window_, atoms_.timestampProperty, XA_STRING, 8, PropModeAppend,
                  nullptr, 0);
  XEvent event;
  const bool stamped = waitForEvent(
      display_, event,
      [this](const XEvent& e) {
        return e.type == PropertyNotify && e.xproperty.window == window_ &&
               e.xproperty.atom == atoms_.timestampProperty;
      },
      Clock::now() + std::chrono::seconds(1));
  return stamped ? event.xproperty.time : CurrentTime;
}

bool ClipboardOwner::own(const std::string& text) {
  if (!start()) return false;
  {
    std::lock_guard lock(textLock_);
    text_ = std::make_shared<const std::string>(text);
  }
  bool owned = false;
  runOnOwnerThread([&] {
    const Time stamp = serverTime();
    if (stamp == CurrentTime) return;
    XSetSelectionOwner(display_, atoms_.clipboard, window_, stamp);
    if (XGetSelectionOwner(display_, atoms_.clipboard) == window_) {
      ownedSince_ = stamp;
      owning_ = true;
      owned = true;
    }
  });
  return owned;
}

void ClipboardOwner::release() {
  if (!thread_.joinable() || !owning_) return;
  runOnOwnerThread([&] {
    XSetSelectionOwner(display_, atoms_.clipboard, None, ownedSince_);
    XFlush(display_);
    owning_ = false;
  });
}

std::string ClipboardOwner::text() const {
  std::lock_guard lock(textLock_);
  return text_ ? *text_ : std::string();
}

}  // namespace desktop::x11
