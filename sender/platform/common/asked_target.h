// The target as this run asked for it, and the rules every desktop backend
// applies with it: its names are looked up once per identifier, a process
// with several matching windows counts once, and the target in front is
// named the way it was asked for.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/target_match.h"

namespace desktop {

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
