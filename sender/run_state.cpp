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

std::string defaultResultPath() {
  const char* home = std::getenv("HOME");
  std::filesystem::path path = home ? home : "";
  return (path / "Library/Logs/mirvane-send.result").string();
}

void scanArguments(const std::vector<std::string>& args) {
  run.cherryBundle = configuredCherryBundle();
  run.cliArgs = args;
  run.checkOnly = std::find(args.begin(), args.end(), "--check") != args.end();
  run.handoffMode = std::find(args.begin(), args.end(), "--handoff") != args.end();
  run.resultPath = defaultResultPath();
  auto option = std::find(args.begin(), args.end(), "--result");
  if (option != args.end() && option + 1 != args.end()) run.resultPath = *(option + 1);
}
