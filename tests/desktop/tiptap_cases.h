// The cases every desktop runs against the chat application's own composer,
// a TipTap editor (chat_fixtures.h, startCherryStudio): one table, walked by
// each desktop's loop with its own way of running a case.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace desktop_tests {

struct TipTapCase {
  std::string name;
  std::vector<std::string> setup;  // fixture commands before the run
  std::string prompt;              // on the clipboard
  std::vector<std::string> args;
  std::string word;
  int exitCode = 0;
  std::optional<std::string> submitted;  // what the chat sent; none = nothing
  std::string errHas;                    // a phrase standard error must hold; "" = not checked
  size_t attachments = 0;                // pastes the page took as a file
  bool bystanderInFront = false;         // another application in front at the start
};

// `front` is how --check names the chat application in front.
std::vector<TipTapCase> tiptapCases(const std::string& front);

}  // namespace desktop_tests
