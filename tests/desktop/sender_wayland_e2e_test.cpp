// mirvane-send end to end on a headless GNOME Wayland desktop (mutter, the
// desktop portal and its GNOME backend), against the GTK chat window and
// Chromium running as native Wayland clients. One desktop per process (the
// backend keeps its first accessibility connection for the process): CTest
// runs each TEST alone. Each run's keys come through the
// RemoteDesktop portal, whose dialog a stand-in user answers through the
// dialog's accessibility tree, and that the test counts.
#include <gtest/gtest.h>
#include <strings.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "chat_fixtures.h"
#include "platform/common/bus_address.h"
#include "platform/wayland/accessible_apps.h"
#include "platform/wayland/kwin/kwin_activation.h"
#include "platform/wayland/shell/shell_extension.h"
#include "platform/wayland/wayland_desktop.h"
#include "tiptap_cases.h"

namespace desktop_tests {
namespace {

using namespace std::chrono_literals;

const std::string kChat = "MirvaneChat";
const std::string kBystander = "MirvaneBystander";
// An application that calls itself "mirvaneimpostor" on the accessibility
// bus while the compositor knows its window as "mirvanelookalike".
const std::string kImpostor = "MirvaneImpostor";
const std::string kLookalike = "MirvaneLookalike";

std::unique_ptr<ChatFixture> startImpostor(const TestDesktop& desktop) {
  auto impostor = startGtkChat(desktop, kLookalike, {"--log-keys", "--transcript", "2"});
  EXPECT_TRUE(impostor->command("prgname mirvaneimpostor"));
  return impostor;
}

struct WaylandCase {
  std::string name;
  std::vector<std::string> setup;
  std::optional<std::string> prompt;  // on XWayland's CLIPBOARD; none = copied natively
  std::string nativePrompt;           // with no prompt: copied by a Wayland client
  std::vector<std::string> args;
  Environment env;
  std::string word;
  int exitCode = 0;
  std::optional<std::string> submitted;
  std::optional<std::string> newChatVia;
  std::string stderrHas;                      // a phrase the one stderr line must hold
  std::optional<std::string> clipboardAfter;  // read after the sender exited
  size_t attachments = 0;                     // pastes the chat took as a file (TipTap page only)
};

// A run asked for the impostor, with its window in front, ends with no key
// and the line saying the compositor did not vouch for it.
WaylandCase impostorCase(const std::string& why) {
  return {.name = "a name only on the accessibility bus: no key, NO_EVENTS",
          .setup = {"mode empty"},
          .prompt = "not for this window",
          .word = "NO_EVENTS",
          .exitCode = 9,
          .stderrHas = why};
}

// The RemoteDesktop portal's interface version: restore tokens need 2.
unsigned portalVersion() {
  FILE* pipe = popen(
      "gdbus call --session --dest org.freedesktop.portal.Desktop "
      "--object-path /org/freedesktop/portal/desktop --method "
      "org.freedesktop.DBus.Properties.Get org.freedesktop.portal.RemoteDesktop version "
      "2>/dev/null",
      "r");
  if (!pipe) return 0;
  char line[256] = {};
  const bool read = fgets(line, sizeof line, pipe) != nullptr;
  pclose(pipe);
  unsigned version = 0;
  return read && std::sscanf(line, "(<uint32 %u>,)", &version) == 1 ? version : 0;
}

// The Wayland clipboard through wl-paste, an independent client.
std::optional<std::string> waylandClipboardText() {
  FILE* pipe = popen("timeout 10 wl-paste -n -t 'text/plain;charset=utf-8' 2>/dev/null", "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
  return pclose(pipe) == 0 ? std::optional<std::string>(text) : std::nullopt;
}

class WaylandStage {
 public:
  WaylandStage(TestDesktop& desktop, ChatFixture& chat, std::string target)
      : desktopDir_(desktop.dir()),
        dialogs_(desktop.dir() / "portal-dialogs.jsonl"),
        chat_(chat),
        target_(std::move(target)),
        xwayland_(desktop.env().count("DISPLAY") > 0) {}

  // Runs one case and returns its wall time.
  std::chrono::milliseconds run(const WaylandCase& c, ChatFixture* bystander = nullptr) {
    SCOPED_TRACE(c.name);
    for (const auto& line : c.setup) EXPECT_TRUE(chat_.command(line)) << line;
    if (c.prompt) {
      EXPECT_TRUE(putOnClipboard(*c.prompt));
    } else {
      EXPECT_TRUE(chat_.command("copy " + c.nativePrompt));
      EXPECT_TRUE(clipboardSettles(c.nativePrompt));
    }
    const size_t submitsBefore = chat_.log().count("submit");
    const size_t keysBefore = chat_.log().count("key");
    const size_t newChatsBefore = chat_.log().count("newchat");
    const size_t attachmentsBefore = chat_.log().count("attachment");
    if (bystander) bystander->log().clear();
    auto env = c.env;
    env.emplace("MIRVANE_TARGET", target_);

    const auto start = std::chrono::steady_clock::now();
    const SenderRun run = runSender(c.args, env);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);

    EXPECT_EQ(run.out, c.word + "\n");
    if (run.out != c.word + "\n") printDesktopLogs();
    EXPECT_EQ(run.resultFile, c.word);
    EXPECT_EQ(run.exitCode, c.exitCode);
    if (c.stderrHas.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_NE(run.err.find(c.stderrHas), std::string::npos) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    if (c.submitted) {
      EXPECT_TRUE(chat_.log().waitFor("submit", submitsBefore + 1, 5s)) << "nothing submitted";
      const auto submitted = chat_.log().eventsOfKind("submit");
      if (!submitted.empty()) {
        EXPECT_EQ(submitted.back().value("text", ""), *c.submitted);
      }
      // The Return that sent it came as a key event (the portal's keyboard),
      // not as an accessibility action (fixtures that log keys tell).
      if (logsKeys_) {
        bool returnKey = false;
        const auto keys = chat_.log().eventsOfKind("key");
        for (size_t i = keysBefore; i < keys.size(); ++i) {
          returnKey = returnKey || keys[i].value("keyval", "") == "Return";
        }
        EXPECT_TRUE(returnKey) << "no Return key event reached the window";
      }
    }
    std::this_thread::sleep_for(150ms);  // a stray Return would arrive by now
    EXPECT_EQ(chat_.log().count("submit"), submitsBefore + (c.submitted ? 1 : 0));
    EXPECT_EQ(chat_.log().count("attachment"), attachmentsBefore + c.attachments);
    const auto newChats = chat_.log().eventsOfKind("newchat");
    EXPECT_EQ(newChats.size(), newChatsBefore + (c.newChatVia ? 1 : 0));
    if (c.newChatVia && newChats.size() > newChatsBefore) {
      EXPECT_EQ(newChats.back().value("via", ""), *c.newChatVia);
    }
    if (bystander) {
      EXPECT_EQ(bystander->log().count("key"), 0u) << "a key reached the bystander";
    }
    if (c.clipboardAfter) {
      EXPECT_EQ(readClipboard().value_or("(nothing)"), *c.clipboardAfter);
    }
    return took;
  }

  // With XWayland the clipboard is read and written from the X11 side
  // (xclip), which the compositor bridges: wl-copy and wl-paste on GNOME
  // borrow the keyboard focus with a window of their own, which would
  // disturb the window under test.
  bool putOnClipboard(const std::string& text) {
    if (xwayland_) return desktop_tests::putOnClipboard(text);
    // An explicit type: KWin otherwise offers one that GTK does not paste.
    // In the foreground, so the stage owns the process that serves the text
    // (the next copy replaces it).
    copier_ =
        Child({"wl-copy", "--foreground", "--type", "text/plain;charset=utf-8", text}, false, "");
    return clipboardSettles(text);
  }
  std::optional<std::string> readClipboard() const {
    return xwayland_ ? clipboardText() : waylandClipboardText();
  }
  bool clipboardSettles(const std::string& text) const {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (readClipboard() == text) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // What the portal, its stand-in user and the compositor said, for a run
  // that ended with the wrong word: the last lines of each log.
  void printDesktopLogs() const {
    for (const char* name : {"dbus.log", "approver.log", "portal-dialogs.jsonl", "mutter.log"}) {
      const std::string text = readFile(desktopDir_ / name);
      size_t from = text.size();
      for (int lines = 0; lines <= 30 && from > 0;) {
        if (text[--from] == '\n') ++lines;
      }
      std::printf("--- the desktop's %s, its end:\n%s\n", name, text.substr(from).c_str());
    }
  }

  size_t dialogsShown() const { return dialogs_.count("approved"); }
  void logsKeys(bool logs) { logsKeys_ = logs; }

 private:
  std::filesystem::path desktopDir_;
  EventLog dialogs_;
  ChatFixture& chat_;
  std::string target_;
  bool xwayland_;
  bool logsKeys_ = true;
  Child copier_;  // wl-copy serving the prompt on the Wayland clipboard
};

void printRunTimes(const std::vector<std::pair<std::string, std::chrono::milliseconds>>& runs) {
  for (const auto& [name, took] : runs) {
    std::printf("whole run on Wayland (%s): %lld ms, the portal dialog answered within it\n",
                name.c_str(), static_cast<long long>(took.count()));
  }
}

// A case of the TipTap table as run here: the sender with no MIRVANE_TARGET,
// as a user runs it; a check's one stderr line names the way keys go.
WaylandCase waylandCaseOf(const TipTapCase& t, const std::string& keysLine) {
  const bool check = t.args == std::vector<std::string>{"--check"};
  return {.name = t.name,
          .setup = t.setup,
          .prompt = t.prompt,
          .args = t.args,
          .env = {{"MIRVANE_TARGET", std::nullopt}},
          .word = t.word,
          .exitCode = t.exitCode,
          .submitted = t.submitted,
          .stderrHas = check ? keysLine : t.errHas,
          .attachments = t.attachments};
}

// Whether the process has a window on XWayland (one that is not a native
// Wayland client's): the X server's client list and each window's pid.
bool hasXWaylandWindow(pid_t pid) {
  FILE* pipe = popen(
      "for w in $(xprop -root _NET_CLIENT_LIST 2>/dev/null | "
      "sed -n 's/.*# //p' | tr -d ,); do xprop -id \"$w\" _NET_WM_PID; done "
      "2>/dev/null",
      "r");
  if (!pipe) return false;
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out.find("= " + std::to_string(pid) + "\n") != std::string::npos;
}

// The chat application as installed (startCherryStudio), started as a user
// starts it on a Wayland session: Chromium then runs as a native Wayland
// client by itself, as Electron does.
std::unique_ptr<ChatFixture> startCherryOnWayland(const TestDesktop& desktop,
                                                  desktop::wayland::WaylandDesktop& backend,
                                                  bool tiptap) {
  auto chat = startCherryStudio(desktop, {.tiptap = tiptap});
  EXPECT_TRUE(chat->log().waitFor("loaded", 1, 30s)) << "the page did not load";
  if (!chat->waitReady(backend, kCherryId)) {
    ADD_FAILURE() << "the application never appeared on the accessibility bus";
    return nullptr;
  }
  EXPECT_FALSE(hasXWaylandWindow(chat->pid())) << "Chromium runs on XWayland, not natively";
  return chat;
}

TEST(SenderWayland, EndToEnd) {
  TestDesktop desktop(TestDesktop::Kind::Wayland);
  ASSERT_TRUE(desktop.started()) << "the Wayland test desktop did not start";
  if (!desktop.env().count("DISPLAY")) {
    std::printf("no XWayland on this test desktop: the Wayland clipboard alone\n");
  }
  setenv("GDK_BACKEND", "wayland", 1);
  desktop::wayland::WaylandDesktop backend;
  ASSERT_TRUE(backend.isProcessTrusted());
  auto chat = startGtkChat(desktop, kChat, {"--log-keys", "--transcript", "50"});
  ASSERT_TRUE(chat->waitReady(backend, kChat));
  WaylandStage stage(desktop, *chat, kChat);

  const std::string prompt = "Summarise the thread above, please 🙏 请总结";
  const std::string nativePrompt = "copied in a Wayland window 🍒";
  std::vector<std::pair<std::string, std::chrono::milliseconds>> okRuns;

  const WaylandCase inFront[] = {
      {.name = "check on Wayland",
       .setup = {"mode empty"},
       .prompt = prompt,
       .args = {"--check"},
       .word = "CHECK trusted=1 front=" + kChat + " composer=EMPTY",
       .stderrHas = "keys: portal"},
      {.name = "OK into an empty composer",
       .setup = {"mode empty"},
       .prompt = prompt,
       .word = "OK",
       .submitted = prompt},
      {.name = "draft kept, prompt appended",
       .setup = {"mode draft my draft 草稿"},
       .prompt = prompt,
       .word = "OK_DRAFT_APPENDED",
       .submitted = "my draft 草稿\n\n" + prompt,
       .clipboardAfter = "my draft 草稿\n\n" + prompt},
      {.name = "handoff presses the New chat button",
       .setup = {"mode draft old draft", "button on"},
       .prompt = prompt,
       .args = {"--handoff"},
       .word = "OK",
       .submitted = prompt,
       .newChatVia = "button"},
      {.name = "handoff without a button sends Ctrl+N through the portal",
       .setup = {"mode draft old draft", "button off"},
       .prompt = prompt,
       .args = {"--handoff"},
       .word = "OK",
       .submitted = prompt,
       .newChatVia = "ctrl+n"},
      {.name = "a prompt copied in a native Wayland window",
       .setup = {"mode empty"},
       .nativePrompt = nativePrompt,
       .word = "OK",
       .submitted = nativePrompt},
      {.name = "target not running",
       .setup = {"mode empty"},
       .prompt = prompt,
       .env = {{"MIRVANE_TARGET", "NoSuchChatApplication"}},
       .word = "NO_CHERRY",
       .exitCode = 3,
       .stderrHas = "carries any of the names NoSuchChatApplication"},
      // Last of these: wl-paste, which the sender falls back to here, borrows
      // the focus with a window of its own.
      {.name = "no XWayland: the Wayland clipboard alone",
       .setup = {"mode empty"},
       .nativePrompt = nativePrompt,
       .env = {{"DISPLAY", std::nullopt}, {"XAUTHORITY", std::nullopt}},
       .word = "OK",
       .submitted = nativePrompt},
  };
  for (const auto& c : inFront) {
    const size_t dialogsBefore = stage.dialogsShown();
    const auto took = stage.run(c);
    const size_t dialogs = stage.dialogsShown() - dialogsBefore;
    // Only a run that types asks for the portal's keyboard.
    if (!c.submitted) {
      EXPECT_EQ(dialogs, 0u) << c.name;
    }
    if (c.submitted) {
      EXPECT_LE(dialogs, 1u) << c.name;
    }
    if (c.word == "OK" && c.args.empty()) okRuns.emplace_back(c.name, took);
  }

  // Where the portal remembers an approval, the token kept by the first
  // approved run spares every later run the dialog.
  if (portalVersion() >= 2) {
    const size_t dialogsBefore = stage.dialogsShown();
    stage.run({.name = "the kept token: no dialog",
               .setup = {"mode empty"},
               .prompt = prompt,
               .word = "OK",
               .submitted = prompt});
    EXPECT_EQ(stage.dialogsShown(), dialogsBefore);
  } else {
    std::printf(
        "RemoteDesktop portal version %u here: it keeps no approval, every run that "
        "types shows the dialog\n",
        portalVersion());
  }

  // A window opened later takes the front, and nothing can give it back to
  // the target on Wayland: the run withholds every key and says why.
  auto bystander = startGtkChat(desktop, kBystander, {"--log-keys", "--transcript", "2"});
  ASSERT_TRUE(bystander->waitReady(backend, kBystander));
  const auto frontDeadline = std::chrono::steady_clock::now() + 5s;
  while (backend.frontmostApplicationId() != kBystander &&
         std::chrono::steady_clock::now() < frontDeadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(backend.frontmostApplicationId().value_or("-"), kBystander);
  // Wayland has no window class: an application other than the target is
  // named by its toolkit's program name (the fixture's is in lower case).
  stage.run({.name = "check reports the other application in front",
             .setup = {"mode empty"},
             .prompt = prompt,
             .args = {"--check"},
             .word = "CHECK trusted=1 front=mirvanebystander composer=EMPTY",
             .stderrHas = "keys: portal"},
            bystander.get());
  stage.run({.name = "another application in front: no key, NO_EVENTS",
             .setup = {"mode empty"},
             .prompt = prompt,
             .word = "NO_EVENTS",
             .exitCode = 9,
             .stderrHas = "not active"},
            bystander.get());

  printRunTimes(okRuns);
}

// What a shell command prints (standard output and error).
std::string outputOf(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return {};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// gdbus asking the shell to press a key.
const std::string kGdbusKey =
    "call --session --dest org.zembrad.MirvaneSend.Shell --object-path "
    "/org/zembrad/MirvaneSend/Shell --method org.zembrad.MirvaneSend.Shell1.Key v true";

// The shell's answer to a caller that is not the sender: gdbus's own
// executable asks to press a key.
std::string callAsAnotherProgram() { return outputOf("gdbus " + kGdbusKey); }

// The same from gdbus shown under the sender's path: bind-mounted over it
// in a mount namespace of its own, so its /proc/PID/exe names the sender.
// Empty where no mount namespace can be had.
std::string callUnderTheSendersPath() {
  if (std::system("unshare -m true 2>/dev/null") != 0) return {};
  return outputOf("unshare -m sh -c 'mount --bind /usr/bin/gdbus \"$0\" && exec \"$0\" " +
                  kGdbusKey + "' " + MIRVANE_SEND_PATH);
}

bool setOverview(bool shown) {
  const std::string command =
      std::string(
          "gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell "
          "--method org.freedesktop.DBus.Properties.Set org.gnome.Shell OverviewActive "
          "'<") +
      (shown ? "true" : "false") + ">' >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool lockScreen() {
  return std::system(
             "gdbus call --session --dest org.gnome.ScreenSaver --object-path "
             "/org/gnome/ScreenSaver --method org.gnome.ScreenSaver.Lock "
             ">/dev/null 2>&1") == 0;
}

// The shell's word on a key press asked for by this test (which the test
// desktop's extension answers too); "pressed" when it went out.
std::string pressThroughShell(desktop::wayland::ShellExtension& shell) {
  std::string why;
  if (!shell.keysym(0xff0d, true, why)) return why;
  shell.keysym(0xff0d, false, why);
  return "pressed";
}

// On GNOME Shell with the sender's extension: the chat window is brought
// from behind another window, keys come from the shell, and the portal's
// dialog never shows.
TEST(SenderGnome, EndToEnd) {
  using desktop::wayland::ShellExtension;
  TestDesktop desktop(TestDesktop::Kind::GnomeShell);
  ASSERT_TRUE(desktop.started()) << "the GNOME Shell test desktop did not start";
  setenv("GDK_BACKEND", "wayland", 1);
  desktop::wayland::WaylandDesktop backend;
  ASSERT_TRUE(backend.isProcessTrusted());
  ShellExtension::Presence presence;
  std::string why;
  auto shell = ShellExtension::find(desktop.env().at("DBUS_SESSION_BUS_ADDRESS"), presence, why);
  ASSERT_TRUE(shell) << why;

  auto chat = startGtkChat(desktop, kChat, {"--log-keys", "--transcript", "50"});
  ASSERT_TRUE(chat->waitReady(backend, kChat));
  auto bystander = startGtkChat(desktop, kBystander, {"--log-keys", "--transcript", "2"});
  ASSERT_TRUE(bystander->waitReady(backend, kBystander));
  // The shell's own word on which process shows a window of the target's
  // names, whatever the accessibility bus says (an application started
  // with accessibility off is not on it).
  EXPECT_EQ(shell->windowOwner({"NoSuchChatApplication", kChat}), chat->pid());
  EXPECT_EQ(shell->windowOwner({"NoSuchChatApplication"}), 0);
  WaylandStage stage(desktop, *chat, kChat);

  // Puts the bystander in front of the chat window, as the user's terminal
  // or editor would be when the hotkey is pressed.
  // (The in-process backend names it as last asked for, or by its program.)
  // An XWayland window that loses the focus to a native one may go on
  // reporting itself active over AT-SPI for a while; with one on the desktop
  // the shell's word (it answers once the bystander holds the focus) counts.
  auto bystanderInFront = [&](bool xwaylandWindowAround = false) {
    std::string refused;
    EXPECT_TRUE(shell->activate({kBystander}, bystander->pid(), 3s, refused)) << refused;
    if (xwaylandWindowAround) return;
    const auto inFront = [&] {
      const std::string front = backend.frontmostApplicationId().value_or("-");
      return strcasecmp(front.c_str(), kBystander.c_str()) == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!inFront() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(inFront()) << backend.frontmostApplicationId().value_or("-");
  };

  const std::string prompt = "Summarise the thread above, please 🙏 请总结";
  std::vector<std::pair<std::string, std::chrono::milliseconds>> okRuns;
  const WaylandCase fromBehind[] = {
      {.name = "check names the extension as the way keys go",
       .setup = {"mode empty"},
       .prompt = prompt,
       .args = {"--check"},
       .word = "CHECK trusted=1 front=mirvanebystander composer=EMPTY",
       .stderrHas = "keys: extension"},
      {.name = "from behind another window: OK",
       .setup = {"mode empty"},
       .prompt = prompt,
       .word = "OK",
       .submitted = prompt},
      {.name = "from behind: draft kept, prompt appended",
       .setup = {"mode draft my draft 草稿"},
       .prompt = prompt,
       .word = "OK_DRAFT_APPENDED",
       .submitted = "my draft 草稿\n\n" + prompt,
       .clipboardAfter = "my draft 草稿\n\n" + prompt},
      {.name = "from behind: handoff presses the New chat button",
       .setup = {"mode draft old draft", "button on"},
       .prompt = prompt,
       .args = {"--handoff"},
       .word = "OK",
       .submitted = prompt,
       .newChatVia = "button"},
      {.name = "from behind: handoff without a button sends Ctrl+N through the shell",
       .setup = {"mode draft old draft", "button off"},
       .prompt = prompt,
       .args = {"--handoff"},
       .word = "OK",
       .submitted = prompt,
       .newChatVia = "ctrl+n"},
  };
  for (const auto& c : fromBehind) {
    bystanderInFront();
    const auto took = stage.run(c, bystander.get());
    if (c.word == "OK" && c.args.empty()) okRuns.emplace_back(c.name, took);
  }

  // The shell brings forward only a window that it sees carry the names
  // and belong to the process asked for: a program calling itself by the
  // chat's name on the accessibility bus moves no window of the chat's.
  bystanderInFront();
  EXPECT_FALSE(shell->activate({kChat}, bystander->pid(), 3s, why));
  EXPECT_EQ(why, "no window of process " + std::to_string(bystander->pid()) +
                     " carries any of these names");
  // Keys go only into the window the same caller brought forward last, and
  // only while it holds the focus: another program took the focus since.
  ASSERT_TRUE(shell->activate({kChat}, chat->pid(), 3s, why)) << why;
  auto otherCaller =
      ShellExtension::find(desktop.env().at("DBUS_SESSION_BUS_ADDRESS"), presence, why);
  ASSERT_TRUE(otherCaller) << why;
  ASSERT_TRUE(otherCaller->activate({kBystander}, bystander->pid(), 3s, why)) << why;
  bystander->log().clear();
  EXPECT_EQ(pressThroughShell(*shell), "the window brought forward no longer has the focus");
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(bystander->log().count("key"), 0u);
  {
    auto impostor = startImpostor(desktop);
    ASSERT_TRUE(impostor->waitReady(backend, kImpostor));
    ASSERT_TRUE(shell->activate({kLookalike}, impostor->pid(), 3s, why)) << why;
    WaylandStage impostorStage(desktop, *impostor, kImpostor);
    impostorStage.run(
        impostorCase("mirvane-send: the target's window is not active; GNOME Shell "
                     "answered: no window of process " +
                     std::to_string(impostor->pid()) + " carries any of these names\n"));
    EXPECT_EQ(impostor->log().count("key"), 0u);
  }

  // The overview holds the keyboard: the shell presses nothing, and a run
  // hides the overview before it activates the chat window.
  ASSERT_TRUE(setOverview(true));
  std::this_thread::sleep_for(500ms);

  chat->log().clear();
  EXPECT_EQ(pressThroughShell(*shell), "the overview holds the keyboard");
  stage.run({.name = "the overview is hidden first: OK",
             .setup = {"mode empty"},
             .prompt = prompt,
             .word = "OK",
             .submitted = prompt});

  // A program other than the sender is refused, and presses nothing: also
  // one that shows the sender's path as its executable, and one that passed
  // the check and then ran another program on the same connection (the
  // check is of the very file, on every call).
  chat->log().clear();
  EXPECT_NE(callAsAnotherProgram().find("NotSender"), std::string::npos);
  if (const std::string answer = callUnderTheSendersPath(); !answer.empty()) {
    EXPECT_NE(answer.find("NotSender"), std::string::npos) << answer;
  } else {
    std::printf("no mount namespace here: the case of the sender's path shown did not run\n");
  }
  EXPECT_EQ(outputOf(std::string(PASS_THEN_EXEC_PATH) + " /usr/bin/python3 " + DESKTOP_TESTS_DIR +
                     "/shell_key_on_fd3.py"),
            "ping answered\nrefused org.zembrad.MirvaneSend.Shell.Error.NotSender\n");
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(chat->log().count("key"), 0u);

  // The chat application as an XWayland window behind a native one: the
  // shell brings it forward too.
  std::unique_ptr<ChatFixture> xchat;
  std::optional<WaylandStage> xstage;
  if (desktop.env().count("DISPLAY")) {
    setenv("GDK_BACKEND", "x11", 1);
    xchat = startGtkChat(desktop, "MirvaneXChat", {"--log-keys", "--transcript", "5"});
    setenv("GDK_BACKEND", "wayland", 1);
    ASSERT_TRUE(xchat->waitReady(backend, "MirvaneXChat"));
    xstage.emplace(desktop, *xchat, "MirvaneXChat");
    bystanderInFront(true);
    xstage->run({.name = "an XWayland chat window from behind: OK",
                 .setup = {"mode empty"},
                 .prompt = prompt,
                 .word = "OK",
                 .submitted = prompt},
                bystander.get());
  } else {
    std::printf("no XWayland on this test desktop: the XWayland case did not run\n");
  }

  // The lock screen holds the keyboard: nothing is pressed, and a run ends
  // without a key (last: the test cannot unlock). Which window was in front
  // does not matter here.
  ASSERT_TRUE(lockScreen());
  std::this_thread::sleep_for(1s);
  chat->log().clear();
  EXPECT_EQ(pressThroughShell(*shell), "the lock screen holds the keyboard");
  const std::string lockedLine =
      "mirvane-send: the target's window is not active; GNOME Shell answered: the screen is "
      "locked\n";
  stage.run({.name = "the lock screen: no key, NO_EVENTS",
             .setup = {"mode empty"},
             .prompt = prompt,
             .word = "NO_EVENTS",
             .exitCode = 9,
             .stderrHas = lockedLine},
            bystander.get());
  EXPECT_EQ(chat->log().count("key"), 0u);
  if (xstage) {
    xchat->log().clear();
    xstage->run({.name = "an XWayland target behind the lock screen: no key, the shell's reason",
                 .setup = {"mode empty"},
                 .prompt = prompt,
                 .word = "NO_EVENTS",
                 .exitCode = 9,
                 .stderrHas = lockedLine},
                bystander.get());
    EXPECT_EQ(xchat->log().count("key"), 0u);
  }

  EXPECT_EQ(stage.dialogsShown(), 0u) << "the portal's dialog showed";
  for (const auto& [name, took] : okRuns) {
    std::printf("whole run on GNOME Shell with the extension (%s): %lld ms\n", name.c_str(),
                static_cast<long long>(took.count()));
  }
}

// The chat application on the textarea page as a native Wayland client on
// GNOME Shell, keys from the shell's extension; started once, as a user
// starts it, with the session's accessibility switch on.
TEST(SenderWaylandChromium, EndToEnd) {
  using desktop::wayland::ShellExtension;
  TestDesktop desktop(TestDesktop::Kind::GnomeShell);
  ASSERT_TRUE(desktop.started()) << "the GNOME Shell test desktop did not start";
  desktop::wayland::WaylandDesktop backend;
  ASSERT_TRUE(backend.isProcessTrusted());
  ShellExtension::Presence presence;
  std::string why;
  auto shell = ShellExtension::find(desktop.env().at("DBUS_SESSION_BUS_ADDRESS"), presence, why);
  ASSERT_TRUE(shell) << why;
  auto web = startCherryOnWayland(desktop, backend, false);
  ASSERT_TRUE(web);
  WaylandStage webStage(desktop, *web, kCherryId);
  webStage.logsKeys(false);
  const std::string webPrompt = "Explain this diff 🍒 请解释";
  const Environment asUsers = {{"MIRVANE_TARGET", std::nullopt}};
  const WaylandCase webCases[] = {
      {.name = "Chromium on Wayland: check",
       .setup = {"mode draft a draft"},
       .prompt = webPrompt,
       .args = {"--check"},
       .env = asUsers,
       .word = "CHECK trusted=1 front=" + kCherryId + " composer=DRAFT",
       .stderrHas = "keys: extension"},
      {.name = "Chromium on Wayland: OK",
       .setup = {"mode empty"},
       .prompt = webPrompt,
       .env = asUsers,
       .word = "OK",
       .submitted = webPrompt},
      {.name = "Chromium on Wayland: draft appended",
       .setup = {"mode draft web draft 草稿"},
       .prompt = webPrompt,
       .env = asUsers,
       .word = "OK_DRAFT_APPENDED",
       .submitted = "web draft 草稿\n\n" + webPrompt,
       .clipboardAfter = "web draft 草稿\n\n" + webPrompt},
  };
  std::vector<std::pair<std::string, std::chrono::milliseconds>> okRuns;
  for (const auto& c : webCases) {
    // The chat window in front, as after the user's click into it.
    ASSERT_TRUE(shell->activate({kCherryId, kCherryExecutable}, web->pid(), 3s, why)) << why;
    const auto took = webStage.run(c);
    if (c.word == "OK") okRuns.emplace_back(c.name, took);
  }
  printRunTimes(okRuns);
}

// The chat application's own composer (a TipTap editor) on GNOME Shell, as
// a native Wayland client; before each run another window takes the front,
// as when the user presses the hotkey from their editor.
TEST(SenderTipTapGnome, EndToEnd) {
  using desktop::wayland::ShellExtension;
  TestDesktop desktop(TestDesktop::Kind::GnomeShell);
  ASSERT_TRUE(desktop.started()) << "the GNOME Shell test desktop did not start";
  setenv("GDK_BACKEND", "wayland", 1);
  desktop::wayland::WaylandDesktop backend;
  ASSERT_TRUE(backend.isProcessTrusted());
  ShellExtension::Presence presence;
  std::string why;
  auto shell = ShellExtension::find(desktop.env().at("DBUS_SESSION_BUS_ADDRESS"), presence, why);
  ASSERT_TRUE(shell) << why;
  auto bystander = startGtkChat(desktop, kBystander, {"--log-keys", "--transcript", "2"});
  ASSERT_TRUE(bystander->waitReady(backend, kBystander));
  auto chat = startCherryOnWayland(desktop, backend, true);
  ASSERT_TRUE(chat);
  WaylandStage stage(desktop, *chat, kCherryId);
  stage.logsKeys(false);
  for (const TipTapCase& t : tiptapCases("mirvanebystander")) {
    EXPECT_TRUE(shell->activate({kBystander}, bystander->pid(), 3s, why)) << why;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (strcasecmp(backend.frontmostApplicationId().value_or("-").c_str(), kBystander.c_str()) !=
               0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    stage.run(waylandCaseOf(t, "keys: extension"), bystander.get());
  }
}

// The windows KWin mapped on the test desktop (its window watch logs each
// one) that belong to none of `ours`: the portal's dialogs apart, any other
// window of the desktop's.
struct DesktopWindows {
  std::vector<std::string> portalDialogs;
  std::vector<std::string> others;
};
DesktopWindows desktopWindows(const TestDesktop& desktop, const std::set<pid_t>& ours) {
  DesktopWindows seen;
  std::ifstream log(desktop.dir() / "kwin.log");
  const std::string mark = "window-added ";
  std::string line;
  while (std::getline(log, line)) {
    const auto at = line.find(mark);
    if (at == std::string::npos) continue;
    const auto window = nlohmann::json::parse(line.substr(at + mark.size()), nullptr, false);
    if (!window.is_discarded() && ours.count(window.value("pid", 0))) continue;
    // The dialog's process is the portal's KDE backend (its window class is
    // whatever desktop file name the backend gives itself).
    std::error_code error;
    const bool portal = !window.is_discarded() &&
                        std::filesystem::read_symlink(
                            "/proc/" + std::to_string(window.value("pid", 0)) + "/exe", error)
                                .filename() == "xdg-desktop-portal-kde";
    (portal ? seen.portalDialogs : seen.others).push_back(line);
  }
  return seen;
}

// Waits until KWin has mapped a window of `pid` (its window watch logs it):
// an application is on the accessibility bus before its window is mapped,
// and KWin's script brings forward only a window KWin has.
bool kwinMapped(const TestDesktop& desktop, pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  do {
    std::ifstream log(desktop.dir() / "kwin.log");
    const std::string mark = "window-added ";
    std::string line;
    while (std::getline(log, line)) {
      const auto at = line.find(mark);
      if (at == std::string::npos) continue;
      const auto window = nlohmann::json::parse(line.substr(at + mark.size()), nullptr, false);
      if (!window.is_discarded() && window.value("pid", 0) == pid) return true;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// On a headless Plasma desktop (KWin): the chat window sits behind another
// native window, or is minimized; KWin's scripting brings it forward and the
// KDE RemoteDesktop portal types. Plasma 5.27's portal never asks; Plasma
// 6's asks once, on the first run that types (the stand-in user approves),
// and the kept restore token spares every later run the dialog.
TEST(SenderKWin, EndToEnd) {
  TestDesktop desktop(TestDesktop::Kind::KWin);
  ASSERT_TRUE(desktop.started()) << "the KWin test desktop did not start";
  setenv("GDK_BACKEND", "wayland", 1);
  desktop::wayland::WaylandDesktop backend;
  ASSERT_TRUE(backend.isProcessTrusted());
  auto chat = startGtkChat(desktop, kChat, {"--log-keys", "--transcript", "50"});
  ASSERT_TRUE(chat->waitReady(backend, kChat));
  auto bystander = startGtkChat(desktop, kBystander, {"--log-keys", "--transcript", "2"});
  ASSERT_TRUE(bystander->waitReady(backend, kBystander));
  ASSERT_TRUE(kwinMapped(desktop, chat->pid()) && kwinMapped(desktop, bystander->pid()));
  auto kwin = desktop::wayland::KWinScripting::find(desktop::sessionBusAddress());
  ASSERT_TRUE(kwin) << "no KWin scripting on the test desktop";
  WaylandStage stage(desktop, *chat, kChat);

  // KWin's own word on which process shows a window of the target's names,
  // whatever the accessibility bus says; nothing is brought forward.
  {
    desktop::wayland::KWinActivation activation;
    EXPECT_EQ(activation.windowOwner({"NoSuchChatApplication", kChat}), chat->pid());
    EXPECT_EQ(activation.windowOwner({"NoSuchChatApplication"}), std::nullopt);
  }

  // Before each run the other window takes the front again, as a user's
  // click on it would.
  const auto bystanderInFront = [&] {
    std::string why;
    const bool front =
        desktop::wayland::activateThroughKWin(*kwin, {kBystander}, bystander->pid(), why);
    EXPECT_TRUE(front) << why;
    EXPECT_FALSE(desktop::wayland::hasActiveWindow(chat->pid()));
  };

  // KWin's script brings forward only a window of the process asked for:
  // this test's process, which has no window, asking by the chat's name (as
  // a program calling itself so on the accessibility bus would) moves
  // nothing.
  {
    bystanderInFront();
    std::string why;
    EXPECT_FALSE(desktop::wayland::activateThroughKWin(*kwin, {kChat}, getpid(), why));
    EXPECT_FALSE(desktop::wayland::hasActiveWindow(chat->pid()));
  }

  // A script of ours still loaded under the name a sender that died with
  // the same process id once used does not stop the next one.
  {
    const auto stale = desktop.dir() / "stale.js";
    std::ofstream(stale) << "// left loaded by a sender that died\n";
    const std::string staleName = "mirvane-send-activate-" + std::to_string(getpid());
    const std::string loaded = outputOf(
        "gdbus call --session --dest org.kde.KWin --object-path /Scripting --method "
        "org.kde.kwin.Scripting.loadScript " +
        stale.string() + " " + staleName);
    ASSERT_TRUE(loaded.rfind("(", 0) == 0 && loaded.find("-1") == std::string::npos) << loaded;
    auto fresh = desktop::wayland::KWinScripting::find(desktop::sessionBusAddress());
    ASSERT_TRUE(fresh);
    bystanderInFront();
    std::string why;
    EXPECT_TRUE(desktop::wayland::activateThroughKWin(*fresh, {kChat}, chat->pid(), why)) << why;
    outputOf(
        "gdbus call --session --dest org.kde.KWin --object-path /Scripting --method "
        "org.kde.kwin.Scripting.unloadScript " +
        staleName);
  }

  const std::string prompt = "Summarise the thread above, please 🙏 请总结";
  const WaylandCase cases[] = {
      {.name = "check names the window in front and leaves it there",
       .setup = {"mode empty"},
       .prompt = prompt,
       .args = {"--check"},
       .word = "CHECK trusted=1 front=mirvanebystander composer=EMPTY",
       // Names the Plasma it found by KWin's version (5 on Debian 12, 6 on 13).
       .stderrHas = "keys: portal (the desktop's RemoteDesktop portal), with KWin's scripting "
                    "to bring the target's window forward (Plasma "},
      {.name = "from behind another window: OK",
       .setup = {"mode empty"},
       .prompt = prompt,
       .word = "OK",
       .submitted = prompt},
      {.name = "from behind, draft kept, prompt appended",
       .setup = {"mode draft my draft 草稿"},
       .prompt = prompt,
       .word = "OK_DRAFT_APPENDED",
       .submitted = "my draft 草稿\n\n" + prompt,
       .clipboardAfter = "my draft 草稿\n\n" + prompt},
      {.name = "from behind, handoff presses the New chat button",
       .setup = {"mode draft old draft", "button on"},
       .prompt = prompt,
       .args = {"--handoff"},
       .word = "OK",
       .submitted = prompt,
       .newChatVia = "button"},
      {.name = "a minimized target: OK",
       .setup = {"mode empty", "minimize"},
       .prompt = prompt,
       .word = "OK",
       .submitted = prompt},
  };
  std::vector<std::pair<std::string, std::chrono::milliseconds>> okRuns;
  bool typedBefore = false;
  size_t dialogsBefore = 0;
  for (const auto& c : cases) {
    bystanderInFront();
    const auto took = stage.run(c, bystander.get());
    if (c.word == "OK" && c.args.empty()) okRuns.emplace_back(c.name, took);
    if (c.args.empty()) {
      EXPECT_TRUE(desktop::wayland::hasActiveWindow(chat->pid())) << c.name;
    } else if (c.args == std::vector<std::string>{"--check"}) {
      EXPECT_FALSE(desktop::wayland::hasActiveWindow(chat->pid())) << c.name;
    }
    const DesktopWindows seen = desktopWindows(desktop, {chat->pid(), bystander->pid()});
    EXPECT_EQ(seen.others, std::vector<std::string>{})
        << c.name << ": a window of the desktop's showed up";
    // The one dialog ever comes with the first run that types.
    const size_t dialogs = seen.portalDialogs.size();
    EXPECT_EQ(dialogs, dialogsBefore + (!typedBefore && c.submitted && dialogs > 0 ? 1 : 0))
        << c.name << ": " << dialogs << " portal dialog(s) by now";
    EXPECT_EQ(stage.dialogsShown(), dialogs) << c.name << ": a dialog nobody approved";
    typedBefore = typedBefore || c.submitted.has_value();
    dialogsBefore = dialogs;
  }
  EXPECT_LE(dialogsBefore, 1u) << "the portal asked more than once";
  if (dialogsBefore == 1) {
    // The approval lives on as the portal's restore token, the sender's to keep.
    EXPECT_TRUE(
        std::filesystem::exists(desktop.dir() / "state" / "mirvane-send" / "portal-restore-token"));
  }
  std::printf("portal dialogs on KWin: %zu\n", dialogsBefore);
  for (const auto& [name, took] : okRuns) {
    std::printf("whole run on KWin (%s): %lld ms\n", name.c_str(),
                static_cast<long long>(took.count()));
  }

  // Last (its window is not one of the two the checks above expect).
  auto impostor = startImpostor(desktop);
  ASSERT_TRUE(impostor->waitReady(backend, kImpostor));
  ASSERT_TRUE(kwinMapped(desktop, impostor->pid()));
  std::string why;
  ASSERT_TRUE(desktop::wayland::activateThroughKWin(*kwin, {kLookalike}, impostor->pid(), why))
      << why;
  WaylandStage impostorStage(desktop, *impostor, kImpostor);
  impostorStage.run(
      impostorCase("mirvane-send: the target's window is not active: KWin sees no "
                   "window of the target's process carrying any of its names\n"));
  EXPECT_EQ(impostor->log().count("key"), 0u);
}

// A fresh Wayland desktop where no assistive tool ever ran: the chat
// application, started plainly as a native client, is on no accessibility
// bus. The compositor still sees its window, so the sender says what it says
// on X11 (what is off, what to do once), brings nothing forward, types
// nothing.
void accessibilityOffOnWayland(TestDesktop::Kind kind) {
  TestDesktop desktop(kind, false);
  ASSERT_TRUE(desktop.started()) << "the test desktop did not start";
  desktop::wayland::WaylandDesktop backend;
  ASSERT_TRUE(backend.isProcessTrusted());
  auto chat = startCherryStudio(desktop, {});
  ASSERT_TRUE(chat->log().waitFor("loaded", 1, 30s)) << "the page did not load";
  std::this_thread::sleep_for(1s);
  ASSERT_FALSE(backend.applicationElement(chat->pid())) << "on the accessibility bus after all";
  const std::string line =
      "mirvane-send: the application (pid " + std::to_string(chat->pid()) +
      ") has a window but is not on the accessibility bus: accessibility is off in this "
      "session; switch it on once with 'mirvane-send --enable-accessibility', then restart the "
      "application once\n";
  const Environment asUsers = {{"MIRVANE_TARGET", std::nullopt}};
  // Ends before the prompt is read: no clipboard needed.
  const SenderRun sent = runSender({}, asUsers);
  EXPECT_EQ(sent.out, "NO_INPUT\n") << sent.err;
  EXPECT_EQ(sent.exitCode, 5);
  EXPECT_EQ(sent.err, line);
  const SenderRun checked = runSender({"--check"}, asUsers);
  EXPECT_EQ(checked.exitCode, 0) << checked.err;
  EXPECT_TRUE(checked.out.ends_with(" composer=NONE\n")) << checked.out;
  EXPECT_TRUE(checked.err.ends_with(line)) << checked.err;
  EXPECT_EQ(chat->log().count("key"), 0u);
  EXPECT_EQ(chat->log().count("submit"), 0u);
}

TEST(SenderWaylandAccessibilityOff, GnomeShell) {
  accessibilityOffOnWayland(TestDesktop::Kind::GnomeShell);
}

TEST(SenderWaylandAccessibilityOff, KWin) { accessibilityOffOnWayland(TestDesktop::Kind::KWin); }

// The chat application's own composer (a TipTap editor) on KWin, as a native
// Wayland client, from behind another window each time; keys from the
// desktop's RemoteDesktop portal.
TEST(SenderTipTapKWin, EndToEnd) {
  TestDesktop desktop(TestDesktop::Kind::KWin);
  ASSERT_TRUE(desktop.started()) << "the KWin test desktop did not start";
  setenv("GDK_BACKEND", "wayland", 1);
  desktop::wayland::WaylandDesktop backend;
  ASSERT_TRUE(backend.isProcessTrusted());
  auto bystander = startGtkChat(desktop, kBystander, {"--log-keys", "--transcript", "2"});
  ASSERT_TRUE(bystander->waitReady(backend, kBystander));
  auto chat = startCherryOnWayland(desktop, backend, true);
  ASSERT_TRUE(chat);
  ASSERT_TRUE(kwinMapped(desktop, chat->pid()) && kwinMapped(desktop, bystander->pid()));
  auto kwin = desktop::wayland::KWinScripting::find(desktop::sessionBusAddress());
  ASSERT_TRUE(kwin) << "no KWin scripting on the test desktop";
  WaylandStage stage(desktop, *chat, kCherryId);
  stage.logsKeys(false);
  for (const TipTapCase& t : tiptapCases("mirvanebystander")) {
    std::string why;
    EXPECT_TRUE(desktop::wayland::activateThroughKWin(*kwin, {kBystander}, bystander->pid(), why))
        << why;
    stage.run(waylandCaseOf(t, "keys: portal"), bystander.get());
  }
}

}  // namespace
}  // namespace desktop_tests
