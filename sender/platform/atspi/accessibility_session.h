// This process's connection to the accessibility bus, made once for the run
// whichever session backend asks first.
#pragma once

#include <string>

namespace desktop::atspi {

// True once the accessibility bus answers and libatspi is ready. A missing
// bus answers at once with an error; the wait only matters for a bus that is
// alive but slow (a loaded desktop), which must not read as "not trusted".
// libatspi would abort the process without a bus, so the bus is asked first.
bool accessibilityReady();

// Why the last accessibilityReady() said no, for the user: "" when it did not.
std::string accessibilityRefusal();

}  // namespace desktop::atspi
