// The built daemon against a real JACK server with the dummy driver. The
// suite uses one fixed server name: JACK keeps a small registry of servers
// and reclaims an entry left by an unclean end only for the same name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

namespace {

using namespace std::chrono_literals;
using testing_support::Child;
using testing_support::eventually;
using testing_support::linesOf;
using testing_support::readFile;

// Reaches jackd through -n and the JACK clients through JACK_DEFAULT_SERVER, so the daemon and the
// jack_* tools meet on one server.
const char* const kServerName = "zembrad-e2e";

// Gives each test its own temporary directory and its own jackd. Tests start the monitor and the
// daemon themselves and read what both wrote from files in that directory, since each runs as a
// separate process.
class JackEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array, and dir is
    // copied from it only after the call.
    char pattern[] = "/tmp/zembrad-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    ::setenv("JACK_DEFAULT_SERVER", kServerName, 1);
    // The dummy driver needs no sound card. A period of 256 frames at 48000 Hz makes a cycle of
    // about 5.3 ms.
    server = std::make_unique<Child>(
        std::vector<std::string>{"jackd", "--no-realtime", "-n", kServerName, "--port-max", "32",
                                 "-d", "dummy", "-r", "48000", "-p", "256"},
        dir + "/jackd.out", dir + "/jackd.err");
    ASSERT_TRUE(server->started());
    // The driver's system: ports show that the server takes clients. A jackd that has ended also
    // ends the wait, so the next assertion reports its error output at once instead of after 10 s.
    ASSERT_TRUE(eventually(
        [&] { return !server->running() || ports().find("system:") != std::string::npos; }, 10s));
    ASSERT_TRUE(server->running()) << "jackd did not start: " << readFile(dir + "/jackd.err");
  }

  void TearDown() override {
    // Clients leave the graph before the server stops, so it stops cleanly.
    daemon.reset();
    monitor.reset();
    // A test may have killed the server already; then there is no graph to wait for. The result is
    // ignored, because the server is taken down either way.
    eventually([&] { return !server->running() || ports().find("ZembraD") == std::string::npos; },
               3s);
    server.reset();
    std::filesystem::remove_all(dir);
  }

  std::string ports() {
    // Asks the server through a fresh jack_lsp process on each call. A lister still running after
    // 5 s gives an empty string, which callers that poll treat like a list without the port.
    Child lister({"jack_lsp"}, dir + "/lsp.out", "/dev/null");
    if (!lister.waitFor(5s)) return "";
    return readFile(dir + "/lsp.out");
  }

  bool waitForPort(const std::string& port) {
    // Matches any part of the port list, so a port left by an earlier daemon of the same name
    // would satisfy it too. Tests that start several daemons therefore wait for the old port to go
    // first.
    return eventually([&] { return ports().find(port) != std::string::npos; }, 10s);
  }

  // `launcher` runs in front of the daemon (a shell that execs it).
  void startDaemon(const std::string& devicePath, bool selfTest,
                   std::vector<std::string> launcher = {}) {
    std::vector<std::string> env{"ZEMBRAD_PORT=" + devicePath, "ZEMBRAD_MIDI=jack"};
    if (selfTest) env.push_back("ZEMBRAD_SELFTEST=1");
    // The daemon's path goes last: with no launcher it is the program itself, and after "sh -c
    // script" it becomes the script's $0.
    launcher.push_back(ZEMBRAD_DAEMON_PATH);
    daemon = std::make_unique<Child>(launcher, dir + "/daemon.out", dir + "/daemon.err", env);
    ASSERT_TRUE(daemon->started());
  }

  // Reads the file anew on each call, so polling callers see lines written since the last look.
  std::vector<std::string> daemonLog() { return linesOf(readFile(dir + "/daemon.err")); }

  std::string dir;
  std::unique_ptr<Child> server;
  std::unique_ptr<Child> monitor;
  std::unique_ptr<Child> daemon;
};

// jack_midi_dump prints "frame: b0 07 64 control change …": the hex bytes
// of each message, then a description.
std::vector<std::string> dumpedMessages(const std::string& dump) {
  // Exactly two lowercase hex digits, so the first word of the description ends the message.
  static const std::regex byte("^[0-9a-f]{2}$");
  std::vector<std::string> messages;
  for (const auto& line : linesOf(dump)) {
    const size_t colon = line.find(':');
    // Lines without a colon carry no message and are passed over.
    if (colon == std::string::npos) continue;
    std::istringstream words(line.substr(colon + 1));
    std::string message;
    // For "123: b0 07 64 control change" the loop joins b0, 07 and 64, fails on "control" and
    // leaves "b0 07 64".
    for (std::string word; words >> word && std::regex_match(word, byte);) {
      message += (message.empty() ? "" : " ") + word;
    }
    if (!message.empty()) messages.push_back(message);
  }
  return messages;
}

// Runs the scripted self-test with a real receiver connected and compares the bytes received, the
// exit status and the complete log.
TEST_F(JackEndToEnd, SelfTestPlaysItsScriptAndExitsZero) {
  // stdbuf -oL makes the dump write out line by line. Output to a file is otherwise held back in a
  // block buffer, and the test reads that file while or just after the tool runs.
  monitor =
      std::make_unique<Child>(std::vector<std::string>{"stdbuf", "-oL", "jack_midi_dump", "-a"},
                              dir + "/dump.out", dir + "/dump.err");
  ASSERT_TRUE(waitForPort("midi-monitor:input"));
  // The self-test brings its own input, so the device path may name nothing.
  startDaemon(dir + "/no-device", true);
  // The self-test waits 2 s before it plays: time to connect the monitor.
  ASSERT_TRUE(waitForPort("ZembraD-Serial:ZembraD")) << readFile(dir + "/daemon.err");
  // jack_connect takes the source first and the destination second. Its exit status 0 is awaited
  // because messages played before the connection exists would not reach the monitor.
  Child connect({"jack_connect", "ZembraD-Serial:ZembraD", "midi-monitor:input"}, "/dev/null",
                dir + "/connect.err");
  ASSERT_EQ(connect.waitFor(5s), std::optional<int>(0)) << readFile(dir + "/connect.err");

  const auto status = daemon->waitFor(15s);
  ASSERT_TRUE(status) << "the self-test did not end";
  // waitFor yields the raw wait status, so a normal exit has to be told from death by a signal
  // before the exit code means anything.
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
  // Leaves the monitor time to write the last messages before it is stopped.
  std::this_thread::sleep_for(100ms);
  monitor->stop(SIGTERM);

  const auto messages = dumpedMessages(readFile(dir + "/dump.out"));
  // Four script messages, at least nine ticks and the final Stop make 14. The bound also keeps
  // begin() + 4 within the vector.
  ASSERT_GE(messages.size(), 14u) << readFile(dir + "/dump.out");
  // Controller 7 at 100, note 36 on at velocity 110 and off again, all on the first channel, then
  // Start: 0x64 is 100, 0x24 is 36 and 0x6e is 110.
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 4),
            (std::vector<std::string>{"b0 07 64", "90 24 6e", "80 24 00", "fa"}));
  // Ticks until the end, which stops the transport as a stopped daemon does.
  for (size_t i = 4; i + 1 < messages.size(); ++i) EXPECT_EQ(messages[i], "f8") << i;
  EXPECT_EQ(messages.back(), "fc");
  // Only the daemon's own messages: the libraries' chatter is silenced. The
  // script's G1 lines also go to the DSP engine, whose absence is said.
  auto lines = daemonLog();
  // What remains is compared as a whole, so one extra line from the daemon or a library fails the
  // test.
  std::erase_if(lines,
                [](const std::string& line) { return line.find("DSP 引擎") != std::string::npos; });
  EXPECT_EQ(lines, (std::vector<std::string>{"[zembrad-serial] MIDI: JACK server zembrad-e2e",
                                             "[zembrad-serial] 虚拟端口 \"ZembraD\" 已建立。",
                                             "[zembrad-serial] clock 120 BPM（本机生成）"}));
}

// Kills the server under a running clock, so that every later tick is a send that fails, and
// checks that the daemon neither ends nor fills its log.
TEST_F(JackEndToEnd, DaemonOutlivesTheServerAndCountsRefusedSends) {
  // The pseudo-terminal plays the serial device: what the test sends to it arrives at the daemon
  // as the device's lines.
  testing_support::PseudoTerminal device;
  startDaemon(device.path(), false);
  ASSERT_TRUE(waitForPort("ZembraD-Serial:ZembraD")) << readFile(dir + "/daemon.err");
  // Compares whole lines, so the expected text must include the daemon's prefix.
  const auto logged = [&](const std::string& line) {
    return eventually(
        [&] {
          const auto lines = daemonLog();
          return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        10s);
  };
  device.send("G1 START\n");
  // The clock must be running before the server dies, because its ticks are the sends that get
  // refused.
  ASSERT_TRUE(logged("[zembrad-serial] clock 120 BPM（本机生成）"));

  // SIGKILL leaves the server no chance to say goodbye to its clients, as in a crash.
  server->stop(SIGKILL);
  const auto refusals = [&] {
    const auto lines = daemonLog();
    return std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
      // Only the beginning is compared, because the status that follows it depends on how the send
      // failed.
      return line.starts_with("MIDIReceivedEventList 失败 ");
    });
  };
  // The log names the first three refusals only. Reaching three shows that failures are reported,
  // and the second count below shows that the reporting then stops.
  ASSERT_TRUE(eventually([&] { return refusals() == 3; }, 10s)) << readFile(dir + "/daemon.err");
  std::this_thread::sleep_for(1s);  // about 48 more refused ticks
  EXPECT_TRUE(daemon->running());
  EXPECT_EQ(refusals(), 3);
  // The interpreter still answers: no send is stuck.
  device.send("G1 HELLO still here\n");
  EXPECT_TRUE(logged("[zembrad-serial] 设备上线：G1 HELLO still here"));
  EXPECT_TRUE(daemon->running());
}

// A shell that starts a job in the background hands it SIGINT ignored; the
// daemon still ends on SIGINT and on SIGTERM.
TEST_F(JackEndToEnd, InheritedIgnoredInterruptAndTerminateStillEndTheDaemon) {
  // Both signals take the same path here, each with a fresh daemon.
  for (const int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(number));
    // A signal ignored by the shell stays ignored across exec, so the daemon begins life with both
    // signals ignored. "$0" is the daemon's path, which startDaemon appends, and exec keeps the
    // process id that the test signals.
    startDaemon(dir + "/no-device", false, {"sh", "-c", "trap '' INT TERM; exec \"$0\""});
    ASSERT_TRUE(waitForPort("ZembraD-Serial:ZembraD")) << readFile(dir + "/daemon.err");
    daemon->signal(number);
    const auto status = daemon->waitFor(5s);
    ASSERT_TRUE(status) << "the daemon survived the signal";
    // The parent must see death by that very signal. An ordinary exit, even with a nonzero code,
    // fails here.
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == number) << "wait status " << *status;
    daemon.reset();
    // Without this wait the next round's waitForPort could find the old daemon's port and the
    // signal would be sent too early.
    ASSERT_TRUE(eventually([&] { return ports().find("ZembraD") == std::string::npos; }, 10s));
  }
}

// Without a MIDI system the daemon ends at start and says what it tried.
TEST(MidiSystemChoice, StartFailsWithWhatWasTried) {
  // With a sequencer present, the empty and the alsa choice would find a MIDI system, and the
  // daemon would not fail as expected.
  if (::access("/dev/snd/seq", F_OK) == 0) GTEST_SKIP() << "this machine has an ALSA sequencer";
  char pattern[] = "/tmp/zembrad-choice-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  struct Case {
    const char* choice;
    // The text after "MIDI: " in the log. An empty choice tries ALSA and then JACK, so its text
    // names both failures, parted by a semicolon.
    std::string tried;
    int status = 1;  // a MIDI system that may come up later: worth another start
  };
  // Only the unknown name overrides the default status of 1: it fails the same way on every start,
  // while a missing server or sequencer may appear later.
  for (const Case& c :
       {Case{"", "no /dev/snd/seq; no JACK server 'zembrad-none'"}, Case{"alsa", "no /dev/snd/seq"},
        Case{"jack", "no JACK server 'zembrad-none'"},
        Case{"coremidi", "ZEMBRAD_MIDI is neither alsa nor jack", 78}}) {
    SCOPED_TRACE(c.choice);
    // Names a server that nobody runs. The entry is given even for choices that never look at
    // JACK, and it takes the place of the name the fixture puts into this process's environment.
    Child daemon({ZEMBRAD_DAEMON_PATH}, "/dev/null", dir + "/daemon.err",
                 {std::string("ZEMBRAD_MIDI=") + c.choice, "JACK_DEFAULT_SERVER=zembrad-none",
                  "ZEMBRAD_PORT=" + dir + "/no-device"});
    const auto status = daemon.waitFor(10s);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << *status;
    // The whole log is compared: the failure line first, then the reason, and nothing after them.
    EXPECT_EQ(linesOf(readFile(dir + "/daemon.err")),
              (std::vector<std::string>{"MIDIClientCreate 失败：-1",
                                        "[zembrad-serial] MIDI: " + c.tried}));
  }
  std::filesystem::remove_all(dir);
}

// Stopped while a note is held and the clock runs: the receiver gets Stop
// and the held note's Note Off (not the one already released), and the
// daemon ends by the signal it was sent.
TEST_F(JackEndToEnd, StoppingReleasesHeldNotesAndStopsTheTransport) {
  // Each round runs its own monitor and daemon, so the receiver's list starts empty for each
  // signal.
  for (const int number : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(number));
    testing_support::PseudoTerminal device;
    monitor =
        std::make_unique<Child>(std::vector<std::string>{"stdbuf", "-oL", "jack_midi_dump", "-a"},
                                dir + "/dump.out", dir + "/dump.err");
    ASSERT_TRUE(waitForPort("midi-monitor:input"));
    startDaemon(device.path(), false);
    ASSERT_TRUE(waitForPort("ZembraD-Serial:ZembraD")) << readFile(dir + "/daemon.err");
    Child connect({"jack_connect", "ZembraD-Serial:ZembraD", "midi-monitor:input"}, "/dev/null",
                  dir + "/connect.err");
    ASSERT_EQ(connect.waitFor(5s), std::optional<int>(0)) << readFile(dir + "/connect.err");
    // The commands wait until the daemon has opened the terminal, so they are read by a daemon
    // that is ready for them.
    ASSERT_TRUE(eventually(
        [&] {
          const auto lines = daemonLog();
          return std::find(lines.begin(), lines.end(),
                           "[zembrad-serial] 已连接 " + device.path()) != lines.end();
        },
        10s));
    // Channels count from 1 in these lines and from 0 on the wire: channel 2, note 40, velocity
    // 100 becomes 91 28 64. Only note 36 on channel 1 is still held when the signal comes.
    device.send("G1 NOTEON 1 36 110\nG1 NOTEON 2 40 100\nG1 NOTEOFF 2 40 0\nG1 START\n");
    // Four received ticks prove that the clock runs and that everything sent before it has reached
    // the monitor.
    ASSERT_TRUE(eventually(
        [&] {
          const auto messages = dumpedMessages(readFile(dir + "/dump.out"));
          return std::count(messages.begin(), messages.end(), "f8") >= 4;
        },
        10s))
        << readFile(dir + "/dump.out");

    daemon->signal(number);
    const auto status = daemon->waitFor(5s);
    ASSERT_TRUE(status) << "the daemon survived the signal";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == number) << "wait status " << *status;
    std::this_thread::sleep_for(200ms);
    monitor->stop(SIGTERM);
    std::vector<std::string> messages = dumpedMessages(readFile(dir + "/dump.out"));
    // The number of ticks depends on timing, so they are dropped before the exact comparison.
    messages.erase(std::remove(messages.begin(), messages.end(), "f8"), messages.end());
    // The last two entries come from the shutdown: Stop first, then the held note's release. A
    // second 81 28 00 would mean that a note already off was released again.
    EXPECT_EQ(messages, (std::vector<std::string>{"90 24 6e", "91 28 64", "81 28 00", "fa", "fc",
                                                  "80 24 00"}));
    daemon.reset();
    monitor.reset();
    ASSERT_TRUE(eventually([&] { return ports().find("ZembraD") == std::string::npos; }, 10s));
    // The next round polls the same path for ticks and must not count the ones from this round.
    std::filesystem::remove(dir + "/dump.out");
  }
}

// --help and --version print and start nothing: no MIDI client, no listener.
TEST(DaemonCommandLine, HelpAndVersionStartNothing) {
  char pattern[] = "/tmp/zembrad-cli-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    // A daemon that went on to start would write to stderr whether it found a MIDI system or not,
    // so the empty error file below proves that nothing was started.
    Child daemon({ZEMBRAD_DAEMON_PATH, option}, dir + "/out", dir + "/err", {"ZEMBRAD_SELFTEST=1"});
    const auto status = daemon.waitFor(5s);
    ASSERT_TRUE(status) << "it started the daemon";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
    EXPECT_EQ(readFile(dir + "/err"), "");
    const std::string out = readFile(dir + "/out");
    if (std::string(option) == "--help") {
      EXPECT_TRUE(out.starts_with("Usage: zembrad-serial-midi")) << out;
    } else {
      // The version is joined to its neighbours by the preprocessor's literal concatenation, so
      // the macro must expand to a string literal.
      EXPECT_EQ(out, "zembrad-serial-midi " ZEMBRAD_VERSION_EXPECTED "\n");
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// What a new user meets first, with the daemon started as a user starts it.
struct FirstContactCase {
  const char* name;
  std::vector<std::string> args;  // after the program's name
  // "@device" stands for the pseudo-terminal's path. ZEMBRAD_MIDI=jack
  // comes after these, so a case may name another.
  std::vector<std::string> env;
  // Starts a first daemon that owns both the device and the MIDI client name before the tested one
  // begins.
  bool deviceHeldByAnotherDaemon;
  // Written by the daemon, each exactly once however long it waits, in this
  // order (other lines may fall between). "@holder" stands for the other
  // daemon's process id.
  std::vector<std::string> lines;
  // Looked at only when another daemon held the device.
  std::vector<std::string> linesOnceReleased;  // after the other daemon has ended
  std::optional<int> exitStatus;               // none: still running
  // Compared with the end of what was received, so earlier messages may precede it. Left empty, no
  // monitor is started at all.
  std::vector<std::string> lastMidi;           // the receiver's last messages, ticks left out
  // Checked only for cases with an exitStatus, and in both directions: a status missing from the
  // unit and one listed there by surprise both fail.
  bool serviceGivesUp = false;                 // the systemd unit does not restart on exitStatus
};

// The statuses the shipped systemd unit does not restart on.
std::vector<int> unitFinalStatuses() {
  std::vector<int> statuses;
  for (const auto& line : linesOf(readFile(ZEMBRAD_UNIT_PATH))) {
    // The setting must begin its line. Several such lines add up, and a commented one does not
    // count.
    if (!line.starts_with("RestartPreventExitStatus=")) continue;
    std::istringstream words(line.substr(line.find('=') + 1));
    // Reads numbers up to the first word that is not one: "RestartPreventExitStatus=78" yields
    // just 78.
    for (int status; words >> status;) statuses.push_back(status);
  }
  return statuses;
}

std::string replaced(std::string text, const std::string& device, pid_t holder) {
  for (const auto& [mark, value] : {std::pair<std::string, std::string>{"@device", device},
                                    {"@holder", std::to_string(holder)}}) {
    // Searches from the start after each replacement, so a value must not contain its own mark, or
    // the loop would never end. A device path and a decimal process id meet that.
    for (size_t at; (at = text.find(mark)) != std::string::npos;)
      text.replace(at, mark.size(), value);
  }
  return text;
}

bool usbModemPresent() {
  std::error_code error;
  // The error_code forms keep an unreadable /dev from throwing; the answer is then false.
  for (std::filesystem::directory_iterator it("/dev", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("cu.usbmodem")) return true;
  }
  return false;
}

}  // namespace

// Runs the cases one after another on one JACK server. Each starts the other daemon and the
// monitor if the case needs them, then the daemon under test, checks its log, its end and its MIDI
// output, and clears everything away for the next.
TEST_F(JackEndToEnd, FirstContact) {
  const std::string daemonLine = "[zembrad-serial] ";
  const FirstContactCase cases[] = {
      {"a second daemon on the same device waits for it, and says whose it is and its MIDI "
       "client's name",
       {},
       {"ZEMBRAD_PORT=@device"},
       true,
       {daemonLine +
            "⚠️ MIDI 客户端名 ZembraD-Serial 已被占用（另一个 zembrad-serial-midi "
            "在运行？），本客户端名为 "
            "ZembraD-Serial-01",
        daemonLine + "⚠️ 串口 @device 已被进程 "
                     "@holder（zembrad-serial-midi）占用，等它释放后再打开…"},
       {daemonLine + "已连接 @device"},
       std::nullopt,
       {}},
      {"no device and no ZEMBRAD_PORT: what is looked for and how to name a device",
       {},
       {},
       false,
       {daemonLine +
        "等待串口：/dev 中没有 cu.usbmodem*。安装 udev 规则 70-zembrad-usbmodem.rules（packaging/ "
        "中，软件包已带）为 USB CDC-ACM 设备建立这个名字，或者设置 ZEMBRAD_PORT=/dev/ttyACM0"},
       {},
       std::nullopt,
       {}},
      {"the self-test ends with Stop",
       {},
       {"ZEMBRAD_SELFTEST=1", "ZEMBRAD_PORT=@device"},
       false,
       {daemonLine + "虚拟端口 \"ZembraD\" 已建立。"},
       {},
       0,
       {"80 24 00", "fa", "fc"}},
      {"an unknown option is said and the daemon starts all the same",
       {"--port", "/dev/ttyACM0"},
       {"ZEMBRAD_PORT=@device"},
       false,
       {daemonLine +
            "⚠️ 未知参数 --port，已忽略（设置都来自环境变量，见 --help）",
        daemonLine +
            "⚠️ 未知参数 /dev/ttyACM0，已忽略（设置都来自环境变量，见 "
            "--help）",
        daemonLine + "已连接 @device"},
       {},
       std::nullopt,
       {}},
      {"a wrong ZEMBRAD_MIDI ends with the status the service does not restart on",
       {},
       {"ZEMBRAD_MIDI=coremidi", "ZEMBRAD_PORT=@device"},
       false,
       {"MIDIClientCreate 失败：-1", daemonLine + "MIDI: ZEMBRAD_MIDI is neither alsa nor jack"},
       {},
       78,
       {},
       true},
  };
  ::unsetenv("ZEMBRAD_PORT");
  for (const FirstContactCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Without ZEMBRAD_PORT the daemon looks for real devices in /dev. One that is plugged in would
    // be opened, and the expected waiting line would not appear.
    if (c.env.empty() && usbModemPresent()) {
      std::cerr << "skipped, this machine has a /dev/cu.usbmodem*: " << c.name << "\n";
      continue;
    }
    testing_support::PseudoTerminal device;
    std::vector<std::string> env;
    // Environment entries use only the device mark, so no holder's process id is needed yet and 0
    // stands in.
    for (const auto& entry : c.env) env.push_back(replaced(entry, device.path(), 0));
    env.push_back("ZEMBRAD_MIDI=jack");

    std::unique_ptr<Child> holder;
    if (c.deviceHeldByAnotherDaemon) {
      holder = std::make_unique<Child>(
          std::vector<std::string>{ZEMBRAD_DAEMON_PATH}, "/dev/null", dir + "/holder.err",
          std::vector<std::string>{"ZEMBRAD_PORT=" + device.path(), "ZEMBRAD_MIDI=jack"});
      // The first daemon must have the device before the second starts; otherwise either could win
      // it, and the expected warnings would depend on chance.
      ASSERT_TRUE(eventually(
          [&] {
            const auto lines = linesOf(readFile(dir + "/holder.err"));
            return std::find(lines.begin(), lines.end(),
                             "[zembrad-serial] 已连接 " + device.path()) != lines.end();
          },
          10s))
          << readFile(dir + "/holder.err");
    }
    if (!c.lastMidi.empty()) {
      monitor =
          std::make_unique<Child>(std::vector<std::string>{"stdbuf", "-oL", "jack_midi_dump", "-a"},
                                  dir + "/dump.out", dir + "/dump.err");
      ASSERT_TRUE(waitForPort("midi-monitor:input"));
    }
    std::vector<std::string> argv{ZEMBRAD_DAEMON_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    daemon = std::make_unique<Child>(argv, dir + "/daemon.out", dir + "/daemon.err", env);
    ASSERT_TRUE(daemon->started());
    if (!c.lastMidi.empty()) {
      // The self-test waits 2 s before it plays: time to connect the receiver.
      ASSERT_TRUE(waitForPort("ZembraD-Serial:ZembraD")) << readFile(dir + "/daemon.err");
      Child connect({"jack_connect", "ZembraD-Serial:ZembraD", "midi-monitor:input"}, "/dev/null",
                    dir + "/connect.err");
      ASSERT_EQ(connect.waitFor(5s), std::optional<int>(0)) << readFile(dir + "/connect.err");
    }

    const pid_t holderPid = holder ? holder->pid() : 0;
    // Each expected line once, in order; false while one is still missing.
    const auto saidInOrder = [&](const std::vector<std::string>& expected) {
      // The search resumes behind each line found, which enforces the order, while the count
      // covers the whole log, which catches repeats. An empty list is satisfied at once.
      const auto lines = daemonLog();
      auto from = lines.begin();
      for (const auto& line : expected) {
        const std::string wanted = replaced(line, device.path(), holderPid);
        from = std::find(from, lines.end(), wanted);
        if (from == lines.end()) return false;
        // Runs on each poll as well, so a repeated line fails the test even if a later poll finds
        // everything else in place.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), wanted), 1) << wanted;
        ++from;
      }
      return true;
    };
    // An early death also ends this wait, so it alone does not prove that the lines were written;
    // the check after the exit or the pause does.
    ASSERT_TRUE(eventually([&] { return saidInOrder(c.lines) || !daemon->running(); }, 15s))
        << readFile(dir + "/daemon.err");
    if (c.exitStatus) {
      const auto status = daemon->waitFor(15s);
      ASSERT_TRUE(status) << "the daemon did not end";
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == *c.exitStatus)
          << "wait status " << *status;
      const auto final = unitFinalStatuses();
      // For example, 78 must be in the unit's list and the self-test's 0 must not.
      EXPECT_EQ(std::find(final.begin(), final.end(), *c.exitStatus) != final.end(),
                c.serviceGivesUp)
          << "the unit's RestartPreventExitStatus= and the daemon's status disagree";
    } else {
      std::this_thread::sleep_for(2500ms);  // passes of the serial loop that must not repeat a line
      EXPECT_TRUE(daemon->running());
    }
    // Reads the log again after the pause, so a line repeated on a later pass of the serial loop
    // is counted here.
    EXPECT_TRUE(saidInOrder(c.lines)) << readFile(dir + "/daemon.err");

    if (holder) {
      // Ending the first daemon frees the device, and the waiting one must then open it without
      // being restarted.
      holder->stop(SIGTERM);
      EXPECT_TRUE(eventually([&] { return saidInOrder(c.linesOnceReleased); }, 10s))
          << readFile(dir + "/daemon.err");
    }
    if (!c.lastMidi.empty()) {
      std::this_thread::sleep_for(100ms);
      monitor->stop(SIGTERM);
      auto messages = dumpedMessages(readFile(dir + "/dump.out"));
      std::erase(messages, "f8");
      // Keeps the step back from end() within the vector.
      ASSERT_GE(messages.size(), c.lastMidi.size()) << readFile(dir + "/dump.out");
      EXPECT_EQ(
          std::vector<std::string>(messages.end() - static_cast<std::ptrdiff_t>(c.lastMidi.size()),
                                   messages.end()),
          c.lastMidi);
      std::filesystem::remove(dir + "/dump.out");
    }
    // All three go before the next case, and the wait below sees the name vanish from the graph. A
    // leftover client would make the next daemon take a numbered name and log a warning that its
    // case does not expect.
    daemon.reset();
    holder.reset();
    monitor.reset();
    ASSERT_TRUE(eventually([&] { return ports().find("ZembraD") == std::string::npos; }, 10s));
  }
}
