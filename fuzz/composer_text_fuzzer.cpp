// The composer's text put together from an application's tree, on trees
// decoded from arbitrary bytes: the assembly itself, and the reader that
// fetches the tree level by level (over the in-memory desktop) must agree
// with it wherever the reader's bounds are not reached.
#include <cstdlib>
#include <string>

#include "composer_text.h"
#include "fuzz_input.h"
#include "insertion.h"
#include "run_state.h"
#include "tests/support/memory_desktop.h"

namespace {

constexpr size_t kMaxDepth = 8;
constexpr size_t kMaxNodes = 200;

memory::MemoryDesktop* memoryDesktop = nullptr;

// Each node: one control byte (bit 0 hypertext, 1 block, 2 generated, 3
// unread, bits 4-6 how many objects), then its text, in which each byte 0x01
// stands for an embedded-object character. The element mirrors it as the
// desktop would show it.
struct Decoder {
  FuzzPieces pieces;
  size_t nodes = 0;
  bool placeholderText = false;  // the reader drops such objects by their text too
  bool unread = false;

  TextNode node(size_t depth, const memory::ElementPtr& element) {
    TextNode out;
    std::string control;
    if (!pieces.next(control) || control.empty() || ++nodes > kMaxNodes) return out;
    const auto bits = static_cast<uint8_t>(control[0]);
    std::string text;
    pieces.next(text);
    for (char c : text) {
      if (c == '\x01') {
        out.text += kEmbeddedObject;
      } else {
        out.text += c;
      }
    }
    out.hypertext = bits & 1;
    out.block = bits & 2;
    out.generated = bits & 4;
    out.unread = bits & 8;
    for (const std::string& p : placeholderTexts)
      if (out.text.find(p) != std::string::npos) placeholderText = true;
    if (out.unread) unread = true;
    if (!out.unread) element->attributes["AXValue"] = out.text;
    element->attributes["AXDisplay"] = std::string(out.block ? "block" : "inline");
    element->attributes["AXTag"] = std::string(out.generated ? "::before" : "span");
    if (!out.hypertext || depth >= kMaxDepth) return out;
    std::vector<desktop::UIElement> linked;
    for (size_t i = 0; i < ((bits >> 4) & 7u); ++i) {
      auto child = memory::makeElement("section");
      out.objects.push_back(node(depth + 1, child));
      linked.push_back(child);
    }
    element->attributes["AXEmbeddedObjects"] = linked;
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memoryDesktop = new memory::MemoryDesktop();
  run.platform = memoryDesktop;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decoder decoder{FuzzPieces(data, size)};
  auto root = memory::makeElement("AXTextArea");
  TextNode tree = decoder.node(0, root);
  tree.generated = false;  // the root is the composer itself, never dropped
  tree.unread = false;
  root->attributes["AXValue"] = tree.text;

  const VisibleTextBounds small{.depth = 4, .objects = 40, .bytes = 4096};
  for (const VisibleTextBounds& bounds : {VisibleTextBounds{}, small}) {
    const VisibleText seen = visibleText(tree, bounds);
    if (seen.text.size() > bounds.bytes) std::abort();
    if (tree.text.find(kEmbeddedObject) == std::string::npos || !tree.hypertext) {
      if (seen.text != tree.text.substr(0, bounds.bytes)) std::abort();
    }
  }

  // The reader sees what the assembly was given, whenever it could read it
  // all: the same text.
  const auto read = composerText(root);
  if (!read) std::abort();
  const VisibleText direct = visibleText(tree, kComposerTextBounds);
  if (!decoder.placeholderText && !decoder.unread && read->whole && direct.whole &&
      read->text != direct.text) {
    std::abort();
  }
  draftText(root);
  return 0;
}
