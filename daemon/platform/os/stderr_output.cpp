#include "platform/os/stderr_output.h"

#include <unistd.h>

#include "platform/os/write_all.h"

void writeStderr(std::string_view bytes) {
  writeAll(STDERR_FILENO, bytes);  // on failure there is nowhere left to report it
}
