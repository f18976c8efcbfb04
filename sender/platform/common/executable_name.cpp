/*
 * Resolves the /proc exe link; a process that is gone or may not be inspected yields "" rather
 * than an exception.
 */
#include "executable_name.h"

#include <filesystem>
#include <system_error>

namespace desktop {

std::string executableName(int32_t pid) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : target.filename().string();
}

}  // namespace desktop
