// The one way a run ends: result file, standard output, exit code.
#pragma once

#include <cstdint>
#include <iostream>
#include <ostream>
#include <string>

// Puts `message` at `path`, whose type decides how. A regular file of ours or
// a missing path (not a link) is replaced as a whole: a reader sees the old
// contents or the new, never a part, no temporary file is left behind, and a
// replaced file keeps its permissions. A symbolic link, at the path or on
// the way to it, is followed only when it belongs to this user or root
// (whatever the system's own link protection says): what it leads to must
// exist and is written in place, as are a character device, a FIFO (without
// blocking) and another user's regular file (as its permissions allow).
// Anything else (a directory, a socket, a block device) is left alone. Every
// path not written is said in one line on `errors`. Returns false then.
bool writeResultFile(const std::string& path, const std::string& message,
                     std::ostream& errors = std::cerr);

// The first two steps of finish: the result file at run.resultPath (none when
// it is ""; a failure is said and otherwise ignored; the state folder is made,
// private, when the path is the default one), then the message and a line
// feed on `out`.
void reportResult(const std::string& message, std::ostream& out);

// Reports, lets the platform hand over what must outlive the run, and ends the
// process with `code`.
[[noreturn]] void finish(const std::string& message, int32_t code = 0);
