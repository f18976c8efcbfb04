// The device on the kernel's own USB serial driver: inside the virtual
// machine (run-vm.sh) a USB gadget on the dummy controller plays the device
// (usb-device.sh), the daemon has its port through cdc-acm, /dev/ttyACM<n>,
// as a user's controller gives it, and the ALSA sequencer receives the
// MIDI. Outside the machine (no USB device controller) every case is
// skipped. Timing is printed, not judged: the machine is emulated.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "sequencer_listener.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"
#include "usb_device.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using testing_support::Child;
using testing_support::eventually;
using testing_support::linesOf;
using testing_support::readFile;

bool haveGadgetsAndSequencer() {
  std::error_code error;
  return ::access("/dev/snd/seq", R_OK | W_OK) == 0 &&
         !std::filesystem::is_empty("/sys/class/udc", error) && !error;
}

#define REQUIRE_USB_GADGETS()     \
  if (!haveGadgetsAndSequencer()) \
  GTEST_SKIP() << "no USB device controller or sequencer here: run inside tests/vm/run-vm.sh"

const std::string connectedPrefix = "[zembrad-serial] 已连接 ";
const std::string goneWithoutName = "串口不在了，等待…";
std::string goneFromFixedPath(const std::string& path) {
  return "[zembrad-serial] ⚠️ 串口 " + path + " 不在了（设备已拔出？），等待它回来…";
}

Bytes noteOn(int note) { return {0x90, static_cast<uint8_t>(note), 100}; }
std::string noteOnLine(int note) { return "G1 NOTEON 1 " + std::to_string(note) + " 100\n"; }

// User plus system time of the whole process, all threads.
std::chrono::milliseconds cpuTimeOf(pid_t pid) {
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const size_t nameEnd = stat.rfind(')');
  if (nameEnd == std::string::npos) return {};
  std::istringstream fields(stat.substr(nameEnd + 2));
  std::string field;
  long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::atoll(field.c_str());
  }
  return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The daemon and the device, plugged in; the daemon is started by each case.
class DaemonOnUsbDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_USB_GADGETS();
    char pattern[] = "/tmp/zembrad-usb-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    device = std::make_unique<UsbDevice>("zembrad-test");
    ASSERT_TRUE(device->made());
    ASSERT_TRUE(device->plug());
  }
  void TearDown() override {
    daemon.reset();
    device.reset();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }

  // With the port named, as a user who sets ZEMBRAD_PORT has it.
  void startDaemonOnFixedPath() {
    port = device->hostPort();
    ASSERT_FALSE(port.empty());
    startDaemon({"ZEMBRAD_PORT=" + port});
  }
  void startDaemon(const std::vector<std::string>& env) {
    std::vector<std::string> all{"ZEMBRAD_MIDI=alsa"};
    all.insert(all.end(), env.begin(), env.end());
    daemon = std::make_unique<Child>(std::vector<std::string>{ZEMBRAD_DAEMON_PATH},
                                     dir + "/daemon.out", dir + "/daemon.err", all);
    ASSERT_TRUE(daemon->started());
    ASSERT_TRUE(listener.subscribeTo("ZembraD-Serial", "ZembraD", 30000)) << log();
  }

  std::string log() { return readFile(dir + "/daemon.err"); }
  size_t logCount(const std::string& line) {
    const auto lines = linesOf(log());
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  }
  bool loggedTimes(const std::string& line, size_t times, std::chrono::milliseconds timeout = 30s) {
    return eventually([&] { return logCount(line) >= times; }, timeout);
  }
  bool heardNotes(size_t count, std::chrono::milliseconds timeout = 30s) {
    return eventually([&] { return listener.messages().size() >= count; }, timeout);
  }

  std::string dir;
  std::string port;
  std::unique_ptr<UsbDevice> device;
  SequencerListener listener;
  std::unique_ptr<Child> daemon;
};

TEST_F(DaemonOnUsbDevice, LinesPlayInOrderAndTheDashboardReachesTheDevice) {
  startDaemonOnFixedPath();
  ASSERT_TRUE(loggedTimes(connectedPrefix + port, 1)) << log();
  ASSERT_TRUE(device->send("G1 NOTEON 1 60 100\nG1 CC 2 7 127\r\nG1 NOTEOFF 1 60\nG1 STOP\n"));
  ASSERT_TRUE(heardNotes(4)) << log();
  std::this_thread::sleep_for(200ms);  // nothing more arrives
  EXPECT_EQ(hexAll(listener.messages()),
            (std::vector<std::string>{"90 3c 64", "b1 07 7f", "80 3c 00", "fc"}));
  // Without a hub the dashboard is the empty media line and no request.
  EXPECT_TRUE(device->receive(20s, "NP ||0\n")) << device->take();
  EXPECT_TRUE(device->receive(20s, "PERM -\n")) << device->take();
}

// What the pseudo-terminal showed too, on the real driver with its default
// settings (echo, CR/LF translation, XON/XOFF, canonical editing): every
// byte of a line reaches the daemon and comes back unchanged.
TEST_F(DaemonOnUsbDevice, EveryByteOfALinePassesTheDriverUnchanged) {
  struct Case {
    const char* what;
    std::string sent;      // by the device
    std::string expected;  // back from the daemon (a relayed line)
  };
  const std::vector<Case> cases = {
      {"a CR inside a line stays a CR", "G1 NP a\rb|c|1\n", "NP a\rb|c|1\n"},
      {"XON and XOFF are data", "G1 NP x\x11y\x13z|d|1\n", "NP x\x11y\x13z|d|1\n"},
      {"erase, kill, end-of-file, interrupt and suspend are data",
       "G1 NP e\x7f"
       "f\x15g\x04h\x03i\x1aj|k|1\n",
       "NP e\x7f"
       "f\x15g\x04h\x03i\x1aj|k|1\n"},
  };
  startDaemonOnFixedPath();
  ASSERT_TRUE(loggedTimes(connectedPrefix + port, 1)) << log();
  for (const auto& c : cases) ASSERT_TRUE(device->send(c.sent)) << c.what;
  ASSERT_TRUE(device->send(noteOnLine(62)));
  for (const auto& c : cases) EXPECT_TRUE(device->receive(20s, c.expected)) << c.what;
  // A note behind the XOFF still plays, and its line is not echoed.
  EXPECT_TRUE(heardNotes(1)) << log();
  const std::string back = device->take();
  EXPECT_EQ(back.find("G1 "), std::string::npos) << "the device's own lines came back: " << back;
  EXPECT_EQ(back.find("\r\n"), std::string::npos) << "a CR was put before an LF: " << back;
}

TEST_F(DaemonOnUsbDevice, UnplugIsSaidOnceWithoutSpinningAndTheReplugPlays) {
  startDaemonOnFixedPath();
  ASSERT_TRUE(loggedTimes(connectedPrefix + port, 1)) << log();
  ASSERT_TRUE(device->send(noteOnLine(60)));
  ASSERT_TRUE(heardNotes(1)) << log();

  const auto pulled = std::chrono::steady_clock::now();
  ASSERT_TRUE(device->unplug());
  ASSERT_TRUE(loggedTimes(goneFromFixedPath(port), 1)) << log();
  std::printf("[ figure ] gone message %.2f s after the unplug\n", secondsSince(pulled));

  // Waiting for the device costs a retry a second, not a core.
  const auto cpuBefore = cpuTimeOf(daemon->pid());
  const auto waitStart = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(4s);
  const auto cpu = cpuTimeOf(daemon->pid()) - cpuBefore;
  const double waited = secondsSince(waitStart);
  std::printf("[ figure ] daemon CPU while the device is away: %lld ms in %.1f s\n",
              static_cast<long long>(cpu.count()), waited);
  EXPECT_LT(cpu.count(), waited * 1000 / 3);
  EXPECT_EQ(logCount(goneFromFixedPath(port)), 1u) << log();
  EXPECT_TRUE(daemon->running());

  ASSERT_TRUE(device->plug());
  const auto plugged = std::chrono::steady_clock::now();  // the host's port is there
  ASSERT_TRUE(device->send(noteOnLine(61)));
  ASSERT_TRUE(heardNotes(2)) << log();
  std::printf("[ figure ] the first line after the replug played %.2f s after the port appeared\n",
              secondsSince(plugged));
  EXPECT_EQ(device->hostPort(), port) << "the old port was still held when the device came back";
  EXPECT_EQ(hexAll(listener.messages()), hexAll({noteOn(60), noteOn(61)}));
  EXPECT_EQ(logCount(connectedPrefix + port), 2u) << log();
}

// Each line is sent before the plug, as by a device that greets as soon as
// it has power: it waits in the device until the daemon opens the port.
TEST_F(DaemonOnUsbDevice, TenReplugsEachDeliverTheirNumberedLine) {
  startDaemonOnFixedPath();
  ASSERT_TRUE(loggedTimes(connectedPrefix + port, 1)) << log();
  std::vector<Bytes> expected;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(device->unplug()) << i;
    // The daemon has let the old port go, so the kernel reuses its name.
    ASSERT_TRUE(loggedTimes(goneFromFixedPath(port), static_cast<size_t>(i) + 1)) << i << "\n"
                                                                                  << log();
    ASSERT_TRUE(device->openEnd() && device->send(noteOnLine(40 + i))) << i;
    ASSERT_TRUE(device->plug()) << i;
    expected.push_back(noteOn(40 + i));
    ASSERT_TRUE(heardNotes(expected.size())) << i << "\n" << log();
  }
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(hexAll(listener.messages()), hexAll(expected));
  EXPECT_EQ(logCount(connectedPrefix + port), 11u) << log();
}

// The device stops reading while it floods the daemon with lines the daemon
// writes back; it is pulled while the writer waits on it.
TEST_F(DaemonOnUsbDevice, AnUnplugInTheMiddleOfWritesLeavesNoStuckWriter) {
  startDaemonOnFixedPath();
  ASSERT_TRUE(loggedTimes(connectedPrefix + port, 1)) << log();
  const std::string filler(300, 'x');
  std::string flood;
  for (int i = 0; i < 600; ++i) flood += "G1 AG " + std::to_string(i) + " " + filler + "\n";
  ASSERT_TRUE(device->send(flood, 120s));
  ASSERT_TRUE(loggedTimes(
      "[zembrad-serial] ⚠️ 设备不收数据，发往设备的文本开始丢弃", 1, 60s))
      << log();

  ASSERT_TRUE(device->unplug());
  ASSERT_TRUE(loggedTimes(goneFromFixedPath(port), 1)) << log();
  ASSERT_TRUE(device->plug());
  ASSERT_TRUE(device->send("G1 NP back|again|1\n" + noteOnLine(70)));
  EXPECT_TRUE(device->receive(60s, "NP back|again|1\n")) << log();
  EXPECT_TRUE(heardNotes(1)) << log();
  EXPECT_TRUE(daemon->running());
}

// The port kept for the daemon alone on the kernel's own serial driver, the
// daemon run as a member of dialout (not root, whom an exclusive open does
// not keep out): another member cannot open it. A daemon killed while no
// other process has the port leaves nothing behind (the kernel frees the
// terminal at its last close); one stopped by SIGTERM lifts the exclusive
// open; one killed while another process keeps the port open leaves it
// exclusive, and the next daemon waits, says so once, and opens it as soon
// as that process closes it, without a replug.
TEST_F(DaemonOnUsbDevice, ThePortIsTheDaemonsAloneAndAKilledDaemonShutsItOnlyWhileAnotherHoldsIt) {
  port = device->hostPort();
  ASSERT_FALSE(port.empty());
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr);
  ASSERT_EQ(::chown(port.c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(port.c_str(), 0660), 0);
  ASSERT_EQ(::chmod("/dev/snd/seq", 0666), 0);  // this machine is the test's alone
  ::chmod(dir.c_str(), 0755);
  const auto startAsMember = [&](const std::string& name) {
    return std::make_unique<Child>(
        std::vector<std::string>{"setpriv", "--reuid=65534",
                                 "--regid=" + std::to_string(dialout->gr_gid), "--clear-groups",
                                 ZEMBRAD_DAEMON_PATH},
        dir + "/" + name + ".out", dir + "/" + name + ".err",
        std::vector<std::string>{"ZEMBRAD_MIDI=alsa", "ZEMBRAD_PORT=" + port});
  };
  const auto said = [&](const std::string& name, const std::string& line) {
    const auto lines = linesOf(readFile(dir + "/" + name + ".err"));
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
  };
  const auto saysSoon = [&](const std::string& name, const std::string& line) {
    return eventually([&] { return said(name, line) > 0; }, 30s);
  };
  // Another member of dialout, in a child: only system calls.
  const auto strangerOpens = [&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const gid_t groups[] = {dialout->gr_gid};
      if (::setgroups(1, groups) != 0 ||
          ::setresgid(dialout->gr_gid, dialout->gr_gid, dialout->gr_gid) != 0 ||
          ::setresuid(65533, 65533, 65533) != 0) {
        ::_exit(2);
      }
      ::_exit(::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) >= 0 ? 1
              : errno == EBUSY                                          ? 0
                                                                        : 3);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  auto first = startAsMember("first");
  ASSERT_TRUE(saysSoon("first", connectedPrefix + port)) << readFile(dir + "/first.err");
  EXPECT_EQ(strangerOpens(), 0) << "another member of dialout opened the daemon's port";
  first->stop(SIGKILL);

  auto second = startAsMember("second");
  ASSERT_TRUE(saysSoon("second", connectedPrefix + port)) << readFile(dir + "/second.err");
  std::printf("[ figure ] killed with nobody else on the port: the next daemon opened it\n");

  // A program that has the port open too (root, whom the exclusive open
  // lets in), and keeps it: the terminal stays as it is between daemons.
  const int other = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(other, 0);
  // An orderly stop lifts the exclusive open, so the next daemon opens it.
  second->stop(SIGTERM);
  auto third = startAsMember("third");
  ASSERT_TRUE(saysSoon("third", connectedPrefix + port)) << readFile(dir + "/third.err");
  third->stop(SIGKILL);
  auto fourth = startAsMember("fourth");
  const std::string shut =
      "[zembrad-serial] ⚠️ 串口 " + port +
      " 只许一个进程打开，正被另一个进程（也许是别的用户的）打开着，等它关闭后再打开…"
      "（结束那个程序，或拔下设备再插上）";
  ASSERT_TRUE(saysSoon("fourth", shut)) << readFile(dir + "/fourth.err");
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(said("fourth", connectedPrefix + port), 0u);
  const auto closed = std::chrono::steady_clock::now();
  ::close(other);
  ASSERT_TRUE(saysSoon("fourth", connectedPrefix + port)) << readFile(dir + "/fourth.err");
  std::printf(
      "[ figure ] killed while another program held the port: the next daemon opened it %.2f s "
      "after that program closed it\n",
      secondsSince(closed));
  EXPECT_EQ(said("fourth", shut), 1u);
  EXPECT_EQ(strangerOpens(), 0);
  fourth->stop(SIGTERM);
  ::chmod("/dev/snd/seq", 0660);
}

// As users get it: udevd from Debian's package with the project's rule
// names the device /dev/cu.usbmodem<serial>, and the daemon without
// ZEMBRAD_PORT finds it, loses it and finds it again.
class DaemonFindsTheUdevName : public DaemonOnUsbDevice {
 protected:
  void SetUp() override {
    REQUIRE_USB_GADGETS();
    const char* udev = std::getenv("ZEMBRAD_VM_UDEV");
    ASSERT_TRUE(udev && *udev)
        << "no udev unpacked (tests/vm/prepare-udev.sh; run-vm.sh passes it)";
    const std::filesystem::path rules = "/run/udev/rules.d";
    std::filesystem::create_directories(rules);
    std::filesystem::copy_file(std::string(udev) + "/tree/lib/udev/rules.d/60-serial.rules",
                               rules / "60-serial.rules",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(ZEMBRAD_UDEV_RULE, rules / "70-zembrad-usbmodem.rules",
                               std::filesystem::copy_options::overwrite_existing);
    char pattern[] = "/tmp/zembrad-udev-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    udevDir = pattern;
    udevd = std::make_unique<Child>(std::vector<std::string>{std::string(udev) + "/systemd-udevd"},
                                    udevDir + "/udevd.out", udevDir + "/udevd.err");
    ASSERT_TRUE(udevd->started());
    ASSERT_TRUE(eventually([] { return std::filesystem::exists("/run/udev/control"); }, 30s))
        << readFile(udevDir + "/udevd.err");
    DaemonOnUsbDevice::SetUp();
  }
  void TearDown() override {
    DaemonOnUsbDevice::TearDown();
    udevd.reset();
    std::filesystem::remove_all("/run/udev/rules.d");
    if (!udevDir.empty()) std::filesystem::remove_all(udevDir);
  }
  bool named(bool present) {
    return eventually([&] { return std::filesystem::is_symlink(name) == present; }, 30s);
  }

  const std::string name = "/dev/cu.usbmodemZB0001";
  std::string udevDir;
  std::unique_ptr<Child> udevd;
};

TEST_F(DaemonFindsTheUdevName, FoundLostAndFoundAgain) {
  ASSERT_TRUE(named(true)) << readFile(udevDir + "/udevd.err");
  EXPECT_EQ("/dev/" + std::filesystem::read_symlink(name).string(), device->hostPort());
  struct stat node {};
  ASSERT_EQ(::stat(name.c_str(), &node), 0);
  EXPECT_EQ(node.st_mode & 07777, 0660u);
  const group* dialout = ::getgrnam("dialout");
  ASSERT_NE(dialout, nullptr);
  EXPECT_EQ(node.st_gid, dialout->gr_gid);

  startDaemon({});
  ASSERT_TRUE(loggedTimes(connectedPrefix + name, 1)) << log();
  ASSERT_TRUE(device->send(noteOnLine(60)));
  ASSERT_TRUE(heardNotes(1)) << log();

  ASSERT_TRUE(device->unplug());
  EXPECT_TRUE(named(false));
  ASSERT_TRUE(loggedTimes(goneWithoutName, 1)) << log();
  ASSERT_TRUE(device->plug());
  ASSERT_TRUE(named(true));
  ASSERT_TRUE(device->send(noteOnLine(61)));
  ASSERT_TRUE(heardNotes(2)) << log();
  EXPECT_EQ(hexAll(listener.messages()), hexAll({noteOn(60), noteOn(61)}));
  EXPECT_EQ(logCount(connectedPrefix + name), 2u) << log();
  EXPECT_EQ(logCount(goneWithoutName), 1u) << log();
}

// Every plug gives a new port with the kernel's default settings (echo
// on), and what the device sent before the port was opened flows, and is
// echoed, within the daemon's open call, before its raw setting: every line
// still arrives once, in order; what comes back is counted as a figure.
TEST_F(DaemonOnUsbDevice, EchoAtOpenIsCounted) {
  startDaemonOnFixedPath();
  ASSERT_TRUE(loggedTimes(connectedPrefix + port, 1)) << log();
  constexpr int connections = 12;
  std::vector<Bytes> expected;
  std::string figures;
  int echoing = 0;
  for (int i = 0; i < connections; ++i) {
    ASSERT_TRUE(device->unplug()) << i;
    ASSERT_TRUE(loggedTimes(goneFromFixedPath(port), static_cast<size_t>(i) + 1)) << i << "\n"
                                                                                  << log();
    ASSERT_TRUE(device->openEnd() && device->send(noteOnLine(40 + i))) << i;
    ASSERT_TRUE(device->plug()) << i;
    expected.push_back(noteOn(40 + i));
    ASSERT_TRUE(heardNotes(expected.size())) << i << "\n" << log();
    device->receive(1500ms);
    std::string back = device->take();
    for (const std::string line : {"PERM -\n", "NP ||0\n"}) {
      for (size_t at; (at = back.find(line)) != std::string::npos;) back.erase(at, line.size());
    }
    echoing += back.empty() ? 0 : 1;
    figures += " " + std::to_string(back.size());
  }
  std::printf("[ figure ] bytes back at open, per connection:%s (%d of %d connections)\n",
              figures.c_str(), echoing, connections);
  // The echo happens inside the kernel's open and cannot be asserted away
  // (docs/device-protocol.md); what must hold is that every line arrives
  // once, in order.
  EXPECT_EQ(hexAll(listener.messages()), hexAll(expected));
}

}  // namespace
