#include "composer_text.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "element_search.h"
#include "insertion.h"
#include "run_state.h"
#include "text.h"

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

using desktop::AttributeValue;
using desktop::UIElement;

namespace {

struct Pending {
  TextNode* node;
  UIElement element;
};

size_t embeddedCount(const std::string& text) {
  size_t count = 0;
  for (size_t at = text.find(kEmbeddedObject); at != std::string::npos;
       at = text.find(kEmbeddedObject, at + 3)) {
    ++count;
  }
  return count;
}

std::string stringOf(const std::optional<AttributeValue>& value) {
  const auto* text = value ? std::get_if<std::string>(&*value) : nullptr;
  return text ? *text : std::string();
}

// Laid out as a block unless the page says it flows inside a line; what
// tells no layout (another toolkit) is a block.
bool isBlock(const std::string& display) { return !display.starts_with("inline"); }

// What the page shows but nobody typed: generated content (a ::before or
// ::after), or an object holding one of the placeholder texts.
bool isGenerated(const std::string& tag, const std::string& text) {
  if (tag.find("::before") != std::string::npos || tag.find("::after") != std::string::npos ||
      tag.find("pseudo") != std::string::npos) {
    return true;
  }
  if (text.find(kEmbeddedObject) != std::string::npos) return false;
  const std::string trimmed = trimWhite(text);
  return std::any_of(placeholderTexts.begin(), placeholderTexts.end(),
                     [&](const std::string& p) { return trimmed.find(p) != std::string::npos; });
}

}  // namespace

std::optional<VisibleText> composerText(const UIElement& element, const VisibleTextBounds& bounds) {
  const auto value = attr(element, "AXValue");
  if (!value) return std::nullopt;
  TextNode root;
  root.text = stringOf(value);
  if (root.text.find(kEmbeddedObject) == std::string::npos) return VisibleText{root.text, true};

  size_t objects = 0, bytes = root.text.size();
  std::vector<Pending> level{{&root, element}};
  for (size_t depth = 1; !level.empty(); ++depth) {
    std::vector<UIElement> holders;
    for (const Pending& p : level) holders.push_back(p.element);
    const auto links = run.platform->copyAttributes(holders, {"AXEmbeddedObjects"});

    std::vector<Pending> next;
    for (size_t i = 0; i < level.size(); ++i) {
      TextNode& node = *level[i].node;
      const auto* list = i < links.size() && links[i][0]
                             ? std::get_if<std::vector<UIElement>>(&*links[i][0])
                             : nullptr;
      if (!list) continue;  // no Hypertext: its characters stay as they are
      node.hypertext = true;
      const size_t count = std::min(embeddedCount(node.text), list->size());
      node.objects.resize(count);
      for (size_t k = 0; k < count; ++k) {
        if (depth > bounds.depth || objects >= bounds.objects || !(*list)[k]) {
          node.objects[k].unread = true;
          continue;
        }
        ++objects;
        next.push_back({&node.objects[k], (*list)[k]});
      }
    }
    if (next.empty()) break;

    std::vector<UIElement> elements;
    for (const Pending& p : next) elements.push_back(p.element);
    // A lone paragraph (a paste: every line in one) has its text read as the
    // root's is, so that a read still owed by a busy application is awaited
    // again rather than asked again.
    const bool lone = next.size() == 1;
    auto table = lone ? run.platform->copyAttributes(elements, {"AXDisplay", "AXTag"})
                      : run.platform->copyAttributes(elements, {"AXValue", "AXDisplay", "AXTag"});
    if (lone && !table.empty()) table[0].insert(table[0].begin(), attr(next[0].element, "AXValue"));
    level.clear();
    for (size_t i = 0; i < next.size(); ++i) {
      TextNode& node = *next[i].node;
      if (i >= table.size() || !table[i][0]) {
        node.unread = true;
        continue;
      }
      node.text = stringOf(table[i][0]);
      if (bytes + node.text.size() > bounds.bytes) {
        node.text.clear();
        node.unread = true;
        continue;
      }
      bytes += node.text.size();
      node.block = isBlock(stringOf(table[i][1]));
      node.generated = isGenerated(stringOf(table[i][2]), node.text);
      if (!node.generated && node.text.find(kEmbeddedObject) != std::string::npos) {
        level.push_back(next[i]);
      }
    }
  }
  return visibleText(root, bounds);
}

using desktop::UIElement;

namespace {

// The composer's container this many levels up: the input bar, which shows
// the attachments above or beside the editor.
constexpr int kLevelsUp = 3;
constexpr size_t kMaxElements = 600;
constexpr size_t kMaxDepth = 12;

const std::vector<UIElement>* listOf(const std::optional<desktop::AttributeValue>& value) {
  return value ? std::get_if<std::vector<UIElement>>(&*value) : nullptr;
}

}  // namespace

Surroundings surroundingsOf(const UIElement& composer) {
  UIElement container = composer;
  for (int level = 0; level < kLevelsUp; ++level) {
    const auto value = attr(container, "AXParent");
    const auto* parent = listOf(value);
    if (!parent || parent->empty() || !parent->front()) break;
    container = parent->front();
  }
  Surroundings seen;
  std::vector<UIElement> level{container};
  size_t count = 1;
  for (size_t depth = 0; !level.empty() && depth < kMaxDepth; ++depth) {
    const auto table = run.platform->copyAttributes(level, {"AXChildren", "AXTitle"});
    std::vector<UIElement> next;
    for (size_t i = 0; i < level.size() && i < table.size(); ++i) {
      const auto* title = table[i][1] ? std::get_if<std::string>(&*table[i][1]) : nullptr;
      seen.insert(std::to_string(depth) + ":" + (title ? *title : ""));
      // The composer's own content changes with every paste; only what is
      // beside it counts.
      if (run.platform->sameElement(level[i], composer)) continue;
      const auto* children = listOf(table[i][0]);
      if (!children) continue;
      for (const UIElement& child : *children) {
        if (count >= kMaxElements) break;
        ++count;
        next.push_back(child);
      }
    }
    level = std::move(next);
  }
  return seen;
}

bool somethingAppeared(const Surroundings& before, const Surroundings& after) {
  std::vector<std::string> added;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(added));
  return !added.empty();
}
