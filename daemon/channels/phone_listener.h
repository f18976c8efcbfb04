#pragma once

#include <functional>
#include <memory>
#include <string>

class TcpListener;

// Starts the phone control listener on the loopback address, handing each
// received line to onLine. False when the listener cannot be created (the
// daemon then runs without phone control).
bool startPhoneListener(std::function<void(const std::string&)> onLine);

// The listener itself, handing each received line to onLine; null when it
// cannot be created. Port 0 picks a free port. The listener stops accepting
// when the returned object is destroyed.
std::unique_ptr<TcpListener> startPhoneListenerOn(const std::string& host, int port,
                                                  std::function<void(const std::string&)> onLine);
