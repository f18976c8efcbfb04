// The DSP client against a loopback listener playing the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <string>

#include "channels/forwarder.h"
#include "platform/net/tcp_connection.h"
#include "tests/support/fake_dsp_engine.h"
#include "tests/support/fake_hub.h"
#include "tests/support/loopback.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
using loopback::FakeDspEngine;
using testing_support::eventually;

namespace {

class DspClient : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::resetDaemonState();
    dropConnection();
  }
  void TearDown() override { dropConnection(); }

  static void dropConnection() {
    dspLink.dspQueue->sync([] { dspLink.dspConn.reset(); });
  }
  static void pointAt(int port) {
    dspLink.dspQueue->sync([port] { dspLink.dspPort = port; });
  }
  static bool hasConnection() {
    bool has = false;
    dspLink.dspQueue->sync([&] { has = dspLink.dspConn != nullptr; });
    return has;
  }
  static size_t waitingBytes() {
    size_t bytes = 0;
    dspLink.dspQueue->sync([&] { bytes = dspLink.dspConn ? dspLink.dspConn->pendingBytes() : 0; });
    return bytes;
  }
};

struct StreamCase {
  const char* name;
  std::vector<std::string> lines;  // as the interpreter passes them on
  std::string wire;                // what the engine receives
};

}  // namespace

TEST_F(DspClient, SendsEachG1LineWithOneLfOnOneConnection) {
  const std::vector<StreamCase> cases = {
      {"one line", {"G1 NOTEON 1 36 110"}, "G1 NOTEON 1 36 110\n"},
      {"only G1 lines travel",
       {"C1 REFRESH", "G1 START", "hello", "g1 stop", "G1", "G1 CC 1 7 100"},
       "G1 START\nG1 CC 1 7 100\n"},
      {"text passes unchanged", {"G1 NP Ünïcødé\t| x \r"}, "G1 NP Ünïcødé\t| x \r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDspEngine engine;
    ASSERT_TRUE(engine.listening());
    pointAt(engine.port());
    for (const auto& line : c.lines) forwardToDSP(line);
    EXPECT_TRUE(eventually([&] { return engine.receivedAll().size() >= c.wire.size(); }));
    std::this_thread::sleep_for(50ms);  // nothing more may follow
    EXPECT_EQ(engine.receivedAll(), c.wire);
    EXPECT_EQ(engine.connections(), 1);
    dropConnection();
  }
}

TEST_F(DspClient, LinesBeforeTheEngineAcceptsWaitAndArriveInOrder) {
  // The engine's accept queue is full, so the client's handshake hangs
  // until the engine drains it (the kernel retries the SYN after about 1 s).
  FakeDspEngine engine(0, 0, false);
  loopback::Client filler(engine.port());
  ASSERT_TRUE(filler.connected());
  pointAt(engine.port());

  forwardToDSP("G1 NOTEON 1 36 110");
  forwardToDSP("G1 CC 1 7 100");
  forwardToDSP("G1 NOTEOFF 1 36 0");
  const std::string wire = "G1 NOTEON 1 36 110\nG1 CC 1 7 100\nG1 NOTEOFF 1 36 0\n";
  EXPECT_EQ(waitingBytes(), wire.size());

  engine.startAccepting();
  ASSERT_TRUE(eventually([&] { return engine.received(1).size() >= wire.size(); }, 10s));
  EXPECT_EQ(engine.received(1), wire);
}

TEST_F(DspClient, AfterTheEngineRestartsTheNextLineOpensANewConnection) {
  const int port = loopback::freePort();
  pointAt(port);
  auto engine = std::make_unique<FakeDspEngine>(port);
  ASSERT_TRUE(engine->listening());
  forwardToDSP("G1 START");
  ASSERT_TRUE(eventually([&] { return engine->receivedAll() == "G1 START\n"; }));

  // The engine exits: the client notices the close and lets the connection go.
  engine->stop();
  EXPECT_TRUE(eventually([] { return !hasConnection(); }));

  // While it is away a line only costs a refused connection.
  forwardToDSP("G1 LOST");
  EXPECT_TRUE(eventually([] { return !hasConnection(); }));

  engine = std::make_unique<FakeDspEngine>(port);
  ASSERT_TRUE(engine->listening());
  forwardToDSP("G1 STOP");
  ASSERT_TRUE(eventually([&] { return engine->receivedAll() == "G1 STOP\n"; }));
  EXPECT_EQ(engine->connections(), 1);
}

TEST_F(DspClient, WhatWaitsForAnAbsentEngineIsBounded) {
  FakeDspEngine engine(0, 0, false);
  loopback::Client filler(engine.port());
  ASSERT_TRUE(filler.connected());
  pointAt(engine.port());

  // 3 MiB of lines against a limit of 1 MiB.
  const std::string padding(1000, 'x');
  const int lineCount = 3 * 1024;
  for (int i = 0; i < lineCount; ++i) forwardToDSP("G1 NP " + std::to_string(i) + " " + padding);
  const size_t waiting = waitingBytes();
  EXPECT_LE(waiting, 1024u * 1024u);
  EXPECT_GT(waiting, 1024u * 1024u - 1100u);

  // Once the engine accepts, the oldest lines arrive whole and in order.
  engine.startAccepting();
  ASSERT_TRUE(eventually([&] { return engine.received(1).size() == waiting; }, 10s));
  const std::string wire = engine.received(1);
  size_t start = 0;
  for (int i = 0; start < wire.size(); ++i) {
    const std::string line = "G1 NP " + std::to_string(i) + " " + padding + "\n";
    ASSERT_EQ(wire.compare(start, line.size(), line), 0) << "line " << i;
    start += line.size();
  }
}

// Lines past the cap are dropped whole and counted: one log line when
// dropping starts, one with the count when lines flow again. Either the
// engine stalls (the connection holds 1 MiB) or the client's own queue does
// (its outbox holds 1 MiB).
TEST_F(DspClient, LinesDroppedAtTheCapAreCountedAndReportedOnce) {
  const std::string started =
      "[zembrad-serial] ⚠️ DSP 引擎积压超过 1 MiB，发往 DSP 引擎的行开始丢弃";
  const std::string padding(1000, 'x');
  const int lineCount = 3 * 1024;  // 3 MiB
  for (const bool engineStalls : {true, false}) {
    SCOPED_TRACE(engineStalls ? "engine stalls" : "queue stalls");
    dropConnection();
    testing_support::LogCapture log;
    FakeDspEngine engine(0, 0, !engineStalls);
    loopback::Client filler(engine.port());  // fills a stalled engine's accept queue; sends nothing
    ASSERT_TRUE(filler.connected());
    pointAt(engine.port());

    std::promise<void> release;
    if (!engineStalls)
      dspLink.dspQueue->async([wait = release.get_future().share()] { wait.wait(); });
    for (int i = 0; i < lineCount; ++i) forwardToDSP("G1 NP " + std::to_string(i) + " " + padding);
    // Only the drop reports count here; the engine's connection has its own.
    const auto dropReports = [&] {
      std::vector<std::string> reports;
      for (const auto& line : log.lines()) {
        if (line.find("DSP 引擎积压") != std::string::npos ||
            line.find("DSP 引擎恢复接收") != std::string::npos) {
          reports.push_back(line);
        }
      }
      return reports;
    };
    ASSERT_FALSE(dropReports().empty());
    EXPECT_EQ(dropReports().front(), started);
    if (engineStalls) {
      engine.startAccepting();
    } else {
      release.set_value();
    }
    // Once what waits has reached the kernel, a line goes through whole.
    ASSERT_TRUE(eventually([] { return waitingBytes() == 0; }, 10s));
    forwardToDSP("G1 AFTER");
    ASSERT_TRUE(eventually([&] { return engine.receivedAll().ends_with("G1 AFTER\n"); }, 10s));
    const std::string wire = engine.receivedAll();
    const auto delivered = std::count(wire.begin(), wire.end(), '\n') - 1;
    // Dropping may stop and start again while the flood lasts (a whole flush
    // can get through in between, as the queue's timing allows): the lines
    // come in start/stop pairs, and their counts add up to what was lost.
    const auto lines = dropReports();
    ASSERT_EQ(lines.size() % 2, 0u) << "dropping never reported as over";
    const std::string stoppedPrefix = "[zembrad-serial] DSP 引擎恢复接收，共丢弃 ";
    long counted = 0;
    for (size_t i = 0; i < lines.size(); i += 2) {
      EXPECT_EQ(lines[i], started);
      ASSERT_TRUE(lines[i + 1].starts_with(stoppedPrefix) && lines[i + 1].ends_with(" 行"))
          << lines[i + 1];
      counted += std::stol(lines[i + 1].substr(stoppedPrefix.size()));
    }
    EXPECT_EQ(counted, lineCount - delivered);
    EXPECT_GT(lineCount - delivered, 1000);
  }
}

TEST_F(DspClient, AnEndpointThatCannotBeUsedOnlyLosesTheLines) {
  FakeDspEngine engine;
  ASSERT_TRUE(engine.listening());
  pointAt(engine.port());
  dspLink.dspQueue->sync([] { dspLink.dspHost = "no such address"; });
  forwardToDSP("G1 LOST 1");
  forwardToDSP("G1 LOST 2");
  EXPECT_FALSE(hasConnection());

  dspLink.dspQueue->sync([] { dspLink.dspHost = "127.0.0.1"; });
  forwardToDSP("G1 START");
  ASSERT_TRUE(eventually([&] { return engine.receivedAll() == "G1 START\n"; }));
}

// An engine that is down costs the log one line however many lines find it
// down, and its return one more.
TEST_F(DspClient, TheEnginesStateIsSaidOncePerChange) {
  testing_support::LogCapture log;
  const int port = testing_support::closedLoopbackPort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  const std::string down = "[zembrad-serial] ⚠️ DSP 引擎 " + address + " 不在监听：";
  const auto said = [&](const std::string& start) {
    size_t n = 0;
    for (const auto& line : log.lines()) n += line.starts_with(start) ? 1 : 0;
    return n;
  };
  pointAt(port);
  for (int i = 0; i < 5; ++i) {
    forwardToDSP("G1 CC 1 7 " + std::to_string(i));
    dspLink.dspQueue->sync([] {});  // the line has tried its connection
    ASSERT_TRUE(eventually([&] { return !hasConnection(); }));
  }
  EXPECT_EQ(said(down), 1u);
  for (const auto& line : log.lines()) {
    if (line.starts_with(down)) {
      EXPECT_NE(line.find("Connection refused"), std::string::npos) << line;
    }
  }

  {
    FakeDspEngine engine(port);
    ASSERT_TRUE(engine.listening());
    forwardToDSP("G1 START");
    EXPECT_TRUE(log.waitForLine("[zembrad-serial] DSP 引擎已重新连接 " + address));
    forwardToDSP("G1 STOP");
    EXPECT_TRUE(eventually([&] { return engine.receivedAll() == "G1 START\nG1 STOP\n"; }));
    engine.stop();  // the engine exits while connected
    EXPECT_TRUE(eventually([&] { return !hasConnection(); }));
  }
  EXPECT_EQ(said(down), 2u);
  EXPECT_EQ(said("[zembrad-serial] DSP 引擎"), 1u);  // only the one return
}
