#include "relay/sanitize.h"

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

// Length of the sequence a lead byte announces (0: not a lead byte).
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Text that is not valid UTF-8 cannot come from a parsed hub reply; should it
// arrive anyway, each byte that starts no valid sequence becomes one space.
std::u32string decodeLeniently(std::string_view bytes) {
  std::u32string scalars;
  size_t at = 0;
  while (at < bytes.size()) {
    const size_t length = sequenceLength(static_cast<unsigned char>(bytes[at]));
    if (length != 0 && at + length <= bytes.size()) {
      if (auto one = decodeUtf8(bytes.substr(at, length)); one && one->size() == 1) {
        scalars.push_back((*one)[0]);
        at += length;
        continue;
      }
    }
    scalars.push_back(U' ');
    ++at;
  }
  return scalars;
}

}  // namespace

std::string sanitize(std::string_view text) {
  auto decoded = decodeUtf8(text);
  std::u32string scalars = decoded ? std::move(*decoded) : decodeLeniently(text);
  for (char32_t& c : scalars) c = cleaned(c);
  return encodeUtf8(scalars);
}
