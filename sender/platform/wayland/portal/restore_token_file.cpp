#include "restore_token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/state_folder.h"
#include "platform/trusted_links.h"

namespace desktop::wayland {

namespace {

// Portal tokens are short identifiers; anything larger is not one.
constexpr size_t kMaxTokenBytes = 4096;

// A file this user owns that no one else may read or write.
bool isPrivate(const struct stat& info, mode_t allowed) {
  return info.st_uid == geteuid() && (info.st_mode & 0777 & ~allowed) == 0;
}

}  // namespace

std::filesystem::path defaultRestoreTokenFile() {
  const std::filesystem::path state = stateFolder();
  if (state.empty()) return {};
  return state / "mirvane-send" / "portal-restore-token";
}

std::optional<std::string> readRestoreToken(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  FolderAndName at = openHoldingFolder(file.string());
  if (at.folder < 0) return std::nullopt;
  // Non-blocking: a FIFO at the name must not hold the run; fstat refuses it.
  const int fd =
      ::openat(at.folder, at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  closeFolder(at);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> token;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && isPrivate(info, 0600) &&
      info.st_size > 0 && static_cast<size_t>(info.st_size) <= kMaxTokenBytes) {
    std::string text(static_cast<size_t>(info.st_size), '\0');
    if (read(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
      token = std::move(text);
    }
  }
  close(fd);
  return token;
}

bool writeRestoreToken(const std::filesystem::path& file, const std::string& token) {
  if (file.empty() || token.size() > kMaxTokenBytes || !file.has_filename()) return false;
  // Every name below is reached from the opened private folder alone: a
  // folder swapped on the way meanwhile cannot redirect the write.
  const int folder = openPrivateFolder(file.parent_path());
  if (folder < 0) return false;
  const std::string name = file.filename().string();
  bool done = false;
  if (token.empty()) {
    done = ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
  } else {
    // Written beside and renamed, so a reader never sees half a token.
    const std::string temporary = name + ".new";
    ::unlinkat(folder, temporary.c_str(), 0);
    const int fd = ::openat(folder, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const bool written =
          write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
      const bool closed = close(fd) == 0;
      done = written && closed &&
             ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
      if (!done) ::unlinkat(folder, temporary.c_str(), 0);
    }
  }
  close(folder);
  return done;
}

}  // namespace desktop::wayland
