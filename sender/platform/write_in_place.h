// Writing a result into a device node or a FIFO that already exists, as
// it stands: such a path is never replaced by a file of ours.
#pragma once

#include <string>

enum class InPlaceWrite {
  written,
  noReader,  // a FIFO nobody reads: giving up at once rather than blocking
  failed,
};

// Opens the existing `path` write-only without blocking and without making
// it the controlling terminal, and writes `text` once.
InPlaceWrite writeInPlace(const std::string& path, const std::string& text);
