/*
 * Recognises a line of HTTP by its shape alone: looksLikeHttp strips a final CR and the outer
 * blanks, then tries the request-line and Host-header tests.
 */
#include "channels/http_line.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Methods are words of letters ("GET", "PROPFIND"); a first word with a
// digit or a sign in it is a command ("G1"), never a method.
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool isRequestLine(std::string_view line) {
  const size_t firstSpace = line.find(' ');
  // At 0 the method would be empty and pass the letter loop unchecked.
  if (firstSpace == 0 || firstSpace == std::string_view::npos) return false;
  for (char c : line.substr(0, firstSpace)) {
    if (!isLetter(c)) return false;
  }
  const size_t secondSpace = line.find(' ', firstSpace + 1);
  if (secondSpace == std::string_view::npos || secondSpace == firstSpace + 1) return false;
  // All that follows the second space: "GET / HTTP/1.1" leaves the 8 characters "HTTP/1.1", while
  // an extra word makes it longer and fails.
  std::string_view version = line.substr(secondSpace + 1);
  // "HTTP/" digit "." digit
  return version.size() == 8 && version.substr(0, 5) == "HTTP/" && isDigit(version[5]) &&
         version[6] == '.' && isDigit(version[7]);
}

bool isHostHeader(std::string_view line) {
  constexpr std::string_view kHost = "host:";
  if (line.size() < kHost.size()) return false;
  for (size_t i = 0; i < kHost.size(); ++i) {
    if (lower(line[i]) != kHost[i]) return false;
  }
  return true;
}

}  // namespace

bool looksLikeHttp(std::string_view line) {
  // The CR goes first: isBlank does not match it, so blanks before it would stay.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
  return isRequestLine(line) || isHostHeader(line);
}
