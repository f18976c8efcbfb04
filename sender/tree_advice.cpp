/*
 * Words the advice for a target without an accessibility tree: the tree's state picks what is
 * wrong, the session's switch picks the remedy. The overload taking an element asks the run's
 * platform for both and hands them to the other, so run.platform must be set before it is called.
 */
#include "tree_advice.h"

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
  // An unknown switch counts as off, so the advice then includes switching it on.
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
