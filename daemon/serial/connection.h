// The serial device link: finding the device's path, opening and
// reopening it, and the link's state.
//
// The serial device link's part of the process-wide state: records created
// at start-up and never destroyed. Each open device has two handles with one
// owner each: the main thread reads through readPort, the writer writes
// through writePort (the device's write-only handle, or the read-write one
// when that could not be opened).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/log.h"
#include "platform/dispatch/dispatch.h"

class PortHandle;

// Touched by the main thread only (the serial loop and its steps).
struct SerialLinkState {
  std::string deviceDirectory = "/dev";  // where discovery looks; tests use their own
  std::string lastPort;
  std::shared_ptr<PortHandle> readPort;
  std::string readBuf;             // at most kReadBufCap bytes
  bool readBufOverflowed = false;  // dropping a line past the cap
  // A port whose connections end at once is reopened ever more slowly.
  std::chrono::steady_clock::time_point portOpenedAt;
  std::chrono::seconds reopenWait{0};
  std::chrono::steady_clock::time_point reopenNotBefore;
  bool portOpenStarved = false;  // the last open found no descriptor free
  // Whether the port on lastPort has delivered a line since it was opened: a
  // working device that is replugged quickly is no wedged one.
  bool portDeliveredLine = false;
  bool lastPortWasOpen = false;  // lastPort has been open since it became lastPort
  std::string openFailureSaid;   // the last "cannot open" line, said once until things change
  bool noPortSaid = false;       // what discovery looks for was said; cleared when it finds a path

  // Every field back to its first value, no port open; deviceDirectory, a
  // setting, stays.
  void reset();
};

struct DeviceWritesState {
  std::unique_ptr<dispatch::SerialQueue> serialWriteQueue;  // "zembrad.serial.write"
  // Device text queued and not yet written, and the texts dropped since
  // writes last flowed; taken by writeSerial's callers and the writer.
  std::mutex deviceTextLock;
  size_t deviceTextWaiting = 0;  // deviceTextLock; at most kDeviceTextCap bytes
  DropReport deviceTextDrops;    // deviceTextLock
  // A text the device took only part of before its deadline: the rest goes
  // first, so the device never sees half a line (serialWriteQueue only).
  std::weak_ptr<PortHandle> unfinishedPort;  // never keeps a port open by itself
  std::string unfinishedText;
  // The shape last said in the log for each kind of text written (keyed by
  // its first line's kind, so at most one entry per line kind).
  std::map<std::string, std::string> shapeSaid;
  // Replaced by the main thread, taken by the writer on serialWriteQueue
  // (which then keeps its handle until its write returns).
  std::mutex writePortLock;
  std::shared_ptr<PortHandle> writePort;  // writePortLock

  // As start-up leaves it: the queue made once, no port, no unfinished text,
  // no shape said.
  // The count of text waiting stays: writer jobs still queued take their
  // bytes off it.
  void reset();
};

extern SerialLinkState& serialLink;
extern DeviceWritesState& deviceWrites;

// The device's path: ZEMBRAD_PORT when set and non-empty, else the first
// "cu.usbmodem*" entry of the device directory (/dev) in byte order, else none.
std::optional<std::string> findPort();

// The same rule over any directory (tests use a temporary one).
std::optional<std::string> findPortIn(const std::string& directory);

// Opens the path when it is new, or when the port on it was lost while
// discovery kept reporting it (so a replugged device with a fixed path is
// found again), once the reopen wait has passed. Writes the connected
// message on success; a path that cannot be opened (or is no character
// device) is said once with the reason, and again when the reason changes.
void connectionStep(const std::string& path);

// The open port reported end of data.
void connectionEnded();

// The wait before the same path is opened again: a connection that ended
// within a second of opening without delivering a line doubles it (1, 2,
// 4 … 30 s); one that lasted, or that delivered a line (a working device
// replugged quickly), clears it.
std::chrono::seconds nextReopenWait(std::chrono::seconds previous,
                                    std::chrono::steady_clock::duration lasted, bool deliveredLine);

// How long a pass of the serial loop without an open port sleeps: a second,
// or less when the reopen wait ends sooner.
std::chrono::steady_clock::duration idlePassSleep();

// Discovery found no port: writes the port-gone message once.
void portGoneStep();

// The groups whose members may open serial ports: "dialout" on Debian, which
// the udev rule in packaging/ gives the device's node as well. Only these are
// named when an open is refused; another user's own group or "tty" is no
// group to join.
inline constexpr std::array<std::string_view, 1> kSerialGroups = {"dialout"};
bool isSerialGroup(std::string_view group);

// What the "Permission denied" line adds for a node of this group: how to
// join it, or nothing.
std::string accessAdvice(std::string_view group);
