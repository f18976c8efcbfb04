// The pure tables of the Linux backend: key codes to keysyms, AT-SPI roles to
// the role names the sender compares.
#include <X11/keysym.h>
#include <gtest/gtest.h>

#include "platform/atspi/elements.h"
#include "platform/common/keysyms.h"
#include "platform/x11/clipboard.h"

namespace desktop {
namespace {

using namespace desktop::atspi;
using namespace desktop::x11;

TEST(KeyMapping, SenderKeyCodesBecomeLayoutKeysyms) {
  struct Case {
    uint16_t code;
    std::optional<unsigned long> keysym;
  };
  const Case cases[] = {
      {0, XK_a},         {9, XK_v},          {36, XK_Return},        {45, XK_n},
      {1, std::nullopt}, {76, std::nullopt}, {0xFFFF, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(keysymForKeyCode(c.code), c.keysym) << c.code;
}

TEST(KeyMapping, OnlyTheCommandFlagAsksForControl) {
  EXPECT_TRUE(wantsControl(0x100000));
  EXPECT_TRUE(wantsControl(0x100000 | 0x20000));
  EXPECT_FALSE(wantsControl(0));
  EXPECT_FALSE(wantsControl(0x20000));  // Shift alone
  EXPECT_FALSE(wantsControl(0x40000));  // the Control flag is not Command
}

TEST(RoleMapping, Table) {
  struct Case {
    RoleFacts facts;
    const char* expected;
  };
  const Case cases[] = {
      // GTK: entries and text views are TEXT
      {{ATSPI_ROLE_TEXT, false, true, true, false}, "AXTextField"},
      {{ATSPI_ROLE_TEXT, true, true, true, false}, "AXTextArea"},
      // a read-only field takes no paste
      {{ATSPI_ROLE_TEXT, false, false, true, false}, "text"},
      {{ATSPI_ROLE_ENTRY, true, true, false, false}, "entry"},  // no text interface
      // a text field inside an editable region is an input of its own
      {{ATSPI_ROLE_ENTRY, false, true, true, true}, "AXTextField"},
      // web content: input and textarea are ENTRY
      {{ATSPI_ROLE_ENTRY, false, true, true, false}, "AXTextField"},
      {{ATSPI_ROLE_ENTRY, true, true, true, false}, "AXTextArea"},
      {{ATSPI_ROLE_PASSWORD_TEXT, false, true, true, false}, "AXTextField"},
      // a contenteditable region: its outermost element only
      {{ATSPI_ROLE_SECTION, true, true, true, false}, "AXTextArea"},
      {{ATSPI_ROLE_SECTION, false, true, true, false}, "AXTextField"},
      {{ATSPI_ROLE_PARAGRAPH, true, true, true, true}, "paragraph"},
      {{ATSPI_ROLE_SECTION, true, true, false, false}, "section"},  // no text interface
      {{ATSPI_ROLE_SECTION, true, false, true, false}, "section"},  // not editable
      {{ATSPI_ROLE_PUSH_BUTTON, false, false, false, false}, "AXButton"},
      {{ATSPI_ROLE_TOGGLE_BUTTON, false, false, false, false}, "toggle button"},
      {{ATSPI_ROLE_LABEL, true, false, false, false}, "label"},
      {{ATSPI_ROLE_APPLICATION, false, false, false, false}, "application"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(axRoleFor(c.facts), c.expected) << "role " << c.facts.role;
  }
}

TEST(RoleMapping, OnlyTheFactsAMappingNeedsAreRead) {
  EXPECT_EQ(factsNeededFor(ATSPI_ROLE_PUSH_BUTTON), FactsNeeded::RoleOnly);
  EXPECT_EQ(factsNeededFor(ATSPI_ROLE_TEXT), FactsNeeded::TextRole);
  EXPECT_EQ(factsNeededFor(ATSPI_ROLE_ENTRY), FactsNeeded::TextRole);
  EXPECT_EQ(factsNeededFor(ATSPI_ROLE_SECTION), FactsNeeded::EditableCheck);
  EXPECT_EQ(factsNeededFor(ATSPI_ROLE_LABEL), FactsNeeded::EditableCheck);
}

TEST(TextEncoding, StringTargetIsLatin1) {
  struct Case {
    std::string utf8;
    std::string latin1;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xC3\xBF", "caf\xE9 \xFF"},
      {"\xE4\xBD\xA0 \xF0\x9F\x8D\x92", "? ?"},  // beyond U+00FF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8ToLatin1(c.utf8), c.latin1);
    if (c.latin1.find('?') == std::string::npos) {
      EXPECT_EQ(latin1ToUtf8(c.latin1), c.utf8);
    }
  }
  EXPECT_EQ(utf8ToLatin1("\xC3"), "?");  // cut short
}

}  // namespace
}  // namespace desktop
