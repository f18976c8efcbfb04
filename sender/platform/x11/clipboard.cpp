#include "clipboard.h"

#include "clipboard_reader.h"

namespace desktop::x11 {

namespace {
// An owner that takes longer than this for one reply is treated as gone.
constexpr auto kOwnerPatience = std::chrono::milliseconds(1000);
}  // namespace

Clipboard::Clipboard(Display* display, const std::string& displayName, bool offerLatin1)
    : display_(display),
      requestor_(XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0)),
      atoms_(SelectionAtoms::intern(display)),
      owner_(displayName, offerLatin1) {
  XSelectInput(display_, requestor_, PropertyChangeMask);
}

Clipboard::~Clipboard() { XDestroyWindow(display_, requestor_); }

bool Clipboard::weOwn() {
  // The owner thread may not have heard yet that another client took over.
  return owner_.owns() && XGetSelectionOwner(display_, atoms_.clipboard) == owner_.window();
}

std::optional<std::string> Clipboard::readText() {
  // Asking ourselves through the server would only make the owner thread
  // answer what we already know.
  if (weOwn()) return owner_.text();
  return readClipboardText(display_, requestor_, atoms_, kOwnerPatience);
}

void Clipboard::clear() {
  if (weOwn()) {
    owner_.release();
    return;
  }
  XSetSelectionOwner(display_, atoms_.clipboard, None, CurrentTime);
  XSync(display_, False);
}

bool Clipboard::writeText(const std::string& text) { return owner_.own(text); }

}  // namespace desktop::x11
