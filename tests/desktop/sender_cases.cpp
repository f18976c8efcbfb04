#include "sender_cases.h"

#include <algorithm>
#include <thread>

namespace desktop_tests {

using namespace std::chrono_literals;

namespace {

std::string shortened(const std::string& text) {
  return text.size() <= 80 ? text
                           : text.substr(0, 60) + "... (" + std::to_string(text.size()) + " bytes)";
}

bool bringToFront(SenderStage& stage, ChatFixture& fixture, const std::string& wmClass) {
  stage.backend.activate(fixture.pid());
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (stage.backend.frontmostApplicationId() != wmClass) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace

void runSenderCase(SenderStage& stage, const SenderCase& c) {
  SCOPED_TRACE(c.name);
  for (const auto& line : c.setup) ASSERT_TRUE(stage.chat.command(line)) << line;

  if (c.prompt) {
    ASSERT_TRUE(putOnClipboard(*c.prompt));
  } else {
    stage.backend.clearPasteboard();
    ASSERT_FALSE(clipboardText());
  }

  if (c.bystanderInFront) {
    ASSERT_TRUE(stage.bystander);
    ASSERT_TRUE(bringToFront(stage, *stage.bystander, stage.bystanderClass));
    stage.bystander->log().clear();
  } else {
    ASSERT_TRUE(bringToFront(stage, stage.chat, stage.chatClass));
  }

  const size_t submitsBefore = stage.chat.log().count("submit");
  const size_t newChatsBefore = stage.chat.log().count("newchat");
  const size_t keysBefore = stage.chat.log().count("key");
  const size_t attachmentsBefore = stage.chat.log().count("attachment");
  auto env = c.env;
  env.emplace("MIRVANE_TARGET", stage.chatClass);
  const SenderRun run = runSender(c.args, env, !c.resultInStateFolder);

  EXPECT_EQ(run.out, c.word + "\n") << run.err;
  if (c.resultInStateFolder) {
    const auto state = env.find("XDG_STATE_HOME");
    ASSERT_TRUE(state != env.end() && state->second);
    const std::filesystem::path folder = *state->second;
    EXPECT_EQ(readFile(folder / "mirvane-send.result"), c.word);
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  } else {
    EXPECT_EQ(run.resultFile, c.word);
  }
  EXPECT_EQ(run.exitCode, c.exitCode);
  if (!c.errLine.empty()) {
    EXPECT_NE(run.err.find(c.errLine + "\n"), std::string::npos) << "standard error: " << run.err;
  }

  if (!c.errHas.empty()) {
    EXPECT_NE(run.err.find(c.errHas), std::string::npos) << "standard error: " << run.err;
  }

  if (c.submitted) {
    ASSERT_TRUE(stage.chat.log().waitFor("submit", submitsBefore + 1, 5s)) << "nothing submitted";
    const auto submitted = stage.chat.log().eventsOfKind("submit");
    const std::string text = submitted.back().value("text", "");
    EXPECT_TRUE(text == *c.submitted)
        << "submitted " << shortened(text) << "\nexpected " << shortened(*c.submitted);
  }
  // Give a stray Return time to arrive before counting.
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(stage.chat.log().count("submit"), submitsBefore + (c.submitted ? 1 : 0));
  EXPECT_EQ(stage.chat.log().count("attachment"), attachmentsBefore + c.attachments);

  if (c.noKeysToChat) {
    EXPECT_EQ(stage.chat.log().count("key"), keysBefore) << "a key reached the chat";
  }

  const auto newChats = stage.chat.log().eventsOfKind("newchat");
  EXPECT_EQ(newChats.size(), newChatsBefore + (c.newChatVia ? 1 : 0));
  if (c.newChatVia && newChats.size() > newChatsBefore) {
    EXPECT_EQ(newChats.back().value("via", ""), *c.newChatVia);
  }

  if (c.bystanderInFront) {
    EXPECT_EQ(stage.bystander->log().count("key"), 0u) << "a keystroke reached the bystander";
    // Only a run that got as far as activating the target brings it forward.
    if (c.submitted) {
      EXPECT_EQ(activeWindowClass(), stage.chatClass);
    }
    // Check mode activates nothing.
    const bool check = std::find(c.args.begin(), c.args.end(), "--check") != c.args.end();
    if (check) {
      EXPECT_EQ(activeWindowClass(), stage.bystanderClass);
    }
  }

  if (c.clipboardAfter) {
    const auto after = clipboardText();
    EXPECT_TRUE(after == *c.clipboardAfter)
        << "clipboard holds " << (after ? shortened(*after) : "nothing");
  }
}

}  // namespace desktop_tests
