/*
 * Checks looksLikeHttp against a table of single lines. The rows want a request line to have a
 * method free of digits and punctuation, single spaces and a closing upper-case HTTP/x.y, while a
 * Host header may be in any case but needs its colon right after the name.
 */
#include <gtest/gtest.h>

#include "channels/phone_listener.h"

TEST(LooksLikeHttp, TellsHttpRequestLinesAndHostHeadersFromCommands) {
  const struct {
    const char* line;
    bool http;
  } cases[] = {
      {"POST / HTTP/1.1", true},
      {"GET /index.html HTTP/1.0\r", true},
      {"options http://127.0.0.1:9001/ HTTP/1.1", true},
      {"PRI * HTTP/2.0", true},
      {"  POST / HTTP/1.1\t", true},
      {"Host: 127.0.0.1:9001", true},
      {"HOST:x", true},
      {"host:", true},
      {"\thost: a\r", true},
      {"G1 START", false},
      {"G1 RAW GET HTTP/1.1 now", false},
      {"G1 HELLO Host: me", false},
      {"POST  / HTTP/1.1", false},  // two spaces: not a request line
      {"POST / HTTP/1.1 x", false},
      {"POST / HTTP/1", false},
      {"POST / http/1.1", false},
      {"PO(ST / HTTP/1.1", false},
      {"G1 NP HTTP/1.1", false},  // a command: the method holds a digit
      {"M-SEARCH * HTTP/1.1", false},
      {"G_ET / HTTP/1.1", false},
      {"Hostname: x", false},
      {"Host : x", false},
      {"", false},
  };
  // A mismatch does not stop the loop, and the streamed line tells which row failed.
  for (const auto& c : cases) EXPECT_EQ(looksLikeHttp(c.line), c.http) << c.line;
}
