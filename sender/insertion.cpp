#include "insertion.h"

#include <algorithm>

#include "element_search.h"
#include "run_state.h"
#include "text.h"

using desktop::kCommandFlag;
using desktop::kKeyA;
using desktop::kKeyN;
using desktop::kKeyReturn;
using desktop::kKeyV;
using desktop::UIElement;

namespace {

void clickAt(desktop::Point at) {
  run.platform->postMouse(run.src, run.cherryPid, desktop::MouseEventType::LeftDown, at);
  sleepMs(60);
  run.platform->postMouse(run.src, run.cherryPid, desktop::MouseEventType::LeftUp, at);
  sleepMs(250);
}

// Step 1 of the sequence: the target's own new-task button, else Command-N.
bool startNewTask() {
  if (UIElement button = findNewTask(run.appEl)) {
    run.platform->performAction(button, "AXPress");
  } else if (!key(kKeyN, kCommandFlag)) {
    return false;
  }
  sleepMs(1000);
  return true;
}

// Return's key-down is what sends the prompt. Once it is delivered the run
// has sent it, whatever becomes of the key-up: a caller that retries on a
// failure would send the prompt twice.
bool pressReturn() {
  if (!run.platform->postKey(run.src, run.cherryPid, kKeyReturn, 0, true)) return false;
  sleepMs(60);
  run.platform->postKey(run.src, run.cherryPid, kKeyReturn, 0, false);
  return true;
}

}  // namespace

std::string draftText(const UIElement& element) {
  const std::string trimmed = trimWhite(stringAttr(element, "AXValue"));
  const bool placeholder =
      std::any_of(placeholderTexts.begin(), placeholderTexts.end(),
                  [&](const std::string& p) { return trimmed.find(p) != std::string::npos; });
  return placeholder ? "" : trimmed;
}

bool key(uint16_t code, uint64_t flags) {
  if (!run.platform->postKey(run.src, run.cherryPid, code, flags, true)) return false;
  sleepMs(60);
  return run.platform->postKey(run.src, run.cherryPid, code, flags, false);
}

// The composer's text is read trimmed, so the prompt is looked for trimmed
// too: "yes\n" must be found in "yes". A prompt that is only white space
// cannot be confirmed.
bool verifyPasted() {
  const std::string sent = trimWhite(run.prompt);
  if (sent.empty()) return false;
  const std::string now = draftText(run.composerEl);
  if (now.empty()) return false;
  if (now.find(lastGraphemes(sent, 12)) != std::string::npos) return true;
  return now.find(firstGraphemes(sent, 8)) != std::string::npos;
}

Outcome insertPrompt() {
  if (run.handoffMode && !startNewTask()) return noEvents;

  run.composerEl = waitComposer(1500);
  if (!run.composerEl) return noInput;

  run.prompt = run.platform->pasteboardString().value_or("");
  if (run.prompt.empty()) return noPrompt;

  run.draft = draftText(run.composerEl);
  run.text = run.draft.empty() ? run.prompt : run.draft + "\n\n" + run.prompt;
  if (run.text != run.prompt) {
    run.platform->clearPasteboard();
    run.platform->setPasteboardString(run.text);
  }

  run.platform->setAttribute(run.composerEl, "AXFocused", true);
  sleepMs(250);
  run.focused = false;
  if (auto focus = attr(run.composerEl, "AXFocused"))
    if (auto* value = std::get_if<bool>(&*focus)) run.focused = *value;

  if (!run.focused) {
    const Rect rect = frame(run.composerEl);
    clickAt({midX(rect), midY(rect)});
  }

  if (!run.draft.empty()) {
    if (!key(kKeyA, kCommandFlag)) return noEvents;
    sleepMs(120);
  }

  if (!key(kKeyV, kCommandFlag)) return noEvents;
  sleepMs(500);

  if (!verifyPasted()) {
    run.platform->setAttribute(run.composerEl, "AXValue", run.text);
    sleepMs(350);
  }
  if (!verifyPasted()) return pasteFail;

  if (!pressReturn()) return noEvents;
  return run.draft.empty() ? sentOk : sentDraftAppended;
}
