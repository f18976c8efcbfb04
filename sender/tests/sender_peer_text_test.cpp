// What other processes hand the sender: their texts reach the terminal only
// with their controls made visible, and a bus address they name is taken
// only when it is a local socket.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "command_line.h"
#include "platform/common/bus_address.h"
#include "platform/terminal_safe.h"

namespace {

TEST(VisibleText, ControlsBecomeEscapesAndTheRestStays) {
  const struct {
    std::string text, shown;
  } cases[] = {
      {"plain text, 中文 and émoji 🙂\tkept", "plain text, 中文 and émoji 🙂\tkept"},
      {"\x1b]0;owned\x07\x1b[2J", "\\x1b]0;owned\\x07\\x1b[2J"},
      {"two\nlines\r", "two\\x0alines\\x0d"},
      {"del\x7f", "del\\x7f"},
      {"C1 CSI \xc2\x9b"
       "31m and NEL \xc2\x85",
       "C1 CSI \\u009b31m and NEL \\u0085"},
      {"lone \x9b byte, cut \xe4\xb8", "lone \\x9b byte, cut \\xe4\\xb8"},
      {"overlong \xc0\xaf, surrogate \xed\xa0\x80",
       "overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80"},
      {std::string("nul\0byte", 8), "nul\\x00byte"},
      {"already \\x1b shown", "already \\x1b shown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(terminalSafe(c.text), c.shown) << c.shown;
    // A second pass must change nothing, so text may be escaped at two places on its way out. This
    // holds as long as a backslash is not itself escaped, which the "already \\x1b shown" row pins
    // down.
    EXPECT_EQ(terminalSafe(terminalSafe(c.text)), c.shown) << "shown twice differs";
  }
}

TEST(VisibleText, TheBusesErrorTextIsShownNotObeyed) {
  // The error carries a newline before FAKE LINE. It has to come out as \x0a, leaving the final
  // newline as the sole one, so that a peer's text cannot pose as a separate line of the terminal.
  desktop::AccessibilitySwitch failed;
  failed.result = desktop::AccessibilitySwitch::Result::failed;
  failed.error = "the accessibility bus launcher refused: \x1b]0;hi\x07\x1b[2J\nFAKE LINE";
  std::ostringstream out, errors;
  EXPECT_EQ(reportAccessibilitySwitch(failed, out, errors), 2);
  EXPECT_EQ(errors.str(),
            "mirvane-send: could not switch accessibility on: the accessibility bus launcher "
            "refused: \\x1b]0;hi\\x07\\x1b[2J\\x0aFAKE LINE\n");
}

// An address may list several choices between semicolons, and one unsuitable choice refuses the
// whole list, even after a good one. Empty choices are skipped: a trailing semicolon does no harm,
// but ";;" leaves nothing and counts as empty.
TEST(LocalBusAddress, OnlyLocalSocketsAreTaken) {
  const struct {
    const char* address;
    const char* why;  // "" when taken
  } cases[] = {
      {"unix:path=/run/user/1000/at-spi/bus", ""},
      {"unix:abstract=/tmp/dbus-ABC,guid=0123456789abcdef0123456789abcdef", ""},
      {"unix:path=/tmp/with%20space", ""},
      {"unix:path=/a;unix:abstract=b;", ""},
      {"unixexec:path=/bin/sh,argv1=-c,argv2=touch%20/tmp/x", "it names the transport unixexec"},
      {"unix:path=/a;unixexec:path=/bin/sh", "it names the transport unixexec"},
      {"tcp:host=attacker.example,port=4444", "it names the transport tcp"},
      {"nonce-tcp:host=127.0.0.1,port=1", "it names the transport nonce-tcp"},
      {"launchd:env=DBUS_LAUNCHD_SESSION_BUS_SOCKET", "it names the transport launchd"},
      {"autolaunch:", "it names the transport autolaunch"},
      {"unix:runtime=yes", "it names unix:runtime=, not a socket's path"},
      {"unix:dir=/tmp", "it names unix:dir=, not a socket's path"},
      {"unix:path=/a,abstract=b", "it names two sockets"},
      {"unix:path=/a,path=/b", "it names path twice"},
      {"unix:guid=0123", "it names no socket"},
      {"unix:", "it names no socket"},
      {"unix:path=", "it is not a D-Bus address"},
      {"unix:path=/bad%zz", "it is not a D-Bus address"},
      {"unix:path=/a%2", "it is not a D-Bus address"},
      {"unix:path=/raw space", "it is not a D-Bus address"},
      {"unix:path", "it is not a D-Bus address"},
      {"no colon", "it is not a D-Bus address"},
      {"\x1b[2J:path=/a", "it is not a D-Bus address"},
      {"", "it is empty"},
      {";;", "it is empty"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop::whyNotALocalSocket(c.address), c.why) << c.address;
  }
}

}  // namespace
