// The pasteboard on X11: the CLIPBOARD selection. Read on the caller's
// display (Latin-1 for STRING, UTF-8 for the rest), owned
// from a thread of its own that answers every requestor, and handed to the
// session's clipboard manager before the process ends.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/x11/x_events.h"

namespace desktop::x11 {

// The STRING selection target is ISO 8859-1; everything else here is UTF-8.
std::string latin1ToUtf8(const std::string& latin1);
// Characters beyond U+00FF (and malformed bytes) become '?'.
std::string utf8ToLatin1(const std::string& utf8);

// Reading the CLIPBOARD selection from another client, INCR included.
// Asks the selection's owner for its text as UTF8_STRING, then
// text/plain;charset=utf-8, then STRING, on behalf of `requestor` (a window
// of ours selecting PropertyChangeMask). None when there is no owner, no
// text target, or the owner stops answering for `patience`.
std::optional<std::string> readClipboardText(Display* display, Window requestor,
                                             const SelectionAtoms& atoms,
                                             std::chrono::milliseconds patience);

// Owning the CLIPBOARD selection: serving our text to whoever pastes it, and
// keeping it available after the sender exits.
//
// Threads: the owner thread alone uses the owner's Display. Other threads
// hand it work through runOnOwnerThread (guarded by tasksLock) and read the
// text through textLock. The hand-off at exit stops the thread first, so a
// forked child inherits a quiet connection and serves on its only thread.
class ClipboardOwner {
 public:
  // `offerLatin1`: also serve STRING. On a Wayland session the compositor
  // hands STRING to Wayland clients as plain text/plain, which some take
  // first and then get Latin-1 with every other character lost.
  explicit ClipboardOwner(std::string displayName, bool offerLatin1 = true);
  ~ClipboardOwner();
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  // Owns the selection with `text`, stamped with a real server time. False
  // when the display cannot be opened or the server refused the ownership.
  bool own(const std::string& text);
  // Gives the selection up when we own it.
  void release();
  // Whether we still own the selection (another client may have taken it).
  // (as far as the owner thread has heard: ask the server to be sure).
  bool owns() const { return owning_.load(); }
  // The window that owns the selection while we do; None before the first own().
  Window window() const { return window_; }
  std::string text() const;

  // Makes the text outlive this process: a clipboard manager saves it when
  // one runs (SAVE_TARGETS); otherwise a forked child keeps serving it until
  // another client takes the selection. Nothing to do when we do not own it.
  void handOff();

 private:
  // One INCR transfer in progress.
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::string> data;
    size_t offset = 0;
    std::chrono::steady_clock::time_point lastActivity;
  };

  // Lifecycle and the owner thread.
  bool start();
  void stop();
  void runOnOwnerThread(const std::function<void()>& task);
  void serve(bool forever);
  void handleEvent(const XEvent& event);
  Time serverTime();
  // Answering requests.
  void answerRequest(const XSelectionRequestEvent& request);
  bool convertTarget(Window requestor, Atom property, Atom target);
  bool convertMultiple(Window requestor, Atom property);
  bool sendText(Window requestor, Atom property, Atom target);
  void continueTransfer(const XPropertyEvent& event);
  void dropStaleTransfers();
  // The hand-off at exit.
  bool saveToManager();
  void serveInChild();

  const std::string displayName_;
  const bool offerLatin1_;
  Display* display_ = nullptr;
  Window window_ = None;
  SelectionAtoms atoms_{};
  Time ownedSince_ = CurrentTime;
  size_t chunkSize_ = 0;
  std::vector<std::unique_ptr<Transfer>> transfers_;  // owner thread only

  mutable std::mutex textLock_;  // guards text_
  std::shared_ptr<const std::string> text_;
  std::atomic<bool> owning_{false};

  std::mutex tasksLock_;  // guards tasks_
  std::vector<std::function<void()>> tasks_;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;

  enum class SaveState { Idle, Waiting, Saved, Failed };
  std::atomic<SaveState> save_{SaveState::Idle};
  bool handedToChild_ = false;
};

// The pasteboard on X11: the CLIPBOARD selection, read on the caller's
// display and owned from a thread of its own.
class Clipboard {
 public:
  // `display` is the caller's connection (used on the caller's thread only);
  // `displayName` names the server the owner thread connects to.
  // `offerLatin1` as for ClipboardOwner.
  Clipboard(Display* display, const std::string& displayName, bool offerLatin1 = true);
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  std::optional<std::string> readText();
  void clear();
  bool writeText(const std::string& text);
  void handOff() { owner_.handOff(); }

 private:
  bool weOwn();

  Display* display_;
  Window requestor_;
  SelectionAtoms atoms_;
  ClipboardOwner owner_;
};

}  // namespace desktop::x11
