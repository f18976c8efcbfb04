// mirvane-send: pastes the prompt standing on the clipboard into the chat
// application's composer and sends it. Options: --check, --handoff,
// --result PATH. Setting: MIRVANE_TARGET (see run_state.h).
#include <string>
#include <vector>

#include "finish.h"
#include "flow.h"
#include "platform/make_desktop.h"
#include "run_state.h"

int main(int argc, char** argv) {
  scanArguments(std::vector<std::string>(argv, argv + argc));
  const auto platform = makeSystemDesktop();
  run.platform = platform.get();
  const Outcome outcome = runSender();
  finish(outcome.message, outcome.code);
}
