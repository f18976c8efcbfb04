// The hub's interface as written down for hub authors (docs/hub-protocol.md)
// against the hub client, and the example hub (examples/fake-hub.py) against
// the real relay with a pseudo-terminal as the device.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "platform/net/http_client.h"
#include "platform/os/serial_port.h"
#include "relay/hub_client.h"
#include "relay/hub_polls.h"
#include "serial/connection.h"
#include "tests/support/child_process.h"
#include "tests/support/test_support.h"

using namespace std::chrono_literals;

namespace {

using Endpoint = std::tuple<std::string, std::string, std::string>;  // method, path, time-out

// "1.5 s", "12 s", as the page writes time-outs.
std::string secondsText(std::chrono::milliseconds timeout) {
  std::string text = std::to_string(timeout.count() / 1000);
  if (timeout.count() % 1000 != 0) {
    // Adding 1000 keeps the leading zeros of the fraction, and substr drops the extra digit again.
    // 1500 ms gives "1500", "500", then "5", so "1.5 s"; 1050 ms gives "050" and then "1.05 s".
    // The remainder is not zero here, so the loop that strips zeros stops before the text is
    // empty.
    std::string fraction = std::to_string(1000 + timeout.count() % 1000).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

// 1048576 -> "1,048,576".
std::string grouped(size_t number) {
  std::string digits = std::to_string(number);
  // Works from the right, so a comma already inserted does not shift the places still to come. For
  // 1048576 the places are 4 and then 1. Stopping above 0 keeps "100" from becoming ",100".
  for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
    digits.insert(static_cast<size_t>(at), ",");
  return digits;
}

// The rows of the page's request table: "| GET | `/api/media` | 1.5 s | …".
std::set<Endpoint> documentedEndpoints(const std::string& page) {
  // Each line is matched by itself, so ^ means the start of a table row. Other methods or another
  // time-out format do not match.
  static const std::regex row(R"(^\| (GET|POST) \| `([^`]+)` \| ([0-9.]+ s) \|)");
  std::set<Endpoint> endpoints;
  std::istringstream lines(page);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    // A row that does not fit is skipped here, and then shows up as missing when the sets are
    // compared.
    if (std::regex_search(line, match, row)) endpoints.emplace(match[1], match[2], match[3]);
  }
  return endpoints;
}

TEST(HubProtocolPage, ListsExactlyTheClientsRequestsTimeOutsAndReplyCap) {
  const std::string page = testing_support::readFile(ZEMBRAD_SOURCE_DIR "/docs/hub-protocol.md");
  ASSERT_FALSE(page.empty());
  // The page gives the default time-outs, so they are read from untouched settings and not from
  // hubRelay.
  const HubSettings defaults;
  std::set<Endpoint> used;
  for (const HubEndpoint& endpoint : hubEndpoints) {
    // The endpoint's timeout is a pointer to a member of HubSettings, and .* reads that member
    // from the defaults.
    used.emplace(endpoint.method, endpoint.path, secondsText(defaults.*endpoint.timeout));
  }
  // Comparing whole sets fails both for a request the page leaves out and for one the client does
  // not make.
  EXPECT_EQ(documentedEndpoints(page), used);
  EXPECT_NE(page.find("(" + grouped(kHttpReplyBodyCap) + " bytes)"), std::string::npos)
      << "the reply size cap is not " << kHttpReplyBodyCap << " bytes on the page";
}

// The example hub, started as its users start it, on a port of its own.
class ExampleHub : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // literal.
    char pattern[] = "/tmp/zembrad-fake-hub-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    // Port 0 lets the system choose a free port. The hub prints the one it got, and that is read
    // back below.
    hub = std::make_unique<testing_support::Child>(
        std::vector<std::string>{"python3", ZEMBRAD_SOURCE_DIR "/examples/fake-hub.py", "--port",
                                 "0"},
        dir + "/hub.out", dir + "/hub.err");
    static const std::regex announced(R"(fake hub on http://127\.0\.0\.1:([0-9]+))");
    std::smatch match;
    // Declared outside the lambda because match points into this string and is still used for the
    // port number after the wait.
    std::string out;
    ASSERT_TRUE(testing_support::eventually(
        [&] {
          out = testing_support::readFile(dir + "/hub.out");
          return std::regex_search(out, match, announced);
        },
        10s))
        << testing_support::readFile(dir + "/hub.err");

    testing_support::resetDaemonState();
    hubRelay.hub = HubSettings{};
    // Set after resetDaemonState, so that the reset cannot undo it.
    hubRelay.hub.port = std::stoi(match[1]);
    std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
    deviceWrites.writePort = PortHandle::open(device.path(), PortHandle::Mode::ReadWrite);
    ASSERT_TRUE(deviceWrites.writePort);
  }

  void TearDown() override {
    // Lets the writes already queued finish before their port is taken away.
    deviceWrites.serialWriteQueue->sync([] {});
    {
      std::lock_guard<std::mutex> guard(deviceWrites.writePortLock);
      deviceWrites.writePort.reset();
    }
    hubRelay.hub = HubSettings{};
    // The hub goes before its directory, since its output files are in there.
    hub.reset();
    std::filesystem::remove_all(dir);
  }

  std::string dir;
  std::unique_ptr<testing_support::Child> hub;
  testing_support::PseudoTerminal device;
};

TEST_F(ExampleHub, FillsTheDashboardAndTakesTheDecision) {
  // Only the first session has steps and messages, so STEP and MSG carry index 0 and stand right
  // after its SESS line. The third session's -1 is the value for an unknown ageSec.
  const std::string block =
      "AG 1 3\n"
      "SESS claude|Terminal|working|editing main.cpp|1200|200000|zembrad|3|45|600\n"
      "STEP 0|read the build log\n"
      "STEP 0|edit main.cpp\n"
      "MSG 0|user|please fix the build\n"
      "MSG 0|assistant|on it\n"
      "SESS codex|Code|waiting|asks to run a command|800|128000|web|12|12|300\n"
      "SESS aider|Terminal|idle||0|0|notes|-1|0|0\n"
      "END\n"
      "NP Song|Artist|1\n";
  pollAgents();
  EXPECT_EQ(device.receive(5s, "NP Song|Artist|1\n"), block);

  pollPending();
  EXPECT_EQ(device.receive(5s, "\n"), "PERM req-1|Bash|make -j8 test\n");
  ASSERT_TRUE(hubDecide("req-1", "allow"));
  // The hub prints the decision when it has taken it. Polling before that could still find req-1
  // pending.
  ASSERT_TRUE(testing_support::eventually(
      [&] {
        return testing_support::readFile(dir + "/hub.out").find("decision: req-1 allow") !=
               std::string::npos;
      },
      5s));
  pollPending();
  // With the decision taken, the example hub no longer lists the request, so the device is told to
  // clear it.
  EXPECT_EQ(device.receive(5s, "\n"), "PERM -\n");
}

}  // namespace
