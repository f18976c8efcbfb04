// The device's lines as they arrive: one read of the open port cut into
// lines for the program's sink, and what the log says of a text to the device.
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

// What the log says about a text written to the device when its content
// stays out of the log: the kinds of its lines and how many of each, never
// a field. Dashboard lines carry the hub's chat messages and the commands
// agents ask to run, which must not pile up in the journal.
// The kind of one line: its first word when it is one of the device's line
// kinds ("AG", "SESS", "STEP", "MSG", "END", "NP", "PERM", "NET", "DETAIL"),
// "PERM -" for the line that says no request waits, else "其他". Never
// anything of the line's fields.
std::string_view deviceLineKind(std::string_view line);

// The kinds of a text's lines in order, runs counted: "AG SESS×3 STEP×2 END
// NP". The same shape means the same kinds in the same numbers.
std::string deviceTextShape(std::string_view text);

// The log's line for a text of that shape: "[to-device] AG SESS×3 END NP（6
// 行，212 字节）".
std::string deviceTextSummaryLine(std::string_view text);
