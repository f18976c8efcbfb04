// mirvane-send end to end with the target named the way a user on Linux
// names it: nothing set (the built-in reverse-DNS identifier must find the
// real application's window, classed "CherryStudio"), a GTK application id,
// a desktop entry that maps an identifier to a window class. Windows that
// only look alike are never taken. Without "--result" the word lands in the
// state folder.
#include <gtest/gtest.h>

#include <fstream>

#include "sender_cases.h"

namespace desktop_tests {
namespace {

const std::string kPrompt = "Find the real window 🍒 找到真正的窗口";

TEST(SenderTarget, FindsTheApplicationByItsLinuxNames) {
  TestDesktop desktop;
  ASSERT_TRUE(desktop.started()) << "the test desktop did not start";
  desktop::x11::X11Desktop backend;
  ASSERT_TRUE(backend.isProcessTrusted());
  // Started first, so a loose match would take them before the real one.
  auto cherry = startGtkChat(desktop, "Cherry", {"--transcript", "2"});
  auto helper = startGtkChat(desktop, "CherryStudioHelper", {"--transcript", "2"});
  ASSERT_TRUE(cherry->waitReady(backend, "Cherry"));
  ASSERT_TRUE(helper->waitReady(backend, "CherryStudioHelper"));
  const Environment unsetTarget{{"MIRVANE_TARGET", std::nullopt}};

  {
    SenderStage stage{backend, *cherry, "Cherry"};
    runSenderCase(stage, {.name = "look-alikes only: not running",
                          .setup = {"mode empty"},
                          .prompt = kPrompt,
                          .env = unsetTarget,
                          .word = "NO_CHERRY",
                          .exitCode = 3});
  }

  // WM_CLASS "CherryStudio" (instance "cherrystudio"), then all lower case.
  int runs = 0;
  for (const std::string wmClass : {"CherryStudio", "cherrystudio"}) {
    auto real = startGtkChat(desktop, wmClass, {"--transcript", "20"});
    ASSERT_TRUE(real->waitReady(backend, wmClass)) << wmClass;
    SenderStage stage{backend, *real, wmClass};
    Environment env = unsetTarget;
    env["XDG_STATE_HOME"] = (desktop.dir() / ("state-" + std::to_string(runs++))).string();
    runSenderCase(stage, {.name = "MIRVANE_TARGET unset finds " + wmClass,
                          .setup = {"mode empty"},
                          .prompt = kPrompt,
                          .env = env,
                          .resultInStateFolder = true,
                          .word = "OK",
                          .submitted = kPrompt});
    EXPECT_EQ(cherry->log().count("submit") + helper->log().count("submit"), 0u);
  }

  // A GTK application found by its id: neither its class nor the id's last
  // part names it.
  const std::string windowClass = "MirvaneAppWindow";
  auto byId = startGtkChat(desktop, windowClass,
                           {"--application-id", "org.example.MirvaneById", "--transcript", "20"});
  ASSERT_TRUE(byId->waitReady(backend, windowClass));
  SenderStage stage{backend, *byId, windowClass};
  // A desktop entry in the desktop's own XDG data folder maps another
  // identifier to the window's class.
  std::filesystem::create_directories(desktop.dir() / "data/applications");
  std::ofstream(desktop.dir() / "data/applications/org.example.Mapped.desktop")
      << "[Desktop Entry]\nType=Application\nName=Mapped\nExec=mapped-chat %U\n"
         "StartupWMClass="
      << windowClass << "\n";

  const SenderCase cases[] = {
      {.name = "by the GTK application id",
       .setup = {"mode empty"},
       .prompt = kPrompt,
       .env = {{"MIRVANE_TARGET", "org.example.MirvaneById"}},
       .word = "OK",
       .submitted = kPrompt},
      {.name = "check names the application in front as it was asked for",
       .setup = {"mode draft a draft"},
       .prompt = kPrompt,
       .args = {"--check"},
       .env = {{"MIRVANE_TARGET", "org.example.mirvanebyid"}},
       .word = "CHECK trusted=1 front=org.example.mirvanebyid composer=DRAFT"},
      {.name = "through a desktop entry's StartupWMClass",
       .setup = {"mode empty"},
       .prompt = kPrompt,
       .env = {{"MIRVANE_TARGET", "org.example.Mapped"}},
       .word = "OK",
       .submitted = kPrompt},
      {.name = "a name the entry does not give is not running",
       .setup = {"mode empty"},
       .prompt = kPrompt,
       .env = {{"MIRVANE_TARGET", "org.example.Unmapped"}},
       .word = "NO_CHERRY",
       .exitCode = 3},
  };
  for (const auto& c : cases) runSenderCase(stage, c);
}

}  // namespace
}  // namespace desktop_tests
