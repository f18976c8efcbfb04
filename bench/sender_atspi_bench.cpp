// Composer search through AT-SPI on the GTK chat window with a 1,500-element
// transcript, the walk against the one-query Collection path; and the wall
// time of whole OK runs of mirvane-send against the sum of their fixed waits.
// Starts its own headless desktop; prints its figures.
#include <chrono>
#include <cstdio>
#include <functional>

#include "chat_fixtures.h"
#include "platform/linux/atspi_elements.h"
#include "element_search.h"
#include "run_state.h"

namespace {

using namespace desktop_tests;
using Clock = std::chrono::steady_clock;

// The same desktop without the Collection fast path: the logic walks.
class WalkOnly : public desktop::Desktop {
 public:
  explicit WalkOnly(desktop::Desktop& inner) : inner_(inner) {}
  bool isProcessTrusted(bool p) override { return inner_.isProcessTrusted(p); }
  std::vector<int32_t> runningApplications(const std::string& id) override {
    return inner_.runningApplications(id);
  }
  std::optional<std::string> frontmostApplicationId() override {
    return inner_.frontmostApplicationId();
  }
  void activate(int32_t pid, unsigned o) override { inner_.activate(pid, o); }
  desktop::UIElement applicationElement(int32_t pid) override {
    return inner_.applicationElement(pid);
  }
  std::optional<desktop::AttributeValue> copyAttribute(const desktop::UIElement& e,
                                                       const std::string& n) override {
    ++reads;
    return inner_.copyAttribute(e, n);
  }
  void setAttribute(const desktop::UIElement& e, const std::string& n,
                    const desktop::AttributeValue& v) override {
    inner_.setAttribute(e, n, v);
  }
  void performAction(const desktop::UIElement& e, const std::string& a) override {
    inner_.performAction(e, a);
  }
  desktop::EventSource createEventSource(int s) override { return inner_.createEventSource(s); }
  bool postKey(const desktop::EventSource& s, int32_t pid, uint16_t k, uint64_t f,
               bool d) override {
    return inner_.postKey(s, pid, k, f, d);
  }
  bool postMouse(const desktop::EventSource& s, int32_t pid, desktop::MouseEventType t,
                 desktop::Point p) override {
    return inner_.postMouse(s, pid, t, p);
  }
  std::optional<std::string> pasteboardString() override { return inner_.pasteboardString(); }
  void clearPasteboard() override { inner_.clearPasteboard(); }
  void setPasteboardString(const std::string& t) override { inner_.setPasteboardString(t); }
  void sleepFor(std::chrono::microseconds d) override { inner_.sleepFor(d); }
  std::chrono::steady_clock::time_point now() override { return inner_.now(); }
  long reads = 0;

 private:
  desktop::Desktop& inner_;
};

double msPer(int rounds, const std::function<void()>& body) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) body();
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / rounds;
}

size_t countElements(desktop::Desktop& d, const desktop::UIElement& e) {
  size_t n = 1;
  const auto children = d.copyAttribute(e, "AXChildren");
  if (const auto* list = children ? std::get_if<std::vector<desktop::UIElement>>(&*children)
                                  : nullptr) {
    for (const auto& c : *list) n += countElements(d, c);
  }
  return n;
}

}  // namespace

int main() {
  TestDesktop session;
  if (!session.started()) {
    std::fprintf(stderr, "the test desktop did not start\n");
    return 1;
  }
  desktop::linux_x11::LinuxDesktop backend;
  if (!backend.isProcessTrusted(false)) return 1;
  const std::string chatClass = "MirvaneChat";
  auto chat = startGtkChat(session, chatClass, {"--transcript", "1500"});
  if (!chat->waitReady(backend, chatClass)) return 1;
  chat->command("mode empty");

  WalkOnly walking(backend);
  run.appEl = backend.applicationElement(chat->pid());
  std::printf("GTK chat window, %zu elements in its accessibility tree\n",
              countElements(backend, run.appEl));

  run.platform = &walking;
  desktop::UIElement found;
  const double walkMs = msPer(5, [&] { found = composer(run.appEl); });
  const long readsPerWalk = walking.reads / 5;
  const double walkButtonMs = msPer(5, [&] { findNewTask(run.appEl); });
  run.platform = &backend;
  desktop::UIElement fast;
  const double collectionMs = msPer(50, [&] { fast = composer(run.appEl); });
  const double collectionButtonMs = msPer(50, [&] { findNewTask(run.appEl); });
  const bool same = found && fast &&
                    desktop::linux_x11::accessibleOf(found) ==
                        desktop::linux_x11::accessibleOf(fast);

  std::printf("composer search, walk:        %8.1f ms per search (%ld attribute reads)\n", walkMs,
              readsPerWalk);
  std::printf("composer search, Collection:  %8.1f ms per search (%s composer)\n", collectionMs,
              same ? "same" : "DIFFERENT");
  std::printf("new-task search, walk:        %8.1f ms per search\n", walkButtonMs);
  std::printf("new-task search, Collection:  %8.1f ms per search\n", collectionButtonMs);

  // Fixed waits of an OK run into an empty composer with the target already
  // in front and the focus confirmed: 250 after the first tree request, 200
  // after the second, 250 after the focus request, 60 inside Ctrl+V, 500
  // after the paste, 60 inside Return.
  const double fixedMs = 250 + 200 + 250 + 60 + 500 + 60;
  const int runs = 5;
  double totalMs = 0;
  int ok = 0;
  for (int i = 0; i < runs; ++i) {
    chat->command("mode empty");
    putOnClipboard("benchmark prompt " + std::to_string(i));
    backend.activate(chat->pid(), 3);
    const auto start = Clock::now();
    const SenderRun result = runSender({}, {{"MIRVANE_TARGET", chatClass}});
    totalMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    ok += result.out == "OK\n";
  }
  const double wallMs = totalMs / runs;
  std::printf("whole OK run (%d of %d OK):  %8.1f ms wall, fixed waits %.0f ms, rest %.1f ms\n",
              ok, runs, wallMs, fixedMs, wallMs - fixedMs);
  return 0;
}
