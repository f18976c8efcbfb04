// What stands at a path the user named, seen without following a link, and
// what became of a write there.
#pragma once

#include <string>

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
