// The element layer against applications that answer badly: replies of the
// wrong type, and an application that never answers at all. A private bus
// stands in for the accessibility bus, and one connection of this process
// plays both the registry and the application.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "desktop_session.h"
#include "platform/atspi/accessibility_session.h"
#include "platform/atspi/application_lookup.h"
#include "platform/atspi/bus_calls.h"
#include "platform/atspi/bus_connection.h"
#include "platform/atspi/collection_query.h"
#include "platform/atspi/element_attributes.h"
#include "platform/atspi/element_handle.h"
#include "platform/atspi/reply_reading.h"

namespace desktop_tests {
namespace {

using namespace desktop::atspi;
using namespace std::chrono_literals;

// A method return carrying what `append` writes.
template <typename Append>
Message replyWith(Append append) {
  Message reply(dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN));
  DBusMessageIter iter;
  dbus_message_iter_init_append(reply.get(), &iter);
  append(iter);
  return reply;
}

void appendAddress(DBusMessageIter& iter, const char* name, const char* path) {
  DBusMessageIter fields;
  dbus_message_iter_open_container(&iter, DBUS_TYPE_STRUCT, nullptr, &fields);
  dbus_message_iter_append_basic(&fields, DBUS_TYPE_STRING, &name);
  dbus_message_iter_append_basic(&fields, DBUS_TYPE_OBJECT_PATH, &path);
  dbus_message_iter_close_container(&iter, &fields);
}

template <typename T>
void appendArray(DBusMessageIter& iter, int type, const std::vector<T>& values) {
  const char signature[2] = {static_cast<char>(type), 0};
  DBusMessageIter array;
  dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, signature, &array);
  for (const T& value : values) dbus_message_iter_append_basic(&array, type, &value);
  dbus_message_iter_close_container(&iter, &array);
}

template <typename Read>
auto read(const Message& reply, Read reader) {
  return readReply(reply.get(), reader);
}

TEST(ReplyReading, ValuesOfTheExpectedShapeAreReadAndOthersGiveNone) {
  // State sets: two words, lowest first; a missing high word is zero.
  EXPECT_EQ(read(replyWith([](auto& i) {
                   appendArray<dbus_uint32_t>(i, DBUS_TYPE_UINT32, {0x80u, 0x2u});
                 }),
                 readStateBits),
            (uint64_t{1} << 7) | (uint64_t{1} << 33));
  EXPECT_EQ(read(replyWith([](auto& i) { appendArray<dbus_uint32_t>(i, DBUS_TYPE_UINT32, {1u}); }),
                 readStateBits),
            1u);
  EXPECT_FALSE(read(replyWith([](auto& i) {
                      appendArray<dbus_int32_t>(i, DBUS_TYPE_INT32, {1});
                    }),
                    readStateBits));

  // Object lists: every entry a (so), or no list at all.
  const auto two = read(replyWith([](auto& i) {
                          DBusMessageIter array;
                          dbus_message_iter_open_container(&i, DBUS_TYPE_ARRAY, "(so)", &array);
                          appendAddress(array, ":1.5", "/a");
                          appendAddress(array, ":1.5", "/b");
                          dbus_message_iter_close_container(&i, &array);
                        }),
                        readAddresses);
  ASSERT_TRUE(two);
  EXPECT_EQ(*two, (std::vector<ObjectAddress>{{":1.5", "/a"}, {":1.5", "/b"}}));
  EXPECT_FALSE(read(replyWith([](auto& i) {
                      DBusMessageIter array, entry;
                      dbus_message_iter_open_container(&i, DBUS_TYPE_ARRAY, "(si)", &array);
                      dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &entry);
                      const char* name = ":1.5";
                      const dbus_int32_t number = 4;
                      dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &name);
                      dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &number);
                      dbus_message_iter_close_container(&array, &entry);
                      dbus_message_iter_close_container(&i, &array);
                    }),
                    readAddresses));
  EXPECT_FALSE(read(replyWith([](auto& i) {
                      appendArray<const char*>(i, DBUS_TYPE_STRING, {":1.5", "/a"});
                    }),
                    readAddresses));

  // A property's value arrives in a variant; the bare value is not one.
  const auto inVariant = [](DBusMessageIter& i) { return readVariant(i, readAddress); };
  EXPECT_EQ(read(replyWith([](auto& i) {
                   DBusMessageIter variant;
                   dbus_message_iter_open_container(&i, DBUS_TYPE_VARIANT, "(so)", &variant);
                   appendAddress(variant, ":1.7", "/p");
                   dbus_message_iter_close_container(&i, &variant);
                 }),
                 inVariant),
            (ObjectAddress{":1.7", "/p"}));
  EXPECT_FALSE(read(replyWith([](auto& i) { appendAddress(i, ":1.7", "/p"); }), inVariant));

  // Extents: exactly four int32.
  const auto extents = [](std::vector<dbus_int32_t> values, int type) {
    return replyWith([&](auto& i) {
      DBusMessageIter fields;
      dbus_message_iter_open_container(&i, DBUS_TYPE_STRUCT, nullptr, &fields);
      for (auto& v : values) dbus_message_iter_append_basic(&fields, type, &v);
      dbus_message_iter_close_container(&i, &fields);
    });
  };
  const auto rect = read(extents({1, 2, 3, 4}, DBUS_TYPE_INT32), readExtents);
  ASSERT_TRUE(rect);
  EXPECT_EQ(rect->x + rect->y * 10 + rect->width * 100 + rect->height * 1000, 4321);
  EXPECT_FALSE(read(extents({1, 2, 3}, DBUS_TYPE_INT32), readExtents));
  EXPECT_FALSE(read(extents({1, 2, 3, 4}, DBUS_TYPE_UINT32), readExtents));
  EXPECT_FALSE(readReply(nullptr, readExtents));
}

TEST(ReplyReading, AListLongerThanTheBoundIsCut) {
  const std::vector<const char*> many(kMaxListEntries + 10, "org.a11y.atspi.Text");
  const auto names = read(replyWith([&](auto& i) { appendArray(i, DBUS_TYPE_STRING, many); }),
                          readStrings);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), kMaxListEntries);
}

// The registry and one application in this process, on their own connection
// and thread. The registry lists the application; the application answers
// every call with a string (the wrong type for all of them), or never.
class BadApplication {
 public:
  enum class Mode { WrongTypes, Silent };

  explicit BadApplication(const std::string& address)
      : connection_(openBusConnection(address, 2s)) {
    if (!connection_) return;
    DBusError error;
    dbus_error_init(&error);
    dbus_bus_request_name(connection_.get(), kRegistryName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    dbus_error_free(&error);
    dbus_connection_add_filter(connection_.get(), &BadApplication::answer, this, nullptr);
    thread_ = std::thread([this] {
      while (!stop_ && dbus_connection_read_write_dispatch(connection_.get(), 20)) {
      }
    });
  }
  ~BadApplication() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  bool started() const { return bool(connection_); }
  std::string uniqueName() const { return dbus_bus_get_unique_name(connection_.get()); }
  std::atomic<Mode> mode{Mode::WrongTypes};

 private:
  static DBusHandlerResult answer(DBusConnection* connection, DBusMessage* call, void* data) {
    auto* self = static_cast<BadApplication*>(data);
    if (dbus_message_get_type(call) != DBUS_MESSAGE_TYPE_METHOD_CALL) {
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    const char* destination = dbus_message_get_destination(call);
    Message reply(dbus_message_new_method_return(call));
    DBusMessageIter iter;
    dbus_message_iter_init_append(reply.get(), &iter);
    if (destination && std::string(destination) == kRegistryName) {
      const std::string name = self->uniqueName();
      DBusMessageIter array;
      dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "(so)", &array);
      appendAddress(array, name.c_str(), kRootPath);
      dbus_message_iter_close_container(&iter, &array);
    } else if (self->mode == Mode::Silent) {
      return DBUS_HANDLER_RESULT_HANDLED;
    } else {
      const char* garbage = "garbage";
      dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &garbage);
    }
    dbus_connection_send(connection, reply.get(), nullptr);
    return DBUS_HANDLER_RESULT_HANDLED;
  }

  BusConnection connection_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class BadApplicationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/atspi-bus-test-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir = new std::filesystem::path(pattern);
    const std::string address = "unix:path=" + (*dir / "bus").string();
    bus = new Child({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                     "--address=" + address},
                    false, "");
    for (int i = 0; i < 250 && !std::filesystem::exists(*dir / "bus"); ++i) {
      std::this_thread::sleep_for(20ms);
    }
    setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
    application = new BadApplication(address);
  }
  static void TearDownTestSuite() {
    delete application;
    delete bus;
    if (dir) std::filesystem::remove_all(*dir);
    delete dir;
  }
  void SetUp() override {
    ASSERT_TRUE(application && application->started());
    ASSERT_TRUE(accessibilityReady()) << accessibilityRefusal();
  }

  static ObjectAddress root() { return {application->uniqueName(), kRootPath}; }

  static inline std::filesystem::path* dir = nullptr;
  static inline Child* bus = nullptr;
  static inline BadApplication* application = nullptr;
};

TEST_F(BadApplicationTest, TheApplicationIsFoundByTheProcessBehindItsConnection) {
  application->mode = BadApplication::Mode::WrongTypes;
  EXPECT_EQ(addressOf(applicationOfProcess(getpid())), root());
  EXPECT_FALSE(applicationOfProcess(getpid() + 100000));
}

TEST_F(BadApplicationTest, WrongOrMissingRepliesReadAsNoValue) {
  application->mode = BadApplication::Mode::WrongTypes;
  for (const char* name : {"AXRole", "AXChildren", "AXPosition", "AXSize", "AXTitle",
                           "AXDescription", "AXValue", "AXFocused"}) {
    EXPECT_FALSE(readAttribute(root(), name)) << name;
  }
  EXPECT_FALSE(collectByRolesFast(root(), {"AXTextArea", "AXTextField"}));
  EXPECT_FALSE(collectByRolesFast(root(), {"AXButton"}));
  // Requests end, whatever the application does with them.
  writeAttribute(root(), "AXValue", std::string("text"));
  writeAttribute(root(), "AXFocused", true);
  performNamedAction(root(), "AXPress");

  // An application that never answers: every wait ends, with no value.
  application->mode = BadApplication::Mode::Silent;
  EXPECT_FALSE(readAttribute(root(), "AXRole"));
  EXPECT_FALSE(readAttribute(root(), "AXChildren"));
  EXPECT_FALSE(collectByRolesFast(root(), {"AXTextArea", "AXTextField"}));
  writeAttribute(root(), "AXValue", std::string("text"));
}

}  // namespace
}  // namespace desktop_tests
