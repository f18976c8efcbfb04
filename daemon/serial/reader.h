#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// A line longer than this is dropped whole, LF included: the device never
// gets a half line handled.
inline constexpr size_t kReadBufCap = 64 * 1024;

using LineSink = std::function<void(const std::string&)>;

// Appends the bytes to the read buffer and hands every complete line,
// decoded, trimmed and resynchronised, to the sink in arrival order.
void cutLines(std::string_view bytes, const LineSink& sink);

// One read from the open port; its lines go to the sink (the program's wiring
// hands them to handleLine, then forward). End of data drops the port's
// handles and pauses 0.5 s.
void readStepInto(const LineSink& sink);
