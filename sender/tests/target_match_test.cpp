// Which windows belong to the target: the identifier's names (itself, its
// desktop entry's class and program, a reverse-DNS identifier's last part)
// against each window's class, instance, executable and application id, with
// desktop entries in temporary XDG data folders.
#include "platform/common/target_match.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "platform/common/desktop_entry.h"

namespace {

namespace fs = std::filesystem;
using desktop::WindowFacts;

const std::string kDefault = "com.kangfenmao.CherryStudio";

// `folder` indexes TargetMatch::folders, so it must be 0 or 1. `file` is relative to that folder
// and spells out "applications/" itself, which lets a case place a file beside that directory.
struct Entry {
  int folder;  // 0 = the user's data folder, 1 = the system's
  std::string file;
  std::string text;
};

// `expected` holds indices into `windows` and is compared as a whole vector, so a missing window,
// an extra one or a wrong order fails the row.
struct MatchCase {
  const char* name;
  std::string identifier;
  std::vector<Entry> entries;
  std::vector<WindowFacts> windows;
  std::vector<size_t> expected;  // matching windows, best first
};

// An empty `instance` repeats the class, so classed("CherryStudio") fills both fields and
// classed("") leaves both empty. The executable and application id keep their defaults.
WindowFacts classed(const std::string& cls, const std::string& instance = "") {
  return {.wmClass = cls, .wmInstance = instance.empty() ? cls : instance};
}

// The order of the names ranks the windows: for org.example.Notes, window 1 carries the whole
// identifier as its application id, in capitals, and window 0 only the last part, hence {1, 0}.
// Windows matching by the same name keep their listed order, hence {0, 2}. In the last row
// "../escape" under applications/ would resolve to the escape.desktop written one level up, and
// nothing may match through it.
const MatchCase cases[] = {
    {"the real application's window, MIRVANE_TARGET unset",
     kDefault,
     {},
     {classed("Terminal"), classed("CherryStudio", "cherrystudio")},
     {1}},
    {"a lower-case class", kDefault, {}, {classed("cherrystudio")}, {0}},
    {"the whole identifier as the instance",
     kDefault,
     {},
     {classed("Electron", "com.kangfenmao.CherryStudio")},
     {0}},
    {"look-alikes are never taken",
     kDefault,
     {},
     {classed("cherry"),
      classed("CherryStudioHelper"),
      classed("Cherry Studio", "cherry-studio"),
      {.wmClass = "x", .executable = "cherrystudio-bin"},
      {.wmClass = "y", .applicationId = "com.kangfenmao"}},
     {}},
    {"a GTK window by its application id",
     "org.example.Notes",
     {},
     {{.wmClass = "Python3",
       .wmInstance = "python3",
       .executable = "python3.11",
       .applicationId = "org.example.Notes"}},
     {0}},
    {"the identifier itself before its last part, whatever the window order",
     "org.example.Notes",
     {},
     {classed("Notes"), {.wmClass = "Python3", .applicationId = "ORG.EXAMPLE.NOTES"}},
     {1, 0}},
    {"among windows carrying the same name the first wins",
     kDefault,
     {},
     {classed("CherryStudio"), classed("Other"), classed("CHERRYSTUDIO")},
     {0, 2}},
    {"a desktop entry maps the identifier: its class, then its program",
     "org.example.Mapped",
     {{0, "applications/org.example.Mapped.desktop",
       "# installed by a package\n[Desktop Entry]\nType=Application\nName=Mapped\n"
       "Exec=/opt/mapped/mapped-bin %U\nStartupWMClass = MappedWindow\n"}},
     {{.wmClass = "Other", .executable = "mapped-bin"}, classed("mappedwindow")},
     {1, 0}},
    {"the user's entry hides the system's",
     "org.example.Twice",
     {{0, "applications/org.example.Twice.desktop", "[Desktop Entry]\nStartupWMClass=FromHome\n"},
      {1, "applications/org.example.Twice.desktop",
       "[Desktop Entry]\nStartupWMClass=FromSystem\n"}},
     {classed("FromSystem"), classed("FromHome")},
     {1}},
    {"an entry found in the system's folder",
     "org.example.System",
     {{1, "applications/org.example.System.desktop", "[Desktop Entry]\nStartupWMClass=SysWin\n"}},
     {classed("SysWin")},
     {0}},
    {"only the [Desktop Entry] group counts; a quoted program",
     "org.example.Quoted",
     {{0, "applications/org.example.Quoted.desktop",
       "[Desktop Entry]\nExec=\"/opt/My App/my\\\\\"app\" --flag\n"
       "[Desktop Action new-window]\nExec=other-program\nStartupWMClass=ActionClass\n"}},
     {{.wmClass = "a", .executable = "other-program"},
      classed("ActionClass"),
      {.wmClass = "b", .executable = "my\"app"}},
     {2}},
    {"names with dots that are not reverse-DNS", "my.app", {}, {classed("app")}, {}},
    {"two parts are not reverse-DNS", "python3.11", {}, {classed("11")}, {}},
    {"a last part starting with a digit", "org.example.3d", {}, {classed("3d")}, {}},
    {"an empty part", "org..Chat", {}, {classed("Chat")}, {}},
    {"an empty identifier matches nothing", "", {}, {classed(""), WindowFacts{}}, {}},
    {"an identifier that would leave the folder reads nothing",
     "../escape",
     {{0, "escape.desktop", "[Desktop Entry]\nStartupWMClass=Escaped\n"}},
     {classed("Escaped")},
     {}},
};

class TargetMatch : public ::testing::Test {
 protected:
  // The user's folder comes first because the position in `folders` is the order of search. The
  // random number keeps test processes running at the same time out of each other's files.
  void SetUp() override {
    base = fs::temp_directory_path() / ("mirvane-target-" + std::to_string(std::random_device{}()));
    folders = {base / "home-data", base / "system-data"};
    for (const auto& folder : folders) fs::create_directories(folder / "applications");
  }
  void TearDown() override { fs::remove_all(base); }

  // The temporary stream closes at the end of the statement, so the text is written out before
  // names are looked up. The parent directory must already exist.
  void write(const Entry& entry) {
    std::ofstream(folders[entry.folder] / entry.file) << entry.text;
  }

  fs::path base;
  std::vector<fs::path> folders;
};

TEST_F(TargetMatch, TableOfIdentifiersAndWindows) {
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& folder : folders) {
      // Entries of the row before must not reach this one. A file placed beside applications/
      // stays until TearDown.
      fs::remove_all(folder / "applications");
      fs::create_directories(folder / "applications");
    }
    for (const Entry& entry : c.entries) write(entry);
    const auto names = desktop::targetNames(c.identifier, folders);
    EXPECT_EQ(desktop::matchingWindows(names, c.windows), c.expected);
  }
}

// The identifier comes first, then the entry's class, then its program without path and arguments.
// The identifier's last part equals the class and is listed once. "Plain" has no entry and no
// dots, so it stands alone.
TEST_F(TargetMatch, NamesInTheOrderTheyAreTried) {
  write({0, "applications/com.kangfenmao.CherryStudio.desktop",
         "[Desktop Entry]\nExec=/opt/CherryStudio/cherry-studio-bin --no-sandbox %U\n"
         "StartupWMClass=CherryStudio\n"});
  EXPECT_EQ(desktop::targetNames(kDefault, folders),
            (std::vector<std::string>{kDefault, "CherryStudio", "cherry-studio-bin"}));
  EXPECT_EQ(desktop::targetNames("Plain", folders), std::vector<std::string>{"Plain"});
}

// The process's environment decides the folders; relative paths are invalid.
TEST_F(TargetMatch, XdgDataFoldersFromTheEnvironment) {
  // setenv may invalidate what getenv returned, so the values are copied first; afterwards the
  // pointers only tell a set variable from an unset one.
  const char* saved[] = {getenv("HOME"), getenv("XDG_DATA_HOME"), getenv("XDG_DATA_DIRS")};
  const std::string savedValues[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "",
                                     saved[2] ? saved[2] : ""};
  setenv("HOME", (base / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", "relative/data", 1);
  unsetenv("XDG_DATA_DIRS");
  EXPECT_EQ(desktop::xdgDataFolders(),
            (std::vector<fs::path>{base / "home/.local/share", "/usr/local/share", "/usr/share"}));

  setenv("XDG_DATA_HOME", folders[0].c_str(), 1);
  // Of the four parts, the relative one and the empty one between the colons are dropped; the
  // system folder and /opt/share remain, in that order.
  setenv("XDG_DATA_DIRS", ("relative:" + folders[1].string() + "::/opt/share").c_str(), 1);
  EXPECT_EQ(desktop::xdgDataFolders(),
            (std::vector<fs::path>{folders[0], folders[1], "/opt/share"}));
  // identifierMatches takes no folders, so this entry is found through the variables just set.
  // "envwin" matches EnvWin without regard to case.
  write({1, "applications/org.example.Env.desktop", "[Desktop Entry]\nStartupWMClass=EnvWin\n"});
  EXPECT_TRUE(desktop::identifierMatches("org.example.Env", classed("envwin")));
  EXPECT_FALSE(desktop::identifierMatches("org.example.Env", classed("Other")));

  // The names must keep the order of `saved`. A variable that was unset is unset again, not left
  // empty. The checks above are EXPECTs, which continue after a failure, so the loop still runs
  // then.
  const char* variables[] = {"HOME", "XDG_DATA_HOME", "XDG_DATA_DIRS"};
  for (int i = 0; i < 3; ++i) {
    if (saved[i])
      setenv(variables[i], savedValues[i].c_str(), 1);
    else
      unsetenv(variables[i]);
  }
}

}  // namespace
