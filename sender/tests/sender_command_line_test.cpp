// Asking mirvane-send for help or its version sends nothing: the real
// program is run, and it must print, exit 0 and leave no result file.
// Unknown "--" options are ignored with a warning. Without a desktop the
// run says why on stderr.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

namespace fs = std::filesystem;

struct ProgramRun {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs the built program with HOME and XDG_STATE_HOME in `home`, without a
// desktop to talk to.
ProgramRun runProgram(const fs::path& home, const std::string& args) {
  const fs::path err = home / "stderr";
  const std::string command =
      "env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR HOME='" +
      home.string() + "' XDG_STATE_HOME='" + (home / "state").string() + "' '" +
      MIRVANE_SEND_PROGRAM + "' " + args + " 2>'" + err.string() + "'";
  ProgramRun result;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[512];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    result.out.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::FILE* errors = std::fopen(err.c_str(), "r");
  for (size_t n; errors && (n = std::fread(buffer, 1, sizeof buffer, errors)) > 0;)
    result.err.append(buffer, n);
  if (errors) std::fclose(errors);
  fs::remove(err);
  return result;
}

TEST(SenderCommandLine, HelpAndVersionTouchNothing) {
  const fs::path home =
      fs::temp_directory_path() / ("mirvane-cli-" + std::to_string(std::random_device{}()));
  fs::create_directories(home);
  struct Case {
    std::string args;
    std::string out;
  };
  const Case cases[] = {
      {"--help", usageText()},
      {"--version", versionText()},
      {"--check --handoff --help", usageText()},
      {"--version --help", versionText()},
      {"--result '" + (home / "r").string() + "' --help", usageText()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun run = runProgram(home, c.args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(fs::is_empty(home)) << "a result file was written";
  }
  EXPECT_EQ(versionText(), "mirvane-send " MIRVANE_VERSION_EXPECTED "\n");
  fs::remove_all(home);
}

// Without any display the run ends NOT_TRUSTED and says why in words of the
// session, not of a bus; a result file that cannot be written is said too,
// and changes neither the word nor the exit code.
TEST(SenderCommandLine, NoDisplayAndAMissingResultFolderAreSaid) {
  const fs::path home =
      fs::temp_directory_path() / ("mirvane-cli-" + std::to_string(std::random_device{}()));
  fs::create_directories(home);
  const std::string noDisplay =
      "mirvane-send: no display: neither DISPLAY nor WAYLAND_DISPLAY is set (run it inside a "
      "desktop session)\n";
  const fs::path missing = home / "no-such-folder" / "r";
  struct Case {
    std::string args;
    std::string err;
  };
  const Case cases[] = {
      {"", noDisplay},
      {"--check", noDisplay},
      {"--result '" + missing.string() + "'",
       noDisplay + "mirvane-send: result file " + missing.string() + ": the folder " +
           missing.parent_path().string() + " does not exist, not written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const ProgramRun run = runProgram(home, c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "NOT_TRUSTED\n");
    EXPECT_EQ(run.err, c.err);
  }
  EXPECT_FALSE(fs::exists(missing.parent_path()));
  fs::remove_all(home);
}

// The accessibility switch without a session to switch: it says why, on
// standard error, and exits 2 without writing a result file.
TEST(SenderCommandLine, AccessibilitySwitchWithoutASession) {
  const fs::path home =
      fs::temp_directory_path() / ("mirvane-cli-" + std::to_string(std::random_device{}()));
  fs::create_directories(home);
  const ProgramRun run = runProgram(home, "--enable-accessibility --check");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "mirvane-send: could not switch accessibility on: no session bus "
            "(DBUS_SESSION_BUS_ADDRESS is not set)\n");
  EXPECT_TRUE(fs::is_empty(home)) << "a result file was written";
  fs::remove_all(home);
}

TEST(SenderCommandLine, UnknownDashDashOptionsAreNamed) {
  struct Case {
    std::vector<std::string> args;  // after the program name
    std::vector<std::string> unknown;
  };
  const Case cases[] = {
      {{"--chek"}, {"--chek"}},
      {{"--check", "--handoff", "--result", "p", "--extra", "-x", "plain"}, {"--extra"}},
      {{"--result", "--odd-path", "--result", "--x"},
       {"--x"}},  // only the first --result takes a value
      {{"--Check", "--"}, {"--Check", "--"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"mirvane-send"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(unknownOptions(args), c.unknown) << c.args.front();
    EXPECT_EQ(informationAsked(args), InformationAsked::none);
  }
}

// What the options ask of a run is read by the same walk as the warnings:
// the path after the first --result is a path, whatever it looks like.
TEST(SenderCommandLine, RunOptionsTakeTheResultPathAsAPath) {
  struct Case {
    std::vector<std::string> args;  // after the program name
    bool check;
    bool handoff;
    std::optional<std::string> resultPath;
  };
  const Case cases[] = {
      {{}, false, false, std::nullopt},
      {{"--handoff", "--result", "r", "--check"}, true, true, "r"},
      {{"--result", "--check"}, false, false, "--check"},
      {{"--result", "a", "--result", "b"}, false, false, "a"},
      {{"--check", "--result"}, true, false, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"mirvane-send"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunOptions options = runOptions(args);
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(options.check, c.check);
    EXPECT_EQ(options.handoff, c.handoff);
    EXPECT_EQ(options.resultPath, c.resultPath);
  }
}

}  // namespace
