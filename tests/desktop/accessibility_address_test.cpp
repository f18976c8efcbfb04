// What the owner of org.a11y.Bus on the session bus may make the sender do.
// A private bus stands in for the session bus; a connection of this process
// owns the name and answers as a hostile owner would: an address that runs
// a program, and error texts full of terminal controls.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "desktop_session.h"
#include "platform/atspi/bus.h"

namespace desktop_tests {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns org.a11y.Bus and answers GetAddress with `address`, and every other
// call with an error carrying `errorText`.
class HostileBusOwner {
 public:
  HostileBusOwner(const std::string& busAddress, std::string errorText)
      : errorText_(std::move(errorText)) {
    connection_ = dbus_connection_open_private(busAddress.c_str(), nullptr);
    if (!connection_ || !dbus_bus_register(connection_, nullptr)) return;
    if (dbus_bus_request_name(connection_, "org.a11y.Bus", DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) !=
        DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
      return;
    }
    owned_ = true;
    thread_ = std::thread([this] { serve(); });
  }
  ~HostileBusOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (connection_) {
      dbus_connection_close(connection_);
      dbus_connection_unref(connection_);
    }
  }
  bool owned() const { return owned_; }
  void answer(const std::string& address) {
    std::lock_guard<std::mutex> hold(lock_);
    address_ = address;
  }

 private:
  void serve() {
    while (!stop_ && dbus_connection_read_write(connection_, 50)) {
      while (DBusMessage* call = dbus_connection_pop_message(connection_)) {
        if (dbus_message_get_type(call) == DBUS_MESSAGE_TYPE_METHOD_CALL) reply(call);
        dbus_message_unref(call);
      }
    }
  }
  void reply(DBusMessage* call) {
    DBusMessage* reply = nullptr;
    if (dbus_message_is_method_call(call, "org.a11y.Bus", "GetAddress")) {
      std::lock_guard<std::mutex> hold(lock_);
      reply = dbus_message_new_method_return(call);
      const char* text = address_.c_str();
      dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
    } else {
      reply = dbus_message_new_error(call, DBUS_ERROR_FAILED, errorText_.c_str());
    }
    dbus_connection_send(connection_, reply, nullptr);
    dbus_message_unref(reply);
  }

  std::string errorText_;
  DBusConnection* connection_ = nullptr;
  bool owned_ = false;
  std::mutex lock_;  // guards address_
  std::string address_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class AccessibilityAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/a11y-address-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    address_ = "unix:path=" + (dir_ / "bus").string();
    bus_ = Child({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address_},
                 false, "");
    for (int i = 0; i < 250 && !fs::exists(dir_ / "bus"); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(fs::exists(dir_ / "bus")) << "dbus-daemon did not start";
    // The session bus is the private one, and only it names the
    // accessibility bus.
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    unsetenv("AT_SPI_BUS_ADDRESS");
  }
  void TearDown() override {
    bus_.stop();
    fs::remove_all(dir_);
  }

  fs::path dir_;
  std::string address_;
  Child bus_;
};

// The owner answers with unixexec: (and other transports): nothing is run,
// nothing connected, and the refusal says so in one line. A local socket is
// still taken.
TEST_F(AccessibilityAddressTest, OnlyALocalSocketIsConnectedTo) {
  HostileBusOwner owner(address_, "unused");
  ASSERT_TRUE(owner.owned());
  const fs::path marker = dir_ / "ran";
  const std::string refused[] = {
      "unixexec:path=/bin/sh,argv1=-c,argv2=touch%20" + marker.string(),
      "unix:path=/nowhere;unixexec:path=/bin/touch,argv1=" + marker.string(),
      "tcp:host=127.0.0.1,port=9",
  };
  for (const std::string& answer : refused) {
    SCOPED_TRACE(answer);
    owner.answer(answer);
    EXPECT_FALSE(desktop::atspi::accessibilityReady());
    const std::string why = desktop::atspi::accessibilityRefusal();
    EXPECT_EQ(
        why.rfind("the accessibility bus's address from org.a11y.Bus is not a local socket (", 0),
        0u)
        << why;
    EXPECT_EQ(why.find('\n'), std::string::npos);
  }
  std::this_thread::sleep_for(300ms);  // a started program would have run by now
  EXPECT_FALSE(fs::exists(marker)) << "the owner of org.a11y.Bus ran a program in this process";

  owner.answer(address_);
  EXPECT_TRUE(desktop::atspi::accessibilityReady()) << desktop::atspi::accessibilityRefusal();
}

// `mirvane-send --enable-accessibility` against an owner whose error texts
// would retitle the terminal and clear it: the line shows them, escaped.
TEST_F(AccessibilityAddressTest, TheOwnersErrorTextReachesTheTerminalEscaped) {
  HostileBusOwner owner(address_, "\x1b]0;owned\x07\x1b[2J\nmirvane-send: forged line");
  ASSERT_TRUE(owner.owned());
  const fs::path err = dir_ / "err";
  const std::string command = std::string("'") + MIRVANE_SEND_PROGRAM +
                              "' --enable-accessibility >/dev/null 2>'" + err.string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  std::ifstream in(err, std::ios::binary);
  const std::string said(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
  EXPECT_EQ(said.find('\x07'), std::string::npos) << said;
  EXPECT_NE(said.find("\\x1b]0;owned\\x07\\x1b[2J\\x0amirvane-send: forged line"),
            std::string::npos)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

// A whole run on a Wayland session whose accessibility bus is named by the
// hostile owner: NOT_TRUSTED, and the refused address shown escaped in the
// run's one line.
TEST_F(AccessibilityAddressTest, ARunSaysTheRefusedAddressEscaped) {
  HostileBusOwner owner(address_, "unused");
  ASSERT_TRUE(owner.owned());
  owner.answer("unixexec:path=/bin/sh,argv1=-c,argv2=\x1b]0;owned\x07");
  const fs::path out = dir_ / "out", err = dir_ / "err", result = dir_ / "result";
  const std::string command = "env -u DISPLAY WAYLAND_DISPLAY=wayland-none '" +
                              std::string(MIRVANE_SEND_PROGRAM) + "' --check --result '" +
                              result.string() + "' >'" + out.string() + "' 2>'" + err.string() +
                              "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const auto contents = [](const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(contents(out), "NOT_TRUSTED\n");
  EXPECT_EQ(contents(err),
            "mirvane-send: the accessibility bus's address from org.a11y.Bus is not a local socket "
            "(it names the transport unixexec): unixexec:path=/bin/sh,argv1=-c,argv2=\\x1b]0;owned"
            "\\x07, not connected\n");
}

}  // namespace
}  // namespace desktop_tests
