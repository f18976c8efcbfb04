#include "run_state.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

RunState run;

std::string configuredCherryBundle() {
  const char* target = std::getenv("MIRVANE_TARGET");
  if (target && *target) return target;
  return kDefaultCherryBundle;
}

namespace {

// Relative paths in these variables are invalid and ignored.
const char* absoluteOrNull(const char* value) { return value && value[0] == '/' ? value : nullptr; }

}  // namespace

std::string defaultResultPath() {
  std::filesystem::path folder;
  if (const char* state = absoluteOrNull(std::getenv("XDG_STATE_HOME"))) {
    folder = state;
  } else if (const char* home = absoluteOrNull(std::getenv("HOME"))) {
    folder = std::filesystem::path(home) / ".local/state";
  } else {
    return "";
  }
  return (folder / "mirvane-send.result").string();
}

void scanArguments(const std::vector<std::string>& args) {
  run.cherryBundle = configuredCherryBundle();
  run.cliArgs = args;
  run.checkOnly = std::find(args.begin(), args.end(), "--check") != args.end();
  run.handoffMode = std::find(args.begin(), args.end(), "--handoff") != args.end();
  run.resultPath = defaultResultPath();
  run.resultInStateFolder = !run.resultPath.empty();
  auto option = std::find(args.begin(), args.end(), "--result");
  if (option != args.end() && option + 1 != args.end()) {
    run.resultPath = *(option + 1);
    run.resultInStateFolder = false;
  }
}
