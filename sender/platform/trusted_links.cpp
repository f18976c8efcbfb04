#include "trusted_links.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <deque>
#include <vector>

namespace desktop {

namespace {

// As many links as the kernel follows in one path.
constexpr int kMaxLinks = 40;

std::deque<std::string> namesOf(const std::string& path) {
  std::deque<std::string> names;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) names.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

int openStart(bool absolute) {
  return ::open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

bool trusted(uid_t owner) { return owner == ::geteuid() || owner == 0; }

struct Walk {
  int folder = -1;
  std::string shown;
  std::deque<std::string> rest;
  int links = 0;
};

FolderAndName failed(Walk& walk, int error) {
  if (walk.folder >= 0) ::close(walk.folder);
  FolderAndName out;
  out.error = error;
  return out;
}

// Makes the folder `name` with mode 0700 whatever the umask says; one made
// meanwhile by someone else is left as it is.
int makeFolder(int folder, const std::string& name) {
  if (::mkdirat(folder, name.c_str(), 0700) != 0) return errno == EEXIST ? 0 : errno;
  const int made = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (made < 0) return errno;
  const int error = ::fchmod(made, 0700) == 0 ? 0 : errno;
  ::close(made);
  return error;
}

// The link opened as `link` joins the walk: its names go before the rest,
// from the root when it is absolute, else from the link's own folder.
int takeLink(Walk& walk, int link) {
  std::vector<char> target(PATH_MAX);
  const ssize_t length = ::readlinkat(link, "", target.data(), target.size());
  if (length < 0) return errno;
  if (length == 0) return ENOENT;
  if (static_cast<size_t>(length) >= target.size()) return ENAMETOOLONG;
  const std::string text(target.data(), static_cast<size_t>(length));
  std::deque<std::string> names = namesOf(text);
  if (names.empty()) names.push_back(".");  // the link leads to "/" itself
  walk.rest.insert(walk.rest.begin(), names.begin(), names.end());
  if (text.front() == '/') {
    const int root = openStart(true);
    if (root < 0) return errno;
    ::close(walk.folder);
    walk.folder = root;
    walk.shown = "/";
  }
  return 0;
}

// Goes down the names of `walk`; the last one is followed when it is a link
// only with `followLast`. Ends at the folder holding the last name.
FolderAndName run(Walk& walk, bool followLast, bool makeMissing) {
  if (walk.folder < 0) return failed(walk, errno);
  for (;;) {
    if (walk.rest.empty()) walk.rest.push_back(".");
    const std::string name = walk.rest.front();
    walk.rest.pop_front();
    const bool last = walk.rest.empty();
    if (last && !followLast) return {walk.folder, walk.shown, name, 0, std::nullopt};
    int fd = ::openat(walk.folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      const int error = errno;
      // A missing last name is the caller's to create or to refuse.
      if (last) return {walk.folder, walk.shown, name, 0, std::nullopt};
      if (error != ENOENT || !makeMissing) return failed(walk, error);
      if (const int made = makeFolder(walk.folder, name)) return failed(walk, made);
      fd = ::openat(walk.folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) return failed(walk, errno);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      const int error = errno;
      ::close(fd);
      return failed(walk, error);
    }
    if (S_ISLNK(info.st_mode)) {
      if (!trusted(info.st_uid)) {
        ::close(fd);
        FolderAndName out = failed(walk, EPERM);
        out.foreign = ForeignLink{joined(walk.shown, name), info.st_uid};
        return out;
      }
      if (++walk.links > kMaxLinks) {
        ::close(fd);
        return failed(walk, ELOOP);
      }
      struct statfs where {};
      if (::fstatfs(fd, &where) == 0 && where.f_type == PROC_SUPER_MAGIC) {
        ::close(fd);
        if (last) {
          FolderAndName out{walk.folder, walk.shown, name, 0, std::nullopt};
          out.systemLink = true;
          return out;
        }
        const int next = ::openat(walk.folder, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0) return failed(walk, errno);
        ::close(walk.folder);
        walk.folder = next;
        walk.shown = joined(walk.shown, name);
        continue;
      }
      const int error = takeLink(walk, fd);
      ::close(fd);
      if (error != 0) return failed(walk, error);
      continue;
    }
    if (last) {
      ::close(fd);
      return {walk.folder, walk.shown, name, 0, std::nullopt};
    }
    if (!S_ISDIR(info.st_mode)) {
      ::close(fd);
      return failed(walk, ENOTDIR);
    }
    ::close(walk.folder);
    walk.folder = fd;
    walk.shown = joined(walk.shown, name);
  }
}

Walk walkOf(const std::string& path) {
  Walk walk;
  const bool absolute = !path.empty() && path.front() == '/';
  walk.folder = openStart(absolute);
  walk.shown = absolute ? "/" : "";
  walk.rest = namesOf(path);
  return walk;
}

}  // namespace

FolderAndName openHoldingFolder(const std::string& path, bool makeMissing) {
  if (path.empty()) return {-1, "", "", ENOENT, std::nullopt};
  Walk walk = walkOf(path);
  return run(walk, false, makeMissing);
}

FolderAndName followTrustedLinks(FolderAndName at) {
  Walk walk;
  walk.folder = at.folder;
  walk.shown = at.folderPath;
  walk.rest.push_back(at.name);
  return run(walk, true, false);
}

int openFolder(const std::string& path, bool makeMissing, std::optional<ForeignLink>* foreign) {
  FolderAndName at = openHoldingFolder(path, makeMissing);
  if (at.folder < 0) {
    if (foreign) *foreign = at.foreign;
    errno = at.error;
    return -1;
  }
  const int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(at.folder, at.name.c_str(), flags);
  if (fd < 0 && errno == ENOENT && makeMissing) {
    if (const int made = makeFolder(at.folder, at.name)) {
      errno = made;
    } else {
      fd = ::openat(at.folder, at.name.c_str(), flags);
    }
  }
  const int error = errno;
  closeFolder(at);
  errno = error;
  return fd;
}

void closeFolder(FolderAndName& at) {
  if (at.folder >= 0) ::close(at.folder);
  at.folder = -1;
}

std::string describeOwner(uid_t owner) {
  std::vector<char> buffer(4096);
  struct passwd entry {};
  struct passwd* found = nullptr;
  const std::string uid = "uid " + std::to_string(owner);
  if (::getpwuid_r(owner, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name) {
    return std::string(found->pw_name) + " (" + uid + ")";
  }
  return uid;
}

namespace {

// Relative paths in these variables are invalid and ignored.
const char* absoluteOrNull(const char* value) { return value && value[0] == '/' ? value : nullptr; }

}  // namespace

std::filesystem::path stateFolder() {
  if (const char* state = absoluteOrNull(std::getenv("XDG_STATE_HOME"))) return state;
  if (const char* home = absoluteOrNull(std::getenv("HOME"))) {
    return std::filesystem::path(home) / ".local" / "state";
  }
  return {};
}

int openPrivateFolder(const std::filesystem::path& folder) {
  if (folder.empty()) return -1;
  const int fd = openFolder(folder.string(), true, nullptr);
  if (fd < 0) return -1;
  struct stat info {};
  const bool isPrivate = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
                         info.st_uid == geteuid() && (info.st_mode & 077) == 0;
  if (isPrivate) return fd;
  close(fd);
  return -1;
}

bool makePrivateFolder(const std::filesystem::path& folder) {
  const int fd = openPrivateFolder(folder);
  if (fd < 0) return false;
  close(fd);
  return true;
}

}  // namespace desktop
