#pragma once

#include <array>
#include <chrono>
#include <string>
#include <string_view>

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
