// Composer search and new-task search over in-memory trees shaped like a long
// chat: time per search, and attribute reads per search (each read is one
// round trip to the target on a real desktop).
#include <chrono>
#include <cstdio>
#include <string>

#include "element_search.h"
#include "run_state.h"
#include "tests/support/memory_desktop.h"

namespace {

using memory::addChild;
using memory::ElementPtr;
using memory::makeElement;

// About `size` elements: toolbar, message list (each message a group with its
// text and two buttons), composer pane. The new-task button sits last in the
// toolbar.
ElementPtr chatTree(size_t size) {
  ElementPtr root = makeElement("AXApplication");
  ElementPtr window = addChild(root, makeElement("AXWindow"));
  ElementPtr toolbar = addChild(window, makeElement("AXGroup"));
  for (const char* label : {"Settings", "Search", "New chat"})
    addChild(toolbar, makeElement("AXButton", {{"AXDescription", std::string(label)}}));
  memory::setFrame(*addChild(window, makeElement("AXTextField")), 60, 10, 300, 30);
  ElementPtr list = addChild(window, makeElement("AXGroup"));
  size_t count = 9;
  for (double y = 60; count + 5 <= size; y += 40, count += 5) {
    ElementPtr message = addChild(list, makeElement("AXGroup"));
    addChild(message,
             makeElement("AXStaticText", {{"AXValue", std::string("a line of the chat")}}));
    ElementPtr actions = addChild(message, makeElement("AXGroup"));
    addChild(actions, makeElement("AXButton", {{"AXDescription", std::string("Copy")}}));
    addChild(actions, makeElement("AXButton", {{"AXDescription", std::string("Retry")}}));
  }
  ElementPtr pane = addChild(window, makeElement("AXGroup"));
  memory::setFrame(*addChild(pane, makeElement("AXTextArea")), 300, 700, 900, 80);
  return root;
}

template <typename Search>
void measure(const char* name, size_t size, bool collection, memory::MemoryDesktop& desk,
             Search search) {
  desk.offersCollection = collection;
  desk.attributeReads = 0;
  int searches = 0;
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = std::chrono::steady_clock::duration::zero();
  do {
    if (!search()) std::printf("  (nothing found)\n");
    ++searches;
    elapsed = std::chrono::steady_clock::now() - start;
  } while (elapsed < std::chrono::milliseconds(300) || searches < 3);
  const double perSearchUs = std::chrono::duration<double, std::micro>(elapsed).count() / searches;
  std::printf("%-12s %-15s %7zu elements  %10.1f us/search  %8zu reads/search  (%d searches)\n",
              name, collection ? "collectByRoles" : "walk", size, perSearchUs,
              desk.attributeReads / searches, searches);
}

}  // namespace

int main() {
  memory::MemoryDesktop desk;
  run.platform = &desk;
  for (size_t size : {500u, 5000u, 50000u}) {
    ElementPtr root = chatTree(size);
    for (bool collection : {false, true}) {
      measure("composer", size, collection, desk, [&] { return composer(root) != nullptr; });
      measure("findNewTask", size, collection, desk, [&] { return findNewTask(root) != nullptr; });
    }
  }
  return 0;
}
