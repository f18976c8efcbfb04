// A caller that passes the shell extension's check and then becomes another
// program: it connects to the session bus, calls the extension's Ping (the
// test desktop's copy of the extension answers this program), and then runs
// the given command with that same bus connection open on descriptor 3.
//
//   pass_then_exec PROGRAM [ARG...]
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pass_then_exec PROGRAM [ARG...]\n");
    return 2;
  }
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* bus =
      address
          ? g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error)
          : nullptr;
  GVariant* reply = bus ? g_dbus_connection_call_sync(bus, "org.zembrad.MirvaneSend.Shell",
                                                      "/org/zembrad/MirvaneSend/Shell",
                                                      "org.zembrad.MirvaneSend.Shell1", "Ping",
                                                      nullptr, G_VARIANT_TYPE("(u)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error)
                        : nullptr;
  if (!reply) {
    std::fprintf(stderr, "pass_then_exec: %s\n", error ? error->message : "no bus");
    return 1;
  }
  std::printf("ping answered\n");
  std::fflush(stdout);
  GSocket* socket =
      g_socket_connection_get_socket(G_SOCKET_CONNECTION(g_dbus_connection_get_stream(bus)));
  // The copy dup2 makes stays open across exec (the original is close-on-exec).
  const int fd = g_socket_get_fd(socket);
  if (fd == 3 ? fcntl(3, F_SETFD, 0) < 0 : dup2(fd, 3) < 0) return 1;
  std::vector<char*> args(argv + 1, argv + argc);
  args.push_back(nullptr);
  execv(args[0], args.data());
  std::perror("pass_then_exec: exec");
  return 1;
}
