// Peer text on the daemon's log: the device, a phone peer or the hub may put
// terminal controls into a line (ESC sequences, CR), and the log goes to the
// terminal the daemon runs in. Only the log gets the escaped form; what goes
// to the device, MIDI, the DSP engine and the hub is left as it came.
#pragma once

#include <string>
#include <string_view>

// C0 controls other than TAB, and DEL, become `\x1b`-style escapes; C1
// controls (U+0080 to U+009F, two bytes in UTF-8) become `\u009b`-style
// escapes. With keepLineFeeds, LF stays as the separator of a block of lines.
std::string visibleControls(std::string_view text, bool keepLineFeeds = false);
