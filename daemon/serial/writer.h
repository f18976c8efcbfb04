// Text for the device: the writer that queues it and writes it on its own
// queue, within a deadline and a cap, and the device commands whose effect
// is text for the device.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

// A device that stops reading must not hold the daemon up or make it grow:
// each text gets this long to reach the device, and at most this much text
// waits for it in all.
inline constexpr auto kDeviceWriteDeadline = std::chrono::seconds(2);
inline constexpr size_t kDeviceTextCap = 256 * 1024;

// Queues text (one or more complete lines, each ending in LF) for the
// device. Returns at once; writes happen on serialWriteQueue in call order.
// A text that does not fit under the cap, or that the device does not take
// in time, is dropped whole and counted; the log says when dropping starts
// and, with the count, when writes flow again.
void writeSerial(const std::string& text);

// Whether the text of device lines may reach the log: ZEMBRAD_DEBUG_SERIAL
// is exactly "1", looked up on every call. Then every dashboard line and
// relay written is logged whole behind "[to-device] "; otherwise only the
// kinds of its lines, when they change (deviceTextSummaryLine, in reader.h).
bool deviceTextInLog();

// Bytes of device text queued and not yet written.
size_t deviceTextWaiting();

// The device commands whose effect is text for the device. Called by
// handleLine with the interpreter lock held.
// NP, SESS, AG, DETAIL and NET: dashboard lines the phone or the device
// sends back to the device unchanged. The line without its "G1 " goes to
// the device.
void relayToDevice(const std::string& line);

// RAW: the words after RAW, joined by single spaces, go to the device as
// one line; fewer than two words send nothing.
void handleRawCommand(const std::vector<std::string>& pieces);
