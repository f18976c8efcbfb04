// Unicode helpers of the sender. Texts are UTF-8 and compared byte for byte:
// nothing is normalised.
#pragma once

#include <cstddef>
#include <string>

// Without white space and line breaks at both ends: the separators (general
// category Z), tab, U+000A to U+000D and U+0085.
std::string trimWhite(const std::string& text);

// Lower-cased code point by code point.
std::string lowerCase(const std::string& text);

// The first / last `count` user-perceived characters (extended grapheme
// clusters); the whole text when it has fewer.
std::string firstGraphemes(const std::string& text, size_t count);
std::string lastGraphemes(const std::string& text, size_t count);

// How many user-perceived characters the text holds.
size_t graphemeCount(const std::string& text);
