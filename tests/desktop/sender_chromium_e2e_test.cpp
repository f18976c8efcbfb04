// mirvane-send end to end against a page with a textarea composer in a real
// Chromium, started with its renderer accessibility forced on.
#include <gtest/gtest.h>

#include <cstdio>

#include "platform/atspi/element_handle.h"
#include "search_agreement.h"
#include "sender_cases.h"

namespace desktop_tests {
namespace {

const std::string kChat = "MirvaneWebChat";

TEST(SenderChromium, EndToEnd) {
  TestDesktop desktop;
  ASSERT_TRUE(desktop.started()) << "the test desktop did not start";
  desktop::x11::X11Desktop backend;
  ASSERT_TRUE(backend.isProcessTrusted(false));
  // Now and then, under load, a Chromium start never registers on the
  // accessibility bus although its page loads; a second start does.
  std::unique_ptr<ChatFixture> chat;
  for (int attempt = 1; attempt <= 2 && !chat; ++attempt) {
    chat = startWebChat(desktop, kChat);
    ASSERT_TRUE(chat->log().waitFor("loaded", 1, std::chrono::seconds(30)))
        << "the page did not load";
    if (!chat->waitReady(backend, kChat)) {
      std::printf("Chromium start %d never appeared on the accessibility bus\n", attempt);
      chat.reset();
    }
  }
  ASSERT_TRUE(chat) << "Chromium never appeared on the accessibility bus";
  SenderStage stage{backend, *chat, kChat, nullptr, ""};

  const std::string prompt = "Explain this diff 🍒 请解释";
  const SenderCase cases[] = {
      {.name = "OK into an empty composer",
       .setup = {"mode empty"}, .prompt = prompt,
       .word = "OK", .submitted = prompt, .clipboardAfter = prompt},
      {.name = "draft kept, prompt appended",
       .setup = {"mode draft  web draft 草稿\\n"}, .prompt = prompt,
       .word = "OK_DRAFT_APPENDED", .submitted = "web draft 草稿\n\n" + prompt,
       .clipboardAfter = "web draft 草稿\n\n" + prompt},
      {.name = "handoff presses the aria-labelled New chat button",
       .setup = {"mode draft old draft"}, .prompt = prompt, .args = {"--handoff"},
       .word = "OK", .submitted = prompt, .newChatVia = "button"},
      {.name = "check",
       .setup = {"mode draft another draft"}, .prompt = prompt, .args = {"--check"},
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
      EXPECT_EQ(desktop::atspi::addressOf((*collected)[i]),
                desktop::atspi::addressOf(walked[i])) << roles[0] << " #" << i;
    }
  }
  expectSearchesAgree(backend, app, true, true);
}

}  // namespace
}  // namespace desktop_tests
