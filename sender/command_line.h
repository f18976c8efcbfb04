// The command line: its one list of options, the parts that stop before
// any run (--help, --version, --enable-accessibility), the warning for an
// option that is not known, and what the rest asks of a run.
#pragma once

#include <optional>
#include <string>
#include <vector>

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
