/*
 * Builds the table of composer cases, each pairing fixture commands and a prompt with the result
 * word, exit code and sent text a run must give. Two generators supply the large prompts, and the
 * name passed in goes only into the result words expected of the --check cases.
 */
#include "tiptap_cases.h"

namespace desktop_tests {

namespace {

// About 20 KB in 400 lines, some of them blank, indented or not ASCII.
std::string longPrompt() {
  std::string text;
  for (int i = 1; i <= 400; ++i) {
    if (i > 1) text += '\n';
    if (i % 50 == 0) continue;  // a blank line now and then
    if (i % 7 == 0) text += "    ";
    text += "line " + std::to_string(i) + " of the diff: int value = compute(" +
            std::to_string(i * 3) + "); // 检查 🍒";
  }
  return text;
}

// Longer than the application's 1,500-character threshold for "paste long
// text as file".
std::string threeKilobytes() {
  std::string text;
  for (int i = 0; text.size() < 3000; ++i) text += "row " + std::to_string(i) + " of the log\n";
  return text + "end";
}

}  // namespace

std::vector<TipTapCase> tiptapCases(const std::string& front) {
  const std::string prompt = "Explain this diff 🍒 请解释";
  const std::string lines =
      "First line of the prompt\n\n  indented, after a blank line\n"
      "中文的一行 and 👩‍💻 emoji\nlast line 🍒";
  // A real line break here; the setup command below spells it as a backslash and an n, which keeps
  // the command on one line.
  const std::string draft = "my draft 草稿\n  its second line";
  const std::string attachment = "paste long text as file";
  // Fields left out keep their defaults: the --check and PASTE_FAIL cases name no submitted text
  // and so expect nothing sent. The last case switches off the paste-as-file that the one before
  // it switched on, so their order matters.
  return {
      {.name = "empty editor: OK, sent once",
       .setup = {"mode empty"},
       .prompt = prompt,
       .word = "OK",
       .submitted = prompt},
      {.name = "several lines, a blank one, leading spaces, CJK, emoji: sent with their breaks",
       .setup = {"mode empty"},
       .prompt = lines,
       .word = "OK",
       .submitted = lines},
      {.name = "a draft: kept, the prompt after an empty line",
       .setup = {"mode draft " + std::string("my draft 草稿\\n  its second line")},
       .prompt = prompt,
       .word = "OK_DRAFT_APPENDED",
       .submitted = draft + "\n\n" + prompt},
      {.name = "20 KB in 400 lines: whole",
       .setup = {"mode empty"},
       .prompt = longPrompt(),
       .word = "OK",
       .submitted = longPrompt()},
      {.name = "check on an empty editor",
       .setup = {"mode empty"},
       .prompt = prompt,
       .args = {"--check"},
       .word = "CHECK trusted=1 front=" + front + " composer=EMPTY"},
      {.name = "check with a draft",
       .setup = {"mode draft a draft"},
       .prompt = prompt,
       .args = {"--check"},
       .word = "CHECK trusted=1 front=" + front + " composer=DRAFT"},
      {.name = "paste long text as file: the reason, nothing sent, one attachment",
       .setup = {"mode empty", "paste-as-file on"},
       .prompt = threeKilobytes(),
       .word = "PASTE_FAIL",
       .exitCode = 8,
       .errHas = attachment,
       .attachments = 1},
      {.name = "a bystander in front gets no key",
       .setup = {"paste-as-file off", "mode empty"},
       .prompt = prompt,
       .word = "OK",
       .submitted = prompt,
       .bystanderInFront = true},
  };
}

}  // namespace desktop_tests
