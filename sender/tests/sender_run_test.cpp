// Whole runs of the sender on the in-memory desktop: one table of situations
// and what each run must leave behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "finish.h"
#include "flow.h"
#include "run_state.h"
#include "tests/support/chat_app.h"
#include "tests/support/memory_desktop.h"

namespace {

namespace fs = std::filesystem;

const std::string prompt = "Summarise the meeting notes, please.";
const std::string draftPlusPrompt = "Earlier thoughts\n\n" + prompt;
const std::string offAdvice =
    ": accessibility is off in this session; switch it on once with 'mirvane-send "
    "--enable-accessibility', then restart the application once";
const std::string noTree = "the application (pid 4242) shows no accessibility tree" + offAdvice;
const std::string offBus =
    "the application (pid 4242) has a window but is not on the accessibility bus" + offAdvice;
constexpr uint16_t kReturn = 36;

struct RunCase {
  const char* name = "";
  std::vector<std::string> args{};  // after the program name; {dir} is the case's own directory
  memory::ChatAppOptions app{};
  bool appRunning = true;
  const char* targetSetting = nullptr;  // MIRVANE_TARGET
  bool trusted = true;
  std::optional<std::string> front = "org.example.Terminal";
  std::optional<std::string> pasteboard = prompt;
  bool eventSourceFails = false;
  bool keyEventsFail = false;
  std::optional<memory::MemoryDesktop::KeyEvent> refusedKey{};

  std::string message{};
  int code = 0;
  std::string why{};  // the line for standard error
  std::optional<std::string> pasteboardAfter{};
  std::vector<std::string> events{};  // "<virtual ms> <what>"
  std::vector<std::string> submitted{};
  int64_t endMs = 0;
  std::string resultFile = "{default}";  // where the message must stand
  bool resultWritten = true;
};

// Standard timeline: tree requested at 0, activation at 250, in front at 330
// (seen by the poll at 350), tree requested again at 350, events from 550.
const std::vector<std::string> plainSend{"250 activate 3", "550 set AXFocused", "800 cmd-V down",
                                         "860 cmd-V up",   "1360 Return down",  "1420 Return up"};

const RunCase runCases[] = {
    {.name = "untrusted",
     .trusted = false,
     .message = "NOT_TRUSTED",
     .code = 2,
     .why = "this in-memory desktop does not trust the sender",
     .pasteboardAfter = prompt},
    {.name = "untrusted_check",
     .args = {"--check"},
     .trusted = false,
     .message = "NOT_TRUSTED",
     .code = 2,
     .why = "this in-memory desktop does not trust the sender",
     .pasteboardAfter = prompt},
    {.name = "target_not_running",
     .appRunning = false,
     .message = "NO_CHERRY",
     .code = 3,
     .why = "no running application is named com.kangfenmao.CherryStudio",
     .pasteboardAfter = prompt},
    {.name = "check_placeholder_is_empty",
     .args = {"--check", "--result", "{dir}/check"},
     .message = "CHECK trusted=1 front=org.example.Terminal composer=EMPTY",
     .pasteboardAfter = prompt,
     .endMs = 250,
     .resultFile = "{dir}/check"},
    {.name = "check_draft_with_handoff_no_front",
     .args = {"--handoff", "--check"},
     .app = {.draft = "half a thought", .newTaskDescription = "New chat"},
     .front = std::nullopt,
     .message = "CHECK trusted=1 front=- composer=DRAFT",
     .pasteboardAfter = prompt,
     .endMs = 250},
    {.name = "check_front_name_with_terminal_controls_is_shown_escaped",
     .args = {"--check"},
     .front = "evil\x1b]0;owned\x07\nOK",
     .message = "CHECK trusted=1 front=evil\\x1b]0;owned\\x07\\x0aOK composer=EMPTY",
     .pasteboardAfter = prompt,
     .endMs = 250},
    {.name = "check_no_composer",
     .args = {"--check"},
     .app = {.loseTree = true},
     .message = "CHECK trusted=1 front=org.example.Terminal composer=NONE",
     .why = noTree,
     .pasteboardAfter = prompt,
     .endMs = 1750},
    {.name = "check_off_the_accessibility_bus",
     .args = {"--check"},
     .app = {.offBus = true},
     .message = "CHECK trusted=1 front=org.example.Terminal composer=NONE",
     .why = offBus,
     .pasteboardAfter = prompt,
     .endMs = 250},
    {.name = "off_the_accessibility_bus_nothing_activated_or_typed",
     .app = {.offBus = true},
     .message = "NO_INPUT",
     .code = 5,
     .why = offBus,
     .pasteboardAfter = prompt,
     .endMs = 250},
    {.name = "placeholder_composer",
     .message = "OK",
     .pasteboardAfter = prompt,
     .events = plainSend,
     .submitted = {prompt},
     .endMs = 1420},
    {.name = "other_target_by_setting",
     .app = {.id = "org.example.Chat"},
     .targetSetting = "org.example.Chat",
     .message = "OK",
     .pasteboardAfter = prompt,
     .events = plainSend,
     .submitted = {prompt},
     .endMs = 1420},
    {.name = "draft_appended_trimmed",
     .app = {.draft = "\n  Earlier thoughts \n\n"},
     .message = "OK_DRAFT_APPENDED",
     .pasteboardAfter = draftPlusPrompt,
     .events = {"250 activate 3", "550 set AXFocused", "800 cmd-A down", "860 cmd-A up",
                "980 cmd-V down", "1040 cmd-V up", "1540 Return down", "1600 Return up"},
     .submitted = {draftPlusPrompt},
     .endMs = 1600},
    {.name = "white_space_prompt",
     .pasteboard = " \n\t ",
     .message = "PASTE_FAIL",
     .code = 8,
     .pasteboardAfter = " \n\t ",
     .events = {"250 activate 3", "550 set AXFocused", "800 cmd-V down", "860 cmd-V up",
                "3860 set AXValue"},
     .endMs = 4460},
    {.name = "prompt_holding_a_placeholder",
     .pasteboard = "Type a message to Bob about lunch",
     .message = "PASTE_FAIL",
     .code = 8,
     .pasteboardAfter = "Type a message to Bob about lunch",
     .events = {"250 activate 3", "550 set AXFocused", "800 cmd-V down", "860 cmd-V up",
                "3860 set AXValue"},
     .endMs = 4460},
    {.name = "paste_ignored_direct_set",
     .app = {.ignorePaste = true},
     .message = "OK",
     .pasteboardAfter = prompt,
     .events = {"250 activate 3", "550 set AXFocused", "800 cmd-V down", "860 cmd-V up",
                "3860 set AXValue", "4210 Return down", "4270 Return up"},
     .submitted = {prompt},
     .endMs = 4270},
    // The paste arrives in eight pieces, 200 ms apart: the checks go on
    // while the text grows, and Return waits for the whole prompt.
    {.name = "slow_paste_waited_for",
     .app = {.pasteSlices = 8, .pasteSliceMs = 200},
     .message = "OK",
     .pasteboardAfter = prompt,
     .events = {"250 activate 3", "550 set AXFocused", "800 cmd-V down", "860 cmd-V up",
                "2360 Return down", "2420 Return up"},
     .submitted = {prompt},
     .endMs = 2420},
    // The paste begins 1.5 s after Command-V: waited for, and the prompt
    // sent once (a direct set made before it would have it land beside).
    {.name = "late_paste_waited_for",
     .app = {.pasteStartMs = 1500},
     .message = "OK",
     .pasteboardAfter = prompt,
     .events = {"250 activate 3", "550 set AXFocused", "800 cmd-V down", "860 cmd-V up",
                "2360 Return down", "2420 Return up"},
     .submitted = {prompt},
     .endMs = 2420},
    // Half the prompt arrives, its head among it, and the direct set is
    // ignored: never reported sent.
    {.name = "paste_stopped_half_way_not_sent",
     .app = {.ignoreDirectSet = true, .pasteSlices = 2, .pasteStopsHalfWay = true},
     .message = "PASTE_FAIL",
     .code = 8,
     .pasteboardAfter = prompt,
     .events = {"250 activate 3", "550 set AXFocused", "800 cmd-V down", "860 cmd-V up",
                "1610 set AXValue"},
     .endMs = 2210},
    {.name = "tail_ends_in_white_space",
     .pasteboard = "Please review the list below.\n\n\n\n\n\n\n\n\n\n\n\n",
     .message = "OK",
     .pasteboardAfter = "Please review the list below.\n\n\n\n\n\n\n\n\n\n\n\n",
     .events = plainSend,
     .submitted = {"Please review the list below.\n\n\n\n\n\n\n\n\n\n\n\n"},
     .endMs = 1420},
    // The composer reads back trimmed, and so is the prompt looked for.
    {.name = "short_prompt_ending_in_a_line_break",
     .pasteboard = "yes\n",
     .message = "OK",
     .pasteboardAfter = "yes\n",
     .events = plainSend,
     .submitted = {"yes\n"},
     .endMs = 1420},
    {.name = "short_prompt_in_white_space",
     .pasteboard = "\t ok \r\n",
     .message = "OK",
     .pasteboardAfter = "\t ok \r\n",
     .events = plainSend,
     .submitted = {"\t ok \r\n"},
     .endMs = 1420},
    {.name = "short_cjk_emoji_prompt",
     .pasteboard = "总结一下👍🏽",
     .message = "OK",
     .pasteboardAfter = "总结一下👍🏽",
     .events = plainSend,
     .submitted = {"总结一下👍🏽"},
     .endMs = 1420},
    {.name = "focus_refused_click_centre",
     .app = {.refuseFocus = true},
     .message = "OK",
     .pasteboardAfter = prompt,
     .events = {"250 activate 3", "550 set AXFocused", "800 mouse down 750,740",
                "860 mouse up 750,740", "1110 cmd-V down", "1170 cmd-V up", "1670 Return down",
                "1730 Return up"},
     .submitted = {prompt},
     .endMs = 1730},
    {.name = "focus_refused_no_frame",
     .app = {.composerHasFrame = false, .searchField = false, .refuseFocus = true},
     .message = "OK",
     .pasteboardAfter = prompt,
     .events = {"250 activate 3", "550 set AXFocused", "800 mouse down 0,0", "860 mouse up 0,0",
                "1110 cmd-V down", "1170 cmd-V up", "1670 Return down", "1730 Return up"},
     .submitted = {prompt},
     .endMs = 1730},
    {.name = "handoff_button",
     .args = {"--handoff"},
     .app = {.draft = "old chat's draft", .newTaskDescription = "New Chat"},
     .message = "OK",
     .pasteboardAfter = prompt,
     .events = {"250 activate 3", "550 AXPress New Chat", "1550 set AXFocused", "1800 cmd-V down",
                "1860 cmd-V up", "2360 Return down", "2420 Return up"},
     .submitted = {prompt},
     .endMs = 2420},
    {.name = "handoff_button_titled",
     .args = {"--handoff"},
     .app = {.newTaskTitle = "新任务"},
     .message = "OK",
     .pasteboardAfter = prompt,
     .events = {"250 activate 3", "550 AXPress 新任务", "1550 set AXFocused", "1800 cmd-V down",
                "1860 cmd-V up", "2360 Return down", "2420 Return up"},
     .submitted = {prompt},
     .endMs = 2420},
    {.name = "handoff_command_n",
     .args = {"--handoff"},
     .message = "OK",
     .pasteboardAfter = prompt,
     .events = {"250 activate 3", "550 cmd-N down", "610 cmd-N up", "1610 set AXFocused",
                "1860 cmd-V down", "1920 cmd-V up", "2420 Return down", "2480 Return up"},
     .submitted = {prompt},
     .endMs = 2480},
    {.name = "handoff_composer_caught_by_last_search",
     .args = {"--handoff"},
     .app = {.searchField = false, .newTaskDescription = "New Chat", .newTaskDelayMs = 2450},
     .message = "OK",
     .pasteboardAfter = prompt,
     .events = {"250 activate 3", "550 AXPress New Chat", "3050 set AXFocused", "3300 cmd-V down",
                "3360 cmd-V up", "3860 Return down", "3920 Return up"},
     .submitted = {prompt},
     .endMs = 3920},
    {.name = "no_composer_before_no_prompt",
     .app = {.loseTree = true},
     .pasteboard = std::nullopt,
     .message = "NO_INPUT",
     .code = 5,
     .why = noTree,
     .events = {"250 activate 3"},
     .endMs = 2050},
    {.name = "no_prompt",
     .pasteboard = std::nullopt,
     .message = "NO_PROMPT",
     .code = 7,
     .events = {"250 activate 3"},
     .endMs = 550},
    {.name = "empty_prompt",
     .pasteboard = "",
     .message = "NO_PROMPT",
     .code = 7,
     .pasteboardAfter = "",
     .events = {"250 activate 3"},
     .endMs = 550},
    {.name = "never_in_front",
     .app = {.neverFront = true},
     .message = "OK",
     .pasteboardAfter = prompt,
     .events = {"250 activate 3", "2450 set AXFocused", "2700 cmd-V down", "2760 cmd-V up",
                "3260 Return down", "3320 Return up"},
     .submitted = {prompt},
     .endMs = 3320},
    {.name = "quits_after_found",
     .app = {.quitAfterFound = true},
     .message = "NO_INPUT",
     .code = 5,
     .pasteboardAfter = prompt,
     .events = {"250 activate 3"},
     .endMs = 3950},
    {.name = "no_event_source",
     .eventSourceFails = true,
     .message = "NO_EVENTS",
     .code = 9,
     .pasteboardAfter = prompt,
     .events = {"250 activate 3"},
     .endMs = 550},
    {.name = "key_event_refused",
     .keyEventsFail = true,
     .message = "NO_EVENTS",
     .code = 9,
     .pasteboardAfter = prompt,
     .events = {"250 activate 3", "550 set AXFocused"},
     .endMs = 800},
    {.name = "return_released_elsewhere_still_sent",
     .refusedKey = {{kReturn, false}},
     .message = "OK",
     .pasteboardAfter = prompt,
     .events = {"250 activate 3", "550 set AXFocused", "800 cmd-V down", "860 cmd-V up",
                "1360 Return down"},
     .submitted = {prompt},
     .endMs = 1420},
    {.name = "return_released_elsewhere_after_a_draft",
     .app = {.draft = "Earlier thoughts"},
     .refusedKey = {{kReturn, false}},
     .message = "OK_DRAFT_APPENDED",
     .pasteboardAfter = draftPlusPrompt,
     .events = {"250 activate 3", "550 set AXFocused", "800 cmd-A down", "860 cmd-A up",
                "980 cmd-V down", "1040 cmd-V up", "1540 Return down"},
     .submitted = {draftPlusPrompt},
     .endMs = 1600},
    {.name = "return_refused_nothing_sent",
     .refusedKey = {{kReturn, true}},
     .message = "NO_EVENTS",
     .code = 9,
     .pasteboardAfter = prompt,
     .events = {"250 activate 3", "550 set AXFocused", "800 cmd-V down", "860 cmd-V up"},
     .endMs = 1360},
    {.name = "result_as_last_argument",
     .args = {"--result"},
     .message = "OK",
     .pasteboardAfter = prompt,
     .events = plainSend,
     .submitted = {prompt},
     .endMs = 1420},
    {.name = "result_twice_first_counts",
     .args = {"--result", "{dir}/first", "--handoff-not", "--result", "{dir}/second"},
     .message = "OK",
     .pasteboardAfter = prompt,
     .events = plainSend,
     .submitted = {prompt},
     .endMs = 1420,
     .resultFile = "{dir}/first"},
    {.name = "result_in_missing_directory",
     .args = {"--result", "{dir}/missing/run.result"},
     .message = "OK",
     .pasteboardAfter = prompt,
     .events = plainSend,
     .submitted = {prompt},
     .endMs = 1420,
     .resultFile = "{dir}/missing/run.result",
     .resultWritten = false},
};

std::string expand(std::string text, const fs::path& dir, const fs::path& defaultPath) {
  for (auto [key, value] :
       {std::pair{"{dir}", dir.string()}, std::pair{"{default}", defaultPath.string()}}) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key))
      text.replace(at, std::string(key).size(), value);
  }
  return text;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class SenderRun : public ::testing::Test {
 protected:
  void SetUp() override {
    base = fs::temp_directory_path() /
           ("mirvane-run-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + std::to_string(reinterpret_cast<uintptr_t>(this)));
    fs::create_directories(base / "home");
    setenv("HOME", (base / "home").c_str(), 1);
    unsetenv("XDG_STATE_HOME");
  }
  void TearDown() override {
    unsetenv("MIRVANE_TARGET");
    fs::remove_all(base);
  }
  fs::path base;
};

TEST_F(SenderRun, TableOfRuns) {
  const fs::path defaultPath = base / "home/.local/state/mirvane-send.result";
  for (const RunCase& c : runCases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = base / c.name;
    fs::create_directories(dir);
    fs::remove_all(base / "home/.local");
    if (c.targetSetting)
      setenv("MIRVANE_TARGET", c.targetSetting, 1);
    else
      unsetenv("MIRVANE_TARGET");

    memory::MemoryDesktop desk;
    desk.trusted = c.trusted;
    desk.frontmost = c.front;
    desk.pasteboard = c.pasteboard;
    desk.eventSourceFails = c.eventSourceFails;
    desk.keyEventsFail = c.keyEventsFail;
    desk.refusedKey = c.refusedKey;
    memory::ChatApp app(desk, c.app);
    if (c.appRunning) desk.addApp(c.app.id, c.app.pid, &app);

    std::vector<std::string> args{"mirvane-send"};
    for (const std::string& arg : c.args) args.push_back(expand(arg, dir, defaultPath));
    run = RunState{};
    scanArguments(args);
    run.platform = &desk;
    const Outcome outcome = runSender();
    std::ostringstream out;
    reportResult(outcome.message, out);

    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.why, c.why);
    EXPECT_EQ(out.str(), c.message + "\n");
    const fs::path resultFile = expand(c.resultFile, dir, defaultPath);
    if (c.resultWritten) {
      EXPECT_EQ(readFile(resultFile), c.message);
    } else {
      EXPECT_FALSE(fs::exists(resultFile));
    }
    EXPECT_EQ(desk.pasteboard, c.pasteboardAfter);
    std::vector<std::string> events;
    for (const auto& event : desk.events)
      events.push_back(std::to_string(event.ms) + " " + event.what);
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(app.submitted, c.submitted);
    EXPECT_EQ(desk.elapsedMs(), c.endMs);
    EXPECT_EQ(desk.trustPrompted, !c.trusted);
  }
}

// Runs against a web rich-text editor as a browser shows it: a paragraph
// per embedded object, hard breaks, a generated placeholder, no direct set.
TEST_F(SenderRun, RichTextEditor) {
  struct Case {
    const char* name;
    memory::ChatAppOptions app;
    std::string prompt = ::prompt;
    std::vector<std::string> args{};
    std::string message;
    std::string why{};
    std::vector<std::string> submitted{};
    std::string composerAfter{};  // what the editor holds when the run ends
    size_t attachments = 0;
    bool keys = true;  // whether any key reached the application
  };
  const std::string lines = "第一行 🙂\n\n  indented 👨‍👩‍👧\nlast line";
  const std::string draft = "Earlier thoughts\n\n第二段 ✍️\n  - a list item";
  const std::string longPrompt = std::string(3000, 'x') + " end";
  const std::string noSet =
      "the prompt did not arrive by paste, and the composer takes no direct set of its text; "
      "nothing was sent";
  const std::string asFile =
      "the application took the prompt as a file attachment beside the composer (its \"paste "
      "long text as file\" setting), not as text; nothing was sent";
  const std::string notWhole =
      "the composer's text could not be read whole (too large or too deeply nested, or part of it "
      "did not answer); nothing was pasted, so the draft stays as it is";
  const memory::ChatAppOptions editor{
      .placeholder = "Write here, Enter sends", .refuseDirectSet = true, .richEditor = true};
  auto with = [&](auto change) {
    memory::ChatAppOptions options = editor;
    change(options);
    return options;
  };
  const Case cases[] = {
      {.name = "empty editor: sent once", .app = editor, .message = "OK", .submitted = {prompt}},
      {.name = "lines, a blank one, CJK and emoji",
       .app = editor,
       .prompt = lines,
       .message = "OK",
       .submitted = {lines}},
      {.name = "a draft of paragraphs is kept exactly",
       .app = with([&](auto& o) {
         o.draft = draft;
         o.paragraphPerLine = true;
       }),
       .message = "OK_DRAFT_APPENDED",
       .submitted = {draft + "\n\n" + prompt}},
      {.name = "a draft of hard breaks ending in one",
       .app = with([&](auto& o) { o.draft = "line one\n\nline three\n"; }),
       .message = "OK_DRAFT_APPENDED",
       .submitted = {"line one\n\nline three\n\n" + prompt}},
      {.name = "check on the empty editor",
       .app = editor,
       .args = {"--check"},
       .message = "CHECK trusted=1 front=org.example.Terminal composer=EMPTY"},
      {.name = "check with a draft",
       .app = with([&](auto& o) { o.draft = draft; }),
       .args = {"--check"},
       .message = "CHECK trusted=1 front=org.example.Terminal composer=DRAFT",
       .composerAfter = draft},
      {.name = "a draft that cannot be read whole is left as it is, nothing typed",
       .app = with([&](auto& o) {
         o.draft = draft;
         o.paragraphPerLine = true;
         o.lastParagraphUnlinked = true;
       }),
       .message = "PASTE_FAIL",
       .why = notWhole,
       .composerAfter = draft,
       .keys = false},
      {.name = "paragraphs that answer nothing for a while are awaited, not taken as empty",
       .app = with([](auto& o) { o.paragraphsBusyAfterPasteMs = 4000; }),
       .message = "OK",
       .submitted = {prompt}},
      {.name = "no paste, and no direct set: said, no Return",
       .app = with([](auto& o) { o.ignorePaste = true; }),
       .message = "PASTE_FAIL",
       .why = noSet},
      {.name = "a long paste taken as a file: said, nothing sent, nothing set",
       .app = with([](auto& o) {
         o.pasteAsFileOver = 1500;
         o.refuseDirectSet = false;
       }),
       .prompt = longPrompt,
       .message = "PASTE_FAIL",
       .why = asFile,
       .attachments = 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unsetenv("MIRVANE_TARGET");
    memory::MemoryDesktop desk;
    desk.frontmost = "org.example.Terminal";
    desk.pasteboard = c.prompt;
    memory::ChatApp app(desk, c.app);
    desk.addApp(c.app.id, c.app.pid, &app);
    std::vector<std::string> args{"mirvane-send", "--result", (base / "rich").string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    run = RunState{};
    scanArguments(args);
    run.platform = &desk;
    const Outcome outcome = runSender();

    EXPECT_EQ(outcome.message, c.message);
    EXPECT_EQ(outcome.why, c.why);
    EXPECT_EQ(app.submitted, c.submitted);
    EXPECT_EQ(app.attachments.size(), c.attachments);
    if (c.submitted.empty() && c.args.empty()) {
      EXPECT_EQ(app.composerValue(), c.composerAfter);
    }
    const bool returned = std::any_of(desk.events.begin(), desk.events.end(),
                                      [](const auto& e) { return e.what.starts_with("Return"); });
    EXPECT_EQ(returned, !c.submitted.empty());
    if (!c.keys) {
      EXPECT_FALSE(std::any_of(desk.events.begin(), desk.events.end(),
                               [](const auto& e) { return e.what.starts_with("cmd-"); }));
    }
  }
}

// Without --result the word goes to the user's state folder, which is made
// (private) when missing; with no absolute folder to put it in there is no
// file at all, never one in the working folder.
TEST_F(SenderRun, DefaultResultFileInTheStateFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> stateHome;  // XDG_STATE_HOME; {base} is replaced
    std::optional<std::string> home;
    std::string expected;                  // "" = no result file
    std::vector<std::string> madePrivate;  // folders the run creates
  };
  const Case cases[] = {
      {"XDG_STATE_HOME",
       "{base}/state",
       "{base}/home",
       "{base}/state/mirvane-send.result",
       {"{base}/state"}},
      {"HOME only",
       std::nullopt,
       "{base}/home",
       "{base}/home/.local/state/mirvane-send.result",
       {"{base}/home/.local", "{base}/home/.local/state"}},
      {"a relative XDG_STATE_HOME is ignored",
       "state",
       "{base}/home",
       "{base}/home/.local/state/mirvane-send.result",
       {"{base}/home/.local/state"}},
      {"neither", std::nullopt, std::nullopt, "", {}},
      {"a relative HOME", std::nullopt, "home", "", {}},
      {"an empty HOME", "", "", "", {}},
  };
  const fs::path work = base / "work";
  fs::create_directories(work);
  const fs::path before = fs::current_path();
  fs::current_path(work);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto expanded = [&](std::string text) {
      if (text.rfind("{base}", 0) == 0) text.replace(0, 6, base.string());
      return text;
    };
    fs::remove_all(base / "state");
    fs::remove_all(base / "home");
    // Only the HOME-only case starts without ~/.local.
    if (!c.madePrivate.empty() && c.madePrivate[0] != "{base}/home/.local") {
      fs::create_directories(base / "home/.local");
    }
    if (c.stateHome) {
      setenv("XDG_STATE_HOME", expanded(*c.stateHome).c_str(), 1);
    } else {
      unsetenv("XDG_STATE_HOME");
    }
    if (c.home) {
      setenv("HOME", expanded(*c.home).c_str(), 1);
    } else {
      unsetenv("HOME");
    }

    run = RunState{};
    scanArguments({"mirvane-send", "--check"});
    EXPECT_EQ(run.resultPath, expanded(c.expected));
    std::ostringstream out;
    reportResult("OK", out);
    EXPECT_EQ(out.str(), "OK\n");
    if (!c.expected.empty()) {
      EXPECT_EQ(readFile(expanded(c.expected)), "OK");
    }
    for (const std::string& folder : c.madePrivate) {
      EXPECT_EQ(fs::status(expanded(folder)).permissions() & fs::perms::all, fs::perms::owner_all)
          << folder;
    }
    EXPECT_TRUE(fs::is_empty(work)) << "a file landed in the working folder";
  }
  fs::current_path(before);
  unsetenv("XDG_STATE_HOME");
  setenv("HOME", (base / "home").c_str(), 1);

  // --result names the file as it stands: its folder is never made.
  run = RunState{};
  scanArguments({"mirvane-send", "--result", (base / "missing/run.result").string()});
  std::ostringstream out;
  reportResult("OK", out);
  EXPECT_FALSE(fs::exists(base / "missing"));
}

// The tree is asked for twice: before the first search and again once the
// target is in front.
TEST_F(SenderRun, TreeRequestedBeforeSearchAndAfterActivation) {
  memory::MemoryDesktop desk;
  desk.pasteboard = prompt;
  memory::ChatApp app(desk, {});
  desk.addApp("com.kangfenmao.CherryStudio", 4242, &app);
  run = RunState{};
  scanArguments({"mirvane-send", "--result", (base / "r").string()});
  run.platform = &desk;
  EXPECT_EQ(runSender().message, "OK");
  EXPECT_EQ(desk.treeRequests, (std::vector<int64_t>{0, 0, 350, 350}));
}

// The real end of a run: file, standard output, the platform's hand-over,
// then the exit code.
TEST_F(SenderRun, FinishEndsTheProcessWithItsCode) {
  const fs::path path = base / "finish.result";
  EXPECT_EXIT(
      {
        memory::MemoryDesktop desk;
        run = RunState{};
        run.resultPath = path.string();
        run.platform = &desk;
        finish("NO_PROMPT", 7);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(readFile(path), "NO_PROMPT");
}

}  // namespace

namespace {

// With the session's switch already on, the application only needs a
// restart; with it unknown, the advice is the same as for off.
TEST(HiddenTreeLine, AdviceFollowsTheSessionSwitch) {
  using desktop::TreeState;
  EXPECT_EQ(hiddenTreeLine(TreeState::shown, 7, false), "");
  EXPECT_EQ(hiddenTreeLine(TreeState::empty, 7, true),
            "the application (pid 7) shows no accessibility tree: accessibility is on in this "
            "session, but was not when it started; restart the application once");
  EXPECT_EQ(hiddenTreeLine(TreeState::notOnBus, 4242, std::nullopt), offBus);
}

}  // namespace
