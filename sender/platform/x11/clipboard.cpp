/*
 * Reads the X11 CLIPBOARD from other clients and serves our own text to them. Reading runs on the
 * caller's connection: the owner stores its answer in a property of the requestor window, from
 * where it is taken whole or chunk by chunk. Serving runs on a second connection with a thread of
 * its own, which callers reach through queued tasks and a wake pipe. Ownership must be taken
 * before anything is served. The hand-off comes last: it stops the thread, unless it was not
 * running, and may leave a forked child serving the text.
 */
#include "clipboard.h"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>

namespace desktop::x11 {

// A Latin-1 byte is its own code point, so those from 0x80 up become two bytes: 0xE9 gives 0xC0 |
// 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string latin1ToUtf8(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Characters beyond Latin-1 become one question mark each, however many bytes they take. C3 A9
// gives (3 << 6) | 0x29 = 0xE9, while the three bytes of a euro sign give a single '?'.
std::string utf8ToLatin1(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t length = lead < 0x80           ? 1
                          : (lead >> 5) == 0x6  ? 2
                          : (lead >> 4) == 0xE  ? 3
                          : (lead >> 3) == 0x1E ? 4
                                                : 0;
    // A stray continuation byte or a sequence cut off by the end costs one '?' and one byte, so
    // the loop moves on and never reads past the end.
    if (length == 0 || i + length > utf8.size()) {
      out.push_back('?');
      ++i;
      continue;
    }
    if (length == 1) {
      out.push_back(static_cast<char>(lead));
    } else if (length == 2 && lead <= 0xC3) {
      out.push_back(static_cast<char>(((lead & 0x1F) << 6) |
                                      (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
    } else {
      out.push_back('?');
    }
    i += length;
  }
  return out;
}

namespace {

struct PropertyValue {
  Atom type = None;
  std::string bytes;
};

// Reads the whole property and deletes it (the deletion is what moves an
// INCR transfer on).
std::optional<PropertyValue> takeProperty(Display* display, Window window, Atom property) {
  PropertyValue value;
  // Counted in 4-byte units, as the server does. One read asks for up to 1 << 20 units, which is 4
  // MiB, so 10 MiB of text is read at offsets 0, 1048576 and 2097152.
  long offset = 0;
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, offset, 1 << 20, False, AnyPropertyType,
                           &type, &format, &count, &remaining, &data) != Success) {
      return std::nullopt;
    }
    // No type means the property does not exist, which differs from one that exists with no bytes:
    // the latter is returned as an empty value and ends an INCR transfer.
    if (type == None) {
      if (data) XFree(data);
      return std::nullopt;
    }
    value.type = type;
    // Xlib hands out 32-bit items as longs, 8 bytes each on 64-bit Linux, so the size in memory
    // differs from the size the offset counts.
    const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (data) {
      value.bytes.append(reinterpret_cast<const char*>(data), count * unit);
      XFree(data);
    }
    // Offsets count 32-bit units whatever the format.
    offset += static_cast<long>(count * (format == 32 ? 4 : format == 16 ? 2 : 1) / 4);
    if (remaining == 0) break;
  }
  XDeleteProperty(display, window, property);
  return value;
}

bool isNewValueOf(const XEvent& event, Window window, Atom property) {
  return event.type == PropertyNotify && event.xproperty.window == window &&
         event.xproperty.atom == property && event.xproperty.state == PropertyNewValue;
}

// Taking the INCR announcement already deleted the property, which asks the owner for the first
// chunk. Each chunk taken here asks for the next in the same way. The patience starts anew with
// each wait, so it bounds the owner's silence and not the whole transfer.
std::optional<std::string> receiveIncrementally(Display* display, Window requestor,
                                                const SelectionAtoms& atoms,
                                                std::chrono::milliseconds patience) {
  std::string text;
  for (;;) {
    XEvent event;
    const bool arrived = waitForEvent(
        display, event,
        [&](const XEvent& e) { return isNewValueOf(e, requestor, atoms.transferProperty); },
        std::chrono::steady_clock::now() + patience);
    if (!arrived) return std::nullopt;
    const auto chunk = takeProperty(display, requestor, atoms.transferProperty);
    if (!chunk) continue;  // a notification for a value we already took
    if (chunk->bytes.empty()) return text;
    text += chunk->bytes;
  }
}

std::optional<std::string> convertTo(Display* display, Window requestor,
                                     const SelectionAtoms& atoms, Atom target,
                                     std::chrono::milliseconds patience, bool& ownerAnswered) {
  ownerAnswered = false;
  // Removes what an earlier conversion may have left, so that it cannot be taken for this answer.
  XDeleteProperty(display, requestor, atoms.transferProperty);
  XConvertSelection(display, atoms.clipboard, target, atoms.transferProperty, requestor,
                    CurrentTime);
  XEvent event;
  const bool notified = waitForEvent(
      display, event,
      [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == requestor &&
               e.xselection.selection == atoms.clipboard;
      },
      std::chrono::steady_clock::now() + patience);
  if (!notified) return std::nullopt;
  // Set for a refusal too: the caller tries another target after a refusal, but gives up on an
  // owner that stays silent.
  ownerAnswered = true;
  if (event.xselection.property == None) return std::nullopt;

  // Notifications of the value the owner just stored are stale by now.
  XEvent stale;
  while (XCheckTypedWindowEvent(display, requestor, PropertyNotify, &stale)) {
  }
  auto value = takeProperty(display, requestor, atoms.transferProperty);
  if (!value) return std::nullopt;
  // The type INCR means the property held an announcement and not the text, so its bytes are
  // dropped.
  if (value->type == atoms.incr) {
    return receiveIncrementally(display, requestor, atoms, patience);
  }
  return std::move(value->bytes);
}

}  // namespace

std::optional<std::string> readClipboardText(Display* display, Window requestor,
                                             const SelectionAtoms& atoms,
                                             std::chrono::milliseconds patience) {
  if (XGetSelectionOwner(display, atoms.clipboard) == None) return std::nullopt;
  // UTF-8 targets come first because STRING carries Latin-1, which cannot hold most characters.
  for (Atom target : {atoms.utf8String, atoms.textPlainUtf8, atoms.string}) {
    bool ownerAnswered = false;
    auto text = convertTo(display, requestor, atoms, target, patience, ownerAnswered);
    if (text) return target == atoms.string ? latin1ToUtf8(*text) : std::move(*text);
    // Asking a silent owner for the remaining targets would spend the patience up to three times.
    if (!ownerAnswered) return std::nullopt;
  }
  return std::nullopt;
}

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLargestChunk = 256 * 1024;

// The parent leaves the connection it handed to the child open; kept
// reachable so leak checkers do not count it.
Display* connectionLeftToChild = nullptr;

}  // namespace

// Neither a connection nor a thread is made here; the first start() does that, so an owner that
// never holds text costs little.
ClipboardOwner::ClipboardOwner(std::string displayName, bool offerLatin1)
    : displayName_(std::move(displayName)), offerLatin1_(offerLatin1) {}

ClipboardOwner::~ClipboardOwner() {
  stop();
  if (display_) {
    // XCloseDisplay would send requests of its own over the socket the child is now using.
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
  // A running thread makes this a no-op, so own() can call it each time. After stop() the thread
  // starts again on the same connection, window and pipe.
  if (thread_.joinable()) return true;
  // The child speaks on this connection now, and two processes using it would mix up their
  // requests and replies.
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
    // XMaxRequestSize counts 4-byte units, and 1024 bytes are left for the request's own fields. A
    // limit of 65535 units is 262140 bytes and gives chunks of 261116.
    chunkSize_ = std::min(kLargestChunk, largestRequest - 1024);
    int fds[2];
    // Non-blocking on both ends: serve() drains the pipe until a read fails, and a caller's wake
    // never waits on a full pipe.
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
  // Set before the wake byte, so the thread finds the flag when poll returns and does not sleep
  // for another round.
  stopping_ = true;
  const char wake = 1;
  [[maybe_unused]] auto written = write(wakeWrite_, &wake, 1);
  thread_.join();
}

// Queues the task, wakes the thread and blocks until the task has run, which is why tasks may
// capture the caller's locals by reference. It needs a running thread, and calling it from the
// owner thread would wait for itself forever.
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

// The loop of the owner thread, and of the forked child with untilTaken set. Each round runs
// queued tasks, then handles X events, then drops stalled transfers, so the X connection is used
// from one thread while it runs.
void ClipboardOwner::serve(bool untilTaken) {
  while (!stopping_) {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(tasksLock_);
      // Swapped out under the lock and run outside it, so callers can queue more while a task
      // runs.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();

    // Xlib may already hold events in its own queue, which poll on the socket would not report, so
    // the queue is emptied before sleeping.
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      handleEvent(event);
    }
    dropStaleTransfers();
    // Losing the selection is not enough to leave: a client in the middle of an INCR transfer
    // still gets its remaining chunks.
    if (untilTaken && !owning_ && transfers_.empty()) return;

    pollfd fds[2] = {{ConnectionNumber(display_), POLLIN, 0}, {wakeRead_, POLLIN, 0}};
    // The 200 ms limit lets stalled transfers expire even when neither the server nor a caller
    // wakes the loop.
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
          event.xselectionclear.window == window_ && event.xselectionclear.time >= ownedSince_) {
        owning_ = false;
      }
      break;
    case PropertyNotify:
      // A requestor deletes the property once it has read it, which is the request for its next
      // chunk.
      if (event.xproperty.state == PropertyDelete) continueTransfer(event.xproperty);
      break;
    case SelectionNotify:
      if (event.xselection.selection == atoms_.clipboardManager &&
          event.xselection.target == atoms_.saveTargets) {
        // The manager's reply to saveToManager(), which polls this state from the caller's thread.
        save_ = event.xselection.property != None ? SaveState::Saved : SaveState::Failed;
      }
      break;
    default:
      break;
  }
}

// Appending no bytes changes nothing but makes the server send a PropertyNotify stamped with its
// own time. CurrentTime stands for failure when that does not arrive within a second.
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
    // Stored before the selection is claimed, so the first request after the claim finds the text.
    text_ = std::make_shared<const std::string>(text);
  }
  bool owned = false;
  runOnOwnerThread([&] {
    const Time stamp = serverTime();
    // Without a real timestamp, requests and clears could not be ordered against this ownership,
    // so the claim is given up.
    if (stamp == CurrentTime) return;
    XSetSelectionOwner(display_, atoms_.clipboard, window_, stamp);
    // The server silently ignores a claim older than the current ownership, so the result has to
    // be asked for.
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
    // Uses the time of our own claim: if another client has taken the selection later, the server
    // ignores this and leaves that client's ownership alone.
    XSetSelectionOwner(display_, atoms_.clipboard, None, ownedSince_);
    XFlush(display_);
    owning_ = false;
  });
}

std::string ClipboardOwner::text() const {
  std::lock_guard lock(textLock_);
  return text_ ? *text_ : std::string();
}

// Answering the requests of a client that pastes: the targets offered, MULTIPLE,
// and texts too large for one reply sent in INCR chunks.
namespace {

using Clock = std::chrono::steady_clock;

// A requestor that stops deleting the property has gone away or given up.
constexpr auto kTransferPatience = std::chrono::seconds(5);

}  // namespace

bool ClipboardOwner::convertTarget(Window requestor, Atom property, Atom target) {
  if (target == atoms_.targets) {
    const Atom targets[] = {atoms_.targets,    atoms_.timestamp,     atoms_.multiple,
                            atoms_.utf8String, atoms_.textPlainUtf8, atoms_.string};
    // STRING must stay last in the list, since leaving out Latin-1 just shortens the count from 6
    // to 5.
    const int count = static_cast<int>(std::size(targets)) - (offerLatin1_ ? 0 : 1);
    XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(targets), count);
    return true;
  }
  if (target == atoms_.timestamp) {
    // Xlib expects format-32 data as an array of longs, hence the copy into one.
    const long stamp = static_cast<long>(ownedSince_);
    XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&stamp), 1);
    return true;
  }
  if (target == atoms_.utf8String || target == atoms_.textPlainUtf8 ||
      (target == atoms_.string && offerLatin1_)) {
    return sendText(requestor, property, target);
  }
  return false;  // rich-text and other targets are refused
}

// MULTIPLE (clipboard managers save with it): the property holds pairs of
// target and property; each is converted, and a refused one's property
// becomes None.
bool ClipboardOwner::convertMultiple(Window requestor, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display_, requestor, property, 0, 1 << 16, False, AnyPropertyType, &type,
                         &format, &count, &remaining, &data) != Success ||
      !data || format != 32) {
    if (data) XFree(data);
    return false;
  }
  std::vector<Atom> pairs(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
  XFree(data);
  // Stepping by pairs ignores an odd atom at the end. A MULTIPLE inside a MULTIPLE is refused,
  // which keeps the conversion from nesting.
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (pairs[i] == atoms_.multiple || pairs[i + 1] == None ||
        !convertTarget(requestor, pairs[i + 1], pairs[i])) {
      pairs[i + 1] = None;
    }
  }
  XChangeProperty(display_, requestor, property, type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(pairs.data()),
                  static_cast<int>(pairs.size()));
  return true;
}

void ClipboardOwner::answerRequest(const XSelectionRequestEvent& request) {
  // Obsolete requestors name no property; the target then serves as one.
  const Atom property = request.property != None ? request.property : request.target;
  // A request stamped before our claim was meant for an earlier owner. With ownership since 5000,
  // one stamped 4900 is refused, while 5000 or CurrentTime is answered.
  const bool current = request.time == CurrentTime || request.time >= ownedSince_;
  bool answered = false;
  if (request.selection == atoms_.clipboard && owning_ && current) {
    answered = request.target == atoms_.multiple
                   ? request.property != None && convertMultiple(request.requestor, property)
                   : convertTarget(request.requestor, property, request.target);
  }
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = display_;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = answered ? property : None;
  reply.xselection.time = request.time;
  // Sent after the property is filled, because the requestor reads it as soon as this arrives.
  // Refusals are sent too, with property None, so the requestor need not wait for a timeout.
  XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  XFlush(display_);
}

bool ClipboardOwner::sendText(Window requestor, Atom property, Atom target) {
  // Copies the shared pointer under the lock. A transfer keeps its own text to the end even if
  // own() replaces it meanwhile.
  auto data = [this] {
    std::lock_guard lock(textLock_);
    return text_;
  }();
  if (!data) return false;
  if (target == atoms_.string) data = std::make_shared<const std::string>(utf8ToLatin1(*data));

  if (data->size() <= chunkSize_) {
    XChangeProperty(display_, requestor, property, target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data->data()),
                    static_cast<int>(data->size()));
    return true;
  }
  // INCR: announce the size, then one chunk each time the requestor deletes
  // the property.
  std::erase_if(transfers_, [&](const auto& t) {
    // An older transfer to the same window and property would be found first by continueTransfer
    // and send its text instead.
    return t->requestor == requestor && t->property == property;
  });
  // Selected before the announcement goes out; otherwise the deletion that asks for the first
  // chunk could pass unseen and the transfer would stall.
  XSelectInput(display_, requestor, PropertyChangeMask);
  const long size = static_cast<long>(data->size());
  XChangeProperty(display_, requestor, property, atoms_.incr, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  transfers_.push_back(std::make_unique<Transfer>(
      Transfer{requestor, property, target, std::move(data), 0, Clock::now()}));
  return true;
}

// Sends the next chunk for a deleted property. With 600000 bytes and chunks of 261116, the
// deletions bring 261116, 261116, 77768 and then 0 bytes; that last empty one tells the requestor
// the text is complete.
void ClipboardOwner::continueTransfer(const XPropertyEvent& event) {
  auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& t) {
    return t->requestor == event.window && t->property == event.atom;
  });
  if (it == transfers_.end()) return;
  Transfer& transfer = **it;
  const size_t length = std::min(chunkSize_, transfer.data->size() - transfer.offset);
  XChangeProperty(display_, transfer.requestor, transfer.property, transfer.type, 8,
                  PropModeReplace,
                  reinterpret_cast<const unsigned char*>(transfer.data->data() + transfer.offset),
                  static_cast<int>(length));
  transfer.offset += length;
  transfer.lastActivity = Clock::now();
  if (length == 0) {  // the empty chunk that ends the transfer has gone out
    XSelectInput(display_, transfer.requestor, NoEventMask);
    transfers_.erase(it);
  }
  XFlush(display_);
}

// Also lets a forked child leave: serve(true) does not return while a transfer is still listed.
void ClipboardOwner::dropStaleTransfers() {
  const auto now = Clock::now();
  std::erase_if(transfers_,
                [&](const auto& t) { return now - t->lastActivity > kTransferPatience; });
}

// Keeping the text available after the sender exits: a clipboard manager
// saves it, or a forked child serves it until another client takes it.
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kManagerPatience = std::chrono::seconds(2);

// Closes the gaps between the kept descriptors from 3 up. Keeping 5, 7 and 8 closes 3 to 4, then
// 6, then 9 and above. Sorting makes one pass enough, and negative or standard descriptors are
// skipped.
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
    // Set on the owner thread before the request goes out, so the manager's reply cannot be
    // overwritten by it.
    save_ = SaveState::Waiting;
    XConvertSelection(display_, atoms_.clipboardManager, atoms_.saveTargets,
                      atoms_.transferProperty, window_, CurrentTime);
    XFlush(display_);
  });
  if (!managerRuns) return false;
  // The manager asks us for the targets and the text meanwhile; the owner
  // thread answers.
  const auto deadline = Clock::now() + kManagerPatience;
  // The wait stays on the caller's thread, since a task blocking the owner thread would keep it
  // from answering the manager. A refusal ends the wait early, and a timeout counts as not saved.
  while (save_ == SaveState::Waiting && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return save_ == SaveState::Saved;
}

void ClipboardOwner::handOff() {
  if (!thread_.joinable()) return;
  // Ownership is checked again after the attempt, because another client may have copied something
  // during those two seconds.
  if (owning_ && !saveToManager() && owning_) {
    serveInChild();
    return;
  }
  // Saved by the manager, or taken by another client: nothing left to serve.
  stop();
}

void ClipboardOwner::serveInChild() {
  // fork copies just the calling thread, so the owner thread must have ended first, leaving the
  // connection and its locks at rest for the child.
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
  // A lost X server ends the child quietly, without the exit handlers it inherited from the
  // parent.
  XSetIOErrorHandler([](Display*) -> int { _exit(0); });
  // The stop() above left this set, and serve() would return at once.
  stopping_ = false;
  serve(true);
  // Returning instead would carry on the parent's program in the child.
  _exit(0);
}

namespace {
// An owner that takes longer than this for one reply is treated as gone.
constexpr auto kOwnerPatience = std::chrono::milliseconds(1000);
}  // namespace

Clipboard::Clipboard(Display* display, const std::string& displayName, bool offerLatin1)
    : display_(display),
      requestor_(XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)),
      atoms_(SelectionAtoms::intern(display)),
      owner_(displayName, offerLatin1) {
  XSelectInput(display_, requestor_, PropertyChangeMask);
}

Clipboard::~Clipboard() { XDestroyWindow(display_, requestor_); }

// Window ids are valid across the server, so the owner's window can be compared over this other
// connection.
bool Clipboard::weOwn() {
  // The owner thread may not have heard yet that another client took over.
  return owner_.owns() && XGetSelectionOwner(display_, atoms_.clipboard) == owner_.window();
}

std::optional<std::string> Clipboard::readText() {
  // Asking ourselves through the server would only make the owner thread
  // answer what we already know.
  if (weOwn()) return owner_.text();
  return readClipboardText(display_, requestor_, atoms_, kOwnerPatience);
}

void Clipboard::clear() {
  if (weOwn()) {
    // Goes through the owner thread, so its ownership flag falls together with the selection.
    owner_.release();
    return;
  }
  XSetSelectionOwner(display_, atoms_.clipboard, None, CurrentTime);
  // Waits until the server has handled the change, so a read after this no longer sees the old
  // owner.
  XSync(display_, False);
}

bool Clipboard::writeText(const std::string& text) { return owner_.own(text); }

}  // namespace desktop::x11
