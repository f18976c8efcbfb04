// One end-to-end case of mirvane-send against a chat fixture, and the loop
// that runs a table of them on one desktop and one fixture process.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chat_fixtures.h"

namespace desktop_tests {

struct SenderCase {
  std::string name;
  std::vector<std::string> setup;     // fixture commands before the run
  std::optional<std::string> prompt;  // on the clipboard; none = an empty clipboard
  std::vector<std::string> args;
  Environment env;  // on top of MIRVANE_TARGET=<fixture class>
  // No "--result": the word must appear in $XDG_STATE_HOME (set in `env`),
  // a folder that the sender makes, private.
  bool resultInStateFolder = false;
  std::string word;  // printed and stored
  int exitCode = 0;
  std::optional<std::string> submitted;  // what the fixture logs; none = nothing
  std::optional<std::string> newChatVia;
  bool bystanderInFront = false;              // another application in front at the start
  std::optional<std::string> clipboardAfter;  // read after the sender exited
  std::string errLine;                        // a line standard error must hold; "" = not checked
  bool noKeysToChat = false;                  // the chat must log no key at all (web chat only)
  std::string errHas;                         // a phrase standard error must hold; "" = not checked
  size_t attachments = 0;                     // pastes the chat took as a file (TipTap page only)
};

struct SenderStage {
  desktop::x11::X11Desktop& backend;
  ChatFixture& chat;
  std::string chatClass;
  ChatFixture* bystander = nullptr;  // logs every key it receives
  std::string bystanderClass;
};

// Runs the case and checks the word, code, result file, the fixture's log,
// the window in front and the clipboard afterwards.
void runSenderCase(SenderStage& stage, const SenderCase& c);

}  // namespace desktop_tests
