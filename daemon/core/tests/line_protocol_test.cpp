#include "core/line_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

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
  constexpr int64_t kDefault = -77;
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
      {"9223372036854775808", kDefault},  // one past the range
      {"-9223372036854775809", kDefault},
      {"12345678901234567890", kDefault},  // twenty digits
      {"", kDefault},
      {"+", kDefault},
      {"-", kDefault},
      {"+-1", kDefault},
      {"--1", kDefault},
      {"1.5", kDefault},
      {"0x10", kDefault},
      {"12a", kDefault},
      {"a12", kDefault},
      {"１２", kDefault},  // full-width digits are not ASCII
      {"1\r", kDefault},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(num({"WORD", c.field}, 1, kDefault), c.expected) << '"' << c.field << '"';
  }
  EXPECT_EQ(num({"WORD"}, 1, kDefault), kDefault);       // missing field
  EXPECT_EQ(num({"WORD", "5"}, 2, kDefault), kDefault);  // past the last piece
  EXPECT_EQ(num({"5", "6"}, 0, kDefault), 5);            // piece 0 is the command word
}

}  // namespace
