// A JACK server of the benchmark's own (dummy driver, 48 kHz, 256-frame
// periods, output to /dev/null) and a client on it, shared by the JACK
// benchmarks. Header only: each benchmark is one program.
#pragma once

#include <fcntl.h>
#include <jack/jack.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace bench {

// The server's pid, or -1 when jackd could not be started.
inline pid_t startPrivateJackServer(const char* name, bool realtime) {
  const char* argv[] = {"jackd",      realtime ? "--realtime" : "--no-realtime",
                        "-n",         name,
                        "--port-max", "32",
                        "-d",         "dummy",
                        "-r",         "48000",
                        "-p",         "256",
                        nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "jackd", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

inline void stopPrivateJackServer(pid_t server) {
  ::kill(server, SIGTERM);
  ::waitpid(server, nullptr, 0);
}

inline void quietJack(const char*) {}

// A client once the server answers, within 10 s; nullptr after that.
inline jack_client_t* openJackClient(const char* name) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    jack_status_t status{};
    if (auto* client = jack_client_open(name, JackNoStartServer, &status)) return client;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return nullptr;
}

}  // namespace bench
