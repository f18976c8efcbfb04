/*
 * Reads an application's window class and program name out of its .desktop file. xdgDataFolders
 * gives the search order, findDesktopEntry loads the first entry it can open in that order, and
 * parseDesktopEntry picks two keys from the text. A value is trimmed, then unescaped, and only
 * then is an Exec line cut down to its program, because the quoting rules apply to the unescaped
 * text. Missing files and keys are not errors: they end in no result or in empty names.
 */
#include "platform/common/desktop_entry.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace desktop {

namespace fs = std::filesystem;

namespace {

// Entries are a few kilobytes; anything larger is not one.
constexpr std::streamsize kLargestEntry = 256 * 1024;

// Relative paths in the XDG variables are invalid and ignored.
std::optional<fs::path> absolutePath(const char* value) {
  // An empty value fails here too, as its first character is the terminating NUL.
  if (!value || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::string trimmed(const std::string& text) {
  // Carriage returns count as blanks, so files with CRLF line ends parse the same.
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The escapes a string value may hold.
std::string unescapedValue(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash that ends the value has nothing to escape and is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (const char next = value[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += next;  // left for the Exec quoting rules
    }
  }
  return out;
}

// The program of an Exec line: its first argument, which may be quoted.
std::string programOf(const std::string& exec) {
  std::string program;
  size_t i = 0;
  if (!exec.empty() && exec[0] == '"') {
    // A quoted "/opt/My App/run" keeps its space and yields run; the closing quote ends the loop,
    // so arguments after it are ignored.
    for (i = 1; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      program += exec[i];
    }
  } else {
    for (; i < exec.size() && exec[i] != ' ' && exec[i] != '\t'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      program += exec[i];
    }
  }
  const auto slash = program.rfind('/');
  return slash == std::string::npos ? program : program.substr(slash + 1);
}

}  // namespace

std::vector<fs::path> xdgDataFolders() {
  std::vector<fs::path> folders;
  if (auto home = absolutePath(std::getenv("XDG_DATA_HOME"))) {
    folders.push_back(*home);
  } else if (auto userHome = absolutePath(std::getenv("HOME"))) {
    folders.push_back(*userHome / ".local/share");
  }
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string list = dirs && *dirs ? dirs : "/usr/local/share:/usr/share";
  std::istringstream parts(list);
  std::string part;
  while (std::getline(parts, part, ':')) {
    if (!part.empty() && part[0] == '/') folders.emplace_back(part);
  }
  return folders;
}

std::optional<DesktopEntryNames> findDesktopEntry(const std::string& id,
                                                  const std::vector<fs::path>& dataFolders) {
  // A NUL would end the path early at the system call and drop the .desktop suffix.
  if (id.empty() || id[0] == '.' || id.find('/') != std::string::npos ||
      id.find('\0') != std::string::npos) {
    return std::nullopt;
  }
  for (const fs::path& folder : dataFolders) {
    const fs::path file = folder / "applications" / (id + ".desktop");
    std::error_code error;
    if (!fs::is_regular_file(file, error)) continue;
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::string text(kLargestEntry, '\0');
    in.read(text.data(), kLargestEntry);
    // gcount is what was really read; without the resize the NUL padding would be parsed as text.
    // Of a longer file only the first 256 KiB are parsed.
    text.resize(static_cast<size_t>(in.gcount()));
    // The first readable entry decides even if it names nothing, so a user's own entry hides a
    // system one.
    return parseDesktopEntry(text);
  }
  return std::nullopt;
}

DesktopEntryNames parseDesktopEntry(const std::string& text) {
  DesktopEntryNames names;
  std::istringstream lines(text);
  std::string line;
  bool inMainGroup = false;
  while (std::getline(lines, line)) {
    line = trimmed(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Other groups, such as desktop actions, can hold an Exec of their own, which would
      // overwrite the main one.
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!inMainGroup || equals == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, equals));
    const std::string value = unescapedValue(trimmed(line.substr(equals + 1)));
    // A key that occurs twice keeps its last value.
    if (key == "StartupWMClass") names.startupWMClass = value;
    if (key == "Exec") names.executable = programOf(value);
  }
  return names;
}

}  // namespace desktop
