#include "core/peer_text.h"

#include "core/utf8.h"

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

}  // namespace

std::string sanitize(std::string_view text) {
  // Text that is not valid UTF-8 cannot come from a parsed hub reply; should
  // it arrive anyway, each byte that starts no valid sequence becomes a space.
  std::u32string scalars = decodeUtf8Replacing(text, U' ');
  for (char32_t& c : scalars) c = cleaned(c);
  return encodeUtf8(scalars);
}
