/*
 * Remembers the last identifier asked for together with its names, so that matching a window list
 * and naming the window in front work from the same lookup. frontmostName only reads that memory,
 * so it can answer with an asked-for identifier only after matchingProcesses has run.
 */
#include "asked_target.h"

#include <algorithm>

namespace desktop {

const std::vector<std::string>& AskedTarget::namesOf(const std::string& appId) {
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
    if (std::find(pids.begin(), pids.end(), owners[index]) == pids.end()) {
      pids.push_back(owners[index]);
    }
  }
  return pids;
}

std::optional<std::string> AskedTarget::frontmostName(const WindowFacts& facts,
                                                      const std::string& ownName) const {
  // Rank 0 counts as a match too, since the optional is tested for presence, not for its value.
  if (!lastAskedId_.empty() && matchRank(lastAskedNames_, facts)) return lastAskedId_;
  if (ownName.empty()) return std::nullopt;
  return ownName;
}

}  // namespace desktop
