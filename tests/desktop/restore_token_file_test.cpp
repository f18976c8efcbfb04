// The portal's restore token on disk: kept private (0600 in a 0700 folder),
// and refused when anyone else could have read or planted it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/wayland/portal/portal_keyboard.h"

namespace {

namespace fs = std::filesystem;
using desktop::wayland::defaultRestoreTokenFile;
using desktop::wayland::readRestoreToken;
using desktop::wayland::writeRestoreToken;

class RestoreTokenFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mirvane-token-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    file_ = root_ / "state" / "mirvane-send" / "portal-restore-token";
  }
  void TearDown() override { fs::remove_all(root_); }

  static mode_t modeOf(const fs::path& path) {
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
  }

  fs::path root_;
  fs::path file_;
};

TEST_F(RestoreTokenFile, KeptPrivatelyAndReplacedWhole) {
  EXPECT_FALSE(readRestoreToken(file_));
  ASSERT_TRUE(writeRestoreToken(file_, "first-token"));
  EXPECT_EQ(modeOf(file_.parent_path()), 0700u);
  EXPECT_EQ(modeOf(file_), 0600u);
  EXPECT_EQ(readRestoreToken(file_).value_or(""), "first-token");
  ASSERT_TRUE(writeRestoreToken(file_, "second"));
  EXPECT_EQ(readRestoreToken(file_).value_or(""), "second");
  EXPECT_FALSE(fs::exists(file_.string() + ".new"));
  // An empty token forgets the approval.
  ASSERT_TRUE(writeRestoreToken(file_, ""));
  EXPECT_FALSE(fs::exists(file_));
}

TEST_F(RestoreTokenFile, RefusesWhatOthersCouldReadOrPlant) {
  ASSERT_TRUE(writeRestoreToken(file_, "token"));
  chmod(file_.c_str(), 0644);
  EXPECT_FALSE(readRestoreToken(file_)) << "a group-readable token was used";
  chmod(file_.c_str(), 0600);

  // A symbolic link in the token's place is not followed.
  const fs::path elsewhere = root_ / "elsewhere";
  std::ofstream(elsewhere) << "planted";
  chmod(elsewhere.c_str(), 0600);
  fs::remove(file_);
  fs::create_symlink(elsewhere, file_);
  EXPECT_FALSE(readRestoreToken(file_));

  // A folder others can enter gets no token.
  const fs::path open = root_ / "open" / "portal-restore-token";
  fs::create_directories(open.parent_path());
  chmod(open.parent_path().c_str(), 0755);
  EXPECT_FALSE(writeRestoreToken(open, "token"));
  EXPECT_FALSE(fs::exists(open));

  // Nothing the size of a file rather than a token.
  EXPECT_FALSE(writeRestoreToken(file_.parent_path() / "big", std::string(5000, 'x')));
}

// A shared state folder: another user's link on the way to the token's
// folder (to a private folder of ours) is not followed, for writing or for
// reading; our own link on the way is.
TEST_F(RestoreTokenFile, AnotherUsersLinkOnTheWayIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const fs::path ours = root_ / "ours";
  fs::create_directories(ours / "mirvane-send");
  chmod(ours.c_str(), 0700);
  chmod((ours / "mirvane-send").c_str(), 0700);
  fs::create_directories(root_ / "shared");
  chmod((root_ / "shared").c_str(), 01777);
  const fs::path link = root_ / "shared" / "state";
  fs::create_symlink(ours, link);
  ASSERT_EQ(lchown(link.c_str(), 61732, 61732), 0);
  const fs::path through = link / "mirvane-send" / "portal-restore-token";

  EXPECT_FALSE(writeRestoreToken(through, "token"));
  EXPECT_FALSE(fs::exists(ours / "mirvane-send" / "portal-restore-token"));
  std::ofstream(ours / "mirvane-send" / "portal-restore-token") << "kept";
  chmod((ours / "mirvane-send" / "portal-restore-token").c_str(), 0600);
  EXPECT_FALSE(readRestoreToken(through));

  ASSERT_EQ(lchown(link.c_str(), 0, 0), 0);
  EXPECT_EQ(readRestoreToken(through).value_or(""), "kept");
  EXPECT_TRUE(writeRestoreToken(through, "fresh"));
  EXPECT_EQ(readRestoreToken(ours / "mirvane-send" / "portal-restore-token").value_or(""), "fresh");
}

TEST(RestoreTokenPath, FollowsTheStateFolder) {
  const char* savedState = std::getenv("XDG_STATE_HOME");
  const char* savedHome = std::getenv("HOME");
  const std::string state = savedState ? savedState : "";
  const std::string home = savedHome ? savedHome : "";

  setenv("XDG_STATE_HOME", "/s", 1);
  EXPECT_EQ(defaultRestoreTokenFile(), fs::path("/s/mirvane-send/portal-restore-token"));
  setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored, as XDG says
  setenv("HOME", "/h", 1);
  EXPECT_EQ(defaultRestoreTokenFile(),
            fs::path("/h/.local/state/mirvane-send/portal-restore-token"));
  unsetenv("XDG_STATE_HOME");
  unsetenv("HOME");
  EXPECT_EQ(defaultRestoreTokenFile(), fs::path());

  if (savedState) setenv("XDG_STATE_HOME", state.c_str(), 1);
  if (savedHome) setenv("HOME", home.c_str(), 1);
}

}  // namespace
