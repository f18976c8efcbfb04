#include "visible_text.h"

#include <string_view>

namespace {

class Assembly {
 public:
  explicit Assembly(const VisibleTextBounds& bounds) : bounds_(bounds) {}

  void object(const TextNode& node, size_t depth, bool embedded) {
    if (embedded && node.generated) return;
    if (node.unread) whole_ = false;
    if (depth > bounds_.depth || ++objects_ > bounds_.objects) {
      whole_ = false;
      return;
    }
    const bool block = embedded && node.block;
    if (block) {
      if (lineOpen_ || blockEnded_) append("\n");
      lineOpen_ = blockEnded_ = false;
    }
    std::string_view text = node.text;
    bool endBreak = false;
    if (block && text.ends_with('\n')) {
      text.remove_suffix(1);
      endBreak = true;
    }
    const size_t before = out_.size();
    size_t next = 0;  // the next object to stand in
    while (!text.empty() && !full()) {
      const size_t mark = node.hypertext ? text.find(kEmbeddedObject) : std::string_view::npos;
      inlineText(text.substr(0, mark));
      if (mark == std::string_view::npos) break;
      text.remove_prefix(mark + 3);
      if (next < node.objects.size()) {
        object(node.objects[next], depth + 1, true);
      } else {
        whole_ = false;  // a character with no object behind it
      }
      ++next;
    }
    if (block) {
      blockEnded_ = out_.size() > before || endBreak || blockEnded_;
      lineOpen_ = false;
    }
  }

  VisibleText result() { return {std::move(out_), whole_}; }

 private:
  bool full() const { return out_.size() >= bounds_.bytes; }

  void append(std::string_view piece) {
    if (out_.size() + piece.size() > bounds_.bytes) {
      piece = piece.substr(0, bounds_.bytes - out_.size());
      whole_ = false;
    }
    out_.append(piece);
  }

  // Text inside a line; after a block it starts on a line of its own.
  void inlineText(std::string_view piece) {
    if (piece.empty()) return;
    if (blockEnded_) append("\n");
    blockEnded_ = false;
    append(piece);
    lineOpen_ = !piece.ends_with('\n');
  }

  const VisibleTextBounds& bounds_;
  std::string out_;
  bool whole_ = true;
  size_t objects_ = 0;
  bool lineOpen_ = false;    // the last line holds something
  bool blockEnded_ = false;  // a block ended the last line; what follows starts a new one
};

}  // namespace

VisibleText visibleText(const TextNode& root, const VisibleTextBounds& bounds) {
  Assembly assembly(bounds);
  assembly.object(root, 0, false);
  return assembly.result();
}
