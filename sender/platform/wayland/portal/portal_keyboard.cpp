/*
 * Opens a keyboard session with the RemoteDesktop portal, sends key events through it and keeps
 * the token that lets a later run restore the approval. Opening runs CreateSession, SelectDevices
 * and Start in that order, each through one helper that subscribes to the Response signal, makes
 * the call and spins a private main loop until an answer or a timeout. The session handle from the
 * first step goes into the later calls and into each key event. The token is read before
 * SelectDevices and replaced after Start. The key route on top opens the keyboard once and
 * forwards keys to it.
 */
#include "portal_keyboard.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>

#include "platform/trusted_links.h"
#include "platform/wayland/session_bus.h"

namespace desktop::wayland {

std::optional<PortalResponse> readResponse(GVariant* parameters) {
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) {
    return std::nullopt;
  }
  PortalResponse response;
  guint32 code = 2;
  // The dictionary comes out as a new reference, so it stays valid after the signal's parameters
  // are gone; whoever receives the response must unref it.
  g_variant_get(parameters, "(u@a{sv})", &code, &response.results);
  response.code = code;
  return response;
}

std::string lookupString(GVariant* results, const char* key) {
  const gchar* text = nullptr;
  // g_variant_lookup also fails when the key exists with another type, so a number under `key`
  // reads as "".
  if (!results || !g_variant_is_of_type(results, G_VARIANT_TYPE_VARDICT) ||
      !g_variant_lookup(results, key, "&s", &text) || !text) {
    return {};
  }
  // "&s" only borrows the text from `results`; the returned std::string copies it, so callers may
  // unref the dictionary afterwards.
  return text;
}

std::string sessionHandleIn(GVariant* results) {
  std::string session = lookupString(results, "session_handle");
  // The handle is later packed as type "o", for which GLib demands a valid object path, so any
  // other text must stop here.
  if (session.empty() || !g_variant_is_object_path(session.c_str())) return {};
  return session;
}

uint32_t devicesIn(GVariant* results) {
  guint32 devices = 0;
  // The type check comes first because g_variant_lookup may only be used on a dictionary.
  if (!results || !g_variant_is_of_type(results, G_VARIANT_TYPE_VARDICT) ||
      !g_variant_lookup(results, "devices", "u", &devices)) {
    return 0;
  }
  return devices;
}

unsigned versionIn(GVariant* reply) {
  if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(v)"))) return 0;
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  // The inner value can be of any type, and g_variant_get_uint32 must only be called on a uint32.
  const unsigned version =
      g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value) : 0;
  g_variant_unref(value);
  return version;
}

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
// Used twice: as the device type asked for in SelectDevices and as the bit tested in what Start
// granted.
constexpr guint32 kKeyboard = 1;
// Remember the approval until the user revokes it.
constexpr guint32 kPersistUntilRevoked = 2;

// Filled by onResponse while request() waits. Once `arrived` is set, `results` holds a reference
// that request() either passes to its caller or releases.
struct Answer {
  bool arrived = false;
  guint32 code = 2;
  GVariant* results = nullptr;  // a{sv}
};

void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                GVariant* parameters, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  // The first valid Response wins; taking a second would overwrite `results` and leak its
  // reference.
  if (answer->arrived) return;
  const std::optional<PortalResponse> response = readResponse(parameters);
  // A malformed signal leaves `arrived` false, so the wait goes on until a proper answer or the
  // timeout.
  if (!response) return;
  answer->arrived = true;
  answer->code = response->code;
  answer->results = response->results;
}

gboolean onTimeout(gpointer data) {
  *static_cast<bool*>(data) = true;
  // One shot is enough: the flag stays set and ends the wait loop.
  return G_SOURCE_REMOVE;
}

// The process id keeps names of concurrent processes apart, the counter those within one process:
// in process 4242 the first call with "session" gives "mirvane_session_4242_1". The name becomes
// part of an object path, so `what` must hold only ASCII letters, digits and underscores.
std::string uniqueTokenName(const char* what) {
  static std::atomic<unsigned> counter{0};
  return std::string("mirvane_") + what + "_" + std::to_string(getpid()) + "_" +
         std::to_string(++counter);
}

// The path the portal gives a request made with this handle token; the
// signal is subscribed there before the call, so no answer is missed.
std::string requestPath(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus);
  // The path element is the unique bus name without its colon and with dots as underscores:
  // ":1.42" becomes "1_42", giving "/org/freedesktop/portal/desktop/request/1_42/" and then the
  // token.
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
  // GDBus delivers a signal to the context that was the thread's default when it was subscribed.
  // The private context must therefore be pushed before subscribing, and the wait loop then runs
  // only this request's sources, not the program's other events.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  const std::string token = uniqueTokenName("request");
  Answer answer;
  const guint subscription = g_dbus_connection_signal_subscribe(
      bus, kPortal, "org.freedesktop.portal.Request", "Response", requestPath(bus, token).c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse, &answer, nullptr);

  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  // Must be the same token as in the subscribed path; with another one the Response would arrive
  // at a path nobody listens on.
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // `build` packs the options into the method's argument tuple, which ends the builder, so nothing
  // can be added after this.
  GVariant* arguments = build(options);

  // The call only registers the request; the answer itself (which may wait
  // for the user) arrives later as a Response signal.
  std::string error;
  GVariant* reply = callSessionMethod(bus, {kPortal, kPortalPath, kRemoteDesktop, method, true},
                                      arguments, G_VARIANT_TYPE("(o)"), error);
  std::optional<Answer> result;
  if (!reply) {
    why = std::string(method) + " failed: " + error;
  } else {
    g_variant_unref(reply);
    // The reply only says the request was registered. Each blocking turn of the loop wakes for the
    // Response or for the timer; without the timer, a silent portal would hold the thread for
    // good.
    bool expired = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(patience.count()));
    g_source_set_callback(timer, onTimeout, &expired, nullptr);
    g_source_attach(timer, context);
    while (!answer.arrived && !expired) g_main_context_iteration(context, TRUE);
    // The timer points at `expired` on this stack, so it must leave the context before the
    // function returns. Destroying it is also fine if it already fired, since our own reference is
    // still held.
    g_source_destroy(timer);
    g_source_unref(timer);
    if (!answer.arrived) {
      why = std::string(method) + " got no answer in time";
    } else if (answer.code != 0) {
      why = std::string(method) + (answer.code == 1 ? " was refused" : " failed");
    } else {
      // The caller takes over the reference to the results; clearing the local pointer keeps the
      // cleanup below from releasing it as well.
      result = answer;
      answer.results = nullptr;
    }
  }
  // Reached with a value when the portal answered with a non-zero code: the results of a refusal
  // need releasing too.
  if (answer.results) g_variant_unref(answer.results);
  // The subscription holds the address of the local `answer`, so it has to end before returning.
  // The context is popped only after that and must be popped on the thread that pushed it.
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
  // A failed call and a reply without a uint32 both end as 0, which open() takes as no portal.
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

// Returns a keyboard only when all three steps succeeded and the keyboard bit was granted;
// otherwise null with `why` set. Up to `approval` is spent waiting for Start's answer, so this can
// block for long.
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
  auto created = request(
      bus, "CreateSession", kQuick,
      [&](GVariantBuilder& options) {
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(sessionToken.c_str()));
        return g_variant_new("(a{sv})", &options);
      },
      why);
  if (!created) {
    g_object_unref(bus);
    return nullptr;
  }
  // Copied out first, because the dictionary holding the text is released on the next line.
  const std::string session = sessionHandleIn(created->results);
  g_variant_unref(created->results);
  if (session.empty()) {
    why = "CreateSession gave no session";
    g_object_unref(bus);
    return nullptr;
  }
  // From here the keyboard owns the bus and the session: its destructor closes one and drops the
  // other, so the later failures just return. The failures above had to unref the bus themselves.
  std::unique_ptr<PortalKeyboard> keyboard(new PortalKeyboard(bus, session, version));

  // Version 1 portals know neither persistence nor restore tokens and would
  // reject the options.
  const bool remembers = version >= 2 && !tokenFile.empty();
  // With no usable kept token the persistence mode is still requested, so that a first run can
  // receive a token to store.
  const std::optional<std::string> kept = remembers ? readRestoreToken(tokenFile) : std::nullopt;
  auto selected = request(
      bus, "SelectDevices", kQuick,
      [&](GVariantBuilder& options) {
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
      },
      why);
  if (!selected) return nullptr;
  if (selected->results) g_variant_unref(selected->results);

  // This is the step that may show the approval dialog, hence the caller's longer patience instead
  // of the short one used before.
  auto started = request(
      bus, "Start", approval,
      [&](GVariantBuilder& options) {
        return g_variant_new("(osa{sv})", session.c_str(), "", &options);
      },
      why);
  if (!started) return nullptr;
  // Both values are read before the results are released; `fresh` is its own copy and is empty
  // when the portal sent no token.
  const guint32 devices = devicesIn(started->results);
  const std::string fresh = lookupString(started->results, "restore_token");
  g_variant_unref(started->results);
  // A successful Start may still grant other devices only: a mask of 3 passes, since 3 & 1 is 1,
  // while 2 gives 0 and is refused.
  if ((devices & kKeyboard) == 0) {
    why = "the portal granted no keyboard";
    return nullptr;
  }
  // Each token is good for one restore: the new one replaces the old.
  if (remembers && !fresh.empty()) writeRestoreToken(tokenFile, fresh);
  return keyboard;
}

// The session is closed while the connection still exists, and the flush blocks until queued
// messages are written out before the reference is dropped.
PortalKeyboard::~PortalKeyboard() {
  closeSession(bus_, session_);
  g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
  g_object_unref(bus_);
}

bool PortalKeyboard::keysym(uint32_t keysym, bool down) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
  std::string ignored;
  // The signature takes the keysym as a signed 32-bit value, hence the cast, and the state as 1
  // for pressed and 0 for released. True means the portal replied to the call, not that an
  // application received the key.
  GVariant* reply =
      callSessionMethod(bus_, {kPortal, kPortalPath, kRemoteDesktop, "NotifyKeyboardKeysym", true},
                        g_variant_new("(oa{sv}iu)", session_.c_str(), &options,
                                      static_cast<gint32>(keysym), down ? 1u : 0u),
                        nullptr, ignored);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

namespace {

// The user's first run waits for the approval dialog to be answered.
constexpr auto kApprovalPatience = std::chrono::seconds(90);

}  // namespace

bool PortalKeyRoute::open(std::string& why) {
  // An open keyboard is reused, so the user is not asked again. After a failure the pointer stays
  // null and the next call starts afresh.
  if (keyboard_) return true;
  std::string portalWhy;
  keyboard_ = PortalKeyboard::open(sessionBusAddress(), defaultRestoreTokenFile(),
                                   kApprovalPatience, portalWhy);
  if (!keyboard_) why = "no keyboard from the desktop's RemoteDesktop portal: " + portalWhy;
  return keyboard_ != nullptr;
}

bool PortalKeyRoute::keysym(uint32_t keysym, bool down, std::string& /*why: none to give*/) {
  // False until open() has succeeded, without touching the null pointer.
  return keyboard_ && keyboard_->keysym(keysym, down);
}

namespace {

// Portal tokens are short identifiers; anything larger is not one.
constexpr size_t kMaxTokenBytes = 4096;

// A file this user owns that no one else may read or write.
bool isPrivate(const struct stat& info, mode_t allowed) {
  // The mask keeps just the permission bits outside `allowed`. With 0600, a mode of 0644 leaves
  // 0044 and fails, while 0400 leaves 0 and passes.
  return info.st_uid == geteuid() && (info.st_mode & 0777 & ~allowed) == 0;
}

}  // namespace

std::filesystem::path defaultRestoreTokenFile() {
  const std::filesystem::path state = stateFolder();
  // An empty path switches remembering off: open() then neither reads nor writes a token.
  if (state.empty()) return {};
  return state / "mirvane-send" / "portal-restore-token";
}

std::optional<std::string> readRestoreToken(const std::filesystem::path& file) {
  if (file.empty()) return std::nullopt;
  FolderAndName at = openHoldingFolder(file.string());
  if (at.folder < 0) return std::nullopt;
  // Non-blocking: a FIFO at the name must not hold the run; fstat refuses it.
  const int fd =
      ::openat(at.folder, at.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // The file descriptor stays valid without the folder, so the folder is closed before the failure
  // check and no return leaks it.
  closeFolder(at);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> token;
  // The checks use the opened descriptor, so they describe the very file that is read. Empty files
  // and those over 4096 bytes are refused before the size is used to allocate.
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && isPrivate(info, 0600) && info.st_size > 0 &&
      static_cast<size_t>(info.st_size) <= kMaxTokenBytes) {
    std::string text(static_cast<size_t>(info.st_size), '\0');
    // A short read counts as failure, so a truncated token is not returned.
    if (read(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
      token = std::move(text);
    }
  }
  close(fd);
  return token;
}

bool writeRestoreToken(const std::filesystem::path& file, const std::string& token) {
  // A token above the limit is refused here because readRestoreToken would not accept it back; a
  // path ending in a slash has no file name to write to.
  if (file.empty() || token.size() > kMaxTokenBytes || !file.has_filename()) return false;
  // Every name below is reached from the opened private folder alone: a
  // folder swapped on the way meanwhile cannot redirect the write.
  const int folder = openPrivateFolder(file.parent_path());
  if (folder < 0) return false;
  const std::string name = file.filename().string();
  bool done = false;
  if (token.empty()) {
    // An empty token means forget: the file is removed, and one that was already absent counts as
    // success.
    done = ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
  } else {
    // Written beside and renamed, so a reader never sees half a token.
    const std::string temporary = name + ".new";
    ::unlinkat(folder, temporary.c_str(), 0);
    // O_EXCL insists on creating the file, which is why a leftover from an interrupted run is
    // unlinked first. Mode 0600 is what isPrivate asks for when the token is read back.
    const int fd = ::openat(folder, temporary.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      const bool written =
          write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
      // Closed whether or not the write worked, and its result counts, since some file systems
      // report write errors only at close. The rename replaces the old token only after both
      // succeeded, so a failure leaves the old one in place.
      const bool closed = close(fd) == 0;
      done = written && closed && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
      if (!done) ::unlinkat(folder, temporary.c_str(), 0);
    }
  }
  close(folder);
  return done;
}

}  // namespace desktop::wayland
