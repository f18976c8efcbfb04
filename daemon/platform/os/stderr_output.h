#pragma once

#include <string_view>

// Writes the bytes to standard error with one write call (continuing only
// after a partial write), so messages from different threads never interleave.
void writeStderr(std::string_view bytes);
