#include "platform/common/target_match.h"

#include <algorithm>
#include <cctype>

#include "platform/common/desktop_entry.h"

namespace desktop {

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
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
    if (end == start) return std::nullopt;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts < 3 || !std::isalpha(static_cast<unsigned char>(identifier[start]))) {
    return std::nullopt;
  }
  return identifier.substr(start);
}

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
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<size_t> order;
  for (const auto& entry : ranked) order.push_back(entry.second);
  return order;
}

bool identifierMatches(const std::string& identifier, const WindowFacts& window) {
  return matchRank(targetNames(identifier), window).has_value();
}

}  // namespace desktop
