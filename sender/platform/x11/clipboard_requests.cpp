// Answering the requests of a client that pastes: the targets offered, MULTIPLE,
// and texts too large for one reply sent in INCR chunks.
#include "clipboard_owner.h"

#include <X11/Xatom.h>

#include <algorithm>

#include "text_encoding.h"

namespace desktop::x11 {

namespace {

using Clock = std::chrono::steady_clock;

// A requestor that stops deleting the property has gone away or given up.
constexpr auto kTransferPatience = std::chrono::seconds(5);

}  // namespace

// True means the result is stored in `property`, or an INCR transfer into it has begun. False
// means nothing was written, and both callers report the refusal with None.
bool ClipboardOwner::convertTarget(Window requestor, Atom property, Atom target) {
  if (target == atoms_.targets) {
    const Atom targets[] = {atoms_.targets, atoms_.timestamp, atoms_.multiple,
                            atoms_.utf8String, atoms_.textPlainUtf8, atoms_.string};
    // STRING stands last in the array, so leaving it out is a matter of counting 5 entries instead
    // of 6.
    const int count = static_cast<int>(std::size(targets)) - (offerLatin1_ ? 0 : 1);
    XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(targets), count);
    return true;
  }
  if (target == atoms_.timestamp) {
    // Format 32 data is passed to Xlib as longs, whatever the size of a long.
    const long stamp = static_cast<long>(ownedSince_);
    XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&stamp), 1);
    return true;
  }
  if (target == atoms_.utf8String || target == atoms_.textPlainUtf8 ||
      (target == atoms_.string && offerLatin1_)) {
    return sendText(requestor, property, target);
  }
  return false;  // rich-text and other targets are refused
}

// MULTIPLE (clipboard managers save with it): the property holds pairs of
// target and property; each is converted, and a refused one's property
// becomes None.
bool ClipboardOwner::convertMultiple(Window requestor, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  // Reads at most 65536 atoms. A missing property gives format 0 and is refused here.
  if (XGetWindowProperty(display_, requestor, property, 0, 1 << 16, False, AnyPropertyType,
                         &type, &format, &count, &remaining, &data) != Success ||
      !data || format != 32) {
    if (data) XFree(data);
    return false;
  }
  std::vector<Atom> pairs(reinterpret_cast<Atom*>(data), reinterpret_cast<Atom*>(data) + count);
  XFree(data);
  // With the list UTF8_STRING, A, MULTIPLE, B, the text goes into A and B becomes None. Refusing a
  // nested MULTIPLE keeps this from recursing, and an odd atom at the end is left as it was.
  for (size_t i = 0; i + 1 < pairs.size(); i += 2) {
    if (pairs[i] == atoms_.multiple || pairs[i + 1] == None ||
        !convertTarget(requestor, pairs[i + 1], pairs[i])) {
      pairs[i + 1] = None;
    }
  }
  // The list goes back under the type it came with, so the requestor can see which conversions
  // failed.
  XChangeProperty(display_, requestor, property, type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(pairs.data()),
                  static_cast<int>(pairs.size()));
  return true;
}

void ClipboardOwner::answerRequest(const XSelectionRequestEvent& request) {
  // Obsolete requestors name no property; the target then serves as one.
  const Atom property = request.property != None ? request.property : request.target;
  // A request stamped before we took the selection was meant for an earlier owner: with
  // ownedSince_ at 5000, 4990 is refused and 5000 is served. CurrentTime carries no moment to
  // compare and is accepted.
  const bool current = request.time == CurrentTime || request.time >= ownedSince_;
  bool answered = false;
  if (request.selection == atoms_.clipboard && owning_ && current) {
    // MULTIPLE keeps its list in the property, so without one there is nothing to convert and the
    // fallback to the target does not apply.
    answered = request.target == atoms_.multiple
                   ? request.property != None && convertMultiple(request.requestor, property)
                   : convertTarget(request.requestor, property, request.target);
  }
  // The reply goes out for refusals too, with property None, so that the requestor does not wait
  // for nothing. It follows the conversion because it tells the requestor that the property can be
  // read.
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = display_;
  reply.xselection.requestor = request.requestor;
  reply.xselection.selection = request.selection;
  reply.xselection.target = request.target;
  reply.xselection.property = answered ? property : None;
  reply.xselection.time = request.time;
  XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
  XFlush(display_);
}

bool ClipboardOwner::sendText(Window requestor, Atom property, Atom target) {
  // The lock covers only the copying of the pointer. The string is immutable and shared, so a long
  // transfer keeps sending the same text even if text_ is replaced meanwhile.
  auto data = [this] {
    std::lock_guard lock(textLock_);
    return text_;
  }();
  if (!data) return false;
  // Converted before the size check, since Latin-1 may be shorter than the UTF-8 and fit in one
  // reply.
  if (target == atoms_.string) data = std::make_shared<const std::string>(utf8ToLatin1(*data));

  if (data->size() <= chunkSize_) {
    XChangeProperty(display_, requestor, property, target, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data->data()),
                    static_cast<int>(data->size()));
    return true;
  }
  // INCR: announce the size, then one chunk each time the requestor deletes
  // the property.
  std::erase_if(transfers_, [&](const auto& t) {
    // continueTransfer looks a transfer up by this pair, so a new request for the same property
    // replaces the unfinished one.
    return t->requestor == requestor && t->property == property;
  });
  // Selected before the announcement is written, otherwise the requestor's first deletion could go
  // unreported and the transfer would never start.
  XSelectInput(display_, requestor, PropertyChangeMask);
  const long size = static_cast<long>(data->size());
  XChangeProperty(display_, requestor, property, atoms_.incr, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  transfers_.push_back(std::make_unique<Transfer>(
      Transfer{requestor, property, target, std::move(data), 0, Clock::now()}));
  return true;
}

// Sends the next piece of the transfer this property belongs to. With chunkSize_ 100 and 250
// bytes, successive calls write 100, 100, 50 and 0 bytes; the last one ends the transfer. Events
// for other properties are ignored.
void ClipboardOwner::continueTransfer(const XPropertyEvent& event) {
  auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const auto& t) {
    return t->requestor == event.window && t->property == event.atom;
  });
  if (it == transfers_.end()) return;
  Transfer& transfer = **it;
  const size_t length = std::min(chunkSize_, transfer.data->size() - transfer.offset);
  XChangeProperty(display_, transfer.requestor, transfer.property, transfer.type, 8,
                  PropModeReplace,
                  reinterpret_cast<const unsigned char*>(transfer.data->data() + transfer.offset),
                  static_cast<int>(length));
  transfer.offset += length;
  transfer.lastActivity = Clock::now();
  if (length == 0) {  // the empty chunk that ends the transfer has gone out
    XSelectInput(display_, transfer.requestor, NoEventMask);
    transfers_.erase(it);
  }
  XFlush(display_);
}

// Idle time counts from the last chunk written, not from the start, so a slow but active requestor
// keeps its transfer however long the text. A deletion that comes after the drop finds no transfer
// and is ignored.
void ClipboardOwner::dropStaleTransfers() {
  const auto now = Clock::now();
  std::erase_if(transfers_,
                [&](const auto& t) { return now - t->lastActivity > kTransferPatience; });
}

}  // namespace desktop::x11
