// The local socket only this user can reach, against what may already lie
// at its folder and its name: each case is a fresh folder.
#include "platform/net/local_socket.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The struct starts zeroed and at most its size less one is copied, so the path stays terminated;
// a longer one is cut.
sockaddr_un addressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// A socket node at path whose listener has gone, as a daemon that was
// killed leaves it.
void leaveStaleSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = addressOf(path);
  // Binding creates the node in the file system, and closing the descriptor does not remove it.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Looks at a link itself, not its target. The mask drops the file type: a socket's 0140600 becomes
// 0600.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

void closeBoth(const BoundLocalSocket& bound) {
  if (bound.fd >= 0) ::close(bound.fd);
  if (bound.lockFd >= 0) ::close(bound.lockFd);
}

class LocalSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the name it chose in place of the X's.
    char base[] = "/tmp/local-socket-XXXXXX";
    ASSERT_NE(::mkdtemp(base), nullptr);
    root = base;
    // Only named here, not created: a case makes the folder itself or leaves that to
    // bindPrivateLocalSocket.
    folder = root + "/zembrad-serial-midi";
    path = folder + "/phone.sock";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::string root, folder, path;
};

}  // namespace

// Runs every case through the same steps: prepare, bind, compare the outcome, check what lies on
// disk. The lambdas reach the fixture's members by reference, so they see the paths of the current
// round although the table is built only once.
TEST_F(LocalSocket, IsPrivateAndReplacesOnlyAnEarlierSocketOfItsOwn) {
  struct Case {
    const char* name;
    std::function<void()> prepare;  // what lies there before
    const char* failure;            // part of the reason; null: it listens
    std::function<void()> check;    // afterwards
  };
  const std::vector<Case> cases = {
      {"nothing there: the folder is made", [] {}, nullptr,
       [&] {
         EXPECT_EQ(modeOf(folder), 0700U);
         EXPECT_EQ(modeOf(path), 0600U);
       }},
      {"an earlier daemon's socket is replaced",
       [&] {
         fs::create_directory(folder);
         // A new folder's mode depends on the umask, often giving 0755, which would be refused as
         // open to others. Setting 0700 lets the case get as far as the socket's name.
         fs::permissions(folder, fs::perms::owner_all);
         leaveStaleSocket(path);
       },
       nullptr, [&] { EXPECT_EQ(modeOf(path), 0600U); }},
      {"a file at the socket's name stays",
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all);
         std::ofstream(path) << "notes";
       },
       "is not this user's socket", [&] { EXPECT_EQ(readAll(path), "notes"); }},
      {"a link at the socket's name stays, and so does its target",
       [&] {
         fs::create_directory(folder);
         fs::permissions(folder, fs::perms::owner_all);
         std::ofstream(root + "/target") << "notes";
         fs::create_symlink(root + "/target", path);
       },
       "is not this user's socket",
       [&] {
         EXPECT_TRUE(fs::is_symlink(path));
         EXPECT_EQ(readAll(root + "/target"), "notes");
       }},
      {"a folder that is a link",
       [&] {
         fs::create_directory(root + "/elsewhere");
         // The target is private, so the link is the only thing left to object to; that it stays
         // empty shows nothing was created through the link.
         fs::permissions(root + "/elsewhere", fs::perms::owner_all);
         fs::create_directory_symlink(root + "/elsewhere", folder);
       },
       "is a symbolic link", [&] { EXPECT_TRUE(fs::is_empty(root + "/elsewhere")); }},
      {"a folder others may enter",
       [&] {
         fs::create_directory(folder);
         // Owner 7, group 5 and others 5 give the 0755 expected in the reason.
         fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
       },
       "is open to other users (mode 0755)", [&] { EXPECT_FALSE(fs::exists(path)); }},
      {"a path too long for a socket", [&] { path = folder + "/" + std::string(120, 'x'); },
       "longer than a socket path may be", [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already run SetUp once. Removing that folder first matters, as SetUp
    // overwrites root and the old folder would be left behind; the last round's folder goes in the
    // framework's own TearDown.
    TearDown();
    SetUp();
    c.prepare();
    // Taken after prepare, since the case with the long path changes it: the name is then 120
    // characters, more by itself than the 108 bytes Linux has for a socket path. The 1 skips the
    // slash.
    const std::string name = path.substr(folder.size() + 1);
    const BoundLocalSocket bound = bindPrivateLocalSocket(folder, name);
    if (c.failure == nullptr) {
      EXPECT_GE(bound.fd, 0) << bound.failure;
      EXPECT_GE(bound.lockFd, 0);
    } else {
      EXPECT_EQ(bound.fd, -1);
      EXPECT_NE(bound.failure.find(c.failure), std::string::npos) << bound.failure;
    }
    // Runs while the descriptors are still open, so the checks see the socket as a running daemon
    // has it.
    c.check();
    closeBoth(bound);
  }
}

TEST_F(LocalSocket, AFolderOfAnotherUserIsRefused) {
  if (!testing_support::ClientAsUser::isRoot())
    GTEST_SKIP() << "needs root to give the folder away";
  fs::create_directory(folder);
  // Private before it is given away, so that the owner is the only reason to refuse.
  fs::permissions(folder, fs::perms::owner_all);
  const uint32_t nobody = testing_support::ClientAsUser::nobody();
  ASSERT_EQ(::chown(folder.c_str(), nobody, nobody), 0);
  const BoundLocalSocket bound = bindPrivateLocalSocket(folder, "phone.sock");
  EXPECT_EQ(bound.fd, -1);
  EXPECT_EQ(bound.failure, folder + " belongs to uid " + std::to_string(nobody));
  EXPECT_FALSE(fs::exists(path));
}

// Both binds happen in this one process, so the refusal must hold between two calls of the same
// process too.
TEST_F(LocalSocket, ASecondDaemonLeavesTheFirstOnesSocketAlone) {
  const BoundLocalSocket first = bindPrivateLocalSocket(folder, "phone.sock");
  ASSERT_GE(first.fd, 0) << first.failure;
  const BoundLocalSocket second = bindPrivateLocalSocket(folder, "phone.sock");
  EXPECT_EQ(second.fd, -1);
  EXPECT_EQ(second.failure, path + " is in use by another daemon");

  // The first one's socket still answers.
  const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = addressOf(path);
  // Succeeds without an accept, because the kernel completes the connection from the listener's
  // backlog.
  EXPECT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(client);

  // Once the first has ended, the next one takes over.
  closeBoth(first);
  // Closing left the first one's node in place, so this bind also has to replace it.
  const BoundLocalSocket third = bindPrivateLocalSocket(folder, "phone.sock");
  EXPECT_GE(third.fd, 0) << third.failure;
  closeBoth(third);
}
