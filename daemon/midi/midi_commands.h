// The device commands whose effect is a MIDI message: the line's pieces
// (command word first, see core/line_protocol.h) become bytes on the virtual
// source. Called by handleLine with the interpreter lock held.
#pragma once

#include <string>
#include <vector>

// NOTEON, NOTEOFF and CC: a channel message on channel 1 to 16 (field 1).
void playChannelCommand(const std::vector<std::string>& pieces);

// The mixer's control-change map: STEM, MUTE, SOLO (stems 0 to 3), MASTER,
// LOOP and FX.
void playMixerCommand(const std::vector<std::string>& pieces);

// PANIC: All Notes Off and All Sound Off on every channel.
void playPanic();
