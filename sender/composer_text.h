// The composer's text as the user sees it: put together from a rich-text
// element's accessibility objects (pure), read from the application, and
// what lies beside the composer, so that an attachment made of a paste is
// told apart from a paste that did nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.h"

// The text a rich-text element shows, put together from its accessibility
// objects. A web editor's own text is one embedded-object character
// (U+FFFC) per paragraph; each stands for an object of its own, whose text
// holds the lines, and so on down. Pure: a tree in, text out.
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

// The composer's text as the user sees it, read from the application: its
// own text and, where that holds embedded objects (a web editor's
// paragraphs), theirs, one level at a time, each level's objects asked for
// together. The one read behind the draft, the checks after the paste and
// --check.
// How deep, how many objects and how much text the read takes in at most.
inline constexpr VisibleTextBounds kComposerTextBounds{
    .depth = 12, .objects = 5000, .bytes = size_t{8} << 20};

// None when the element did not answer its text read. A text input without
// embedded objects (a textarea, a GTK view) costs the one read it always did.
std::optional<VisibleText> composerText(const desktop::UIElement& element,
                                        const VisibleTextBounds& bounds = kComposerTextBounds);

// What lies beside the composer, so that a file attachment the application
// made of a paste can be told apart from a paste that did nothing: some chat
// applications turn a long paste into a file shown next to the composer and
// leave the composer as it was.
// The elements around the composer: its container a few levels up and all
// under it but the composer's own content (bounded), each by its depth there
// and its title.
using Surroundings = std::multiset<std::string>;
Surroundings surroundingsOf(const desktop::UIElement& composer);

// Whether `after` holds an element that `before` did not.
bool somethingAppeared(const Surroundings& before, const Surroundings& after);
