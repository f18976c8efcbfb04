#include "portal_keyboard.h"

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <optional>

#include "platform/wayland/portal/portal_answers.h"
#include "platform/wayland/session_bus.h"
#include "restore_token_file.h"

namespace desktop::wayland {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr guint32 kKeyboard = 1;
// Remember the approval until the user revokes it.
constexpr guint32 kPersistUntilRevoked = 2;

struct Answer {
  bool arrived = false;
  guint32 code = 2;
  GVariant* results = nullptr;  // a{sv}
};

void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  if (answer->arrived) return;
  const std::optional<PortalResponse> response = readResponse(parameters);
  if (!response) return;
  answer->arrived = true;
  answer->code = response->code;
  answer->results = response->results;
}

gboolean onTimeout(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

std::string uniqueTokenName(const char* what) {
  static std::atomic<unsigned> counter{0};
  return std::string("mirvane_") + what + "_" + std::to_string(getpid()) + "_" +
         std::to_string(++counter);
}

// The path the portal gives a request made with this handle token; the
// signal is subscribed there before the call, so no answer is missed.
std::string requestPath(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// One portal request: the call, then its Response within `patience`.
// `build` adds the method's options (handle_token is added here).
template <typename BuildArgs>
std::optional<Answer> request(GDBusConnection* bus, const char* method,
                              std::chrono::milliseconds patience, BuildArgs build,
                              std::string& why) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  const std::string token = uniqueTokenName("request");
  Answer answer;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kPortal, "org.freedesktop.portal.Request", "Response",
      requestPath(bus, token).c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &answer, nullptr);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  GVariant* arguments = build(options);

  // The call only registers the request; the answer itself (which may wait
  // for the user) arrives later as a Response signal.
  std::string error;
  GVariant* reply =
      callSessionMethod(bus, {kPortal, kPortalPath, kRemoteDesktop, method, true}, arguments,
                        G_VARIANT_TYPE("(o)"), error);
  std::optional<Answer> result;
  if (!reply) {
    why = std::string(method) + " failed: " + error;
  } else {
    g_variant_unref(reply);
    bool expired = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(patience.count()));
    g_source_set_callback(timer, onTimeout, &expired, nullptr);
    g_source_attach(timer, context);
    while (!answer.arrived && !expired) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    if (!answer.arrived) {
      why = std::string(method) + " got no answer in time";
    } else if (answer.code != 0) {
      why = std::string(method) + (answer.code == 1 ? " was refused" : " failed");
    } else {
      result = answer;
      answer.results = nullptr;
    }
  }
  if (answer.results) g_variant_unref(answer.results);
  g_dbus_connection_signal_unsubscribe(bus, subscription);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return result;
}

unsigned portalVersion(GDBusConnection* bus) {
  std::string ignored;
  GVariant* reply = callSessionMethod(
      bus, {kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "Get", true},
      g_variant_new("(ss)", kRemoteDesktop, "version"), G_VARIANT_TYPE("(v)"), ignored);
  if (!reply) return 0;
  const unsigned version = versionIn(reply);
  g_variant_unref(reply);
  return version;
}

void closeSession(GDBusConnection* bus, const std::string& session) {
  std::string ignored;
  GVariant* reply = callSessionMethod(
      bus, {kPortal, session.c_str(), "org.freedesktop.portal.Session", "Close", true}, nullptr,
      nullptr, ignored);
  if (reply) g_variant_unref(reply);
}

}  // namespace

std::unique_ptr<PortalKeyboard> PortalKeyboard::open(const std::string& busAddress,
                                                     const std::filesystem::path& tokenFile,
                                                     std::chrono::milliseconds approval,
                                                     std::string& why) {
  GDBusConnection* bus = connectPrivateSessionBus(busAddress, why);
  if (!bus) return nullptr;

  const unsigned version = portalVersion(bus);
  if (version == 0) {
    why = "the desktop offers no RemoteDesktop portal";
    g_object_unref(bus);
    return nullptr;
  }

  constexpr auto kQuick = std::chrono::milliseconds(kSessionCallTimeoutMs);
  const std::string sessionToken = uniqueTokenName("session");
  auto created = request(bus, "CreateSession", kQuick, [&](GVariantBuilder& options) {
    g_variant_builder_add(&options, "{sv}", "session_handle_token",
                          g_variant_new_string(sessionToken.c_str()));
    return g_variant_new("(a{sv})", &options);
  }, why);
  if (!created) {
    g_object_unref(bus);
    return nullptr;
  }
  const std::string session = sessionHandleIn(created->results);
  g_variant_unref(created->results);
  if (session.empty()) {
    why = "CreateSession gave no session";
    g_object_unref(bus);
    return nullptr;
  }
  std::unique_ptr<PortalKeyboard> keyboard(new PortalKeyboard(bus, session, version));

  // Version 1 portals know neither persistence nor restore tokens and would
  // reject the options.
  const bool remembers = version >= 2 && !tokenFile.empty();
  const std::optional<std::string> kept = remembers ? readRestoreToken(tokenFile) : std::nullopt;
  auto selected = request(bus, "SelectDevices", kQuick, [&](GVariantBuilder& options) {
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboard));
    if (remembers) {
      g_variant_builder_add(&options, "{sv}", "persist_mode",
                            g_variant_new_uint32(kPersistUntilRevoked));
      if (kept) {
        g_variant_builder_add(&options, "{sv}", "restore_token",
                              g_variant_new_string(kept->c_str()));
      }
    }
    return g_variant_new("(oa{sv})", session.c_str(), &options);
  }, why);
  if (!selected) return nullptr;
  if (selected->results) g_variant_unref(selected->results);

  auto started = request(bus, "Start", approval, [&](GVariantBuilder& options) {
    return g_variant_new("(osa{sv})", session.c_str(), "", &options);
  }, why);
  if (!started) return nullptr;
  const guint32 devices = devicesIn(started->results);
  const std::string fresh = lookupString(started->results, "restore_token");
  g_variant_unref(started->results);
  if ((devices & kKeyboard) == 0) {
    why = "the portal granted no keyboard";
    return nullptr;
  }
  // Each token is good for one restore: the new one replaces the old.
  if (remembers && !fresh.empty()) writeRestoreToken(tokenFile, fresh);
  return keyboard;
}

PortalKeyboard::~PortalKeyboard() {
  closeSession(bus_, session_);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

bool PortalKeyboard::keysym(uint32_t keysym, bool down) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  std::string ignored;
  GVariant* reply = callSessionMethod(
      bus_, {kPortal, kPortalPath, kRemoteDesktop, "NotifyKeyboardKeysym", true},
      g_variant_new("(oa{sv}iu)", session_.c_str(), &options, static_cast<gint32>(keysym),
                    down ? 1u : 0u),
      nullptr, ignored);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace desktop::wayland
