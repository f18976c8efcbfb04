#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/line_protocol.h"

namespace {

TEST(CutG1, SplitsAtSpacesOnly) {
  struct Case {
    std::string line;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"G1 NOTEON 1 36 110", {"NOTEON", "1", "36", "110"}},
      {"G1   NOTEON  1    36 110   ", {"NOTEON", "1", "36", "110"}},
      {"G1 START", {"START"}},
      {"G1 ", {}},
      {"G1      ", {}},
      {"G1 NOTEON\t1 36", {"NOTEON\t1", "36"}},
      {"G1 START\r", {"START\r"}},
      {"G1 SESS a\u00a0b  c", {"SESS", "a\u00a0b", "c"}},  // no-break space is no separator
  };
  for (const auto& c : cases) EXPECT_EQ(cutG1(c.line), c.pieces) << c.line;
}

TEST(Num, ReadsSignedDecimalsElseTheDefault) {
  constexpr int64_t d = -77;
  struct Case {
    std::string field;
    int64_t expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+90", 90},
      {"-1", -1},
      {"007", 7},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"9223372036854775808", d},   // one past the range
      {"-9223372036854775809", d},
      {"12345678901234567890", d},  // twenty digits
      {"", d},
      {"+", d},
      {"-", d},
      {"+-1", d},
      {"--1", d},
      {"1.5", d},
      {"0x10", d},
      {"12a", d},
      {"a12", d},
      {"１２", d},  // full-width digits are not ASCII
      {"1\r", d},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(num({"WORD", c.field}, 1, d), c.expected) << '"' << c.field << '"';
  }
  EXPECT_EQ(num({"WORD"}, 1, d), d);          // missing field
  EXPECT_EQ(num({"WORD", "5"}, 2, d), d);     // past the last piece
  EXPECT_EQ(num({"5", "6"}, 0, d), 5);        // piece 0 is the command word
}

}  // namespace
