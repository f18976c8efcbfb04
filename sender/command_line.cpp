#include "command_line.h"

#include <array>
#include <string_view>

#ifndef MIRVANE_VERSION
#define MIRVANE_VERSION "unknown"
#endif

namespace {

constexpr std::array<std::string_view, 6> kOptions{
    "--check", "--handoff", "--result", "--help", "--version", "--enable-accessibility"};

bool isOption(const std::string& arg) {
  for (std::string_view option : kOptions)
    if (arg == option) return true;
  return false;
}

// Calls visit for each argument after the program name that stands as an
// option, skipping the path after the first "--result".
template <typename Visit>
void eachOptionLike(const std::vector<std::string>& args, Visit visit) {
  bool resultSeen = false;
  for (size_t i = 1; i < args.size(); ++i) {
    visit(args[i]);
    if (args[i] == "--result" && !resultSeen) {
      resultSeen = true;
      ++i;
    }
  }
}

}  // namespace

InformationAsked informationAsked(const std::vector<std::string>& args) {
  InformationAsked asked = InformationAsked::none;
  eachOptionLike(args, [&](const std::string& arg) {
    if (asked != InformationAsked::none) return;
    if (arg == "--help") asked = InformationAsked::help;
    if (arg == "--version") asked = InformationAsked::version;
    if (arg == "--enable-accessibility") asked = InformationAsked::accessibilitySwitch;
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
  eachOptionLike(args, [&](const std::string& arg) {
    if (arg.starts_with("--") && !isOption(arg)) unknown.push_back(arg);
  });
  return unknown;
}
