#include "flow.h"

#include <iostream>

#include "element_search.h"
#include "insertion.h"
#include "run_state.h"

std::string checkLine(const std::string& front, const std::string& composerState) {
  return "CHECK trusted=1 front=" + front + " composer=" + composerState;
}

Outcome runSender() {
  desktop::Desktop& platform = *run.platform;

  run.trustOpts = {{kTrustedCheckOptionPrompt, true}};
  if (!platform.isProcessTrusted(run.trustOpts.at(kTrustedCheckOptionPrompt))) return notTrusted;

  const std::vector<int32_t> targets = platform.runningApplications(run.cherryBundle);
  if (targets.empty()) return noCherry;
  const int32_t target = targets.front();

  run.appEl = platform.applicationElement(target);
  run.front = platform.frontmostApplicationId().value_or("-");

  enableAXTree();
  sleepMs(250);

  if (run.checkOnly) {
    const desktop::UIElement found = waitComposer(1500);
    const std::string state = !found ? "NONE" : draftText(found).empty() ? "EMPTY" : "DRAFT";
    // The one line beside the result word: which way keys would go.
    if (const std::string route = platform.keyRoute(); !route.empty()) {
      std::cerr << "mirvane-send: keys: " << route << '\n';
    }
    return {checkLine(run.front, state), 0};
  }

  platform.activate(target, 3);
  for (int poll = 0; poll < 40; ++poll) {
    if (platform.frontmostApplicationId() == run.cherryBundle) break;
    sleepMs(50);
  }

  enableAXTree();
  sleepMs(200);

  run.src = platform.createEventSource(1);
  if (!run.src) return noEvents;
  run.cherryPid = target;

  return insertPrompt();
}
