#pragma once

#include <string_view>

// Writes every byte to the file descriptor, continuing after partial writes
// and interruptions; false on an error.
bool writeAll(int fd, std::string_view bytes);
