#include "core/visible_text.h"

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void appendEscape(std::string& out, const char* prefix, unsigned value) {
  out += prefix;
  out.push_back(hexDigits[(value >> 4) & 0xF]);
  out.push_back(hexDigits[value & 0xF]);
}

}  // namespace

std::string visibleControls(std::string_view text, bool keepLineFeeds) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\t' || (byte == '\n' && keepLineFeeds)) {
      out.push_back(text[i]);
    } else if (byte < 0x20 || byte == 0x7F) {
      appendEscape(out, "\\x", byte);
    } else if (byte == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      appendEscape(out, "\\u00", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}
