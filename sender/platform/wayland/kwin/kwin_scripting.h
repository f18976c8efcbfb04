// KWin's scripting service on the session bus (Plasma's compositor): the
// way a Plasma Wayland session lets a program of the user's bring another
// application's window to the front. A script is loaded from a file, run
// (KWin reads and runs it asynchronously) and unloaded once it has done
// its work.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;

namespace desktop::wayland {

class KWinScripting {
 public:
  // The service on the session bus at `busAddress`; null when the session
  // has none (not Plasma, or KWin without scripting).
  static std::unique_ptr<KWinScripting> find(const std::string& busAddress);
  ~KWinScripting();  // unloads a script still loaded and removes its file
  KWinScripting(const KWinScripting&) = delete;
  KWinScripting& operator=(const KWinScripting&) = delete;

  // Loads and starts the script that un-minimizes the window of process
  // `pid` carrying one of `names` and makes it active. Returns once KWin has
  // taken the script; the window comes forward a little later. On failure
  // `why` says what failed.
  bool bringForward(const std::vector<std::string>& names, int32_t pid, std::string& why);

  // KWin's word on the last script, once it came: whether the window it
  // brought forward is of process `pid` (false: it found none). None while
  // no word came from KWin itself. Never waits.
  std::optional<bool> broughtForward(int32_t pid);

  // Loads and starts the script that looks for a window of any process
  // carrying one of `names`, bringing nothing forward; reportedPid tells.
  bool lookUp(const std::vector<std::string>& names, std::string& why);
  // KWin's word on the last script: the process of the window it found, 0
  // when it found none; none while no word came. Never waits.
  std::optional<int32_t> reportedPid();

  // KWin's own version ("6.3.6"; Plasma carries the same major number), from
  // its support information; empty when KWin does not say.
  std::string version();

  // Unloads the script. Call it after the script's effect showed, or after
  // `kScriptPatience`: unloading earlier cancels a script KWin has not run yet.
  void unload();

  // How long a started script may take to have its effect.
  static constexpr std::chrono::milliseconds kScriptPatience{1000};

  // Takes KWin's word on a script (from the bus name `caller`).
  void takeReport(const std::string& caller, const std::string& pid);

 private:
  explicit KWinScripting(GDBusConnection* bus);
  bool listenForReports();
  bool runScript(const std::string& text, std::string& why);
  bool writeScript(const std::string& text, std::string& why);
  void removeScript();

  GDBusConnection* bus_;
  GMainContext* context_;              // where KWin's reports are taken
  unsigned registration_ = 0;          // the report object on bus_
  std::string kwinName_;               // KWin's unique bus name: the one reporter
  std::optional<std::string> report_;  // the last script's word, once it came
  std::string pluginName_;             // this process's script name in KWin
  std::filesystem::path scriptDir_;    // a private folder for the script file
  bool loaded_ = false;
};

}  // namespace desktop::wayland
