// The phone control doors: a TCP port on the loopback address for
// long-lived clients such as a phone bridge, and a local socket for the
// same user's scripts. Both take the device's command lines, one per LF,
// and only from the daemon's own user.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/stream_listener.h"

// The phone control's part of the process-wide state: a record created at
// start-up and never destroyed.
struct PhoneControlState {
  std::string phoneHost = "127.0.0.1";  // set before the listeners start
  int phonePort = 9001;
  // The local socket's folder; empty: $XDG_RUNTIME_DIR/zembrad-serial-midi.
  std::string phoneSocketFolder;
};

extern PhoneControlState& phoneControl;

// Opens the doors that are not open yet, for the life of the process, each
// handing its lines to onLine, and says for each whether it listens or
// why not: TCP on phoneControl's host and port, and the local socket
// phone.sock in phoneControl's folder (by default
// $XDG_RUNTIME_DIR/zembrad-serial-midi). The daemon runs on without a door
// that cannot be opened.
void startPhoneListeners(std::function<void(const std::string&)> onLine);

// Hands every complete line in the buffer, decoded and trimmed, to onLine
// and keeps the start of a line whose LF has not arrived. A CR before the
// LF goes with it. False when a line looks like HTTP: then neither it nor
// anything after it is handed on, and the warning names the door.
bool takePhoneLines(std::string& buffer, const std::function<void(const std::string&)>& onLine,
                    std::string_view door);

// The TCP door on host:port (port 0 picks a free one); the listener stops
// accepting when it is destroyed. At most 8 connections are open at once,
// and only a peer the kernel names as the daemon's own user is admitted:
// any other, also one gone before it is looked at (its owner unknown), is
// closed at once whatever it sent, with a line in the log at most once a
// second.
StreamListener::Outcome startPhoneListenerOn(const std::string& host, int port,
                                             std::function<void(const std::string&)> onLine);

// The local door: the socket phone.sock in folder, which only the daemon's
// user can reach (the folder 0700, the socket 0600), whose peer's user the
// kernel records at connect. Limits and handling as on the TCP door.
StreamListener::Outcome startLocalPhoneListenerIn(const std::string& folder,
                                                  std::function<void(const std::string&)> onLine);

// $XDG_RUNTIME_DIR/zembrad-serial-midi; none when XDG_RUNTIME_DIR is unset
// or not an absolute path.
std::optional<std::string> phoneSocketFolderFromEnvironment();

// Lines that only an HTTP client sends. A web page can make the browser
// post to the phone port without reading the answer; its request line and
// headers give it away before the body's lines are reached.
// True for a request line ("METHOD target HTTP/1.1" with a method of
// letters only, a trailing CR allowed)
// or a header line beginning "Host:" in any case. Blanks and tabs around the
// line are ignored.
bool looksLikeHttp(std::string_view line);
