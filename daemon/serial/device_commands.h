// The device commands whose effect is text for the device. Called by
// handleLine with the interpreter lock held.
#pragma once

#include <string>
#include <vector>

// NP, SESS, AG, DETAIL and NET: dashboard lines the phone or the device
// sends back to the device unchanged. The line without its "G1 " goes to
// the device.
void relayToDevice(const std::string& line);

// RAW: the words after RAW, joined by single spaces, go to the device as
// one line; fewer than two words send nothing.
void handleRawCommand(const std::vector<std::string>& pieces);
