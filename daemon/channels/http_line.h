// Lines that only an HTTP client sends. A web page can make the browser
// post to the phone port without reading the answer; its request line and
// headers give it away before the body's lines are reached.
#pragma once

#include <string_view>

// True for a request line ("METHOD target HTTP/1.1" with a method of
// letters only, a trailing CR allowed)
// or a header line beginning "Host:" in any case. Blanks and tabs around the
// line are ignored.
bool looksLikeHttp(std::string_view line);
