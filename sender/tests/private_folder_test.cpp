// The private folder the sender keeps its state in: made 0700 with any
// missing folder above it; whatever already stands there is left as it is
// and counts as private only when it is a folder of ours no one else may
// enter.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/trusted_links.h"

namespace {

namespace fs = std::filesystem;

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

class PrivateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mirvane-private-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_;
};

TEST_F(PrivateFolder, MissingFoldersAreMadeOwnerOnly) {
  const mode_t before = umask(022);
  const fs::path folder = root_ / "state" / "mirvane-send";
  EXPECT_TRUE(desktop::makePrivateFolder(folder));
  umask(before);
  EXPECT_EQ(modeOf(root_ / "state"), 0700u);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_TRUE(desktop::makePrivateFolder(folder)) << "a private folder of ours is taken again";
}

TEST_F(PrivateFolder, WhatStandsThereIsLeftAloneAndRefusedUnlessPrivate) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path&)> plant;  // false: cannot be set up here
  };
  const Case cases[] = {
      {"a folder others may enter",
       [](const fs::path& at) {
         return mkdir(at.c_str(), 0755) == 0 && chmod(at.c_str(), 0755) == 0;
       }},
      {"a link to a private folder",
       [this](const fs::path& at) {
         const fs::path real = root_ / "real";
         return mkdir(real.c_str(), 0700) == 0 && symlink(real.c_str(), at.c_str()) == 0;
       }},
      {"another user's folder",
       [](const fs::path& at) {
         if (geteuid() != 0) return false;  // only root can give one away
         return mkdir(at.c_str(), 0700) == 0 && chown(at.c_str(), 65534, 65534) == 0;
       }},
      {"a file", [](const fs::path& at) { return static_cast<bool>(std::ofstream(at)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = root_ / "planted";
    if (!c.plant(at)) {
      fs::remove_all(root_ / "planted");
      fs::remove_all(root_ / "real");
      continue;
    }
    const mode_t mode = modeOf(at);
    EXPECT_FALSE(desktop::makePrivateFolder(at));
    EXPECT_EQ(modeOf(at), mode) << "what stood there was changed";
    fs::remove_all(root_ / "planted");
    fs::remove_all(root_ / "real");
  }
}

}  // namespace
