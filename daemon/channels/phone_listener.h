#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TcpListener;

// Starts the phone control listener on the loopback address, handing each
// received line to onLine. False when the listener cannot be created (the
// daemon then runs without phone control).
bool startPhoneListener(std::function<void(const std::string&)> onLine);

// Hands every complete line in the buffer, decoded and trimmed, to onLine
// and keeps the start of a line whose LF has not arrived. False when a line
// looks like HTTP: then neither it nor anything after it is handed on.
bool takePhoneLines(std::string& buffer, const std::function<void(const std::string&)>& onLine);

// What a peer whose owner the kernel can no longer name may send: G1 lines
// other than PERM and ACTION (notes, controllers, transport, mixer, tempo,
// RAW and whatever else only the DSP engine reads).
bool onlyPlaysOrReachesDsp(std::string_view line);

// The listener itself, handing each received line to onLine; null when it
// cannot be created. Port 0 picks a free port. The listener stops accepting
// when the returned object is destroyed. It keeps at most 8 connections
// open and admits only peers of the daemon's own user; others are closed
// at once. A peer already gone when it is looked at (its owner unknown) is
// held to onlyPlaysOrReachesDsp.
std::unique_ptr<TcpListener> startPhoneListenerOn(const std::string& host, int port,
                                                  std::function<void(const std::string&)> onLine);
