/*
 * Converts between Latin-1 and UTF-8 byte by byte, without a locale or a library. The two
 * directions are not symmetric: every Latin-1 byte has a UTF-8 form, but the way back loses what
 * Latin-1 cannot hold.
 */
#include "text_encoding.h"

namespace desktop::x11 {

std::string latin1ToUtf8(const std::string& latin1) {
  std::string out;
  out.reserve(latin1.size());
  for (unsigned char c : latin1) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      // 0xE9 becomes 0xC3 0xA9: its top two bits go into the lead byte, the lower six into the
      // second.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string utf8ToLatin1(const std::string& utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    const size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3
                                        : (lead >> 3) == 0x1E ? 4 : 0;
    // A stray continuation byte or a sequence cut off by the end costs one '?' and one byte, then
    // decoding resumes at the next.
    if (length == 0 || i + length > utf8.size()) {
      out.push_back('?');
      ++i;
      continue;
    }
    if (length == 1) {
      // Leads up to 0xC3 reach U+00FF at most: 0xC3 0xA9 gives 0xC0 | 0x29 = 0xE9. A longer valid
      // character gives a single '?'.
      out.push_back(static_cast<char>(lead));
    } else if (length == 2 && lead <= 0xC3) {
      out.push_back(static_cast<char>(((lead & 0x1F) << 6) |
                                      (static_cast<unsigned char>(utf8[i + 1]) & 0x3F)));
    } else {
      out.push_back('?');
    }
    i += length;
  }
  return out;
}

}  // namespace desktop::x11
