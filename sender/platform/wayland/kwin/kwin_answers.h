// Reading what KWin answers, apart from the calls that bring the answers:
// each reader takes the reply as it came and trusts none of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

typedef struct _GVariant GVariant;

namespace desktop::wayland {

// KWin's version from its support information ("KWin version: 6.3.6"):
// digits and dots only, at most 32 of them; "" when the report names none.
std::string kwinVersionIn(std::string_view supportInformation);

// The script id of a loadScript answer "(i)"; none for any other answer or
// a negative id (KWin did not load it).
std::optional<int> loadedScriptId(GVariant* reply);

// The pid text of a report call's arguments "(s)"; none for other arguments.
std::optional<std::string> reportedPid(GVariant* arguments);

}  // namespace desktop::wayland
