// Strict UTF-8 on utf8proc's decoder.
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
