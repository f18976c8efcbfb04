// Owning the CLIPBOARD selection: serving our text to whoever pastes it, and
// keeping it available after the sender exits.
//
// Threads: the owner thread alone uses the owner's Display. Other threads
// hand it work through runOnOwnerThread (guarded by tasksLock) and read the
// text through textLock. The hand-off at exit stops the thread first, so a
// forked child inherits a quiet connection and serves on its only thread.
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

#include "x_events.h"

namespace desktop::x11 {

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
  // One INCR transfer in progress (clipboard_requests.cpp).
  struct Transfer {
    Window requestor;
    Atom property;
    Atom type;
    std::shared_ptr<const std::string> data;
    size_t offset = 0;
    std::chrono::steady_clock::time_point lastActivity;
  };

  // Lifecycle and the owner thread (clipboard_owner.cpp).
  bool start();
  void stop();
  void runOnOwnerThread(const std::function<void()>& task);
  void serve(bool forever);
  void handleEvent(const XEvent& event);
  Time serverTime();
  // Answering requests (clipboard_requests.cpp).
  void answerRequest(const XSelectionRequestEvent& request);
  bool convertTarget(Window requestor, Atom property, Atom target);
  bool convertMultiple(Window requestor, Atom property);
  bool sendText(Window requestor, Atom property, Atom target);
  void continueTransfer(const XPropertyEvent& event);
  void dropStaleTransfers();
  // The hand-off at exit (clipboard_handoff.cpp).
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

}  // namespace desktop::x11
