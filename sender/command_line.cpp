#include "command_line.h"

#include <array>
#include <string_view>

#include "platform/terminal_safe.h"

#ifndef MIRVANE_VERSION
#define MIRVANE_VERSION "unknown"
#endif

namespace {

// The options, each named once.
constexpr std::string_view kCheck = "--check";
constexpr std::string_view kHandoff = "--handoff";
constexpr std::string_view kResult = "--result";
constexpr std::string_view kHelp = "--help";
constexpr std::string_view kVersion = "--version";
constexpr std::string_view kEnableAccessibility = "--enable-accessibility";
constexpr std::array<std::string_view, 6> kOptions{kCheck, kHandoff, kResult,
                                                   kHelp,  kVersion, kEnableAccessibility};

bool isOption(const std::string& arg) {
  for (std::string_view option : kOptions)
    if (arg == option) return true;
  return false;
}

// Calls visit(arg, path) for each argument after the program name that
// stands as an option. The first "--result" takes the argument after it as
// its path (null when it is last), which is never an option itself.
template <typename Visit>
void eachOptionLike(const std::vector<std::string>& args, Visit visit) {
  bool resultSeen = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const bool takesPath = !resultSeen && args[i] == kResult;
    visit(args[i], takesPath && i + 1 < args.size() ? &args[i + 1] : nullptr);
    if (takesPath) {
      resultSeen = true;
      ++i;
    }
  }
}

}  // namespace

InformationAsked informationAsked(const std::vector<std::string>& args) {
  InformationAsked asked = InformationAsked::none;
  eachOptionLike(args, [&](const std::string& arg, const std::string*) {
    if (asked != InformationAsked::none) return;
    if (arg == kHelp) asked = InformationAsked::help;
    if (arg == kVersion) asked = InformationAsked::version;
    if (arg == kEnableAccessibility) asked = InformationAsked::accessibilitySwitch;
  });
  return asked;
}

std::string usageText() {
  return "Usage: mirvane-send [--check] [--handoff] [--result PATH]\n"
         "       mirvane-send --enable-accessibility\n"
         "Pastes the prompt on the clipboard into the chat application's composer,\n"
         "after any draft, checks that it arrived, presses Return and prints one\n"
         "result word (also in the result file and the exit code).\n"
         "\n"
         "  --check        only report: CHECK trusted=1 front=... composer=NONE|EMPTY|DRAFT\n"
         "  --handoff      start a new chat first\n"
         "  --result PATH  write the result word to PATH instead of\n"
         "                 $XDG_STATE_HOME/mirvane-send.result\n"
         "  --enable-accessibility\n"
         "                 switch this desktop session's accessibility on (once), so that\n"
         "                 a chat application started afterwards shows its composer;\n"
         "                 restart the chat application once afterwards\n"
         "  --help         this text\n"
         "  --version      the version\n"
         "\n"
         "MIRVANE_TARGET names the application (default com.kangfenmao.CherryStudio).\n"
         "See mirvane-send(1).\n";
}

std::string versionText() { return std::string("mirvane-send ") + MIRVANE_VERSION + "\n"; }

std::vector<std::string> unknownOptions(const std::vector<std::string>& args) {
  std::vector<std::string> unknown;
  eachOptionLike(args, [&](const std::string& arg, const std::string*) {
    if (arg.starts_with("--") && !isOption(arg)) unknown.push_back(arg);
  });
  return unknown;
}

RunOptions runOptions(const std::vector<std::string>& args) {
  RunOptions options;
  eachOptionLike(args, [&](const std::string& arg, const std::string* path) {
    if (arg == kCheck) options.check = true;
    if (arg == kHandoff) options.handoff = true;
    if (path) options.resultPath = *path;
  });
  return options;
}

int reportAccessibilitySwitch(const desktop::AccessibilitySwitch& outcome, std::ostream& out,
                              std::ostream& errors) {
  using Result = desktop::AccessibilitySwitch::Result;
  switch (outcome.result) {
    case Result::switchedOn:
      out << "mirvane-send: switched accessibility on in this desktop session "
             "(org.a11y.Status IsEnabled on the session bus: false -> true).\n"
             "Restart the chat application once: it joins the accessibility bus only when it "
             "starts.\n";
      return 0;
    case Result::alreadyOn:
      out << "mirvane-send: accessibility is already on in this desktop session "
             "(org.a11y.Status IsEnabled is true); nothing changed.\n"
             "A chat application started before it was on must be restarted once.\n";
      return 0;
    case Result::failed:
      break;
  }
  // The bus's error text is the peer's own.
  errors << "mirvane-send: could not switch accessibility on: " << terminalSafe(outcome.error)
         << '\n';
  return 2;
}
