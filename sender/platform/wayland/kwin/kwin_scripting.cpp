#include "kwin_scripting.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/wayland/session_bus.h"

namespace desktop::wayland {

std::string kwinVersionIn(std::string_view report) {
  constexpr std::string_view kMark = "KWin version: ";
  const auto at = report.find(kMark);
  if (at == std::string_view::npos) return {};
  const auto start = at + kMark.size();
  auto end = start;
  while (end < report.size() && end - start < 32 &&
         ((report[end] >= '0' && report[end] <= '9') || report[end] == '.')) {
    ++end;
  }
  return std::string(report.substr(start, end - start));
}

std::optional<int> loadedScriptId(GVariant* reply) {
  if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(i)"))) return std::nullopt;
  gint32 id = -1;
  g_variant_get(reply, "(i)", &id);
  if (id < 0) return std::nullopt;
  return id;
}

std::optional<std::string> reportedPid(GVariant* arguments) {
  if (!arguments || !g_variant_is_of_type(arguments, G_VARIANT_TYPE("(s)"))) return std::nullopt;
  const gchar* pid = nullptr;
  g_variant_get(arguments, "(&s)", &pid);
  return std::string(pid ? pid : "");
}

namespace {

bool plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
         c == '.' || c == '-' || c == '_';
}

void appendUnit(std::string& out, unsigned unit) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", unit & 0xffffu);
  out += escape;
}

std::string asciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The script proper. KWin 5 names windows clients (clientList,
// activeClient); KWin 6 names them windows (windowList, activeWindow).
constexpr const char* kBody = R"JS(
  function lower(text) {
    return String(text).replace(/[A-Z]/g, function (c) {
      return String.fromCharCode(c.charCodeAt(0) + 32);
    });
  }
  function targetWindow() {
    var windows = workspace.windowList ? workspace.windowList() : workspace.clientList();
    for (var n = 0; n < names.length; ++n) {
      for (var i = 0; i < windows.length; ++i) {
        var w = windows[i];
        if (!w.normalWindow || (pid !== 0 && w.pid !== pid)) continue;
        if (lower(w.resourceClass) === names[n] || lower(w.desktopFileName) === names[n]) return w;
      }
    }
    return null;
  }
  var found = targetWindow();
  if (found !== null && bringForward) {
    found.minimized = false;
    if (workspace.activeWindow !== undefined) workspace.activeWindow = found;
    else workspace.activeClient = found;
  }
  callDBus(reportTo, reportPath, reportInterface, "Found", found !== null ? String(found.pid) : "");
})();
)JS";

}  // namespace

std::string javascriptString(const std::string& text) {
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return {};
  std::string out = "\"";
  const char* end = text.data() + text.size();
  for (const char* p = text.data(); p < end; p = g_utf8_next_char(p)) {
    const auto byte = static_cast<unsigned char>(*p);
    if (plain(byte)) {
      out += static_cast<char>(byte);
      continue;
    }
    const gunichar c = g_utf8_get_char(p);
    if (c > 0xffff) {  // outside the BMP: a surrogate pair, as JavaScript strings hold it
      appendUnit(out, 0xd800 + ((c - 0x10000) >> 10));
      appendUnit(out, 0xdc00 + ((c - 0x10000) & 0x3ff));
    } else {
      appendUnit(out, c);
    }
  }
  return out + "\"";
}

namespace {

// pid 0: a window of any process.
std::string searchScript(const std::vector<std::string>& names, int32_t pid,
                         const std::string& reportTo, bool bringForward) {
  std::string list;
  for (const auto& name : names) {
    const std::string literal = javascriptString(asciiLower(name));
    if (literal.empty() || literal == "\"\"") continue;
    if (!list.empty()) list += ", ";
    list += literal;
  }
  return "(function () {\n  var names = [" + list + "];\n  var pid = " + std::to_string(pid) +
         ";\n  var bringForward = " + (bringForward ? "true" : "false") +
         ";\n  var reportTo = " + javascriptString(reportTo) + ";\n  var reportPath = \"" +
         kReportPath + "\";\n  var reportInterface = \"" + kReportInterface + "\";" + kBody;
}

}  // namespace

std::string activationScript(const std::vector<std::string>& names, int32_t pid,
                             const std::string& reportTo) {
  // A pid that names no process finds nothing, never every window.
  return searchScript(names, pid > 0 ? pid : -1, reportTo, true);
}

std::string lookupScript(const std::vector<std::string>& names, const std::string& reportTo) {
  return searchScript(names, 0, reportTo, false);
}

namespace {

constexpr const char* kKWin = "org.kde.KWin";
constexpr const char* kScriptingPath = "/Scripting";
constexpr const char* kScripting = "org.kde.kwin.Scripting";
constexpr const char* kScript = "org.kde.kwin.Script";
// Calls taken per look at the report; the caller looks again every 20 ms.
constexpr int kReportsPerLook = 64;
// One call to KWin; the reply (null on failure, `why` then set) is the
// caller's to release.
GVariant* call(GDBusConnection* bus, const std::string& path, const char* interface,
               const char* method, GVariant* arguments, const char* replyType, std::string& why) {
  std::string error;
  GVariant* reply =
      callSessionMethod(bus, {kKWin, path.c_str(), interface, method, false}, arguments,
                        replyType ? G_VARIANT_TYPE(replyType) : nullptr, error);
  if (!reply) why = std::string("KWin's ") + method + " failed: " + error;
  return reply;
}

constexpr const char* kReportXml =
    "<node><interface name='org.zembrad.MirvaneSend.KWinReport1'>"
    "<method name='Found'><arg type='s' name='pid' direction='in'/></method>"
    "</interface></node>";

void onReport(GDBusConnection* /*bus*/, const gchar* caller, const gchar* /*path*/,
              const gchar* /*interface*/, const gchar* /*method*/, GVariant* arguments,
              GDBusMethodInvocation* invocation, gpointer self) {
  if (const auto pid = reportedPid(arguments)) {
    static_cast<KWinScripting*>(self)->takeReport(caller ? caller : "", *pid);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// A name no other script in KWin has: a process id alone is reused, and a
// script left loaded by a sender that died under the same id would make
// KWin refuse ours.
std::string uniqueScriptName() {
  gchar* nonce = g_uuid_string_random();
  std::string name = "mirvane-send-activate-" + std::to_string(getpid()) + "-" + nonce;
  g_free(nonce);
  return name;
}

}  // namespace

KWinScripting::KWinScripting(GDBusConnection* bus)
    : bus_(bus), context_(g_main_context_new()), pluginName_(uniqueScriptName()) {}

// The script reports on the sender's own connection; only KWin's word
// counts, so KWin's unique name is learnt first. Calls are taken in a
// context of our own, turned only while waiting for a report.
bool KWinScripting::listenForReports() {
  std::string why;
  GVariant* owner = callSessionMethod(bus_,
                                      {"org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetNameOwner", false},
                                      g_variant_new("(s)", kKWin), G_VARIANT_TYPE("(s)"), why);
  if (!owner) return false;
  const gchar* name = nullptr;
  g_variant_get(owner, "(&s)", &name);
  kwinName_ = name ? name : "";
  g_variant_unref(owner);
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kReportXml, nullptr);
  if (!node) return false;
  static const GDBusInterfaceVTable vtable = {onReport, nullptr, nullptr, {}};
  g_main_context_push_thread_default(context_);
  registration_ = g_dbus_connection_register_object(bus_, kReportPath, node->interfaces[0], &vtable,
                                                    this, nullptr, nullptr);
  g_main_context_pop_thread_default(context_);
  g_dbus_node_info_unref(node);
  return registration_ != 0 && !kwinName_.empty();
}

void KWinScripting::takeReport(const std::string& caller, const std::string& pid) {
  if (caller == kwinName_) report_ = pid;
}

std::optional<bool> KWinScripting::broughtForward(int32_t pid) {
  // Bounded: any program of the session may call our object, and a flood of
  // calls must not keep this look from returning.
  for (int i = 0; i < kReportsPerLook && g_main_context_iteration(context_, FALSE); ++i) {
  }
  if (!report_) return std::nullopt;
  return *report_ == std::to_string(pid);
}

std::unique_ptr<KWinScripting> KWinScripting::find(const std::string& busAddress) {
  std::string why;
  GDBusConnection* bus = connectPrivateSessionBus(busAddress, why);
  if (!bus) return nullptr;
  std::unique_ptr<KWinScripting> scripting(new KWinScripting(bus));
  // Asking whether our script is loaded proves the service is there and
  // speaks the scripting interface.
  GVariant* reply = call(bus, kScriptingPath, kScripting, "isScriptLoaded",
                         g_variant_new("(s)", scripting->pluginName_.c_str()), "(b)", why);
  if (!reply) return nullptr;
  g_variant_unref(reply);
  if (!scripting->listenForReports()) return nullptr;
  return scripting;
}

KWinScripting::~KWinScripting() {
  unload();
  // A report still queued is taken while this object is there to take it.
  // Bounded: any program of the session may call our object, and a flood of
  // calls must not keep this look from returning.
  for (int i = 0; i < kReportsPerLook && g_main_context_iteration(context_, FALSE); ++i) {
  }
  if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
  g_main_context_unref(context_);
}

bool KWinScripting::writeScript(const std::string& text, std::string& why) {
  // KWin reads the file by its path after the call returns; it lives in a
  // folder only this user can enter, under a name nobody else chose.
  std::string folder = (std::filesystem::temp_directory_path() / "mirvane-send-XXXXXX").string();
  if (!mkdtemp(folder.data())) {
    why = std::string("no folder for KWin's script: ") + std::strerror(errno);
    return false;
  }
  scriptDir_ = folder;
  const auto file = scriptDir_ / "activate.js";
  const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  bool written = fd >= 0;
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  if (fd >= 0 && close(fd) != 0) written = false;
  if (!written) {
    why = std::string("KWin's script could not be written: ") + std::strerror(errno);
    removeScript();
  }
  return written;
}

void KWinScripting::removeScript() {
  if (scriptDir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(scriptDir_ / "activate.js", ignored);
  std::filesystem::remove(scriptDir_, ignored);
  scriptDir_.clear();
}

bool KWinScripting::bringForward(const std::vector<std::string>& names, int32_t pid,
                                 std::string& why) {
  const char* self = g_dbus_connection_get_unique_name(bus_);
  return runScript(activationScript(names, pid, self ? self : ""), why);
}

bool KWinScripting::lookUp(const std::vector<std::string>& names, std::string& why) {
  const char* self = g_dbus_connection_get_unique_name(bus_);
  return runScript(lookupScript(names, self ? self : ""), why);
}

std::optional<int32_t> KWinScripting::reportedPid() {
  for (int i = 0; i < kReportsPerLook && g_main_context_iteration(context_, FALSE); ++i) {
  }
  if (!report_) return std::nullopt;
  char* end = nullptr;
  const long pid = std::strtol(report_->c_str(), &end, 10);
  if (report_->empty() || *end != '\0' || pid <= 0 || pid > 0x7fffffff) return 0;
  return static_cast<int32_t>(pid);
}

bool KWinScripting::runScript(const std::string& text, std::string& why) {
  unload();
  report_.reset();
  if (!writeScript(text, why)) return false;
  const std::string file = (scriptDir_ / "activate.js").string();
  // Counted as loaded from the call on: KWin may have loaded it even when
  // its answer does not arrive in time, and unloading an unknown name is
  // harmless.
  loaded_ = true;
  GVariant* reply = call(bus_, kScriptingPath, kScripting, "loadScript",
                         g_variant_new("(ss)", file.c_str(), pluginName_.c_str()), "(i)", why);
  if (!reply) {
    unload();
    return false;
  }
  const std::optional<int> loaded = loadedScriptId(reply);
  g_variant_unref(reply);
  const int id = loaded.value_or(-1);
  if (!loaded) {
    why = "KWin did not load the activation script";
    unload();
    return false;
  }
  // Plasma 5.27 puts the loaded script at /<id>; Plasma 6 at /Scripting/Script<id>.
  const std::string number = std::to_string(id);
  for (const std::string& path : {"/" + number, std::string(kScriptingPath) + "/Script" + number}) {
    reply = call(bus_, path, kScript, "run", nullptr, nullptr, why);
    if (reply) {
      g_variant_unref(reply);
      why.clear();
      return true;
    }
  }
  unload();
  return false;
}

std::string KWinScripting::version() {
  std::string why;
  GVariant* reply = call(bus_, "/KWin", "org.kde.KWin", "supportInformation", nullptr, "(s)", why);
  if (!reply) return {};
  const char* text = nullptr;
  g_variant_get(reply, "(&s)", &text);
  // One line of the report names it: "KWin version: 6.3.6".
  const std::string found = kwinVersionIn(text ? text : "");
  g_variant_unref(reply);
  return found;
}

void KWinScripting::unload() {
  if (loaded_) {
    std::string ignored;
    GVariant* reply = call(bus_, kScriptingPath, kScripting, "unloadScript",
                           g_variant_new("(s)", pluginName_.c_str()), "(b)", ignored);
    if (reply) g_variant_unref(reply);
    loaded_ = false;
  }
  removeScript();
}

}  // namespace desktop::wayland
