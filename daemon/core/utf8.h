// Strict UTF-8 and the character classes that device and phone lines are
// trimmed by.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Decodes strictly: overlong forms, surrogates, values above U+10FFFF and
// truncated sequences are invalid.
std::optional<std::u32string> decodeUtf8(std::string_view bytes);
// Decodes what is valid; each byte that starts no valid sequence becomes
// `replacement`.
std::u32string decodeUtf8Replacing(std::string_view bytes, char32_t replacement);
std::string encodeUtf8(std::u32string_view text);

// Unicode general category Zs (space separators).
bool isSpaceSeparator(char32_t c);

// The text with the characters matching `strip` removed from both ends.
std::u32string trimScalars(std::u32string_view text, bool (*strip)(char32_t));
