#include "composer_text.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "element_search.h"
#include "insertion.h"
#include "run_state.h"
#include "text.h"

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
