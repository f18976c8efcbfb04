// The device commands whose effect is a MIDI message, one function per
// command word: the line's pieces (command word first, see
// core/line_protocol.h) become bytes on the virtual source. Called by
// handleLine, which has sorted the word, with the interpreter lock held.
#pragma once

#include <string>
#include <vector>

// NOTEON, NOTEOFF and CC: a channel message on channel 1 to 16 (field 1,
// default 1), then two data bytes (fields 2 and 3, each its low seven bits;
// by default note 60 and velocity 100, note 60 and velocity 0, controller 0
// and value 0).
void playNoteOn(const std::vector<std::string>& pieces);
void playNoteOff(const std::vector<std::string>& pieces);
void playControlChange(const std::vector<std::string>& pieces);

// The mixer's control changes, on channel 1. STEM (a stem's level), MUTE
// and SOLO (on or off) name stems 0 to 3 in field 1, and send nothing for
// any other stem; field 2 is the value.
void playStem(const std::vector<std::string>& pieces);
void playMute(const std::vector<std::string>& pieces);
void playSolo(const std::vector<std::string>& pieces);
// MASTER (the main volume, default 100), LOOP (on or off) and FX (the
// effect's amount): the value in field 1.
void playMaster(const std::vector<std::string>& pieces);
void playLoop(const std::vector<std::string>& pieces);
void playFx(const std::vector<std::string>& pieces);

// PANIC: All Notes Off and All Sound Off on every channel.
void playPanic();
