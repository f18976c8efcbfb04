// The element layer against applications that answer badly: replies of the
// wrong type, an application that never answers at all, one that lists
// windows and then stalls, and one that floods this process with signals. A
// private bus stands in for the accessibility bus, and one connection of
// this process plays both the registry and the application.
#include <atspi/atspi-constants.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "composer_text.h"
#include "desktop_session.h"
#include "insertion.h"
#include "platform/atspi/atspi_desktop.h"
#include "platform/atspi/bus.h"
#include "platform/atspi/elements.h"
#include "platform/atspi/replies.h"
#include "platform/atspi/search.h"
#include "run_state.h"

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
  EXPECT_FALSE(read(replyWith([](auto& i) { appendArray<dbus_int32_t>(i, DBUS_TYPE_INT32, {1}); }),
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

// An application may name any role number; one past the roles the library
// knows is an unknown role, not a value outside the enumeration (found by
// the reply fuzzer).
TEST(ReplyReading, ARoleNumberNoOneKnowsIsAnUnknownRole) {
  const auto role = [](dbus_uint32_t number) {
    return replyWith(
        [&](auto& i) { dbus_message_iter_append_basic(&i, DBUS_TYPE_UINT32, &number); });
  };
  const auto never = [] { return false; };
  for (const dbus_uint32_t number :
       {static_cast<dbus_uint32_t>(ATSPI_ROLE_LAST_DEFINED), 0xFFFFFFFFu, 0x80000000u}) {
    EXPECT_EQ(axRoleFromReplies(role(number).get(), nullptr, nullptr, never).value_or("-"),
              "unknown")
        << number;
  }
  EXPECT_EQ(axRoleFromReplies(role(ATSPI_ROLE_PUSH_BUTTON).get(), nullptr, nullptr, never),
            "AXButton");
  EXPECT_EQ(axRoleFromReplies(nullptr, nullptr, nullptr, never), std::nullopt);
}

TEST(ReplyReading, AListLongerThanTheBoundIsCut) {
  const std::vector<const char*> many(kMaxListEntries + 10, "org.a11y.atspi.Text");
  const auto names =
      read(replyWith([&](auto& i) { appendArray(i, DBUS_TYPE_STRING, many); }), readStrings);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->size(), kMaxListEntries);
}

// The registry and one application in this process, on their own connection
// and thread. The registry lists the application; the application answers
// every call with a string (the wrong type for all of them), or never, or
// lists kWindows windows of its own and answers nothing else (so each window
// a search visits costs a wait).
class BadApplication {
 public:
  enum class Mode { WrongTypes, Silent, Stalling, Busy, Editor };
  static constexpr int kWindows = 64;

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
  std::atomic<int> callsToApplication{0};

  // Busy: a text element that answers CharacterCount, GetText and
  // SetTextContents; the first call after busyMs is set waits that long
  // first (the application taking in a paste on its one thread).
  std::atomic<int> busyMs{0};
  std::atomic<int> lengthReads{0};
  std::atomic<int> textReads{0};
  void setText(std::string text) {
    std::lock_guard<std::mutex> hold(textLock_);
    text_ = std::move(text);
  }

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
    } else if (++self->callsToApplication, self->mode == Mode::Silent) {
      return DBUS_HANDLER_RESULT_HANDLED;
    } else if (self->mode == Mode::Stalling) {
      if (std::string(dbus_message_get_member(call)) != "GetChildren" ||
          std::string(dbus_message_get_path(call)) != kRootPath) {
        return DBUS_HANDLER_RESULT_HANDLED;
      }
      const std::string name = self->uniqueName();
      DBusMessageIter array;
      dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "(so)", &array);
      for (int i = 0; i < kWindows; ++i) {
        const std::string path = "/window/" + std::to_string(i);
        appendAddress(array, name.c_str(), path.c_str());
      }
      dbus_message_iter_close_container(&iter, &array);
    } else if (self->mode == Mode::Editor) {
      if (!self->answerEditor(call, iter)) {
        Message error(dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_METHOD, "no such method"));
        dbus_connection_send(connection, error.get(), nullptr);
        return DBUS_HANDLER_RESULT_HANDLED;
      }
    } else if (self->mode == Mode::Busy) {
      if (const int busy = self->busyMs.exchange(0); busy > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(busy));
      }
      self->answerText(call, iter);
    } else {
      const char* garbage = "garbage";
      dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &garbage);
    }
    dbus_connection_send(connection, reply.get(), nullptr);
    return DBUS_HANDLER_RESULT_HANDLED;
  }

  // A web editor as Chromium shows it: the entry's text is one embedded
  // object per paragraph; a paragraph's lines end in ProseMirror's trailing
  // break; the empty one holds the ::before placeholder. Hypertext links
  // each embedded object; no EditableText (a set answers false).
  struct EditorObject {
    std::string text;
    std::map<std::string, std::string> attributes;
    std::vector<std::string> links;  // paths of the objects linked, in order
  };
  static const std::map<std::string, EditorObject>& editorObjects() {
    static const std::map<std::string, EditorObject> objects{
        {kRootPath, {"\uFFFC\uFFFC", {{"tag", "div"}}, {"/p/0", "/p/1"}}},
        {"/p/0", {"第一 🍒\n\n  indented\n\n", {{"tag", "p"}, {"display", "block"}}, {}}},
        {"/p/1", {"\uFFFC\n", {{"tag", "p"}, {"display", "block"}}, {"/before"}}},
        {"/before", {"Type your message here", {{"tag", "::before"}, {"display", "block"}}, {}}},
    };
    return objects;
  }
  static size_t characterCount(const std::string& text) {
    return std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; });
  }
  static size_t byteOfCharacter(const std::string& text, size_t character) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if ((text[i] & 0xC0) == 0x80) continue;
      if (seen++ == character) return i;
    }
    return text.size();
  }
  // False for a call the editor has no answer to.
  bool answerEditor(DBusMessage* call, DBusMessageIter& iter) {
    const std::string member = dbus_message_get_member(call);
    std::string path = dbus_message_get_path(call);
    const std::string name = uniqueName();
    if (path.starts_with("/link")) {  // /link<index><object path>
      if (member != "GetObject") return false;
      const size_t index = path[5] - '0';
      const auto& holder = editorObjects().at(path.substr(6));
      appendAddress(iter, name.c_str(), holder.links.at(index).c_str());
      return true;
    }
    const auto found = editorObjects().find(path);
    if (found == editorObjects().end()) return false;
    const EditorObject& object = found->second;
    dbus_int32_t start = 0, end = 0;
    if (member == "Get") {
      const dbus_int32_t length = static_cast<dbus_int32_t>(characterCount(object.text));
      DBusMessageIter variant;
      dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "i", &variant);
      dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT32, &length);
      dbus_message_iter_close_container(&iter, &variant);
    } else if (member == "GetText" &&
               dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end,
                                     DBUS_TYPE_INVALID)) {
      const size_t from = byteOfCharacter(object.text, start);
      const std::string part = object.text.substr(from, byteOfCharacter(object.text, end) - from);
      const char* value = part.c_str();
      dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &value);
    } else if (member == "GetNLinks") {
      const dbus_int32_t count = static_cast<dbus_int32_t>(object.links.size());
      dbus_message_iter_append_basic(&iter, DBUS_TYPE_INT32, &count);
    } else if (member == "GetLink" &&
               dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &start, DBUS_TYPE_INVALID)) {
      const std::string link = "/link" + std::to_string(start) + path;
      appendAddress(iter, name.c_str(), link.c_str());
    } else if (member == "GetAttributes") {
      DBusMessageIter array;
      dbus_message_iter_open_container(&iter, DBUS_TYPE_ARRAY, "{ss}", &array);
      for (const auto& [key, value] : object.attributes) {
        DBusMessageIter entry;
        dbus_message_iter_open_container(&array, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
        const char* k = key.c_str();
        const char* v = value.c_str();
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &k);
        dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &v);
        dbus_message_iter_close_container(&array, &entry);
      }
      dbus_message_iter_close_container(&iter, &array);
    } else if (member == "SetTextContents") {
      const dbus_bool_t done = FALSE;
      dbus_message_iter_append_basic(&iter, DBUS_TYPE_BOOLEAN, &done);
    } else {
      return false;
    }
    return true;
  }

  // ASCII only: bytes are characters.
  void answerText(DBusMessage* call, DBusMessageIter& iter) {
    std::lock_guard<std::mutex> hold(textLock_);
    const std::string member = dbus_message_get_member(call);
    dbus_int32_t start = 0, end = 0;
    const char* contents = nullptr;
    if (member == "Get") {
      ++lengthReads;
      const dbus_int32_t length = static_cast<dbus_int32_t>(text_.size());
      DBusMessageIter variant;
      dbus_message_iter_open_container(&iter, DBUS_TYPE_VARIANT, "i", &variant);
      dbus_message_iter_append_basic(&variant, DBUS_TYPE_INT32, &length);
      dbus_message_iter_close_container(&iter, &variant);
    } else if (member == "GetText" &&
               dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &start, DBUS_TYPE_INT32, &end,
                                     DBUS_TYPE_INVALID)) {
      ++textReads;
      const std::string part =
          text_.substr(std::min<size_t>(start, text_.size()), std::max(0, end - start));
      const char* value = part.c_str();
      dbus_message_iter_append_basic(&iter, DBUS_TYPE_STRING, &value);
    } else if (member == "SetTextContents" && dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING,
                                                                    &contents, DBUS_TYPE_INVALID)) {
      text_ = contents;
      const dbus_bool_t done = TRUE;
      dbus_message_iter_append_basic(&iter, DBUS_TYPE_BOOLEAN, &done);
    }
  }

  std::mutex textLock_;  // guards text_
  std::string text_;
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
    bus = new Child({"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address},
                    false, "");
    for (int i = 0; i < 250 && !std::filesystem::exists(*dir / "bus"); ++i) {
      std::this_thread::sleep_for(20ms);
    }
    setenv("AT_SPI_BUS_ADDRESS", address.c_str(), 1);
    busAddress = new std::string(address);
    application = new BadApplication(address);
  }
  static void TearDownTestSuite() {
    delete application;
    delete bus;
    delete busAddress;
    if (dir) std::filesystem::remove_all(*dir);
    delete dir;
  }
  void SetUp() override {
    ASSERT_TRUE(application && application->started());
    ASSERT_TRUE(accessibilityReady()) << accessibilityRefusal();
    resetConversation();
    forgetUnansweredCalls();
  }

  static ObjectAddress root() { return {application->uniqueName(), kRootPath}; }

  static inline std::filesystem::path* dir = nullptr;
  static inline Child* bus = nullptr;
  static inline std::string* busAddress = nullptr;
  static inline BadApplication* application = nullptr;
};

TEST_F(BadApplicationTest, TheApplicationIsFoundByTheProcessBehindItsConnection) {
  application->mode = BadApplication::Mode::WrongTypes;
  EXPECT_EQ(addressOf(applicationOfProcess(getpid())), root());
  EXPECT_FALSE(applicationOfProcess(getpid() + 100000));
}

TEST_F(BadApplicationTest, WrongOrMissingRepliesReadAsNoValue) {
  application->mode = BadApplication::Mode::WrongTypes;
  for (const char* name :
       {"AXRole", "AXChildren", "AXPosition", "AXSize", "AXTitle", "AXDescription", "AXValue",
        "AXFocused", "AXEmbeddedObjects", "AXDisplay", "AXTag", "AXParent"}) {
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

// An application busy for longer than a text read waits (a large paste)
// answers each call late, in order. The look after a read that ran out of
// patience waits for that read's answer instead of asking again, so the
// application has no pile of stale reads to work off once it is free; after
// a write, what was asked before it is not waited for.
TEST_F(BadApplicationTest, ABusyApplicationIsNotAskedForTheTextAgainWhileItOwesAnAnswer) {
  application->mode = BadApplication::Mode::Busy;
  application->setText("before");
  const auto valueRead = []() -> std::string {
    const auto value = readAttribute(root(), "AXValue");
    if (!value) return "(no answer)";
    const auto* text = std::get_if<std::string>(&*value);
    return text ? *text : "(not a text)";
  };

  application->busyMs = 3600;  // longer than a text read waits
  EXPECT_EQ(valueRead(), "(no answer)");
  EXPECT_EQ(valueRead(), "before");
  EXPECT_EQ(application->lengthReads, 1) << "the length was asked again before the first answer";
  EXPECT_EQ(application->textReads, 1);

  application->busyMs = 3600;
  EXPECT_EQ(valueRead(), "(no answer)");
  writeAttribute(root(), "AXValue", std::string("after the write"));
  EXPECT_EQ(valueRead(), "after the write");
  EXPECT_EQ(application->lengthReads, 3);
}

// The backend as the sender's logic sees it, with nothing but the element
// layer behind it.
class ElementsOnly : public AtspiDesktop {
 public:
  bool isProcessTrusted() override { return true; }
  std::vector<int32_t> runningApplications(const std::string&) override { return {}; }
  std::optional<std::string> frontmostApplicationId() override { return std::nullopt; }
  void activate(int32_t) override {}
  desktop::UIElement applicationElement(int32_t) override { return nullptr; }
  bool createEventSource() override { return false; }
  bool postKey(int32_t, uint16_t, uint64_t, bool) override { return false; }
  bool postMouse(int32_t, desktop::MouseEventType, desktop::Point) override { return false; }
  std::optional<std::string> pasteboardString() override { return std::nullopt; }
  void clearPasteboard() override {}
  void setPasteboardString(const std::string&) override {}
};

// A web editor over the bus: its text as the user sees it comes from the
// paragraphs its embedded objects link, without the placeholder and the
// trailing breaks; and it takes no direct set.
TEST_F(BadApplicationTest, AWebEditorIsReadThroughItsLinkedParagraphs) {
  application->mode = BadApplication::Mode::Editor;
  ElementsOnly backend;
  run = RunState{};
  run.platform = &backend;
  const desktop::UIElement editor = wrapAddress(root());
  const auto seen = composerText(editor);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->text, "第一 🍒\n\n  indented\n\n");
  EXPECT_TRUE(seen->whole);
  EXPECT_EQ(draftText(editor), "第一 🍒\n\n  indented");
  EXPECT_FALSE(backend.setAttribute(editor, "AXValue", std::string("text")));
  run = RunState{};
}

// Standard error of this process while the object lives.
class ErrorCapture {
 public:
  ErrorCapture() : previous_(std::cerr.rdbuf(captured_.rdbuf())) {}
  ~ErrorCapture() { std::cerr.rdbuf(previous_); }
  std::string text() const { return captured_.str(); }

 private:
  std::ostringstream captured_;
  std::streambuf* previous_;
};

long residentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

long long millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

TEST_F(BadApplicationTest, ABatchWaitsOnceAndARunsWaitsAreCapped) {
  application->mode = BadApplication::Mode::Silent;
  // A budget shorter than the run's own, so that this case stays short.
  resetConversation(std::chrono::milliseconds(4000));

  std::vector<Message> calls;
  for (int i = 0; i < 16; ++i)
    calls.push_back(methodCall(root(), "org.a11y.atspi.Accessible", "GetRole"));
  auto start = std::chrono::steady_clock::now();
  for (const Message& reply : callAll(std::move(calls))) EXPECT_FALSE(reply);
  std::cout << "16 unanswered calls in one batch: " << millisecondsSince(start) << " ms\n";

  // Every batch ends by its deadline, so reading until the budget is spent ends.
  ErrorCapture errors;
  start = std::chrono::steady_clock::now();
  int reads = 0;
  while (conversationTimeLeft() > std::chrono::milliseconds::zero() && reads < 1000) {
    EXPECT_FALSE(readAttribute(root(), "AXRole"));
    ++reads;
  }
  std::cout << reads << " unanswered reads spent the rest in " << millisecondsSince(start)
            << " ms\n";
  EXPECT_EQ(conversationTimeLeft(), std::chrono::milliseconds::zero());

  // Spent: every read is none at once, and nothing more reaches the application.
  const int callsBefore = application->callsToApplication;
  EXPECT_FALSE(readAttribute(root(), "AXChildren"));
  EXPECT_FALSE(applicationOfProcess(getpid()));
  const std::string said = errors.text();
  EXPECT_NE(said.find("kept this run waiting 4 s in all; it asks them nothing more\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  // Anything sent above would reach the application before the registry's
  // answer to a later call (one connection, in order).
  resetConversation();
  EXPECT_TRUE(applicationOfProcess(getpid()));
  EXPECT_EQ(application->callsToApplication, callsBefore);
}

TEST_F(BadApplicationTest, MessagesNobodyAskedForAreDroppedAsTheyArrive) {
  application->mode = BadApplication::Mode::WrongTypes;
  BusConnection flooder = openBusConnection(*busAddress, 2s);
  ASSERT_TRUE(flooder);
  const std::string me = dbus_bus_get_unique_name(accessibilityConnection());
  const long residentBefore = residentKiB();

  // 100 signals of 1 MiB addressed to this process, and calls to it that it
  // never answers.
  const std::string chunk(1 << 20, 'x');
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) {
    Message signal(dbus_message_new_signal("/flood", "org.example.Flood", "Chunk"));
    const char* text = chunk.c_str();
    ASSERT_TRUE(dbus_message_set_destination(signal.get(), me.c_str()));
    ASSERT_TRUE(dbus_message_append_args(signal.get(), DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID));
    ASSERT_TRUE(dbus_connection_send(flooder.get(), signal.get(), nullptr));
    dbus_connection_flush(flooder.get());
    if (i % 10 == 0) {
      Message stray(dbus_message_new_method_call(me.c_str(), "/", "org.example.Stray", "Hello"));
      ASSERT_TRUE(dbus_connection_send(flooder.get(), stray.get(), nullptr));
    }
  }
  dbus_connection_flush(flooder.get());
  std::cout << "flood of 100 MiB sent in " << millisecondsSince(start) << " ms\n";

  // The flood is read off as it comes: a call that meets its tail may run out
  // of patience, the ones after it are answered.
  int tries = 0;
  desktop::UIElement found;
  while (!found && tries < 10) {
    found = applicationOfProcess(getpid());
    ++tries;
  }
  std::cout << "answered again after " << tries << " calls, " << millisecondsSince(start)
            << " ms; resident memory grew by " << (residentKiB() - residentBefore) / 1024
            << " MiB\n";
  EXPECT_EQ(addressOf(found), root());
#ifndef __SANITIZE_ADDRESS__
  // (AddressSanitizer holds freed memory back for a while, so there the
  // figure says nothing.)
  EXPECT_LT(residentKiB() - residentBefore, 40L * 1024) << "the flood was kept";
#endif
}

// The built sender against an application that lists many windows and then
// answers nothing: a check run still ends, with no composer, once its waits
// on the applications reach their bound.
TEST_F(BadApplicationTest, AStallingApplicationCannotHoldARun) {
  application->mode = BadApplication::Mode::Stalling;
  const std::string runtime = (*dir / "runtime").string();
  std::filesystem::create_directories(runtime);
  const auto start = std::chrono::steady_clock::now();
  const SenderRun run = runSender(
      {"--check"},
      {{"DISPLAY", std::nullopt},
       {"WAYLAND_DISPLAY", "wayland-none"},  // a Wayland session: every view is the bus's
       {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
       {"XDG_RUNTIME_DIR", runtime},
       {"MIRVANE_TARGET", std::filesystem::read_symlink("/proc/self/exe").filename().string()}});
  std::cout << "check run against a stalling application: " << millisecondsSince(start) << " ms\n";
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, "CHECK trusted=1 front=- composer=NONE\n") << run.err;
  const std::string bound = std::to_string(kConversationBudget.count() / 1000) + " s in all";
  EXPECT_NE(run.err.find("kept this run waiting " + bound), std::string::npos) << run.err;
}

}  // namespace
}  // namespace desktop_tests
