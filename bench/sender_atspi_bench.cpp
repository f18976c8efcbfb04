// The sender's searches through AT-SPI on the two chat fixtures, the GTK
// window and the page in Chromium, each grown to about 1,500 accessible
// elements: the composer search and the new-task search walking the tree
// (one read per attribute) beside the backend's way (one Collection query,
// then the few candidates' reads asked for together); and whole OK runs of
// mirvane-send against the sum of their fixed waits; and what `--check` costs
// on the grown window beyond the same window at about 20 elements. Starts
// its own headless
// desktop; prints its figures. Times are medians; the machine's load is
// printed with them, as other work on it stretches every figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bench_figures.h"
#include "chat_fixtures.h"
#include "element_search.h"
#include "flow.h"
#include "platform/atspi/elements.h"
#include "run_state.h"
#include "walking_desktop.h"

namespace {

using namespace desktop_tests;
using Clock = std::chrono::steady_clock;

size_t countElements(desktop::Desktop& d, const desktop::UIElement& e) {
  size_t n = 1;
  const auto children = d.copyAttribute(e, "AXChildren");
  if (const auto* list =
          children ? std::get_if<std::vector<desktop::UIElement>>(&*children) : nullptr) {
    for (const auto& c : *list) n += countElements(d, c);
  }
  return n;
}

// The backend, fast paths included, with its sleeps summed: an in-process
// run tells which fixed waits its path took.
class SleepCounting : public WalkingDesktop {
 public:
  explicit SleepCounting(desktop::Desktop& inner) : WalkingDesktop(inner), inner_(inner) {}
  std::optional<std::vector<desktop::UIElement>> collectByRoles(
      const desktop::UIElement& root, const std::vector<std::string>& roles) override {
    return inner_.collectByRoles(root, roles);
  }
  std::vector<std::vector<std::optional<desktop::AttributeValue>>> copyAttributes(
      const std::vector<desktop::UIElement>& elements,
      const std::vector<std::string>& names) override {
    return inner_.copyAttributes(elements, names);
  }
  void sleepFor(std::chrono::microseconds duration) override {
    slept += duration;
    inner_.sleepFor(duration);
  }
  std::chrono::microseconds slept{0};

 private:
  desktop::Desktop& inner_;
};

void benchFixture(const char* title, desktop::x11::X11Desktop& backend, ChatFixture& chat,
                  const std::string& chatClass) {
  chat.command("mode empty");
  const auto app = backend.applicationElement(chat.pid());
  std::printf("\n%s: %zu elements in its accessibility tree (load %s)\n", title,
              countElements(backend, app), bench::load().c_str());
  using desktop::atspi::addressOf;

  WalkingDesktop walking(backend);
  run = RunState{};
  run.appEl = app;
  run.platform = &walking;
  desktop::UIElement walkedComposer, walkedButton, fastComposer, fastButton;
  const double walkMs = bench::msMedian(3, [&] { walkedComposer = composer(app); });
  const long readsPerWalk = walking.reads / 3;
  const double walkButtonMs = bench::msMedian(3, [&] { walkedButton = findNewTask(app); });
  run.platform = &backend;
  const double fastMs = bench::msMedian(21, [&] { fastComposer = composer(app); });
  const double fastButtonMs = bench::msMedian(21, [&] { fastButton = findNewTask(app); });
  auto same = [&](const desktop::UIElement& a, const desktop::UIElement& b) {
    return a && b && addressOf(a) == addressOf(b) ? "same" : "DIFFERENT";
  };
  std::printf("  composer search, walking:    %8.1f ms (%ld attribute reads)\n", walkMs,
              readsPerWalk);
  std::printf("  composer search, Collection: %8.1f ms (%s composer)\n", fastMs,
              same(walkedComposer, fastComposer));
  std::printf("  new-task search, walking:    %8.1f ms\n", walkButtonMs);
  std::printf("  new-task search, Collection: %8.1f ms (%s button)\n", fastButtonMs,
              same(walkedButton, fastButton));

  // Which fixed waits an OK run takes on this fixture (the click after an
  // unconfirmed focus adds its own): one run inside this process.
  chat.command("mode empty");
  putOnClipboard("benchmark prompt");
  backend.activate(chat.pid());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  SleepCounting counting(backend);
  run = RunState{};
  scanArguments({"mirvane-send", "--result", "/dev/null"});
  run.cherryBundle = chatClass;
  run.platform = &counting;
  const auto inProcessStart = Clock::now();
  const Outcome inProcess = runSender();
  const double inProcessMs =
      std::chrono::duration<double, std::milli>(Clock::now() - inProcessStart).count();
  const double fixedMs = std::chrono::duration<double, std::milli>(counting.slept).count();
  run = RunState{};
  std::printf("  one OK run in this process:  %8.1f ms, fixed waits %.0f ms (x%.3f), %s\n",
              inProcessMs, fixedMs, inProcessMs / fixedMs, inProcess.message.c_str());

  // Whole runs of the program, process start and exit included.
  std::vector<double> walls;
  int ok = 0;
  for (int i = 0; i < 5; ++i) {
    chat.command("mode empty");
    putOnClipboard("benchmark prompt " + std::to_string(i));
    backend.activate(chat.pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = Clock::now();
    const SenderRun result = runSender({}, {{"MIRVANE_TARGET", chatClass}});
    walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ok += result.out == "OK\n";
  }
  std::sort(walls.begin(), walls.end());
  const double wallMs = walls[walls.size() / 2];
  std::printf("  whole OK run (%d of 5 OK):    %8.1f ms, fixed waits %.0f ms (x%.3f)\n", ok, wallMs,
              fixedMs, wallMs / fixedMs);
}

double checkMedianMs(const std::string& chatClass, int& ok) {
  std::vector<double> walls;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    const SenderRun result = runSender({"--check"}, {{"MIRVANE_TARGET", chatClass}});
    walls.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ok += result.out.rfind("CHECK trusted=1", 0) == 0 &&
          result.out.find("composer=EMPTY") != std::string::npos;
  }
  std::sort(walls.begin(), walls.end());
  return walls[walls.size() / 2];
}

// The composer search through the backend's fast path, in this process
// (median of 21): what the application's own Collection search costs.
double fastComposerMs(desktop::x11::X11Desktop& backend, const desktop::UIElement& app) {
  run = RunState{};
  run.appEl = app;
  run.platform = &backend;
  const double ms = bench::msMedian(21, [&] { composer(app); });
  run = RunState{};
  return ms;
}

// `--check` (median of 5 whole runs) with the window small, then grown; the
// difference is what the window's size costs a run. Beside it the in-process
// composer search at both sizes: the same calls and replies, so what grows
// there is the application's own work.
void benchCheck(desktop::x11::X11Desktop& backend, ChatFixture& chat, const std::string& chatClass,
                const std::string& small, const std::string& grown) {
  chat.command("mode empty");
  chat.command(small);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto app = backend.applicationElement(chat.pid());
  const size_t smallCount = countElements(backend, app);
  const double smallSearchMs = fastComposerMs(backend, app);
  int smallOk = 0;
  const double smallMs = checkMedianMs(chatClass, smallOk);
  chat.command(grown);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const size_t grownCount = countElements(backend, app);
  const double grownSearchMs = fastComposerMs(backend, app);
  int grownOk = 0;
  const double grownMs = checkMedianMs(chatClass, grownOk);
  std::printf("  --check at %5zu elements:    %8.1f ms (%d of 5 EMPTY)\n", smallCount, smallMs,
              smallOk);
  std::printf("  --check at %5zu elements:    %8.1f ms (%d of 5 EMPTY)\n", grownCount, grownMs,
              grownOk);
  std::printf("  --check extra for the size:  %8.1f ms (load %s)\n", grownMs - smallMs,
              bench::load().c_str());
  std::printf("  composer search in-process:  %8.1f ms at %zu, %.1f ms at %zu elements\n",
              smallSearchMs, smallCount, grownSearchMs, grownCount);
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
  {
    const std::string chatClass = "MirvaneChat";
    auto chat = startGtkChat(session, chatClass, {"--transcript", "1500"});
    if (!chat->waitReady(backend, chatClass)) {
      std::fprintf(stderr, "the GTK window or its tree did not appear\n");
      return 1;
    }
    std::printf("\nGTK chat window (load %s)\n", bench::load().c_str());
    benchCheck(backend, *chat, chatClass, "transcript 0", "transcript 1500");
    benchFixture("GTK chat window", backend, *chat, chatClass);
  }
  {
    const std::string chatClass = "MirvaneWebChat";
    auto chat = startWebChat(session, chatClass);
    if (!chat->waitReady(backend, chatClass)) {
      std::fprintf(stderr, "Chromium's window or tree did not appear (page loaded: %s)\n",
                   chat->log().count("loaded") ? "yes" : "no");
      return 1;
    }
    // Each message with its Copy button is three elements here.
    std::printf("\nChromium chat page (load %s)\n", bench::load().c_str());
    benchCheck(backend, *chat, chatClass, "transcript 0", "transcript 440 copy");
    benchFixture("Chromium chat page", backend, *chat, chatClass);
  }
  return 0;
}
