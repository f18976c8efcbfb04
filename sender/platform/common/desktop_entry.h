// Desktop entries (the .desktop files that install an application) as far as
// they name the application's windows and program. Plain files only: no
// window system, so every desktop backend can use it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace desktop {

struct DesktopEntryNames {
  std::string startupWMClass;  // "" when the entry names none
  std::string executable;      // file name of the program its Exec line starts; "" when none
};

// The XDG data folders, most important first: $XDG_DATA_HOME (else
// ~/.local/share), then each of $XDG_DATA_DIRS (else /usr/local/share and
// /usr/share). Relative paths are not valid there and are left out.
std::vector<std::filesystem::path> xdgDataFolders();

// The names of the entry "applications/<id>.desktop" in the first folder
// that has one; none when no folder does, or when the id could name a file
// outside the folder.
std::optional<DesktopEntryNames> findDesktopEntry(
    const std::string& id, const std::vector<std::filesystem::path>& dataFolders);

// The names of the [Desktop Entry] group of an entry's text.
DesktopEntryNames parseDesktopEntry(const std::string& text);

}  // namespace desktop
