#include "restore_token_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace desktop::wayland {

namespace {

// Portal tokens are short identifiers; anything larger is not one.
constexpr size_t kMaxTokenBytes = 4096;

// A folder or file this user owns that no one else may read or write.
bool isPrivate(const struct stat& info, mode_t allowed) {
  return info.st_uid == geteuid() && (info.st_mode & 0777 & ~allowed) == 0;
}

bool privateFolderReady(const std::filesystem::path& folder) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) {
    if (errno != ENOENT) return false;
    std::error_code ec;
    std::filesystem::create_directories(folder.parent_path(), ec);
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (lstat(folder.c_str(), &info) != 0) return false;
  }
  return S_ISDIR(info.st_mode) && isPrivate(info, 0700);
}

}  // namespace

std::filesystem::path defaultRestoreTokenFile() {
  std::filesystem::path state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    state = std::filesystem::path(home) / ".local" / "state";
  } else {
    return {};
  }
  return state / "mirvane-send" / "portal-restore-token";
}

std::optional<std::string> readRestoreToken(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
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
  if (file.empty() || token.size() > kMaxTokenBytes) return false;
  if (!privateFolderReady(file.parent_path())) return false;
  std::error_code ec;
  if (token.empty()) return std::filesystem::remove(file, ec) || !ec;
  // Written beside and renamed, so a reader never sees half a token.
  const std::filesystem::path temporary = file.string() + ".new";
  std::filesystem::remove(temporary, ec);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0600);
  if (fd < 0) return false;
  const bool written = write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temporary.c_str(), file.c_str()) != 0) {
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

}  // namespace desktop::wayland
