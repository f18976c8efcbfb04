// The Wayland clipboard, for when XWayland's CLIPBOARD does not carry the
// text (no XWayland, or a native client's copy the compositor did not
// bridge). A Wayland client can touch the clipboard only while it has
// keyboard focus, which a program without a window never has, so this goes
// through wl-clipboard's tools, which solve that for the compositor at hand.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace desktop::wayland {

// The clipboard's plain text; none when empty, not text, too large, or the
// tool is missing or does not answer in time.
std::optional<std::string> readWaylandClipboard(std::chrono::milliseconds patience);

// Leaves the text on the clipboard (the tool stays behind serving it).
bool writeWaylandClipboard(const std::string& text, std::chrono::milliseconds patience);

}  // namespace desktop::wayland
