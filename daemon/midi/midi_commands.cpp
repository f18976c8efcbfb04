#include "midi/midi_commands.h"

#include <cstdint>

#include "core/line_protocol.h"
#include "midi/midi_out.h"

namespace {

using Pieces = std::vector<std::string>;

uint8_t low7(int64_t value) { return static_cast<uint8_t>(static_cast<uint64_t>(value) & 0x7F); }
uint8_t switchValue(int64_t value) { return value != 0 ? 127 : 0; }

// MIDI channel 1 to 16 from field 1: channel − 1, wrapping, low four bits.
uint8_t channelNibble(const Pieces& pieces) {
  return static_cast<uint8_t>((static_cast<uint64_t>(num(pieces, 1, 1)) - 1) & 0x0F);
}

void channelMessage(const Pieces& pieces, uint8_t kind, int64_t defaultData1,
                    int64_t defaultData2) {
  midi::send({static_cast<uint8_t>(kind + channelNibble(pieces)),
              low7(num(pieces, 2, defaultData1)), low7(num(pieces, 3, defaultData2))});
}

// STEM, MUTE and SOLO name stems 0 to 3; any other stem sends nothing.
bool validStem(int64_t stem) { return stem >= 0 && stem <= 3; }

void stemControl(const Pieces& pieces, uint8_t firstController, bool isSwitch) {
  const int64_t stem = num(pieces, 1, 0);
  if (!validStem(stem)) return;
  const int64_t value = num(pieces, 2, 0);
  midi::send({0xB0, static_cast<uint8_t>(firstController + stem),
              isSwitch ? switchValue(value) : low7(value)});
}

}  // namespace

void playChannelCommand(const Pieces& pieces) {
  const std::string& word = pieces[0];
  if (word == "NOTEON") {
    channelMessage(pieces, 0x90, 60, 100);
  } else if (word == "NOTEOFF") {
    channelMessage(pieces, 0x80, 60, 0);
  } else if (word == "CC") {
    channelMessage(pieces, 0xB0, 0, 0);
  }
}

void playMixerCommand(const Pieces& pieces) {
  const std::string& word = pieces[0];
  if (word == "STEM") {
    stemControl(pieces, 20, false);
  } else if (word == "MUTE") {
    stemControl(pieces, 30, true);
  } else if (word == "SOLO") {
    stemControl(pieces, 40, true);
  } else if (word == "MASTER") {
    midi::send({0xB0, 7, low7(num(pieces, 1, 100))});
  } else if (word == "LOOP") {
    midi::send({0xB0, 80, switchValue(num(pieces, 1, 0))});
  } else if (word == "FX") {
    midi::send({0xB0, 74, low7(num(pieces, 1, 0))});
  }
}

void playPanic() {
  for (uint8_t channel = 0; channel < 16; ++channel) {
    midi::send({static_cast<uint8_t>(0xB0 + channel), 123, 0});  // All Notes Off
    midi::send({static_cast<uint8_t>(0xB0 + channel), 120, 0});  // All Sound Off
  }
}
