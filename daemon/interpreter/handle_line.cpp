#include "interpreter/handle_line.h"

#include <mutex>
#include <string_view>
#include <unordered_map>

#include "channels/forwarder.h"
#include "core/line_protocol.h"
#include "core/log.h"
#include "interpreter/agent_actions.h"
#include "midi/clock.h"
#include "midi/midi_commands.h"
#include "relay/hub_polls.h"
#include "serial/writer.h"

InterpreterState& interpreter = *new InterpreterState();

void InterpreterState::reset() {
  lastActionKey.clear();
  lastActionAt = std::chrono::system_clock::time_point::min();
}

namespace {

using Pieces = std::vector<std::string>;

// A command's effect; it returns whether the line goes on to the DSP engine.
using Command = bool (*)(const Pieces& pieces, const std::string& line);

// The handlers of the folders that own each effect, as commands whose lines
// always go on.
template <void (*play)(const Pieces&)>
bool withPieces(const Pieces& pieces, const std::string&) {
  play(pieces);
  return true;
}
template <void (*play)()>
bool alone(const Pieces&, const std::string&) {
  play();
  return true;
}
template <void (*pass)(const std::string&)>
bool withLine(const Pieces&, const std::string& line) {
  pass(line);
  return true;
}

bool logHello(const Pieces&, const std::string& line) {
  logLine("[zembrad-serial] 设备上线：" + line);
  return true;
}

// The daemon makes its own clock.
bool ignoreClock(const Pieces&, const std::string&) { return true; }

// The one place a command word is sorted. A word not here has no effect of
// its own; its line still goes on.
const std::unordered_map<std::string_view, Command>& commands() {
  static const std::unordered_map<std::string_view, Command> kCommands = {
      // The MIDI messages (midi/).
      {"NOTEON", withPieces<playNoteOn>},
      {"NOTEOFF", withPieces<playNoteOff>},
      {"CC", withPieces<playControlChange>},
      {"STEM", withPieces<playStem>},
      {"MUTE", withPieces<playMute>},
      {"SOLO", withPieces<playSolo>},
      {"MASTER", withPieces<playMaster>},
      {"LOOP", withPieces<playLoop>},
      {"FX", withPieces<playFx>},
      {"PANIC", alone<playPanic>},
      {"START", alone<playStart>},
      {"STOP", alone<playStop>},
      {"CONT", alone<playContinue>},
      {"CLOCK", ignoreClock},
      {"BPM", withPieces<handleTempoCommand>},
      // Text for the device (serial/) and the device's greeting.
      {"HELLO", logHello},
      {"RAW", withPieces<handleRawCommand>},
      {"NP", withLine<relayToDevice>},
      {"SESS", withLine<relayToDevice>},
      {"AG", withLine<relayToDevice>},
      {"DETAIL", withLine<relayToDevice>},
      {"NET", withLine<relayToDevice>},
      // The agent commands, which may keep their line from going on.
      {"PERM", handlePermLine},
      {"ACTION", handleActionLine},
  };
  return kCommands;
}

}  // namespace

void handleLine(const std::string& line) {
  std::lock_guard<std::mutex> guard(interpreter.interpreterLock);
  if (line.starts_with("C1 ")) {
    handleDeviceNotice(line);
    return;
  }
  if (!line.starts_with("G1 ")) return;
  const Pieces pieces = cutG1(line);
  if (pieces.empty()) return;

  const auto found = commands().find(pieces[0]);
  const bool goesOn = found == commands().end() || found->second(pieces, line);
  // The one place a line is passed to the DSP engine.
  if (goesOn) forwardToDSP(line);
}
