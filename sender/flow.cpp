#include "flow.h"

#include <iostream>

#include "element_search.h"
#include "insertion.h"
#include "platform/terminal_safe.h"
#include "run_state.h"

std::string hiddenTreeLine(desktop::TreeState state, int32_t pid, std::optional<bool> sessionOn) {
  const std::string application = "the application (pid " + std::to_string(pid) + ")";
  std::string what;
  switch (state) {
    case desktop::TreeState::shown:
      return "";
    case desktop::TreeState::notOnBus:
      what = application + " has a window but is not on the accessibility bus";
      break;
    case desktop::TreeState::empty:
      what = application + " shows no accessibility tree";
      break;
  }
  if (sessionOn.value_or(false)) {
    return what +
           ": accessibility is on in this session, but was not when it started; restart the "
           "application once";
  }
  return what +
         ": accessibility is off in this session; switch it on once with "
         "'mirvane-send --enable-accessibility', then restart the application once";
}

std::string hiddenTreeLine(const desktop::UIElement& app, int32_t pid) {
  const desktop::TreeState state = run.platform->treeState(app);
  if (state == desktop::TreeState::shown) return "";
  return hiddenTreeLine(state, pid, run.platform->sessionAccessibilityOn());
}

std::string checkLine(const std::string& front, const std::string& composerState) {
  // The front application's name is its own choice: shown, never obeyed.
  return "CHECK trusted=1 front=" + terminalSafe(front) + " composer=" + composerState;
}

Outcome runSender() {
  desktop::Desktop& session = *run.platform;

  if (!session.isProcessTrusted()) {
    return {notTrusted.message, notTrusted.code, session.whyRefused()};
  }

  const std::vector<int32_t> targets = session.runningApplications(run.cherryBundle);
  if (targets.empty()) return {noCherry.message, noCherry.code, session.whyRefused()};
  const int32_t target = targets.front();
  // From here on every call is about the target: to its backend.
  run.platform = &session.targetDesktop();
  desktop::Desktop& platform = *run.platform;

  run.appEl = platform.applicationElement(target);
  run.front = platform.frontmostApplicationId().value_or("-");

  enableAXTree();
  sleepMs(250);

  if (run.checkOnly) {
    const desktop::UIElement found = run.appEl ? waitComposer(1500) : nullptr;
    const std::string state = !found ? "NONE" : draftText(found).empty() ? "EMPTY" : "DRAFT";
    // Beside the result word: which way keys would go, and why no composer
    // can be found when the application shows no tree.
    if (const std::string route = platform.keyRoute(); !route.empty()) {
      std::cerr << "mirvane-send: keys: " << terminalSafe(route) << '\n';
    }
    return {checkLine(run.front, state), 0, found ? "" : hiddenTreeLine(run.appEl, target)};
  }

  // What cannot be seen is neither brought forward nor typed into.
  if (!run.appEl) return {noInput.message, noInput.code, hiddenTreeLine(run.appEl, target)};

  platform.activate(target);
  for (int poll = 0; poll < 40; ++poll) {
    if (platform.frontmostApplicationId() == run.cherryBundle) break;
    sleepMs(50);
  }

  enableAXTree();
  sleepMs(200);

  if (!platform.createEventSource()) return noEvents;
  run.cherryPid = target;

  return insertPrompt();
}
