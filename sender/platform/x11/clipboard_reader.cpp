/*
 * Fetches the text another client holds in CLIPBOARD by having it write the text into a property
 * on our own window. readClipboardText tries the text targets in turn through convertTo, which
 * asks for one, waits for the owner's SelectionNotify and takes the property. A value of type INCR
 * sends it on to receiveIncrementally, which gathers chunks until an empty one. All of these steps
 * share transferProperty, so one conversion has to end before the next begins. Each wait gets a
 * fresh deadline, so `patience` bounds a silence and not the whole read.
 */
#include "clipboard_reader.h"

#include <X11/Xatom.h>

#include "text_encoding.h"

namespace desktop::x11 {

namespace {

struct PropertyValue {
  Atom type = None;
  std::string bytes;
};

// Reads the whole property and deletes it (the deletion is what moves an
// INCR transfer on).
std::optional<PropertyValue> takeProperty(Display* display, Window window, Atom property) {
  PropertyValue value;
  long offset = 0;
  for (;;) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, offset, 1 << 20, False, AnyPropertyType,
                           &type, &format, &count, &remaining, &data) != Success) {
      return std::nullopt;
    }
    // A missing property has type None, while one that exists but is empty passes on with no
    // bytes. receiveIncrementally relies on that difference to recognise the chunk that ends a
    // transfer.
    if (type == None) {
      if (data) XFree(data);
      return std::nullopt;
    }
    value.type = type;
    // Xlib hands 32-bit items over as longs, so where a long has 8 bytes, 10 items fill 80 bytes
    // of memory but move the offset by 10.
    const size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    if (data) {
      value.bytes.append(reinterpret_cast<const char*>(data), count * unit);
      XFree(data);
    }
    // Offsets count 32-bit units whatever the format.
    offset += static_cast<long>(count * (format == 32 ? 4 : format == 16 ? 2 : 1) / 4);
    if (remaining == 0) break;
  }
  XDeleteProperty(display, window, property);
  return value;
}

bool isNewValueOf(const XEvent& event, Window window, Atom property) {
  return event.type == PropertyNotify && event.xproperty.window == window &&
         event.xproperty.atom == property && event.xproperty.state == PropertyNewValue;
}

std::optional<std::string> receiveIncrementally(Display* display, Window requestor,
                                                const SelectionAtoms& atoms,
                                                std::chrono::milliseconds patience) {
  std::string text;
  for (;;) {
    XEvent event;
    const bool arrived = waitForEvent(
        display, event,
        [&](const XEvent& e) { return isNewValueOf(e, requestor, atoms.transferProperty); },
        std::chrono::steady_clock::now() + patience);
    if (!arrived) return std::nullopt;
    const auto chunk = takeProperty(display, requestor, atoms.transferProperty);
    if (!chunk) continue;  // a notification for a value we already took
    if (chunk->bytes.empty()) return text;
    text += chunk->bytes;
  }
}

std::optional<std::string> convertTo(Display* display, Window requestor,
                                     const SelectionAtoms& atoms, Atom target,
                                     std::chrono::milliseconds patience, bool& ownerAnswered) {
  // Tells a refusal from silence: after a refusal the next target is worth asking for, after
  // silence it would only cost another full wait.
  ownerAnswered = false;
  // A value left from an earlier conversion must not be taken for this answer.
  XDeleteProperty(display, requestor, atoms.transferProperty);
  XConvertSelection(display, atoms.clipboard, target, atoms.transferProperty, requestor,
                    CurrentTime);
  XEvent event;
  const bool notified = waitForEvent(
      display, event,
      [&](const XEvent& e) {
        return e.type == SelectionNotify && e.xselection.requestor == requestor &&
               e.xselection.selection == atoms.clipboard;
      },
      std::chrono::steady_clock::now() + patience);
  if (!notified) return std::nullopt;
  ownerAnswered = true;
  if (event.xselection.property == None) return std::nullopt;

  // Notifications of the value the owner just stored are stale by now.
  XEvent stale;
  // This has to come before takeProperty: its deletion lets an INCR owner write the first chunk,
  // whose notification must stay in the queue.
  while (XCheckTypedWindowEvent(display, requestor, PropertyNotify, &stale)) {
  }
  auto value = takeProperty(display, requestor, atoms.transferProperty);
  if (!value) return std::nullopt;
  // The bytes of an INCR value only announce a size, so they are dropped.
  if (value->type == atoms.incr) {
    return receiveIncrementally(display, requestor, atoms, patience);
  }
  return std::move(value->bytes);
}

}  // namespace

std::optional<std::string> readClipboardText(Display* display, Window requestor,
                                             const SelectionAtoms& atoms,
                                             std::chrono::milliseconds patience) {
  if (XGetSelectionOwner(display, atoms.clipboard) == None) return std::nullopt;
  for (Atom target : {atoms.utf8String, atoms.textPlainUtf8, atoms.string}) {
    bool ownerAnswered = false;
    auto text = convertTo(display, requestor, atoms, target, patience, ownerAnswered);
    if (text) return target == atoms.string ? latin1ToUtf8(*text) : std::move(*text);
    if (!ownerAnswered) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace desktop::x11
