// The serial link against a pseudo-terminal as the device: framing, discovery,
// unplug and replug through the real loop, and the writer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "app/startup.h"
#include "platform/os/serial_port.h"
#include "serial/connection.h"
#include "serial/reader.h"
#include "serial/writer.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
using testing_support::eventually;
using testing_support::LogCapture;
using testing_support::PseudoTerminal;

namespace {

struct LineRecorder {
  std::mutex linesLock;
  std::vector<std::string> lines;
  void operator()(const std::string& line) {
    std::lock_guard<std::mutex> guard(linesLock);
    lines.push_back(line);
  }
  std::vector<std::string> snapshot() {
    std::lock_guard<std::mutex> guard(linesLock);
    return lines;
  }
};

class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/zembrad-test-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

class SerialLink : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("ZEMBRAD_PORT");
    testing_support::resetDaemonState();
  }
  void TearDown() override {
    unsetenv("ZEMBRAD_PORT");
    serialLink.readPort.reset();
    std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
    deviceWrites.writePort.reset();
  }
};

struct FramingCase {
  const char* name;
  std::vector<std::string> reads;        // what the device sends, one read each
  std::vector<std::string> lines;        // lines handed on, in order
  std::vector<std::string> echoed = {};  // "[device] " log lines
};

}  // namespace

TEST_F(SerialLink, FramesDeviceBytesIntoCleanLines) {
  const std::string longLine(kReadBufCap + 10, 'x');
  const std::vector<FramingCase> cases = {
      {"CR LF", {"G1 NOTEON 1 36 110\r\n"}, {"G1 NOTEON 1 36 110"}},
      {"line split over two reads", {"G1 STA", "RT\nG1 STOP\n"}, {"G1 START", "G1 STOP"}},
      {"noise before an action is cut",
       {"\x01\x02G1 ACTION 0 continue\n"},
       {"G1 ACTION 0 continue"}},
      {"noise before C1 ACT is cut",
       {"\x01\x02"
        "C1 ACTIVE 2\n"},
       {"C1 ACTIVE 2"}},
      {"noise before other commands stays",
       {"\x01\x02G1 NOTEON 1 36 110\n"},
       {"\x01\x02G1 NOTEON 1 36 110"}},
      {"a G1 line is never cut",
       {"G1 HELLO G1 ACTION 0 continue\n"},
       {"G1 HELLO G1 ACTION 0 continue"}},
      {"empty line", {"\n"}, {""}},
      {"invalid UTF-8 dropped, next line intact", {"G1 \xFF\nG1 STOP\n"}, {"G1 STOP"}},
      {"overlong, surrogate, truncated",
       {"\xC0\xAF\n\xED\xA0\x80\n\xE4\xB8\nG1 START\n"},
       {"G1 START"}},
      {"trim set", {"\t G1 START\xE3\x80\x80\xE2\x80\xA8\xC2\x85\x0B\x0C\r\n"}, {"G1 START"}},
      {"inner blanks stay", {"G1  RAW  a   b \n"}, {"G1  RAW  a   b"}},
      {"UTF-8 text passes", {"HELLO 你好 🎹\n"}, {"HELLO 你好 🎹"}},
      {"device notices echoed",
       {"C_SESS a|b\nS_NP song\nSESS x\n"},
       {"C_SESS a|b", "S_NP song", "SESS x"},
       {"[device] C_SESS a|b", "[device] S_NP song"}},
      {"over-long line dropped whole", {longLine, "still the same line\nG1 STOP\n"}, {"G1 STOP"}},
      {"over-long line in one read", {longLine + "\nG1 START\n"}, {"G1 START"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::resetDaemonState();
    auto device = std::make_unique<PseudoTerminal>();
    serialLink.readPort = PortHandle::open(device->path(), PortHandle::Mode::ReadWrite);
    ASSERT_TRUE(serialLink.readPort);
    LogCapture log;
    LineRecorder recorder;
    // The read loop runs as on the main thread; unplugging the device ends it.
    std::thread reader([&] {
      while (serialLink.readPort) readStepInto(std::ref(recorder));
    });
    for (const auto& bytes : c.reads) {
      device->send(bytes);
      std::this_thread::sleep_for(20ms);  // separate reads
    }
    eventually([&] { return recorder.snapshot().size() >= c.lines.size(); });
    std::this_thread::sleep_for(20ms);
    device->close();
    reader.join();
    EXPECT_EQ(recorder.snapshot(), c.lines);
    std::vector<std::string> echoes;
    for (const auto& line : log.lines()) {
      if (line.starts_with("[device] ")) echoes.push_back(line);
    }
    EXPECT_EQ(echoes, c.echoed);
  }
}

TEST_F(SerialLink, DiscoveryPicksTheFirstUsbModemByByteOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    const char* portVariable;             // nullptr: unset
    std::optional<std::string> expected;  // relative to the directory unless absolute
  };
  const std::vector<Case> cases = {
      {"first of two", {"cu.usbmodem201", "cu.usbmodem1101", "ttyS0"}, nullptr, "cu.usbmodem1101"},
      {"none matching",
       {"tty.usbmodem1101", "cu.usbserial-1", "xcu.usbmodem1"},
       nullptr,
       std::nullopt},
      {"empty variable scans", {"cu.usbmodemA"}, "", "cu.usbmodemA"},
      {"variable wins", {"cu.usbmodemA"}, "/nowhere/port", "/nowhere/port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& entry : c.entries) std::ofstream(dir / entry).put('\n');
    if (c.portVariable) {
      setenv("ZEMBRAD_PORT", c.portVariable, 1);
    } else {
      unsetenv("ZEMBRAD_PORT");
    }
    std::optional<std::string> expected = c.expected;
    if (expected && !expected->starts_with("/")) expected = dir / *expected;
    EXPECT_EQ(findPortIn(dir.path()), expected);
  }
  unsetenv("ZEMBRAD_PORT");
  EXPECT_EQ(findPortIn("/no/such/directory"), std::nullopt);
}

namespace {

// Runs serial loop passes on a thread of its own, as the main thread would.
class LoopRunner {
 public:
  explicit LoopRunner(LineRecorder& recorder)
      : thread_([this, &recorder] {
          while (!stop_) serialLoopPass(std::ref(recorder));
        }) {}
  // The loop only notices the stop between passes: the caller unplugs the
  // device first so a blocked read returns.
  ~LoopRunner() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void plug(const std::string& link, const PseudoTerminal& device) {
  std::filesystem::remove(link);
  std::filesystem::create_symlink(device.path(), link);
}

}  // namespace

TEST_F(SerialLink, UnplugAndReplugThroughDiscovery) {
  TempDir dir;
  serialLink.deviceDirectory = dir.path();
  const std::string link = dir / "cu.usbmodem1";
  LogCapture log;
  LineRecorder recorder;
  {
    // Devices are declared after the loop: leaving the scope unplugs them
    // first, so the loop's blocked read returns before it is joined.
    LoopRunner loop(recorder);
    auto first = std::make_unique<PseudoTerminal>();
    plug(link, *first);
    ASSERT_TRUE(log.waitForLine("[zembrad-serial] 已连接 " + link));
    first->send("one\n");
    ASSERT_TRUE(eventually([&] { return recorder.snapshot().size() == 1; }));
    first->send("G1 ST");  // the lost device's half line

    std::filesystem::remove(link);
    first->close();
    ASSERT_TRUE(log.waitForLine("串口不在了，等待…"));

    PseudoTerminal second;
    plug(link, second);
    ASSERT_TRUE(eventually([&] { return log.count("[zembrad-serial] 已连接 " + link) == 2; }));
    second.send("OP\nG1 STOP\n");
    ASSERT_TRUE(eventually([&] { return recorder.snapshot().size() == 3; }));
    std::filesystem::remove(link);
    second.close();
  }
  EXPECT_EQ(recorder.snapshot(), (std::vector<std::string>{"one", "OP", "G1 STOP"}));
  EXPECT_EQ(log.count("串口不在了，等待…"), 1u);
  serialLink.deviceDirectory = "/dev";
}

TEST_F(SerialLink, FixedPathIsReopenedAfterTheDeviceComesBack) {
  TempDir dir;
  const std::string link = dir / "controller";
  setenv("ZEMBRAD_PORT", link.c_str(), 1);
  LogCapture log;
  LineRecorder recorder;
  {
    LoopRunner loop(recorder);
    auto first = std::make_unique<PseudoTerminal>();
    plug(link, *first);
    ASSERT_TRUE(log.waitForLine("[zembrad-serial] 已连接 " + link, 5s));
    first->send("before\n");
    ASSERT_TRUE(eventually([&] { return recorder.snapshot().size() == 1; }));
    first->send("G1 ST");  // a half line: the reader sees end of data after it
    // Unplugged: the link now points nowhere. Not at the closed terminal's
    // path, which another process may be given next and the loop would open.
    std::filesystem::remove(link);
    std::filesystem::create_symlink(dir / "unplugged", link);
    first->close();
    std::this_thread::sleep_for(1500ms);  // several passes with failed, silent opens

    PseudoTerminal second;
    plug(link, second);
    ASSERT_TRUE(eventually([&] { return log.count("[zembrad-serial] 已连接 " + link) == 2; }, 5s));
    second.send("after\n");
    ASSERT_TRUE(eventually([&] { return recorder.snapshot().size() == 2; }));
    writeSerial("PERM -\n");
    EXPECT_EQ(second.receive(2s, "\n"), "PERM -\n");
    second.close();
  }
  EXPECT_EQ(recorder.snapshot(), (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(log.count("串口不在了，等待…"), 0u);
  // The fixed path's device going away is said once, however many passes find it gone.
  EXPECT_EQ(
      log.count("[zembrad-serial] ⚠️ 串口 " + link + " 不在了（设备已拔出？），等待它回来…"),
      1u);
}

// A path that opens and ends at once (here /dev/null, which reads end of
// data at once) is reopened after 1, 2, 4 … s instead of twice a second,
// and each open still writes one connected message.
TEST_F(SerialLink, PathThatEndsAtOnceIsReopenedEverMoreSlowly) {
  setenv("ZEMBRAD_PORT", "/dev/null", 1);
  LogCapture log;
  LineRecorder recorder;
  {
    LoopRunner loop(recorder);
    // Opens at about 0, 1 and 3 s; the next would be at about 7 s.
    std::this_thread::sleep_for(4500ms);
  }
  const size_t opens = log.count("[zembrad-serial] 已连接 /dev/null");
  EXPECT_GE(opens, 2u);
  EXPECT_LE(opens, 3u);
  EXPECT_EQ(log.lines().size(), opens);
}

// Only a connection that ended within a second without delivering a line
// looks wedged: a working device replugged quickly is opened again at once.
TEST(ReopenWait, DoublesWhileConnectionsEndWithinASecondAndClearsAfterOneThatLastedOrDelivered) {
  struct Case {
    std::chrono::seconds previous;
    std::chrono::milliseconds lasted;
    bool delivered;
    std::chrono::seconds next;
  };
  const Case cases[] = {
      {0s, 0ms, false, 1s},    {1s, 10ms, false, 2s},    {2s, 999ms, false, 4s},
      {4s, 0ms, false, 8s},    {8s, 0ms, false, 16s},    {16s, 0ms, false, 30s},
      {30s, 0ms, false, 30s},  {30s, 1000ms, false, 0s}, {16s, 5000ms, false, 0s},
      {0s, 1000ms, false, 0s}, {0s, 500ms, true, 0s},    {8s, 10ms, true, 0s},
      {30s, 999ms, true, 0s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nextReopenWait(c.previous, c.lasted, c.delivered), c.next)
        << c.previous.count() << " s, lasted " << c.lasted.count() << " ms, delivered "
        << c.delivered;
  }
}

// A fast replug of a device that was working: connections a few tenths of a
// second apart, each delivering a line, are each opened again at once
// (a wedged device's wait would hold the third back by 2 s).
TEST_F(SerialLink, AWorkingDeviceReplugsWithoutWaiting) {
  TempDir dir;
  LogCapture log;
  LineRecorder recorder;
  const std::string link = dir / "fast-replug";
  setenv("ZEMBRAD_PORT", link.c_str(), 1);
  {
    LoopRunner loop(recorder);
    for (int i = 0; i < 6; ++i) {
      PseudoTerminal device;
      plug(link, device);
      ASSERT_TRUE(eventually(
          [&] { return log.count("[zembrad-serial] 已连接 " + link) == size_t(i + 1); }, 2500ms))
          << "replug " << i;
      const std::string line = "G1 LINE " + std::to_string(i);
      device.send(line + "\n");
      ASSERT_TRUE(eventually([&] {
        const auto lines = recorder.snapshot();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
      })) << "replug "
          << i << ", log: " << testing::PrintToString(log.lines());
      device.close();
      std::this_thread::sleep_for(100ms);
    }
  }
}

// ZEMBRAD_PORT at something that is no device is never opened, never written,
// and said once with the path and what it is.
TEST_F(SerialLink, OnlyCharacterDevicesAreOpened) {
  namespace fs = std::filesystem;
  TempDir dir;
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* said;
  };
  const Case cases[] = {
      {"regular file", [](const fs::path& p) { std::ofstream(p) << "keep me"; },
       "：a regular file, not a device（只打开串口设备，不写入其他文件）"},
      {"FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); },
       "：a FIFO, not a device（只打开串口设备，不写入其他文件）"},
      {"directory", [](const fs::path& p) { fs::create_directory(p); }, "：Is a directory"},
      {"missing", [](const fs::path&) {}, "：No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::resetDaemonState();
    const fs::path path = dir / (std::string("not-a-port-") + c.name);
    setenv("ZEMBRAD_PORT", path.c_str(), 1);
    c.make(path);
    LogCapture log;
    for (int pass = 0; pass < 3; ++pass) connectionStep(path.string());
    EXPECT_EQ(serialLink.readPort, nullptr);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[zembrad-serial] ⚠️ 无法打开 " +
                                                    path.string() + c.said});
    writeSerial("PERM -\n");
    deviceWrites.serialWriteQueue->sync([] {});
    if (fs::is_regular_file(path)) {
      std::ifstream in(path);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    }
  }
}

TEST_F(SerialLink, WriterKeepsOrderFromTwoThreads) {
  PseudoTerminal device;
  {
    std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
    deviceWrites.writePort = PortHandle::open(device.path(), PortHandle::Mode::ReadWrite);
  }
  auto writer = [](char who) {
    for (int i = 0; i < 200; ++i) writeSerial(std::string(1, who) + " " + std::to_string(i) + "\n");
  };
  std::thread a(writer, 'A');
  std::thread b(writer, 'B');
  a.join();
  b.join();
  // Both writers' last lines, however the two threads were scheduled.
  std::string all;
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        all += device.receive(50ms);
        return all.find("A 199\n") != std::string::npos && all.find("B 199\n") != std::string::npos;
      },
      10s));
  int nextA = 0, nextB = 0;
  size_t start = 0;
  while (start < all.size()) {
    const size_t end = all.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string line = all.substr(start, end - start);
    const int n = std::stoi(line.substr(2));
    if (line[0] == 'A') {
      EXPECT_EQ(n, nextA++);
    } else {
      ASSERT_EQ(line[0], 'B');
      EXPECT_EQ(n, nextB++);
    }
    start = end + 1;
  }
  EXPECT_EQ(nextA, 200);
  EXPECT_EQ(nextB, 200);
}

TEST_F(SerialLink, WriterDropsTextWithoutAPortAndPrefersTheWriteOnlyHandle) {
  PseudoTerminal device;
  writeSerial("lost\n");
  deviceWrites.serialWriteQueue->sync([] {});
  {
    std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
    deviceWrites.writePort = PortHandle::open(device.path(), PortHandle::Mode::ReadWrite);
  }
  writeSerial("kept\n");
  EXPECT_EQ(device.receive(2s, "kept\n"), "kept\n");

  // The write-only handle the connection step prefers: it is used.
  {
    std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
    deviceWrites.writePort = PortHandle::open(device.path(), PortHandle::Mode::WriteOnly);
  }
  writeSerial("via write-only\n");
  EXPECT_EQ(device.receive(2s, "\n"), "via write-only\n");
}

// A device that stops reading (a pseudo-terminal nobody reads): callers are
// never held up, at most kDeviceTextCap bytes wait, a text that misses its
// deadline or does not fit is dropped whole and counted, reads go on, and
// once the device reads again what arrives is whole lines in order.
TEST_F(SerialLink, StalledDeviceDropsWholeTextsWithinTheCap) {
  const std::string dropStart =
      "[zembrad-serial] ⚠️ 设备不收数据，发往设备的文本开始丢弃";
  const std::string resumed = "[zembrad-serial] 设备恢复接收，共丢弃 ";
  PseudoTerminal device;
  serialLink.readPort = PortHandle::open(device.path(), PortHandle::Mode::ReadWrite);
  ASSERT_TRUE(serialLink.readPort);
  {
    std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
    deviceWrites.writePort = PortHandle::open(device.path(), PortHandle::Mode::WriteOnly);
  }
  LogCapture log;
  LineRecorder recorder;
  std::thread reader([&] {
    while (serialLink.readPort) readStepInto(std::ref(recorder));
  });

  const int texts = 20000;  // about 2 MB: eight times the cap
  const auto textOf = [](int i) {
    return "RAW " + std::string(90, 'x') + " " + std::to_string(i) + "\n";
  };
  size_t mostWaiting = 0;
  for (int i = 0; i < texts; ++i) {
    writeSerial(textOf(i));
    mostWaiting = std::max(mostWaiting, deviceTextWaiting());
  }
  EXPECT_LE(mostWaiting, kDeviceTextCap);
  EXPECT_TRUE(log.waitForLine(dropStart));
  device.send("G1 STILL READING\n");
  EXPECT_TRUE(eventually(
      [&] { return recorder.snapshot() == std::vector<std::string>{"G1 STILL READING"}; }));
  // Long enough for a text to miss its deadline before the device reads.
  std::this_thread::sleep_for(kDeviceWriteDeadline + 500ms);

  std::string received;
  for (std::string chunk = device.receive(1s); !chunk.empty(); chunk = device.receive(1s))
    received += chunk;
  int next = 0;
  int arrived = 0;
  for (size_t start = 0; start < received.size();) {
    const size_t end = received.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "a half line at the end";
    const std::string line = received.substr(start, end + 1 - start);
    const int number = std::atoi(line.c_str() + line.rfind(' ') + 1);
    ASSERT_GE(number, next) << "out of order: " << line;
    ASSERT_EQ(line, textOf(number)) << "not whole";
    next = number + 1;
    ++arrived;
    start = end + 1;
  }
  EXPECT_LT(arrived, texts);

  // The dropped texts are counted, in one line per run of drops.
  uint64_t countedDrops = 0;
  size_t starts = 0, ends = 0;
  for (const auto& line : log.lines()) {
    if (line == dropStart) ++starts;
    if (line.starts_with(resumed)) {
      ++ends;
      countedDrops += std::stoull(line.substr(resumed.size()));
    }
  }
  EXPECT_EQ(starts, ends);
  EXPECT_EQ(countedDrops, static_cast<uint64_t>(texts - arrived));
  EXPECT_EQ(deviceTextWaiting(), 0u);

  // A text larger than the cap never fits, even with the device reading.
  log.clear();
  writeSerial(std::string(kDeviceTextCap, 'y') + "\n");
  writeSerial("after\n");
  EXPECT_EQ(device.receive(2s, "after\n"), "after\n");
  EXPECT_TRUE(log.waitForLine(resumed + "1 条文本"));
  EXPECT_EQ(log.lines(), (std::vector<std::string>{dropStart, resumed + "1 条文本"}));

  device.close();
  reader.join();
}

// Dashboard texts and relays are logged by the kinds of their lines, once per
// change for each kind of text; replies such as ACT lines are not logged.
TEST_F(SerialLink, WriterLogsDashboardTextsByTheirKindsOnly) {
  struct Case {
    std::string text;
    std::string logged;  // "" for nothing
  };
  const std::vector<Case> cases = {
      {"PERM -\n", "[to-device] PERM -（1 行，7 字节）"},
      {"PERM -\n", ""},  // the same again: said already
      {"PERM r1|Bash|rm -rf x\n", "[to-device] PERM（1 行，22 字节）"},
      {"PERM r2|Bash|ls\n", ""},  // another request, the same kinds
      {"AG 1 2\nSESS a\nEND\n", "[to-device] AG SESS END（3 行，18 字节）"},
      {"AG 1 2\nSESS b\nMSG 0|user|secret\nMSG 0|user|more\nEND\n",
       "[to-device] AG SESS MSG×2 END（5 行，52 字节）"},
      {"NP ||0\n", "[to-device] NP（1 行，7 字节）"},
      {"SESS x|y\n", "[to-device] SESS（1 行，9 字节）"},
      {"MSG 0|user|hi\n", "[to-device] MSG（1 行，14 字节）"},
      {"NET up\n", "[to-device] NET（1 行，7 字节）"},
      {"DETAIL x\n", "[to-device] DETAIL（1 行，9 字节）"},
      {"ACT 0 CONTINUE SENT\n", ""},
      {"STEP 0|x\n", ""},
      {"perm -\n", ""},
  };
  PseudoTerminal device;
  {
    std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
    deviceWrites.writePort = PortHandle::open(device.path(), PortHandle::Mode::ReadWrite);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    writeSerial(c.text);
    deviceWrites.serialWriteQueue->sync([] {});
    EXPECT_EQ(device.receive(1s, c.text), c.text);
    EXPECT_EQ(log.lines(),
              c.logged.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.logged});
  }

  // A write that fails is not logged.
  device.close();
  deviceWrites.serialWriteQueue->sync([] { deviceWrites.shapeSaid.clear(); });
  LogCapture log;
  writeSerial("PERM -\n");
  deviceWrites.serialWriteQueue->sync([] {});
  EXPECT_TRUE(log.lines().empty());
}

// The kinds of a text's lines, never a field: a line that only starts like
// a kind, or has no known kind, says so without its words.
TEST(DeviceTextShape, NamesLineKindsAndCountsRuns) {
  const std::pair<std::string, std::string> cases[] = {
      {"AG 1 3\nSESS a|b\nSTEP 0|x\nSTEP 0|y\nMSG 0|u|t\nSESS c\nEND\nNP t|a|1\n",
       "AG SESS STEP×2 MSG SESS END NP"},
      {"PERM -\n", "PERM -"},
      {"PERM - more\n", "PERM"},
      {"PERMIT x\n", "其他"},
      {"secret words\nmore secret\n", "其他×2"},
      {"NP ||0", "NP"},  // no final LF
      {"", ""},
  };
  for (const auto& [text, shape] : cases) EXPECT_EQ(deviceTextShape(text), shape) << text;
}
