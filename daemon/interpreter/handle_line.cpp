#include "interpreter/handle_line.h"

#include <mutex>
#include <string_view>
#include <unordered_map>

#include "channels/dsp_client.h"
#include "core/line_protocol.h"
#include "core/log.h"
#include "interpreter/agent_actions.h"
#include "interpreter/interpreter_state.h"
#include "midi/clock.h"
#include "midi/midi_commands.h"
#include "relay/device_notices.h"
#include "serial/device_commands.h"

namespace {

// The families of G1 commands; each has one handler in the folder that owns
// its effect.
enum class Family { channel, mixer, panic, transport, tempo, hello, raw, dashboardRelay, none };

Family familyOf(const std::string& word) {
  static const std::unordered_map<std::string_view, Family> families = {
      {"NOTEON", Family::channel}, {"NOTEOFF", Family::channel}, {"CC", Family::channel},
      {"STEM", Family::mixer},     {"MUTE", Family::mixer},      {"SOLO", Family::mixer},
      {"MASTER", Family::mixer},   {"LOOP", Family::mixer},      {"FX", Family::mixer},
      {"PANIC", Family::panic},    {"START", Family::transport}, {"STOP", Family::transport},
      {"CONT", Family::transport}, {"CLOCK", Family::transport}, {"BPM", Family::tempo},
      {"HELLO", Family::hello},    {"RAW", Family::raw},
  };
  if (isDashboardRelay(word)) return Family::dashboardRelay;
  const auto found = families.find(word);
  return found == families.end() ? Family::none : found->second;
}

void handleCommand(const std::vector<std::string>& pieces, const std::string& line) {
  switch (familyOf(pieces[0])) {
    case Family::channel:
      playChannelCommand(pieces);
      break;
    case Family::mixer:
      playMixerCommand(pieces);
      break;
    case Family::panic:
      playPanic();
      break;
    case Family::transport:
      handleTransportCommand(pieces);
      break;
    case Family::tempo:
      handleTempoCommand(pieces);
      break;
    case Family::hello:
      logLine("[zembrad-serial] 设备上线：" + line);
      break;
    case Family::raw:
      handleRawCommand(pieces);
      break;
    case Family::dashboardRelay:
      relayToDevice(line);
      break;
    case Family::none:
      break;
  }
}

}  // namespace

void handleLine(const std::string& line) {
  std::lock_guard<std::mutex> guard(interpreter.interpreterLock);
  if (line.starts_with("C1 ")) {
    handleDeviceNotice(line);
    return;
  }
  if (!line.starts_with("G1 ")) return;
  const std::vector<std::string> pieces = cutG1(line);
  if (pieces.empty()) return;
  const std::string& word = pieces[0];

  // Agent commands decide themselves what reaches the DSP engine.
  if (word == "PERM") {
    handlePermLine(pieces, line);
    return;
  }
  if (word == "ACTION") {
    handleActionLine(pieces, line);
    return;
  }
  handleCommand(pieces, line);
  forwardToDSP(line);
}
