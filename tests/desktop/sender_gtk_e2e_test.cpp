// mirvane-send end to end against the GTK chat window in the headless
// desktop: the built program runs as a separate process for every case.
// One desktop per process: the backend keeps its first accessibility connection.
#include <gtest/gtest.h>

#include "sender_cases.h"

namespace desktop_tests {
namespace {

// Drives one chat window through a table of cases, then through a last case with a clipboard
// manager running. Two helpers build long prompts whose text shows up any loss, and runSenderCase
// compares what the chat submitted with what each case expects. All the cases share the same chat,
// bystander and clipboard, so their order counts: what a setup command changes can carry over into
// later cases. Both cases that send "inputs off" are therefore followed by one that sends "inputs
// on".
const std::string kChat = "MirvaneChat";
const std::string kBystander = "MirvaneBystander";

// A prompt of several hundred kilobytes: CJK, emoji with joiners and
// modifiers, line breaks.
std::string largePrompt() {
  std::string prompt;
  int line = 0;
  // The limit counts UTF-8 bytes, not characters, and is tested before each append, so the text
  // runs past 400,000 by up to one line plus the ending. The running number makes every line
  // different, so a dropped, repeated or swapped piece changes the text.
  while (prompt.size() < 400'000) {
    prompt +=
        "第" + std::to_string(line++) +
        "行：请总结这段对话 🍒🧑🏽‍💻👨‍👩‍👧 — résumé, 요약\n";
  }
  // A distinct ending shows a cut-off tail, and with no line break after it the expected text does
  // not depend on how trailing breaks are treated.
  return prompt + "end of the long prompt 🎉";
}

// 168 kB of CJK text and emoji in one paragraph: the window is busy laying it
// out for a while after the paste, and answers late meanwhile.
std::string longParagraph() {
  std::string prompt;
  // 168 * 1024 is 172,032 bytes. No sentence added here holds a line break, which keeps the whole
  // text a single paragraph.
  for (int n = 0; prompt.size() < 168 * 1024; ++n) {
    prompt += "第" + std::to_string(n) +
              "句：请总结这段对话 🍒🧑🏽‍💻👨‍👩‍👧 — "
              "要点、结论与下一步。";
  }
  return prompt + "长提示结束 🎉";
}

TEST(SenderGtk, EndToEnd) {
  TestDesktop desktop;
  ASSERT_TRUE(desktop.started()) << "the test desktop did not start";
  desktop::x11::X11Desktop backend;
  ASSERT_TRUE(backend.isProcessTrusted());
  // Key logging is on for this window so that a keystroke going astray leaves a trace.
  auto bystander = startGtkChat(desktop, kBystander, {"--log-keys", "--transcript", "2"});
  auto chat = startGtkChat(desktop, kChat, {"--transcript", "50"});
  ASSERT_TRUE(bystander->waitReady(backend, kBystander));
  ASSERT_TRUE(chat->waitReady(backend, kChat));
  // The stage only borrows: references to the backend and the chat, a plain pointer to the
  // bystander. All three are declared before it and so outlive it.
  SenderStage stage{backend, *chat, kChat, bystander.get(), kBystander};

  const std::string prompt = "Summarise the thread above, please 🙏 请总结";
  const std::string large = largePrompt();
  const std::string paragraph = longParagraph();
  // A well-formed address whose socket nothing in this test creates, so connecting to it fails.
  const std::string noBus = "unix:path=" + (desktop.dir() / "no-such-bus").string();

  // Initialisers must follow the field order of SenderCase. A case without submitted expects the
  // chat to log no submission, even with a prompt on the clipboard. In the second case the doubled
  // backslashes send the fixture a literal \n; the blanks and breaks around the draft are gone
  // from the expected text, which is "my draft 草稿", one blank line, then the prompt. A missing
  // composer gives exit code 0 under --check but 5 for a real send.
  const SenderCase cases[] = {
      {.name = "OK into an empty composer",
       .setup = {"mode empty"},
       .prompt = prompt,
       .word = "OK",
       .submitted = prompt,
       .clipboardAfter = prompt},
      {.name = "draft kept, prompt appended; the clipboard outlives the sender",
       .setup = {"mode draft \\n  my draft 草稿\\n\\n"},
       .prompt = prompt,
       .word = "OK_DRAFT_APPENDED",
       .submitted = "my draft 草稿\n\n" + prompt,
       .clipboardAfter = "my draft 草稿\n\n" + prompt},
      {.name = "placeholder counts as empty",
       .setup = {"mode placeholder"},
       .prompt = prompt,
       .word = "OK",
       .submitted = prompt,
       .clipboardAfter = prompt},
      {.name = "handoff presses the New chat button, the draft stays behind",
       .setup = {"mode draft old draft", "button on"},
       .prompt = prompt,
       .args = {"--handoff"},
       .word = "OK",
       .submitted = prompt,
       .newChatVia = "button"},
      {.name = "handoff without a button sends Ctrl+N",
       .setup = {"mode draft old draft", "button off"},
       .prompt = prompt,
       .args = {"--handoff"},
       .word = "OK",
       .submitted = prompt,
       .newChatVia = "ctrl+n"},
      {.name = "check: empty composer, another application in front",
       .setup = {"button on", "mode empty"},
       .prompt = prompt,
       .args = {"--check"},
       .word = "CHECK trusted=1 front=" + kBystander + " composer=EMPTY",
       .bystanderInFront = true},
      {.name = "check: draft, with --handoff starting nothing",
       .setup = {"mode draft some draft"},
       .prompt = prompt,
       .args = {"--check", "--handoff"},
       .word = "CHECK trusted=1 front=" + kChat + " composer=DRAFT"},
      {.name = "check: placeholder reads as empty",
       .setup = {"mode placeholder"},
       .prompt = prompt,
       .args = {"--check"},
       .word = "CHECK trusted=1 front=" + kChat + " composer=EMPTY"},
      {.name = "check: no composer",
       .setup = {"inputs off"},
       .prompt = prompt,
       .args = {"--check"},
       .word = "CHECK trusted=1 front=" + kChat + " composer=NONE"},
      {.name = "check: the identifier matches the instance name in any case",
       .setup = {"inputs on", "mode empty"},
       .prompt = prompt,
       .args = {"--check"},
       .env = {{"MIRVANE_TARGET", "MIRVANECHAT"}},
       .word = "CHECK trusted=1 front=MIRVANECHAT composer=EMPTY"},
      {.name = "no composer",
       .setup = {"inputs off"},
       .prompt = prompt,
       .word = "NO_INPUT",
       .exitCode = 5},
      {.name = "target not running",
       .setup = {"inputs on", "mode empty"},
       .prompt = prompt,
       .env = {{"MIRVANE_TARGET", "NoSuchChatApplication"}},
       .word = "NO_CHERRY",
       .exitCode = 3},
      {.name = "no accessibility bus",
       .setup = {},
       .prompt = prompt,
       .env = {{"DBUS_SESSION_BUS_ADDRESS", noBus}},
       .word = "NOT_TRUSTED",
       .exitCode = 2},
      {.name = "no accessibility bus, check mode",
       .setup = {},
       .prompt = prompt,
       .args = {"--check"},
       .env = {{"DBUS_SESSION_BUS_ADDRESS", noBus}},
       .word = "NOT_TRUSTED",
       .exitCode = 2},
      {.name = "no X display",
       .setup = {},
       .prompt = prompt,
       .env = {{"DISPLAY", ""}},
       .word = "NOT_TRUSTED",
       .exitCode = 2},
      {.name = "empty clipboard",
       .setup = {"mode empty"},
       .prompt = std::nullopt,
       .word = "NO_PROMPT",
       .exitCode = 7},
      {.name = "another application in front ends up behind and gets no keystroke",
       .setup = {"mode empty"},
       .prompt = prompt,
       .word = "OK",
       .submitted = prompt,
       .bystanderInFront = true},
      {.name = "a prompt of 168 kB in one paragraph arrives whole",
       .setup = {"mode empty"},
       .prompt = paragraph,
       .word = "OK",
       .submitted = paragraph,
       .clipboardAfter = paragraph},
      {.name = "a prompt of 400 kB arrives whole, after a draft",
       .setup = {"mode draft short draft"},
       .prompt = large,
       .word = "OK_DRAFT_APPENDED",
       .submitted = "short draft\n\n" + large,
       .clipboardAfter = "short draft\n\n" + large},
  };
  // runSenderCase returns void, so a fatal assertion inside it ends that case alone and the loop
  // goes on to the next.
  for (const auto& c : cases) runSenderCase(stage, c);

  // With a clipboard manager running, the sender hands the text over to it
  // (SAVE_TARGETS, the manager fetching with MULTIPLE) instead of leaving a
  // process of its own behind. Last, as the manager stays.
  EventLog managerLog(desktop.dir() / "manager.jsonl");
  Child manager({FAKE_CLIPBOARD_MANAGER_PATH, managerLog.path().string()}, false,
                (desktop.dir() / "manager.out").string());
  // Without this wait the sender could run before the manager is there to take the text over.
  ASSERT_TRUE(managerLog.waitFor("ready", 1, std::chrono::seconds(10)));
  // The setup command below reads as "mode draft" followed by the draft itself, "draft 草稿", so the
  // first word here belongs to the text.
  const std::string saved = "draft 草稿\n\n" + prompt;
  runSenderCase(stage, {.name = "draft appended, the clipboard manager keeps the text",
                        .setup = {"mode draft draft 草稿"},
                        .prompt = prompt,
                        .word = "OK_DRAFT_APPENDED",
                        .submitted = saved,
                        .clipboardAfter = saved});
  // Read without waiting: the save must be logged by the time the case returns. Requiring exactly
  // one also guards the index below.
  const auto saves = managerLog.eventsOfKind("saved");
  ASSERT_EQ(saves.size(), 1u);
  // This checks the text the manager received, while clipboardAfter checks what a reader of the
  // clipboard gets.
  EXPECT_EQ(saves[0].value("text", ""), saved);
}

}  // namespace
}  // namespace desktop_tests
