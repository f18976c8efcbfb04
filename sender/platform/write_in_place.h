// Writing a result into what already stands at a path, as it stands: a
// device node, a FIFO, the file a symbolic link leads to, a file of another
// user.
// Such a path is never replaced by a file of ours.
#pragma once

#include <string>

#include "platform/path_look.h"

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
