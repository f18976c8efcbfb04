// mirvane-send: pastes the prompt standing on the clipboard into the chat
// application's composer and sends it. Options: --check, --handoff,
// --result PATH, --help, --version, --enable-accessibility. Setting:
// MIRVANE_TARGET (see run_state.h).
#include <iostream>
#include <string>
#include <vector>

#include "command_line.h"
#include "finish.h"
#include "flow.h"
#include "platform/desktop.h"
#include "platform/terminal_safe.h"
#include "run_state.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv, argv + argc);
  // Asking for help or the version touches nothing: no desktop, no result
  // file. The accessibility switch touches only that switch.
  switch (informationAsked(args)) {
    case InformationAsked::help:
      std::cout << usageText() << std::flush;
      return 0;
    case InformationAsked::version:
      std::cout << versionText() << std::flush;
      return 0;
    case InformationAsked::accessibilitySwitch:
      return reportAccessibilitySwitch(desktop::switchSessionAccessibilityOn(), std::cout,
                                       std::cerr);
    case InformationAsked::none:
      break;
  }
  for (const std::string& unknown : unknownOptions(args))
    std::cerr << "mirvane-send: unknown option " << terminalSafe(unknown) << " ignored\n";

  scanArguments(args);
  const auto platform = makeSystemDesktop();
  run.platform = platform.get();
  const Outcome outcome = runSender();
  // The reason may carry what a peer said: never raw to the terminal.
  if (!outcome.why.empty()) std::cerr << "mirvane-send: " << terminalSafe(outcome.why) << '\n';
  finish(outcome.message, outcome.code);
}
