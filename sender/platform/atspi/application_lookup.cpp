#include "application_lookup.h"

#include "atspi_batch.h"
#include "bus_calls.h"
#include "element_handle.h"

namespace desktop::atspi {

std::vector<RegisteredApplication> registeredApplications() {
  auto roots = childrenOf({{kRegistryName, kRootPath}}).front();
  if (!roots) return {};
  if (roots->size() > kMaxApplications) roots->resize(kMaxApplications);

  // The process behind each application's connection, from the bus itself.
  std::vector<Message> calls;
  for (const ObjectAddress& root : *roots) {
    Message call = methodCall({DBUS_SERVICE_DBUS, DBUS_PATH_DBUS}, DBUS_INTERFACE_DBUS,
                              "GetConnectionUnixProcessID");
    const char* name = root.busName.c_str();
    if (call && dbus_validate_bus_name(name, nullptr) &&
        dbus_message_append_args(call.get(), DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
      calls.push_back(std::move(call));
    } else {
      calls.emplace_back();
    }
  }
  const std::vector<Message> replies = callAll(std::move(calls));
  std::vector<RegisteredApplication> applications;
  for (size_t i = 0; i < roots->size(); ++i) {
    const auto pid = readReply(replies[i].get(), readUint32);
    applications.push_back({(*roots)[i], pid ? static_cast<int32_t>(*pid) : 0});
  }
  return applications;
}

UIElement applicationOfProcess(int32_t pid) {
  if (pid <= 0) return nullptr;
  for (const RegisteredApplication& application : registeredApplications()) {
    if (application.pid == pid) return wrapAddress(application.root);
  }
  return nullptr;
}

}  // namespace desktop::atspi
