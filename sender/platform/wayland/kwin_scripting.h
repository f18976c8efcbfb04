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
#include <string>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;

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

  // KWin's own version ("6.3.6"; Plasma carries the same major number), from
  // its support information; empty when KWin does not say.
  std::string version();

  // Unloads the script. Call it after the script's effect showed, or after
  // `kScriptPatience`: unloading earlier cancels a script KWin has not run yet.
  void unload();

  // How long a started script may take to have its effect.
  static constexpr std::chrono::milliseconds kScriptPatience{1000};

 private:
  explicit KWinScripting(GDBusConnection* bus);
  bool writeScript(const std::string& text, std::string& why);
  void removeScript();

  GDBusConnection* bus_;
  std::string pluginName_;          // this process's script name in KWin
  std::filesystem::path scriptDir_;  // a private folder for the script file
  bool loaded_ = false;
};

}  // namespace desktop::wayland
