#include "finish.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <system_error>

#include "run_state.h"

namespace {

// A name beside the target, so the rename stays within one file system.
std::filesystem::path temporaryBeside(const std::filesystem::path& target) {
  std::random_device random;
  std::uniform_int_distribution<uint64_t> digits;
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(digits(random)));
  return target.parent_path() / ("." + target.filename().string() + "." + suffix + ".tmp");
}

// Creates the missing folders of the path, each readable by its owner only.
void createPrivateFolders(const std::filesystem::path& folder) {
  std::error_code error;
  if (folder.empty() || std::filesystem::exists(folder, error)) return;
  createPrivateFolders(folder.parent_path());
  if (std::filesystem::create_directory(folder, error)) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, error);
  }
}

}  // namespace

bool writeResultFile(const std::string& path, const std::string& message) {
  const std::filesystem::path target(path);
  if (target.filename().empty()) return false;
  const std::filesystem::path temporary = temporaryBeside(target);
  std::error_code error;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(message.data(), static_cast<std::streamsize>(message.size()));
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, error);
      return false;
    }
  }
  std::filesystem::rename(temporary, target, error);
  if (error) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

void reportResult(const std::string& message, std::ostream& out) {
  if (run.resultInStateFolder) {
    createPrivateFolders(std::filesystem::path(run.resultPath).parent_path());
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
