#include "insertion.h"

#include <algorithm>
#include <chrono>
#include <optional>

#include "composer_text.h"
#include "element_search.h"
#include "flow.h"
#include "run_state.h"
#include "text.h"

using desktop::kCommandFlag;
using desktop::kKeyA;
using desktop::kKeyN;
using desktop::kKeyReturn;
using desktop::kKeyV;
using desktop::UIElement;

namespace {

// How long the checks after the paste may go on, in all, while the
// composer's text is still changing: a large prompt reaches a loaded
// application late, and the application answers late while it takes it in.
constexpr int64_t kArrivalPatienceMs = 10000;
constexpr int64_t kArrivalPollMs = 250;
// A paste may begin late: an application busy with an earlier text, or
// fetching a large clipboard from a loaded desktop, leaves the composer as
// it was for a while. Until this long after Command-V, a composer that still
// holds only the draft is waiting for the paste, not settled without it:
// a direct set made then would have the late paste land beside it.
constexpr int64_t kPasteStartPatienceMs = 3000;

constexpr const char* kDraftNotWhole =
    "the composer's text could not be read whole (too large or too deeply nested, or part of it "
    "did not answer); nothing was pasted, so the draft stays as it is";
constexpr const char* kTakenAsAttachment =
    "the application took the prompt as a file attachment beside the composer (its \"paste "
    "long text as file\" setting), not as text; nothing was sent";
constexpr const char* kNoDirectSet =
    "the prompt did not arrive by paste, and the composer takes no direct set of its text; "
    "nothing was sent";

// The element's text with placeholders counting as empty, trimmed.
std::string withoutPlaceholder(const std::string& value) {
  const std::string trimmed = trimWhite(value);
  const bool placeholder =
      std::any_of(placeholderTexts.begin(), placeholderTexts.end(),
                  [&](const std::string& p) { return trimmed.find(p) != std::string::npos; });
  return placeholder ? "" : trimmed;
}

// The composer's text as the user sees it; none when the application did
// not answer, or answered only in part (a paragraph still busy taking in a
// large paste is not an empty one).
std::optional<std::string> composerValue() {
  auto seen = composerText(run.composerEl);
  if (!seen || !seen->whole) return std::nullopt;
  return std::move(seen->text);
}

// The composer's text read as verifyPasted reads it. The prompt is looked
// for trimmed: "yes\n" must be found in "yes". A prompt that is only white
// space cannot be confirmed.
bool holdsPrompt(const std::string& value) {
  const std::string sent = trimWhite(run.prompt);
  if (sent.empty()) return false;
  const std::string now = withoutPlaceholder(value);
  if (now.empty()) return false;
  if (now.find(lastGraphemes(sent, 12)) != std::string::npos) return true;
  // The head alone proves only that the paste began.
  return now.find(firstGraphemes(sent, 8)) != std::string::npos &&
         graphemeCount(now) >= graphemeCount(trimWhite(run.text));
}

// True while the composer holds what it held before the paste: the draft,
// or nothing.
bool pasteNotBegun(const std::string& value) { return withoutPlaceholder(value) == run.draft; }

// Checks the composer, then again every 250 ms for as long as its text
// keeps changing, the application does not answer, or the paste has not
// begun before pasteStartBy, until the deadline. False once the text has
// settled without the prompt.
bool arrivedBy(std::chrono::steady_clock::time_point deadline,
               std::chrono::steady_clock::time_point pasteStartBy) {
  std::optional<std::string> last = composerValue();
  while (!(last && holdsPrompt(*last))) {
    if (run.platform->now() >= deadline) return false;
    sleepMs(kArrivalPollMs);
    std::optional<std::string> next = composerValue();
    const bool awaitingPaste = next && pasteNotBegun(*next) && run.platform->now() < pasteStartBy;
    if (last && next == last && !awaitingPaste) return false;
    last = std::move(next);
  }
  return true;
}

void clickAt(desktop::Point at) {
  run.platform->postMouse(run.cherryPid, desktop::MouseEventType::LeftDown, at);
  sleepMs(60);
  run.platform->postMouse(run.cherryPid, desktop::MouseEventType::LeftUp, at);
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
  if (!run.platform->postKey(run.cherryPid, kKeyReturn, 0, true)) return false;
  sleepMs(60);
  run.platform->postKey(run.cherryPid, kKeyReturn, 0, false);
  return true;
}

}  // namespace

std::string draftText(const UIElement& element) {
  const auto seen = composerText(element);
  return seen ? withoutPlaceholder(seen->text) : "";
}

bool key(uint16_t code, uint64_t flags) {
  if (!run.platform->postKey(run.cherryPid, code, flags, true)) return false;
  sleepMs(60);
  return run.platform->postKey(run.cherryPid, code, flags, false);
}

bool verifyPasted() { return holdsPrompt(composerValue().value_or("")); }

Outcome insertPrompt() {
  if (run.handoffMode && !startNewTask()) return noEvents;

  run.composerEl = waitComposer(1500);
  if (!run.composerEl)
    return {noInput.message, noInput.code, hiddenTreeLine(run.appEl, run.cherryPid)};

  run.prompt = run.platform->pasteboardString().value_or("");
  if (run.prompt.empty()) return noPrompt;

  // Select-all and paste replace the whole content with the draft read
  // here: what cannot be read whole is not replaced.
  const auto seen = composerText(run.composerEl);
  if (seen && !seen->whole) return {pasteFail.message, pasteFail.code, kDraftNotWhole};
  run.draft = seen ? withoutPlaceholder(seen->text) : "";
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

  const Surroundings beforePaste = surroundingsOf(run.composerEl);
  if (!key(kKeyV, kCommandFlag)) return noEvents;
  const auto pasteStartBy = run.platform->now() + std::chrono::milliseconds(kPasteStartPatienceMs);
  sleepMs(500);

  // The direct set comes only once the paste has settled: set earlier, a
  // late paste would land beside it.
  const auto deadline = run.platform->now() + std::chrono::milliseconds(kArrivalPatienceMs);
  if (!arrivedBy(deadline, pasteStartBy)) {
    // A paste taken as a file: a direct set would put the prompt in twice.
    if (const auto now = composerValue();
        now && pasteNotBegun(*now) &&
        somethingAppeared(beforePaste, surroundingsOf(run.composerEl))) {
      return {pasteFail.message, pasteFail.code, kTakenAsAttachment};
    }
    // Chromium's editors take no direct set: they offer no EditableText.
    const bool taken = run.platform->setAttribute(run.composerEl, "AXValue", run.text);
    if (taken) sleepMs(350);
    if (!arrivedBy(deadline, pasteStartBy)) {
      return taken ? pasteFail : Outcome{pasteFail.message, pasteFail.code, kNoDirectSet};
    }
  }

  if (!pressReturn()) return noEvents;
  return run.draft.empty() ? sentOk : sentDraftAppended;
}
