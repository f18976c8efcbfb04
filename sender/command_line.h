// The command line of mirvane-send: its options, the help and version texts,
// and --enable-accessibility, the one step that changes a setting.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/desktop.h"

// The command line: its one list of options, the parts that stop before
// any run (--help, --version, --enable-accessibility), the warning for an
// option that is not known, and what the rest asks of a run.
// accessibilitySwitch: "--enable-accessibility", which switches the session's
// accessibility on instead of running.
enum class InformationAsked { none, help, version, accessibilitySwitch };

// The first of "--help", "--version" and "--enable-accessibility" among the
// arguments (program name first); the value that follows "--result" is a
// path, never an option.
InformationAsked informationAsked(const std::vector<std::string>& args);

std::string usageText();    // ends with a line feed
std::string versionText();  // "mirvane-send <version>" and a line feed

// Arguments that begin with "--" and are no option of the sender. They are
// ignored (callers may pass extras), but each is worth a warning: "--chek"
// is most likely a mistyped "--check".
std::vector<std::string> unknownOptions(const std::vector<std::string>& args);

// What the options ask of a run: --check, --handoff, and the path after the
// first "--result" (none when it is missing or last).
struct RunOptions {
  bool check = false;
  bool handoff = false;
  std::optional<std::string> resultPath;
};
RunOptions runOptions(const std::vector<std::string>& args);

// mirvane-send --enable-accessibility: the one step that changes a setting.
// Chromium and Electron applications join the accessibility bus only when
// they start with the session's accessibility on; the user switches it on
// once, then restarts the chat application once.
// Says what the switch did (on `out`) or why it failed (on `errors`) and
// returns the exit code: 0 when accessibility is on now, 2 when it could not
// be switched on.
int reportAccessibilitySwitch(const desktop::AccessibilitySwitch& outcome, std::ostream& out,
                              std::ostream& errors);
