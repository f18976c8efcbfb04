// The device's port as a door for other local users: a member of the port's
// group who opens it (to read the device's lines, or to make it a terminal
// of its own and push lines into it with TIOCSTI), a stranger's terminal
// given as the port, and what a refused open advises. The tests run as
// root; the daemon's side runs as nobody and the stranger as another uid of
// nobody's group, in child processes.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "platform/os/serial_port.h"
#include "serial/connection.h"
#include "serial/writer.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::ClientAsUser;
using testing_support::eventually;
using testing_support::linesOf;
using testing_support::LogCapture;
using testing_support::PseudoTerminal;
using testing_support::readFile;

namespace {

constexpr uid_t kDaemonUser = 65534;  // nobody
constexpr gid_t kPortGroup = 65534;   // nobody's group: the port's group here
constexpr uid_t kStranger = 65533;    // another member of the port's group

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zembrad-door-XXXXXX";
    path_ = ::mkdtemp(pattern);
    ::chmod(path_.c_str(), 0755);  // the daemon's user reaches the link in it
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// In a child (only system calls: the test has threads): a bystander with a
// devpts instance of its own, as a container or a build root has, whose
// controlling terminal carries the number `device` has here. Its pid once
// it has it, -1 when it could not be made.
pid_t terminalOfTheSameNumberElsewhere(dev_t device) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    // Its mounts kept from everyone else's: "/" is no mount point in a chroot, /dev is one.
    if (::unshare(CLONE_NEWNS) != 0 ||
        (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 &&
         ::mount(nullptr, "/dev", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) ||
        ::mount("devpts", "/dev/pts", "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0) {
      ::_exit(1);
    }
    const unsigned wanted = minor(device);
    unsigned number = 0;
    for (unsigned opened = 0; opened <= wanted; ++opened) {  // masters stay open: numbers go up
      const int master = ::open("/dev/pts/ptmx", O_RDWR | O_NOCTTY);
      int unlock = 0;
      if (master < 0 || ::ioctl(master, TIOCSPTLCK, &unlock) != 0 ||
          ::ioctl(master, TIOCGPTN, &number) != 0) {
        ::_exit(2);
      }
      if (number == wanted) break;
    }
    if (number != wanted) ::_exit(3);
    char path[32] = "/dev/pts/";
    char digits[12];
    int length = 0;
    do {
      digits[length++] = static_cast<char>('0' + number % 10);
      number /= 10;
    } while (number != 0);
    for (int i = 0; i < length; ++i) path[9 + i] = digits[length - 1 - i];
    ::setsid();
    if (::open(path, O_RDWR) < 0) ::_exit(4);  // without O_NOCTTY: its controlling terminal
    ::write(ready[1], "!", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  const bool made = pid > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  if (!made && pid > 0) ::waitpid(pid, nullptr, 0);
  return made ? pid : -1;
}

// A pseudo-terminal as the udev rule leaves a serial port: root's, 0660, in
// a group the daemon's user and the stranger are both members of.
std::unique_ptr<PseudoTerminal> portOfTheGroup() {
  auto device = std::make_unique<PseudoTerminal>();
  EXPECT_EQ(::chown(device->path().c_str(), 0, kPortGroup), 0);
  EXPECT_EQ(::chmod(device->path().c_str(), 0660), 0);
  return device;
}

void plug(const std::string& link, const PseudoTerminal& device) {
  std::filesystem::remove(link);
  std::filesystem::create_symlink(device.path(), link);
}

// What the stranger got, as its exit status: a bit for each door that
// opened, and one for an open that failed otherwise than "busy".
enum StrangerGot : int {
  openedAsTerminal = 1,  // setsid, then an open that makes it the controlling terminal
  pushedInput = 2,       // TIOCSTI of a whole device line
  openedToRead = 4,      // a plain read open (to take the device's lines)
  notBusy = 8,
  notTheStranger = 64,
};

// In a child: only system calls (the test has threads).
int strangerTries(const std::string& port) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    const gid_t groups[] = {kPortGroup};
    if (::setgroups(1, groups) != 0 || ::setresgid(kPortGroup, kPortGroup, kPortGroup) != 0 ||
        ::setresuid(kStranger, kStranger, kStranger) != 0) {
      ::_exit(notTheStranger);
    }
    int got = 0;
    ::setsid();
    const int terminal = ::open(port.c_str(), O_RDWR | O_NONBLOCK);
    if (terminal >= 0) {
      got |= openedAsTerminal;
      const char line[] = "G1 PERM req-x allow\n";
      bool pushed = true;
      for (const char* c = line; *c != '\0'; ++c)
        pushed = pushed && ::ioctl(terminal, TIOCSTI, c) == 0;
      if (pushed) got |= pushedInput;
    } else if (errno != EBUSY) {
      got |= notBusy;
    }
    const int reader = ::open(port.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (reader >= 0) {
      got |= openedToRead;
    } else if (errno != EBUSY) {
      got |= notBusy;
    }
    ::_exit(got);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The serial loop as the daemon's user, as a user's daemon runs it.
class LoopAsUser {
 public:
  LoopAsUser(const TempDir& dir, const std::string& name, const std::string& port)
      : out_(dir / (name + ".out")),
        err_(dir / (name + ".err")),
        child_(
            {"setpriv", "--reuid=" + std::to_string(kDaemonUser),
             "--regid=" + std::to_string(kPortGroup), "--clear-groups", ZEMBRAD_SERIAL_LOOP_RUNNER},
            out_, err_, {"ZEMBRAD_PORT=" + port}) {}

  Child& child() { return child_; }
  std::vector<std::string> lines() { return linesOf(readFile(out_)); }
  std::vector<std::string> log() { return linesOf(readFile(err_)); }
  size_t said(const std::string& line) {
    const auto all = log();
    return static_cast<size_t>(std::count(all.begin(), all.end(), line));
  }
  bool waitUntilSaid(const std::string& line, size_t times = 1) {
    return eventually([&] { return said(line) >= times || !child_.running(); }, 5s) &&
           said(line) >= times;
  }
  bool waitForLine(const std::string& line) {
    return eventually(
        [&] {
          const auto all = lines();
          return std::find(all.begin(), all.end(), line) != all.end();
        },
        3s);
  }

 private:
  std::string out_, err_;
  Child child_;
};

}  // namespace

// While the daemon holds the port, a member of the port's group opens it
// neither to read nor as a terminal of its own, so it can push no line into
// it; the daemon's own restart and a replug open it as before. A daemon
// that is killed leaves the port shut while another process keeps it open,
// says so once, and opens it after a replug.
TEST(PortDoor, AnotherMemberOfThePortsGroupCannotOpenThePortTheDaemonHolds) {
  if (!ClientAsUser::isRoot())
    GTEST_SKIP() << "needs root to run the daemon and a stranger as other users";
  TempDir dir;
  const std::string link = dir / "cu.usbmodemDOOR";
  const std::string connected = "[zembrad-serial] 已连接 " + link;
  auto device = portOfTheGroup();
  plug(link, *device);

  auto first = std::make_unique<LoopAsUser>(dir, "first", link);
  ASSERT_TRUE(first->waitUntilSaid(connected)) << testing::PrintToString(first->log());
  device->send("G1 ONE\n");
  ASSERT_TRUE(first->waitForLine("G1 ONE"));
  EXPECT_EQ(strangerTries(device->path()), 0);
  device->send("G1 TWO\n");
  ASSERT_TRUE(first->waitForLine("G1 TWO"));
  EXPECT_EQ(first->lines(), (std::vector<std::string>{"G1 ONE", "G1 TWO"}));

  // Restart: an orderly stop opens the port to others again, so the next
  // daemon opens it.
  first->child().stop(SIGTERM);
  auto second = std::make_unique<LoopAsUser>(dir, "second", link);
  ASSERT_TRUE(second->waitUntilSaid(connected)) << testing::PrintToString(second->log());
  device->send("G1 THREE\n");
  ASSERT_TRUE(second->waitForLine("G1 THREE"));

  // Replug: the device comes back as another terminal at the same name.
  std::filesystem::remove(link);
  device->close();
  device = portOfTheGroup();
  plug(link, *device);
  ASSERT_TRUE(second->waitUntilSaid(connected, 2)) << testing::PrintToString(second->log());
  device->send("G1 FOUR\n");
  ASSERT_TRUE(second->waitForLine("G1 FOUR"));
  EXPECT_EQ(strangerTries(device->path()), 0);

  // Killed: the port stays exclusive, as the test itself (here in the place
  // of any other program) still has it open. The next daemon waits, says
  // why once, and opens the device once it is replugged.
  second->child().stop(SIGKILL);
  auto third = std::make_unique<LoopAsUser>(dir, "third", link);
  const std::string shut =
      "[zembrad-serial] ⚠️ 串口 " + link +
      " 只许一个进程打开，正被另一个进程（也许是别的用户的）打开着，等它关闭后再打开…"
      "（结束那个程序，或拔下设备再插上）";
  ASSERT_TRUE(third->waitUntilSaid(shut)) << testing::PrintToString(third->log());
  std::this_thread::sleep_for(2500ms);  // passes that retry and must not say it again
  EXPECT_EQ(third->said(shut), 1u);
  EXPECT_EQ(third->said(connected), 0u);
  std::filesystem::remove(link);
  device->close();
  device = portOfTheGroup();
  plug(link, *device);
  ASSERT_TRUE(third->waitUntilSaid(connected)) << testing::PrintToString(third->log());
  device->send("G1 FIVE\n");
  EXPECT_TRUE(third->waitForLine("G1 FIVE"));
  EXPECT_EQ(strangerTries(device->path()), 0);
  third->child().stop(SIGTERM);
}

// A holder the daemon's user can see is named: a program of the same user
// that opened the port for itself alone (found by its descriptors), and
// another user's program whose controlling terminal the port is (the way
// into TIOCSTI) is not named on a pseudo-terminal: its number may be
// another devpts instance's, as the last case shows with a bystander in a
// devpts of its own whose terminal has the port's number. Once the holder
// lets the port go, the daemon opens it.
TEST(PortDoor, AnExclusiveHolderTheDaemonCanSeeIsNamedAndWaitedFor) {
  if (!ClientAsUser::isRoot())
    GTEST_SKIP() << "needs root to run the daemon and the holder as other users";
  struct Case {
    const char* name;
    uid_t holderUser;
    bool asTerminal;
    bool named;
    bool bystanderOfTheSameNumber;
  };
  for (const Case& c : {Case{"same user, plain open", kDaemonUser, false, true, false},
                        Case{"another user, its terminal", kStranger, true, false, false},
                        Case{"root, plain open; a bystander's terminal of that number elsewhere", 0,
                             false, false, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string link = dir / "cu.usbmodemHELD";
    auto device = portOfTheGroup();
    plug(link, *device);
    struct stat port {};
    ASSERT_EQ(::stat(device->path().c_str(), &port), 0);
    const pid_t bystander =
        c.bystanderOfTheSameNumber ? terminalOfTheSameNumberElsewhere(port.st_rdev) : 0;
    ASSERT_GE(bystander, 0) << "no devpts instance of its own could be made";
    int ready[2], release[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {  // only system calls: the test has threads
      ::close(release[1]);
      const gid_t groups[] = {kPortGroup};
      if (::setgroups(1, groups) != 0 || ::setresgid(kPortGroup, kPortGroup, kPortGroup) != 0 ||
          ::setresuid(c.holderUser, c.holderUser, c.holderUser) != 0) {
        ::_exit(1);
      }
      // As a program the user started: its /proc entries are the user's (a
      // change of user alone leaves them root's).
      ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
      if (c.asTerminal) ::setsid();
      const int fd =
          ::open(device->path().c_str(), O_RDWR | O_NONBLOCK | (c.asTerminal ? 0 : O_NOCTTY));
      if (fd < 0 || ::ioctl(fd, TIOCEXCL) != 0) ::_exit(2);
      // Its number as /proc names it (which may be another pid namespace's).
      char self[32] = {};
      const ssize_t length = ::readlink("/proc/self", self, sizeof self - 1);
      ::write(ready[1], self, length > 0 ? static_cast<size_t>(length) : 0);
      ::close(ready[1]);
      char byte;
      while (::read(release[0], &byte, 1) > 0) {
      }
      ::ioctl(fd, TIOCNXCL);
      ::_exit(0);
    }
    ::close(release[0]);
    ::close(ready[1]);
    char number[32] = {};
    ASSERT_GT(::read(ready[0], number, sizeof number - 1), 0);
    ::close(ready[0]);

    LoopAsUser loop(dir, "loop", link);
    const std::string holderSaid = c.named ? "进程 " + std::string(number) + "（port_door_test）"
                                           : "另一个进程（也许是别的用户的）";
    const std::string held = "[zembrad-serial] ⚠️ 串口 " + link + " 只许一个进程打开，正被" +
                             holderSaid +
                             "打开着，等它关闭后再打开…（结束那个程序，或拔下设备再插上）";
    EXPECT_TRUE(loop.waitUntilSaid(held)) << testing::PrintToString(loop.log());
    ::close(release[1]);
    ::waitpid(holder, nullptr, 0);
    EXPECT_TRUE(loop.waitUntilSaid("[zembrad-serial] 已连接 " + link))
        << testing::PrintToString(loop.log());
    EXPECT_EQ(loop.said(held), 1u);
    loop.child().stop(SIGTERM);
    if (bystander > 0) {
      ::kill(bystander, SIGKILL);
      ::waitpid(bystander, nullptr, 0);
    }
  }
}

// Another user's terminal given as the port, by its path or through a
// link: refused untouched, said once with its owner, never written.
TEST(PortDoor, AnotherUsersTerminalIsRefusedWithItsOwner) {
  if (!ClientAsUser::isRoot()) GTEST_SKIP() << "needs root to give a terminal to another user";
  TempDir dir;
  PseudoTerminal device;
  ASSERT_EQ(::chown(device.path().c_str(), kDaemonUser, kDaemonUser), 0);
  ASSERT_EQ(::chmod(device.path().c_str(), 0666), 0);
  const std::string link = dir / "cu.usbmodemSTRANGER";
  plug(link, device);
  for (const std::string& path : {device.path(), link}) {
    SCOPED_TRACE(path);
    testing_support::resetDaemonState();
    LogCapture log;
    for (int pass = 0; pass < 3; ++pass) connectionStep(path);
    EXPECT_EQ(serialLink.readPort, nullptr);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"[zembrad-serial] ⚠️ 无法打开 " + path +
                                       "：这是用户 nobody（uid 65534）的终端，不是 root 或本用户的"
                                       "（不读也不写其他用户的终端）"});
    writeSerial("PERM -\n");
    deviceWrites.serialWriteQueue->sync([] {});
    EXPECT_EQ(device.receive(200ms), "");
  }
}

// "Permission denied" names a group to join only when it is the serial
// group, the one the project's udev rule gives the device.
TEST(PortDoor, OnlyTheSerialGroupIsAdvised) {
  const std::pair<const char*, std::string> cases[] = {
      {"dialout", "（组 dialout 的成员可以打开它：sudo adduser $USER dialout，然后重新登录）"},
      {"tty", ""},
      {"root", ""},
      {"alice", ""},  // another user's own group
      {"", ""},
  };
  for (const auto& [group, advice] : cases) EXPECT_EQ(accessAdvice(group), advice) << group;

  std::ifstream rule(ZEMBRAD_UDEV_RULE);
  std::string text((std::istreambuf_iterator<char>(rule)), {});
  std::smatch group;
  ASSERT_TRUE(std::regex_search(text, group, std::regex("\n[^#\n]*GROUP=\"([^\"]+)\"")));
  EXPECT_TRUE(isSerialGroup(group[1].str())) << "the udev rule gives group " << group[1];
}
