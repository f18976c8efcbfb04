// Writing the result file at the path the user named: what stands there,
// seen without following a link; a regular file replaced whole through a
// temporary beside it, a device or pipe written in place; and what became of
// the write, for the user.
#pragma once

#include <optional>
#include <string>

// What stands at a path the user named, seen without following a link, and
// what became of a write there.
enum class PathKind {
  missing,
  regular,
  symbolicLink,
  characterDevice,
  fifo,
  directory,
  socket,
  blockDevice,
  unknown,  // could not be looked at; see `error`
};

struct PathLook {
  PathKind kind = PathKind::unknown;
  bool ownedByUs = false;  // the owner is this process's user
  unsigned mode = 0;       // permission bits
  int error = 0;           // the system's error number when looking failed
};

// The name `name` in the opened folder `folder`: a symbolic link is reported
// as one, not followed.
PathLook lookAt(int folder, const std::string& name);

// The kind a file mode (st_mode) names.
PathKind kindOfMode(unsigned mode);

struct PathWrite {
  bool written = false;
  PathKind kind = PathKind::unknown;  // what the write met (behind a link: its target)
  int error = 0;                      // the failing step's error number, 0 for none
};

// Writing a result into what already stands at a path, as it stands: a
// device node, a FIFO, the file a symbolic link leads to, a file of another
// user.
// Such a path is never replaced by a file of ours.
// Opens the existing `name` in the opened folder `folder` (never through a
// link: the caller has followed any already) write-only without blocking, without creating
// anything and without making it the controlling terminal, then looks at
// what was opened: a regular file is emptied and gets `text`, a character
// device or FIFO gets `text` in one write, anything else is left alone
// (not written, its kind said). A FIFO nobody reads gives error ENXIO.
// With `systemLink`, `name` is a link of the process file system that the
// system's open follows (see FolderAndName).
PathWrite writeInPlace(int folder, const std::string& name, const std::string& text,
                       bool systemLink = false);

// Every byte of `text` to the open file `fd`, however many writes it takes.
bool writeWhole(int fd, const std::string& text);

// Putting a new file in place of a regular file of ours, or at a missing
// name, in one step: a reader sees the old contents or the new, never a part,
// and no temporary file stays behind.
enum class Replacing {
  regularFile,  // the name holds a regular file of ours: renamed over
  missingName,  // the name is free: taken only while it stays free (EEXIST when not)
};

// Writes `text` to a new file beside `name` in the opened folder `folder`
// (mode `mode` when given, else what the umask leaves of 0666), then renames
// it onto `name` within that folder.
PathWrite replaceWithNewFile(int folder, const std::string& name, const std::string& text,
                             std::optional<unsigned> mode, Replacing what);
