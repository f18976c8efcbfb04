// Text another process supplied (an application's or window's name, a bus's,
// a desktop's or an extension's error text), made safe for the terminal the
// sender's lines go to: a peer's escape sequences could retitle the window,
// clear the screen or forge further lines.
#pragma once

#include <string>
#include <string_view>

// C0 controls (line feeds and carriage returns included, tab kept) and DEL
// become `\x1b`-style escapes, C1 controls (U+0080 to U+009F) `\u009b`-style
// escapes, and each byte that starts no valid UTF-8 sequence `\xNN`. All
// else is kept as it is, so text that is already visible stays the same.
std::string terminalSafe(std::string_view text);
