#pragma once

#include <string>

// Queues a device line for the hub's ingest endpoint (G1 lines only).
void forward(const std::string& line);
// Starts the forwarder's timer (every 0.15 s on fwdQueue).
void startForwarder();

// Passes a G1 line on to the DSP engine; returns at once.
void forwardToDSP(const std::string& line);
