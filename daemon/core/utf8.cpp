#include "core/utf8.h"

#include <utf8proc.h>

namespace {

// Decodes the sequence at bytes[i]: its value and length, or length 0 when
// no valid sequence starts there. utf8proc's decoder refuses overlong forms,
// surrogates, values above U+10FFFF, truncated sequences, stray continuation
// bytes, C0/C1 leads and F5..FF.
size_t decodeOne(std::string_view bytes, size_t i, char32_t& value) {
  utf8proc_int32_t scalar;
  const utf8proc_ssize_t length =
      utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(bytes.data() + i),
                       static_cast<utf8proc_ssize_t>(bytes.size() - i), &scalar);
  if (length <= 0) return 0;
  value = static_cast<char32_t>(scalar);
  return static_cast<size_t>(length);
}

}  // namespace

std::optional<std::u32string> decodeUtf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t value;
    const size_t length = decodeOne(bytes, i, value);
    if (length == 0) return std::nullopt;
    out.push_back(value);
    i += length;
  }
  return out;
}

std::u32string decodeUtf8Replacing(std::string_view bytes, char32_t replacement) {
  std::u32string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t value;
    const size_t length = decodeOne(bytes, i, value);
    out.push_back(length == 0 ? replacement : value);
    i += length == 0 ? 1 : length;
  }
  return out;
}

std::string encodeUtf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}
