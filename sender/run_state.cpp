/*
 * Fills the global run record from the command line and the environment; code that reads the
 * fields set here has to run after scanArguments.
 */
#include "run_state.h"

#include <cstdlib>
#include <filesystem>

#include "command_line.h"
#include "platform/trusted_links.h"

RunState run;

std::string configuredCherryBundle() {
  const char* target = std::getenv("MIRVANE_TARGET");
  if (target && *target) return target;
  return kDefaultCherryBundle;
}

std::string defaultResultPath() {
  const std::filesystem::path folder = desktop::stateFolder();
  if (folder.empty()) return "";
  return (folder / "mirvane-send.result").string();
}

void scanArguments(const std::vector<std::string>& args) {
  const RunOptions options = runOptions(args);
  run.cherryBundle = configuredCherryBundle();
  run.cliArgs = args;
  run.checkOnly = options.check;
  run.handoffMode = options.handoff;
  run.resultPath = options.resultPath.value_or(defaultResultPath());
  // True just for a default path that could be found: with neither --result nor a state folder the
  // path is "" and this stays false.
  run.resultInStateFolder = !options.resultPath && !run.resultPath.empty();
}
