// Cost of one dashboard poll: a fake hub in a child process serves the
// longest block (48 lines: AG, three agents with six steps and eight
// messages each, END, NP); the daemon's poll runs against it and writes to a
// pseudo-terminal. Prints CPU time of this process per poll (HTTP client,
// JSON, sanitize, writer, and reading the device side) and bytes written.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/os/serial_port.h"
#include "relay/dashboard_block.h"
#include "relay/hub_client.h"
#include "relay/hub_polls.h"
#include "serial/connection.h"
#include "tests/support/fake_hub.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

json longestAgentList() {
  json list = json::array();
  for (int i = 0; i < 5; ++i) {
    json steps = json::array();
    for (int s = 0; s < 10; ++s)
      steps.push_back("Edit src/module_" + std::to_string(s) + ".cpp: 重构解析器 | step");
    json messages = json::array();
    for (int m = 0; m < 20; ++m) {
      messages.push_back(
          {{"role", m % 2 ? "assistant" : "user"},
           {"text", "请检查第 " + std::to_string(m) +
                        " 个测试为什么失败，然后修复它。Check the log\nand fix it."}});
    }
    list.push_back({{"id", "agent-" + std::to_string(i)},
                    {"agent", "claude-code"},
                    {"app", "terminal"},
                    {"state", "running"},
                    {"activity", "editing files｜编辑中"},
                    {"tokens", 123456},
                    {"limit", 200000},
                    {"cwd", "/home/dev/projects/zembra-" + std::to_string(i) + "/"},
                    {"ageSec", 42},
                    {"turnSec", 17},
                    {"sessionSec", 3600},
                    {"steps", steps},
                    {"messages", messages}});
  }
  return {{"pending", 2}, {"list", list}};
}

const std::string mediaReply =
    R"({"now":{"title":"夜曲 | Nocturne","artist":"周杰伦","playing":true}})";

// The hub lives in a child process so this process's CPU time is the
// daemon's side only. Returns the hub's port; the hub ends when `stop` closes.
int startHubProcess(int& stopWrite, pid_t& child) {
  int portPipe[2];
  int stopPipe[2];
  if (::pipe(portPipe) != 0 || ::pipe(stopPipe) != 0) return -1;
  child = ::fork();
  if (child == 0) {
    ::close(portPipe[0]);
    ::close(stopPipe[1]);
    {
      testing_support::FakeHub hub(/*keepAlive=*/true);
      hub.serve("/api/agents/list", longestAgentList().dump());
      hub.serve("/api/media", mediaReply);
      const int port = hub.port();
      (void)!::write(portPipe[1], &port, sizeof port);
      char byte;
      while (::read(stopPipe[0], &byte, 1) > 0) {
      }
    }
    ::_exit(0);
  }
  ::close(portPipe[1]);
  ::close(stopPipe[0]);
  int port = -1;
  if (::read(portPipe[0], &port, sizeof port) != sizeof port) port = -1;
  ::close(portPipe[0]);
  stopWrite = stopPipe[1];
  return port;
}

double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

}  // namespace

int main() {
  int stopWrite = -1;
  pid_t child = -1;
  const int port = startHubProcess(stopWrite, child);
  if (port <= 0) {
    std::fprintf(stderr, "no fake hub\n");
    return 1;
  }

  testing_support::resetDaemonState();
  hubRelay.hub.port = port;
  testing_support::PseudoTerminal device;
  {
    std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
    deviceWrites.writePort = PortHandle::open(device.path(), PortHandle::Mode::ReadWrite);
  }
  testing_support::LogCapture quiet;  // the writer's "[to-device]" log stays out of the figures

  auto pollOnce = [&] {
    pollAgents();
    return device.receive(3000ms, "NP 夜曲 / Nocturne|周杰伦|1\n");
  };
  const std::string block = pollOnce();  // warm-up: connections, first allocations
  size_t lines = 0;
  for (char c : block) lines += c == '\n';

  constexpr int polls = 500;
  size_t bytes = 0;
  const double cpuStart = cpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  for (int i = 0; i < polls; ++i) bytes += pollOnce().size();
  const double cpu = cpuSeconds() - cpuStart;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();

  // The rendering alone: parse both replies, build the block.
  const std::string listBody = longestAgentList().dump();
  constexpr int renders = 5000;
  const double renderStart = cpuSeconds();
  size_t renderedBytes = 0;
  for (int i = 0; i < renders; ++i) {
    std::string rendered;
    if (auto reply = parseHubReply(listBody)) appendAgentLines(*reply, rendered);
    appendNowPlayingLine(parseHubReply(mediaReply), rendered);
    renderedBytes += rendered.size();
  }
  const double render = cpuSeconds() - renderStart;

  std::printf("dashboard poll against a local hub (keep-alive), longest block\n");
  std::printf("  block: %zu lines, %zu bytes written per poll (list reply %zu bytes)\n", lines,
              bytes / polls, listBody.size());
  std::printf(
      "  %d polls: CPU %.1f us per poll (this process, all threads), wall %.1f us per poll\n",
      polls, cpu / polls * 1e6, wall / polls * 1e6);
  std::printf("  of which parse + render alone: %.1f us per block (%zu bytes)\n",
              render / renders * 1e6, renderedBytes / renders);

  ::close(stopWrite);
  ::waitpid(child, nullptr, 0);
  {
    std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
    deviceWrites.writePort.reset();
  }
  return bytes / polls == block.size() ? 0 : 1;
}
