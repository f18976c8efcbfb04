// The one way a run ends: result file, standard output, exit code.
#pragma once

#include <cstdint>
#include <iostream>
#include <ostream>
#include <string>

// Puts `message` at `path`, whose type decides how; symbolic links are
// followed to their target. A regular file or a missing one is replaced as a
// whole (a reader sees the old contents or the new, never a part; no
// temporary file is left behind). A character device or FIFO is written in
// place without blocking. Anything else (a directory, a socket) is left
// alone. A FIFO without a reader and a path left alone are said in one line
// on `errors`. Returns false on failure (the caller may ignore it).
bool writeResultFile(const std::string& path, const std::string& message,
                     std::ostream& errors = std::cerr);

// The first two steps of finish: the result file at run.resultPath (none when
// it is ""; a failure is ignored; the state folder is made, private, when the
// path is the default one), then the message and a line feed on `out`.
void reportResult(const std::string& message, std::ostream& out);

// Reports, lets the platform hand over what must outlive the run, and ends the
// process with `code`.
[[noreturn]] void finish(const std::string& message, int32_t code = 0);
