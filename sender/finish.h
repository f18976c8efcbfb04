// The one way a run ends: result file, standard output, exit code.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

// Replaces the file at `path` with `message` as a whole: a reader sees the old
// contents or the new, never a part. Returns false on failure (the caller may
// ignore it); no temporary file is left behind.
bool writeResultFile(const std::string& path, const std::string& message);

// The first two steps of finish: the result file at run.resultPath (none when
// it is ""; a failure is ignored; the state folder is made, private, when the
// path is the default one), then the message and a line feed on `out`.
void reportResult(const std::string& message, std::ostream& out);

// Reports, lets the platform hand over what must outlive the run, and ends the
// process with `code`.
[[noreturn]] void finish(const std::string& message, int32_t code = 0);
