#include "shell_extension.h"

#include <gio/gio.h>

#include <chrono>
#include <optional>

#include "platform/wayland/session_bus.h"

namespace desktop::wayland {

bool doneAnswer(GVariant* reply, std::string& why) {
  if (!reply) return false;
  gboolean done = FALSE;
  const gchar* detail = nullptr;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(bs)"))) {
    g_variant_get(reply, "(b&s)", &done, &detail);
    if (!done) why = detail ? detail : "";
  } else {
    why = "the shell's extension answered in another form";
  }
  g_variant_unref(reply);
  return done;
}

namespace {

constexpr const char* kBusName = "org.zembrad.MirvaneSend.Shell";
constexpr const char* kObjectPath = "/org/zembrad/MirvaneSend/Shell";
constexpr const char* kInterface = "org.zembrad.MirvaneSend.Shell1";
constexpr const char* kNotSender = "org.zembrad.MirvaneSend.Shell.Error.NotSender";
// Activation answers when the window holds the focus; the call may take
// that long plus the shell's own time.
constexpr auto kActivateSlack = std::chrono::milliseconds(1000);

// The names the extension takes for the keys the sender presses.
std::optional<const char*> keyName(uint32_t keysym) {
  switch (keysym) {
    case 0xffe3:
      return "Control_L";
    case 0xffe1:
      return "Shift_L";
    case 0xff0d:
      return "Return";
    case 0xff1b:
      return "Escape";
    case 'a':
      return "a";
    case 'n':
      return "n";
    case 'v':
      return "v";
    default:
      return std::nullopt;
  }
}

// One call to the extension; the reply (`type`) or none with `why` set to
// the shell's own words, and `errorName` to the error it answered with.
GVariant* call(GDBusConnection* bus, const char* method, GVariant* arguments,
               const GVariantType* type, std::string& why, std::string* errorName = nullptr,
               int timeoutMs = kSessionCallTimeoutMs) {
  std::string ignoredName;
  return callSessionMethod(bus, {kBusName, kObjectPath, kInterface, method, false}, arguments, type,
                           why, errorName ? errorName : &ignoredName, timeoutMs);
}

}  // namespace

std::unique_ptr<ShellExtension> ShellExtension::find(const std::string& busAddress,
                                                     Presence& presence, std::string& why) {
  presence = Presence::Absent;
  // A connection of our own: the extension knows its caller by it.
  GDBusConnection* bus = connectPrivateSessionBus(busAddress, why);
  if (!bus) return nullptr;
  std::unique_ptr<ShellExtension> extension(new ShellExtension(bus));
  std::string errorName;
  GVariant* reply = call(bus, "Ping", nullptr, G_VARIANT_TYPE("(u)"), why, &errorName);
  if (!reply) {
    if (errorName == kNotSender) presence = Presence::Refuses;
    return nullptr;
  }
  g_variant_unref(reply);
  presence = Presence::Answers;
  return extension;
}

ShellExtension::~ShellExtension() { g_object_unref(bus_); }

bool ShellExtension::activate(const std::vector<std::string>& names, int32_t pid,
                              std::chrono::milliseconds patience, std::string& why) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& name : names) g_variant_builder_add(&list, "s", name.c_str());
  const auto timeout = patience + kActivateSlack;
  GVariant* reply = call(bus_, "Activate",
                         g_variant_new("(asuu)", &list, static_cast<guint32>(pid > 0 ? pid : 0),
                                       static_cast<guint32>(patience.count())),
                         G_VARIANT_TYPE("(bs)"), why, nullptr, static_cast<int>(timeout.count()));
  return doneAnswer(reply, why);
}

std::optional<int32_t> ShellExtension::windowOwner(const std::vector<std::string>& names) {
  GVariantBuilder list;
  g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
  for (const auto& name : names) g_variant_builder_add(&list, "s", name.c_str());
  std::string why;
  GVariant* reply =
      call(bus_, "FindWindow", g_variant_new("(as)", &list), G_VARIANT_TYPE("(u)"), why);
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  g_variant_unref(reply);
  return pid <= 0x7fffffffu ? static_cast<int32_t>(pid) : 0;
}

bool ShellExtension::keysym(uint32_t keysym, bool down, std::string& why) {
  const auto name = keyName(keysym);
  if (!name) {
    why = "not a key the sender presses";
    return false;
  }
  GVariant* reply = call(bus_, "Key", g_variant_new("(sb)", *name, down ? TRUE : FALSE),
                         G_VARIANT_TYPE("(bs)"), why);
  return doneAnswer(reply, why);
}

namespace {

// How long the shell may take to give the window the focus: keys follow
// only its "focused", so a busy shell gets a little longer than the
// backend's own wait.
constexpr auto kShellPatience = std::chrono::milliseconds(2000);

}  // namespace

bool ShellKeyRoute::open(std::string& /*why*/) { return true; }

bool ShellKeyRoute::keysym(uint32_t keysym, bool down, std::string& why) {
  std::string refusal;
  if (shell_->keysym(keysym, down, refusal)) return true;
  why = "GNOME Shell refused the key: " + refusal;
  return false;
}

void ShellActivation::request(int32_t pid, const std::vector<std::string>& names) {
  std::string why;
  refusal_.clear();
  if (!shell_->activate(names, pid, kShellPatience, why)) refusal_ = why;
}

std::string ShellActivation::whyNotActive() const {
  return "the target's window is not active; GNOME Shell answered: " +
         (refusal_.empty() ? std::string("focused") : refusal_);
}

std::optional<int32_t> ShellActivation::windowOwner(const std::vector<std::string>& names) {
  const auto pid = shell_->windowOwner(names);
  if (!pid || *pid <= 0) return std::nullopt;
  return pid;
}

}  // namespace desktop::wayland
