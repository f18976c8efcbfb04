// Finding elements in the target's accessibility tree. Every search reads the
// live tree afresh; nothing found carries over to the next search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

struct Rect {
  desktop::Point origin;
  desktop::Size size;
};

double maxY(const Rect& rect);  // bottom edge, y growing downward
double midX(const Rect& rect);
double midY(const Rect& rect);

// The one attribute read; none when the element gave no value.
std::optional<desktop::AttributeValue> attr(const desktop::UIElement& element,
                                            const std::string& name);
// The attribute as a string: "" when absent or not a string.
std::string stringAttr(const desktop::UIElement& element, const std::string& name);

// The element's rectangle; a missing position or size stays zero.
Rect frame(const desktop::UIElement& element);
// The rectangles of several elements, read together.
std::vector<Rect> frames(const std::vector<desktop::UIElement>& elements);

// Append every text input ("AXTextArea", "AXTextField") / button ("AXButton")
// of the subtree, the element itself included, in depth-first pre-order.
void collectInputs(const desktop::UIElement& element, std::vector<desktop::UIElement>& list);
void collectButtons(const desktop::UIElement& element, std::vector<desktop::UIElement>& list);

// The message composer: the text input with the lowest bottom edge; on equal
// edges the first in walk order. Each input's rectangle is read once (none
// when there is only one input).
desktop::UIElement composer(const desktop::UIElement& root);
// Searches under run.appEl every 100 ms until a composer is found or the limit
// has passed, then once more.
desktop::UIElement waitComposer(int64_t limitMs);
// The first button labelled as starting a new task or chat.
desktop::UIElement findNewTask(const desktop::UIElement& root);
// Asks the application of run.appEl to expose its whole tree.
void enableAXTree();
