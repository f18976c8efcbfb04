// A listening local (Unix-domain) stream socket that only the daemon's own
// user can reach: it lives in a folder of that user's with no access for
// anyone else, and replaces nothing but an earlier socket of the same name.
#pragma once

#include <string>

struct BoundLocalSocket {
  int fd = -1;          // listening; -1 on failure
  int lockFd = -1;      // held while the socket is in use, so a second daemon leaves it alone
  std::string failure;  // the reason, when fd is -1
};

// Creates `folder` (mode 0700) when it is missing, or uses it when it is a
// real folder (not a link) owned by the daemon's user with no access for
// group or others; takes the lock `name`.lock in it; removes an earlier
// socket `name` of this user that no daemon holds; binds `name` with mode
// 0600 and listens. Anything else found there is left untouched and fails.
// The caller closes both descriptors.
BoundLocalSocket bindPrivateLocalSocket(const std::string& folder, const std::string& name);
