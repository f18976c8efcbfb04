// The run state of mirvane-send: one record, written at the step named beside
// each field and read afterwards. The sender runs on one thread, so nothing
// here is locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop.h"

// The target's application identifier unless MIRVANE_TARGET (when set and not
// empty) names another; the desktop backend matches it against the names of
// each window (platform/common/target_match.h).
inline constexpr const char* kDefaultCherryBundle = "com.kangfenmao.CherryStudio";

struct RunState {
  desktop::Desktop* platform = nullptr;  // before the run; the target's backend once found
  std::string cherryBundle;              // start
  std::vector<std::string> cliArgs;      // start, program name first
  bool checkOnly = false;                // start
  bool handoffMode = false;              // start
  std::string resultPath;                // start; "" = no result file
  bool resultInStateFolder = false;      // start: the default path, whose folder may be made
  desktop::UIElement appEl;              // once the target is found
  std::string front;                     // after appEl; "-" when none
  int32_t cherryPid = 0;                 // before insertion; every event goes there
  std::string prompt;                    // insertion
  std::string draft;                     // insertion, placeholders removed
  std::string text;                      // insertion: what the composer must hold
  bool focused = false;                  // insertion
  desktop::UIElement composerEl;         // insertion
};

extern RunState run;

std::string configuredCherryBundle();
// "mirvane-send.result" in the user's state folder: $XDG_STATE_HOME, else
// $HOME/.local/state. "" when neither names an absolute folder: the file
// never lands in whatever the working folder happens to be.
std::string defaultResultPath();

// Fills cherryBundle, cliArgs, checkOnly, handoffMode and resultPath from
// the options (command_line.h).
void scanArguments(const std::vector<std::string>& args);

// Every wait of the run is a blocking sleep through the platform.
inline void sleepMs(int64_t ms) { run.platform->sleepFor(std::chrono::milliseconds(ms)); }
