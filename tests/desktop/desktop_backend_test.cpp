// The Linux backend on its own, against the GTK chat fixture in the headless
// desktop: applications and windows, the attribute mapping, the Collection
// fast path against the walk, guarded XTest input and the clipboard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "chat_fixtures.h"
#include "desktop_session.h"
#include "platform/atspi/bus.h"
#include "platform/atspi/elements.h"
#include "platform/common/target_match.h"
#include "platform/x11/x11_desktop.h"
#include "search_agreement.h"

namespace desktop_tests {
namespace {

using namespace std::chrono_literals;
using desktop::AttributeValue;
using desktop::UIElement;

// Appends to `out` without clearing it, so callers pass a fresh vector. The order is pre-order
// with the root included, which composer() and the Collection comparison both depend on.
void walk(desktop::Desktop& d, const UIElement& element, const std::set<std::string>& roles,
          std::vector<UIElement>& out) {
  walkRoles(d, element, roles, out);
}

// Gives nullopt both for a missing value and for one of another type. Comparing the result with
// `false` therefore fails when the attribute did not answer, instead of passing by accident.
std::optional<bool> boolOf(const std::optional<AttributeValue>& value) {
  const auto* b = value ? std::get_if<bool>(&*value) : nullptr;
  return b ? std::optional<bool>(*b) : std::nullopt;
}

// The window manager and the fixture answer in their own time: poll.
bool soon(const std::function<bool()>& condition) {
  // The condition is tested before the clock, so it runs at least once and a state already reached
  // costs no sleep. A slow condition can overrun the 5 seconds, since the deadline is looked at
  // only between calls.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The objects behind the handles: two handles on one object compare equal.
std::vector<std::optional<desktop::atspi::ObjectAddress>> addresses(
    const std::vector<UIElement>& elements) {
  std::vector<std::optional<desktop::atspi::ObjectAddress>> result;
  for (const auto& e : elements) result.push_back(desktop::atspi::addressOf(e));
  return result;
}

// Runs the cases against one desktop, two GTK windows and one backend, held in statics for the
// whole suite. GoogleTest builds a new fixture object per case, so only `app` is fresh; window
// contents, focus and logs carry over unless SetUp or the case resets them.
class BackendTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    session = new TestDesktop();
    // Leaves the other pointers null. SetUp asserts on started() before it touches them, and a
    // fatal failure there keeps the case body from running.
    if (!session->started()) return;
    const auto dir = session->dir();
    chatLog = new EventLog(dir / "chat.jsonl");
    bystanderLog = new EventLog(dir / "bystander.jsonl");
    // Started with "--log-keys", unlike the chat: its "key" events are how the input cases detect
    // keystrokes that landed in the wrong window.
    bystander = new Child(
        {"/usr/bin/python3", DESKTOP_TESTS_DIR "/gtk_chat.py", "--wm-class", "MirvaneBystander",
         "--log-keys", "--log", bystanderLog->path().string(), "--transcript", "2"},
        true, (dir / "bystander.out").string());
    chat = new Child({"/usr/bin/python3", DESKTOP_TESTS_DIR "/gtk_chat.py", "--wm-class",
                      "MirvaneChat", "--log", chatLog->path().string(), "--transcript", "200"},
                     true, (dir / "chat.out").string());
    backend = new desktop::x11::X11Desktop();
  }
  static void TearDownTestSuite() {
    // The backend goes first and the session last, so the fixtures and their logs are gone before
    // the desktop they live in. Deleting null does nothing, so this also works when the desktop
    // did not start.
    delete backend;
    delete chat;
    delete bystander;
    delete chatLog;
    delete bystanderLog;
    delete session;
  }

  void SetUp() override {
    // Each case is a run of its own, with a run's budget for its waits on
    // the applications.
    desktop::atspi::resetConversation();
    desktop::atspi::forgetUnansweredCalls();
    ASSERT_TRUE(session->started()) << "the test desktop did not start";
    ASSERT_TRUE(backend->isProcessTrusted());
    // Both windows mapped and the chat's tree reachable.
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    // Running out of time only ends the loop; the assertions after it report what is missing.
    while (std::chrono::steady_clock::now() < deadline &&
           (backend->runningApplications("MirvaneChat").empty() ||
            backend->runningApplications("MirvaneBystander").empty() ||
            !backend->applicationElement(chat->pid()))) {
      std::this_thread::sleep_for(50ms);
    }
    // Compares the whole list, so a second process matching the class fails here too, not just a
    // wrong pid.
    ASSERT_EQ(backend->runningApplications("MirvaneChat"), std::vector<int32_t>{chat->pid()});
    ASSERT_TRUE(command(*chat, *chatLog, "mode empty"));
    // Fetched anew for each case, after the conversation reset above, rather than kept across the
    // suite.
    app = backend->applicationElement(chat->pid());
    ASSERT_TRUE(app);
  }

  // Sends a fixture command and waits for the fixture to have applied it.
  static bool command(Child& fixture, const EventLog& log, const std::string& line) {
    // Counted before sending, so a quick answer is not missed and an old one is not taken for it:
    // with 3 "ready" events logged, the wait is for the 4th.
    const size_t before = log.count("ready");
    return fixture.sendLine(line) && log.waitFor("ready", before + 1, 5s);
  }

  UIElement composer() {
    std::vector<UIElement> inputs;
    walk(*backend, app, {"AXTextArea"}, inputs);
    // The last text area in pre-order, or null when there is none. Callers may pass the null on to
    // copyAttribute, which then returns no value.
    return inputs.empty() ? nullptr : inputs.back();
  }

  // A missing composer reads as "", the same as an empty one, so an empty result does not prove
  // that the composer exists.
  std::string composerValue() { return stringOf(backend->copyAttribute(composer(), "AXValue")); }

  bool waitComposerValue(const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Each round walks the tree again through composer(), so a text area replaced in the meantime
    // is picked up.
    while (composerValue() != expected) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  // Press, a 60 ms hold, then release, with the same flags on both. If the press is refused, no
  // release is posted. The event source has to exist before the first key.
  bool pressKey(int32_t pid, uint16_t code, uint64_t flags) {
    if (!backend->createEventSource()) return false;
    if (!backend->postKey(pid, code, flags, true)) return false;
    std::this_thread::sleep_for(60ms);
    return backend->postKey(pid, code, flags, false);
  }

  static inline TestDesktop* session = nullptr;
  static inline Child* chat = nullptr;
  static inline Child* bystander = nullptr;
  static inline EventLog* chatLog = nullptr;
  static inline EventLog* bystanderLog = nullptr;
  static inline desktop::x11::X11Desktop* backend = nullptr;
  UIElement app;
};

TEST_F(BackendTest, ApplicationsAreFoundByWindowClassAndExecutable) {
  // Class names match regardless of case: the fixtures were started as "MirvaneChat" and
  // "MirvaneBystander".
  EXPECT_EQ(backend->runningApplications("mirvanechat"), std::vector<int32_t>{chat->pid()});
  EXPECT_EQ(backend->runningApplications("MIRVANEBYSTANDER"),
            std::vector<int32_t>{bystander->pid()});
  EXPECT_TRUE(backend->runningApplications("NoSuchApplication").empty());
  EXPECT_TRUE(backend->runningApplications("").empty());
  // Both fixtures run the same interpreter: the executable's name matches both.
  const std::string interpreter = desktop::executableName(chat->pid());
  // An empty name matches nothing, as checked above, so without this guard the count below would
  // fail for a misleading reason.
  ASSERT_FALSE(interpreter.empty());
  // Holds only while these two are the windows run by that interpreter; a third Python fixture on
  // this desktop would change the count.
  EXPECT_EQ(backend->runningApplications(interpreter).size(), 2u);

  // The application in front is named by its WM_CLASS class, or the way it
  // was last asked for when that spelling matched it.
  backend->runningApplications("mirvanechat");
  backend->activate(bystander->pid());
  EXPECT_TRUE(soon([] { return backend->frontmostApplicationId() == "MirvaneBystander"; }));
  backend->activate(chat->pid());
  EXPECT_TRUE(soon([] { return backend->frontmostApplicationId() == "mirvanechat"; }));
  // A query without a match replaces the remembered spelling, so the name falls back from
  // "mirvanechat" to the class as the window spells it. Nothing changes in front, hence no
  // polling.
  backend->runningApplications("NoSuchApplication");
  EXPECT_EQ(backend->frontmostApplicationId(), "MirvaneChat");

  EXPECT_EQ(stringOf(backend->copyAttribute(app, "AXRole")), "application");
  EXPECT_FALSE(backend->applicationElement(getpid()));  // we expose no tree
}

TEST_F(BackendTest, AttributesMapToTheNamesTheSenderUses) {
  std::vector<UIElement> buttons, fields, areas;
  walk(*backend, app, {"AXButton"}, buttons);
  walk(*backend, app, {"AXTextField"}, fields);
  walk(*backend, app, {"AXTextArea"}, areas);
  // Fatal checks, because the elements are indexed below.
  ASSERT_EQ(buttons.size(), 1u);
  ASSERT_EQ(fields.size(), 1u);  // the entry above the composer
  ASSERT_EQ(areas.size(), 1u);   // the composer
  EXPECT_EQ(stringOf(backend->copyAttribute(buttons[0], "AXTitle")), "New chat");
  // No description: the name stands in.
  EXPECT_EQ(stringOf(backend->copyAttribute(buttons[0], "AXDescription")), "New chat");

  const auto position = backend->copyAttribute(areas[0], "AXPosition");
  const auto size = backend->copyAttribute(areas[0], "AXSize");
  // std::get throws on another alternative, so the type is asserted first.
  ASSERT_TRUE(position && std::holds_alternative<desktop::Point>(*position));
  ASSERT_TRUE(size && std::holds_alternative<desktop::Size>(*size));
  const auto p = std::get<desktop::Point>(*position);
  const auto s = std::get<desktop::Size>(*size);
  EXPECT_GE(p.x, 0);
  EXPECT_GE(p.y, 0);
  // Checks the far edges, not just the origin: the composer has to lie wholly within the bounds.
  EXPECT_LE(p.x + s.width, 1280);
  EXPECT_LE(p.y + s.height, 800);
  EXPECT_GE(s.height, 80);
  // The composer sits below the entry.
  const auto entryPosition =
      std::get<desktop::Point>(*backend->copyAttribute(fields[0], "AXPosition"));
  EXPECT_LT(entryPosition.y, p.y);

  // The write's effect is read back by polling, as the application applies it in its own time. The
  // text mixes ASCII, Chinese and an emoji to exercise the encoding both ways.
  backend->setAttribute(areas[0], "AXValue", AttributeValue(std::string("draft 草稿 ✍️")));
  EXPECT_TRUE(waitComposerValue("draft 草稿 ✍️"));

  // Focus goes to the entry first, so that the composer gaining it afterwards is a real change.
  backend->setAttribute(fields[0], "AXFocused", AttributeValue(true));
  EXPECT_TRUE(soon([&] { return boolOf(backend->copyAttribute(fields[0], "AXFocused")) == true; }));
  EXPECT_EQ(boolOf(backend->copyAttribute(areas[0], "AXFocused")), false);
  backend->setAttribute(areas[0], "AXFocused", AttributeValue(true));
  EXPECT_TRUE(soon([&] { return boolOf(backend->copyAttribute(areas[0], "AXFocused")) == true; }));

  EXPECT_FALSE(backend->copyAttribute(app, "AXNoSuchAttribute"));
  EXPECT_FALSE(backend->copyAttribute(nullptr, "AXRole"));
}

TEST_F(BackendTest, PressingTheButtonRunsItsAction) {
  const size_t before = chatLog->count("newchat");
  std::vector<UIElement> buttons;
  walk(*backend, app, {"AXButton"}, buttons);
  ASSERT_EQ(buttons.size(), 1u);
  backend->performAction(buttons[0], "AXPress");
  ASSERT_TRUE(chatLog->waitFor("newchat", before + 1, 5s));
  // "via" tells the button apart from the Ctrl+N shortcut, which logs the same kind of event.
  EXPECT_EQ(chatLog->eventsOfKind("newchat").back()["via"], "button");
}

TEST_F(BackendTest, CollectionQueriesYieldExactlyWhatTheWalkYields) {
  const std::vector<std::vector<std::string>> roleSets = {
      {"AXTextArea", "AXTextField"}, {"AXButton"}, {"AXTextArea"}, {"AXTextField"}};
  for (const auto& roles : roleSets) {
    std::vector<UIElement> walked;
    walk(*backend, app, {roles.begin(), roles.end()}, walked);
    const auto collected = backend->collectByRoles(app, roles);
    // No value means the query declined and the caller must walk; an empty list would be an answer
    // that nothing matched.
    ASSERT_TRUE(collected) << roles[0];
    // Compares addresses, since the two searches may hold different handles to one object. Order
    // counts as well: the query must return elements in the walk's pre-order.
    EXPECT_EQ(addresses(*collected), addresses(walked)) << roles[0];
  }
  // Roles the queries cannot answer exactly fall back to the walk.
  EXPECT_FALSE(backend->collectByRoles(app, {"AXButton", "AXTextArea"}));
  EXPECT_FALSE(backend->collectByRoles(app, {"label"}));
  // The root itself counts.
  const auto self = backend->collectByRoles(composer(), {"AXTextArea"});
  ASSERT_TRUE(self);
  EXPECT_EQ(self->size(), 1u);
}

TEST_F(BackendTest, SearchesPickWhatTheWalkPicks) {
  struct Case {
    std::vector<std::string> setup;
    bool composer;
    bool button;
  };
  // The cases run in order on one window and their switches persist. The last one must turn inputs
  // and button back on, because SetUp sends only "mode empty" and later cases look for these
  // elements.
  const Case cases[] = {
      {{"inputs on", "button on"}, true, true},
      {{"inputs off", "button off"}, false, false},
      {{"inputs on", "button on", "mode draft a draft"}, true, true},
  };
  for (const auto& c : cases) {
    // Reads the first two commands, so each case needs at least two.
    SCOPED_TRACE(c.setup[0] + ", " + c.setup[1]);
    for (const auto& line : c.setup) ASSERT_TRUE(command(*chat, *chatLog, line));
    expectSearchesAgree(*backend, app, c.composer, c.button);
  }
  ASSERT_TRUE(command(*chat, *chatLog, "mode empty"));
}

TEST_F(BackendTest, KeysReachTheTargetAndBringItToTheFront) {
  // With the bystander in front, the key press itself has to bring the chat forward. Its log is
  // cleared only once it is there, so the count at the end covers just the keys sent below.
  backend->activate(bystander->pid());
  ASSERT_TRUE(soon([] { return backend->frontmostApplicationId() == "MirvaneBystander"; }));
  bystanderLog->clear();

  backend->setPasteboardString("pasted 粘贴 🍒");
  const size_t submitted = chatLog->count("submit");
  // Code 9 maps to the V key, and the 0x100000 flag asks for Control.
  ASSERT_TRUE(pressKey(chat->pid(), 9, 0x100000));  // Ctrl+V
  // Waits for the paste to arrive before Return is sent; otherwise Return could submit a composer
  // that is still empty.
  EXPECT_TRUE(waitComposerValue("pasted 粘贴 🍒"));
  ASSERT_TRUE(pressKey(chat->pid(), 36, 0));  // Return
  ASSERT_TRUE(chatLog->waitFor("submit", submitted + 1, 5s));
  EXPECT_EQ(chatLog->eventsOfKind("submit").back()["text"], "pasted 粘贴 🍒");
  EXPECT_EQ(backend->frontmostApplicationId(), "MirvaneChat");
  EXPECT_EQ(bystanderLog->count("key"), 0u);

  // Ctrl+N reaches the window's own handler.
  const size_t newChats = chatLog->count("newchat");
  ASSERT_TRUE(pressKey(chat->pid(), 45, 0x100000));
  ASSERT_TRUE(chatLog->waitFor("newchat", newChats + 1, 5s));
  EXPECT_EQ(chatLog->eventsOfKind("newchat").back()["via"], "ctrl+n");
}

TEST_F(BackendTest, NothingIsPostedForAProcessWithoutAWindow) {
  backend->activate(bystander->pid());
  ASSERT_TRUE(soon([] { return backend->frontmostApplicationId() == "MirvaneBystander"; }));
  bystanderLog->clear();
  // Made successfully first, so that the refusals below come from the target and not from a
  // missing event source.
  ASSERT_TRUE(backend->createEventSource());
  // The test process itself serves as the target without a window.
  EXPECT_FALSE(backend->postKey(getpid(), 9, 0x100000, true));
  EXPECT_FALSE(backend->postMouse(getpid(), desktop::MouseEventType::LeftDown, {10, 10}));
  // A missing event cannot be polled for, so a stray key gets 200 ms to show up in the log before
  // the count is read.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(bystanderLog->count("key"), 0u);
  EXPECT_EQ(backend->frontmostApplicationId(), "MirvaneBystander");
}

TEST_F(BackendTest, ClickAtTheCentreFocusesTheComposer) {
  std::vector<UIElement> fields;
  walk(*backend, app, {"AXTextField"}, fields);
  ASSERT_EQ(fields.size(), 1u);
  // Moves focus away from the composer, so the final check can pass only if the click brought it
  // back.
  backend->setAttribute(fields[0], "AXFocused", AttributeValue(true));
  ASSERT_TRUE(soon([&] { return boolOf(backend->copyAttribute(fields[0], "AXFocused")) == true; }));
  const auto target = composer();
  const auto p = std::get<desktop::Point>(*backend->copyAttribute(target, "AXPosition"));
  const auto s = std::get<desktop::Size>(*backend->copyAttribute(target, "AXSize"));
  // For example, a composer at (20, 600) sized 400 by 100 is clicked at (220, 650).
  const desktop::Point centre{p.x + s.width / 2, p.y + s.height / 2};
  ASSERT_TRUE(backend->createEventSource());
  ASSERT_TRUE(backend->postMouse(chat->pid(), desktop::MouseEventType::LeftDown, centre));
  std::this_thread::sleep_for(60ms);
  ASSERT_TRUE(backend->postMouse(chat->pid(), desktop::MouseEventType::LeftUp, centre));
  EXPECT_TRUE(soon([&] { return boolOf(backend->copyAttribute(target, "AXFocused")) == true; }));
}

TEST_F(BackendTest, ClipboardRoundTrips) {
  struct Case {
    const char* name;
    std::string text;
  };
  std::string large;
  while (large.size() < 1'500'000) large += "大きな文章 with emoji 🍒🧑‍💻 and text ";
  // The large text is at least 1,500,000 bytes, past what is sent in one piece: X11's INCR
  // protocol passes a selection on in chunks. Whole phrases are appended, so no UTF-8 character is
  // cut.
  const Case cases[] = {
      {"short", "hello 你好 👋"},
      {"latin", "café"},
      {"large, by INCR", large},
  };
  // Large texts would flood the failure output: compare, then show a prefix.
  auto same = [](const std::optional<std::string>& got, const std::string& expected) {
    // An absent clipboard compares unequal to any string, even an empty one, and is printed as
    // "none".
    return ::testing::AssertionResult(got == expected)
           << (got ? std::to_string(got->size()) + " bytes: " + got->substr(0, 40) : "none")
           << " instead of " << expected.size() << " bytes: " << expected.substr(0, 40);
  };
  for (const auto& c : cases) {
    // Ours, read by another client and by ourselves.
    backend->clearPasteboard();
    backend->setPasteboardString(c.text);
    EXPECT_TRUE(same(clipboardText(), c.text)) << c.name;
    EXPECT_TRUE(same(backend->pasteboardString(), c.text)) << c.name;
    // Another client's, read by us.
    ASSERT_TRUE(putOnClipboard(c.text + "!")) << c.name;
    // The added "!" makes this text differ from the one set above, so a stale copy of our own
    // cannot pass.
    EXPECT_TRUE(same(backend->pasteboardString(), c.text + "!")) << c.name;
  }
  // The other client supplied the last text in the loop, so this clears a clipboard that was not
  // ours. The second round below clears one we had just set, and checks it from both sides.
  backend->clearPasteboard();
  EXPECT_FALSE(backend->pasteboardString());
  backend->setPasteboardString("again");
  backend->clearPasteboard();
  EXPECT_FALSE(backend->pasteboardString());
  EXPECT_FALSE(clipboardText());
}

}  // namespace
}  // namespace desktop_tests
