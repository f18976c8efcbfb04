// How a run ends: the result word (or the check line) and the exit code.
// Codes 1, 4 and 6 are never produced.
#pragma once

#include <cstdint>
#include <string>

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
