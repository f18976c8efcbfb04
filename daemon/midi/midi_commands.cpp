/*
 * Turns the pieces of a command line into MIDI bytes and passes them to midi::send, which returns
 * after the message has been handed over. Notes and controllers go through channelMessage, stem
 * controls through stemControl, and the rest build their bytes directly. Missing or unreadable
 * fields take the defaults given here, and values are cut to seven bits or turned into 0 or 127,
 * so they stay below 0x80. Nothing is kept between calls.
 */
#include "midi/midi_commands.h"

#include <cstdint>

#include "core/line_protocol.h"
#include "midi/midi_out.h"

namespace {

using Pieces = std::vector<std::string>;

constexpr uint8_t kNoteOn = 0x90;
constexpr uint8_t kNoteOff = 0x80;
constexpr uint8_t kControlChange = 0xB0;

// The mixer's controller numbers. Each stem control has four in a row, one
// per stem, from its first.
constexpr uint8_t kFirstStemLevel = 20;
constexpr uint8_t kFirstStemMute = 30;
constexpr uint8_t kFirstStemSolo = 40;
constexpr uint8_t kMasterVolume = 7;
constexpr uint8_t kLoopSwitch = 80;
constexpr uint8_t kFxAmount = 74;

// The channel mode messages PANIC sends.
constexpr uint8_t kAllSoundOff = 120;
constexpr uint8_t kAllNotesOff = 123;

// Wraps rather than clamps: 200 gives 72, 128 gives 0 and -1 gives 127.
uint8_t low7(int64_t value) { return static_cast<uint8_t>(static_cast<uint64_t>(value) & 0x7F); }
uint8_t switchValue(int64_t value) { return value != 0 ? 127 : 0; }

// MIDI channel 1 to 16 from field 1: channel − 1, wrapping, low four bits.
uint8_t channelNibble(const Pieces& pieces) {
  // The subtraction is unsigned so that the smallest int64_t wraps instead of overflowing; it ends
  // up as 15, which is channel 16.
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
  // The check must come before the sum is narrowed to a byte: stem 256 would otherwise land on
  // stem 0's controller.
  if (!validStem(stem)) return;
  const int64_t value = num(pieces, 2, 0);
  midi::send({kControlChange, static_cast<uint8_t>(firstController + stem),
              isSwitch ? switchValue(value) : low7(value)});
}

}  // namespace

void playNoteOn(const Pieces& pieces) { channelMessage(pieces, kNoteOn, 60, 100); }
void playNoteOff(const Pieces& pieces) { channelMessage(pieces, kNoteOff, 60, 0); }
void playControlChange(const Pieces& pieces) { channelMessage(pieces, kControlChange, 0, 0); }

void playStem(const Pieces& pieces) { stemControl(pieces, kFirstStemLevel, false); }
void playMute(const Pieces& pieces) { stemControl(pieces, kFirstStemMute, true); }
void playSolo(const Pieces& pieces) { stemControl(pieces, kFirstStemSolo, true); }

void playMaster(const Pieces& pieces) {
  midi::send({kControlChange, kMasterVolume, low7(num(pieces, 1, 100))});
}
void playLoop(const Pieces& pieces) {
  midi::send({kControlChange, kLoopSwitch, switchValue(num(pieces, 1, 0))});
}
void playFx(const Pieces& pieces) {
  midi::send({kControlChange, kFxAmount, low7(num(pieces, 1, 0))});
}

void playPanic() {
  for (uint8_t channel = 0; channel < 16; ++channel) {
    // On either message midi::send also clears the channel's entries in soundingNotes, so
    // releaseSoundingNotes does not end those notes a second time.
    midi::send({static_cast<uint8_t>(kControlChange + channel), kAllNotesOff, 0});
    midi::send({static_cast<uint8_t>(kControlChange + channel), kAllSoundOff, 0});
  }
}
