#include "finish.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <system_error>

#include "platform/write_in_place.h"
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

// The path with every symbolic link on its last part followed: the file a
// writer would reach. Stops after 40 links, as the system does.
std::filesystem::path followLinks(std::filesystem::path path) {
  std::error_code error;
  for (int hops = 0; hops < 40 && std::filesystem::is_symlink(path, error); ++hops) {
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) break;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return path;
}

const char* kindOf(std::filesystem::file_type type) {
  switch (type) {
    case std::filesystem::file_type::directory: return "a directory";
    case std::filesystem::file_type::socket: return "a socket";
    case std::filesystem::file_type::block: return "a block device";
    case std::filesystem::file_type::symlink: return "a loop of symbolic links";
    default: return "not a regular file";
  }
}

bool replaceWhole(const std::filesystem::path& target, const std::string& message) {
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

}  // namespace

bool writeResultFile(const std::string& path, const std::string& message, std::ostream& errors) {
  const std::filesystem::path target = followLinks(path);
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::symlink_status(target, error).type();
  switch (type) {
    case std::filesystem::file_type::not_found:
    case std::filesystem::file_type::regular:
      return replaceWhole(target, message);
    case std::filesystem::file_type::character:
    case std::filesystem::file_type::fifo:
      switch (writeInPlace(target.string(), message)) {
        case InPlaceWrite::written: return true;
        case InPlaceWrite::noReader:
          errors << "mirvane-send: result file " << path << ": a FIFO with no reader, not written\n";
          return false;
        case InPlaceWrite::failed: return false;
      }
      return false;
    case std::filesystem::file_type::none:
      return false;  // cannot be looked at (no permission): a failure like any other
    default:
      errors << "mirvane-send: result file " << path << " is " << kindOf(type) << ", left alone\n";
      return false;
  }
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
