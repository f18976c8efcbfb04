#include "kwin_script.h"

#include <glib.h>

#include <cstdio>

namespace desktop::wayland {

namespace {

bool plain(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == ' ' || c == '.' || c == '-' || c == '_';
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

}  // namespace desktop::wayland
