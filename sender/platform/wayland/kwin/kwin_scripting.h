// KWin's scripting service on the session bus (Plasma's compositor): the
// way a Plasma Wayland session lets a program of the user's bring another
// application's window to the front. The text of the small script that does
// it, its loading, running and unloading, and what KWin answers, read apart
// from the calls that bring the answers and trusting none of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GVariant GVariant;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;

namespace desktop::wayland {

// Reading what KWin answers, apart from the calls that bring the answers:
// each reader takes the reply as it came and trusts none of it.
// KWin's version from its support information ("KWin version: 6.3.6"):
// digits and dots only, at most 32 of them; "" when the report names none.
std::string kwinVersionIn(std::string_view supportInformation);

// The script id of a loadScript answer "(i)"; none for any other answer or
// a negative id (KWin did not load it).
std::optional<int> loadedScriptId(GVariant* reply);

// The pid text of a report call's arguments "(s)"; none for other arguments.
std::optional<std::string> reportedPid(GVariant* arguments);

// The text of the small KWin script that brings the target's window
// forward on a Plasma session. KWin runs scripts in its own JavaScript
// engine; the script is the one way a Plasma session lets another program
// make a window the active one without the user's hand.
// A script that looks for a window of process `pid` carrying one of `names`
// (its resourceClass or desktopFileName equal to it, ignoring ASCII case, as
// the target matching compares), trying the names in order; it un-minimizes
// that window and makes it the active one. Nothing happens when the process
// has no such window: a window of another process never counts, as KWin
// sees it, whatever a program calls itself on the accessibility bus.
// Names that are not valid UTF-8 are left out. Either way it then calls
// Found(s) at kReportPath on the bus name `reportTo` (the sender's own
// connection) with the process id of the window it brought forward, in
// decimal, or "" when it found none: the compositor's own word on which
// window that was.
std::string activationScript(const std::vector<std::string>& names, int32_t pid,
                             const std::string& reportTo);
// The same search over the windows of every process, bringing nothing
// forward: it reports the process of the window it found, or "".
std::string lookupScript(const std::vector<std::string>& names, const std::string& reportTo);

inline constexpr const char* kReportPath = "/org/zembrad/MirvaneSend/KWinReport";
inline constexpr const char* kReportInterface = "org.zembrad.MirvaneSend.KWinReport1";

// `text` as a JavaScript string literal: quoted, with everything but plain
// ASCII letters, digits and a few marks written as \uXXXX escapes, so no
// name can end the literal or the script. Empty for invalid UTF-8.
std::string javascriptString(const std::string& text);

// The scripting service: a script is loaded from a file, run (KWin reads and
// runs it asynchronously) and unloaded once it has done its work.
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
