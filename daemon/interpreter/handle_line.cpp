#include "interpreter/handle_line.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "channels/dsp_client.h"
#include "core/log.h"
#include "core/state.h"
#include "interpreter/agent_actions.h"
#include "interpreter/line_protocol.h"
#include "midi/clock.h"
#include "midi/midi_out.h"
#include "relay/agents_poll.h"
#include "relay/pending_poll.h"
#include "serial/writer.h"

namespace {

using Pieces = std::vector<std::string>;

uint8_t low7(int64_t value) { return static_cast<uint8_t>(static_cast<uint64_t>(value) & 0x7F); }
uint8_t switchValue(int64_t value) { return value != 0 ? 127 : 0; }

// MIDI channel 1 to 16 from field 1: channel − 1, wrapping, low four bits.
uint8_t channelNibble(const Pieces& pieces) {
  return static_cast<uint8_t>((static_cast<uint64_t>(num(pieces, 1, 1)) - 1) & 0x0F);
}

void channelMessage(const Pieces& pieces, uint8_t kind, int64_t defaultData1, int64_t defaultData2) {
  send({static_cast<uint8_t>(kind + channelNibble(pieces)), low7(num(pieces, 2, defaultData1)),
        low7(num(pieces, 3, defaultData2))});
}

// STEM, MUTE and SOLO name stems 0 to 3; any other stem sends nothing.
bool validStem(int64_t stem) { return stem >= 0 && stem <= 3; }

void stemControl(const Pieces& pieces, uint8_t firstController, bool isSwitch) {
  const int64_t stem = num(pieces, 1, 0);
  if (!validStem(stem)) return;
  const int64_t value = num(pieces, 2, 0);
  send({0xB0, static_cast<uint8_t>(firstController + stem), isSwitch ? switchValue(value) : low7(value)});
}

void setTempo(const Pieces& pieces) {
  bridge.clockBpm = std::clamp<int64_t>(num(pieces, 1, 120), 40, 240);
  if (bridge.clockTimer) startClock();
  logLine("[zembrad-serial] BPM " + std::to_string(bridge.clockBpm));
}

void panic() {
  for (uint8_t channel = 0; channel < 16; ++channel) {
    send({static_cast<uint8_t>(0xB0 + channel), 123, 0});  // All Notes Off
    send({static_cast<uint8_t>(0xB0 + channel), 120, 0});  // All Sound Off
  }
}

void raw(const Pieces& pieces) {
  if (pieces.size() < 3) return;  // fewer than two words
  std::string text = pieces[1];
  for (size_t i = 2; i < pieces.size(); ++i) text += ' ' + pieces[i];
  writeSerial(text + '\n');
}

using Work = void (*)(const Pieces&, const std::string&);

const std::unordered_map<std::string_view, Work>& commandWork() {
  static const std::unordered_map<std::string_view, Work> table = {
      {"NOTEON", [](const Pieces& p, const std::string&) { channelMessage(p, 0x90, 60, 100); }},
      {"NOTEOFF", [](const Pieces& p, const std::string&) { channelMessage(p, 0x80, 60, 0); }},
      {"CC", [](const Pieces& p, const std::string&) { channelMessage(p, 0xB0, 0, 0); }},
      // The transport byte goes out before the clock changes, so Start and
      // Continue precede the first Timing Clock.
      {"START",
       [](const Pieces&, const std::string&) {
         send({0xFA});
         startClock();
       }},
      {"STOP",
       [](const Pieces&, const std::string&) {
         send({0xFC});
         stopClock();
       }},
      {"CONT",
       [](const Pieces&, const std::string&) {
         send({0xFB});
         startClock();
       }},
      {"CLOCK", [](const Pieces&, const std::string&) {}},
      {"BPM", [](const Pieces& p, const std::string&) { setTempo(p); }},
      {"PANIC", [](const Pieces&, const std::string&) { panic(); }},
      {"STEM", [](const Pieces& p, const std::string&) { stemControl(p, 20, false); }},
      {"MUTE", [](const Pieces& p, const std::string&) { stemControl(p, 30, true); }},
      {"SOLO", [](const Pieces& p, const std::string&) { stemControl(p, 40, true); }},
      {"MASTER", [](const Pieces& p, const std::string&) { send({0xB0, 7, low7(num(p, 1, 100))}); }},
      {"LOOP", [](const Pieces& p, const std::string&) { send({0xB0, 80, switchValue(num(p, 1, 0))}); }},
      {"FX", [](const Pieces& p, const std::string&) { send({0xB0, 74, low7(num(p, 1, 0))}); }},
      {"HELLO",
       [](const Pieces&, const std::string& line) { logLine("[zembrad-serial] 设备上线：" + line); }},
      {"RAW", [](const Pieces& p, const std::string&) { raw(p); }},
  };
  return table;
}

// Dashboard lines the phone or device sends back to the device unchanged.
bool isRelay(const std::string& word) {
  return word == "NP" || word == "SESS" || word == "AG" || word == "DETAIL" || word == "NET";
}

void handleDeviceNotice(const std::string& line) {
  logLine("[device] " + line);
  if (line.starts_with("C1 REFRESH")) {
    pollAgents();
  } else if (line.starts_with("C1 OPEN")) {
    pollAgents();
    pollPending();
  }
}

}  // namespace

void handleLine(const std::string& line) {
  std::lock_guard<std::mutex> guard(bridge.interpreterLock);
  if (line.starts_with("C1 ")) {
    handleDeviceNotice(line);
    return;
  }
  if (!line.starts_with("G1 ")) return;
  const Pieces pieces = cutG1(line);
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

  if (isRelay(word)) {
    writeSerial(line.substr(3) + '\n');
  } else if (const auto work = commandWork().find(word); work != commandWork().end()) {
    work->second(pieces, line);
  }
  forwardToDSP(line);
}
