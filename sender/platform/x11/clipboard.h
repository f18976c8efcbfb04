// The pasteboard on X11: the CLIPBOARD selection, read on the caller's
// display and owned from a thread of its own.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>

#include "clipboard_owner.h"
#include "x_events.h"

namespace desktop::x11 {

class Clipboard {
 public:
  // `display` is the caller's connection (used on the caller's thread only);
  // `displayName` names the server the owner thread connects to.
  // `offerLatin1` as for ClipboardOwner.
  Clipboard(Display* display, const std::string& displayName, bool offerLatin1 = true);
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  std::optional<std::string> readText();
  void clear();
  bool writeText(const std::string& text);
  void handOff() { owner_.handOff(); }

 private:
  bool weOwn();

  Display* display_;
  Window requestor_;
  SelectionAtoms atoms_;
  ClipboardOwner owner_;
};

}  // namespace desktop::x11
