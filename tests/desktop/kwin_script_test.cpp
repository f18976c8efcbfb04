// The KWin activation script's text: names reach KWin's JavaScript engine
// only as string literals that nothing in a name can end or bend.
#include <gtest/gtest.h>

#include "platform/wayland/kwin/kwin_scripting.h"

namespace {

using desktop::wayland::activationScript;
using desktop::wayland::javascriptString;

TEST(KWinScript, NamesBecomeLiteralsNothingCanEscape) {
  const struct {
    std::string text;
    std::string literal;
  } cases[] = {
      {"CherryStudio", "\"CherryStudio\""},
      {"cherry-studio_2.desktop", "\"cherry-studio_2.desktop\""},
      {"a\"b", "\"a\\u0022b\""},
      {"a\\b", "\"a\\u005cb\""},
      {"a'b", "\"a\\u0027b\""},
      {"line\nbreak", "\"line\\u000abreak\""},
      // JavaScript once ended string literals at these two separators.
      {"a\u2028b\u2029", "\"a\\u2028b\\u2029\""},
      {"草", "\"\\u8349\""},
      {"🍒", "\"\\ud83c\\udf52\""},
      {"x\"]; workspace.activeClient = null; //",
       "\"x\\u0022\\u005d\\u003b workspace.activeClient \\u003d null\\u003b \\u002f\\u002f\""},
      {"", "\"\""},
      {"bad\xff", ""},
      {std::string("nul\0in", 6), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(javascriptString(c.text), c.literal) << c.text;
}

TEST(KWinScript, ScriptCarriesNamesLowerCasedInOrderAndThePid) {
  const std::string script = activationScript(
      {"CherryStudio", "bad\xff", "", "com.Example.Chat", "Ünïcode"}, 4242, ":1.42");
  EXPECT_NE(script.find("var names = [\"cherrystudio\", \"com.example.chat\", "
                        "\"\\u00dcn\\u00efcode\"];"),
            std::string::npos)
      << script;
  EXPECT_NE(script.find("var pid = 4242;"), std::string::npos) << script;
  EXPECT_NE(script.find("var reportTo = \"\\u003a1.42\";"), std::string::npos) << script;
  // Only ASCII letters are folded, as the target matching folds them.
  EXPECT_EQ(script.find("bad"), std::string::npos);
}

TEST(KWinScript, TheLookupSearchesEveryProcessAndBringsNothingForward) {
  const std::string lookup = desktop::wayland::lookupScript({"CherryStudio"}, ":1.42");
  EXPECT_NE(lookup.find("var pid = 0;"), std::string::npos) << lookup;
  EXPECT_NE(lookup.find("var bringForward = false;"), std::string::npos) << lookup;
  const std::string activation = activationScript({"CherryStudio"}, 0, ":1.42");
  EXPECT_NE(activation.find("var pid = -1;"), std::string::npos) << "pid 0 must not mean any";
  EXPECT_NE(activation.find("var bringForward = true;"), std::string::npos);
}

}  // namespace
