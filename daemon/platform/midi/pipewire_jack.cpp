#include "platform/midi/pipewire_jack.h"

#include <dlfcn.h>
#include <jack/jack.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// PipeWire's client library finds its server the same way.
std::string pipewireSocketPath() {
  std::string remote = environment("PIPEWIRE_REMOTE");
  if (remote.empty()) remote = "pipewire-0";
  if (remote.front() == '/') return remote;
  std::string folder = environment("PIPEWIRE_RUNTIME_DIR");
  if (folder.empty()) folder = environment("XDG_RUNTIME_DIR");
  if (folder.empty()) return "";
  return folder + "/" + remote;
}

// Connects and hangs up at once. Non-blocking: a server too busy to accept
// right now still counts as running.
bool socketAnswers(const std::string& path) {
  sockaddr_un address{};
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const bool answers = result == 0 || errno == EAGAIN || errno == EINPROGRESS;
  ::close(fd);
  return answers;
}

// The folder the loaded JACK library came from.
std::filesystem::path loadedJackLibraryFolder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&jack_client_open), &info) == 0 || info.dli_fname == nullptr) return {};
  return std::filesystem::path(info.dli_fname).parent_path();
}

}  // namespace

std::string pipewireBehindJackLibrary() {
  // PipeWire's library names itself "3.0.0.0 (using PipeWire 0.3.65)".
  const char* version = jack_get_version_string();
  const std::string text = version != nullptr ? version : "";
  const std::string mark = "PipeWire ";
  const size_t at = text.find(mark);
  if (at == std::string::npos) return "";
  std::string number = text.substr(at + mark.size());
  number = number.substr(0, number.find_first_of(") "));
  return number.empty() ? "?" : number;
}

PipewireJackRoute pipewireJackRoute() {
  PipewireJackRoute route;
  if (!socketAnswers(pipewireSocketPath())) return route;
  route.state = PipewireJackRoute::State::libraryMissing;
  const std::filesystem::path beside = loadedJackLibraryFolder();
  if (beside.empty()) return route;
  const std::filesystem::path folder = beside / "pipewire-0.3" / "jack";
  std::error_code error;
  if (!std::filesystem::exists(folder / "libjack.so.0", error)) return route;
  route.state = PipewireJackRoute::State::ready;
  // "/usr/lib/…" rather than "/lib/…" where /lib is a link to it.
  const std::filesystem::path real = std::filesystem::canonical(folder, error);
  route.folder = (error ? folder : real).string();
  return route;
}
