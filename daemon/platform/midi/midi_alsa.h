// The ALSA sequencer backend, and the piece of it that others on the
// sequencer use too (the tests' listener stamps arrivals on a queue set up
// the same way).
#pragma once

#include <alsa/asoundlib.h>

#include <memory>

#include "platform/midi/midi_system.h"

// Creating it touches nothing; createClient connects.
std::shared_ptr<MidiSystem> makeAlsaMidiSystem();

// Puts `queue` on the high-resolution timer (module snd-hrtimer), which keeps
// ticks to about a millisecond; the sequencer's default timer may be the
// system timer, which ticks every few milliseconds. False, with the queue
// left on its default timer, when there is no such timer.
bool useHighResolutionTimer(snd_seq_t* seq, int queue);
