// mirvane-send end to end against a page with a textarea composer in a real
// Chromium, started as a user starts it: no accessibility switch on its
// command line. Chromium reads the session's accessibility switch once, when
// it starts; with it on (or ACCESSIBILITY_ENABLED=1) it joins the
// accessibility bus with empty windows and fills them when the sender asks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/atspi/elements.h"
#include "search_agreement.h"
#include "sender_cases.h"
#include "tiptap_cases.h"

namespace desktop_tests {
namespace {

using namespace std::chrono_literals;

const std::string kChat = "MirvaneWebChat";
const std::string kPrompt = "Explain this diff 🍒 请解释";
const std::string kOffLine =
    "is not on the accessibility bus: accessibility is off in this session; switch it on once "
    "with 'mirvane-send --enable-accessibility', then restart the application once";

// Starts the page and waits until Chromium is on the accessibility bus. Now
// and then, under load, a start that reads the session's switch misses its
// answer and never joins; a second start does.
std::unique_ptr<ChatFixture> startOnBus(const TestDesktop& desktop,
                                        desktop::x11::X11Desktop& backend,
                                        const std::vector<std::string>& environment = {}) {
  for (int attempt = 1; attempt <= 2; ++attempt) {
    auto chat = startWebChat(desktop, kChat, {}, environment);
    EXPECT_TRUE(chat->log().waitFor("loaded", 1, 30s)) << "the page did not load";
    if (chat->waitReady(backend, kChat)) return chat;
    std::printf("Chromium start %d never appeared on the accessibility bus\n", attempt);
  }
  return nullptr;
}

SenderCase okCase(const std::string& name) {
  return {.name = name,
          .setup = {"mode empty"},
          .prompt = kPrompt,
          .word = "OK",
          .submitted = kPrompt,
          .clipboardAfter = kPrompt};
}

// From the first request for the tree to the composer found by the same
// query the sender makes, on a Chromium that has not been asked before.
void printTimeToComposer(desktop::x11::X11Desktop& backend, pid_t pid) {
  const auto app = backend.applicationElement(pid);
  const auto start = std::chrono::steady_clock::now();
  backend.setAttribute(app, "AXEnhancedUserInterface", true);
  while (std::chrono::steady_clock::now() - start < 10s) {
    const auto inputs = backend.collectByRoles(app, {"AXTextArea", "AXTextField"});
    if (inputs && !inputs->empty()) {
      std::printf("first tree request to composer found: %lld ms\n",
                  static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                             std::chrono::steady_clock::now() - start)
                                             .count()));
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  ADD_FAILURE() << "no composer within 10 s of the first tree request";
}

TEST(SenderChromium, AccessibilityOnBeforeTheStart) {
  TestDesktop desktop;
  ASSERT_TRUE(desktop.started()) << "the test desktop did not start";
  desktop::x11::X11Desktop backend;
  ASSERT_TRUE(backend.isProcessTrusted());
  auto chat = startOnBus(desktop, backend);
  ASSERT_TRUE(chat) << "Chromium never appeared on the accessibility bus";
  SenderStage stage{backend, *chat, kChat, nullptr, ""};

  const SenderCase cases[] = {
      okCase("OK into an empty composer, the tree asked for by the sender"),
      {.name = "draft kept, prompt appended",
       .setup = {"mode draft  web draft 草稿\\n"},
       .prompt = kPrompt,
       .word = "OK_DRAFT_APPENDED",
       .submitted = "web draft 草稿\n\n" + kPrompt,
       .clipboardAfter = "web draft 草稿\n\n" + kPrompt},
      {.name = "handoff presses the aria-labelled New chat button",
       .setup = {"mode draft old draft"},
       .prompt = kPrompt,
       .args = {"--handoff"},
       .word = "OK",
       .submitted = kPrompt,
       .newChatVia = "button"},
      {.name = "check",
       .setup = {"mode draft another draft"},
       .prompt = kPrompt,
       .args = {"--check"},
       .word = "CHECK trusted=1 front=" + kChat + " composer=DRAFT"},
  };
  for (const auto& c : cases) runSenderCase(stage, c);

  // The contenteditable region counts as a text input (its paragraphs do
  // not), and the Collection queries find exactly what the walk finds.
  const auto app = backend.applicationElement(chat->pid());
  std::vector<desktop::UIElement> areas;
  walkRoles(backend, app, {"AXTextArea"}, areas);
  std::vector<std::string> names;
  for (const auto& a : areas) names.push_back(stringOf(backend.copyAttribute(a, "AXTitle")));
  EXPECT_EQ(names, (std::vector<std::string>{"Notes", "Type a message"}));
  for (const std::vector<std::string>& roles :
       {std::vector<std::string>{"AXTextArea", "AXTextField"}, {"AXButton"}}) {
    std::vector<desktop::UIElement> walked;
    walkRoles(backend, app, {roles.begin(), roles.end()}, walked);
    const auto collected = backend.collectByRoles(app, roles);
    ASSERT_TRUE(collected) << roles[0];
    ASSERT_EQ(collected->size(), walked.size()) << roles[0];
    for (size_t i = 0; i < walked.size(); ++i) {
      EXPECT_EQ(desktop::atspi::addressOf((*collected)[i]), desktop::atspi::addressOf(walked[i]))
          << roles[0] << " #" << i;
    }
  }
  expectSearchesAgree(backend, app, true, true);
}

// A fresh desktop where no assistive tool ever ran: the session's switch is
// off (and lives only in this desktop's memory).
TEST(SenderChromium, AccessibilityOffInTheSession) {
  TestDesktop desktop(TestDesktop::Kind::X11, false);
  ASSERT_TRUE(desktop.started()) << "the test desktop did not start";
  desktop::x11::X11Desktop backend;
  ASSERT_TRUE(backend.isProcessTrusted());

  {
    SCOPED_TRACE("started with ACCESSIBILITY_ENABLED=1");
    auto chat = startOnBus(desktop, backend, {"ACCESSIBILITY_ENABLED=1"});
    ASSERT_TRUE(chat) << "Chromium never appeared on the accessibility bus";
    printTimeToComposer(backend, chat->pid());
    SenderStage stage{backend, *chat, kChat, nullptr, ""};
    runSenderCase(stage, okCase("OK with the variable"));
  }

  {
    SCOPED_TRACE("started plainly");
    auto chat = startWebChat(desktop, kChat);
    ASSERT_TRUE(chat->log().waitFor("loaded", 1, 30s)) << "the page did not load";
    ASSERT_TRUE(chat->waitWindow(backend, kChat));
    SenderStage stage{backend, *chat, kChat, nullptr, ""};
    runSenderCase(stage, {.name = "no tree: the reason, and no key posted",
                          .setup = {"mode empty"},
                          .prompt = kPrompt,
                          .word = "NO_INPUT",
                          .exitCode = 5,
                          .errLine = "mirvane-send: the application (pid " +
                                     std::to_string(chat->pid()) + ") has a window but " + kOffLine,
                          .noKeysToChat = true});
    runSenderCase(stage, {.name = "check says the same",
                          .setup = {"mode empty"},
                          .prompt = kPrompt,
                          .args = {"--check"},
                          .word = "CHECK trusted=1 front=" + kChat + " composer=NONE",
                          .errLine = "mirvane-send: the application (pid " +
                                     std::to_string(chat->pid()) + ") has a window but " + kOffLine,
                          .noKeysToChat = true});
  }

  const SenderRun switched = runSender({"--enable-accessibility"}, {});
  EXPECT_EQ(switched.exitCode, 0) << switched.err;
  EXPECT_NE(switched.out.find("switched accessibility on"), std::string::npos) << switched.out;
  EXPECT_NE(switched.out.find("Restart the chat application once"), std::string::npos);
  EXPECT_EQ(switched.resultFile, "") << "not a run: no result file";
  const SenderRun again = runSender({"--enable-accessibility"}, {});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  EXPECT_NE(again.out.find("already on"), std::string::npos) << again.out;

  {
    SCOPED_TRACE("restarted once after --enable-accessibility");
    auto chat = startOnBus(desktop, backend);
    ASSERT_TRUE(chat) << "Chromium never appeared on the accessibility bus";
    SenderStage stage{backend, *chat, kChat, nullptr, ""};
    runSenderCase(stage, okCase("OK after the restart"));
  }
}

// The chat application as installed, on its own composer (a TipTap editor),
// started as a user starts it; the sender run with no MIRVANE_TARGET, as the
// user runs it, finds it by its default identifier.
TEST(SenderTipTap, X11) {
  TestDesktop desktop;
  ASSERT_TRUE(desktop.started()) << "the test desktop did not start";
  desktop::x11::X11Desktop backend;
  ASSERT_TRUE(backend.isProcessTrusted());
  auto bystander = startGtkChat(desktop, "MirvaneBystander", {"--log-keys", "--transcript", "2"});
  ASSERT_TRUE(bystander->waitReady(backend, "MirvaneBystander"));
  auto chat = startCherryStudio(desktop, {});
  ASSERT_TRUE(chat->log().waitFor("loaded", 1, 30s)) << "the page did not load";
  ASSERT_TRUE(chat->waitReady(backend, kCherryExecutable))
      << "the application never appeared on the accessibility bus";
  SenderStage stage{backend, *chat, kCherryExecutable, bystander.get(), "MirvaneBystander"};
  for (const TipTapCase& t : tiptapCases(kCherryId)) {
    runSenderCase(stage, {.name = t.name,
                          .setup = t.setup,
                          .prompt = t.prompt,
                          .args = t.args,
                          .env = {{"MIRVANE_TARGET", std::nullopt}},
                          .word = t.word,
                          .exitCode = t.exitCode,
                          .submitted = t.submitted,
                          .bystanderInFront = t.bystanderInFront,
                          .errHas = t.errHas,
                          .attachments = t.attachments});
  }
}

}  // namespace
}  // namespace desktop_tests
