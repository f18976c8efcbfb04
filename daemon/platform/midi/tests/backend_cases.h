// What every MIDI backend must do with the same event lists: the bytes a
// subscriber hears, in order, or the refusal. The JACK and ALSA backend tests
// both run this table.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/midi/midi_system.h"

struct BackendCase {
  const char* name;
  std::vector<uint32_t> words;              // one event list, one word per packet
  int32_t status;                           // what receivedEventList returns
  std::vector<std::vector<uint8_t>> heard;  // what a subscriber hears from it
};

inline const std::vector<BackendCase>& backendCases() {
  static const std::vector<BackendCase> cases = {
      {"note on", {0x20903C64}, midiOk, {{0x90, 0x3C, 0x64}}},
      {"note on, velocity 0", {0x209F7F00}, midiOk, {{0x9F, 0x7F, 0x00}}},
      {"note off", {0x20803C00}, midiOk, {{0x80, 0x3C, 0x00}}},
      {"all sound off, channel 16", {0x20BF7800}, midiOk, {{0xBF, 0x78, 0x00}}},
      {"program change", {0x20C50700}, midiOk, {{0xC5, 0x07}}},
      {"pitch bend", {0x20E00040}, midiOk, {{0xE0, 0x00, 0x40}}},
      {"timing clock", {0x10F80000}, midiOk, {{0xF8}}},
      {"start", {0x10FA0000}, midiOk, {{0xFA}}},
      {"continue", {0x10FB0000}, midiOk, {{0xFB}}},
      {"stop", {0x10FC0000}, midiOk, {{0xFC}}},
      {"song position", {0x10F21020}, midiOk, {{0xF2, 0x10, 0x20}}},
      {"three words, in order",
       {0x20B00764, 0x10F80000, 0x20903000},
       midiOk,
       {{0xB0, 0x07, 0x64}, {0xF8}, {0x90, 0x30, 0x00}}},
      {"data byte above 127", {0x20903C80}, midiInvalidMessage, {}},
      {"system exclusive start", {0x10F00000}, midiInvalidMessage, {}},
      {"channel status in a system word", {0x10900000}, midiInvalidMessage, {}},
      {"one bad word refuses the whole list", {0x20903C64, 0x20FF0000}, midiInvalidMessage, {}},
  };
  return cases;
}

// The list a case hands over, each word due now.
inline MidiEventList backendCaseList(const BackendCase& c) {
  MidiEventList list;
  for (const uint32_t word : c.words) {
    MidiEventPacket packet;
    packet.wordCount = 1;
    packet.words[0] = word;
    list.packets.push_back(packet);
  }
  return list;
}
