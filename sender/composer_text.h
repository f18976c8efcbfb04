// The composer's text as the user sees it, read from the application: its
// own text and, where that holds embedded objects (a web editor's
// paragraphs), theirs, one level at a time, each level's objects asked for
// together. The one read behind the draft, the checks after the paste and
// --check.
#pragma once

#include <optional>

#include "platform/desktop.h"
#include "visible_text.h"

// How deep, how many objects and how much text the read takes in at most.
inline constexpr VisibleTextBounds kComposerTextBounds{
    .depth = 12, .objects = 5000, .bytes = size_t{8} << 20};

// None when the element did not answer its text read. A text input without
// embedded objects (a textarea, a GTK view) costs the one read it always did.
std::optional<VisibleText> composerText(const desktop::UIElement& element,
                                        const VisibleTextBounds& bounds = kComposerTextBounds);
