// Which window belongs to the target application. The user names the target
// by one identifier (MIRVANE_TARGET, or the built-in reverse-DNS one); a
// window carries several names of its own. Free of any window system: each
// desktop backend gathers a window's facts and asks here.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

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

}  // namespace desktop
