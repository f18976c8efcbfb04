// What a composer shows, put together from the objects of its tree: one
// table from a plain text input to a web editor's nested paragraphs, and the
// bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "composer_text.h"

namespace {

// A std::string, so that the cases can join it to literals with +; two plain character pointers
// could not be added.
const std::string obj = kEmbeddedObject;

// `hypertext` stays false, so a U+FFFC in the text is kept instead of being replaced by an object.
TextNode plain(std::string text) { return {.text = std::move(text)}; }

// A web editor's element: its own text is one embedded object per child.
TextNode holder(std::string text, std::vector<TextNode> objects, bool block = true) {
  return {
      .text = std::move(text), .hypertext = true, .objects = std::move(objects), .block = block};
}

// Line breaks inside `lines` are hard breaks. One at the very end is dropped once the paragraph is
// embedded, so "one\n\n" reads as "one\n".
TextNode paragraph(std::string lines) {
  return {.text = std::move(lines), .hypertext = true, .block = true};
}

// visibleText pairs the nth mark with the nth object, so the text gets exactly one mark per
// paragraph.
TextNode editor(std::vector<TextNode> paragraphs) {
  std::string own;
  for (size_t i = 0; i < paragraphs.size(); ++i) own += obj;
  return holder(own, std::move(paragraphs), false);
}

TextNode placeholder(std::string text) {
  return {.text = std::move(text), .hypertext = true, .block = true, .generated = true};
}

// Wraps a paragraph in `depth` holders. Under editor, which is at depth 0, the paragraph of
// chain(3) sits at depth 4; chain(20) passes the default bound of 16 before its text is reached.
TextNode chain(size_t depth) {
  TextNode node = paragraph("deep");
  for (size_t i = 0; i < depth; ++i) node = holder(obj, {node});
  return node;
}

struct Case {
  const char* name;
  TextNode root;
  std::string text;
  bool whole = true;
  VisibleTextBounds bounds{};
};

// Blank lines come from block ends: after "a", the paragraph "\n" adds the break that opens its
// line and loses its own, then "b" adds another, giving "a\n\nb". The object bound counts the
// root, so a bound of 3 admits the editor and two paragraphs.
TEST(VisibleText, WhatTheUserSees) {
  const Case cases[] = {
      {"a textarea reads as its text", plain("line 1\n\n  line 3\n"), "line 1\n\n  line 3\n"},
      {"a GTK view keeps its child anchors", plain("a" + obj + "b"), "a" + obj + "b"},
      {"an empty web editor shows only its placeholder",
       editor({holder(obj + "\n", {placeholder("Type a message")})}), ""},
      {"hard breaks are lines", editor({paragraph("one\ntwo\n\n    four")}),
       "one\ntwo\n\n    four"},
      {"a trailing break adds nothing", editor({paragraph("one\n\n")}), "one\n"},
      {"an empty paragraph is a blank line",
       editor({paragraph("a"), paragraph("\n"), paragraph("b")}), "a\n\nb"},
      {"paragraphs are lines", editor({paragraph("a"), paragraph("b"), paragraph("c")}), "a\nb\nc"},
      {"CJK and emoji pass unchanged",
       editor({paragraph("你好 👋🏽\n再见 👨‍👩‍👧")}),
       "你好 👋🏽\n再见 👨‍👩‍👧"},
      {"nested blocks",
       editor({holder(obj + obj, {paragraph("quoted"), paragraph("more")}),
               holder(obj, {holder(obj, {paragraph("item")})}), paragraph("after")}),
       "quoted\nmore\nitem\nafter"},
      {"an inline object stays inside its line",
       editor({holder("see " + obj + " here", {holder("the docs", {}, false)})}),
       "see the docs here"},
      {"text after a block starts a new line",
       holder("intro" + obj + "outro", {paragraph("middle")}, false), "intro\nmiddle\noutro"},
      {"an object that did not answer leaves the text not whole",
       editor({paragraph("a"), {.unread = true}}), "a", false},
      {"a character with no object behind it", holder(obj + obj, {paragraph("a")}, false), "a",
       false},
      {"depth bound", editor({chain(20)}), "", false},
      {"depth within the bound", editor({chain(3)}), "deep"},
      {"object bound",
       editor({paragraph("a"), paragraph("b"), paragraph("c")}),
       "a\nb",
       false,
       {.objects = 3}},
      {"byte bound", editor({paragraph("abcdef")}), "abcd", false, {.bytes = 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VisibleText seen = visibleText(c.root, c.bounds);
    EXPECT_EQ(seen.text, c.text);
    // A cut text can look complete, as "a" does when its sibling went unread, so the flag is
    // checked too.
    EXPECT_EQ(seen.whole, c.whole);
  }
}

}  // namespace
