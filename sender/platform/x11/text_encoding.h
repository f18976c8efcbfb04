// The STRING selection target is ISO 8859-1; everything else here is UTF-8.
#pragma once

#include <string>

namespace desktop::x11 {

std::string latin1ToUtf8(const std::string& latin1);
// Characters beyond U+00FF (and malformed bytes) become '?'.
std::string utf8ToLatin1(const std::string& utf8);

}  // namespace desktop::x11
