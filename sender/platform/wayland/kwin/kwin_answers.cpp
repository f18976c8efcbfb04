#include "platform/wayland/kwin/kwin_answers.h"

#include <gio/gio.h>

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

}  // namespace desktop::wayland
