#include "attachment_watch.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "element_search.h"
#include "run_state.h"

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
