// The target by its names: the names a run looks for, the facts of a window
// (its class, its application id, its process's executable), and the rules
// that match one to the other on every session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

// The file name of a process's executable, one of the names a target's
// window is matched by on every session.
// Basename of /proc/PID/exe, "" when unreadable.
std::string executableName(int32_t pid);

// Which window belongs to the target application. The user names the target
// by one identifier (MIRVANE_TARGET, or the built-in reverse-DNS one); a
// window carries several names of its own. Free of any window system: each
// desktop backend gathers a window's facts and asks here.
// What a backend knows about one window; "" where it does not know.
struct WindowFacts {
  std::string wmClass;        // WM_CLASS class (what StartupWMClass names)
  std::string wmInstance;     // WM_CLASS instance
  std::string executable;     // file name of the owning process's executable
  std::string applicationId;  // the GTK application id, or a Wayland toplevel's app_id
};

// The names an identifier stands for, in the order they are tried:
//   1. the identifier itself;
//   2. StartupWMClass, then 3. the program, of the desktop entry
//      "<identifier>.desktop" in the data folders (the first folder having
//      one), as Flatpak and distribution packages install them;
//   4. for a reverse-DNS identifier (three or more dot-separated parts, none
//      empty, the last one starting with a letter), its last part.
// No name twice (ignoring case); none at all for an empty identifier.
std::vector<std::string> targetNames(const std::string& identifier,
                                     const std::vector<std::filesystem::path>& dataFolders);
// The same with the XDG data folders of this process's environment.
std::vector<std::string> targetNames(const std::string& identifier);

// Does the window carry the name: its WM_CLASS class or instance, its
// executable's file name or its application id equal to it, ignoring case?
// Only whole names count: "cherry" is not "CherryStudio".
bool carriesName(const WindowFacts& window, const std::string& name);

// The place in `names` of the first name the window carries; none when it
// carries none of them.
std::optional<size_t> matchRank(const std::vector<std::string>& names, const WindowFacts& window);

// The windows that belong to the target, best first: those carrying an
// earlier name first, and among equals the order given (the window
// manager's). Indices into `windows`.
std::vector<size_t> matchingWindows(const std::vector<std::string>& names,
                                    const std::vector<WindowFacts>& windows);

// One identifier against one window, the names looked up afresh.
bool identifierMatches(const std::string& identifier, const WindowFacts& window);

// The target as this run asked for it, and the rules every desktop backend
// applies with it: its names are looked up once per identifier, a process
// with several matching windows counts once, and the target in front is
// named the way it was asked for.
class AskedTarget {
 public:
  // The processes owning windows that carry one of the identifier's names,
  // best first, each once. `owners[i]` owns `windows[i]`.
  std::vector<int32_t> matchingProcesses(const std::string& appId,
                                         const std::vector<WindowFacts>& windows,
                                         const std::vector<int32_t>& owners);

  // The identifier of the application in front, whose window has `facts`:
  // the identifier last asked for when the window carries one of its names
  // (under whichever of them it matched: instance, executable, a desktop
  // entry's class, other case), so the caller recognises it; else
  // `ownName`; none when that is "".
  std::optional<std::string> frontmostName(const WindowFacts& facts,
                                           const std::string& ownName) const;

  // The names of the identifier last asked for (none before the first).
  const std::vector<std::string>& names() const { return lastAskedNames_; }

 private:
  const std::vector<std::string>& namesOf(const std::string& appId);

  std::string lastAskedId_;                  // the identifier last asked for
  std::vector<std::string> lastAskedNames_;  // its names (targetNames)
};

}  // namespace desktop
