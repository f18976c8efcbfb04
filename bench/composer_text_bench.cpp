// What reading the composer's text costs on a web rich-text editor in a real
// Chromium: 20 KB in 400 lines, as pasted (one paragraph, a hard break per
// line) and as typed (a paragraph per line), beside a textarea holding the
// same text and beside the one whole-text read of the editor's own element
// (all that was read before: one embedded-object character). The page is
// shaped as ProseMirror renders it (trailing break, pre-wrap). Starts its
// own headless X11 desktop; prints medians and the machine's load. Last,
// the same 20 KB as a draft in the tests' real TipTap page (the pinned npm
// packages, built by the tiptap_chat_page test first).
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_figures.h"
#include "chat_fixtures.h"
#include "composer_text.h"
#include "desktop_session.h"
#include "element_search.h"
#include "platform/x11/x11_desktop.h"
#include "run_state.h"

namespace {

using namespace desktop_tests;
using Clock = std::chrono::steady_clock;

std::string escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '<')
      out += "&lt;";
    else if (c == '&')
      out += "&amp;";
    else
      out += c;
  }
  return out;
}

// 400 lines of 50 bytes (with their line feeds: 20,000 bytes), a few of
// them CJK and emoji.
std::vector<std::string> benchLines() {
  std::vector<std::string> lines;
  for (int i = 0; i < 400; ++i) {
    std::string line = "line " + std::to_string(i) + (i % 10 == 0 ? " 草稿 🍒 " : " ");
    while (line.size() < 49) line += 'x';
    lines.push_back(line);
  }
  return lines;
}

std::string page(const std::vector<std::string>& lines, bool paragraphPerLine) {
  std::string body;
  if (paragraphPerLine) {
    for (const std::string& line : lines) body += "<p>" + escaped(line) + "</p>";
  } else {
    body = "<p>";
    for (size_t i = 0; i < lines.size(); ++i) body += (i ? "<br>" : "") + escaped(lines[i]);
    body += "<br><br class=\"ProseMirror-trailingBreak\"></p>";
  }
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>bench</title></head>"
         "<body><textarea rows=4 cols=60>" +
         escaped(all) +
         "</textarea>"
         "<div contenteditable=\"true\" class=\"tiptap ProseMirror\" "
         "style=\"white-space:pre-wrap;height:300px;overflow:auto\">" +
         body + "</div></body></html>";
}

void benchPage(const TestDesktop& session, desktop::x11::X11Desktop& backend, const char* title,
               bool paragraphPerLine) {
  const auto file = session.dir() / (paragraphPerLine ? "paragraphs.html" : "breaks.html");
  const std::vector<std::string> lines = benchLines();
  std::ofstream(file) << page(lines, paragraphPerLine);
  const auto profile = session.dir() / (std::string("profile-") + (paragraphPerLine ? "p" : "b"));
  std::filesystem::create_directories(profile);
  Child browser(
      {"chromium", "--no-sandbox", "--disable-gpu", "--no-first-run",
       "--disable-background-networking", "--disable-component-update", "--disable-sync",
       "--password-store=basic", "--disable-dev-shm-usage", "--user-data-dir=" + profile.string(),
       "--class=MirvaneBench", "--window-size=1000,700", "--app=file://" + file.string()},
      false, (session.dir() / "chromium.out").string());

  run = RunState{};
  run.platform = &backend;
  std::vector<desktop::UIElement> inputs;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (Clock::now() < deadline) {
    if (desktop::UIElement app = backend.applicationElement(browser.pid())) {
      backend.setAttribute(app, "AXEnhancedUserInterface", true);
      inputs.clear();
      collectInputs(app, inputs);
      if (inputs.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  if (inputs.size() < 2) {
    std::printf("%s: the page's two inputs did not appear\n", title);
    return;
  }
  // The textarea comes first in the page, the editor after it.
  const desktop::UIElement textarea = inputs[0], editor = inputs[1];
  // Typed paragraphs end without a line feed; the pasted lines end in one.
  std::string expected;
  for (const std::string& line : lines) expected += line + "\n";
  const std::string typed = expected.substr(0, expected.size() - 1);
  const auto same = [&](const std::optional<VisibleText>& text, const std::string& want) {
    if (!text) return std::string("no answer");
    if (text->text == want) return std::string("the text exactly");
    size_t at = 0;
    while (at < want.size() && at < text->text.size() && want[at] == text->text[at]) ++at;
    return "DIFFERENT text from byte " + std::to_string(at) + " of " +
           std::to_string(text->text.size());
  };
  std::optional<VisibleText> seen;
  const double editorMs = bench::msMedian(21, [&] { seen = composerText(editor); });
  const double ownMs = bench::msMedian(21, [&] { attr(editor, "AXValue"); });
  std::optional<VisibleText> plain;
  const double textareaMs = bench::msMedian(21, [&] { plain = composerText(textarea); });
  std::printf("\n%s (load %s)\n", title, bench::load().c_str());
  std::printf("  editor, as the user sees it: %8.1f ms (%zu bytes, %s, %s)\n", editorMs,
              seen ? seen->text.size() : 0, seen && seen->whole ? "whole" : "NOT whole",
              same(seen, paragraphPerLine ? typed : expected).c_str());
  std::printf("  editor, its own text only:  %8.1f ms (the one read made before)\n", ownMs);
  // Chromium reads a textarea with one more line feed at its end.
  std::printf("  textarea, the same text:    %8.1f ms (%s)\n", textareaMs,
              same(plain, expected + "\n").c_str());
  run = RunState{};
}

void benchTipTap(const TestDesktop& session, desktop::x11::X11Desktop& backend) {
  auto chat = startCherryStudio(session, {});
  if (!chat->waitReady(backend, kCherryExecutable)) {
    std::printf("\nthe TipTap page did not appear (run the tiptap_chat_page test first)\n");
    return;
  }
  std::string draft, command = "mode draft ";
  for (const std::string& line : benchLines()) {
    draft += (draft.empty() ? "" : "\n") + line;
    command += (command.size() > 11 ? "\\n" : "") + line;
  }
  chat->command(command);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  run = RunState{};
  run.platform = &backend;
  run.appEl = backend.applicationElement(chat->pid());
  enableAXTree();
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  const desktop::UIElement editor = waitComposer(3000);
  if (!editor) {
    std::printf("\nno composer on the TipTap page\n");
    return;
  }
  std::optional<VisibleText> seen;
  const double editorMs = bench::msMedian(21, [&] { seen = composerText(editor); });
  const double ownMs = bench::msMedian(21, [&] { attr(editor, "AXValue"); });
  std::printf("\nTipTap 3, a draft of 20 KB in 400 lines (load %s)\n", bench::load().c_str());
  std::printf("  editor, as the user sees it: %8.1f ms (%zu bytes, %s, %s)\n", editorMs,
              seen ? seen->text.size() : 0, seen && seen->whole ? "whole" : "NOT whole",
              seen && seen->text == draft ? "the draft exactly" : "DIFFERENT text");
  std::printf("  editor, its own text only:  %8.1f ms (the one read made before)\n", ownMs);
  // Read before every paste, to tell a paste taken as a file afterwards.
  Surroundings around;
  const double aroundMs = bench::msMedian(21, [&] { around = surroundingsOf(editor); });
  std::printf("  what lies beside it:        %8.1f ms (%zu elements)\n", aroundMs, around.size());
  run = RunState{};
}

}  // namespace

int main() {
  TestDesktop session;
  if (!session.started()) {
    std::fprintf(stderr, "the test desktop did not start\n");
    return 1;
  }
  desktop::x11::X11Desktop backend;
  if (!backend.isProcessTrusted()) return 1;
  benchPage(session, backend, "20 KB in one paragraph, a hard break per line (pasted)", false);
  benchPage(session, backend, "20 KB in 400 paragraphs (typed)", true);
  benchTipTap(session, backend);
  return 0;
}
