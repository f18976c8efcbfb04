#include "finish.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "platform/result_file.h"
#include "platform/terminal_safe.h"
#include "platform/trusted_links.h"
#include "run_state.h"

namespace {

bool writable(PathKind kind) {
  return kind == PathKind::regular || kind == PathKind::characterDevice || kind == PathKind::fifo;
}

const char* kindOf(PathKind kind) {
  switch (kind) {
    case PathKind::directory:
      return "a directory";
    case PathKind::socket:
      return "a socket";
    case PathKind::blockDevice:
      return "a block device";
    default:
      return "not a regular file";
  }
}

// The one line that says why nothing was written; what `looked` showed at the
// path itself tells a link apart from what it leads to.
std::string whyNotWritten(const std::string& path, PathKind looked, const PathWrite& outcome,
                          const std::optional<desktop::ForeignLink>& foreign) {
  const std::string start = "mirvane-send: result file " + path;
  if (foreign) {
    const std::string owner = desktop::describeOwner(foreign->owner);
    if (foreign->path == path) {
      return start + " is a symbolic link of another user, " + owner + ", not followed";
    }
    return start + ": the symbolic link " + foreign->path +
           " on the way belongs to another user, " + owner + ", not followed";
  }
  const std::errc error = static_cast<std::errc>(outcome.error);
  if (outcome.error == 0 && !writable(outcome.kind)) {
    return start + " is " + kindOf(outcome.kind) + ", left alone";
  }
  if (error == std::errc::is_a_directory) return start + " is a directory, left alone";
  if (error == std::errc::no_such_device_or_address) {
    if (outcome.kind == PathKind::socket) return start + " is a socket, left alone";
    return start + ": a FIFO with no reader, not written";
  }
  if (looked == PathKind::symbolicLink) {
    if (error == std::errc::no_such_file_or_directory) {
      return start + ": a symbolic link to a missing file, not written";
    }
    if (error == std::errc::too_many_symbolic_link_levels) {
      return start + ": a loop of symbolic links, not written";
    }
    if (error == std::errc::permission_denied) {
      return start + ": the system would not open it through its symbolic link (" +
             std::generic_category().message(outcome.error) + "), not written";
    }
  }
  if (looked == PathKind::missing &&
      (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory)) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return start + ": the folder " + (folder.empty() ? "." : folder) +
           " does not exist, not written";
  }
  return start + ": not written (" + std::generic_category().message(outcome.error) + ")";
}

// One write, chosen by what stands at the path. Only a regular file of ours
// or a free name is replaced by a new file; everything else is written as it
// stands. Every name is reached from its opened folder, and a link on the
// way or at the path is followed only when it is this user's or root's:
// another user's link in a shared folder could lead to any file of ours.
PathWrite writeOnce(const std::string& path, const std::string& message, PathKind& looked,
                    std::optional<desktop::ForeignLink>& foreign) {
  looked = PathKind::unknown;
  if (path.empty() || path.back() == '/') return {false, PathKind::unknown, EISDIR};
  desktop::FolderAndName at = desktop::openHoldingFolder(path);
  if (at.folder < 0) {
    foreign = at.foreign;
    if (at.error == ENOENT || at.error == ENOTDIR) looked = PathKind::missing;
    return {false, PathKind::unknown, at.error};
  }
  const PathLook look = lookAt(at.folder, at.name);
  looked = look.kind;
  PathWrite outcome{false, look.kind, look.error};
  switch (look.kind) {
    case PathKind::missing:
      outcome =
          replaceWithNewFile(at.folder, at.name, message, std::nullopt, Replacing::missingName);
      break;
    case PathKind::regular:
      // Another user's file is theirs: written only as its permissions allow,
      // never swapped for a file of ours.
      outcome = look.ownedByUs ? replaceWithNewFile(at.folder, at.name, message, look.mode,
                                                    Replacing::regularFile)
                               : writeInPlace(at.folder, at.name, message);
      break;
    case PathKind::symbolicLink: {
      desktop::FolderAndName target = desktop::followTrustedLinks(at);
      at.folder = -1;  // taken over by the walk
      if (target.folder < 0) {
        foreign = target.foreign;
        outcome = {false, PathKind::unknown, target.error};
      } else {
        outcome = writeInPlace(target.folder, target.name, message, target.systemLink);
        desktop::closeFolder(target);
      }
      break;
    }
    case PathKind::characterDevice:
    case PathKind::fifo:
      outcome = writeInPlace(at.folder, at.name, message);
      break;
    default:
      break;
  }
  desktop::closeFolder(at);
  return outcome;
}

}  // namespace

bool writeResultFile(const std::string& path, const std::string& message, std::ostream& errors) {
  PathKind looked = PathKind::unknown;
  PathWrite outcome;
  std::optional<desktop::ForeignLink> foreign;
  // A free name taken by something else meanwhile is looked at again.
  for (int tries = 0; tries < 3; ++tries) {
    foreign.reset();
    outcome = writeOnce(path, message, looked, foreign);
    if (!(looked == PathKind::missing &&
          static_cast<std::errc>(outcome.error) == std::errc::file_exists))
      break;
  }
  if (outcome.written) return true;
  errors << terminalSafe(whyNotWritten(path, looked, outcome, foreign)) << '\n';
  return false;
}

void reportResult(const std::string& message, std::ostream& out) {
  // The state folder is made when missing; one that is there is taken as
  // it stands, and the write itself looks at what is at the path.
  if (run.resultInStateFolder) {
    desktop::makePrivateFolder(std::filesystem::path(run.resultPath).parent_path());
  }
  if (!run.resultPath.empty()) writeResultFile(run.resultPath, message);
  out << message << '\n';
  out.flush();
}

void finish(const std::string& message, int32_t code) {
  reportResult(message, std::cout);
  if (run.platform) run.platform->beforeExit();
  std::exit(code);
}
