// The sender's main flow, from the trust check to the hand-over to the
// insertion sequence, and how a run ends: the result words, and what the
// user is told when the target shows no accessibility tree. main passes the
// outcome to finish.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/desktop.h"

// How a run ends: the result word (or the check line) and the exit code.
// Codes 1, 4 and 6 are never produced.
struct Outcome {
  std::string message;
  int32_t code = 0;
  std::string why = "";  // one line for standard error, or "" (NOT_TRUSTED, NO_CHERRY)
};

inline const Outcome notTrusted{"NOT_TRUSTED", 2};  // may not use accessibility
inline const Outcome noCherry{"NO_CHERRY", 3};      // the target is not running
inline const Outcome noInput{"NO_INPUT", 5};        // no composer within 1500 ms
inline const Outcome noPrompt{"NO_PROMPT", 7};      // no text, or an empty one, on the pasteboard
inline const Outcome pasteFail{"PASTE_FAIL",
                               8};  // prompt not in the composer after paste + direct set
// The event source or a keyboard event could not be created or delivered: the
// sequence cannot go on without them.
inline const Outcome noEvents{"NO_EVENTS", 9};
inline const Outcome sentOk{"OK", 0};                            // empty composer, Return sent
inline const Outcome sentDraftAppended{"OK_DRAFT_APPENDED", 0};  // appended to a draft, Return sent
// The check line of --check mode also ends with code 0 (see checkLine).

// What the user is told when the target shows no accessibility tree:
// Chromium and Electron applications read the session's accessibility switch
// once, when they start, and stay off the bus (or empty) for good otherwise.
// The line for standard error: what is missing and what to do once; "" when
// the tree is shown. `sessionOn` is the session's switch as the desktop
// reads it now (none = unknown).
std::string hiddenTreeLine(desktop::TreeState state, int32_t pid, std::optional<bool> sessionOn);

// The same for the run's target, asked of the desktop; "" when its tree is
// shown. The switch is read only when the tree is missing.
std::string hiddenTreeLine(const desktop::UIElement& app, int32_t pid);

// The main flow, from the trust check to the hand-over to the insertion
// sequence.
// "CHECK trusted=1 front=<front> composer=<NONE|EMPTY|DRAFT>"
std::string checkLine(const std::string& front, const std::string& composerState);

// Needs run.platform and the argument scan done.
Outcome runSender();
