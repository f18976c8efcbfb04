#include <cstdio>
#include <cstring>
#include <string>

#include "app/startup.h"
#include "core/log.h"

#ifndef ZEMBRAD_VERSION
#define ZEMBRAD_VERSION "unknown"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: zembrad-serial-midi [--help | --version]\n"
    "Bridges the USB serial controller to MIDI (virtual source \"ZembraD\"), the\n"
    "local agent hub (127.0.0.1:8765), the DSP engine (127.0.0.1:9002) and the\n"
    "phone controller (127.0.0.1:9001). Runs until stopped; messages go to stderr.\n"
    "\n"
    "Environment:\n"
    "  ZEMBRAD_PORT=PATH       the controller's serial device (else /dev/cu.usbmodem*)\n"
    "  ZEMBRAD_MIDI=alsa|jack  use only that MIDI system (else ALSA, then JACK)\n"
    "  ZEMBRAD_DEBUG_SERIAL=1  log the text of the lines sent to the controller (hub\n"
    "                          texts: chat messages, commands); else only their kinds\n"
    "  ZEMBRAD_SELFTEST=1      play a short MIDI script and exit 0\n"
    "  JACK_DEFAULT_SERVER     the JACK server to use without an ALSA sequencer\n"
    "\n"
    "See zembrad-serial-midi(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // These two start nothing.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs("zembrad-serial-midi " ZEMBRAD_VERSION "\n", stdout);
      return 0;
    }
  }
  // Settings come from the environment only: an argument (say --port
  // /dev/ttyACM0) is said and ignored, and the daemon starts all the same.
  for (int i = 1; i < argc; ++i) {
    logLine(std::string("[zembrad-serial] ⚠️ 未知参数 ") + argv[i] +
            "，已忽略（设置都来自环境变量，见 --help）");
  }
  return runDaemon();
}
