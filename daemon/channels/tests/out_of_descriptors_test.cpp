// The daemon while the process has no descriptor left (a peer that opened
// too many, a low limit): nothing ends the process, the failure is logged,
// and the work resumes once descriptors are free again. A test process of
// its own, because it lowers its descriptor limit. Holding every descriptor
// also holds the listener's accept back, which lets a phone client be gone
// for sure before the daemon looks at it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include "channels/forwarder.h"
#include "channels/phone_listener.h"
#include "interpreter/handle_line.h"
#include "midi/midi_out.h"
#include "platform/net/stream_listener.h"
#include "serial/connection.h"
#include "tests/support/fake_dsp_engine.h"
#include "tests/support/loopback.h"
#include "tests/support/midi_recording.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
using testing_support::eventually;

namespace {

// Takes every free descriptor under a lowered limit until released.
class AllDescriptorsTaken {
 public:
  AllDescriptorsTaken() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 512);
    ::setrlimit(RLIMIT_NOFILE, &lowered);
    takeFreed();
  }
  // Also those that sockets closing in the background have given back since.
  void takeFreed() {
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held_.push_back(fd);
  }
  ~AllDescriptorsTaken() { release(); }

  // Frees one, for a socket the test itself needs.
  void spareOne() {
    ::close(held_.back());
    held_.pop_back();
  }
  void release() {
    for (int fd : held_) ::close(fd);
    held_.clear();
    ::setrlimit(RLIMIT_NOFILE, &saved_);
  }
  bool any() const { return !held_.empty(); }

 private:
  rlimit saved_{};
  std::vector<int> held_;
};

bool hasMessage(RecordingMidiSystem& midi, const std::vector<uint8_t>& message) {
  const auto all = midi.messages();
  return std::find(all.begin(), all.end(), message) != all.end();
}

}  // namespace

TEST(OutOfDescriptors, NothingEndsTheDaemonAndWorkResumesAfterwards) {
  testing_support::resetDaemonState();
  testing_support::LogCapture log;
  auto midi = std::make_shared<RecordingMidiSystem>();
  midiOut.midi = midi;
  ASSERT_TRUE(midiInit());
  loopback::FakeDspEngine engine;
  ASSERT_TRUE(engine.listening());
  dspLink.dspQueue->sync([&] {
    dspLink.dspConn.reset();
    dspLink.dspPort = engine.port();
  });
  auto listener = startPhoneListenerOn("127.0.0.1", 0, handleLine).listener;
  ASSERT_NE(listener, nullptr);
  testing_support::PseudoTerminal device;

  AllDescriptorsTaken taken;
  ASSERT_TRUE(taken.any());
  taken.spareOne();
  // The handshake completes in the kernel; the daemon's accept finds no descriptor.
  loopback::Client phone(listener->localPort());
  ASSERT_TRUE(phone.connected());
  ASSERT_TRUE(phone.send("G1 CC 1 7 99\n"));
  EXPECT_TRUE(log.waitForLine(
      "[zembrad-serial] ⚠️ 9001 接受连接失败（Too many open files），稍后重试"));

  // The clock's first timer and the first DSP connection need descriptors of their own.
  EXPECT_NO_THROW(handleLine("G1 START"));
  EXPECT_NO_THROW(handleLine("G1 NOTEON 1 36 110"));
  EXPECT_TRUE(eventually([&] { return hasMessage(*midi, {0xF8}); }));  // Timing Clock
  EXPECT_NO_THROW(handleLine("G1 STOP"));
  // A device that cannot be opened now is said once and opened on a later pass.
  connectionStep(device.path());
  connectionStep(device.path());
  EXPECT_EQ(serialLink.readPort, nullptr);
  EXPECT_EQ(log.count("[zembrad-serial] ⚠️ 无法打开 " + device.path() +
                      "：文件描述符已用尽，稍后重试"),
            1U);
  std::this_thread::sleep_for(200ms);  // the listener keeps trying meanwhile

  taken.release();
  EXPECT_TRUE(eventually([&] { return hasMessage(*midi, {0xB0, 7, 99}); }));  // the phone's line
  EXPECT_TRUE(hasMessage(*midi, {0x90, 36, 110}));
  handleLine("G1 AFTER 1");
  EXPECT_TRUE(eventually([&] {
    return engine.receivedAll().find("G1 AFTER 1\n") != std::string::npos;
  })) << engine.receivedAll();
  connectionStep(device.path());
  EXPECT_NE(serialLink.readPort, nullptr);

  {
    std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
    deviceWrites.writePort.reset();
  }
  serialLink.readPort.reset();
  dspLink.dspQueue->sync([] {
    dspLink.dspConn.reset();
    dspLink.dspPort = 9002;
  });
}

// A one-shot client (`printf 'G1 NOTEON 1 36 110\n' > /dev/tcp/127.0.0.1/9001`)
// has closed its socket by the time the daemon looks at it, and the kernel
// no longer names its owner: it is refused like a stranger (such scripts
// use the local socket).
TEST(OutOfDescriptors, AOneShotTcpClientGoneBeforeTheDaemonLooksIsRefused) {
  testing_support::LogCapture log;
  std::mutex linesLock;
  std::vector<std::string> lines;
  auto listener = startPhoneListenerOn("127.0.0.1", 0, [&](const std::string& line) {
                    std::lock_guard<std::mutex> guard(linesLock);
                    lines.push_back(line);
                  }).listener;
  ASSERT_NE(listener, nullptr);
  {
    AllDescriptorsTaken taken;
    ASSERT_TRUE(taken.any());
    std::this_thread::sleep_for(50ms);
    taken.takeFreed();
    taken.spareOne();
    {
      loopback::Client phone(listener->localPort());
      ASSERT_TRUE(phone.connected());
      ASSERT_TRUE(phone.send("G1 NOTEON 1 36 110\nG1 RAW NP song\nG1 PERM req-9 allow\n"));
    }                                    // closed before the daemon could accept it
    std::this_thread::sleep_for(200ms);  // the close has reached the daemon's side
  }
  EXPECT_TRUE(
      log.waitForLine("[zembrad-serial] ⚠️ 9001 "
                      "无法确认连接方的用户（对方可能已断开），连接已拒绝"));
  loopback::Client mine(listener->localPort());
  ASSERT_TRUE(mine.send("G1 MINE\n"));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> guard(linesLock);
    return !lines.empty();
  }));
  std::lock_guard<std::mutex> guard(linesLock);
  EXPECT_EQ(lines, std::vector<std::string>{"G1 MINE"});
}
