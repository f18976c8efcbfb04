#include "chat_fixtures.h"

#include <fstream>
#include <thread>

namespace desktop_tests {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool ChatFixture::command(const std::string& line) {
  const size_t before = log_.count("ready");
  return send(line) && log_.waitFor("ready", before + 1, 10s);
}

bool ChatFixture::waitReady(desktop::Desktop& backend, const std::string& wmClass) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto pids = backend.runningApplications(wmClass);
    if (!pids.empty() && pids[0] == pid() && backend.applicationElement(pid())) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

bool ChatFixture::waitWindow(desktop::Desktop& backend, const std::string& wmClass) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    const auto pids = backend.runningApplications(wmClass);
    if (!pids.empty() && pids[0] == pid()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::string stringOf(const std::optional<desktop::AttributeValue>& value) {
  const auto* s = value ? std::get_if<std::string>(&*value) : nullptr;
  return s ? *s : "";
}

void walkRoles(desktop::Desktop& d, const desktop::UIElement& root,
               const std::set<std::string>& roles, std::vector<desktop::UIElement>& out) {
  if (roles.count(stringOf(d.copyAttribute(root, "AXRole")))) out.push_back(root);
  const auto children = d.copyAttribute(root, "AXChildren");
  const auto* list = children ? std::get_if<std::vector<desktop::UIElement>>(&*children) : nullptr;
  if (!list) return;
  for (const auto& child : *list) walkRoles(d, child, roles, out);
}

namespace {

class GtkChat : public ChatFixture {
 public:
  GtkChat(const TestDesktop& desktop, const std::string& wmClass,
          const std::vector<std::string>& extraArgs)
      : ChatFixture(EventLog(desktop.dir() / (wmClass + ".jsonl"))) {
    std::vector<std::string> argv = {
        "/usr/bin/python3",   DESKTOP_TESTS_DIR "/gtk_chat.py", "--wm-class", wmClass, "--log",
        log().path().string()};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    process_ = Child(argv, true, (desktop.dir() / (wmClass + ".out")).string());
  }
  pid_t pid() const override { return process_.pid(); }

 protected:
  bool send(const std::string& line) override { return process_.sendLine(line); }

 private:
  Child process_;
};

// Which Chromium, on which page.
struct Browser {
  std::string program = "chromium";
  std::string pageDir;  // "" = web_chat.html
  // A kiosk window, else an application window ("--app"), which carries
  // the page's address as its app id on Wayland, where "--class" then
  // names nothing.
  bool kiosk = false;
};

// Chromium runs as an ordinary client (a headless one has no window to
// activate), on a page from a loopback server, with a fresh profile and no
// network traffic of its own.
class WebChat : public ChatFixture {
 public:
  WebChat(const TestDesktop& desktop, const std::string& wmClass,
          const std::vector<std::string>& extraArgs, const std::vector<std::string>& environment,
          const Browser& browser = {})
      : ChatFixture(EventLog(desktop.dir() / (wmClass + ".jsonl"))) {
    // A second start under the same class gets a fresh log and profile: the
    // first one's events must not count, and its profile may still be locked.
    static int starts = 0;
    const std::string start = std::to_string(++starts);
    log().clear();
    const auto serverOut = desktop.dir() / (wmClass + "-server-" + start + ".out");
    std::vector<std::string> serverArgv = {
        "/usr/bin/python3", DESKTOP_TESTS_DIR "/web_chat_server.py", log().path().string()};
    if (!browser.pageDir.empty()) serverArgv.push_back(browser.pageDir);
    server_ = Child(serverArgv, true, serverOut.string());
    std::string port;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (port.empty() && std::chrono::steady_clock::now() < deadline) {
      const std::string out = readFile(serverOut);
      if (out.find('\n') != std::string::npos) port = out.substr(0, out.find('\n'));
      std::this_thread::sleep_for(20ms);
    }
    profile_ = desktop.dir() / (wmClass + "-profile-" + start);
    fs::create_directories(profile_);
    // env replaces itself with Chromium: the pid stays Chromium's.
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), environment.begin(), environment.end());
    argv.insert(
        argv.end(),
        {browser.program, "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync",
         "--disable-default-apps", "--no-default-browser-check", "--password-store=basic",
         "--disable-dev-shm-usage", "--user-data-dir=" + profile_.string(), "--class=" + wmClass,
         "--window-position=0,0", "--window-size=1000,700"});
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    const std::string url = "http://127.0.0.1:" + port + "/";
    if (browser.kiosk) {
      argv.insert(argv.end(), {"--kiosk", url});
    } else {
      argv.push_back("--app=" + url);
    }
    browser_ = Child(argv, false, (desktop.dir() / (wmClass + "-" + start + ".out")).string());
    log().waitFor("loaded", 1, 30s);
  }
  pid_t pid() const override { return browser_.pid(); }

 protected:
  bool send(const std::string& line) override { return server_.sendLine(line); }

 private:
  Child server_;
  Child browser_;
  fs::path profile_;
};

// The desktop entry the application's package installs, in the desktop's
// own data folder.
void installDesktopEntry(const TestDesktop& desktop, const std::string& program) {
  const auto home = desktop.env().find("XDG_DATA_HOME");
  if (home == desktop.env().end()) return;
  const fs::path folder = fs::path(home->second) / "applications";
  fs::create_directories(folder);
  std::ofstream(folder / (kCherryId + ".desktop"))
      << "[Desktop Entry]\nName=Cherry Studio\nType=Application\nExec=" << program
      << " %U\nStartupWMClass=" << kCherryExecutable << "\nCategories=Utility;\n";
}

}  // namespace

std::unique_ptr<ChatFixture> startCherryStudio(const TestDesktop& desktop, const CherryStart& how) {
  const std::string program = CHERRY_STUDIO_DIR "/" + kCherryExecutable;
  installDesktopEntry(desktop, program);
  // Electron names its desktop entry to Chromium, which takes it for the
  // Wayland app id and the X window's class.
  std::vector<std::string> environment = {"CHROME_DESKTOP=" + kCherryId + ".desktop"};
  environment.insert(environment.end(), how.environment.begin(), how.environment.end());
  // The page alone in the window, as the application shows it, under the
  // application's class and app id ("--class"): a kiosk window, not an
  // "--app" one. On a Wayland session Chromium is a native Wayland client
  // by itself, as Electron is.
  return std::make_unique<WebChat>(desktop, kCherryExecutable, std::vector<std::string>{},
                                   environment,
                                   Browser{program, how.tiptap ? TIPTAP_CHAT_DIR : "", true});
}

std::unique_ptr<ChatFixture> startGtkChat(const TestDesktop& desktop, const std::string& wmClass,
                                          const std::vector<std::string>& extraArgs) {
  return std::make_unique<GtkChat>(desktop, wmClass, extraArgs);
}

std::unique_ptr<ChatFixture> startWebChat(const TestDesktop& desktop, const std::string& wmClass,
                                          const std::vector<std::string>& extraArgs,
                                          const std::vector<std::string>& environment) {
  return std::make_unique<WebChat>(desktop, wmClass, extraArgs, environment);
}

}  // namespace desktop_tests
