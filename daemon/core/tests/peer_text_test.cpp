#include <gtest/gtest.h>

#include "core/line_protocol.h"

namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

TEST(Sanitize, KeepsTheFiveBlocksAndBlanksEverythingElseScalarByScalar) {
  const Case cases[] = {
      {"empty", "", ""},
      {"bars become slashes", "a|b|c", "a/b/c"},
      {"CR and LF are one space each", "one\r\ntwo", "one  two"},
      {"tab, NUL and other C0", std::string("a\tb\0c\x1f", 6), "a b c "},
      {"tilde stays, DEL blanks", "~\x7f", "~ "},
      {"spaces are kept as they are", "  a   b  ", "  a   b  "},
      {"precomposed e acute", "caf\u00e9", "caf "},
      {"e plus combining accent", "cafe\u0301", "cafe "},
      {"C1 control", "x\u0085y", "x y"},
      {"thumbs up", "ok\U0001F44D", "ok "},
      {"flag of two regional indicators", "\U0001F1E9\U0001F1EA", "  "},
      {"heart and VS16", "\u2764\uFE0F", "  "},
      {"Chinese with fullwidth comma and full stop", "你好，世界。", "你好，世界。"},
      {"kana", "カタカナひら", "      "},
      {"Greek, Cyrillic, Hangul", "αж한", "   "},
      {"General Punctuation passes, format characters too", "\u2014\u200b\u202e\u2028",
       "\u2014\u200b\u202e\u2028"},
      {"fullwidth vertical line is not a bar", "a\uff5cb", "a\uff5cb"},
      {"replacement character, CJK compatibility and extension B", "\ufffd\uf900\U00020000", "   "},
      {"block bounds",
       "\u1fff\u2000\u206f\u2070\u2fff\u3000\u303f\u3040\u4dff\u4e00\u9fff\ua000"
       "\ufeff\uff00\uffef\ufff0",
       " \u2000\u206f  \u3000\u303f  \u4e00\u9fff  \uff00\uffef "},
      {"invalid bytes blank one each", "a\xff\xc0\x80z\xe4\xbd", "a   z  "},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize(c.in), c.out) << c.name;
}

}  // namespace
