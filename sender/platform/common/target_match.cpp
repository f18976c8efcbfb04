/*
 * Turns one identifier into an ordered list of names and ranks windows by the first of those names
 * they carry. targetNames builds the list, carriesName compares one name with a window's four
 * facts, matchRank turns that into a position, and matchingWindows sorts by it. AskedTarget keeps
 * the last list, so that process matching and naming the front window agree on it. Names are
 * compared ignoring case, and an empty one matches nothing.
 */
#include "target_match.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "platform/common/desktop_entry.h"

namespace desktop {

std::string executableName(int32_t pid) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : target.filename().string();
}

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           // tolower needs a value in unsigned char range; a plain char from a UTF-8 name could be
           // negative.
           return std::tolower(x) == std::tolower(y);
         });
}

// "com.kangfenmao.CherryStudio" → "CherryStudio"; none for names such as
// "python3.11" or "my.app" that only happen to hold dots.
std::optional<std::string> reverseDnsLastPart(const std::string& identifier) {
  size_t parts = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = identifier.find('.', start);
    const size_t end = dot == std::string::npos ? identifier.size() : dot;
    // An empty part anywhere rejects the identifier, even after a trailing dot, so
    // identifier[start] below is a real character.
    if (end == start) return std::nullopt;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // For "org.example.App" the dots at 3 and 11 leave start at 12 and parts at 3, giving "App";
  // "python3.11" stops at 2 parts.
  if (parts < 3 || !std::isalpha(static_cast<unsigned char>(identifier[start]))) {
    return std::nullopt;
  }
  return identifier.substr(start);
}

// The spelling added first stays, so a later source that repeats a name cannot change its rank.
void addName(std::vector<std::string>& names, const std::string& name) {
  if (name.empty()) return;
  for (const std::string& known : names) {
    if (equalsIgnoringCase(known, name)) return;
  }
  names.push_back(name);
}

}  // namespace

std::vector<std::string> targetNames(const std::string& identifier,
                                     const std::vector<std::filesystem::path>& dataFolders) {
  std::vector<std::string> names;
  if (identifier.empty()) return names;
  addName(names, identifier);
  if (auto entry = findDesktopEntry(identifier, dataFolders)) {
    addName(names, entry->startupWMClass);
    addName(names, entry->executable);
  }
  if (auto last = reverseDnsLastPart(identifier)) addName(names, *last);
  return names;
}

std::vector<std::string> targetNames(const std::string& identifier) {
  return targetNames(identifier, xdgDataFolders());
}

bool carriesName(const WindowFacts& window, const std::string& name) {
  // Facts a backend does not know are "", which an empty name would equal.
  if (name.empty()) return false;
  for (const std::string* fact :
       {&window.wmClass, &window.wmInstance, &window.executable, &window.applicationId}) {
    if (equalsIgnoringCase(*fact, name)) return true;
  }
  return false;
}

std::optional<size_t> matchRank(const std::vector<std::string>& names, const WindowFacts& window) {
  for (size_t rank = 0; rank < names.size(); ++rank) {
    if (carriesName(window, names[rank])) return rank;
  }
  return std::nullopt;
}

std::vector<size_t> matchingWindows(const std::vector<std::string>& names,
                                    const std::vector<WindowFacts>& windows) {
  std::vector<std::pair<size_t, size_t>> ranked;  // rank, index
  for (size_t i = 0; i < windows.size(); ++i) {
    if (auto rank = matchRank(names, windows[i])) ranked.emplace_back(*rank, i);
  }
  // Stability keeps the given window order among equal ranks: ranks 2, 0, 2, 0 come out as indices
  // 1, 3, 0, 2.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<size_t> order;
  for (const auto& entry : ranked) order.push_back(entry.second);
  return order;
}

bool identifierMatches(const std::string& identifier, const WindowFacts& window) {
  return matchRank(targetNames(identifier), window).has_value();
}

const std::vector<std::string>& AskedTarget::namesOf(const std::string& appId) {
  // A non-empty identifier yields at least itself, so an empty list means that nothing was looked
  // up yet or the identifier was empty.
  if (appId != lastAskedId_ || lastAskedNames_.empty()) {
    lastAskedId_ = appId;
    lastAskedNames_ = targetNames(appId);
  }
  return lastAskedNames_;
}

std::vector<int32_t> AskedTarget::matchingProcesses(const std::string& appId,
                                                    const std::vector<WindowFacts>& windows,
                                                    const std::vector<int32_t>& owners) {
  std::vector<int32_t> pids;
  for (size_t index : matchingWindows(namesOf(appId), windows)) {
    // Owners 70, 40, 70 visited in the order 1, 0, 2 give 40, 70: a process takes the place of its
    // best window.
    if (std::find(pids.begin(), pids.end(), owners[index]) == pids.end()) {
      pids.push_back(owners[index]);
    }
  }
  return pids;
}

std::optional<std::string> AskedTarget::frontmostName(const WindowFacts& facts,
                                                      const std::string& ownName) const {
  // Uses the remembered names without a new lookup, so the answer depends on the last
  // matchingProcesses call.
  if (!lastAskedId_.empty() && matchRank(lastAskedNames_, facts)) return lastAskedId_;
  if (ownName.empty()) return std::nullopt;
  return ownName;
}

}  // namespace desktop
