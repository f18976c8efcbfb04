#include "midi/clock.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "core/line_protocol.h"
#include "core/log.h"
#include "midi/midi_out.h"

using namespace std::chrono_literals;

dispatch::Duration clockPeriod(int64_t bpm) {
  const double seconds = 60.0 / (midiClock.PPQN * static_cast<double>(bpm));
  return std::chrono::duration_cast<dispatch::Duration>(std::chrono::duration<double>(seconds));
}

dispatch::TimePoint nextTickAfterTempoChange(dispatch::TimePoint lastTick,
                                             dispatch::Duration period, dispatch::TimePoint now) {
  if (lastTick == dispatch::TimePoint::min()) return now;
  return std::max(lastTick + period, now);
}

namespace {

// Cancels the running timer, if any. Once cancel returns no tick of it is
// under way, so lastTickDue is final.
void cancelClockTimer() {
  if (midiClock.clockTimer) midiClock.clockTimer->cancel();
  midiClock.clockTimer.reset();
}

// Runs the pulse train at clockBpm, its first tick due at `first`.
void runClockFrom(dispatch::TimePoint first) {
  auto timer = std::make_unique<dispatch::TimerSource>(*midiClock.clockQueue);
  timer->scheduleAt(first, clockPeriod(midiClock.clockBpm), 1ms);
  // Each tick carries its deadline, so a MIDI system that times its output
  // places it where it belongs however late the thread woke.
  timer->setHandler([](dispatch::TimePoint deadline) {
    raiseTimingPriorityOnce();
    midi::sendAt({0xF8}, deadline);
    midiClock.lastTickDue.store(deadline);
  });
  midiClock.clockTimer = std::move(timer);
  midiClock.clockTimer->start();
  logLine("[zembrad-serial] clock " + std::to_string(midiClock.clockBpm) + " BPM（本机生成）");
}

}  // namespace

void startClock() {
  cancelClockTimer();
  midiClock.lastTickDue = dispatch::TimePoint::min();
  runClockFrom(dispatch::TimePoint::clock::now());
}

void changeClockTempo() {
  cancelClockTimer();
  runClockFrom(nextTickAfterTempoChange(midiClock.lastTickDue.load(),
                                        clockPeriod(midiClock.clockBpm),
                                        dispatch::TimePoint::clock::now()));
}

void stopTransportForExit() {
  if (midiClock.clockTimer) playStop();
}

void stopClock() { cancelClockTimer(); }

// Start and Continue go out before the clock starts, so they precede the
// first Timing Clock; Stop goes out after the clock has stopped (cancel
// waits for a tick being handed over), so no Timing Clock follows it.
void playStart() {
  midi::send({0xFA});
  startClock();
}

void playStop() {
  stopClock();
  midi::send({0xFC});
}

void playContinue() {
  midi::send({0xFB});
  startClock();
}

void handleTempoCommand(const std::vector<std::string>& pieces) {
  midiClock.clockBpm = std::clamp<int64_t>(num(pieces, 1, 120), 40, 240);
  if (midiClock.clockTimer) changeClockTempo();
  logLine("[zembrad-serial] BPM " + std::to_string(midiClock.clockBpm));
}
