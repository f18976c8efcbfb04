#include "core/line_protocol.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>

std::vector<std::string> cutG1(const std::string& line) {
  std::vector<std::string> pieces;
  // One allocation for the list: there are never more pieces than spaces.
  pieces.reserve(static_cast<size_t>(std::count(line.begin(), line.end(), ' ')));
  size_t at = 3;  // past "G1 "
  while (at < line.size()) {
    const size_t start = line.find_first_not_of(' ', at);
    if (start == std::string::npos) break;
    size_t end = line.find(' ', start);
    if (end == std::string::npos) end = line.size();
    pieces.push_back(line.substr(start, end - start));
    at = end;
  }
  return pieces;
}

bool parseNumber(const std::string& text, int64_t& value) {
  // from_chars takes "-" but not "+"; the digits after the sign are checked
  // here so "+-1" or "- 1" never pass.
  const bool plus = !text.empty() && text[0] == '+';
  const bool minus = !text.empty() && text[0] == '-';
  const size_t digitsAt = (plus || minus) ? 1 : 0;
  if (digitsAt == text.size()) return false;
  for (size_t i = digitsAt; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  const char* first = text.data() + (plus ? 1 : 0);
  const char* last = text.data() + text.size();
  int64_t parsed = 0;
  const auto [end, error] = std::from_chars(first, last, parsed);
  if (error != std::errc() || end != last) return false;
  value = parsed;
  return true;
}

int64_t num(const std::vector<std::string>& pieces, size_t i, int64_t d) {
  int64_t value = d;
  if (i < pieces.size() && parseNumber(pieces[i], value)) return value;
  return d;
}

namespace {

bool keptOnDevice(char32_t c) {
  return (c >= 0x20 && c <= 0x7E) || (c >= 0x2000 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

char32_t cleaned(char32_t c) {
  if (!keptOnDevice(c)) return U' ';
  if (c == U'|') return U'/';
  return c;
}

constexpr char kHexDigits[] = "0123456789abcdef";

void appendEscape(std::string& out, const char* prefix, unsigned value) {
  out += prefix;
  out.push_back(kHexDigits[(value >> 4) & 0xF]);
  out.push_back(kHexDigits[value & 0xF]);
}

}  // namespace

std::string sanitize(std::string_view text) {
  // Text that is not valid UTF-8 cannot come from a parsed hub reply; should
  // it arrive anyway, each byte that starts no valid sequence becomes a space.
  std::u32string scalars = decodeUtf8Replacing(text, U' ');
  for (char32_t& c : scalars) c = cleaned(c);
  return encodeUtf8(scalars);
}

namespace {

// Copies UTF-8 text, handing each C0 control (other than those in `kept`),
// DEL and C1 control to `replace` with its code point. C1 controls arrive as
// C2 80..9F, so they are found byte-wise, without decoding.
template <typename Replace>
std::string replaceControls(std::string_view text, std::string_view kept, Replace replace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte < 0x20 || byte == 0x7F) && kept.find(text[i]) == std::string_view::npos) {
      replace(out, byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      replace(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string withoutControlCharacters(const std::string& text) {
  return replaceControls(text, {}, [](std::string& out, unsigned) { out.push_back(' '); });
}

std::string visibleControls(std::string_view text, bool keepLineFeeds) {
  return replaceControls(text, keepLineFeeds ? std::string_view("\t\n") : std::string_view("\t"),
                         [](std::string& out, unsigned codePoint) {
                           appendEscape(out, codePoint < 0x80 ? "\\x" : "\\u00", codePoint);
                         });
}

bool isSpaceSeparator(char32_t c) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(c)) == UTF8PROC_CATEGORY_ZS;
}

bool isLineSpace(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\v':
    case U'\f':
    case U'\r':
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return isSpaceSeparator(c);
  }
}

bool isBlankOrTab(char32_t c) { return c == U'\t' || isSpaceSeparator(c); }

std::u32string trimScalars(std::u32string_view text, bool (*strip)(char32_t)) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && strip(text[begin])) ++begin;
  while (end > begin && strip(text[end - 1])) --end;
  return std::u32string(text.substr(begin, end - begin));
}

std::optional<std::string> trimmedLine(std::string_view raw, bool (*strip)(char32_t)) {
  const bool ascii = std::all_of(raw.begin(), raw.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (!ascii) {
    const auto decoded = decodeUtf8(raw);
    if (!decoded) return std::nullopt;
    return encodeUtf8(trimScalars(*decoded, strip));
  }
  size_t start = 0;
  size_t end = raw.size();
  while (start < end && strip(static_cast<unsigned char>(raw[start]))) ++start;
  while (end > start && strip(static_cast<unsigned char>(raw[end - 1]))) --end;
  return std::string(raw.substr(start, end - start));
}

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
