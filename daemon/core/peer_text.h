#pragma once

#include <string>
#include <string_view>

// Cleans free text for one field of one device line: every scalar outside
// printable ASCII, General Punctuation, CJK Symbols and Punctuation, CJK
// Unified Ideographs and the Halfwidth and Fullwidth Forms becomes one space,
// then "|" becomes "/". The result has as many code points as the text.
std::string sanitize(std::string_view text);
