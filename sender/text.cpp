/*
 * Trims, lower-cases, counts and cuts UTF-8 text with utf8proc. Each public function starts from
 * decode, directly or through graphemeStarts, which yields code points that cover the text without
 * gaps. Trimming and cutting pick byte offsets from these and return a piece of the original, so
 * invalid bytes inside it pass through unchanged.
 */
#include "text.h"

#include <utf8proc.h>

#include <vector>

namespace {

struct CodePoint {
  utf8proc_int32_t value;  // -1 for a byte that is not valid UTF-8
  size_t offset;
  size_t length;
};

// A byte that does not start a valid sequence stands alone as value -1.
std::vector<CodePoint> decode(const std::string& text) {
  std::vector<CodePoint> points;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  size_t offset = 0;
  while (offset < text.size()) {
    utf8proc_int32_t value = -1;
    utf8proc_ssize_t length = utf8proc_iterate(
        bytes + offset, static_cast<utf8proc_ssize_t>(text.size() - offset), &value);
    // An invalid byte still advances by one, or the loop would not end: "a\xFFb" gives 'a' at 0,
    // -1 at 1 and 'b' at 2.
    if (length <= 0) {
      length = 1;
      value = -1;
    }
    points.push_back({value, offset, static_cast<size_t>(length)});
    offset += static_cast<size_t>(length);
  }
  return points;
}

bool isTrimmed(utf8proc_int32_t c) {
  if (c < 0) return false;
  // These are control characters, not separators, so the category test below would miss them.
  if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
  const utf8proc_category_t category = utf8proc_category(c);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

// Byte offsets where a grapheme cluster starts, plus the text's end.
std::vector<size_t> graphemeStarts(const std::string& text) {
  const std::vector<CodePoint> points = decode(text);
  std::vector<size_t> starts;
  utf8proc_int32_t state = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    // An invalid byte is a cluster of its own and the code point after it starts another, so -1
    // never reaches the break test.
    const bool invalid = points[i].value < 0 || (i > 0 && points[i - 1].value < 0);
    if (i == 0 || invalid ||
        utf8proc_grapheme_break_stateful(points[i - 1].value, points[i].value, &state)) {
      starts.push_back(points[i].offset);
    }
    if (invalid) state = 0;
  }
  // The end closes the last cluster, so the count is size() - 1, which is 0 for empty text.
  starts.push_back(text.size());
  return starts;
}

}  // namespace

std::string trimWhite(const std::string& text) {
  const std::vector<CodePoint> points = decode(text);
  size_t first = 0, last = points.size();
  while (first < last && isTrimmed(points[first].value)) ++first;
  while (last > first && isTrimmed(points[last - 1].value)) --last;
  // With nothing left, `first` equals points.size() and must not be used as an index.
  if (first == last) return "";
  const size_t begin = points[first].offset;
  const size_t end = points[last - 1].offset + points[last - 1].length;
  return text.substr(begin, end - begin);
}

std::string lowerCase(const std::string& text) {
  std::string lowered;
  lowered.reserve(text.size());
  for (const CodePoint& point : decode(text)) {
    // -1 has no encoding, so the byte is copied as it is.
    if (point.value < 0) {
      lowered.append(text, point.offset, point.length);
      continue;
    }
    utf8proc_uint8_t encoded[4];
    const utf8proc_ssize_t length = utf8proc_encode_char(utf8proc_tolower(point.value), encoded);
    lowered.append(reinterpret_cast<const char*>(encoded), static_cast<size_t>(length));
  }
  return lowered;
}

std::string firstGraphemes(const std::string& text, size_t count) {
  const std::vector<size_t> starts = graphemeStarts(text);
  const size_t clusters = starts.size() - 1;
  if (clusters <= count) return text;
  return text.substr(0, starts[count]);
}

std::string lastGraphemes(const std::string& text, size_t count) {
  const std::vector<size_t> starts = graphemeStarts(text);
  const size_t clusters = starts.size() - 1;
  if (clusters <= count) return text;
  // "abc" with count 2 has starts 0, 1, 2, 3 and is cut at starts[1], giving "bc"; count 0 cuts at
  // the end.
  return text.substr(starts[clusters - count]);
}

size_t graphemeCount(const std::string& text) { return graphemeStarts(text).size() - 1; }
