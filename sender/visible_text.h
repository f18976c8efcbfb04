// The text a rich-text element shows, put together from its accessibility
// objects. A web editor's own text is one embedded-object character
// (U+FFFC) per paragraph; each stands for an object of its own, whose text
// holds the lines, and so on down. Pure: a tree in, text out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// One accessibility object as read.
struct TextNode {
  std::string text{};  // its own text, UTF-8; U+FFFC where an object is embedded
  // Whether the object links its embedded-object characters to objects
  // (Hypertext). Without it a U+FFFC is kept as it is (a GTK child anchor).
  bool hypertext = false;
  // The objects its embedded-object characters stand for, in their order.
  std::vector<TextNode> objects{};
  // What could not be read (an object that did not answer, or one past the
  // reader's bounds): the text around it is not the whole.
  bool unread = false;
  bool block = false;      // starts a line of its own, and the next content starts another
  bool generated = false;  // shown by the page, not typed: a ::before placeholder
};

struct VisibleText {
  std::string text;
  bool whole = true;  // false when part of the tree was unread or past the bounds
};

// How much is put together at most: nesting, objects and bytes. Past a bound
// the text is cut there and is not whole.
struct VisibleTextBounds {
  size_t depth = 16;
  size_t objects = 20000;
  size_t bytes = size_t{8} << 20;
};

// The root's text with every embedded-object character replaced by the text
// of the object it stands for: placeholders add nothing; a block starts a new
// line; a line break that ends a block (ProseMirror's trailing break, which
// makes an empty line show) adds nothing. A root without embedded objects
// reads exactly as its own text.
VisibleText visibleText(const TextNode& root, const VisibleTextBounds& bounds = {});

// The object replacement character U+FFFC, as UTF-8.
inline constexpr const char* kEmbeddedObject = "\xEF\xBF\xBC";
